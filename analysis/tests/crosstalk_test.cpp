// Crosstalk and balance against two-channel captures of known leakage, down to -120 dB, at
// 96 kHz as a card's own format would give them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/crosstalk.h"

namespace {

// Builds pairs of channels from sines of known level plus seeded noise, and compares the readings
// with the levels put in. The left channel carries the driven tone and the right one the leakage,
// or, for balance, the same tone at another level. Separate seeds keep the two channels' noise
// from being the same sequence. The last test covers the refusals.
constexpr double kRate = 96000.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kN = 32768;

// A uniform value one unit wide has an RMS of 1/sqrt(12), so the factor sqrt(12) makes noise the
// RMS of what is added. The seed is a copy, so equal arguments give equal samples.
std::vector<double> Tone(double hz, double amplitude, double phase, double noise, unsigned seed) {
    std::vector<double> x(kN);
    for (int i = 0; i < kN; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double dither = noise * ((seed >> 8) / 16777216.0 - 0.5) * std::sqrt(12.0);
        x[i] = amplitude * std::sin(kTwoPi * hz * i / kRate + phase) + dither;
    }
    return x;
}

TEST(Crosstalk, ReadsTheLeakageDownTo120dBAndBoundsWhatTheNoiseHides) {
    for (double hz : {100.0, 1000.0, 10000.0}) {
        for (double leakDb : {-40.0, -80.0, -120.0}) {
            SCOPED_TRACE(std::to_string(hz) + " Hz, " + std::to_string(leakDb) + " dB");
            const double a = 0.5;
            // Noise 150 dB below full scale on both channels, as 24 bits leave it.
            const std::vector<double> left = Tone(hz, a, 0.3, 3e-8, 1);
            // At -120 dB the leakage has amplitude 5e-7, an RMS of about 3.5e-7 against noise of
            // 3e-8. The phase differs from the left channel's, so the reading must not depend on
            // the two being in step.
            const std::vector<double> right = Tone(hz, a * std::pow(10.0, leakDb / 20.0), 1.9, 3e-8, 2);
            CrosstalkReadings r = {};
            ASSERT_EQ(CrosstalkAnalysis(left.data(), right.data(), kN, kRate, hz, &r), 0);
            EXPECT_FALSE(r.belowNoise);
            EXPECT_NEAR(r.crosstalkDb, leakDb, 0.1);
            EXPECT_NEAR(r.frequency, hz, 1e-6 * hz);
        }
    }
    // No leakage at all into a noisy channel: an upper bound, above the noise.
    const std::vector<double> left = Tone(1000.0, 0.5, 0.0, 1e-5, 3);
    // Zero amplitude leaves only the noise, so the figure is a limit rather than a measured
    // leakage.
    const std::vector<double> right = Tone(1000.0, 0.0, 0.0, 1e-5, 4);
    CrosstalkReadings r = {};
    ASSERT_EQ(CrosstalkAnalysis(left.data(), right.data(), kN, kRate, 1000.0, &r), 0);
    EXPECT_TRUE(r.belowNoise);
    EXPECT_LT(r.crosstalkDb, -60.0);
}

TEST(Balance, ReadsTheLevelDifferenceOfTheTwoChannels) {
    const std::vector<double> left = Tone(1000.0, 0.5, 0.0, 1e-7, 5);
    const std::vector<double> right = Tone(1000.0, 0.5 * std::pow(10.0, 0.25 / 20.0), 2.0, 1e-7, 6);
    double balance = 0.0;
    ASSERT_EQ(BalanceAnalysis(left.data(), right.data(), kN, kRate, 1000.0, &balance), 0);
    // The sign is right over left: the right channel is 0.25 dB louder and reads positive.
    EXPECT_NEAR(balance, 0.25, 0.001);
}

TEST(Crosstalk, WhatCannotBeMeasuredIsRefused) {
    const std::vector<double> tone = Tone(1000.0, 0.5, 0.0, 1e-7, 7);
    const std::vector<double> quiet(kN, 0.0);
    CrosstalkReadings r = {};
    // The first channel must hold the tone, as it is the reference for the ratio.
    EXPECT_EQ(CrosstalkAnalysis(quiet.data(), tone.data(), kN, kRate, 1000.0, &r), ANALYSIS_ERR_NO_TONE);
    EXPECT_EQ(CrosstalkAnalysis(tone.data(), nullptr, kN, kRate, 1000.0, &r), ANALYSIS_ERR_NULL_POINTER);
    EXPECT_EQ(CrosstalkAnalysis(tone.data(), tone.data(), 100, kRate, 1000.0, &r), ANALYSIS_ERR_COUNT_OUT_OF_RANGE);
    // 47990 Hz is only 10 Hz below half the rate, about 3.4 bins of 96000 / 32768 = 2.93 Hz.
    EXPECT_EQ(CrosstalkAnalysis(tone.data(), tone.data(), kN, kRate, 47990.0, &r), ANALYSIS_ERR_BAD_VALUE);
    EXPECT_EQ(CrosstalkAnalysis(tone.data(), tone.data(), kN, NAN, 1000.0, &r), ANALYSIS_ERR_BAD_VALUE);
    double balance = 0.0;
    // Balance needs the tone in both channels, so a silent right one is refused too.
    EXPECT_EQ(BalanceAnalysis(tone.data(), quiet.data(), kN, kRate, 1000.0, &balance), ANALYSIS_ERR_NO_TONE);
}

}  // namespace
