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

// Marks memory that a routine must not write.
constexpr double kUntouched = -12345.678;

}  // namespace analysis_test

#endif
