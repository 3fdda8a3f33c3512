// The sweep's response against paths whose response is known: a delay, quantisation, a filter
// of closed-form response, and a polynomial nonlinearity whose harmonics the stepped sine reads.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "analysis/distortion.h"
#include "analysis/sweep.h"
#include "analysis/tests/biquad.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kSweepSamples = 1 << 17;
// It rises from 5 Hz to 0.48 of the rate, 21168 Hz, so the 20 Hz to 20 kHz points lie inside it
// with room at both ends. 131072 samples last about 3 s.
const SweepPlan kSweep = {5.0, 0.48 * kRate, kRate, kSweepSamples, 0.5};

std::vector<double> Sweep() {
    std::vector<double> x(kSweepSamples);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in a
    // void function.
    EXPECT_EQ(SweepSignal(&kSweep, x.data()), 0);
    return x;
}

// Log-spaced points, 1/12 octave, from 20 Hz to 20 kHz.
std::vector<double> Band() {
    std::vector<double> f;
    // The product steps past 20000 without landing on it: 120 points, the last near 19331 Hz.
    for (double v = 20.0; v <= 20000.0; v *= std::pow(2.0, 1.0 / 12.0)) f.push_back(v);
    return f;
}

// The recording: delay samples of silence, the path's output, a tail of silence.
std::vector<double> Record(const std::vector<double> &out, int delay) {
    // The length becomes delay + 131072 + 2048 samples, so a delay of 137 gives 133257.
    std::vector<double> y(static_cast<size_t>(delay), 0.0);
    y.insert(y.end(), out.begin(), out.end());
    y.resize(y.size() + 2048, 0.0);
    return y;
}

// Point i of the result belongs to f[i]; the tests pair them by index.
std::vector<SweepPoint> Measure(const std::vector<double> &y, const std::vector<double> &f,
                                int *delay) {
    std::vector<SweepPoint> p(f.size());
    EXPECT_EQ(SweepAnalysis(&kSweep, y.data(), static_cast<int>(y.size()), f.data(),
                            static_cast<int>(f.size()), p.data(), delay),
              0);
    return p;
}


// Difference of two angles in degrees, brought into -180 .. 180. fmod leaves a value within one
// turn of zero, so a single correction is enough: 179 against -179 gives 358, then -2.
double PhaseGap(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

TEST(Sweep, ADigitalLoopbackReadsFlatWithNoPhaseAfterItsDelay) {
    const std::vector<double> f = Band();
    struct Row {
        const char *name;
        bool quantised;
        double harmonicsBelowDb;  // the rounding noise reads in the harmonics' responses
    } rows[] = {{"exact", false, -140.0}, {"16-bit", true, -90.0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<double> out = Sweep();
        if (row.quantised) {
            // Rounds to steps of 1/32768, an error of at most half a step. The sweep's peak of 0.5
            // is 16384 steps, so nothing needs clipping.
            for (double &v : out) v = std::nearbyint(v * 32768.0) / 32768.0;
        }
        // Starts at a value no row expects, so a delay left unwritten fails the check below.
        int delay = -1;
        const std::vector<SweepPoint> p = Measure(Record(out, 137), f, &delay);
        EXPECT_EQ(delay, 137);
        for (const SweepPoint &q : p) {
            SCOPED_TRACE(q.frequency);
            EXPECT_NEAR(q.magnitudeDb, 0.0, 0.005);
            // Holds only with the delay taken out: 137 samples at 1000 Hz would otherwise turn the
            // phase by about 1118 degrees.
            EXPECT_NEAR(q.phaseDeg, 0.0, 0.1);
            EXPECT_LT(q.harmonicDb[0], row.harmonicsBelowDb);
            EXPECT_LT(q.harmonicDb[1], row.harmonicsBelowDb);
        }
    }
}

TEST(Sweep, AFilterReadsItsOwnResponse) {
    const std::vector<double> f = Band();
    Biquad hp = Butterworth(100.0, true, kRate);
    Biquad lp = Butterworth(10000.0, false, kRate);
    const double gain = 0.5;  // -6.02 dB
    std::vector<double> out = Sweep();
    for (double &v : out) v = gain * lp.Step(hp.Step(v));
    int delay = -1;
    std::vector<SweepPoint> p = Measure(Record(out, 441), f, &delay);
    // The filters delay the signal a little themselves, so the whole-sample estimate may miss 441
    // slightly.
    EXPECT_NEAR(delay, 441, 2);

    std::vector<double> measured(p.size()), expected(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        const std::complex<double> h = gain * hp.At(f[i]) * lp.At(f[i]);
        // The reference after the whole-sample delay the measurement took out.
        const double extra = static_cast<double>(delay - 441);
        // Removing one sample too many advances the phase by 360 f / rate degrees: a delay of 442
        // adds about 8.16 degrees at 1000 Hz.
        expected[i] = std::arg(h) * 180.0 / kPi + 360.0 * f[i] * extra / kRate;
        measured[i] = p[i].phaseDeg;
        EXPECT_NEAR(p[i].magnitudeDb, 20.0 * std::log10(std::abs(h)), 0.05) << f[i] << " Hz";
    }
    double dm = 0.0, de = 0.0;
    // Both curves get the same call over the same band, so the delays it reports must agree before
    // the phases are compared.
    ASSERT_EQ(SweepRemoveDelay(f.data(), measured.data(), static_cast<int>(f.size()), kRate,
                               20.0, 20000.0, &dm), 0);
    ASSERT_EQ(SweepRemoveDelay(f.data(), expected.data(), static_cast<int>(f.size()), kRate,
                               20.0, 20000.0, &de), 0);
    EXPECT_NEAR(dm, de, 0.01);
    for (size_t i = 0; i < p.size(); ++i) {
        // std::arg wraps at 180 degrees, so equal phases may be a full turn apart.
        EXPECT_NEAR(PhaseGap(measured[i], expected[i]), 0.0, 1.0) << f[i] << " Hz";
    }
}

// y = x + a x^2 + b x^3: the sweep's second and third harmonics against the stepped sine's.
TEST(Sweep, APolynomialsHarmonicsAgreeWithTheSteppedSine) {
    // At amplitude A = 0.5 the second harmonic is a A^2 / 2 = 0.00125 and the third b A^3 / 4 =
    // 0.000625, against a fundamental of 0.501875: about -52.1 and -58.1 dB.
    const double a = 0.01, b = 0.02;
    std::vector<double> out = Sweep();
    for (double &v : out) v = v + a * v * v + b * v * v * v;
    // The third harmonic of 6000 Hz, 18000 Hz, still lies below the sweep's end.
    const std::vector<double> f = {100.0, 300.0, 1000.0, 3000.0, 6000.0};
    int delay = -1;
    const std::vector<SweepPoint> p = Measure(Record(out, 0), f, &delay);
    for (const SweepPoint &q : p) {
        SCOPED_TRACE(q.frequency);
        std::vector<double> sine(16384);
        for (size_t i = 0; i < sine.size(); ++i) {
            // The amplitude must equal the sweep's, since harmonic levels relative to the
            // fundamental change with it.
            const double x = kSweep.amplitude * std::sin(2.0 * kPi * q.frequency * i / kRate);
            sine[i] = x + a * x * x + b * x * x * x;
        }
        DistortionReadings r = {};
        ASSERT_EQ(DistortionAnalysis(sine.data(), 16384, kRate, &r), 0);
        EXPECT_NEAR(q.harmonicDb[0], r.harmonics[0].levelDbc, 0.5);
        EXPECT_NEAR(q.harmonicDb[1], r.harmonics[1].levelDbc, 0.5);
    }
}

TEST(Sweep, WhatCannotBeAnalysedIsRefused) {
    const std::vector<double> y = Record(Sweep(), 10);
    const std::vector<double> silence(y.size(), 0.0);
    const double f[] = {1000.0};
    SweepPoint p[1] = {};
    int delay = 0;
    SweepPlan reversed = kSweep;
    reversed.endHz = 1.0;
    SweepPlan aboveHalf = kSweep;
    aboveHalf.endHz = kRate;
    // Each row spoils one argument and keeps the others usable, so the code returned points to
    // that argument.
    struct Row {
        const char *name;
        const SweepPlan *sweep;
        const double *y;
        int ny;
        const double *f;
        int count;
        int expected;
    } rows[] = {
        {"no sweep", nullptr, y.data(), int(y.size()), f, 1, ANALYSIS_ERR_NULL_POINTER},
        {"no points", &kSweep, y.data(), int(y.size()), f, 0, ANALYSIS_ERR_COUNT_NOT_POSITIVE},
        {"a recording shorter than the sweep", &kSweep, y.data(), 1000, f, 1,
         ANALYSIS_ERR_COUNT_OUT_OF_RANGE},
        {"a sweep that falls", &reversed, y.data(), int(y.size()), f, 1, ANALYSIS_ERR_BAD_VALUE},
        {"a sweep past half the rate", &aboveHalf, y.data(), int(y.size()), f, 1,
         ANALYSIS_ERR_BAD_VALUE},
        {"silence", &kSweep, silence.data(), int(silence.size()), f, 1, ANALYSIS_ERR_NO_TONE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SweepAnalysis(row.sweep, row.y, row.ny, row.f, row.count, p, &delay),
                  row.expected);
    }
    // 2 Hz lies below the sweep's 5 Hz start.
    const double outside[] = {2.0};
    EXPECT_EQ(SweepAnalysis(&kSweep, y.data(), int(y.size()), outside, 1, p, &delay),
              ANALYSIS_ERR_BAD_VALUE);
}

}  // namespace
