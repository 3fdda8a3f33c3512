// The transform's fast path for processors with AVX2, which fft.cpp chooses at run time.
// Built with AVX2 enabled and FMA not, it gives the baseline's doubles.
#include "analysis/fft_kernel_impl.h"

namespace analysis::fft {

constinit const Kernel kAvx2Kernel = ThisKernel("avx2");

}  // namespace analysis::fft
