// The stated 95 % intervals hold: over 200 noisy realisations of a case (deterministic
// seeds) the true value lies within the interval in 90 to 99 % of them, for THD, SNR,
// noise, level, frequency and the loopback's drift and gain.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/distortion.h"
#include "analysis/tests/tones.h"

namespace {

using namespace analysis_test::tones;

constexpr int kRealisations = 200;

// How often each figure's interval held the true value.
struct Coverage {
    int thd = 0, snr = 0, noise = 0, level = 0, frequency = 0, drift = 0, gain = 0;
};

void ExpectCovered(const std::string &label, const char *figure, int hits)
{
    const double share = static_cast<double>(hits) / kRealisations;
    ::testing::Test::RecordProperty(label + "_" + figure + "_coverage", std::to_string(share));
    EXPECT_GE(share, 0.90) << figure;
    EXPECT_LE(share, 0.99) << figure;
}

bool Within(double read, double truth, double halfWidth)
{
    return std::fabs(read - truth) <= halfWidth;
}

struct ToneCase {
    const char *label;
    const char *name;
    double frequency;     // Hz
    double levelDbfs;
    double snrDb;         // fundamental over the noise's expected power in the band
    double second, third; // harmonic amplitudes relative to the fundamental
};

// A tone with two harmonics in white noise; the truth is what was put in: the noise's
// expected power in the band, not what one realisation happens to hold.
TEST(DistortionCoverage, IntervalsHoldTheTrueValue)
{
    const ToneCase cases[] = {
        {"tone_997hz", "997.3 Hz, SNR 80 dB, harmonics at -60 and -70 dBc", 997.3, -6.0, 80.0, 1e-3, 3.16227766e-4},
        {"tone_51hz", "50.7 Hz, SNR 60 dB, harmonics at -50 and -60 dBc", 50.7, -20.0, 60.0, 3.16227766e-3, 1e-3},
        {"tone_4999hz", "4999.1 Hz, SNR 70 dB, harmonic at -65 dBc", 4999.1, -1.0, 70.0, 5.62341325e-4, 0.0},
    };
    std::uint64_t seed = 5000;
    for (const ToneCase &c : cases) {
        SCOPED_TRACE(c.name);
        const double a = AmplitudeOf(c.levelDbfs);
        const double bandPower = 0.5 * a * a / std::pow(10.0, c.snrDb / 10.0);
        const double sigma = std::sqrt(bandPower / kBandFraction);
        const double thd = Db(c.second * c.second + c.third * c.third);
        Coverage hits;
        for (int m = 0; m < kRealisations; ++m) {
            auto x = Tone(kCapture, c.frequency, a, {{2, c.second}, {3, c.third}}, 0.031 * m);
            const auto noise = Noise(kCapture, sigma, seed++);
            for (int i = 0; i < kCapture; ++i) x[i] += noise[i];
            DistortionReadings r{};
            DistortionUncertainty u{};
            ASSERT_EQ(DistortionAnalysisWith(x.data(), kCapture, kRate, nullptr, &r, &u), 0);
            ASSERT_EQ(u.thdBelowNoise, 0);
            hits.thd += Within(r.thdDb, thd, u.thdDb);
            hits.snr += Within(r.snrDb, c.snrDb, u.snrDb);
            hits.noise += Within(r.noiseDbfs, Db(2.0 * bandPower), u.noiseDb);
            hits.level += Within(r.fundamentalLevel, c.levelDbfs, u.levelDb);
            hits.frequency += Within(r.fundamentalFrequency, c.frequency, u.frequencyHz);
        }
        ExpectCovered(c.label, "thd", hits.thd);
        ExpectCovered(c.label, "snr", hits.snr);
        ExpectCovered(c.label, "noise", hits.noise);
        ExpectCovered(c.label, "level", hits.level);
        ExpectCovered(c.label, "frequency", hits.frequency);
    }
}

// The loopback tone arriving after 1500 samples, drifted by 50 ppm, at SNR 60 and 40 dB.
TEST(DistortionCoverage, LoopbackDriftAndGainIntervalsHold)
{
    const double snrs[] = {60.0, 40.0};
    std::uint64_t seed = 6000;
    for (double snr : snrs) {
        SCOPED_TRACE("SNR " + std::to_string(snr) + " dB");
        const double a = AmplitudeOf(-3.0);
        const double sigma = std::sqrt(0.5 * a * a / std::pow(10.0, snr / 10.0) / kBandFraction);
        const double f = kLoopbackTone * (1.0 + 50e-6);
        Coverage hits;
        for (int m = 0; m < kRealisations; ++m) {
            const auto x = Arrival(kCapture, 1500, f, a, 0.0, sigma, seed++);
            LoopbackReadings l{};
            LoopbackUncertainty u{};
            ASSERT_EQ(LoopbackAnalysisWith(x.data(), kCapture, kRate, kLoopbackTone, -3.0, nullptr,
                                           nullptr, nullptr, &l, &u),
                      0);
            hits.drift += Within(l.driftPpm, 50.0, u.driftPpm);
            hits.gain += Within(l.gainDb, 0.0, u.gainDb);
            EXPECT_LE(std::fabs(l.delaySamples - 1500.0), u.delaySamples);
        }
        ExpectCovered("snr" + std::to_string(static_cast<int>(snr)), "drift", hits.drift);
        ExpectCovered("snr" + std::to_string(static_cast<int>(snr)), "gain", hits.gain);
    }
}

// The bounds given with a loopback analysis made here are those of the caller's own
// analysis; without the received analysis's bounds there are none to give.
TEST(DistortionCoverage, LoopbackBoundsComeFromTheReceivedAnalysis)
{
    const auto x = Arrival(kCapture, 1500, kLoopbackTone, 0.5, 0.0, 1e-4, 7);
    DistortionReadings r{};
    DistortionUncertainty ru{};
    ASSERT_EQ(DistortionAnalysisWith(x.data(), kCapture, kRate, nullptr, &r, &ru), 0);
    LoopbackReadings l{};
    LoopbackUncertainty u{};
    ASSERT_EQ(LoopbackAnalysisWith(x.data(), kCapture, kRate, kLoopbackTone, Db(0.25), nullptr, &r,
                                   &ru, &l, &u),
              0);
    EXPECT_EQ(u.gainDb, ru.levelDb);
    EXPECT_EQ(u.delaySamples, ru.toneStartSamples);
    EXPECT_DOUBLE_EQ(u.driftPpm, ru.frequencyHz / kLoopbackTone * 1e6);
    EXPECT_EQ(LoopbackAnalysisWith(x.data(), kCapture, kRate, kLoopbackTone, Db(0.25), nullptr, &r,
                                   nullptr, &l, &u),
              ANALYSIS_ERR_NULL_POINTER);
}

}  // namespace
