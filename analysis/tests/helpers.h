// Shared helpers of the analysis tests.
#ifndef ANALYSIS_TESTS_HELPERS_H
#define ANALYSIS_TESTS_HELPERS_H

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace analysis_test {

inline std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// "1.5 (0x3ff8000000000000)": the value and its bits.
inline std::string Describe(double d)
{
    std::ostringstream s;
    s << std::setprecision(17) << d << " (0x" << std::hex << Bits(d) << ")";
    return s.str();
}

// Bit-for-bit equality (tells 0.0 from -0.0), naming the first element that differs.
inline ::testing::AssertionResult SameBits(const std::vector<double> &actual,
                                           const std::vector<double> &expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (Bits(actual[i]) != Bits(expected[i])) {
            return ::testing::AssertionFailure()
                   << "element " << i << " of " << actual.size() << ": " << Describe(actual[i])
                   << " instead of " << Describe(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameBits(double actual, double expected)
{
    return SameBits(std::vector<double>{actual}, std::vector<double>{expected});
}

// Uniform in [-1, 1), reproducible per seed.
inline std::vector<double> RandomBlock(int n, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double &v : x) v = uniform(engine);
    return x;
}

// A 64-bit FNV-1a hash of the doubles' bits.
inline std::uint64_t OutputHash(const std::vector<double> &x)
{
    std::uint64_t h = 1469598103934665603ull;
    for (double d : x) {
        const std::uint64_t b = Bits(d);
        for (int i = 0; i < 8; ++i) {
            h ^= (b >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Uniform in [-1, 1) from SplitMix64: the same doubles with any standard library.
inline std::vector<double> SplitMixBlock(int n, std::uint64_t seed)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double &v : x) {
        seed += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        v = static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
    }
    return x;
}

// The input of the recorded transform outputs of size 2^log2n, and the sampling interval
// of their auto power spectra.
inline std::vector<double> RecordedInput(int log2n)
{
    return SplitMixBlock(1 << log2n, 1000u + static_cast<unsigned>(log2n));
}
constexpr double kRecordedInterval = 1.0 / 48000.0;

// Marks memory that a routine must not write.
constexpr double kUntouched = -12345.678;

// The double nearest 2 pi, the period of the windows and of the twiddle angles.
constexpr double kTwoPi = 6.283185307179586;

// The documented coefficient sets of window codes 7 and 8, a[0] .. a[m-1].
constexpr double kSet7[] = {0.35875, 0.48829, 0.14128, 0.01168};
constexpr double kSet8[] = {0.27105140069342415,  0.43329793923448606,   0.21812299954311062,
                            0.0659254463880309,   0.010811742098372268,  0.0007765848252250934,
                            1.3887217350903198e-05};

// x after the transform fft (SpReFFT unless given), n = x.size() a power of two.
inline std::vector<double> Transformed(std::vector<double> x,
                                       int (*fft)(double *, int, int) = SpReFFT)
{
    const int n = static_cast<int>(x.size());
    const int log2n = std::bit_width(static_cast<unsigned>(n)) - 1;
    EXPECT_EQ(fft(x.data(), n, log2n), 0);
    return x;
}

}  // namespace analysis_test

#endif
