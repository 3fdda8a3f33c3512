/*
 * Builds an exponential sine sweep and measures a path from a recording of it. The analysis
 * generates the sweep again from the plan, divides the recording's spectrum by the sweep's and
 * returns to time, where the linear response stands at the path's delay and each harmonic's
 * response earlier, by an amount fixed by its order. Windows cut these apart, and their transforms
 * at the requested frequencies give magnitude, phase and harmonic levels. The plan must therefore
 * be the one that was played. A separate step fits a delay to a phase curve and removes it; no
 * state is kept between calls.
 */
#include "analysis/sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kRegularisation = 1e-10;  // 100 dB below the sweep's largest bin
constexpr int kHighestOrder = 10;          // the linear response ends before this one's
constexpr int kMinSeparation = 64;         // samples between the linear and 2nd responses
constexpr double kPeakShare = 1e-4;        // the peak's share of the response's energy
constexpr int kReseed = 256;               // samples between exact phasors of a recurrence
constexpr double kFloorDb = -300.0;
// A square of 1e200 still leaves ample room below the largest double, about 1.8e308, for sums over
// the recording.
constexpr double kMaxMagnitude = 1e100;

// Leaves the sample count to the callers, which test it first. Once this holds, the logarithm in
// RateConstant is positive and its division is sound.
bool PlanHolds(const SweepPlan &s) {
    return std::isfinite(s.startHz) && std::isfinite(s.endHz) && std::isfinite(s.sampleRate) &&
           std::isfinite(s.amplitude) && s.startHz > 0.0 && s.endHz > s.startHz &&
           s.sampleRate > 0.0 && s.endHz < s.sampleRate / 2.0 && s.amplitude > 0.0 &&
           s.amplitude <= 1.0;
}

// The sweep's rate constant, seconds: the time it takes to rise by a factor e.
double RateConstant(const SweepPlan &s) {
    // 10 s from 20 Hz to 20000 Hz give 10 / ln 1000 = 1.448 s.
    return (s.samples / s.sampleRate) / std::log(s.endHz / s.startHz);
}

// A response cut out of h (circular, length m) about centre: offsets -before .. after,
// tapered with half-Hann ramps over the outer half of each side.
struct Cut {
    std::vector<double> w;  // weighted samples, offset j at index j + before
    int before = 0;
};

Cut CutOut(const std::vector<double> &h, int m, long centre, int before, int after) {
    Cut c;
    c.before = before;
    c.w.resize(static_cast<size_t>(before) + after + 1);
    for (int j = -before; j <= after; ++j) {
        double taper = 1.0;
        const int side = j < 0 ? before : after;
        const int from = side / 2;  // the ramp's start, in |offset|
        const int ramp = side - from;
        const int a = std::abs(j);
        // With side = 100 the ramp starts at 50: the weight is 0.5 at offset 75 and 0 at 100. A
        // side of 0 has no ramp, and the test on ramp avoids dividing by it.
        if (ramp > 0 && a > from) taper = 0.5 * (1.0 + std::cos(kPi * (a - from) / ramp));
        // The remainder of a negative number is negative in C++, hence the second step: -3 with m
        // = 8 becomes 5. Harmonic centres ahead of sample 0 rely on this.
        const long index = ((centre + j) % m + m) % m;
        c.w[static_cast<size_t>(j + before)] = taper * h[static_cast<size_t>(index)];
    }
    return c;
}

// sum over offsets j of w[j] e^{-i omega j}.
void Transform(const Cut &c, double omega, double *re, double *im) {
    double sr = 0.0;
    double si = 0.0;
    double cr = 0.0;
    double ci = 0.0;
    const double stepR = std::cos(omega);
    const double stepI = -std::sin(omega);
    const int count = static_cast<int>(c.w.size());
    for (int i = 0; i < count; ++i) {
        // The recurrence gathers rounding error with each product, so the phasor is computed
        // afresh at intervals. Its angle counts from the cut's centre, which keeps the delay to
        // that centre out of the phase.
        if (i % kReseed == 0) {
            const double angle = -omega * (i - c.before);
            cr = std::cos(angle);
            ci = std::sin(angle);
        }
        sr += c.w[static_cast<size_t>(i)] * cr;
        si += c.w[static_cast<size_t>(i)] * ci;
        const double nr = cr * stepR - ci * stepI;
        ci = cr * stepI + ci * stepR;
        cr = nr;
    }
    *re = sr;
    *im = si;
}

double Db(double ratio) {
    // Zero and NaN both fail the comparison and give the floor, so no logarithm of zero is taken.
    return ratio > 0.0 ? std::max(20.0 * std::log10(ratio), kFloorDb) : kFloorDb;
}

}  // namespace

int SweepSignal(const SweepPlan *sweep, double *x) {
    if (sweep == nullptr || x == nullptr) return ANALYSIS_ERR_NULL_POINTER;
    if (sweep->samples < SWEEP_MIN_SAMPLES || sweep->samples > SWEEP_MAX_SAMPLES) {
        return ANALYSIS_ERR_COUNT_OUT_OF_RANGE;
    }
    if (!PlanHolds(*sweep)) return ANALYSIS_ERR_BAD_VALUE;
    const double l = RateConstant(*sweep);
    const int n = sweep->samples;
    for (int i = 0; i < n; ++i) {
        const double t = i / sweep->sampleRate;
        // The phase is the integral of startHz e^(t/l), so the frequency reaches endHz after l
        // ln(endHz / startHz), the sweep's length. expm1 keeps the digits that e^(t/l) - 1 would
        // lose for small t.
        double v = sweep->amplitude * std::sin(kTwoPi * sweep->startHz * l * std::expm1(t / l));
        // Distance to the nearer end: one raised-cosine ramp serves both fades, and the first and
        // last samples are 0.
        const int edge = std::min(i, n - 1 - i);
        if (edge < SWEEP_FADE_SAMPLES) v *= 0.5 * (1.0 - std::cos(kPi * edge / static_cast<double>(SWEEP_FADE_SAMPLES)));
        x[i] = v;
    }
    return 0;
}

namespace {

// Outputs are written only after the last step that can fail, so an error leaves points and
// delaySamples untouched.
int Analyse(const SweepPlan *sweep, const double *y, int ny, const double *frequencies, int count,
            SweepPoint *points, int *delaySamples) {
    if (sweep == nullptr || y == nullptr || frequencies == nullptr || points == nullptr ||
        delaySamples == nullptr) {
        return ANALYSIS_ERR_NULL_POINTER;
    }
    if (count < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    if (sweep->samples < SWEEP_MIN_SAMPLES || sweep->samples > SWEEP_MAX_SAMPLES ||
        ny < sweep->samples || ny > SWEEP_MAX_SAMPLES) {
        return ANALYSIS_ERR_COUNT_OUT_OF_RANGE;
    }
    if (!PlanHolds(*sweep)) return ANALYSIS_ERR_BAD_VALUE;
    const double rate = sweep->sampleRate;
    const double l = RateConstant(*sweep) * rate;  // samples
    // The 2nd harmonic's response lies l ln 2 samples before the linear one and the cut is made
    // halfway, so each side keeps at least kMinSeparation samples.
    if (l * std::log(2.0) < 2 * kMinSeparation) return ANALYSIS_ERR_BAD_VALUE;
    for (int i = 0; i < count; ++i) {
        if (!(frequencies[i] >= sweep->startHz && frequencies[i] <= sweep->endHz)) {
            return ANALYSIS_ERR_BAD_VALUE;
        }
    }
    for (int i = 0; i < ny; ++i) {
        // Written as a negated comparison so that NaN is refused along with infinities and huge
        // values.
        if (!(std::fabs(y[i]) <= kMaxMagnitude)) return ANALYSIS_ERR_BAD_SAMPLE;
    }

    // Zero padding to at least twice the recording leaves room for responses at negative times,
    // which wrap to the end of the circular result.
    int m = 1;
    while (m < 2 * ny) m *= 2;
    const int log2m = analysis::internal::Log2Of(m);
    std::vector<double> xs(m, 0.0);
    std::vector<double> ys(m, 0.0);
    if (SweepSignal(sweep, xs.data()) != 0) return ANALYSIS_ERR_BAD_VALUE;
    std::copy(y, y + ny, ys.begin());
    SpReFFT(xs.data(), m, log2m);
    SpReFFT(ys.data(), m, log2m);

    // H = Y X* / (|X|^2 + eps max |X|^2), in the packed layout.
    const int half = m / 2;
    double largest = std::max(xs[0] * xs[0], xs[half] * xs[half]);
    for (int k = 1; k < half; ++k) largest = std::max(largest, xs[k] * xs[k] + xs[m - k] * xs[m - k]);
    // Where the sweep has little energy, eps dominates the divisor and pulls the quotient towards
    // 0 instead of amplifying noise; a bin with power equal to eps is halved.
    const double eps = kRegularisation * largest;
    std::vector<double> hs(m, 0.0);
    hs[0] = xs[0] * ys[0] / (xs[0] * xs[0] + eps);
    hs[half] = xs[half] * ys[half] / (xs[half] * xs[half] + eps);
    for (int k = 1; k < half; ++k) {
        // The packed layout holds bin k's real part at k and its imaginary part at m - k; bins 0
        // and half are purely real and were handled above.
        const double xr = xs[k], xi = xs[m - k], yr = ys[k], yi = ys[m - k];
        const double d = xr * xr + xi * xi + eps;
        hs[k] = (yr * xr + yi * xi) / d;
        hs[m - k] = (yi * xr - yr * xi) / d;
    }
    std::vector<double> h(m);
    if (!analysis::internal::InverseRealTransform(hs.data(), log2m, h.data())) {
        return ANALYSIS_ERR_NO_MEMORY;
    }

    // The linear response's peak lies at the delay: from 0 to what the recording leaves.
    const int latest = ny - sweep->samples;
    int peak = 0;
    double energy = 0.0;
    for (int i = 0; i < m; ++i) energy += h[static_cast<size_t>(i)] * h[static_cast<size_t>(i)];
    for (int i = 1; i <= latest; ++i) {
        // Magnitudes are compared, so a path that inverts polarity is found too; on a tie the
        // earliest sample stays.
        if (std::fabs(h[static_cast<size_t>(i)]) > std::fabs(h[static_cast<size_t>(peak)])) peak = i;
    }
    const double top = h[static_cast<size_t>(peak)] * h[static_cast<size_t>(peak)];
    // Silence has no energy, and a recording unrelated to the sweep spreads its energy without a
    // distinct peak; both end here.
    if (!(energy > 0.0) || !(top >= kPeakShare * energy)) return ANALYSIS_ERR_NO_TONE;

    // Halfway to the 2nd harmonic's response before the peak; up to the last harmonic's after.
    const int before = static_cast<int>(0.5 * l * std::log(2.0));
    const int after = std::max(0, m - static_cast<int>(l * std::log(double(kHighestOrder))) - before);
    const Cut linear = CutOut(h, m, peak, before, after);
    Cut harmonic[SWEEP_HARMONICS];
    for (int k = 2; k < 2 + SWEEP_HARMONICS; ++k) {
        // The k-th harmonic passes a given frequency l ln k samples before the sweep does, so its
        // response is that much early. For l = 10000 and k = 2 that is 6931 samples, with 2027
        // kept before and 3465 after, each half the gap to the neighbouring order.
        const long centre = peak - std::lround(l * std::log(double(k)));
        harmonic[k - 2] = CutOut(h, m, centre,
                                 static_cast<int>(0.5 * l * std::log((k + 1.0) / k)),
                                 static_cast<int>(0.5 * l * std::log(k / (k - 1.0))));
    }

    const double top2 = std::min(sweep->endHz, rate / 2.0);
    for (int i = 0; i < count; ++i) {
        const double f = frequencies[i];
        const double omega = kTwoPi * f / rate;
        double re = 0.0;
        double im = 0.0;
        Transform(linear, omega, &re, &im);
        const double magnitude = std::hypot(re, im);
        SweepPoint &p = points[i];
        p.frequency = f;
        p.magnitudeDb = Db(magnitude);
        double phase = std::atan2(im, re) * 180.0 / kPi;
        if (phase <= -180.0) phase += 360.0;
        p.phaseDeg = phase;
        for (int k = 2; k < 2 + SWEEP_HARMONICS; ++k) {
            // The sweep holds nothing above its end frequency to divide by: with an end of 20000
            // Hz and f = 7000 Hz, order 2 is read at 14000 Hz and order 3 gets the floor.
            if (k * f >= top2 || !(magnitude > 0.0)) {
                p.harmonicDb[k - 2] = kFloorDb;
                continue;
            }
            double hr = 0.0;
            double hi = 0.0;
            // Read at the harmonic's own frequency but reported against the linear response at f,
            // the frequency that excited it.
            Transform(harmonic[k - 2], k * omega, &hr, &hi);
            p.harmonicDb[k - 2] = Db(std::hypot(hr, hi) / magnitude);
        }
    }
    *delaySamples = peak;
    return 0;
}

}  // namespace

int SweepAnalysis(const SweepPlan *sweep, const double *y, int ny, const double *frequencies,
                  int count, SweepPoint *points, int *delaySamples) {
    // The library throws nothing: a recording too long for the memory at hand is a status.
    try {
        return Analyse(sweep, y, ny, frequencies, count, points, delaySamples);
    } catch (const std::bad_alloc &) {
        return ANALYSIS_ERR_NO_MEMORY;
    }
}

int SweepRemoveDelay(const double *frequency, double *phaseDeg, int count, double sampleRate,
                     double lowHz, double highHz, double *delaySamples) {
    if (frequency == nullptr || phaseDeg == nullptr || delaySamples == nullptr) {
        return ANALYSIS_ERR_NULL_POINTER;
    }
    if (count < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    if (!(std::isfinite(sampleRate) && sampleRate > 0.0)) return ANALYSIS_ERR_BAD_VALUE;
    std::vector<double> unwrapped;
    try {
        unwrapped.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return ANALYSIS_ERR_NO_MEMORY;
    }
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(frequency[i]) || !std::isfinite(phaseDeg[i])) return ANALYSIS_ERR_BAD_VALUE;
        unwrapped[i] = phaseDeg[i];
        if (i > 0) {
            // The nearest whole number of turns is removed, so true steps between neighbouring
            // points must stay under 180 degrees. From 170 to -170 the step is -340, and the
            // second point becomes 190.
            const double step = unwrapped[i] - unwrapped[i - 1];
            unwrapped[i] -= 360.0 * std::round(step / 360.0);
        }
    }
    // The line through the origin: a delay turns the phase by -360 f d / rate degrees.
    double sff = 0.0;
    double sfp = 0.0;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        if (frequency[i] < lowHz || frequency[i] > highHz) continue;
        sff += frequency[i] * frequency[i];
        sfp += frequency[i] * unwrapped[i];
        ++used;
    }
    // Nothing has been written to phaseDeg yet, so a band with fewer than two points leaves the
    // caller's phases as they were.
    if (used < 2 || !(sff > 0.0)) return ANALYSIS_ERR_BAD_VALUE;
    // Least squares for a line without offset. At 48000 Hz, -0.015 degrees per Hz is a delay of 2
    // samples.
    const double slope = sfp / sff;  // degrees per Hz
    // Points outside the band did not shape the fit but are corrected as well, and each phase is
    // wrapped back to above -180 and up to 180.
    for (int i = 0; i < count; ++i) {
        double p = unwrapped[i] - slope * frequency[i];
        p -= 360.0 * std::round(p / 360.0);
        if (p <= -180.0) p += 360.0;
        phaseDeg[i] = p;
    }
    *delaySamples = -slope * sampleRate / 360.0;
    return 0;
}
