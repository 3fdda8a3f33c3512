// Internals of the analysis library that its tests and benchmarks reach: the plain,
// table-free evaluation of every routine (the reference the cached paths must match bit
// for bit), the seam for the scratch allocation and the transform's reordering and
// butterflies as two separate passes. Those are built only into the test library
// (analysis_testing); the program's libraries hold none of them. The scratch allocation
// itself and TransformFrom serve the routines of every build.
#ifndef ANALYSIS_INTERNAL_H
#define ANALYSIS_INTERNAL_H

#include <cstddef>

#include "analysis/analysis.h"

namespace analysis::reference {

// Same contracts and results as the public routines, evaluated step by step without any
// cached window weights or twiddle factors and without fused loops.
int ScaledWindow(double *x, int n, int windowType, WindowConstants *windowConstants);
int HanWin(double *x, int n);
int HamWin(double *x, int n);
int BkmanWin(double *x, int n);
int ExBkmanWin(double *x, int n);
int BlkHarrisWin(double *x, int n);
int FlatTopWin(double *x, int n);
int GenCosWin(double *x, int n, const double *a, int m);
int SpReFFT(double *x, int n, int log2n);
int Spectrum(double *x, int n);
int AutoPowerSpectrum(const double *x, int n, double dt, double *autoSpectrum, double *df);

}  // namespace analysis::reference

namespace analysis::internal {

// Byte count of a scratch array of count doubles; false when it cannot be expressed.
[[nodiscard]] bool ScratchBytes(std::size_t count, std::size_t *bytes);

// The scratch arrays of every routine (the spectrum's, the distortion and loopback
// figures' one block) come from here, cache-line aligned, and are released with std::free.
// Null when there is no memory.
void *AllocateScratch(std::size_t bytes);

// In the test library, the allocator AllocateScratch hands over to; what it returns is
// released with std::free. Returns the previous one; nullptr restores the aligned
// allocation.
using ScratchAllocator = void *(*)(std::size_t bytes);
ScratchAllocator SetScratchAllocator(ScratchAllocator allocator);

// TransformFrom leaves in destination what SpReFFT makes of a copy of source (the arrays
// do not overlap); the spectrum routines transform their scratch copy with it.
void TransformFrom(const double *source, double *destination, int log2n);

// In the test library, the fast transform with its reordering as a pass of its own, which
// SpReFFT and TransformFrom fold into the leaves: ReverseCopy writes source[i] to
// destination[rev(i)] for the 2^log2n elements (the arrays do not overlap), and
// TransformReordered runs all of SpReFFT's butterflies on a block already in that order.
void ReverseCopy(const double *source, double *destination, int log2n);
void TransformReordered(double *x, int log2n);

// log2 of a power of two (the exponent of the least power of two at or above n, for n >= 1).
inline int Log2Of(int powerOfTwo) {
    int l = 0;
    while ((1 << l) < powerOfTwo) ++l;
    return l;
}

// The real signal of a spectrum in SpReFFT's packed layout, of length 2^log2m, into out (which
// may not overlap packed): its even real part and odd imaginary part each through SpReFFT.
// false when there is no memory for the two scratch arrays.
[[nodiscard]] bool InverseRealTransform(const double *packed, int log2m, double *out);

// The copies of the transform's fast path, one per instruction set; each gives the same
// doubles. The first transform picks the widest that the processor runs.
enum FftKernel { kFftBaseline, kFftAvx2, kFftAvx512, kFftKernels };
const char *FftKernelName(int kernel);  // "baseline", "avx2", "avx512"
bool FftKernelRuns(int kernel);         // built, and this processor runs it
int ActiveFftKernel();

// In the test library, every transform from now on runs kernel if this processor runs it;
// returns the kernel in use before. (RECORD_FFT_KERNEL=baseline, avx2 or avx512 in the
// environment chooses the first one there.)
int SetFftKernel(int kernel);

// Sines read at exact frequencies (probe.cpp): x[0 .. n-1] weighted with the 7-term
// Blackman-Harris window (side lobes below -180 dB, main lobe 7 bins either side); one window
// serves every channel of that length.
class Probe {
public:
    Probe() = default;
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;
    ~Probe();
    // The window of n samples; false when there is no memory.
    [[nodiscard]] bool Make(int n);
    // 2 |sum w[i] x[i] e^{-i omega i}| / sum w: the amplitude of a sine of omega rad/sample.
    double Amplitude(const double *x, double omega) const;
    // The frequency (rad/sample) of the largest amplitude within share of omega.
    double FindTone(const double *x, double omega, double share) const;

private:
    double *window_ = nullptr;
    int n_ = 0;
    double sum_ = 0.0;
};

}  // namespace analysis::internal

#endif
