// The report's figures from recordings of its test signal made through known paths: a digital
// loopback, a filter with a delay and a clock offset, and a polynomial nonlinearity whose
// distortion and intermodulation follow in closed form.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <complex>
#include <vector>

#include "analysis/align.h"
#include "analysis/sweep.h"
#include "analysis/tests/biquad.h"
#include "app/core/report.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

// The plan is built once and shared, because AnalyseReport must be given the same plan that the
// stimulus was generated from.
const ReportPlan &Plan() {
    static const ReportPlan plan = MakeReportPlan(kDefaultFormat);
    return plan;
}

// Generated on first use from Plan() and then shared by reference, so a test that distorts or
// filters the signal works on its own copy.
const std::vector<double> &Stimulus() {
    static const std::vector<double> x = ReportStimulus(Plan());
    return x;
}

// Silence goes before and after the signal: Delayed(Stimulus(), 1234) is 1234 + 5000 samples
// longer than the stimulus, so the late end still lies inside the recording. delay must not be
// negative, as it becomes an unsigned size.
std::vector<double> Delayed(const std::vector<double> &x, int delay, int tail = 5000) {
    std::vector<double> y(static_cast<size_t>(delay), 0.0);
    y.insert(y.end(), x.begin(), x.end());
    y.resize(y.size() + tail, 0.0);
    return y;
}

// A key that is absent, null or not a number reads as NaN, which fails every EXPECT_NEAR,
// EXPECT_LT and EXPECT_LE, so a figure left out of the report cannot pass.
double Num(const QJsonObject &o, const char *key) { return o.value(key).toDouble(NAN); }


TEST(Report, TheTestSignalHoldsEveryPartInOrderWithinFullScale) {
    const ReportPlan &plan = Plan();
    EXPECT_EQ(plan.parts.front().kind, REPORT_MARKER);
    EXPECT_EQ(plan.parts.back().kind, REPORT_MARKER);
    int steps = 0;
    for (size_t i = 1; i < plan.parts.size(); ++i) {
        // Strictly greater: at least one frame must separate a part's end from the next part's
        // start.
        EXPECT_GT(plan.parts[i].start, plan.parts[i - 1].start + plan.parts[i - 1].frames);
        if (plan.parts[i].kind == REPORT_STEP) {
            ++steps;
            // Bin-centred on the part analysed.
            const double bins = plan.parts[i].f1 * plan.parts[i].analysedFrames / kRate;
            // The comparison allows a few units in the last place for the multiplication and
            // division, but not a frequency that is really off its bin.
            EXPECT_DOUBLE_EQ(bins, std::round(bins));
        }
    }
    EXPECT_EQ(steps, 31);
    double peak = 0.0;
    for (double v : Stimulus()) peak = std::max(peak, std::fabs(v));
    // Just above 10^(-1/20) = 0.89125, a peak of -1 dBFS.
    EXPECT_LE(peak, 0.8913);
    std::printf("test signal: %.2f s\n", ReportDuration(plan));
}

TEST(Report, ADigitalLoopbackReadsFlatWithItsDelayAndNoDistortion) {
    const QJsonObject r = AnalyseReport(Plan(), Delayed(Stimulus(), 1234));
    ASSERT_TRUE(r.value("error").isNull()) << r.value("error").toString().toStdString();
    EXPECT_LE(Num(r, "flatness_db"), 0.01);
    const QJsonObject response = r.value("response").toObject();
    const QJsonArray f = response.value("frequency_hz").toArray();
    const QJsonArray m = response.value("magnitude_db").toArray();
    const QJsonArray p = response.value("phase_deg").toArray();
    ASSERT_EQ(f.size(), m.size());
    ASSERT_GT(f.size(), 100);
    EXPECT_LE(f.first().toDouble(), 10.0 + 1e-9);
    EXPECT_GE(f.last().toDouble(), 0.44 * kRate);
    for (int i = 0; i < f.size(); ++i) {
        if (f[i].toDouble() < 20.0 || f[i].toDouble() > 20000.0) continue;
        EXPECT_NEAR(m[i].toDouble(), 0.0, 0.005) << f[i].toDouble();
        // The delay must already be out of the phase: 1234 samples are 27.98 periods at 1 kHz,
        // which would otherwise show as about 10073 degrees of lag.
        EXPECT_NEAR(p[i].toDouble(), 0.0, 0.1) << f[i].toDouble();
    }
    const QJsonObject loop = r.value("loopback").toObject();
    EXPECT_NEAR(Num(loop, "delay_samples"), 1234.0, 0.01);
    EXPECT_NEAR(Num(loop, "drift_ppm"), 0.0, 0.1);
    EXPECT_NEAR(Num(loop, "gain_db"), 0.0, 0.001);
    EXPECT_LT(Num(r, "thd_db"), -150.0);
    EXPECT_LT(Num(r, "imd_smpte_db"), -150.0);
    EXPECT_LT(Num(r, "imd_ccif_db"), -150.0);
    EXPECT_EQ(r.value("thd_vs_frequency").toArray().size(), 31);
    EXPECT_TRUE(r.value("crosstalk").isNull());
    EXPECT_TRUE(r.value("warnings").toArray().isEmpty());
}

TEST(Report, AFilterWithADelayAndAClockOffsetReadsItsOwnResponse) {
    Biquad hp = Butterworth(100.0, true, kRate);
    Biquad lp = Butterworth(10000.0, false, kRate);
    std::vector<double> out = Stimulus();
    // Each filter carries its state from one sample to the next, so the samples must pass in
    // order, once. The factor 0.5 does not enter the expected response, which is relative to 1
    // kHz.
    for (double &v : out) v = 0.5 * lp.Step(hp.Step(v));  // and -6 dB
    const std::vector<double> delayed = Delayed(out, 441);  // 10 ms
    // The recorder's clock runs 100 ppm fast: it takes 1.0001 frames per frame of the signal.
    const double ratio = 1.0 + 100e-6;
    // Output frame i is read at input position i / ratio, so the last one still falls within the
    // delayed signal. 1,000,000 frames become 1,000,100, which must read as a drift of +100 ppm.
    std::vector<double> y(static_cast<size_t>(delayed.size() * ratio));
    ASSERT_EQ(AlignResample(delayed.data(), static_cast<int>(delayed.size()), 0.0, 1.0 / ratio,
                            static_cast<int>(y.size()), y.data()), 0);
    const QJsonObject r = AnalyseReport(Plan(), y);
    ASSERT_TRUE(r.value("error").isNull()) << r.value("error").toString().toStdString();
    EXPECT_NEAR(Num(r.value("loopback").toObject(), "drift_ppm"), 100.0, 0.5);
    const QJsonObject response = r.value("response").toObject();
    const QJsonArray f = response.value("frequency_hz").toArray();
    const QJsonArray m = response.value("magnitude_db").toArray();
    const QJsonArray p = response.value("phase_deg").toArray();
    std::vector<double> band, expected, measured;
    const double at1k = std::abs(hp.At(1000.0) * lp.At(1000.0));
    for (int i = 0; i < f.size(); ++i) {
        const double hz = f[i].toDouble();
        if (hz < 20.0 || hz > 20000.0) continue;
        const std::complex<double> h = hp.At(hz) * lp.At(hz);
        EXPECT_NEAR(m[i].toDouble(), 20.0 * std::log10(std::abs(h) / at1k), 0.05) << hz;
        band.push_back(hz);
        expected.push_back(std::arg(h) * 180.0 / kPi);
        measured.push_back(p[i].toDouble());
    }
    // The filter's own phase, with its delay taken out the same way.
    double rest = 0.0;
    // expected is rewritten in place, so this must come before the comparison. The filters have a
    // delay of their own, and the report's phase has lost that along with the 441 samples.
    ASSERT_EQ(SweepRemoveDelay(band.data(), expected.data(), static_cast<int>(band.size()), kRate,
                               20.0, 20000.0, &rest), 0);
    for (size_t i = 0; i < band.size(); ++i) {
        // Phases that differ by a whole turn are equal: 179.8 against -179.9 gives 359.7, which
        // folds to -0.3 degrees.
        double gap = std::fmod(measured[i] - expected[i], 360.0);
        if (gap > 180.0) gap -= 360.0;
        if (gap < -180.0) gap += 360.0;
        EXPECT_NEAR(gap, 0.0, 1.0) << band[i];
    }
}

TEST(Report, APolynomialReadsItsClosedFormDistortionAndIntermodulation) {
    const double a = 2e-3, b = 3e-3;
    std::vector<double> y = Stimulus();
    // With the stimulus peaking at 0.8913 the result stays below 0.896, so nothing here nears full
    // scale and the polynomial is the only distortion.
    for (double &v : y) v = v + a * v * v + b * v * v * v;
    const QJsonObject r = AnalyseReport(Plan(), Delayed(y, 100));
    ASSERT_TRUE(r.value("error").isNull()) << r.value("error").toString().toStdString();

    // THD of a sine of amplitude A: harmonics a A^2 / 2 and b A^3 / 4 over A + 3/4 b A^3.
    auto thd = [a, b](double amp) {
        // From sin^2 = (1 - cos 2x) / 2 and sin^3 = (3 sin x - sin 3x) / 4. At amplitude 0.8913,
        // h2 is 7.94e-4 and h3 5.31e-4 over 0.8928, a THD of -59.4 dB.
        const double h2 = a * amp * amp / 2.0, h3 = b * amp * amp * amp / 4.0;
        return 20.0 * std::log10(std::hypot(h2, h3) / (amp + 0.75 * b * amp * amp * amp));
    };
    EXPECT_NEAR(Num(r, "thd_db"), thd(std::pow(10.0, -1.0 / 20.0)), 0.2);
    // SMPTE, amplitudes a1 = 4 a2: sidebands a a1 a2 at f2 +- f1, 3/4 b a1^2 a2 at f2 +- 2 f1.
    const double peak = std::pow(10.0, -1.0 / 20.0);
    const double s1 = 0.8 * peak, s2 = 0.2 * peak;
    // The cubic term also raises the carrier: 1.5 b s1^2 s2 through the other tone and 0.75 b s2^3
    // through itself.
    const double carrier = s2 + b * (1.5 * s1 * s1 * s2 + 0.75 * s2 * s2 * s2);
    // The two sidebands of a pair add as amplitudes, hence twice the single-sideband terms; the
    // two orders then add as powers. The result is about 0.365 %, or -48.8 dB.
    const double smpte = std::hypot(2.0 * a * s1 * s2, 1.5 * b * s1 * s1 * s2) / carrier;
    EXPECT_NEAR(Num(r, "imd_smpte_db"), 20.0 * std::log10(smpte), 0.2);
    EXPECT_NEAR(Num(r, "imd_smpte_percent"), 100.0 * smpte, 100.0 * smpte * 0.03);
    // CCIF, equal amplitudes c: the difference tone a c^2 over the two tones' sum.
    const double c = 0.5 * peak;
    // 2.25 is 0.75 from the tone's own cube plus 1.5 from the other, equal tone. The expected
    // ratio comes to about -67.0 dB.
    const double tone = c + b * 2.25 * c * c * c;
    EXPECT_NEAR(Num(r, "imd_ccif_db"), 20.0 * std::log10(a * c * c / (2.0 * tone)), 0.2);

    // The sweep's harmonics against the stepped sines' THD, where both are read.
    const QJsonObject sweep = r.value("sweep_harmonics").toObject();
    const QJsonArray hf = sweep.value("frequency_hz").toArray();
    const QJsonArray h2 = sweep.value("h2_db").toArray();
    const QJsonArray h3 = sweep.value("h3_db").toArray();
    int compared = 0;
    for (const QJsonValue step : r.value("thd_vs_frequency").toArray()) {
        const double hz = step.toObject().value("frequency_hz").toDouble();
        if (hz < 50.0 || hz > 5000.0) continue;
        // The sweep point nearest the step's frequency.
        int best = 0;
        for (int i = 1; i < hf.size(); ++i) {
            // Distance is taken as a frequency ratio: for 1000 Hz, 1095 is nearer than 910, though
            // it is further off in Hz.
            if (std::fabs(std::log(hf[i].toDouble() / hz)) < std::fabs(std::log(hf[best].toDouble() / hz))) best = i;
        }
        // A cubic polynomial makes no harmonic of a single sine above the third, so the powers of
        // H2 and H3 add up to the whole THD.
        const double sweepThd = 10.0 * std::log10(std::pow(10.0, h2[best].toDouble() / 10.0) +
                                                  std::pow(10.0, h3[best].toDouble() / 10.0));
        EXPECT_NEAR(sweepThd, step.toObject().value("thd_db").toDouble(), 0.5) << hz;
        ++compared;
    }
    // Without this count, an empty step list or one outside the compared range would pass with
    // nothing checked.
    EXPECT_GT(compared, 15);
}

TEST(Report, ARecordingWithoutTheSignalIsRefusedWithItsReason) {
    // Longer than the whole signal, so the refusal must come from the marker search and not from
    // the length.
    const QJsonObject silent = AnalyseReport(Plan(), std::vector<double>(Plan().totalFrames + 100, 0.0));
    EXPECT_TRUE(silent.value("error").toString().contains("marker")) << silent.value("error").toString().toStdString();
    const QJsonObject shortOne = AnalyseReport(Plan(), std::vector<double>(1000, 0.0));
    EXPECT_TRUE(shortOne.value("error").toString().contains("shorter")) << shortOne.value("error").toString().toStdString();
}

}  // namespace
