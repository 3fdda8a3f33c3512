// Reading a recording on another clock: the resampler against sines evaluated exactly, and the
// marker found where it was put, to a fraction of a sample.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/align.h"

namespace {

// Checks the resampler on its own first, against sines whose value at a fractional position can be
// computed directly. The marker search then relies on it, since the same resampler builds the
// recording with a marker at a known fractional place. The last test covers refused arguments.
// Inputs are computed, so runs repeat exactly.
constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// The unsigned state wraps modulo 2^32. Its top 24 bits over 2^24 give 0 up to but not including
// 1, so samples lie in [-0.5, 0.5).
std::vector<double> Marker(int n) {
    std::vector<double> m(n);
    unsigned s = 12345;
    for (double &v : m) v = ((s = s * 1664525u + 1013904223u) >> 8) / 16777216.0 - 0.5;
    return m;
}

TEST(AlignResample, ReadsSinesBetweenSamplesUpTo046OfTheRate) {
    const int n = 1 << 15;
    for (double hz : {50.0, 1000.0, 10000.0, 20000.0}) {
        SCOPED_TRACE(hz);
        std::vector<double> x(n);
        for (int i = 0; i < n; ++i) x[i] = std::sin(kTwoPi * hz * i / kRate + 0.4);
        // The last read falls at 1000.37 + 19999 * 1.0005 = 21009.37, well inside the 32768
        // samples, so neither end of the input affects the error.
        const double start = 1000.37, step = 1.0 + 500e-6;
        std::vector<double> y(20000);
        ASSERT_EQ(AlignResample(x.data(), n, start, step, 20000, y.data()), 0);
        double worst = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const double expected = std::sin(kTwoPi * hz * (start + i * step) / kRate + 0.4);
            worst = std::max(worst, std::fabs(y[i] - expected));
        }
        // 1.2e-4 is 0.001 dB of a full-scale sine.
        EXPECT_LT(worst, 1.2e-4);
    }
}

TEST(AlignFindMarker, FindsTheMarkerToAFractionOfASample) {
    const std::vector<double> marker = Marker(4096);
    for (double at : {12345.0, 12345.3, 777.75}) {
        SCOPED_TRACE(at);
        // The marker, scaled and put at a fractional position in a longer silence.
        std::vector<double> y(40000, 0.0);
        std::vector<double> shifted(6000);
        // Output i reads marker position i - 100 - fraction. For 12345.3 the start is -100.3, so
        // the marker's first sample lands at 100.3.
        ASSERT_EQ(AlignResample(marker.data(), 4096, -(at - std::floor(at)) - 100.0, 1.0, 6000,
                                shifted.data()), 0);
        // Writing from floor(at) - 100 cancels the 100-sample lead: 12245 + 100.3 = 12345.3. The
        // index is unsigned, so at must be 100 or more.
        for (int i = 0; i < 6000; ++i) y[static_cast<size_t>(std::floor(at)) - 100 + i] += 0.5 * shifted[i];
        double position = 0.0, score = 0.0;
        ASSERT_EQ(AlignFindMarker(y.data(), 40000, marker.data(), 4096, 0, 40000 - 4096,
                                  &position, &score), 0);
        EXPECT_NEAR(position, at, 0.05);
        // The copy is at half the marker's amplitude, so a score near 1 must not depend on gain.
        EXPECT_GT(score, 0.99);
    }
}

TEST(Align, WhatCannotBeDoneIsRefused) {
    const std::vector<double> marker = Marker(1024);
    const std::vector<double> silence(8192, 0.0);
    double position = 0.0, score = 0.0;
    EXPECT_EQ(AlignFindMarker(silence.data(), 8192, marker.data(), 1024, 0, 8192 - 1024,
                              &position, &score), ANALYSIS_ERR_NO_TONE);
    // A marker starting at 8000 would end at 9024, beyond the 8192 samples; the last start that
    // fits is 7168.
    EXPECT_EQ(AlignFindMarker(silence.data(), 8192, marker.data(), 1024, 0, 8000, &position,
                              &score), ANALYSIS_ERR_COUNT_OUT_OF_RANGE)
        << "the search runs past the end";
    EXPECT_EQ(AlignFindMarker(nullptr, 8192, marker.data(), 1024, 0, 10, &position, &score),
              ANALYSIS_ERR_NULL_POINTER);
    std::vector<double> out(10);
    EXPECT_EQ(AlignResample(marker.data(), 1024, 0.0, 1.5, 10, out.data()), ANALYSIS_ERR_BAD_VALUE);
    EXPECT_EQ(AlignResample(marker.data(), 1024, NAN, 1.0, 10, out.data()), ANALYSIS_ERR_BAD_VALUE);
    EXPECT_EQ(AlignResample(marker.data(), 1024, 0.0, 1.0, 0, out.data()),
              ANALYSIS_ERR_COUNT_NOT_POSITIVE);
}

}  // namespace
