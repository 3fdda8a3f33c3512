// The band of noise, THD+N and SNR, the noise figure's scatter, the tones that are refused
// with their reason, the options (upper edge, A-weighting, sample format), clipping and
// harmonics below the noise.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "analysis/distortion.h"
#include "analysis/tests/tones.h"

namespace {

using namespace analysis_test::tones;

DistortionReadings Marked()
{
    DistortionReadings r;
    std::memset(&r, 0x5a, sizeof r);
    return r;
}

// Gaussian noise that is periodic in its n samples, made bin by bin, so that the power it
// holds in any band is known exactly: bin k (1 .. n/2 - 1) holds mean power binPower[k].
struct PeriodicNoise {
    std::vector<double> x;
    std::vector<double> binPower;
    // Exact power of the bins from low to high Hz, both included.
    double Band(double low, double high, double rate) const
    {
        const int n = static_cast<int>(x.size());
        double sum = 0.0;
        for (int k = 1; k < n / 2; ++k) {
            const double f = k * rate / n;
            if (f >= low && f <= high) sum += binPower[k];
        }
        return sum;
    }
};

// density(f) shapes the spectrum (1: white, 1/f: pink); the result is scaled so that the
// band from 20 Hz to 20 kHz holds bandPower exactly.
PeriodicNoise MakeNoise(int n, double rate, double (*density)(double), double bandPower,
                        std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(n / 2 + 1));
    PeriodicNoise noise{std::vector<double>(static_cast<std::size_t>(n)),
                        std::vector<double>(static_cast<std::size_t>(n / 2), 0.0)};
    for (int k = 1; k < n / 2; ++k) {
        const double scale = std::sqrt(0.5 * density(k * rate / n));
        spectrum[k] = {scale * normal(engine), scale * normal(engine)};
        noise.binPower[k] = 2.0 * std::norm(spectrum[k]);
    }
    // x_j = sum over all n bins of X_k e^{2 pi i j k / n}: bin k's mean power is 2 |X_k|^2.
    fftw_plan plan = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex *>(spectrum.data()),
                                          noise.x.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    const double gain = bandPower / noise.Band(20.0, 20000.0, rate);
    for (double &v : noise.x) v *= std::sqrt(gain);
    for (double &p : noise.binPower) p *= gain;
    return noise;
}

double White(double) { return 1.0; }
double Pink(double f) { return 1.0 / f; }

// ---------------------------------------------------------------------------------------
// The band's edges

struct Component {
    const char *name;
    double frequency;  // Hz
    bool counts;       // lies in the band
};

// A discrete component at -50 dBc beside a tone at -6 dBFS and noise at SNR 100 dB counts
// in THD+N in full or not at all, by where it lies, however close to the edge.
TEST(DistortionBand, ComponentsCountByWhereTheyLie)
{
    struct Case {
        double rate;
        double bandHighHz;  // 0: the default
        Component component;
    };
    const Case cases[] = {
        {kRate, 0.0, {"rumble at 12 Hz", 12.0, false}},
        {kRate, 0.0, {"on the lower edge", 20.0, true}},
        {kRate, 0.0, {"just inside the lower edge", 21.0, true}},
        {kRate, 0.0, {"just below the lower edge", 18.5, false}},
        {kRate, 0.0, {"hum at 50 Hz", 50.0, true}},
        {kRate, 0.0, {"just inside the upper edge", 19990.0, true}},
        {kRate, 0.0, {"on the upper edge", 20000.0, true}},
        {kRate, 0.0, {"just above the upper edge", 20050.0, false}},
        {kRate, 0.0, {"ultrasonic at 21 kHz", 21000.0, false}},
        {48000.0, 22400.0, {"20.05 kHz in a band to 22.4 kHz", 20050.0, true}},
        {48000.0, 22400.0, {"22.5 kHz above it", 22500.0, false}},
        {192000.0, 80000.0, {"50 kHz in a band to 80 kHz", 50000.0, true}},
        {192000.0, 80000.0, {"80.1 kHz above it", 80100.0, false}},
    };
    std::uint64_t seed = 700;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.component.name);
        const double a = AmplitudeOf(-6.0);
        std::vector<double> x(kCapture);
        for (int i = 0; i < kCapture; ++i)
            x[i] = a * std::sin(kTwoPi * 997.3 * i / c.rate + 0.3) +
                   a * 0.00316227766 * std::sin(kTwoPi * c.component.frequency * i / c.rate + 1.1);
        const double bandHigh = c.bandHighHz > 0.0 ? c.bandHighHz : 20000.0;
        const double noisePower = 0.5 * a * a * 1e-10;  // in the band
        const auto noise = Noise(kCapture, std::sqrt(noisePower / ((bandHigh - 20.0) / (c.rate / 2))), seed++);
        for (int i = 0; i < kCapture; ++i) x[i] += noise[i];
        const DistortionOptions options{c.bandHighHz, DISTORTION_WEIGHTING_NONE, DISTORTION_FORMAT_FLOAT64};
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysisWith(x.data(), kCapture, c.rate, &options, &r, nullptr), 0);
        EXPECT_EQ(r.bandHighHz, bandHigh);
        if (c.component.counts) {
            EXPECT_NEAR(r.thdNDb, Db(1e-5 + 1e-10), 0.05);
        } else {
            EXPECT_NEAR(r.thdNDb, -100.0, 0.5);
        }
    }
}

// 12 Hz rumble at -40 dBc beside a 1 kHz tone in noise at SNR 70 dB: the SNR is the
// noise's, not the rumble's (it read 49.8 dB with bins that smear the edge).
TEST(DistortionBand, RumbleBelowTheBandLeavesTheSnr)
{
    const double a = AmplitudeOf(-6.0);
    for (std::uint64_t seed = 720; seed < 724; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto x = Tone(kCapture, 1000.0, a, {});
        for (int i = 0; i < kCapture; ++i) x[i] += 0.01 * a * std::sin(kTwoPi * 12.0 * i / kRate + 0.2);
        const auto noise = Noise(kCapture, std::sqrt(0.5 * a * a * 1e-7 / kBandFraction), seed);
        for (int i = 0; i < kCapture; ++i) x[i] += noise[i];
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
        EXPECT_NEAR(r.snrDb, 70.0, 0.3);
        EXPECT_NEAR(r.thdNDb, -70.0, 0.3);
        ASSERT_GE(r.lineCount, 1);
        EXPECT_NEAR(r.lineFrequency[0], 12.0, 0.01);
        EXPECT_NEAR(r.lineLevelDbc[0], -40.0, 0.05);
    }
}

// A tone that is not quite steady, as a resampler or a drifting clock leaves it (a phase
// wobble of 2e-4 rad at 3 Hz: sidebands 80 dB down, a bin from the tone), leaves a residue at
// the fitted tone. Its leakage is not noise: the noise still reads the noise put in. (Read
// from the plain transform alone, a PipeWire loopback's SNR read 74 dB instead of 98.6.)
TEST(DistortionBand, AToneThatIsNotQuiteSteadyLeavesTheNoiseItHolds)
{
    const double a = AmplitudeOf(-1.0);
    for (std::uint64_t seed = 730; seed < 734; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<double> x(kCapture);
        for (int i = 0; i < kCapture; ++i) {
            const double wobble = 2e-4 * std::sin(kTwoPi * 3.0 * i / kRate);
            x[i] = a * std::sin(kTwoPi * 1000.3 * i / kRate + 0.4 + wobble);
        }
        const auto noise = Noise(kCapture, std::sqrt(0.5 * a * a * 1e-10 / kBandFraction), seed);
        for (int i = 0; i < kCapture; ++i) x[i] += noise[i];
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
        EXPECT_NEAR(r.snrDb, 100.0, 1.0);
    }
}

// ---------------------------------------------------------------------------------------
// Scatter of the noise figure

// One capture's noise figure against the power the added noise holds in the band, over 100
// captures each of white and of pink noise (SNR 60 dB, tone at 997.3 Hz, -6 dBFS): the
// standard deviation stays within 0.1 dB (it was 0.12 and 0.40 dB when the noise was read
// from the windowed spectrum around set-aside zones).
TEST(DistortionNoiseScatter, OneCaptureWithinATenthOfADecibelOfTheNoiseItHolds)
{
    struct Case {
        const char *name;
        double (*density)(double);
    };
    const Case cases[] = {{"white", White}, {"pink", Pink}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double a = AmplitudeOf(-6.0);
        constexpr int kCaptures = 100;
        double sum = 0.0, sumSquares = 0.0;
        for (int m = 0; m < kCaptures; ++m) {
            const auto noise = MakeNoise(kCapture, kRate, c.density, 0.5 * a * a * 1e-6, 800 + m);
            auto x = Tone(kCapture, 997.3, a, {}, 0.1 * m);
            for (int i = 0; i < kCapture; ++i) x[i] += noise.x[i];
            DistortionReadings r{};
            ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
            const double error = r.noiseDbfs - Db(2.0 * noise.Band(20.0, 20000.0, kRate));
            sum += error;
            sumSquares += error * error;
        }
        const double mean = sum / kCaptures;
        const double spread = std::sqrt(sumSquares / kCaptures - mean * mean);
        RecordProperty(std::string(c.name) + "_mean_db", std::to_string(mean));
        RecordProperty(std::string(c.name) + "_spread_db", std::to_string(spread));
        EXPECT_LE(spread, 0.1);
        EXPECT_NEAR(mean, 0.0, 0.05);
    }
}

// ---------------------------------------------------------------------------------------
// Tones refused with their reason

TEST(DistortionRefusal, ToneThatCannotBeMeasuredGivesItsReasonAndWritesNothing)
{
    struct Case {
        const char *name;
        std::vector<double> x;
        double rate;
        DistortionOptions options;
        int status;
    };
    const DistortionOptions defaults{0.0, DISTORTION_WEIGHTING_NONE, DISTORTION_FORMAT_FLOAT32};
    const DistortionOptions int16{0.0, DISTORTION_WEIGHTING_NONE, DISTORTION_FORMAT_INT16};
    const DistortionOptions to10k{10000.0, DISTORTION_WEIGHTING_NONE, DISTORTION_FORMAT_FLOAT32};
    std::vector<double> nearNyquist(kCapture);
    for (int i = 0; i < kCapture; ++i) nearNyquist[i] = 0.5 * std::sin(kTwoPi * 7990.0 * i / 16000.0);
    const Case cases[] = {
        // 4 bins of 8192 samples are 21.5 Hz; it read 20.777 Hz and THD -45.5 dB.
        {"20 Hz with harmonics at -40 and -60 dBc", Tone(kCapture, 20.0, 0.5, {{2, 0.01}, {3, 0.001}}),
         kRate, defaults, ANALYSIS_ERR_TONE_TOO_LOW},
        // It read "2099.9 Hz at -164.3 dBFS, THD +3.3 dB".
        {"21 kHz float tone between bins", AsFloat(Tone(kCapture, 21002.7, 0.5, {})), kRate,
         defaults, ANALYSIS_ERR_TONE_OUT_OF_BAND},
        {"12 Hz", Tone(kCapture, 12.0, 0.5, {}), kRate, defaults, ANALYSIS_ERR_TONE_OUT_OF_BAND},
        {"12 kHz above an upper edge of 10 kHz", Tone(kCapture, 12000.0, 0.5, {}), kRate, to10k,
         ANALYSIS_ERR_TONE_OUT_OF_BAND},
        {"7990 Hz at 16 kHz, within 8 bins of rate/2", nearNyquist, 16000.0, defaults,
         ANALYSIS_ERR_TONE_TOO_HIGH},
        {"-85 dBFS in 16 bits, floor -98.1 dBFS", Tone(kCapture, 997.3, AmplitudeOf(-85.0), {}),
         kRate, int16, ANALYSIS_ERR_TONE_BELOW_FLOOR},
        {"no band below a rate of 40 Hz", Tone(kCapture, 997.3, 0.5, {}), 30.0, defaults,
         ANALYSIS_ERR_TONE_OUT_OF_BAND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DistortionReadings r = Marked();
        const DistortionReadings before = r;
        DistortionUncertainty u;
        std::memset(&u, 0x5a, sizeof u);
        const DistortionUncertainty uBefore = u;
        EXPECT_EQ(DistortionAnalysisWith(c.x.data(), kCapture, c.rate, &c.options, &r, &u), c.status);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        EXPECT_EQ(std::memcmp(&u, &uBefore, sizeof u), 0);
    }
}

// Their neighbours that can be measured are measured.
TEST(DistortionRefusal, NeighboursOfTheLimitsAreMeasured)
{
    struct Case {
        const char *name;
        double frequency;
        double levelDbfs;
        DistortionOptions options;
    };
    const Case cases[] = {
        {"22 Hz, 4.1 bins", 22.0, -6.0, {0.0, 0, DISTORTION_FORMAT_FLOAT32}},
        {"19.99 kHz", 19990.0, -6.0, {0.0, 0, DISTORTION_FORMAT_FLOAT32}},
        {"-75 dBFS in 16 bits", 997.3, -75.0, {0.0, 0, DISTORTION_FORMAT_INT16}},
        {"21 kHz in a band to 22 kHz", 21002.7, -6.0, {22000.0, 0, DISTORTION_FORMAT_FLOAT32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto x = Tone(kCapture, c.frequency, AmplitudeOf(c.levelDbfs), {});
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysisWith(x.data(), kCapture, kRate, &c.options, &r, nullptr), 0);
        EXPECT_NEAR(r.fundamentalFrequency, c.frequency, 1e-3);
        EXPECT_NEAR(r.fundamentalLevel, c.levelDbfs, 1e-3);
    }
}

TEST(DistortionRefusal, OptionsOutsideTheirRangeAreBadValues)
{
    const auto x = Tone(kCapture, 997.3, 0.5, {});
    const DistortionOptions cases[] = {
        {30000.0, 0, 0},  // above rate/2
        {39.0, 0, 0},     // below twice the lower edge
        {-1.0, 0, 0},
        {std::nan(""), 0, 0},
        {0.0, 2, 0},      // unknown weighting
        {0.0, 0, 5},      // unknown format
        {0.0, 0, -1},
    };
    for (const DistortionOptions &o : cases) {
        SCOPED_TRACE(std::to_string(o.bandHighHz) + " Hz, weighting " + std::to_string(o.weighting) +
                     ", format " + std::to_string(o.sampleFormat));
        DistortionReadings r = Marked();
        const DistortionReadings before = r;
        EXPECT_EQ(DistortionAnalysisWith(x.data(), kCapture, kRate, &o, &r, nullptr), ANALYSIS_ERR_BAD_VALUE);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        DistortionMethod m{};
        EXPECT_EQ(DistortionDescribe(&o, kRate, &m), ANALYSIS_ERR_BAD_VALUE);
    }
}

// ---------------------------------------------------------------------------------------
// A-weighting, THD+N to the total, clipping, the method

// One component at -40 dBc, A-weighted, against the values IEC 61672 tabulates at its
// exact (base-ten) frequencies; the fundamental, 3100.7 Hz, and its harmonics stay clear
// of them.
TEST(DistortionWeighting, ComponentReadsTheStandardsTableValue)
{
    struct Case {
        double frequency;
        double weightingDb;  // IEC 61672-1, table 3, rounded to 0.1 dB
    };
    const Case cases[] = {{25.119, -44.7},  {50.119, -30.2},  {100.0, -19.1},
                          {1995.26, 1.2},   {3981.07, 1.0},   {10000.0, -2.5},
                          {15848.9, -6.6},  {19952.6, -9.3}};
    const DistortionOptions a{0.0, DISTORTION_WEIGHTING_A, DISTORTION_FORMAT_FLOAT64};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz");
        auto x = Tone(kCapture, 3100.7, 0.5, {});
        for (int i = 0; i < kCapture; ++i) x[i] += 0.005 * std::sin(kTwoPi * c.frequency * i / kRate);
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysisWith(x.data(), kCapture, kRate, &a, &r, nullptr), 0);
        DistortionReadings plain{};
        ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &plain), 0);
        EXPECT_EQ(r.weighting, DISTORTION_WEIGHTING_A);
        EXPECT_NEAR(plain.thdNDb, -40.0, 0.01);
        EXPECT_NEAR(r.thdNDb, -40.0 + c.weightingDb, 0.06);
        EXPECT_NEAR(r.snrDb, 40.0 - c.weightingDb, 0.06);
        // THD is never weighted.
        EXPECT_DOUBLE_EQ(r.thdDb, plain.thdDb);
    }
}

// THD+N referred to the total: a 10 % second harmonic gives 0.1 / sqrt(1.01).
TEST(DistortionThdN, ReferredToTheTotalAsWellAsToTheFundamental)
{
    const auto x = Tone(kCapture, 997.3, 0.5, {{2, 0.1}});
    DistortionReadings r{};
    ASSERT_EQ(DistortionAnalysis(x.data(), kCapture, kRate, &r), 0);
    EXPECT_NEAR(r.thdNPercent, 10.0, 1e-4);
    EXPECT_NEAR(r.thdNTotalPercent, 10.0 / std::sqrt(1.01), 1e-4);
    EXPECT_NEAR(r.thdNTotalDb, Db(0.01 / 1.01), 1e-5);
}

TEST(DistortionClipping, SamplesAtFullScaleOfTheFormatAreCounted)
{
    struct Case {
        const char *name;
        double amplitude;
        int format;
        int clipped;  // -1: some
    };
    const Case cases[] = {
        {"float tone at -0.1 dBFS", AmplitudeOf(-0.1), DISTORTION_FORMAT_FLOAT32, 0},
        {"float tone clipped at 1.0", 1.5, DISTORTION_FORMAT_FLOAT32, -1},
        {"16-bit tone reaching 32767", 32767.0 / 32768.0 / std::sin(kTwoPi * 0.25), DISTORTION_FORMAT_INT16, -1},
        {"16-bit tone one code below", 32766.0 / 32768.0, DISTORTION_FORMAT_INT16, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 441 Hz at 44.1 kHz: every 100th sample is a peak of the sine.
        std::vector<double> x(kCapture);
        for (int i = 0; i < kCapture; ++i)
            x[i] = std::clamp(c.amplitude * std::sin(kTwoPi * 441.0 * i / kRate), -1.0, 1.0);
        const DistortionOptions o{0.0, DISTORTION_WEIGHTING_NONE, c.format};
        DistortionReadings r{};
        ASSERT_EQ(DistortionAnalysisWith(x.data(), kCapture, kRate, &o, &r, nullptr), 0);
        if (c.clipped < 0) {
            EXPECT_GT(r.clippedSamples, 0);
        } else {
            EXPECT_EQ(r.clippedSamples, c.clipped);
        }
    }
}

TEST(DistortionMethodText, StatesBandWeightingAndWindow)
{
    const DistortionOptions o{22400.0, DISTORTION_WEIGHTING_A, DISTORTION_FORMAT_INT24};
    DistortionMethod m{};
    ASSERT_EQ(DistortionDescribe(&o, 48000.0, &m), 0);
    EXPECT_EQ(m.bandLowHz, 20.0);
    EXPECT_EQ(m.bandHighHz, 22400.0);
    EXPECT_STREQ(m.weighting, "A (IEC 61672)");
    EXPECT_STREQ(m.window, "Blackman-Harris, 7 terms");
    ASSERT_NE(m.band, nullptr);
    ASSERT_NE(m.harmonics, nullptr);
    ASSERT_NE(m.thdN, nullptr);
    ASSERT_NE(m.noise, nullptr);
    ASSERT_EQ(DistortionDescribe(nullptr, 16000.0, &m), 0);
    EXPECT_EQ(m.bandHighHz, 8000.0);
    EXPECT_STREQ(m.weighting, "none");
    EXPECT_EQ(DistortionDescribe(nullptr, 16000.0, nullptr), ANALYSIS_ERR_NULL_POINTER);
}

// ---------------------------------------------------------------------------------------
// Harmonics below the noise

// At SNR 60 dB a harmonic's fit holds noise at about -94 dBc: harmonics there read as
// upper bounds (THD read -85.5 dB as if measured), a harmonic at -50 dBc as a figure.
TEST(DistortionBelowNoise, HarmonicsInTheNoiseAreUpperBounds)
{
    const double a = AmplitudeOf(-6.0);
    const double sigma = std::sqrt(0.5 * a * a * 1e-6 / kBandFraction);
    for (double second : {0.0, 0.00316227766}) {
        SCOPED_TRACE("second harmonic " + std::to_string(second));
        auto x = Tone(kCapture, 997.3, a, {{2, second}});
        const auto noise = Noise(kCapture, sigma, 900);
        for (int i = 0; i < kCapture; ++i) x[i] += noise[i];
        DistortionReadings r{};
        DistortionUncertainty u{};
        ASSERT_EQ(DistortionAnalysisWith(x.data(), kCapture, kRate, nullptr, &r, &u), 0);
        ASSERT_EQ(r.harmonicCount, 9);
        for (int k = 1; k < r.harmonicCount; ++k) {
            SCOPED_TRACE("order " + std::to_string(r.harmonics[k].order));
            EXPECT_EQ(u.harmonicBelowNoise[k], 1);
            EXPECT_EQ(u.harmonicDb[k], 0.0);
            EXPECT_GT(r.harmonics[k].levelDbc, -100.0);  // above the noise in its fit
            EXPECT_LT(r.harmonics[k].levelDbc, -80.0);
        }
        if (second == 0.0) {
            EXPECT_EQ(u.harmonicBelowNoise[0], 1);
            EXPECT_EQ(u.thdBelowNoise, 1);
            EXPECT_EQ(u.thdDb, 0.0);
            EXPECT_GT(r.thdDb, -90.0);
            EXPECT_LT(r.thdDb, -70.0);
        } else {
            EXPECT_EQ(u.harmonicBelowNoise[0], 0);
            EXPECT_NEAR(r.harmonics[0].levelDbc, -50.0, 0.1);
            EXPECT_EQ(u.thdBelowNoise, 0);
            EXPECT_NEAR(r.thdDb, -50.0, 0.1);
            EXPECT_GT(u.thdDb, 0.0);
        }
    }
}

}  // namespace
