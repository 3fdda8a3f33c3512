// Integrity of a captured tone: the fundamental fitted segment by segment against the fit
// of the whole, each deviation measured in the noise the segments themselves show.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "analysis/distortion.h"
#include "analysis/integrity.h"
#include "analysis/internal.h"
#include "analysis/tone_fit.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kSigmas = 6.0;             // a deviation beyond this is no noise
constexpr double kMinLevelDb = 0.001;       // nor is one smaller than these
constexpr double kMinPhaseRad = 1e-5;
constexpr double kMinFrequencyPpm = 0.01;
constexpr double kMinGainDb = 0.01;
constexpr int kMinSegmentSamples = 256;
constexpr double kLoopbackTolerance = 0.01;

struct Segment {
    double amplitude;
    double phase;     // of c cos + s sin = A cos(theta - phase)
    double variance;  // of the residual per sample
};

struct Scratch {
    double *block = nullptr;
    ~Scratch() { std::free(block); }
};

double Median(double *v, int count)
{
    std::nth_element(v, v + count / 2, v + count);
    return v[count / 2];
}

// Plain least squares of a + c cos(theta) + s sin(theta), theta = omega (i - centre), over
// y[0 .. m-1] at capture indices from .. from + m - 1.
Segment FitSegment(const double *y, int m, int from, double omega, double centre)
{
    double s1 = 0, sc = 0, ss = 0, scc = 0, scs = 0, sss = 0, sy = 0, syc = 0, sys = 0, syy = 0;
    for (int i = 0; i < m; ++i) {
        // Exact angles: a segment is short and this runs once per sample.
        const double theta = omega * (from + i - centre);
        const double c = std::cos(theta), s = std::sin(theta);
        s1 += 1.0;
        sc += c;
        ss += s;
        scc += c * c;
        scs += c * s;
        sss += s * s;
        sy += y[i];
        syc += y[i] * c;
        sys += y[i] * s;
        syy += y[i] * y[i];
    }
    // Solve the 3 x 3 normal equations by Cramer's rule (well conditioned over two periods).
    const double g[3][3] = {{s1, sc, ss}, {sc, scc, scs}, {ss, scs, sss}};
    const double b[3] = {sy, syc, sys};
    const auto det3 = [](const double (&a)[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det3(g);
    double x[3] = {};
    for (int k = 0; k < 3; ++k) {
        double a[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) a[i][j] = j == k ? b[i] : g[i][j];
        x[k] = d != 0.0 ? det3(a) / d : 0.0;
    }
    // Residual sum of squares from the normal equations: y'y - x'b.
    const double rss = std::max(syy - (x[0] * b[0] + x[1] * b[1] + x[2] * b[2]), 0.0);
    return {std::hypot(x[1], x[2]), std::atan2(x[2], x[1]), rss / std::max(m - 3, 1)};
}

// Least-squares slope of v[first .. last] against the index, and its variance when each
// value has variance unit.
double Slope(const double *v, int first, int last, double unit, double *variance)
{
    const int h = last - first + 1;
    double mean = 0.0, meanV = 0.0;
    for (int i = first; i <= last; ++i) {
        mean += i;
        meanV += v[i];
    }
    mean /= h;
    meanV /= h;
    double sxx = 0.0, sxy = 0.0;
    for (int i = first; i <= last; ++i) {
        sxx += (i - mean) * (i - mean);
        sxy += (i - mean) * (v[i] - meanV);
    }
    *variance = sxx > 0.0 ? unit / sxx : HUGE_VAL;
    return sxx > 0.0 ? sxy / sxx : 0.0;
}

}  // namespace

extern "C" int IntegrityCheck(const double *x, int n, double sampleRate, double playedFrequency,
                              double playedLevelDbfs, const DistortionOptions *options,
                              IntegrityReadings *r)
{
    using namespace analysis::internal;
    if (!x || !r) return ANALYSIS_ERR_NULL_POINTER;
    if (const int status = CheckCapture(n, sampleRate)) return status;
    if (const int status = CheckOptions(options, sampleRate)) return status;
    if (!std::isfinite(playedFrequency) || !(playedFrequency >= 0.0) ||
        !(playedFrequency < 0.5 * sampleRate) || !std::isfinite(playedLevelDbfs))
        return ANALYSIS_ERR_BAD_VALUE;
    if (const int status = CheckSamples(x, n)) return status;

    DistortionReadings received{};
    DistortionUncertainty bounds{};
    ToneFit fit;
    const bool loopback = playedFrequency > 0.0;
    const int status =
        AnalyseTone(x, n, sampleRate, loopback ? playedFrequency * (1.0 - kLoopbackTolerance) : 0.0,
                    loopback ? playedFrequency * (1.0 + kLoopbackTolerance) : HUGE_VAL, options,
                    &received, &bounds, &fit);
    if (status) return status;
    if (loopback && !(std::fabs(received.fundamentalFrequency / playedFrequency - 1.0) <=
                      kLoopbackTolerance))
        return ANALYSIS_ERR_NO_TONE;

    // A tone that arrived within the capture is checked from 32 samples after its onset,
    // which the change point places only to a sample or so.
    const int length = received.toneSamples - (received.toneStart > 0 ? 32 : 0);
    const double period = kTwoPi / fit.omega;
    const double shortest = std::max(static_cast<double>(kMinSegmentSamples), std::ceil(2.0 * period));
    const int segments = static_cast<int>(std::min<double>(INTEGRITY_MAX_SEGMENTS, length / shortest));
    if (segments < INTEGRITY_MIN_SEGMENTS) return ANALYSIS_ERR_TONE_TOO_LOW;
    const int m = length / segments;
    const int from = n - segments * m;  // the remainder is left at the tone's start

    std::size_t bytes = 0;
    if (!ScratchBytes(static_cast<std::size_t>(segments * m), &bytes)) return ANALYSIS_ERR_NO_MEMORY;
    Scratch scratch;
    scratch.block = static_cast<double *>(AllocateScratch(bytes));
    if (!scratch.block) return ANALYSIS_ERR_NO_MEMORY;
    double *y = scratch.block;
    // The capture less DC, harmonics and other lines: the fundamental and the noise.
    EvaluateTone(fit, 2, from, segments * m, y);
    for (int i = 0; i < segments * m; ++i) y[i] = x[from + i] - fit.dc - y[i];

    Segment fits[INTEGRITY_MAX_SEGMENTS];
    double sorted[INTEGRITY_MAX_SEGMENTS];
    for (int k = 0; k < segments; ++k) fits[k] = FitSegment(y + k * m, m, from + k * m, fit.omega, fit.centre);
    for (int k = 0; k < segments; ++k) sorted[k] = fits[k].variance;
    const double variance = Median(sorted, segments);
    for (int k = 0; k < segments; ++k) sorted[k] = fits[k].amplitude;
    const double amplitude = Median(sorted, segments);
    const double amplitudeSd = std::sqrt(2.0 * variance / m);

    IntegrityReadings out{};
    out.segments = segments;
    out.segmentSamples = m;
    out.firstSuspectSegment = -1;
    const auto suspect = [&](int k) {
        if (out.firstSuspectSegment < 0 || k < out.firstSuspectSegment) out.firstSuspectSegment = k;
    };

    // Level.
    int valid[INTEGRITY_MAX_SEGMENTS];
    int validCount = 0;
    for (int k = 0; k < segments; ++k) {
        const double deviation = fits[k].amplitude - amplitude;
        const double sigma = amplitudeSd > 0.0 ? std::fabs(deviation) / amplitudeSd : HUGE_VAL;
        const double db = amplitude > 0.0 && fits[k].amplitude > 0.0
                              ? 20.0 * std::log10(fits[k].amplitude / amplitude)
                              : -300.0;
        if (std::fabs(db) > std::fabs(out.levelDeviationDb)) out.levelDeviationDb = db;
        out.levelDeviationSigma = std::max(out.levelDeviationSigma, sigma);
        if (sigma > kSigmas && std::fabs(db) > kMinLevelDb) {
            out.levelJump = 1;
            suspect(k);
        }
        if (fits[k].amplitude > 0.5 * amplitude) valid[validCount++] = k;
    }

    // Phase: unwrapped from segment to segment, against the line through them.
    if (validCount >= INTEGRITY_MIN_SEGMENTS && amplitude > 0.0) {
        double v[INTEGRITY_MAX_SEGMENTS];  // indexed by segment; only valid ones are set
        double previous = fits[valid[0]].phase;
        v[0] = previous;
        for (int i = 1; i < validCount; ++i) {
            double step = fits[valid[i]].phase - previous;
            step -= kTwoPi * std::floor((step + kPi) / kTwoPi);
            v[i] = v[i - 1] + step;
            previous = fits[valid[i]].phase;
        }
        const double phaseSd = amplitudeSd / amplitude;
        const double unit = phaseSd * phaseSd;
        double slopeVariance = 0.0;
        const double slope = Slope(v, 0, validCount - 1, unit, &slopeVariance);
        double mean = 0.0, meanIndex = 0.0;
        for (int i = 0; i < validCount; ++i) {
            mean += v[i];
            meanIndex += i;
        }
        mean /= validCount;
        meanIndex /= validCount;
        for (int i = 0; i < validCount; ++i) {
            const double deviation = v[i] - (mean + slope * (i - meanIndex));
            const double sigma = phaseSd > 0.0 ? std::fabs(deviation) / phaseSd : HUGE_VAL;
            if (std::fabs(deviation) > std::fabs(out.phaseDeviationRad)) out.phaseDeviationRad = deviation;
            out.phaseDeviationSigma = std::max(out.phaseDeviationSigma, sigma);
            if (sigma > kSigmas && std::fabs(deviation) > kMinPhaseRad) {
                out.phaseJump = 1;
                suspect(valid[i]);
            }
        }
        // Frequency: the slopes of the two halves (in rad per segment of m samples; the
        // segments' indices among the valid ones stand for their places).
        const int half = validCount / 2;
        double firstVariance = 0.0, secondVariance = 0.0;
        const double first = Slope(v, 0, half - 1, unit, &firstVariance);
        const double second = Slope(v, half, validCount - 1, unit, &secondVariance);
        const double change = second - first;
        // A phase that grows by d per segment is a frequency lower by d / (omega m).
        out.frequencyChangePpm = -change / (fit.omega * m) * 1e6;
        const double sd = std::sqrt(firstVariance + secondVariance);
        out.frequencyChangeSigma = sd > 0.0 ? std::fabs(change) / sd : HUGE_VAL;
        if (out.frequencyChangeSigma > kSigmas && std::fabs(out.frequencyChangePpm) > kMinFrequencyPpm) {
            out.frequencyChange = 1;
            suspect(valid[half]);
        }
    }
    out.pathChanged = out.levelJump || out.phaseJump || out.frequencyChange;
    if (loopback) {
        out.gainDb = received.fundamentalLevel - playedLevelDbfs;
        out.gainAboveUnity = out.gainDb > bounds.levelDb + kMinGainDb ? 1 : 0;
    }
    *r = out;
    return 0;
}
