// The real FFT, the two-sided and single-sided power spectra and Copy1D: small worked
// inputs, errors that must write nothing, the scratch allocation, and the transform against
// FFTW for every power of two up to 65536.

#include <fftw3.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/internal.h"
#include "analysis/tests/helpers.h"

namespace {

using analysis_test::kUntouched;
using analysis_test::kTwoPi;
using analysis_test::RandomBlock;
using analysis_test::SameBits;
using analysis_test::Transformed;

// Checks the transform and the spectra built on it at three levels: small blocks with results
// worked out by hand, sums and tones with known power, and random blocks against FFTW.
// Transformed, Powers and AutoOf wrap the calls, assert success and return the result, so a test
// can compare whole vectors. Elsewhere buffers are filled with kUntouched beforehand, which
// exposes writes after an error or past the end. The allocation tests swap the library's scratch
// allocator for a while and rely on its being put back.
constexpr double kLastBits = 1e-14;  // room for rounding in values of order 1 to 4

TEST(SpReFFT, SmallBlocksGiveThePackedLayoutExactly)
{
    // For {1, 2, 3, 4}, X[0] = 10, X[1] = -2 + 2i and X[2] = -2, packed as Re X[0], Re X[1], Re
    // X[2], Im X[1]. Small whole numbers leave nothing to round, so the bits can be compared.
    EXPECT_TRUE(SameBits(Transformed({1, 3}), {4, -2}));
    EXPECT_TRUE(SameBits(Transformed({1, 2, 3, 4}), {10, -2, -2, 2}));
}

// Re X[0..n/2], then Im X[n/2-1..1]: a sine at bin 1 shows up as Im X[1] in the last place.
TEST(SpReFFT, SineAtBinOneLandsInTheLastElement)
{
    std::vector<double> x(8);
    for (int t = 0; t < 8; ++t) x[t] = std::sin(kTwoPi * t / 8);
    x = Transformed(x);
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(x[k], 0.0, kLastBits) << "k=" << k;
    // A unit sine gives -i n/2 at its bin, which is -4 for n = 8; the minus sign fixes the
    // direction of the transform.
    EXPECT_NEAR(x[7], -4.0, kLastBits);
}

TEST(SpReFFT, CountThatIsNotTwoToTheLog2nLeavesTheArrayAlone)
{
    // The pair {INT_MIN, 31} matches if 2^31 wraps in a 32-bit int, so the sign of n matters too.
    // {1, 0} is a true match, but the transform of one value is the value itself.
    struct Row {
        int n, log2n;
    } rows[] = {{8, 4}, {8, 2}, {8, 0}, {8, -1}, {8, 31}, {6, 2}, {0, 0}, {1, 0}, {-8, 3}, {INT_MIN, 31}};
    for (const Row &row : rows) {
        SCOPED_TRACE("n=" + std::to_string(row.n) + " log2n=" + std::to_string(row.log2n));
        std::vector<double> x(16, kUntouched);
        // The return value is 0 here as well, so a caller cannot learn from it that nothing was
        // transformed.
        EXPECT_EQ(SpReFFT(x.data(), row.n, row.log2n), 0);
        EXPECT_EQ(x, std::vector<double>(16, kUntouched));
    }
}

// The transform of random data against FFTW's r2c, for every power of two from 2 to 65536.
TEST(SpReFFT, MatchesFftwForEveryPowerOfTwoUpTo65536)
{
    for (int log2n = 1; log2n <= 16; ++log2n) {
        const int n = 1 << log2n;
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<double> input = RandomBlock(n, 100 + log2n);
        std::vector<double> x = input;
        ASSERT_EQ(SpReFFT(x.data(), n, log2n), 0);

        std::vector<double> in = input;
        // Real input makes the upper half of the spectrum the conjugate of the lower, so FFTW
        // returns just bins 0 to n/2.
        std::vector<fftw_complex> out(static_cast<std::size_t>(n / 2 + 1));
        const fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
        ASSERT_NE(plan, nullptr);
        fftw_execute(plan);
        fftw_destroy_plan(plan);

        double largest = 0.0;
        for (const fftw_complex &c : out) largest = std::max(largest, std::hypot(c[0], c[1]));
        // Rounding errors spread over all bins, so the tolerance follows the largest one; a bin
        // near zero could not meet a limit relative to itself.
        const double tolerance = 1e-12 * largest;
        // Bins 0 and n/2 of a real signal have no imaginary part, which is why the packed layout
        // has room for n values and the loop below skips both.
        ASSERT_NEAR(x[0], out[0][0], tolerance);
        ASSERT_NEAR(x[n / 2], out[n / 2][0], tolerance);
        for (int k = 1; k < n / 2; ++k) {
            ASSERT_NEAR(x[k], out[k][0], tolerance) << "Re X[" << k << "]";
            // Imaginary parts are stored backwards: for n = 8, Im X[1] is in x[7] and Im X[3] in
            // x[5].
            ASSERT_NEAR(x[n - k], out[k][1], tolerance) << "Im X[" << k << "]";
        }
    }
}

// ---------------------------------------------------------------------------------------
// Spectrum

std::vector<double> Powers(std::vector<double> x)
{
    EXPECT_EQ(Spectrum(x.data(), static_cast<int>(x.size())), 0);
    return x;
}

TEST(Spectrum, SmallBlocksGiveTheTwoSidedPowerExactly)
{
    // Each bin is |X[k]|^2 / n^2. For {1, 2, 3, 4} that is 100/16, 8/16, 4/16 and 8/16, the last
    // being the mirror image of bin 1.
    EXPECT_TRUE(SameBits(Powers({3}), {9}));
    EXPECT_TRUE(SameBits(Powers({1, 3}), {4, 1}));
    EXPECT_TRUE(SameBits(Powers({1, 2, 3, 4}), {6.25, 0.5, 0.25, 0.5}));
}

TEST(Spectrum, BinsAddUpToTheMeanSquare)
{
    for (int log2n : {1, 3, 8, 11, 14}) {
        const int n = 1 << log2n;
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<double> x = RandomBlock(n, 200 + log2n);
        double meanSquare = 0.0;
        for (double v : x) meanSquare += v * v;
        meanSquare /= n;
        // By Parseval's theorem the two-sided bins add up to the mean square: for {1, 2, 3, 4}
        // both are 7.5.
        double total = 0.0;
        for (double p : Powers(x)) total += p;
        EXPECT_NEAR(total, meanSquare, 1e-12 * meanSquare);
    }
}

struct BadCount {
    int n;
    int code;
};
// INT_MIN has a single bit set, so a bit test for powers of two alone would let it through; the
// sign has to be checked as well. A count of 1 is valid and so is not listed.
const BadCount kBadCounts[] = {
    {0, ANALYSIS_ERR_COUNT_NOT_POSITIVE},  {-1, ANALYSIS_ERR_COUNT_NOT_POSITIVE},
    {INT_MIN, ANALYSIS_ERR_COUNT_NOT_POSITIVE}, {3, ANALYSIS_ERR_NOT_POWER_OF_TWO},
    {6, ANALYSIS_ERR_NOT_POWER_OF_TWO},    {2047, ANALYSIS_ERR_NOT_POWER_OF_TWO},
    {INT_MAX, ANALYSIS_ERR_NOT_POWER_OF_TWO},
};

TEST(Spectrum, BadCountIsRejectedBeforeAnyWrite)
{
    for (const BadCount &row : kBadCounts) {
        SCOPED_TRACE("n=" + std::to_string(row.n));
        // The buffer has 8 elements whatever count is passed, so the count must be refused before
        // the data is touched.
        std::vector<double> x(8, kUntouched);
        EXPECT_EQ(Spectrum(x.data(), row.n), row.code);
        EXPECT_EQ(x, std::vector<double>(8, kUntouched));
    }
}

// ---------------------------------------------------------------------------------------
// AutoPowerSpectrum

struct Auto {
    std::vector<double> spectrum;
    double df;
};

Auto AutoOf(const std::vector<double> &x, double dt = 1.0)
{
    const int n = static_cast<int>(x.size());
    // One element more than the n/2 bins, as a guard against writing the bin at n/2.
    Auto a{std::vector<double>(static_cast<std::size_t>(n / 2 + 1), kUntouched), kUntouched};
    EXPECT_EQ(AutoPowerSpectrum(x.data(), n, dt, a.spectrum.data(), &a.df), 0);
    return a;
}

TEST(AutoPowerSpectrum, SmallBlocksGiveTheSingleSidedPower)
{
    // The last element of each expected row is past n/2 bins and must stay untouched.
    EXPECT_TRUE(SameBits(AutoOf({1, 3}).spectrum, {4, kUntouched}));
    // All four two-sided bins hold 1/16. Bin 0 stays 0.0625, while bin 1 is doubled to 0.125 to
    // take in its mirror image.
    EXPECT_TRUE(SameBits(AutoOf({1, 0, 0, 0}).spectrum, {0.0625, 0.125, kUntouched}));
    // The alternating signal has all its power in bin n/2, which the single-sided output leaves
    // out, so both bins read zero.
    EXPECT_TRUE(SameBits(AutoOf({1, -1, 1, -1}).spectrum, {0, 0, kUntouched}));
}

TEST(AutoPowerSpectrum, BinCentredTonesGiveTheirMeanSquare)
{
    // A sine of amplitude A has mean square A^2/2, so amplitude 2 gives 2.0. The constant gives
    // 0.5^2 = 0.25, as bin 0 is not doubled.
    struct Row {
        const char *name;
        double (*signal)(int t);
        int bin;
        double power;
    } rows[] = {
        {"cos at bin 1", [](int t) { return std::cos(kTwoPi * t / 8); }, 1, 0.5},
        {"2 sin at bin 3", [](int t) { return 2 * std::sin(kTwoPi * 3 * t / 8); }, 3, 2.0},
        {"constant 0.5", [](int) { return 0.5; }, 0, 0.25},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<double> x(8);
        for (int t = 0; t < 8; ++t) x[t] = row.signal(t);
        const Auto a = AutoOf(x);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(a.spectrum[k], k == row.bin ? row.power : 0.0, kLastBits) << "bin " << k;
    }
}

TEST(AutoPowerSpectrum, BinSpacingIsOneOverTheBlockDuration)
{
    // The spacing is 1 / (n dt): 1 / (2 * 0.25) = 2, and 44100 / 2048 = 21.533203125.
    EXPECT_TRUE(SameBits(AutoOf({1, 3}, 0.25).df, 2.0));
    EXPECT_TRUE(SameBits(AutoOf(std::vector<double>(2048, 0.0), 1.0 / 44100.0).df, 21.533203125));
}

TEST(AutoPowerSpectrum, SingleElementWritesOnlyTheBinSpacing)
{
    // With n = 1 there are n/2 = 0 bins, so spectrum[0] is already the guard element, yet the
    // spacing 1 / 0.125 = 8 is still given.
    const Auto a = AutoOf({5}, 0.125);
    EXPECT_EQ(a.spectrum[0], kUntouched);
    EXPECT_EQ(a.df, 8.0);
}

TEST(AutoPowerSpectrum, BadCountIsRejectedBeforeAnyWrite)
{
    for (const BadCount &row : kBadCounts) {
        SCOPED_TRACE("n=" + std::to_string(row.n));
        const std::vector<double> x(8, 1.0);
        std::vector<double> out(8, kUntouched);
        double df = kUntouched;
        EXPECT_EQ(AutoPowerSpectrum(x.data(), row.n, 1.0, out.data(), &df), row.code);
        EXPECT_EQ(out, std::vector<double>(8, kUntouched));
        EXPECT_EQ(df, kUntouched);
    }
}

TEST(AutoPowerSpectrum, InputIsLeftExactlyAsItWas)
{
    // Short blocks gather straight from the input, long ones copy it first: both paths.
    for (int log2n : {0, 1, 5, 11, 14, 15, 16}) {
        const int n = 1 << log2n;
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<double> original = RandomBlock(n, 300 + log2n);
        const std::vector<double> x = original;
        std::vector<double> out(static_cast<std::size_t>(n / 2 + 1));
        double df = 0.0;
        ASSERT_EQ(AutoPowerSpectrum(x.data(), n, 1.0, out.data(), &df), 0);
        EXPECT_TRUE(SameBits(x, original));
    }
}

// Replaces the scratch allocator for the life of the object.
class ScratchAllocatorOverride {
public:
    // Keep the object in a named variable: a temporary would put the old allocator back at the end
    // of its statement.
    explicit ScratchAllocatorOverride(analysis::internal::ScratchAllocator allocator)
        : previous_(analysis::internal::SetScratchAllocator(allocator))
    {
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~ScratchAllocatorOverride() { analysis::internal::SetScratchAllocator(previous_); }

private:
    analysis::internal::ScratchAllocator previous_;
};

TEST(AutoPowerSpectrum, ScratchAllocationFailureWritesNothing)
{
    const ScratchAllocatorOverride refuse([](std::size_t) -> void * { return nullptr; });
    // Even n = 1, which yields no bins, asks for scratch memory and reports the failure.
    for (int n : {1, 2, 2048}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<double> x(static_cast<std::size_t>(n), 1.0);
        std::vector<double> out(static_cast<std::size_t>(n), kUntouched);
        double df = kUntouched;
        EXPECT_EQ(AutoPowerSpectrum(x.data(), n, 1.0, out.data(), &df), ANALYSIS_ERR_NO_MEMORY);
        EXPECT_EQ(out, std::vector<double>(static_cast<std::size_t>(n), kUntouched));
        EXPECT_EQ(df, kUntouched);
    }
}

// The counting allocator captures nothing, so it passes the size out through this variable, which
// keeps the latest request only.
std::size_t g_requestedBytes = 0;

TEST(AutoPowerSpectrum, ScratchHoldsTheWholeBlock)
{
    const ScratchAllocatorOverride count([](std::size_t bytes) {
        g_requestedBytes = bytes;
        return std::malloc(bytes);
    });
    const std::vector<double> x = RandomBlock(1024, 1);
    std::vector<double> out(512);
    double df = 0.0;
    ASSERT_EQ(AutoPowerSpectrum(x.data(), 1024, 1.0, out.data(), &df), 0);
    // At least 8192 bytes; a larger request is accepted too.
    EXPECT_GE(g_requestedBytes, 1024 * sizeof(double));
}

TEST(ScratchBytes, CountTooLargeForAByteCountIsRefused)
{
    std::size_t bytes = 1;
    // With a 64-bit size_t this count is 2^61, and 8 times that wraps to 0, so the limit must be
    // tested before multiplying.
    EXPECT_FALSE(analysis::internal::ScratchBytes(SIZE_MAX / sizeof(double) + 1, &bytes));
    EXPECT_FALSE(analysis::internal::ScratchBytes(SIZE_MAX, &bytes));
    // A refused count leaves the output at its earlier value.
    EXPECT_EQ(bytes, 1u);
    // The largest count whose size in bytes still fits, one below the first one refused.
    ASSERT_TRUE(analysis::internal::ScratchBytes(SIZE_MAX / sizeof(double), &bytes));
    EXPECT_EQ(bytes, SIZE_MAX / sizeof(double) * sizeof(double));
    ASSERT_TRUE(analysis::internal::ScratchBytes(2048, &bytes));
    EXPECT_EQ(bytes, 16384u);
}

// ---------------------------------------------------------------------------------------
// Copy1D

TEST(Copy1D, CopiesEveryElementBitForBit)
{
    // Negative zero, a subnormal and infinity would show a copy that changes signs or flushes tiny
    // values to zero.
    const std::vector<double> source = {1.5, -0.0, 1e-310, -7.25, INFINITY};
    // The sixth element lies past the count and must keep its marker.
    std::vector<double> destination(6, kUntouched);
    EXPECT_EQ(Copy1D(source.data(), 5, destination.data()), 0);
    std::vector<double> expected = source;
    expected.push_back(kUntouched);
    EXPECT_TRUE(SameBits(destination, expected));
}

TEST(Copy1D, CountBelowOneCopiesNothing)
{
    const double source[2] = {1.0, 2.0};
    for (int n : {0, -1, INT_MIN}) {
        double destination[2] = {kUntouched, kUntouched};
        EXPECT_EQ(Copy1D(source, n, destination), ANALYSIS_ERR_COUNT_NOT_POSITIVE);
        EXPECT_EQ(destination[0], kUntouched);
        EXPECT_EQ(destination[1], kUntouched);
    }
}

}  // namespace
