// What the transform's kernels share with the rest of the transform. One kernel source
// (fft_kernel_impl.h) is compiled once per instruction set: the baseline in fft.cpp, and
// with AVX2 or AVX-512 enabled in files of their own, which only a processor that has
// them may call. The twiddle tables are built once, by the baseline code, for all of them.
#ifndef ANALYSIS_FFT_KERNEL_H
#define ANALYSIS_FFT_KERNEL_H

#include <cstddef>

namespace analysis::fft {

using Index = std::ptrdiff_t;

// cos(j theta), sin(j theta), cos(3 j theta), sin(3 j theta) for j = 1 .. L/8 - 1 of a
// stage of length L, each array indexed by j (entries 0 and L/8 unused, zero).
struct Twiddles {
    const double *c1, *s1, *c3, *s3;
};

// Stages up to 2^kStaticLog2 keep their tables in static storage.
constexpr int kStaticLog2 = 12;

// The static tables, indexed by log2 L (4 .. kStaticLog2).
const Twiddles *SmallTwiddles();

// The table of the stage of length 2^log2L; false when it cannot be had, and the stage
// computes its factors in the loop.
[[nodiscard]] bool StageTwiddles(int log2L, Twiddles *tw);

// One compiled copy of the fast path. log2n is 1 .. 30.
struct Kernel {
    const char *name;
    void (*transform)(double *x, int log2n);  // SpReFFT, in place
    void (*transformFrom)(const double *source, double *destination, int log2n);
    void (*transformReordered)(double *x, int log2n);  // test library only, else null
};

extern const Kernel kBaselineKernel;
#if defined(__x86_64__)
extern const Kernel kAvx2Kernel;
extern const Kernel kAvx512Kernel;
#endif

}  // namespace analysis::fft

#endif
