// Two-sided and single-sided power spectra, and Copy1D.

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace {

bool IsPowerOfTwo(int n) { return (n & (n - 1)) == 0; }  // n >= 1

int Log2(int n)  // n a power of two, at least 2
{
    int log2n = 1;
    for (int copy = n; copy > 2; copy /= 2) ++log2n;
    return log2n;
}

using Transform = int (*)(double *, int, int);

// |X[k]|^2 / n^2 in place, X from the given transform; n a power of two, at least 2.
void PowerInPlace(double *x, int n, Transform transform)
{
    (void)transform(x, n, Log2(n));
    // n * n in floating point: it cannot overflow.
    const double f = 1.0 / (static_cast<double>(n) * static_cast<double>(n));
    x[0] = x[0] * x[0] * f;
    for (int k = 1; k < n / 2; ++k) {
        const double p = (x[k] * x[k] + x[n - k] * x[n - k]) * f;
        x[k] = p;
        x[n - k] = p;
    }
    x[n / 2] = x[n / 2] * x[n / 2] * f;
}

int SpectrumWith(double *x, int n, Transform transform)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    if (!IsPowerOfTwo(n)) return ANALYSIS_ERR_NOT_POWER_OF_TWO;
    if (n == 1) {
        x[0] = x[0] * x[0];
        return 0;
    }
    PowerInPlace(x, n, transform);
    return 0;
}

}  // namespace

namespace analysis::internal {

#ifdef ANALYSIS_TESTING
namespace {
std::atomic<ScratchAllocator> g_allocator{nullptr};
}  // namespace
#endif

void *AllocateScratch(std::size_t bytes)
{
#ifdef ANALYSIS_TESTING
    const ScratchAllocator allocator = g_allocator.load(std::memory_order_acquire);
    if (allocator) return allocator(bytes);
#endif
    // Cache-line aligned, so that the transform's vector loads do not straddle lines.
    constexpr std::size_t kAlign = 64;
    if (bytes > SIZE_MAX - kAlign) return nullptr;
    return std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign);
}

bool ScratchBytes(std::size_t count, std::size_t *bytes)
{
    if (count > SIZE_MAX / sizeof(double)) return false;
    *bytes = count * sizeof(double);
    return true;
}

#ifdef ANALYSIS_TESTING
ScratchAllocator SetScratchAllocator(ScratchAllocator allocator)
{
    return g_allocator.exchange(allocator, std::memory_order_acq_rel);
}
#endif

}  // namespace analysis::internal

extern "C" {

int Copy1D(const double *source, int n, double *destination)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    for (int i = 0; i < n; ++i) destination[i] = source[i];
    return 0;
}

int Spectrum(double *x, int n) { return SpectrumWith(x, n, SpReFFT); }

// The copy into the scratch array is made in bit-reversed order, which is the transform's
// first step, and the power of each bin is doubled as it is written out: the same doubles
// as copying, transforming, squaring, copying half and doubling one pass after the other.
int AutoPowerSpectrum(const double *x, int n, double dt, double *autoSpectrum, double *df)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    if (!IsPowerOfTwo(n)) return ANALYSIS_ERR_NOT_POWER_OF_TWO;
    std::size_t bytes = 0;
    if (!analysis::internal::ScratchBytes(static_cast<std::size_t>(n), &bytes))
        return ANALYSIS_ERR_NO_MEMORY;
    double *scratch = static_cast<double *>(analysis::internal::AllocateScratch(bytes));
    if (!scratch) return ANALYSIS_ERR_NO_MEMORY;

    // One element has no bins below half the sampling rate: the output stays as it is.
    if (n >= 2) {
        const int log2n = Log2(n);
        analysis::internal::TransformFrom(x, scratch, log2n);
        const double f = 1.0 / (static_cast<double>(n) * static_cast<double>(n));
        autoSpectrum[0] = scratch[0] * scratch[0] * f;
        for (int k = 1; k < n / 2; ++k)
            autoSpectrum[k] = 2.0 * ((scratch[k] * scratch[k] + scratch[n - k] * scratch[n - k]) * f);
    }
    std::free(scratch);
    *df = 1.0 / (static_cast<double>(n) * dt);
    return 0;
}

}  // extern "C"

#ifdef ANALYSIS_TESTING
namespace analysis::reference {

int Spectrum(double *x, int n) { return SpectrumWith(x, n, reference::SpReFFT); }

int AutoPowerSpectrum(const double *x, int n, double dt, double *autoSpectrum, double *df)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    if (!IsPowerOfTwo(n)) return ANALYSIS_ERR_NOT_POWER_OF_TWO;
    std::size_t bytes = 0;
    if (!internal::ScratchBytes(static_cast<std::size_t>(n), &bytes)) return ANALYSIS_ERR_NO_MEMORY;
    double *scratch = static_cast<double *>(analysis::internal::AllocateScratch(bytes));
    if (!scratch) return ANALYSIS_ERR_NO_MEMORY;
    (void)Copy1D(x, n, scratch);
    (void)reference::Spectrum(scratch, n);
    (void)Copy1D(scratch, n / 2, autoSpectrum);  // n = 1: nothing to copy
    std::free(scratch);
    for (int k = 1; k < n / 2; ++k) autoSpectrum[k] = 2.0 * autoSpectrum[k];
    *df = 1.0 / (static_cast<double>(n) * dt);
    return 0;
}

}  // namespace analysis::reference
#endif
