// The transform's fast path for processors with AVX-512 (F and VL), which fft.cpp chooses
// at run time. Built with those enabled and FMA not, it gives the baseline's doubles.
#include "analysis/fft_kernel_impl.h"

namespace analysis::fft {

constinit const Kernel kAvx512Kernel = ThisKernel("avx512");

}  // namespace analysis::fft
