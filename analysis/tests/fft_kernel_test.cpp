// The copies of the transform's fast path compiled for wider instruction sets against the
// baseline copy, bit for bit, each forced in turn. The other exact tests of the transform
// run once per copy as well (the ".baseline", ".avx2" and ".avx512" tests of CTest, which
// choose it through RECORD_FFT_KERNEL).

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/internal.h"
#include "analysis/tests/helpers.h"

namespace internal = analysis::internal;
using analysis_test::RandomBlock;
using analysis_test::SameBits;

namespace {

// Every transform in its scope runs kernel.
class KernelScope {
public:
    explicit KernelScope(int kernel) : previous_(internal::SetFftKernel(kernel)) {}
    ~KernelScope() { (void)internal::SetFftKernel(previous_); }
    KernelScope(const KernelScope &) = delete;
    KernelScope &operator=(const KernelScope &) = delete;

private:
    int previous_;
};

// What one kernel makes of x on each of its paths: in place, from a source, and after a
// reordering pass of its own.
struct Outputs {
    std::vector<double> inPlace, from, reordered;
};

Outputs RunKernel(int kernel, const std::vector<double> &x, int log2n)
{
    KernelScope scope(kernel);
    Outputs out{x, std::vector<double>(x.size()), std::vector<double>(x.size())};
    EXPECT_EQ(SpReFFT(out.inPlace.data(), static_cast<int>(x.size()), log2n), 0);
    internal::TransformFrom(x.data(), out.from.data(), log2n);
    internal::ReverseCopy(x.data(), out.reordered.data(), log2n);
    internal::TransformReordered(out.reordered.data(), log2n);
    return out;
}

void ExpectSameOutputs(const Outputs &actual, const Outputs &expected)
{
    EXPECT_TRUE(SameBits(actual.inPlace, expected.inPlace)) << "SpReFFT";
    EXPECT_TRUE(SameBits(actual.from, expected.from)) << "TransformFrom";
    EXPECT_TRUE(SameBits(actual.reordered, expected.reordered)) << "TransformReordered";
}

std::vector<int> WiderKernels()
{
    std::vector<int> kernels;
    for (int k = internal::kFftBaseline + 1; k < internal::kFftKernels; ++k)
        if (internal::FftKernelRuns(k)) kernels.push_back(k);
    return kernels;
}

// Every length up to 2^20 (leaves gathered, in a copy, in one tile, in blocks of tiles;
// both parities of log2n), several random blocks where they are short.
TEST(FftKernels, EveryKernelGivesTheBaselineBitsForEveryLength)
{
    const std::vector<int> kernels = WiderKernels();
    if (kernels.empty()) GTEST_SKIP() << "this processor runs the baseline kernel only";
    for (int log2n = 1; log2n <= 20; ++log2n) {
        const int seeds = log2n <= 12 ? 4 : 1;
        for (int seed = 0; seed < seeds; ++seed) {
            SCOPED_TRACE("n=" + std::to_string(1 << log2n) + " seed " + std::to_string(seed));
            const std::vector<double> x = RandomBlock(1 << log2n, 900u + 16u * log2n + seed);
            const Outputs baseline = RunKernel(internal::kFftBaseline, x, log2n);
            for (int kernel : kernels) {
                SCOPED_TRACE(internal::FftKernelName(kernel));
                ExpectSameOutputs(RunKernel(kernel, x, log2n), baseline);
            }
            if (HasFailure()) return;
        }
    }
}

// Infinities, subnormals, signed zeros and huge values go through the same operations in
// every kernel, so even the infinities and NaNs they make come out alike.
TEST(FftKernels, SpecialValuesGiveTheBaselineBits)
{
    const std::vector<int> kernels = WiderKernels();
    if (kernels.empty()) GTEST_SKIP() << "this processor runs the baseline kernel only";
    for (int log2n : {6, 9, 10, 11, 12, 15}) {
        SCOPED_TRACE("n=" + std::to_string(1 << log2n));
        std::vector<double> x = RandomBlock(1 << log2n, 77u + log2n);
        x[3] = INFINITY;
        x[x.size() / 3] = 1e-310;
        x[x.size() / 2] = -0.0;
        x[x.size() - 5] = 1e300;
        const Outputs baseline = RunKernel(internal::kFftBaseline, x, log2n);
        for (int kernel : kernels) {
            SCOPED_TRACE(internal::FftKernelName(kernel));
            ExpectSameOutputs(RunKernel(kernel, x, log2n), baseline);
        }
    }
}

// Without RECORD_FFT_KERNEL the widest kernel the processor runs is chosen; with it, the
// one it names, so that a test run meant for one kernel does not silently test another.
TEST(FftKernels, ChosenKernelIsTheWidestOrTheNamedOne)
{
    const char *named = std::getenv("RECORD_FFT_KERNEL");
    const int active = internal::ActiveFftKernel();
    if (named && *named) {
        int wanted = -1;
        for (int k = 0; k < internal::kFftKernels; ++k)
            if (std::strcmp(named, internal::FftKernelName(k)) == 0) wanted = k;
        ASSERT_GE(wanted, 0) << "RECORD_FFT_KERNEL=" << named << " names no kernel";
        if (!internal::FftKernelRuns(wanted))
            GTEST_SKIP() << "this processor does not run " << named;
        EXPECT_EQ(active, wanted) << internal::FftKernelName(active);
        return;
    }
    int widest = internal::kFftBaseline;
    for (int k = 0; k < internal::kFftKernels; ++k)
        if (internal::FftKernelRuns(k)) widest = k;
    EXPECT_EQ(active, widest) << internal::FftKernelName(active);
}

// A kernel the processor does not run is never chosen by force.
TEST(FftKernels, KernelThatDoesNotRunIsNotForced)
{
    const int active = internal::ActiveFftKernel();
    for (int k = 0; k < internal::kFftKernels; ++k) {
        if (internal::FftKernelRuns(k)) continue;
        KernelScope scope(k);
        EXPECT_EQ(internal::ActiveFftKernel(), active) << internal::FftKernelName(k);
    }
    KernelScope scope(internal::kFftKernels);
    EXPECT_EQ(internal::ActiveFftKernel(), active);
}

}  // namespace
