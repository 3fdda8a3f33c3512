// The measurement path end to end: a bin-centred tone, the flat-top window, the auto power
// spectrum and the peak estimate over 7 bins give the tone's frequency and power.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"

namespace {

constexpr int kBlock = 2048;                  // samples
constexpr double kSampleInterval = 1.0 / 44100.0;  // s
constexpr int kToneBin = 46;
constexpr double kAmplitude = 0.5;            // full scale
constexpr double kRelative = 1e-9;

TEST(MeasurementPath, BinCentredToneGivesItsFrequencyAndMeanSquare)
{
    std::vector<double> block(kBlock);
    for (int t = 0; t < kBlock; ++t)
        block[t] = kAmplitude * std::sin(6.283185307179586 * kToneBin * t / kBlock);

    WindowConstants wc{};
    ASSERT_EQ(ScaledWindow(block.data(), kBlock, WINDOW_FLAT_TOP, &wc), 0);
    std::vector<double> spectrum(kBlock / 2);
    double df = 0.0;
    ASSERT_EQ(AutoPowerSpectrum(block.data(), kBlock, kSampleInterval, spectrum.data(), &df), 0);
    double freq = 0.0, power = 0.0;
    ASSERT_EQ(PowerFrequencyEstimate(spectrum.data(), kBlock / 2, kToneBin * df, wc, df, 7, &freq,
                                     &power),
              0);

    const double toneFreq = kToneBin * df;  // 990.52734375 Hz
    EXPECT_NEAR(freq, toneFreq, kRelative * toneFreq);

    // A three-term cosine window puts a bin-centred tone into five bins whose powers add up
    // to the mean square times (a0^2 + (a1^2 + a2^2)/2) / a0^2, its noise bandwidth. The
    // estimate divides by the stored, rounded bandwidth and gain, which puts it 6.5e-7
    // below the true mean square: checked against the exact figure, and against the mean
    // square within what the rounding of the two constants allows.
    const double meanSquare = kAmplitude * kAmplitude / 2;
    const double a0 = 0.2810638602, a1 = 0.5208971735, a2 = 0.1980389663;
    const double lobe = (a0 * a0 + (a1 * a1 + a2 * a2) / 2) / (wc.coherentGain * wc.coherentGain);
    EXPECT_NEAR(power, meanSquare * lobe / wc.enbw, kRelative * meanSquare);
    EXPECT_NEAR(power, meanSquare, 1e-6 * meanSquare);
}

}  // namespace
