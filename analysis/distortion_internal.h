// Seam of the distortion routines for their tests: the allocator of the scratch block.
#ifndef ANALYSIS_DISTORTION_INTERNAL_H
#define ANALYSIS_DISTORTION_INTERNAL_H

#include "analysis/internal.h"

namespace analysis::internal {

// Allocator of the one scratch block a distortion or loopback call obtains; what it
// returns is released with std::free. Returns the previous one; nullptr restores
// std::malloc.
ScratchAllocator SetDistortionScratchAllocator(ScratchAllocator allocator);

}  // namespace analysis::internal

#endif
