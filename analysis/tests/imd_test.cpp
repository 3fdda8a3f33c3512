// Intermodulation figures against the closed form of a known nonlinearity,
// y = x + a x^2 + b x^3, driven by the method's two tones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/imd.h"

namespace {

// Builds two-tone captures whose distortion products can be worked out by hand, runs the SMPTE and
// CCIF analyses on them and compares the readings with those products. TwoTones makes the captures
// and Db puts expected amplitude ratios on the decibel scale of the readings. The refusal test
// instead passes arguments and samples that must be turned down, and checks the error codes.
constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kSamples = 16384;

// Two cosines (amplitudes a1, a2) scaled in frequency by the clock offset, through the
// polynomial.
std::vector<double> TwoTones(double f1, double a1, double f2, double a2, double a, double b,
                             double offsetPpm = 0.0, int n = kSamples) {
    std::vector<double> y(n);
    // At +500 ppm the scale is 1.0005: 7000 Hz becomes 7003.5 Hz and 60 Hz becomes 60.03 Hz.
    const double scale = 1.0 + offsetPpm * 1e-6;
    for (int i = 0; i < n; ++i) {
        const double x = a1 * std::cos(kTwoPi * f1 * scale * i / kRate + 0.3) +
                         a2 * std::cos(kTwoPi * f2 * scale * i / kRate + 1.1);
        y[i] = x + a * x * x + b * x * x * x;
    }
    return y;
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

// SMPTE: x^2 puts a a1 a2 at f2 +- f1; x^3 puts 3/4 b a1^2 a2 at f2 +- 2 f1 and raises f2 by
// b (3/2 a1^2 a2 + 3/4 a2^3).
TEST(ImdSmpte, APolynomialReadsItsClosedFormAcrossClockOffsets) {
    // Two rows leave one coefficient at zero, so an error in either order shows by itself; the
    // others test how the orders combine.
    struct Row {
        const char *name;
        double a, b, offsetPpm;
    } rows[] = {
        {"second order only", 1e-3, 0.0, 0.0},
        {"third order only", 0.0, 1e-3, 0.0},
        {"both", 3e-3, 2e-3, 0.0},
        {"both, +500 ppm", 3e-3, 2e-3, 500.0},
        {"both, -500 ppm", 3e-3, 2e-3, -500.0},
    };
    const double a1 = 0.4, a2 = 0.1;  // 4:1
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<double> y = TwoTones(60.0, a1, 7000.0, a2, row.a, row.b, row.offsetPpm);
        ImdReadings r = {};
        ASSERT_EQ(ImdSmpteAnalysis(y.data(), kSamples, kRate, 60.0, 7000.0, &r), 0);
        // The cubic term raises the upper tone too: with b = 2e-3 it goes from 0.1 to 0.1000495,
        // about 0.004 dB, which the 1e-3 dB tolerance on highLevel can tell apart.
        const double carrier = a2 + row.b * (1.5 * a1 * a1 * a2 + 0.75 * a2 * a2 * a2);
        // The two sidebands of an order add as amplitudes, hence the factor 2, and the orders then
        // combine as a root of squares. For a = 3e-3 and b = 2e-3, d2 is 0.00240 and d3 is
        // 0.00048, giving 0.00245 or about -52.2 dB.
        const double d2 = 2.0 * row.a * a1 * a2 / carrier;
        const double d3 = 2.0 * 0.75 * row.b * a1 * a1 * a2 / carrier;
        const double expected = std::sqrt(d2 * d2 + d3 * d3);
        EXPECT_NEAR(r.db, Db(expected), 0.01);
        EXPECT_NEAR(r.percent, 100.0 * expected, 100.0 * expected * 0.002);
        // The analysis is given the nominal 60 and 7000 Hz, so it must measure the shifted tones
        // to come this close.
        EXPECT_NEAR(r.highFrequency, 7000.0 * (1.0 + row.offsetPpm * 1e-6), 1e-4);
        EXPECT_NEAR(r.lowFrequency, 60.0 * (1.0 + row.offsetPpm * 1e-6), 1e-4);
        EXPECT_NEAR(r.highLevel, Db(carrier), 1e-3);
    }
}

// CCIF: x^2 puts a a1 a2 at f2 - f1; x^3 puts 3/4 b a1^2 a2 at 2 f1 - f2 and 3/4 b a1 a2^2 at
// 2 f2 - f1.
TEST(ImdCcif, APolynomialReadsItsDifferenceToneAndThirdOrder) {
    const double a1 = 0.25, a2 = 0.25, a = 2e-3, b = 1e-3;
    // Harmonics and sum tones above half the rate fold back, for example 38000 Hz to 6100 Hz, but
    // none lands on the products read here, near 1000, 18000 and 21000 Hz.
    const std::vector<double> y = TwoTones(19000.0, a1, 20000.0, a2, a, b, 100.0);
    ImdReadings r = {};
    ASSERT_EQ(ImdCcifAnalysis(y.data(), kSamples, kRate, 19000.0, 20000.0, &r), 0);
    const double t1 = a1 + b * (0.75 * a1 * a1 * a1 + 1.5 * a1 * a2 * a2);
    const double t2 = a2 + b * (0.75 * a2 * a2 * a2 + 1.5 * a1 * a1 * a2);
    // Both figures are relative to the sum of the two tones: 1.25e-4 / 0.50007 is about -72.0 dB.
    // The third-order products stay out of db and are read from thirdOrder, a plain ratio.
    EXPECT_NEAR(r.db, Db(a * a1 * a2 / (t1 + t2)), 0.01);
    EXPECT_NEAR(Db(r.thirdOrder), Db(0.75 * b * (a1 * a1 * a2 + a1 * a2 * a2) / (t1 + t2)), 0.01);
}

TEST(Imd, CleanTonesReadFarBelowAnyCard) {
    const std::vector<double> smpte = TwoTones(60.0, 0.4, 7000.0, 0.1, 0.0, 0.0);
    const std::vector<double> ccif = TwoTones(19000.0, 0.25, 20000.0, 0.25, 0.0, 0.0);
    ImdReadings r = {};
    ASSERT_EQ(ImdSmpteAnalysis(smpte.data(), kSamples, kRate, 60.0, 7000.0, &r), 0);
    EXPECT_LT(r.db, -160.0);
    ASSERT_EQ(ImdCcifAnalysis(ccif.data(), kSamples, kRate, 19000.0, 20000.0, &r), 0);
    EXPECT_LT(r.db, -160.0);
}

TEST(Imd, WhatCannotBeMeasuredIsRefusedAndNothingWritten) {
    const std::vector<double> y = TwoTones(60.0, 0.4, 7000.0, 0.1, 0.0, 0.0);
    std::vector<double> bad = y;
    bad[100] = NAN;
    // The unsigned product wraps modulo 2^32, and the upper 24 bits divided by 2^24 give values in
    // [-0.5, 0.5), the same on each run.
    const std::vector<double> noise = [] {
        std::vector<double> v(kSamples);
        unsigned s = 1;
        for (double &e : v) e = ((s = s * 1103515245u + 12345u) >> 8) / 16777216.0 - 0.5;
        return v;
    }();
    // At 4096 samples a bin is 10.8 Hz wide, so 60 Hz spans only 5.6 bins. With tones at 60 and
    // 22040 Hz, the upper sideband at 22100 Hz passes the limit of 22050 Hz.
    struct Row {
        const char *name;
        const double *x;
        int n;
        double rate, low, high;
        int expected;
    } rows[] = {
        {"no samples", nullptr, kSamples, kRate, 60.0, 7000.0, ANALYSIS_ERR_NULL_POINTER},
        {"too short to part 60 Hz by 8 bins", y.data(), 4096, kRate, 60.0, 7000.0,
         ANALYSIS_ERR_COUNT_OUT_OF_RANGE},
        {"tones in the wrong order", y.data(), kSamples, kRate, 7000.0, 60.0,
         ANALYSIS_ERR_BAD_VALUE},
        {"products above half the rate", y.data(), kSamples, kRate, 60.0, 22040.0,
         ANALYSIS_ERR_BAD_VALUE},
        {"a rate that is not a number", y.data(), kSamples, NAN, 60.0, 7000.0,
         ANALYSIS_ERR_BAD_VALUE},
        {"a sample that is not a number", bad.data(), kSamples, kRate, 60.0, 7000.0,
         ANALYSIS_ERR_BAD_SAMPLE},
        {"noise alone", noise.data(), kSamples, kRate, 60.0, 7000.0, ANALYSIS_ERR_NO_TONE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ImdReadings r = {};
        // A marker that a refused call must leave in place.
        r.db = 42.0;
        EXPECT_EQ(ImdSmpteAnalysis(row.x, row.n, row.rate, row.low, row.high, &r), row.expected);
        EXPECT_EQ(r.db, 42.0);
    }
    ImdReadings r = {};
    EXPECT_EQ(ImdCcifAnalysis(y.data(), kSamples, kRate, 19000.0, 20000.0, nullptr),
              ANALYSIS_ERR_NULL_POINTER);
    // Here 2 f1 - f2 is 400 Hz, less than the 500 Hz between the tones.
    EXPECT_EQ(ImdCcifAnalysis(y.data(), kSamples, kRate, 900.0, 1400.0, &r),
              ANALYSIS_ERR_BAD_VALUE)
        << "2 f1 - f2 would fall within the spacing of DC";
}

}  // namespace
