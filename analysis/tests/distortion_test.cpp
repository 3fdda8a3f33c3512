// Distortion and loopback figures against signals with known answers: harmonic sets of
// closed-form THD, tones in white noise of known power, drifted and delayed tones, the
// loopback's own 16-bit tone, and every argument error.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/distortion.h"
#include "analysis/internal.h"
#include "analysis/tests/tones.h"

namespace {

using namespace analysis_test::tones;


// ---------------------------------------------------------------------------------------
// THD of harmonic sets

// 1, 0.1, 0.05, 0.02 at orders 1 .. 4: THD = sqrt(0.01 + 0.0025 + 0.0004) = 0.1135782.
const std::vector<Harmonic> kClosedFormSet = {{2, 0.1}, {3, 0.05}, {4, 0.02}};

TEST(DistortionThd, ClosedFormSetReadsItsThdAndEachHarmonic)
{
    const auto x = AsFloat(Tone(kCapture, 997.3, AmplitudeOf(-6.0), kClosedFormSet));
    DistortionReadings r{};
    ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
    EXPECT_NEAR(r.thdPercent, 11.35782, 1e-4);
    EXPECT_NEAR(r.thdDb, -18.894, 1e-3);
    ASSERT_EQ(r.harmonicCount, 9);  // 10 x 997.3 Hz is below 20 kHz
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("order " + std::to_string(kClosedFormSet[k].order));
        EXPECT_EQ(r.harmonics[k].order, kClosedFormSet[k].order);
        EXPECT_NEAR(r.harmonics[k].frequency, kClosedFormSet[k].order * 997.3, 1e-6);
        EXPECT_NEAR(r.harmonics[k].levelDbc, 20.0 * std::log10(kClosedFormSet[k].amplitude), 1e-3);
    }
    // Orders 5 .. 10 hold only the float rounding of the samples.
    for (int k = 3; k < 9; ++k) EXPECT_LT(r.harmonics[k].levelDbc, -150.0) << "order " << k + 2;
}

// The set scaled to a THD from -20 to -100 dB, at fundamentals from 50 Hz to 5 kHz on and
// between bins (bin = 44100/8192 = 5.38 Hz), at -1 to -20 dBFS. Of 5 kHz the 4th harmonic,
// on 20 kHz, counts; of 5010 Hz it does not.
TEST(DistortionThd, ScaledSetsWithinATenthOfADecibel)
{
    const double fundamentals[] = {50.0, 50.7, 441.0, 990.52734375, 1000.0, 3333.3, 5000.0, 5010.0};
    const double levels[] = {-1.0, -6.0, -20.0};
    const double thds[] = {-20.0, -40.0, -60.0, -80.0, -100.0};
    for (double f : fundamentals) {
        for (double level : levels) {
            for (double thd : thds) {
                SCOPED_TRACE(std::to_string(f) + " Hz, " + std::to_string(level) + " dBFS, THD " +
                             std::to_string(thd) + " dB");
                const double scale = std::pow(10.0, (thd - Db(0.0129)) / 20.0);
                std::vector<Harmonic> set;
                double sum = 0.0;
                for (const Harmonic &h : kClosedFormSet) {
                    set.push_back({h.order, h.amplitude * scale});
                    if (h.order * f <= 20000.0) sum += h.amplitude * scale * h.amplitude * scale;
                }
                const auto x = AsFloat(Tone(kCapture, f, AmplitudeOf(level), set));
                DistortionReadings r{};
                ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
                EXPECT_NEAR(r.thdDb, Db(sum), 0.1);
                EXPECT_NEAR(r.fundamentalLevel, level, 0.001);
                EXPECT_LE(r.thdDb, r.thdNDb);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Tone in white noise of known power

struct NoiseCase {
    double frequency;  // Hz
    double snrDb;      // fundamental power over the noise's power from 20 Hz to 20 kHz
};

// One 8192-sample capture per row; the spread of one capture's noise figure about the
// noise's expected power is about 0.07 dB (one standard deviation, see
// NoiseFigureIsUnbiasedOverCaptures), so 0.5 dB holds with a wide margin.
TEST(DistortionNoise, SnrThdNAndNoiseWithinHalfADecibel)
{
    const NoiseCase cases[] = {{50.7, 40}, {997.3, 40},  {4999.1, 40}, {997.3, 50},
                               {50.7, 60}, {997.3, 60},  {4999.1, 70}, {997.3, 80},
                               {50.7, 90}, {997.3, 90},  {4999.1, 90}, {kLoopbackTone, 60}};
    std::uint64_t seed = 1;
    for (const NoiseCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz at SNR " + std::to_string(c.snrDb) + " dB");
        const double a = AmplitudeOf(-6.0);
        const double bandPower = 0.5 * a * a / std::pow(10.0, c.snrDb / 10.0);
        const double sigma = std::sqrt(bandPower / kBandFraction);
        auto x = Tone(kCapture, c.frequency, a, {});
        const auto noise = Noise(kCapture, sigma, seed++);
        for (int i = 0; i < kCapture; ++i) x[i] += noise[i];
        x = AsFloat(x);
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
        EXPECT_NEAR(r.snrDb, c.snrDb, 0.5);
        EXPECT_NEAR(r.thdNDb, -c.snrDb, 0.5);
        EXPECT_NEAR(r.noiseDbfs, Db(2.0 * bandPower), 0.5);
        EXPECT_DOUBLE_EQ(r.snrDb, r.fundamentalLevel - r.noiseDbfs);
    }
}

// The mean over 32 captures sits within 0.05 dB of the true noise power: the band's bins
// and their scaling are right. The spread of one capture about the expected power is the
// chi-square spread of some 3700 bins, about 0.07 dB; averaging m captures' noise powers
// divides it by sqrt(m).
TEST(DistortionNoise, NoiseFigureIsUnbiasedOverCaptures)
{
    const double a = AmplitudeOf(-6.0);
    const double bandPower = 0.5 * a * a / 1e6;  // SNR 60 dB
    double sum = 0.0;
    double sumSquares = 0.0;
    constexpr int kCaptures = 32;
    for (int m = 0; m < kCaptures; ++m) {
        auto x = Tone(kCapture, 50.7, a, {}, 0.1 * m);
        const auto noise = Noise(kCapture, std::sqrt(bandPower / kBandFraction), 100 + m);
        for (int i = 0; i < kCapture; ++i) x[i] += noise[i];
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
        const double error = r.noiseDbfs - Db(2.0 * bandPower);
        sum += error;
        sumSquares += error * error;
    }
    const double mean = sum / kCaptures;
    const double spread = std::sqrt(sumSquares / kCaptures - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.05);
    EXPECT_GT(spread, 0.05);  // a real estimate from one capture, not a constant
    EXPECT_LT(spread, 0.25);
}

// ---------------------------------------------------------------------------------------
// Fundamental level and frequency

struct FitCase {
    double frequency;  // Hz
    double levelDbfs;
    double snrDb;
    double secondHarmonic;  // relative amplitude
};

TEST(DistortionFundamental, LevelWithinAHundredthOfADecibelAndFrequencyWithinAMillihertz)
{
    const FitCase cases[] = {
        {50.0, -1.0, 60, 0.0},   {50.7, -20.0, 60, 0.01}, {997.3, -6.0, 60, 0.1},
        {kLoopbackTone, -0.1, 60, 0.0}, {1000.0, -20.0, 70, 0.03}, {4999.1, -3.0, 60, 0.01},
        {12345.6, -10.0, 80, 0.0},   {19000.0, -6.0, 60, 0.0}};
    std::uint64_t seed = 50;
    for (const FitCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz at " + std::to_string(c.levelDbfs) +
                     " dBFS, SNR " + std::to_string(c.snrDb) + " dB");
        const double a = AmplitudeOf(c.levelDbfs);
        const double bandPower = 0.5 * a * a / std::pow(10.0, c.snrDb / 10.0);
        auto x = Tone(kCapture, c.frequency, a, {{2, c.secondHarmonic}});
        const auto noise = Noise(kCapture, std::sqrt(bandPower / kBandFraction), seed++);
        for (int i = 0; i < kCapture; ++i) x[i] += noise[i];
        x = AsFloat(x);
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
        EXPECT_NEAR(r.fundamentalLevel, c.levelDbfs, 0.01);
        EXPECT_NEAR(r.fundamentalFrequency, c.frequency, 0.001);
    }
}

TEST(DistortionFundamental, DcOffsetComesFromTheFitNotTheMean)
{
    // 50.7 Hz over 8192 samples is 9.4 periods: the plain mean is off by 1.4 % of the
    // amplitude, the fit is not.
    auto x = Tone(kCapture, 50.7, 0.5, {});
    for (double &v : x) v += 0.0123;
    DistortionReadings r{};
    ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
    EXPECT_NEAR(r.dcOffset, 0.0123, 1e-9);
    EXPECT_NEAR(r.fundamentalLevel, Db(0.25), 1e-6);
}

// Below about 40 Hz (7.5 bins) the fundamental's main lobe meets those of DC and of the
// second harmonic; the frequency is refined again with both taken out.
TEST(DistortionFundamental, LowFundamentalBesideDcAndSecondHarmonic)
{
    const double fundamentals[] = {25.0, 30.0, 35.0};
    for (double f : fundamentals) {
        SCOPED_TRACE(std::to_string(f) + " Hz");
        auto x = Tone(kCapture, f, 0.5, {{2, 0.1}, {3, 0.02}}, 0.4);
        for (double &v : x) v += 0.05;
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
        EXPECT_NEAR(r.fundamentalFrequency, f, 0.001);
        EXPECT_NEAR(r.fundamentalLevel, Db(0.25), 0.01);
        EXPECT_NEAR(r.thdDb, Db(0.01 + 0.0004), 0.01);
        EXPECT_NEAR(r.dcOffset, 0.05, 1e-5);
    }
}

TEST(DistortionFundamental, OtherRatesAndLengthsKeepTheBandAndTheHarmonicLimit)
{
    struct Case {
        double rate;
        int n;
        double frequency;
        int harmonics;  // orders below min(20 kHz, rate/2 - 8 bins), 2 .. 10
    };
    const Case cases[] = {{48000.0, 4096, 3000.0, 5},  // 6 x 3 kHz = 18 kHz, 7 x = 21 kHz
                          {96000.0, 16384, 3000.0, 5}, // the 20 kHz band limit, not rate/2
                          {16000.0, 1024, 1000.0, 6},  // 7 x 1 kHz = 7 kHz < 8 kHz - 125 Hz
                          {44100.0, 10000, 997.3, 9}}; // not a power of two
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.n) + " samples");
        std::vector<double> x(static_cast<std::size_t>(c.n));
        for (int i = 0; i < c.n; ++i)
            x[i] = 0.5 * std::sin(kTwoPi * c.frequency * i / c.rate) +
                   0.005 * std::sin(kTwoPi * 2 * c.frequency * i / c.rate);
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysis(x.data(), c.n, c.rate, &r), 0);
        EXPECT_NEAR(r.fundamentalFrequency, c.frequency, 1e-6);
        EXPECT_EQ(r.harmonicCount, c.harmonics);
        EXPECT_NEAR(r.thdDb, -40.0, 0.01);
        for (int k = r.harmonicCount; k < DISTORTION_MAX_HARMONICS; ++k)
            EXPECT_EQ(r.harmonics[k].order, 0);
    }
}

// ---------------------------------------------------------------------------------------
// Loopback: drift, gain, delay

TEST(Loopback, DriftWithinFiveHundredthsOfAPpm)
{
    const double drifts[] = {-200.0, -50.0, 0.0, 50.0, 200.0};  // ppm
    const double levels[] = {-1.0, -20.0};
    std::uint64_t seed = 200;
    for (double drift : drifts) {
        for (double level : levels) {
            SCOPED_TRACE(std::to_string(drift) + " ppm at " + std::to_string(level) + " dBFS");
            const double a = AmplitudeOf(level);
            const double f = kLoopbackTone * (1.0 + drift * 1e-6);
            const double sigma = std::sqrt(0.5 * a * a / 1e8 / kBandFraction);  // SNR 80 dB
            const auto x = AsFloat(Arrival(kCapture, 1500, f, a, 0.0, sigma, seed++));
            DistortionReadings received{};
            ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &received), 0);
            LoopbackReadings l{};
            ASSERT_EQ(LoopbackAnalysis(x.data(), kCapture, kRate, kLoopbackTone, level, &received, &l), 0);
            EXPECT_NEAR(l.driftPpm, drift, 0.05);
            EXPECT_NEAR(l.gainDb, 0.0, 0.01);
            // Without the caller's analysis the routine finds the same.
            LoopbackReadings own{};
            ASSERT_EQ(LoopbackAnalysis(x.data(), kCapture, kRate, kLoopbackTone, level, nullptr, &own), 0);
            EXPECT_DOUBLE_EQ(own.driftPpm, l.driftPpm);
            EXPECT_DOUBLE_EQ(own.delaySamples, l.delaySamples);
        }
    }
}

struct DelayCase {
    const char *name;
    int delay;         // samples of silence before the tone
    double frequency;  // Hz
    double phase;      // of the tone at its first sample
    int fade;          // samples of a raised-cosine fade-in (0: none)
};

// Within a sample; through a fade-in the arrival lies within the fade.
TEST(Loopback, DelayWithinOneSample)
{
    const DelayCase cases[] = {
        {"tone from phase 0 at sample 1", 1, kLoopbackTone, 0.0, 0},
        {"loopback tone after 37 samples", 37, kLoopbackTone, 0.0, 0},
        {"loopback tone after 1500 samples", 1500, kLoopbackTone, 0.0, 0},
        {"loopback tone after 4000 samples", 4000, kLoopbackTone, 0.0, 0},
        {"onset at a block edge", 1024, kLoopbackTone, 0.0, 0},
        {"onset at the peak", 777, kLoopbackTone, kTwoPi / 4, 0},
        {"low tone", 2000, 50.7, 0.0, 0},
        {"lowest tone, slow to reach the onset block's power", 1000, 30.0, 0.0, 0},
        {"lowest tone from sample 1", 1, 25.0, 0.0, 0},
        {"high tone", 333, 15000.3, 1.0, 0},
        {"odd length left", 2047, 3001.0, 2.0, 0},
        {"through a 24-sample fade-in", 900, kLoopbackTone, 0.0, 24},
    };
    std::uint64_t seed = 300;
    for (const DelayCase &c : cases) {
        SCOPED_TRACE(c.name);
        const double a = AmplitudeOf(-3.0);
        const double sigma = std::sqrt(0.5 * a * a / 1e8 / kBandFraction);  // SNR 80 dB
        auto x = Arrival(kCapture, c.delay, c.frequency, a, c.phase, sigma, seed++);
        for (int i = 0; i < c.fade; ++i)
            x[c.delay + i] *= 0.5 - 0.5 * std::cos(kTwoPi * 0.5 * (i + 0.5) / c.fade);
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
        LoopbackReadings l{};
        ASSERT_EQ(LoopbackAnalysis(x.data(), kCapture, kRate, c.frequency, -3.0, &r, &l), 0);
        if (c.fade == 0) {
            EXPECT_NEAR(l.delaySamples, c.delay, 1.0);
        } else {
            EXPECT_GE(l.delaySamples, c.delay);
            EXPECT_LE(l.delaySamples, c.delay + c.fade);
        }
        EXPECT_DOUBLE_EQ(l.delayMs, l.delaySamples / kRate * 1000.0);
        EXPECT_EQ(l.arrivalInCapture, 1);
        EXPECT_EQ(r.toneStart + r.toneSamples, kCapture);
        EXPECT_NEAR(l.gainDb, 0.0, c.fade ? 0.02 : 0.01);
    }
}

// A resampling path delays the tone by its filter's group delay and smears the onset
// over the filter's length; the arrival read is the group delay after the onset, within
// a sample. The filter: a 64-tap Blackman-windowed sinc (cut-off 0.45 rate), delayed by
// a fraction of a sample.
TEST(Loopback, DelayThroughAResamplingFilterIsItsGroupDelay)
{
    constexpr int kTaps = 64;
    const double fractions[] = {0.0, 0.3, 0.5, 0.8};
    const double frequencies[] = {50.7, kLoopbackTone, 5000.0};
    for (double fraction : fractions) {
        for (double f : frequencies) {
            SCOPED_TRACE(std::to_string(f) + " Hz, " + std::to_string(fraction) + " sample");
            const double groupDelay = (kTaps - 1) / 2.0 + fraction;
            std::vector<double> h(kTaps);
            double sum = 0.0;
            for (int k = 0; k < kTaps; ++k) {
                const double t = k - groupDelay;
                const double sinc = t == 0.0 ? 1.0 : std::sin(0.45 * kTwoPi * t) / (0.45 * kTwoPi * t);
                const double phase = kTwoPi * (k + 0.5) / kTaps;
                h[k] = sinc * (0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase));
                sum += h[k];
            }
            const auto x = Arrival(kCapture, 1500, f, 0.5, 0.0, 0.0, 1);
            std::vector<double> y(kCapture, 0.0);
            for (int i = 0; i < kCapture; ++i)
                for (int k = 0; k < kTaps && k <= i; ++k) y[i] += h[k] / sum * x[i - k];
            DistortionReadings r{};
            ASSERT_EQ(DistortionAnalysis(y.data(), kCapture, kRate, &r), 0);
            EXPECT_NEAR(r.toneStart, 1500 + groupDelay, 1.0);
            EXPECT_NEAR(r.fundamentalLevel, Db(0.25), 0.01);
        }
    }
}

TEST(Loopback, ToneRunningFromTheFirstSampleReadsNoArrival)
{
    const double phases[] = {0.5, 1.7, 3.0, 4.4};
    for (double phase : phases) {
        SCOPED_TRACE("phase " + std::to_string(phase));
        const auto x = Tone(kCapture, kLoopbackTone, 0.5, {}, phase);
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
        LoopbackReadings l{};
        ASSERT_EQ(LoopbackAnalysis(x.data(), kCapture, kRate, kLoopbackTone, Db(0.25), &r, &l), 0);
        EXPECT_EQ(r.toneStart, 0);
        EXPECT_EQ(r.toneSamples, kCapture);
        EXPECT_EQ(l.delaySamples, 0.0);
        EXPECT_EQ(l.arrivalInCapture, 0);
    }
}

TEST(Loopback, ReceivedToneFarFromThePlayedOneIsNoTone)
{
    const auto x = Tone(kCapture, kLoopbackTone * 1.02, 0.5, {});
    DistortionReadings r{};
    ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
    LoopbackReadings l{};
    std::memset(&l, 0x5a, sizeof l);
    const LoopbackReadings before = l;
    EXPECT_EQ(LoopbackAnalysis(x.data(), kCapture, kRate, kLoopbackTone, 0.0, &r, &l), ANALYSIS_ERR_NO_TONE);
    EXPECT_EQ(LoopbackAnalysis(x.data(), kCapture, kRate, kLoopbackTone, 0.0, nullptr, &l), ANALYSIS_ERR_NO_TONE);
    EXPECT_EQ(std::memcmp(&l, &before, sizeof l), 0);
}

// Below about 270 Hz (at 8192 samples) +-1 % of the played tone is narrower than a bin
// and may hold none; the tone is still found.
TEST(Loopback, LowPlayedToneIsFoundWithoutTheCallersAnalysis)
{
    const double frequencies[] = {100.3, 51.0, 150.0, 220.5};
    for (double f : frequencies) {
        SCOPED_TRACE(std::to_string(f) + " Hz");
        const auto x = Tone(kCapture, f, 0.5, {});
        LoopbackReadings l{};
        ASSERT_EQ(LoopbackAnalysis(x.data(), kCapture, kRate, f, Db(0.25), nullptr, &l), 0);
        EXPECT_NEAR(l.gainDb, 0.0, 1e-6);
        EXPECT_NEAR(l.driftPpm, 0.0, 1e-3);
    }
}

TEST(Loopback, LouderHumDoesNotHideThePlayedTone)
{
    // Without the caller's analysis the played tone is searched near its frequency.
    auto x = Tone(kCapture, 50.0, 0.5, {});
    const auto tone = Tone(kCapture, kLoopbackTone, 0.1, {}, 1.0);
    for (int i = 0; i < kCapture; ++i) x[i] += tone[i];
    LoopbackReadings l{};
    ASSERT_EQ(LoopbackAnalysis(x.data(), kCapture, kRate, kLoopbackTone, Db(0.01), nullptr, &l), 0);
    EXPECT_NEAR(l.gainDb, 0.0, 1e-6);
    EXPECT_NEAR(l.driftPpm, 0.0, 1e-3);
}

// ---------------------------------------------------------------------------------------
// The loopback's own tone in 16 bits

// sample i = (int16)(sin(((6.28318530718 * i) * 46) / 2048.0) * 32767.0), truncated toward
// zero, repeats every 1024 samples (46/2048 = 23/1024 periods per sample): its spectrum is
// lines at multiples of 44100/1024 Hz, bin 8 m of an 8192-point transform, and a plain
// (unwindowed) transform of the 8192 samples gives each line's power exactly.
std::vector<double> LoopbackSamples(int n, double divisor)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto s = static_cast<std::int16_t>(std::sin(((6.28318530718 * i) * 46) / 2048.0) * 32767.0);
        x[i] = s / divisor;
    }
    return x;
}

// Single-sided power of bin `bin` of the plain transform of x, in full-scale units^2, from
// a table of the n roots of unity (taken in long double) indexed by bin * i mod n.
class LineSpectrum {
public:
    explicit LineSpectrum(const std::vector<double> &x) : x_(x), cos_(x.size()), sin_(x.size())
    {
        const long double pi = 3.141592653589793238462643383279L;
        const std::size_t n = x.size();
        for (std::size_t i = 0; i < n; ++i) {
            cos_[i] = std::cos(2.0L * pi * i / n);
            sin_[i] = std::sin(2.0L * pi * i / n);
        }
    }
    double Power(int bin) const
    {
        const std::size_t n = x_.size();
        long double re = 0.0L, im = 0.0L;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (static_cast<std::size_t>(bin) * i) % n;
            re += x_[i] * cos_[j];
            im -= x_[i] * sin_[j];
        }
        return static_cast<double>(2.0L * (re * re + im * im) / (static_cast<long double>(n) * n));
    }

private:
    const std::vector<double> &x_;
    std::vector<long double> cos_, sin_;
};

TEST(LoopbackTone16Bit, ReadsWhatTheRoundingGives)
{
    const auto x = LoopbackSamples(kCapture, 32700.0);
    // Exact line powers: fundamental at bin 184, harmonics at 184 h, all lines 8 m.
    const LineSpectrum lines(x);
    const double p1 = lines.Power(184);
    double harmonics = 0.0;
    for (int h = 2; h <= 10; ++h) harmonics += lines.Power(184 * h);
    double rest = 0.0;
    for (int bin = 8; bin * kRate / kCapture < 20000.0; bin += 8)
        if (bin != 184) rest += lines.Power(bin);
    // Nothing between the lines: the 8192 samples are eight periods.
    EXPECT_LT(lines.Power(185) + lines.Power(1001), 1e-12 * rest);
    const double thd = Db(harmonics / p1);
    const double thdN = Db(rest / p1);

    DistortionReadings r{};
    ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
    RecordProperty("exact_thd_db", std::to_string(thd));
    RecordProperty("exact_thd_n_db", std::to_string(thdN));
    RecordProperty("read_thd_db", std::to_string(r.thdDb));
    RecordProperty("read_thd_n_db", std::to_string(r.thdNDb));
    RecordProperty("read_level_dbfs", std::to_string(r.fundamentalLevel));
    EXPECT_NEAR(r.fundamentalLevel, Db(2.0 * p1), 1e-4);
    EXPECT_NEAR(r.fundamentalFrequency, kLoopbackTone, 1e-6);
    EXPECT_NEAR(r.thdDb, thd, 0.05);
    EXPECT_NEAR(r.thdNDb, thdN, 0.2);
    // The reference itself: what the rounding of this tone gives.
    EXPECT_NEAR(thd, -100.238, 0.01);
    EXPECT_NEAR(thdN, -96.372, 0.01);

    // The same tone arriving after 1500 samples of digital silence, as in a loopback
    // capture: the figures come from the part with the tone.
    std::vector<double> capture(kCapture, 0.0);
    for (int i = 1500; i < kCapture; ++i) capture[i] = x[i - 1500];
    DistortionReadings late{};
    ASSERT_EQ(DistortionAnalysis(capture.data(), kCapture, kRate, &late), 0);
    EXPECT_NEAR(late.toneStart, 1500, 1);
    EXPECT_NEAR(late.fundamentalLevel, Db(2.0 * p1), 1e-3);
    EXPECT_NEAR(late.thdDb, thd, 0.1);
    EXPECT_NEAR(late.thdNDb, thdN, 0.3);
    RecordProperty("late_thd_db", std::to_string(late.thdDb));
    RecordProperty("late_thd_n_db", std::to_string(late.thdNDb));
}

// ---------------------------------------------------------------------------------------
// Argument errors, no tone, no memory

DistortionReadings Marked()
{
    DistortionReadings r;
    std::memset(&r, 0x5a, sizeof r);
    return r;
}

TEST(DistortionArguments, ErrorsGiveTheirCodesAndWriteNothing)
{
    std::vector<double> good = Tone(kCapture, 997.3, 0.5, {});
    std::vector<double> nan = good;
    nan[4000] = std::nan("");
    std::vector<double> inf = good;
    inf[0] = -HUGE_VAL;
    std::vector<double> huge = good;
    huge[8191] = 1e101;
    struct Case {
        const char *name;
        const double *x;
        int n;
        double rate;
        bool nullOutput;
        int status;
    };
    const Case cases[] = {
        {"null samples", nullptr, kCapture, kRate, false, ANALYSIS_ERR_NULL_POINTER},
        {"null readings", good.data(), kCapture, kRate, true, ANALYSIS_ERR_NULL_POINTER},
        {"null before count", nullptr, 0, kRate, false, ANALYSIS_ERR_NULL_POINTER},
        {"no samples", good.data(), 0, kRate, false, ANALYSIS_ERR_COUNT_NOT_POSITIVE},
        {"negative count", good.data(), -8192, kRate, false, ANALYSIS_ERR_COUNT_NOT_POSITIVE},
        {"one short of the minimum", good.data(), DISTORTION_MIN_SAMPLES - 1, kRate, false,
         ANALYSIS_ERR_COUNT_OUT_OF_RANGE},
        {"above the maximum", good.data(), DISTORTION_MAX_SAMPLES + 1, kRate, false,
         ANALYSIS_ERR_COUNT_OUT_OF_RANGE},
        {"count before rate", good.data(), 1, -1.0, false, ANALYSIS_ERR_COUNT_OUT_OF_RANGE},
        {"zero rate", good.data(), kCapture, 0.0, false, ANALYSIS_ERR_BAD_VALUE},
        {"negative rate", good.data(), kCapture, -44100.0, false, ANALYSIS_ERR_BAD_VALUE},
        {"rate not a number", good.data(), kCapture, std::nan(""), false, ANALYSIS_ERR_BAD_VALUE},
        {"infinite rate", good.data(), kCapture, HUGE_VAL, false, ANALYSIS_ERR_BAD_VALUE},
        {"rate before samples", nan.data(), kCapture, 0.0, false, ANALYSIS_ERR_BAD_VALUE},
        {"sample not a number", nan.data(), kCapture, kRate, false, ANALYSIS_ERR_BAD_SAMPLE},
        {"infinite sample", inf.data(), kCapture, kRate, false, ANALYSIS_ERR_BAD_SAMPLE},
        {"sample above 1e100", huge.data(), kCapture, kRate, false, ANALYSIS_ERR_BAD_SAMPLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DistortionReadings r = Marked();
        const DistortionReadings before = r;
        EXPECT_EQ(DistortionAnalysis(c.x, c.n, c.rate, c.nullOutput ? nullptr : &r), c.status);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);

        LoopbackReadings l;
        std::memset(&l, 0x5a, sizeof l);
        const LoopbackReadings lBefore = l;
        EXPECT_EQ(LoopbackAnalysis(c.x, c.n, c.rate, 1000.0, 0.0, nullptr, c.nullOutput ? nullptr : &l),
                  c.status);
        EXPECT_EQ(std::memcmp(&l, &lBefore, sizeof l), 0);
    }
}

TEST(DistortionArguments, LoopbackValuesAreTestedBeforeTheSamples)
{
    std::vector<double> x = Tone(kCapture, 997.3, 0.5, {});
    DistortionReadings received{};
    ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &received), 0);
    DistortionReadings silly = received;
    silly.toneStart = kCapture;
    DistortionReadings notANumber = received;
    notANumber.fundamentalFrequency = std::nan("");
    x[10] = std::nan("");
    struct Case {
        const char *name;
        double frequency;
        double level;
        const DistortionReadings *received;
    };
    const Case cases[] = {
        {"zero frequency", 0.0, 0.0, nullptr},
        {"negative frequency", -997.3, 0.0, nullptr},
        {"frequency at half the rate", kRate / 2, 0.0, nullptr},
        {"frequency not a number", std::nan(""), 0.0, nullptr},
        {"level not a number", 997.3, std::nan(""), nullptr},
        {"infinite level", 997.3, -HUGE_VAL, nullptr},
        {"received start beyond the capture", 997.3, 0.0, &silly},
        {"received frequency not a number", 997.3, 0.0, &notANumber},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackReadings l;
        std::memset(&l, 0x5a, sizeof l);
        const LoopbackReadings before = l;
        EXPECT_EQ(LoopbackAnalysis(x.data(), kCapture, kRate, c.frequency, c.level, c.received, &l),
                  ANALYSIS_ERR_BAD_VALUE);
        EXPECT_EQ(std::memcmp(&l, &before, sizeof l), 0);
    }
}

TEST(DistortionNoTone, ConstantOrTooShortTonesAreNoTone)
{
    struct Case {
        const char *name;
        std::vector<double> x;
    };
    std::vector<double> late = Arrival(kCapture, kCapture - 400, 997.3, 0.5, 0.0, 0.0, 1);
    const Case cases[] = {
        {"digital silence", std::vector<double>(kCapture, 0.0)},
        {"constant offset", std::vector<double>(kCapture, 0.25)},
        {"tone in the last 400 samples", late},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DistortionReadings r = Marked();
        const DistortionReadings before = r;
        EXPECT_EQ(DistortionAnalysis(c.x.data(), kCapture, kRate, &r), ANALYSIS_ERR_NO_TONE);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    }
}

bool AllFinite(const DistortionReadings &r)
{
    const double values[] = {r.fundamentalFrequency, r.fundamentalLevel, r.thdDb, r.thdPercent,
                             r.thdNDb, r.thdNPercent, r.snrDb, r.noiseDbfs, r.dcOffset};
    for (double v : values)
        if (!std::isfinite(v)) return false;
    for (int k = 0; k < r.harmonicCount; ++k)
        if (!std::isfinite(r.harmonics[k].levelDbc) || !std::isfinite(r.harmonics[k].frequency))
            return false;
    return r.harmonicCount >= 0 && r.harmonicCount <= DISTORTION_MAX_HARMONICS &&
           r.toneStart >= 0 && r.toneSamples >= DISTORTION_MIN_TONE_SAMPLES;
}

// Signals far from a clean tone: a result, NO_TONE or a tone refused with its reason,
// never a crash, never a figure that is not a number.
TEST(DistortionNoTone, HostileSignalsGiveFiniteFiguresOrNoTone)
{
    struct Case {
        const char *name;
        std::vector<double> x;
        double rate;
    };
    std::vector<double> square(kCapture), click(kCapture, 0.0), clipped = Tone(kCapture, 997.3, 3.0, {});
    for (int i = 0; i < kCapture; ++i) square[i] = std::sin(kTwoPi * 1234.5 * i / kRate) >= 0 ? 1.0 : -1.0;
    click[7000] = 1.0;
    for (double &v : clipped) v = std::clamp(v, -1.0, 1.0);
    std::vector<double> big = Tone(kCapture, 997.3, 1e99, {});
    const Case cases[] = {
        {"full-scale square wave", square, kRate},
        {"hard-clipped tone", clipped, kRate},
        {"one click in the last quarter", click, kRate},
        {"tone above 20 kHz", Tone(kCapture, 21000.0, 0.5, {}), kRate},
        {"tone below 20 Hz", Tone(kCapture, 12.0, 0.5, {}), kRate},
        {"tone of 1e99", big, kRate},
        {"rate of 1 kHz", Tone(kCapture, 100.0, 0.5, {}), 1000.0},
        {"rate of 50 Hz", Tone(kCapture, 10.0, 0.5, {}), 50.0},
        {"rate of 1 GHz", Tone(kCapture, 1e6, 0.5, {}), 1e9},
        {"rate of 1e-300 Hz", Tone(kCapture, 997.3, 0.5, {}), 1e-300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DistortionReadings r{};
        const int status = DistortionAnalysis(c.x.data(), kCapture, c.rate, &r);
        EXPECT_TRUE(status == 0 || status == ANALYSIS_ERR_NO_TONE ||
                    status == ANALYSIS_ERR_TONE_OUT_OF_BAND || status == ANALYSIS_ERR_TONE_TOO_LOW ||
                    status == ANALYSIS_ERR_TONE_TOO_HIGH)
            << status;
        if (status == 0) {
            EXPECT_TRUE(AllFinite(r));
        }
    }
}

// Noise alone is no tone, whatever its level; a tone 8 dB below the band's noise still
// stands some 23 dB above the noise in its own bandwidth and is measured.
TEST(DistortionNoTone, NoiseAloneIsNoToneButAWeakToneIsMeasured)
{
    const double sigmas[] = {1e-6, 1e-4, 0.001, 0.01, 0.03, 0.1, 0.3, 0.5};
    std::uint64_t seed = 400;
    for (double sigma : sigmas) {
        SCOPED_TRACE("noise of " + std::to_string(sigma));
        const auto noise = Noise(kCapture, sigma, seed++);
        DistortionReadings r = Marked();
        const DistortionReadings before = r;
        EXPECT_EQ(DistortionAnalysis(noise.data(), kCapture, kRate, &r), ANALYSIS_ERR_NO_TONE);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        LoopbackReadings l{};
        EXPECT_EQ(LoopbackAnalysis(noise.data(), kCapture, kRate, kLoopbackTone, 0.0, nullptr, &l),
                  ANALYSIS_ERR_NO_TONE);

        const double bandPower = sigma * sigma * kBandFraction;
        const double a = std::sqrt(2.0 * bandPower * std::pow(10.0, -0.8));  // SNR -8 dB
        auto x = Tone(kCapture, 997.3, a, {});
        for (int i = 0; i < kCapture; ++i) x[i] += noise[i];
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
        EXPECT_NEAR(r.fundamentalFrequency, 997.3, 2.7);  // half a bin
        EXPECT_NEAR(r.snrDb, -8.0, 2.0);
    }
}

extern "C" int DistortionCallFromC(void);

TEST(DistortionArguments, HeaderIsPlainC)
{
    EXPECT_EQ(DistortionCallFromC(), 0);
}

// Field by field, bit for bit (the padding of the record is not compared).
bool SameReadings(const DistortionReadings &a, const DistortionReadings &b)
{
    const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    bool equal = same(a.fundamentalFrequency, b.fundamentalFrequency) &&
                 same(a.fundamentalLevel, b.fundamentalLevel) && a.harmonicCount == b.harmonicCount &&
                 same(a.thdDb, b.thdDb) && same(a.thdPercent, b.thdPercent) &&
                 same(a.thdNDb, b.thdNDb) && same(a.thdNPercent, b.thdNPercent) &&
                 same(a.snrDb, b.snrDb) && same(a.noiseDbfs, b.noiseDbfs) &&
                 same(a.dcOffset, b.dcOffset) && a.toneStart == b.toneStart &&
                 a.toneSamples == b.toneSamples;
    for (int k = 0; k < DISTORTION_MAX_HARMONICS; ++k)
        equal = equal && a.harmonics[k].order == b.harmonics[k].order &&
                same(a.harmonics[k].frequency, b.harmonics[k].frequency) &&
                same(a.harmonics[k].levelDbc, b.harmonics[k].levelDbc);
    return equal;
}

// No state between calls: four threads analysing their own captures at once get, bit
// for bit, what one thread gets alone.
TEST(DistortionThreads, ConcurrentCallsGiveTheSameReadings)
{
    std::vector<std::vector<double>> captures;
    for (int t = 0; t < 4; ++t)
        captures.push_back(Arrival(kCapture, 300 * t, 500.0 + 700.0 * t, 0.4, 0.1 * t, 1e-4, 500 + t));
    std::vector<DistortionReadings> alone(captures.size());
    for (std::size_t t = 0; t < captures.size(); ++t)
        ASSERT_EQ(DistortionAnalysis(captures[t].data(), kCapture, kRate, &alone[t]), 0);
    std::vector<DistortionReadings> together(captures.size());
    std::vector<int> mismatches(captures.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < captures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                DistortionReadings r{};
                if (DistortionAnalysis(captures[t].data(), kCapture, kRate, &r) != 0 ||
                    !SameReadings(r, alone[t]))
                    ++mismatches[t];
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (std::size_t t = 0; t < captures.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

void *NoMemory(std::size_t) { return nullptr; }

TEST(DistortionNoMemory, FailedScratchAllocationIsReportedAndWritesNothing)
{
    const auto x = Tone(kCapture, 997.3, 0.5, {});
    const auto previous = analysis::internal::SetScratchAllocator(NoMemory);
    DistortionReadings r = Marked();
    const DistortionReadings before = r;
    const int status = DistortionAnalysis(x.data(), kCapture, kRate, &r);
    LoopbackReadings l;
    std::memset(&l, 0x5a, sizeof l);
    const LoopbackReadings lBefore = l;
    const int loopbackStatus = LoopbackAnalysis(x.data(), kCapture, kRate, 997.3, 0.0, nullptr, &l);
    analysis::internal::SetScratchAllocator(previous);
    EXPECT_EQ(status, ANALYSIS_ERR_NO_MEMORY);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    EXPECT_EQ(loopbackStatus, ANALYSIS_ERR_NO_MEMORY);
    EXPECT_EQ(std::memcmp(&l, &lBefore, sizeof l), 0);
}

}  // namespace
