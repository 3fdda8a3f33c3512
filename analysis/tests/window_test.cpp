// Data windows and ScaledWindow: the weights by their properties (mean against the stored
// coherent gain, noise bandwidth from the weights against the stored one, zero ends,
// symmetry), the weights bit for bit from constants derived the documented way, element-0
// factors, the untouched middle, and the errors that must leave everything as it was.

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/tests/helpers.h"

namespace {

using analysis_test::kSet7;
using analysis_test::kSet8;
using analysis_test::kTwoPi;
using analysis_test::kUntouched;
using analysis_test::SameBits;

constexpr double kPi = 3.141592653589793;

// The three-term windows are evaluated as c0 - c1 cos + c2 cos^2. The test does not copy
// their c constants: it derives them, as they are documented, from each window's
// cosine-sum form a0 - a1 cos phi + a2 cos 2 phi (c0 = a0 - a2, c1 = a1, c2 = 2 a2, or the
// doubles nearest the exact Blackman fractions), so a mistyped constant in the library
// shows up as a weight that differs.
struct ThreeTerm {
    double c0, c1, c2;
};
ThreeTerm FromCosineSum(double a0, double a1, double a2) { return {a0 - a2, a1, 2.0 * a2}; }

const ThreeTerm kBlackman = FromCosineSum(0.42, 0.5, 0.08);
const ThreeTerm kExactBlackman = {6508.0 / 18608.0, 9240.0 / 18608.0, 2860.0 / 18608.0};
const ThreeTerm kBlackmanHarris3 = FromCosineSum(0.42323, 0.49755, 0.07922);
const ThreeTerm kFlatTop = FromCosineSum(0.2810638602, 0.5208971735, 0.1980389663);

double ThreeTermWeight(const ThreeTerm &t, double theta)
{
    const double c = std::cos(theta);
    return (t.c0 - t.c1 * c) + (t.c2 * c) * c;
}
double HannWeight(double t)
{
    const double s = std::sin(t);
    return s * s;
}
double HammingWeight(double t) { return 0.54 - std::cos(t) * 0.46; }
double BlackmanWeight(double t) { return ThreeTermWeight(kBlackman, t); }
double ExactBlackmanWeight(double t) { return ThreeTermWeight(kExactBlackman, t); }
double BlackmanHarrisWeight(double t) { return ThreeTermWeight(kBlackmanHarris3, t); }
double FlatTopWeight(double t) { return ThreeTermWeight(kFlatTop, t); }

struct FixedWindow {
    const char *name;
    int (*apply)(double *, int);
    double period;          // the angle the running angle steps through in n steps
    double elementZero;     // the stored factor of element 0
    double (*weight)(double theta);
};

// The element-0 factors are the documented values: the windows' values at phi = 0,
// evaluated left to right in the cosine-sum form (HamWin's is the double nearest 0.08).
const FixedWindow kFixedWindows[] = {
    {"HanWin", HanWin, kPi, 0.0, HannWeight},
    {"HamWin", HamWin, kTwoPi, 0.08, HammingWeight},
    {"BkmanWin", BkmanWin, kTwoPi, -1.3877787807814457e-17, BlackmanWeight},
    {"ExBkmanWin", ExBkmanWin, kTwoPi, 0.006878761822871883, ExactBlackmanWeight},
    {"BlkHarrisWin", BlkHarrisWin, kTwoPi, 0.004900000000000002, BlackmanHarrisWeight},
    {"FlatTopWin", FlatTopWin, kTwoPi, -0.041794346999999954, FlatTopWeight},
};

TEST(FixedWindows, ElementZeroFactorsAreTheWindowsValuesAtPhiZero)
{
    EXPECT_TRUE(SameBits(0.42 - 0.5 + 0.08, -1.3877787807814457e-17));  // -2^-56
    EXPECT_TRUE(SameBits(128.0 / 18608.0, 0.006878761822871883));
    EXPECT_TRUE(SameBits(0.42323 - 0.49755 + 0.07922, 0.004900000000000002));
    EXPECT_TRUE(SameBits(0.2810638602 - 0.5208971735 + 0.1980389663, -0.041794346999999954));
}

// The block windowed by the definition: the angle a running sum of the step, one weight
// per pair, the middle of an even block left alone.
std::vector<double> Windowed(const FixedWindow &w, std::vector<double> x)
{
    const int n = static_cast<int>(x.size());
    x[0] = x[0] * w.elementZero;
    const double step = w.period / n;
    double theta = step;
    for (int i = 1; i <= (n - 1) / 2; ++i) {
        const double weight = w.weight(theta);
        x[i] = x[i] * weight;
        x[n - i] = x[n - i] * weight;
        theta = theta + step;
    }
    return x;
}

std::vector<double> Ramp(int n)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[i] = 1.0 + i / 8.0;
    return x;
}

const int kSizes[] = {1, 2, 3, 4, 5, 8, 2047, 2048};

TEST(FixedWindows, WeightsFollowTheRunningAngleAndStoredFactors)
{
    for (const FixedWindow &w : kFixedWindows) {
        for (int n : kSizes) {
            SCOPED_TRACE(std::string(w.name) + " n=" + std::to_string(n));
            std::vector<double> x = Ramp(n);
            ASSERT_EQ(w.apply(x.data(), n), 0);
            EXPECT_TRUE(SameBits(x, Windowed(w, Ramp(n))));
        }
    }
}

TEST(FixedWindows, ElementZeroTakesTheStoredFactorWithoutACosine)
{
    for (const FixedWindow &w : kFixedWindows) {
        SCOPED_TRACE(w.name);
        double one = 1.0;
        ASSERT_EQ(w.apply(&one, 1), 0);
        EXPECT_TRUE(SameBits(one, w.elementZero));
    }
}

TEST(FixedWindows, PairsShareOneWeightAndTheMiddleOfAnEvenBlockIsLeftAlone)
{
    for (const FixedWindow &w : kFixedWindows) {
        for (int n : {2, 3, 4, 7, 2048}) {
            SCOPED_TRACE(std::string(w.name) + " n=" + std::to_string(n));
            std::vector<double> ones(static_cast<std::size_t>(n), 1.0);
            ASSERT_EQ(w.apply(ones.data(), n), 0);
            for (int i = 1; i < n; ++i) EXPECT_TRUE(SameBits(ones[i], ones[n - i])) << "i=" << i;
            if (n % 2 == 0) {
                EXPECT_EQ(ones[n / 2], 1.0);
            }
        }
    }
}

TEST(FixedWindows, CountBelowOneIsRejectedBeforeAnyWrite)
{
    for (const FixedWindow &w : kFixedWindows) {
        for (int n : {0, -1, INT_MIN}) {
            SCOPED_TRACE(std::string(w.name) + " n=" + std::to_string(n));
            double x[2] = {kUntouched, kUntouched};
            EXPECT_EQ(w.apply(x, n), ANALYSIS_ERR_COUNT_NOT_POSITIVE);
            EXPECT_EQ(x[0], kUntouched);
            EXPECT_EQ(x[1], kUntouched);
        }
    }
}

// ---------------------------------------------------------------------------------------
// GenCosWin

const double kSet5[] = {0.3, 0.25, 0.2, 0.15, 0.1};

std::vector<double> CosineSumWindowed(std::vector<double> x, const double *a, int m)
{
    const int n = static_cast<int>(x.size());
    double e0 = a[0];
    for (int k = 1; k < m; ++k) e0 = (k % 2) ? e0 - a[k] : e0 + a[k];
    x[0] = x[0] * e0;
    const double step = kTwoPi / n;
    double theta = step;
    for (int i = 1; i <= (n - 1) / 2; ++i) {
        double w = a[0];
        double psi = theta;
        for (int k = 1; k < m; ++k) {
            const double t = std::cos(psi) * a[k];
            w = (k % 2) ? w - t : w + t;
            psi = psi + theta;
        }
        x[i] = x[i] * w;
        x[n - i] = x[n - i] * w;
        theta = theta + step;
    }
    if (n % 2 == 0) {
        double middle = a[0];
        for (int k = 1; k < m; ++k) middle = middle + a[k];
        x[n / 2] = x[n / 2] * middle;
    }
    return x;
}

struct CoefficientSet {
    const char *name;
    const double *a;
    int m;
};

const CoefficientSet kSets[] = {{"set 7", kSet7, 4}, {"set 8", kSet8, 7}, {"five terms", kSet5, 5},
                                {"one term", kSet5, 1}};

TEST(GenCosWin, TermsAlternateInSignAndEachAngleIsARunningSum)
{
    for (const CoefficientSet &set : kSets) {
        for (int n : kSizes) {
            SCOPED_TRACE(std::string(set.name) + " n=" + std::to_string(n));
            std::vector<double> x = Ramp(n);
            ASSERT_EQ(GenCosWin(x.data(), n, set.a, set.m), 0);
            EXPECT_TRUE(SameBits(x, CosineSumWindowed(Ramp(n), set.a, set.m)));
        }
    }
}

TEST(GenCosWin, ElementZeroAndMiddleWeightsOfTheTwoBlackmanHarrisSets)
{
    struct Row {
        const char *name;
        const double *a;
        int m;
        double elementZero;
    } rows[] = {{"set 7", kSet7, 4, 6.0000000000001025e-05}, {"set 8", kSet8, 7, 5.910451589058014e-08}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        double x[2] = {1.0, 1.0};
        ASSERT_EQ(GenCosWin(x, 2, row.a, row.m), 0);
        EXPECT_TRUE(SameBits(x[0], row.elementZero));
        EXPECT_TRUE(SameBits(x[1], 1.0));
    }
}

TEST(GenCosWin, OneTermScalesEveryElement)
{
    std::vector<double> x = Ramp(9);
    const double a = 0.75;
    ASSERT_EQ(GenCosWin(x.data(), 9, &a, 1), 0);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(SameBits(x[i], Ramp(9)[i] * 0.75)) << "i=" << i;
}

TEST(GenCosWin, CountsBelowOneAreRejectedBeforeAnyWrite)
{
    struct Row {
        int n, m;
    } rows[] = {{0, 4}, {-1, 4}, {4, 0}, {4, -1}, {0, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE("n=" + std::to_string(row.n) + " m=" + std::to_string(row.m));
        std::vector<double> x(4, kUntouched);
        EXPECT_EQ(GenCosWin(x.data(), row.n, kSet7, row.m), ANALYSIS_ERR_COUNT_NOT_POSITIVE);
        EXPECT_EQ(x, std::vector<double>(4, kUntouched));
    }
}

// ---------------------------------------------------------------------------------------
// ScaledWindow

struct TypeRow {
    int code;
    double enbw;
    double coherentGain;
    int (*fixed)(double *, int);  // the window it applies, or
    const double *a;              // the coefficient set it hands to GenCosWin (nullptr: none)
    int m;
};

const TypeRow kTypes[] = {
    {WINDOW_RECTANGULAR, 1.0, 1.0, nullptr, nullptr, 0},
    {WINDOW_HANN, 1.5, 0.5, HanWin, nullptr, 0},
    {WINDOW_HAMMING, 1.36, 0.54, HamWin, nullptr, 0},
    {WINDOW_BLACKMAN_HARRIS_3, 1.708538, 0.42323, BlkHarrisWin, nullptr, 0},
    {WINDOW_EXACT_BLACKMAN, 1.693699, 0.42659071367, ExBkmanWin, nullptr, 0},
    {WINDOW_BLACKMAN, 1.726757, 0.42, BkmanWin, nullptr, 0},
    {WINDOW_FLAT_TOP, 2.965606, 0.28106388, FlatTopWin, nullptr, 0},
    {WINDOW_BLACKMAN_HARRIS_4, 2.004353, 0.35875, nullptr, kSet7, 4},
    {WINDOW_BLACKMAN_HARRIS_7, 2.631905, 0.27105140069342415, nullptr, kSet8, 7},
    {9, 1.0, 1.0, nullptr, nullptr, 0},
    {-1, 1.0, 1.0, nullptr, nullptr, 0},
    {INT_MIN, 1.0, 1.0, nullptr, nullptr, 0},
    {INT_MAX, 1.0, 1.0, nullptr, nullptr, 0},
};

// The window of the row, then every element times 1/coherentGain.
std::vector<double> ScaledByDefinition(const TypeRow &row, std::vector<double> x)
{
    const int n = static_cast<int>(x.size());
    if (row.fixed) (void)row.fixed(x.data(), n);
    if (row.a) (void)GenCosWin(x.data(), n, row.a, row.m);
    const double scale = 1.0 / row.coherentGain;
    for (double &v : x) v = v * scale;
    return x;
}

TEST(ScaledWindow, EveryTypeCodeAppliesItsWindowScaleAndStoredConstants)
{
    for (const TypeRow &row : kTypes) {
        for (int n : {1, 2, 3, 4, 2048}) {
            SCOPED_TRACE("code " + std::to_string(row.code) + " n=" + std::to_string(n));
            std::vector<double> x = analysis_test::RandomBlock(n, 7);
            WindowConstants wc{kUntouched, kUntouched};
            ASSERT_EQ(ScaledWindow(x.data(), n, row.code, &wc), 0);
            EXPECT_TRUE(SameBits(wc.enbw, row.enbw));
            EXPECT_TRUE(SameBits(wc.coherentGain, row.coherentGain));
            EXPECT_TRUE(SameBits(x, ScaledByDefinition(row, analysis_test::RandomBlock(n, 7))));
        }
    }
}

// The stored constants against what the weights themselves give: the mean of the weights
// is the coherent gain, n sum(w^2) / (sum w)^2 the noise bandwidth in bins. Each stored
// value is rounded to the decimals it is written with, so it may lie up to half a unit of
// its last decimal away; the flat top's pair is documented as it was published, 2e-8 and
// 1.5e-6 away from what its coefficients give. Where a constant is exact (0.5, 1.5, a
// cosine sum's a0) only the rounding of the sums is allowed.
struct PropertyRow {
    int code;
    const char *name;
    double gainTolerance, enbwTolerance;
    bool zeroEnds;  // the window is 0 at phi = 0
};

constexpr double kSumRounding = 1e-12;

const PropertyRow kProperties[] = {
    {WINDOW_HANN, "Hann", kSumRounding, kSumRounding, true},
    {WINDOW_HAMMING, "Hamming", kSumRounding, 5e-3, false},
    {WINDOW_BLACKMAN_HARRIS_3, "Blackman-Harris 3", kSumRounding, 5e-7, false},
    {WINDOW_EXACT_BLACKMAN, "exact Blackman", 5e-12, 5e-7, false},
    {WINDOW_BLACKMAN, "Blackman", kSumRounding, 5e-7, true},
    {WINDOW_FLAT_TOP, "flat top", 2.5e-8, 2e-6, false},
    {WINDOW_BLACKMAN_HARRIS_4, "Blackman-Harris 4", kSumRounding, 5e-7, false},
    {WINDOW_BLACKMAN_HARRIS_7, "Blackman-Harris 7", kSumRounding, 5e-7, false},
};

TEST(ScaledWindow, StoredConstantsAgreeWithTheWeights)
{
    for (const PropertyRow &row : kProperties) {
        for (int n : {1001, 2048, 4096}) {
            SCOPED_TRACE(std::string(row.name) + " n=" + std::to_string(n));
            std::vector<double> w(static_cast<std::size_t>(n), 1.0);
            WindowConstants wc{};
            ASSERT_EQ(ScaledWindow(w.data(), n, row.code, &wc), 0);
            // w holds the weights divided by the stored gain.
            double sum = 0.0, squares = 0.0;
            for (double v : w) {
                sum += v;
                squares += v * v;
            }
            EXPECT_NEAR(sum / n * wc.coherentGain, wc.coherentGain, row.gainTolerance);
            EXPECT_NEAR(n * squares / (sum * sum), wc.enbw, row.enbwTolerance);
            for (int i = 1; i < n; ++i) ASSERT_TRUE(SameBits(w[i], w[n - i])) << "i=" << i;
            // Tapered: the ends lie far below the middle, where every window is 1.
            const double end = w[0] * wc.coherentGain;
            EXPECT_LT(std::fabs(end), 0.1);
            if (n % 2 == 0) {
                EXPECT_NEAR(w[n / 2] * wc.coherentGain, 1.0, kSumRounding);
            }
            if (row.zeroEnds) {
                // Zero to the last bit of its coefficients (Blackman's is -2^-56).
                EXPECT_LE(std::fabs(end), 0x1p-55);
            }
        }
    }
}

TEST(ScaledWindow, UnknownCodesLeaveTheBlockAsItWas)
{
    for (int code : {9, -1, 100, INT_MIN}) {
        SCOPED_TRACE("code " + std::to_string(code));
        const std::vector<double> original = analysis_test::RandomBlock(64, 3);
        std::vector<double> x = original;
        WindowConstants wc{};
        EXPECT_EQ(ScaledWindow(x.data(), 64, code, &wc), 0);
        EXPECT_TRUE(SameBits(x, original));
        EXPECT_EQ(wc.enbw, 1.0);
        EXPECT_EQ(wc.coherentGain, 1.0);
    }
}

// The capture path: 2048 elements, flat top.
TEST(ScaledWindow, FlatTopOn2048ScalesByTheStoredGainsReciprocal)
{
    std::vector<double> x(2048, 1.0);
    WindowConstants wc{};
    ASSERT_EQ(ScaledWindow(x.data(), 2048, WINDOW_FLAT_TOP, &wc), 0);
    EXPECT_TRUE(SameBits(1.0 / wc.coherentGain, 3.5579100381023703));
    EXPECT_TRUE(SameBits(x[0], -0.041794346999999954 * 3.5579100381023703));
    EXPECT_TRUE(SameBits(x[1024], 3.5579100381023703));
    const double step = kTwoPi / 2048;
    double theta = step;
    for (int i = 1; i < 1024; ++i) {
        const double expected = (1.0 * FlatTopWeight(theta)) * 3.5579100381023703;
        ASSERT_TRUE(SameBits(x[i], expected)) << "i=" << i;
        ASSERT_TRUE(SameBits(x[2048 - i], expected)) << "i=" << i;
        theta = theta + step;
    }
}

TEST(ScaledWindow, NegativeCountWritesNeitherBlockNorRecord)
{
    double x[2] = {kUntouched, kUntouched};
    WindowConstants wc{kUntouched, kUntouched};
    EXPECT_EQ(ScaledWindow(x, -1, WINDOW_FLAT_TOP, &wc), ANALYSIS_ERR_COUNT_NEGATIVE);
    EXPECT_EQ(ScaledWindow(x, INT_MIN, WINDOW_HANN, &wc), ANALYSIS_ERR_COUNT_NEGATIVE);
    EXPECT_EQ(x[0], kUntouched);
    EXPECT_EQ(x[1], kUntouched);
    EXPECT_EQ(wc.enbw, kUntouched);
    EXPECT_EQ(wc.coherentGain, kUntouched);
}

TEST(ScaledWindow, EmptyBlockStillFillsTheRecord)
{
    for (const TypeRow &row : kTypes) {
        SCOPED_TRACE("code " + std::to_string(row.code));
        double x[1] = {kUntouched};
        WindowConstants wc{kUntouched, kUntouched};
        EXPECT_EQ(ScaledWindow(x, 0, row.code, &wc), 0);
        EXPECT_EQ(x[0], kUntouched);
        EXPECT_TRUE(SameBits(wc.enbw, row.enbw));
        EXPECT_TRUE(SameBits(wc.coherentGain, row.coherentGain));
    }
}

}  // namespace
