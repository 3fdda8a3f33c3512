// The integrity check: a tone whose level, phase or frequency jumps mid-capture, that
// stops, or that loses samples is caught; clean captures raise no false alarm over many
// noisy realisations; a loopback louder than what was played is flagged.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/integrity.h"
#include "analysis/tests/tones.h"

namespace {

using namespace analysis_test::tones;

// A tone of f Hz at amplitude a from sample 0, with from sample `at` on its level scaled
// by `gain`, its phase advanced by `phase` and its frequency scaled by 1 + ppm 1e-6 (the
// phase continuous).
std::vector<double> Changing(double f, double a, int at, double gain, double phase, double ppm)
{
    std::vector<double> x(kCapture);
    double theta = 0.3;
    for (int i = 0; i < kCapture; ++i) {
        const bool after = i >= at;
        // The phase offset is added on output and never stored in theta, so it is a single step
        // that stays constant from sample `at` on.
        x[i] = (after ? a * gain : a) * std::sin(theta + (after ? phase : 0.0));
        // The angle is advanced after its use, so sample `at` still has the old angle and the new
        // frequency first shows in the next sample. Summing steps, instead of computing f times i,
        // is what keeps the phase continuous when the frequency changes.
        theta += kTwoPi * f * (after ? 1.0 + ppm * 1e-6 : 1.0) / kRate;
    }
    return x;
}

std::vector<double> WithNoise(std::vector<double> x, double snrDb, double a, std::uint64_t seed)
{
    // The sine's mean square a^2/2 divided by the power ratio is the noise power wanted within the
    // band; dividing by kBandFraction turns it into the power of the whole noise. For a = 0.5 and
    // 60 dB the in-band power is 0.125 / 1e6 = 1.25e-7.
    const double sigma = std::sqrt(0.5 * a * a / std::pow(10.0, snrDb / 10.0) / kBandFraction);
    const auto noise = Noise(static_cast<int>(x.size()), sigma, seed);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
    return x;
}

struct ChangeCase {
    const char *name;
    std::vector<double> x;
    int level, phase, frequency;  // which flags the change must raise (1), may raise (-1)
};

TEST(Integrity, ChangesOfThePathAreCaught)
{
    const double a = AmplitudeOf(-6.0);
    // A gain of 0 leaves nothing but the added noise from sample 5000 on.
    std::vector<double> stopped = Changing(997.3, a, 5000, 0.0, 0.0, 0.0);
    // With the change at sample 0 and a gain of 1 this is a steady tone, the starting point for
    // the loss below.
    std::vector<double> lost = Changing(997.3, a, 0, 1.0, 0.0, 0.0);
    lost.erase(lost.begin() + 4000, lost.begin() + 4100);  // 100 samples lost mid-capture
    lost.resize(kCapture, 0.0);
    // After the erase, sample i holds what was sample i + 100, so the tail is computed at i + 100
    // to carry the tone on. Left at the zeros of the resize, the tail would be a second change, a
    // tone that stops. At 44100 samples a second the loss skips 2.26 cycles, which leaves a phase
    // step of about 0.26 cycle.
    for (int i = kCapture - 100; i < kCapture; ++i) lost[i] = a * std::sin(0.3 + kTwoPi * 997.3 * (i + 100) / kRate);
    // A gain of 0.98855 is 20 log10(0.98855) = -0.1 dB. Each case has its own noise seed.
    const ChangeCase cases[] = {
        {"level 0.1 dB lower from the middle", WithNoise(Changing(997.3, a, 4096, 0.98855, 0.0, 0.0), 60, a, 1), 1, -1, -1},
        {"phase 0.01 rad later from sample 3000", WithNoise(Changing(997.3, a, 3000, 1.0, 0.01, 0.0), 60, a, 2), -1, 1, -1},
        {"frequency 5 ppm higher from the middle", WithNoise(Changing(997.3, a, 4096, 1.0, 0.0, 5.0), 60, a, 3), -1, -1, 1},
        {"tone gone after sample 5000", WithNoise(stopped, 60, a, 4), 1, -1, -1},
        {"100 samples lost at sample 4000", WithNoise(lost, 60, a, 5), -1, 1, -1},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        IntegrityReadings r{};
        // A played frequency of 0 names no expected tone, so the check works from whatever tone it
        // finds in the capture.
        ASSERT_EQ(IntegrityCheck(c.x.data(), kCapture, kRate, 0.0, 0.0, nullptr, &r), 0);
        EXPECT_EQ(r.pathChanged, 1);
        // A -1 skips the comparison, since one kind of change can disturb the other measures:
        // after a frequency step, for example, the phase drifts away from that of the earlier
        // tone.
        if (c.level >= 0) {
            EXPECT_EQ(r.levelJump, c.level);
        }
        if (c.phase >= 0) {
            EXPECT_EQ(r.phaseJump, c.phase);
        }
        if (c.frequency >= 0) {
            EXPECT_EQ(r.frequencyChange, c.frequency);
        }
        // The index counts from zero and must name an existing segment whenever a change is
        // reported.
        EXPECT_GE(r.firstSuspectSegment, 0);
        EXPECT_LT(r.firstSuspectSegment, r.segments);
    }
}

// No false alarm: 200 noisy realisations each of clean captures, and noise-free ones.
TEST(Integrity, CleanCapturesRaiseNoAlarm)
{
    struct Case {
        const char *name;
        double frequency;
        double levelDbfs;
        double snrDb;
        std::vector<Harmonic> harmonics;
        int delay;  // samples of silence before the tone
    };
    const Case cases[] = {
        {"997.3 Hz at SNR 60 dB", 997.3, -6.0, 60.0, {}, 0},
        {"loopback tone after 1500 samples at SNR 80 dB", kLoopbackTone, -3.0, 80.0, {}, 1500},
        {"100.3 Hz at SNR 40 dB", 100.3, -20.0, 40.0, {{2, 0.01}}, 0},
        {"4999.1 Hz with harmonics at -40 dBc, SNR 100 dB", 4999.1, -1.0, 100.0, {{2, 0.01}, {3, 0.005}}, 0},
    };
    // The seed runs on across the cases, so all 800 captures get different noise seeds.
    std::uint64_t seed = 9000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double a = AmplitudeOf(c.levelDbfs);
        int alarms = 0;
        double worst = 0.0;
        for (int m = 0; m < 200; ++m) {
            std::vector<double> x(kCapture, 0.0);
            const auto tone = Tone(kCapture - c.delay, c.frequency, a, c.harmonics, 0.037 * m);
            // The tone is made shorter by the delay and placed after it, so it begins with its own
            // first sample. Noise is added afterwards and covers the silence too.
            for (int i = c.delay; i < kCapture; ++i) x[i] = tone[i - c.delay];
            x = WithNoise(x, c.snrDb, a, seed++);
            IntegrityReadings r{};
            // The played level equals the level generated, so the true gain is 0 dB and noise
            // alone must not push it into the gain flag.
            ASSERT_EQ(IntegrityCheck(x.data(), kCapture, kRate, c.frequency, c.levelDbfs, nullptr, &r), 0);
            // A capture that raises both flags counts twice; the total must be zero, so this only
            // affects the number shown on failure.
            alarms += r.pathChanged + r.gainAboveUnity;
            worst = std::max({worst, r.levelDeviationSigma, r.phaseDeviationSigma, r.frequencyChangeSigma});
        }
        EXPECT_EQ(alarms, 0);
        // The largest deviation is recorded for each case but not judged, which shows how much
        // margin is left before an alarm. The index comes from the address of c, so c must stay a
        // reference into the array.
        RecordProperty("worst_sigma_" + std::to_string(&c - cases), std::to_string(worst));
    }
}

TEST(Integrity, NoiseFreeTonesRaiseNoAlarm)
{
    // The cast cuts each sample toward zero to a 16-bit step. The signal makes 46 cycles in 2048
    // samples, and scaling by 32767 keeps its peaks within the range of the type.
    std::vector<double> loopback(kCapture);
    for (int i = 0; i < kCapture; ++i)
        loopback[i] = static_cast<std::int16_t>(std::sin(((6.28318530718 * i) * 46) / 2048.0) * 32767.0) / 32768.0;
    struct Case {
        const char *name;
        std::vector<double> x;
    };
    // No noise is added here, so the residue is mainly rounding, coarse in the 16-bit tone and far
    // finer in the others, and must not be taken for a change.
    const Case cases[] = {
        {"the loopback's 16-bit tone", loopback},
        {"a double-precision tone with harmonics", Tone(kCapture, 3001.7, 0.5, {{2, 0.1}, {5, 0.01}, {11, 0.01}})},
        {"a float tone", AsFloat(Tone(kCapture, 441.0, 0.9, {}))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IntegrityReadings r{};
        ASSERT_EQ(IntegrityCheck(c.x.data(), kCapture, kRate, 0.0, 0.0, nullptr, &r), 0);
        EXPECT_EQ(r.pathChanged, 0) << r.levelDeviationSigma << " " << r.phaseDeviationSigma << " "
                                    << r.frequencyChangeSigma;
    }
}

// A received level above the played one cannot come from a passive path.
TEST(Integrity, LoopbackLouderThanPlayedIsFlagged)
{
    const double a = AmplitudeOf(-6.0);
    const auto x = WithNoise(Tone(kCapture, kLoopbackTone, a, {}), 80.0, a, 11);
    IntegrityReadings r{};
    // The capture is the same in all three calls and only the stated played level moves. Stating
    // -7.27 dBFS for a tone received at -6 makes the gain 1.27 dB; a constant offset like this is
    // no change along the path.
    ASSERT_EQ(IntegrityCheck(x.data(), kCapture, kRate, kLoopbackTone, -6.0 - 1.27, nullptr, &r), 0);
    EXPECT_EQ(r.gainAboveUnity, 1);
    EXPECT_NEAR(r.gainDb, 1.27, 0.01);
    EXPECT_EQ(r.pathChanged, 0);
    ASSERT_EQ(IntegrityCheck(x.data(), kCapture, kRate, kLoopbackTone, -6.0, nullptr, &r), 0);
    EXPECT_EQ(r.gainAboveUnity, 0);
    ASSERT_EQ(IntegrityCheck(x.data(), kCapture, kRate, kLoopbackTone, -5.0, nullptr, &r), 0);
    EXPECT_EQ(r.gainAboveUnity, 0);  // quieter: a loss, as a passive path gives
}

TEST(Integrity, ArgumentsAndTonesThatCannotBeCheckedWriteNothing)
{
    const auto good = WithNoise(Tone(kCapture, 997.3, 0.5, {}), 60.0, 0.5, 12);
    const auto low = Tone(kCapture, 25.0, 0.5, {});  // two periods: 3528 samples, 2 segments
    const DistortionOptions badOptions{0.0, 7, 0};
    struct Case {
        const char *name;
        const double *x;
        double played;
        const DistortionOptions *options;
        bool nullOutput;
        int status;
    };
    // Each row departs from a valid call in one respect. The 1100 Hz row is about 103 Hz away from
    // the tone at 997.3 Hz, so the tone present does not count as the one played.
    const Case cases[] = {
        {"null samples", nullptr, 0.0, nullptr, false, ANALYSIS_ERR_NULL_POINTER},
        {"null readings", good.data(), 0.0, nullptr, true, ANALYSIS_ERR_NULL_POINTER},
        {"negative played frequency", good.data(), -1.0, nullptr, false, ANALYSIS_ERR_BAD_VALUE},
        {"played frequency at rate/2", good.data(), kRate / 2, nullptr, false, ANALYSIS_ERR_BAD_VALUE},
        {"unknown weighting", good.data(), 0.0, &badOptions, false, ANALYSIS_ERR_BAD_VALUE},
        {"25 Hz: fewer than four segments", low.data(), 0.0, nullptr, false, ANALYSIS_ERR_TONE_TOO_LOW},
        {"played tone far from the received", good.data(), 1100.0, nullptr, false, ANALYSIS_ERR_NO_TONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IntegrityReadings r;
        // Filling the whole struct with one byte pattern lets the memcmp below notice a write to
        // any field, without listing the fields.
        std::memset(&r, 0x5a, sizeof r);
        const IntegrityReadings before = r;
        EXPECT_EQ(IntegrityCheck(c.x, kCapture, kRate, c.played, 0.0, c.options, c.nullOutput ? nullptr : &r),
                  c.status);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    }
}

}  // namespace
