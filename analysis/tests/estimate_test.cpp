// MaxMin1D and PowerFrequencyEstimate: the search index and its fall-backs, the span, the
// bins summed near the ends, and quotients that must never reach an int conversion.

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/tests/helpers.h"

namespace {

using analysis_test::kUntouched;
using analysis_test::SameBits;

// NaN compares unequal even to itself, so a result expected to be NaN is checked with std::isnan,
// not EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The defaults in the tests and the expected rows fill this by position, so the order max,
// maxIndex, min, minIndex must stay.
struct Extremes {
    double max;
    int maxIndex;
    double min;
    int minIndex;
};

Extremes ExtremesOf(const std::vector<double> &x)
{
    // -7 can't be a real index, so an output the call leaves unwritten shows up in the comparison.
    Extremes e{kUntouched, -7, kUntouched, -7};
    // EXPECT rather than ASSERT, because a fatal assertion can't return from a function that has a
    // result.
    EXPECT_EQ(MaxMin1D(x.data(), static_cast<int>(x.size()), &e.max, &e.maxIndex, &e.min,
                       &e.minIndex),
              0);
    return e;
}

TEST(MaxMin1D, FirstOccurrenceOfEachExtremeWins)
{
    // Each row holds input and expected extremes: in {1, 3, 3, -2, -2, 0} the maximum 3 is first
    // met at index 1 and the minimum -2 at index 3.
    struct Row {
        const char *name;
        std::vector<double> x;
        Extremes expected;
    } rows[] = {
        {"repeated extremes", {1, 3, 3, -2, -2, 0}, {3, 1, -2, 3}},
        {"single element", {4.5}, {4.5, 0, 4.5, 0}},
        {"all equal", {2, 2, 2}, {2, 0, 2, 0}},
        {"falling", {3, 2, 1}, {3, 0, 1, 2}},
        {"NaN in front is passed over", {kNaN, 1, 5, -1}, {5, 2, -1, 3}},
        {"NaN inside is passed over", {1, kNaN, -4, kNaN, 6}, {6, 4, -4, 2}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Extremes e = ExtremesOf(row.x);
        EXPECT_EQ(e.max, row.expected.max);
        EXPECT_EQ(e.maxIndex, row.expected.maxIndex);
        EXPECT_EQ(e.min, row.expected.min);
        EXPECT_EQ(e.minIndex, row.expected.minIndex);
    }
}

TEST(MaxMin1D, AllNaNGivesTheFirstElement)
{
    const Extremes e = ExtremesOf({kNaN, kNaN});
    EXPECT_TRUE(std::isnan(e.max));
    EXPECT_TRUE(std::isnan(e.min));
    EXPECT_EQ(e.maxIndex, 0);
    EXPECT_EQ(e.minIndex, 0);
}

TEST(MaxMin1D, CountBelowOneWritesNothing)
{
    // One real element backs the pointer, so only the count is invalid.
    const double x[1] = {1.0};
    for (int n : {0, -1}) {
        Extremes e{kUntouched, -7, kUntouched, -7};
        EXPECT_EQ(MaxMin1D(x, n, &e.max, &e.maxIndex, &e.min, &e.minIndex),
                  ANALYSIS_ERR_COUNT_NOT_POSITIVE);
        EXPECT_EQ(e.max, kUntouched);
        EXPECT_EQ(e.maxIndex, -7);
        EXPECT_EQ(e.min, kUntouched);
        EXPECT_EQ(e.minIndex, -7);
    }
}

// ---------------------------------------------------------------------------------------
// PowerFrequencyEstimate

struct Peak {
    double freq;
    double power;
};

Peak Estimate(const std::vector<double> &spectrum, double searchFreq, double enbw, double df,
              int span)
{
    Peak p{kUntouched, kUntouched};
    // The second constant takes no part in the expected values: bins 1 to 3 of kPeakAt2 sum to 4,
    // and 4 / enbw 2 gives the power 2.
    const WindowConstants wc{enbw, 0.5};
    EXPECT_EQ(PowerFrequencyEstimate(spectrum.data(), static_cast<int>(spectrum.size()),
                                     searchFreq, wc, df, span, &p.freq, &p.power),
              0);
    return p;
}

// Symmetric about bin 2, so the weighted mean frequency falls exactly on that bin: (1*1 + 2*2 +
// 1*3) * 10 / 4 = 20.
const std::vector<double> kPeakAt2 = {0, 1, 2, 1, 0, 0, 0, 0};
const std::vector<double> kEnds = {4, 1, 0, 0, 0, 0, 1, 3};

struct EstimateRow {
    const char *name;
    // Not owned; the vector must outlive the CheckRows call, as the file constants and the tests'
    // local vectors do.
    const std::vector<double> *spectrum;
    double searchFreq;
    double enbw;
    double df;
    int span;
    Peak expected;
};

void CheckRows(const std::vector<EstimateRow> &rows)
{
    for (const EstimateRow &row : rows) {
        SCOPED_TRACE(row.name);
        const Peak p = Estimate(*row.spectrum, row.searchFreq, row.enbw, row.df, row.span);
        EXPECT_TRUE(SameBits(p.freq, row.expected.freq));
        EXPECT_TRUE(SameBits(p.power, row.expected.power));
    }
}

TEST(PowerFrequencyEstimate, SumsTheSpanAroundTheSearchBin)
{
    // Span 1 left alone would give 2 / 2 = 1, so the power 2 proves the raise to 3. In the last
    // row 79.99 / 10 truncates to bin 7, whose neighbourhood sums to 0; the frequency is then 7 *
    // 10 instead of 0 / 0.
    CheckRows({
        {"span 3 at bin 2", &kPeakAt2, 20, 2, 10, 3, {20, 2}},
        {"span 1 is raised to 3", &kPeakAt2, 20, 2, 10, 1, {20, 2}},
        {"span 2 is raised to 3", &kPeakAt2, 20, 2, 10, 2, {20, 2}},
        {"negative span is raised to 3", &kPeakAt2, 20, 2, 10, INT_MIN, {20, 2}},
        {"span 4 becomes 5", &kPeakAt2, 20, 2, 10, 4, {20, 2}},
        {"quotient 2.9 truncates to bin 2", &kPeakAt2, 29, 2, 10, 3, {20, 2}},
        {"empty bins give the search bin's frequency", &kPeakAt2, 79.99, 2, 10, 7, {70, 0}},
    });
}

TEST(PowerFrequencyEstimate, NearTheEndsOnlyExistingBinsAreSummed)
{
    // Span 7 reaches three bins each way. At bin 0 that leaves bins 0 to 3: power 4 + 1 = 5,
    // frequency 1 * 10 / 5 = 2. At bin 7 it leaves bins 4 to 7: power 4, frequency (6 + 21) * 10 /
    // 4 = 67.5.
    CheckRows({
        {"cursor at bin 0", &kEnds, 0, 1, 10, 7, {2, 5}},
        {"cursor at the last bin", &kEnds, 70, 1, 10, 7, {67.5, 4}},
        {"span wider than the spectrum", &kEnds, 30, 1, 10, INT_MAX, {(27.0 + 1.0) * 10 / 9, 9}},
    });
}

TEST(PowerFrequencyEstimate, UnusableSearchFrequencyFallsBackToTheMaximum)
{
    // The search frequency -1 gives the quotient -0.1, which would truncate to a valid bin 0, so
    // the sign has to be judged before the conversion. 80 / 10 = 8 is the first index past the
    // end, and 2^31 is one more than INT_MAX.
    CheckRows({
        {"negative", &kPeakAt2, -1, 2, 10, 3, {20, 2}},
        {"NaN", &kPeakAt2, kNaN, 2, 10, 3, {20, 2}},
        {"index equal to n", &kPeakAt2, 80, 2, 10, 3, {20, 2}},
        {"quotient of 2^31", &kPeakAt2, 21474836480.0, 2, 10, 3, {20, 2}},
        {"quotient far beyond any int", &kPeakAt2, 1e300, 2, 10, 3, {20, 2}},
    });
}

TEST(PowerFrequencyEstimate, NonFiniteQuotientSearchesAtBinZero)
{
    const std::vector<double> zeros(8, 0.0);
    // At bin 0 a span of 3 covers bins 0 and 1, which sum to 1, hence the power 1 / 2 = 0.5 and a
    // frequency of 1 * df. Unlike a finite index past the end, an infinite quotient does not lead
    // to the maximum at bin 2.
    CheckRows({
        {"df of 0", &kPeakAt2, 20, 2, 0, 3, {0, 0.5}},
        {"infinite search frequency", &kPeakAt2, kInf, 2, 10, 3, {10, 0.5}},
        {"quotient overflowing to infinity", &kPeakAt2, 1e300, 2, 1e-300, 3, {1e-300, 0.5}},
    });
    // Before any spectrum exists: everything zero, so the power is 0/0.
    const Peak p = Estimate(zeros, 0, 0, 0, 7);
    EXPECT_TRUE(std::isnan(p.power));
    EXPECT_EQ(p.freq, 0.0);
}

TEST(PowerFrequencyEstimate, AllZeroSpectrumGivesTheSearchBinsFrequency)
{
    const std::vector<double> zeros(8, 0.0);
    CheckRows({
        {"search at bin 3", &zeros, 30, 1, 10, 7, {30, 0}},
        {"negative search: first maximum, bin 0", &zeros, -5, 1, 10, 7, {0, 0}},
    });
}

// A negative df gives a negative index, which is used as it is; one below the int range
// is pinned to INT_MIN instead of being converted, and selects no bin either.
TEST(PowerFrequencyEstimate, NegativeQuotientSelectsOnlyBinsThatExist)
{
    // Only a negative search frequency falls back to the maximum, not a negative index. Index -2
    // with span 7 reaches from -5 to 1, so bin 1 gives the frequency 1 * -10 and the power 1 / 2.
    // With no bin in reach the frequency is index * df, as in -2 * -10 = 20.
    CheckRows({
        {"index -2, span 3: no bin", &kPeakAt2, 20, 2, -10, 3, {20, 0}},
        {"index -2, span 7: bins 0 and 1", &kPeakAt2, 20, 2, -10, 7, {-10, 0.5}},
        {"quotient below INT_MIN", &kPeakAt2, 1e20, 2, -1, INT_MAX, {2147483648.0, 0}},
        {"quotient exactly INT_MIN", &kPeakAt2, 2147483648.0, 2, -1, 3, {2147483648.0, 0}},
    });
}

TEST(PowerFrequencyEstimate, ZeroEnbwFollowsIeeeArithmetic)
{
    // The power is 4 / 0, which is infinity; the frequency stays 20 because enbw does not enter
    // it.
    const Peak p = Estimate(kPeakAt2, 20, 0, 10, 3);
    EXPECT_EQ(p.power, kInf);
    EXPECT_EQ(p.freq, 20.0);
}

TEST(PowerFrequencyEstimate, CountBelowOneWritesNothing)
{
    const double spectrum[1] = {1.0};
    for (int n : {0, -1}) {
        double freq = kUntouched, power = kUntouched;
        EXPECT_EQ(PowerFrequencyEstimate(spectrum, n, 0.0, WindowConstants{1, 1}, 1.0, 7, &freq,
                                         &power),
                  ANALYSIS_ERR_COUNT_NOT_POSITIVE);
        EXPECT_EQ(freq, kUntouched);
        EXPECT_EQ(power, kUntouched);
    }
}

}  // namespace
