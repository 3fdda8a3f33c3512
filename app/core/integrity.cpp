// Whether a capture's figures can be trusted: segment fits of the tone, the gain, and the
// stretches a device loses or repeats. The method and its limits are in the header.
#include "app/core/integrity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kSegmentTarget = 1024;   // samples; segments are whole periods of at least this
constexpr int kMinPeriods = 2;
constexpr int kMinSegments = 3;
constexpr int kGuard = 16;             // samples after the arrival left to the onset
constexpr int kMinZeroRun = 16;        // samples
constexpr int kMaxZeroRun = 256;       // a weaker or lower tone crosses zero too slowly
constexpr int kMinRepeat = 32;         // samples
constexpr int kMaxRepeat = 1024;
constexpr double kRepeatPhaseTolerance = 1e-3;  // cycles

std::string Format(const char *format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Solves the k x k system a (row-major) b in place by Gaussian elimination with pivoting;
// false when it is singular.
bool Solve(int k, double a[3][3], double b[3]) {
    for (int c = 0; c < k; c++) {
        int p = c;
        for (int r = c + 1; r < k; r++) {
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        }
        if (!(std::fabs(a[p][c]) > 0.0)) return false;
        std::swap(a[p], a[c]);
        std::swap(b[p], b[c]);
        for (int r = c + 1; r < k; r++) {
            const double f = a[r][c] / a[c][c];
            for (int j = c; j < k; j++) a[r][j] -= f * a[c][j];
            b[r] -= f * b[c];
        }
    }
    for (int c = k - 1; c >= 0; c--) {
        for (int j = c + 1; j < k; j++) b[c] -= a[c][j] * b[j];
        b[c] /= a[c][c];
    }
    return true;
}

// Least squares of y over k basis columns (rows of basis: one per point); the residual sum of
// squares, or infinity when the columns are dependent.
double ResidualSquares(const std::vector<double> &y, const std::vector<std::array<double, 3>> &basis,
                       int k) {
    double a[3][3] = {};
    double b[3] = {};
    for (size_t i = 0; i < y.size(); i++) {
        for (int r = 0; r < k; r++) {
            b[r] += basis[i][r] * y[i];
            for (int c = 0; c < k; c++) a[r][c] += basis[i][r] * basis[i][c];
        }
    }
    if (!Solve(k, a, b)) return HUGE_VAL;
    double ss = 0.0;
    for (size_t i = 0; i < y.size(); i++) {
        double fit = 0.0;
        for (int r = 0; r < k; r++) fit += b[r] * basis[i][r];
        ss += (y[i] - fit) * (y[i] - fit);
    }
    return ss;
}

struct Segment {
    int start;
    double amplitude;  // full-scale units
    double phase;      // rad, of amplitude * sin(w n + phase) with n the capture's sample
    double variance;   // of the residual, per sample
};

// a cos(w n) + b sin(w n) + c over x[start .. start + length - 1].
Segment FitSegment(const double *x, int start, int length, double w) {
    double a[3][3] = {};
    double b[3] = {};
    for (int n = start; n < start + length; n++) {
        const double col[3] = {std::cos(w * n), std::sin(w * n), 1.0};
        for (int r = 0; r < 3; r++) {
            b[r] += col[r] * x[n];
            for (int c = 0; c < 3; c++) a[r][c] += col[r] * col[c];
        }
    }
    Segment s{start, 0.0, 0.0, HUGE_VAL};
    if (!Solve(3, a, b)) return s;
    double ss = 0.0;
    for (int n = start; n < start + length; n++) {
        const double e = x[n] - (b[0] * std::cos(w * n) + b[1] * std::sin(w * n) + b[2]);
        ss += e * e;
    }
    s.amplitude = std::hypot(b[0], b[1]);
    s.phase = std::atan2(b[0], b[1]);
    s.variance = ss / (length - 3);
    return s;
}

// The phases' departure from a straight line over the segments' centres, and whether a step
// (phase jump) or a bend (frequency step) explains them better.
void PhaseShape(const std::vector<double> &t, const std::vector<double> &phase, double *worst,
                int *worstAt, bool *bend) {
    const size_t m = t.size();
    std::vector<std::array<double, 3>> basis(m);
    for (size_t i = 0; i < m; i++) basis[i] = {1.0, t[i], 0.0};
    double a[3][3] = {};
    double b[3] = {};
    for (size_t i = 0; i < m; i++) {
        for (int r = 0; r < 2; r++) {
            b[r] += basis[i][r] * phase[i];
            for (int c = 0; c < 2; c++) a[r][c] += basis[i][r] * basis[i][c];
        }
    }
    *worst = 0.0;
    *worstAt = 0;
    if (!Solve(2, a, b)) return;
    for (size_t i = 0; i < m; i++) {
        const double e = std::fabs(phase[i] - (b[0] + b[1] * t[i]));
        if (e > *worst) {
            *worst = e;
            *worstAt = static_cast<int>(i);
        }
    }
    double step = HUGE_VAL;
    double kink = HUGE_VAL;
    for (size_t j = 1; j < m; j++) {
        for (size_t i = 0; i < m; i++) basis[i][2] = i >= j ? 1.0 : 0.0;
        step = std::min(step, ResidualSquares(phase, basis, 3));
        for (size_t i = 0; i < m; i++) basis[i][2] = std::max(0.0, t[i] - t[j - 1]);
        kink = std::min(kink, ResidualSquares(phase, basis, 3));
    }
    *bend = kink < step;
}

bool AllEqual(const double *x, int from, int to) {
    for (int i = from + 1; i < to; i++) {
        if (x[i] != x[from]) return false;
    }
    return true;
}

// Whether the samples outside lo .. hi - 1 mostly equal those d before them too: a tone
// without noise that repeats itself after d samples, not a block delivered twice.
bool MostlyRepeats(const double *x, int n, int start, int d, int lo, int hi) {
    int equal = 0;
    int total = 0;
    for (int i = start + d; i < n; i++) {
        if (i >= lo && i < hi) continue;
        total++;
        if (x[i] == x[i - d]) equal++;
    }
    return total == 0 || 2 * equal > total;
}

void CheckZeros(const double *x, int n, int start, double amplitude, double w, double lsb,
                std::vector<MeasureWarning> *warnings) {
    // A sample reads 0 while |A sin| stays below one step: 2 lsb / (A w) samples per crossing.
    const double crossing = 2.0 * lsb / (amplitude * w) + 1.0;
    const double limit = std::max(static_cast<double>(kMinZeroRun), std::ceil(4.0 * crossing));
    if (!(limit <= kMaxZeroRun)) return;
    int longest = 0;
    int longestAt = 0;
    int run = 0;
    for (int i = start; i < n; i++) {
        run = x[i] == 0.0 ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            longestAt = i - run + 1;
        }
    }
    if (longest > limit) {
        warnings->push_back(
            {"samples_lost",
             Format("%d samples of exact zeros from sample %d, after the tone had arrived (its "
                    "own zero crossings give at most %d): samples were lost",
                    longest, longestAt, static_cast<int>(limit))});
    }
}

void CheckRepeats(const double *x, int n, int start, double frequency, double sampleRate,
                  double amplitude, double lsb, std::vector<MeasureWarning> *warnings) {
    // A tone that comes back to the same phase after d samples repeats itself exactly when
    // the phase error d f / rate stays below what one step of the samples resolves.
    const double tolerance = std::max(kRepeatPhaseTolerance, lsb / amplitude);
    constexpr int kProbe = kMinRepeat / 2;  // a run of kMinRepeat holds two probes at least
    for (int d = kMinRepeat; d <= kMaxRepeat && start + 2 * d <= n; d++) {
        const double cycles = d * frequency / sampleRate;
        const bool periodic = std::fabs(cycles - std::round(cycles)) < tolerance;
        for (int i = start + d; i < n; i += kProbe) {
            if (x[i] != x[i - d]) continue;
            int lo = i;
            while (lo > start + d && x[lo - 1] == x[lo - 1 - d]) lo--;
            int hi = i + 1;
            while (hi < n && x[hi] == x[hi - d]) hi++;
            // At a lag the tone repeats after, a steady tone without noise repeats for long
            // stretches (through a resampler too, once it has settled).
            if (hi - lo >= d && !AllEqual(x, lo, hi) &&
                !(periodic && (hi - lo > 2 * d || MostlyRepeats(x, n, start, d, lo, hi)))) {
                warnings->push_back(
                    {"samples_repeated",
                     Format("samples %d to %d repeat the %d before them exactly: the device "
                            "delivered a block twice",
                            lo, hi - 1, d)});
                return;
            }
            i = hi;
        }
    }
}

}  // namespace

void FitSegments(const double *x, int n, double sampleRate, double lsb,
                 const DistortionReadings &received, int tonePlayed,
                 IntegritySegments *segments, std::vector<MeasureWarning> *warnings) {
    *segments = IntegritySegments{};
    const double f = received.fundamentalFrequency;
    const double w = kTwoPi * f / sampleRate;  // rad/sample
    const double period = sampleRate / f;      // samples
    const int start = std::clamp(received.toneStart, 0, n) + kGuard;
    const double periods = std::max<double>(kMinPeriods, std::ceil(kSegmentTarget / period));
    const double length = std::round(periods * period);
    if (!(length * kMinSegments <= n - start)) return;
    const int L = static_cast<int>(length);

    std::vector<Segment> s;
    for (int at = start; at + L <= n; at += L) s.push_back(FitSegment(x, at, L, w));
    if (s.back().start + L < n) s.push_back(FitSegment(x, n - L, L, w));

    std::vector<double> amplitudes;
    std::vector<double> variances;
    for (const Segment &g : s) {
        amplitudes.push_back(g.amplitude);
        variances.push_back(g.variance);
    }
    const double a = Median(amplitudes);
    if (!(a > 0.0)) return;
    // One step's quantisation noise, and the fit's own rounding, at the least.
    const double variance =
        std::max({Median(variances), lsb * lsb / 12.0, a * a * 1e-12});
    const double sdAmplitude = std::sqrt(variance * 2.0 / L);
    segments->count = static_cast<int>(s.size());
    segments->length = L;
    segments->levelLimitDb = std::max(INTEGRITY_LEVEL_FLOOR_DB,
                                      20.0 * std::log10(1.0 + INTEGRITY_SIGMAS * sdAmplitude / a));
    segments->phaseLimitRad =
        std::max(INTEGRITY_PHASE_FLOOR_RAD, INTEGRITY_SIGMAS * sdAmplitude / a);

    int levelAt = 0;
    double highest = -HUGE_VAL;  // dB against the median
    double lowest = HUGE_VAL;
    std::vector<double> t;
    std::vector<double> phase;
    std::vector<int> at;
    for (const Segment &g : s) {
        const double db = 20.0 * std::log10(std::max(g.amplitude, a * 1e-15) / a);
        highest = std::max(highest, db);
        lowest = std::min(lowest, db);
        if (std::fabs(db) > segments->worstLevelDb) {
            segments->worstLevelDb = std::fabs(db);
            levelAt = g.start;
        }
        if (g.amplitude < 0.5 * a) continue;  // no phase worth reading; the level says it
        double p = g.phase;
        if (!phase.empty()) p += kTwoPi * std::round((phase.back() - p) / kTwoPi);
        t.push_back(g.start + 0.5 * L);
        phase.push_back(p);
        at.push_back(g.start);
    }
    int phaseAt = 0;
    bool bend = false;
    if (phase.size() >= kMinSegments) {
        int worst = 0;
        PhaseShape(t, phase, &segments->worstPhaseRad, &worst, &bend);
        phaseAt = at[static_cast<size_t>(worst)];
    }

    std::string text;
    if (segments->worstLevelDb > segments->levelLimitDb) {
        text += Format("the tone's level moved by %.2f dB near sample %d (the noise allows %.2f "
                       "dB from the median)",
                       highest - lowest, levelAt, segments->levelLimitDb);
    }
    if (segments->worstPhaseRad > segments->phaseLimitRad) {
        text += Format("%s%s %s near sample %d (%.3f rad off a steady tone, the noise allows "
                       "%.3f rad)",
                       text.empty() ? "" : "; ", text.empty() ? "the tone's" : "its",
                       bend ? "frequency changed" : "phase jumped", phaseAt,
                       segments->worstPhaseRad, segments->phaseLimitRad);
    }
    if (!text.empty()) {
        if (tonePlayed) {
            warnings->push_back({"path_changed", "The path changed during the measurement: " + text});
        } else {
            warnings->push_back({"tone_not_steady",
                                 "The tone is not steady, so its figures do not hold: " + text});
        }
    }
}

void CheckCaptureIntegrity(const double *x, int n, double sampleRate, double lsb,
                           const DistortionReadings *received, int tonePlayed, double gainDb,
                           std::vector<MeasureWarning> *warnings) {
    if (std::isfinite(gainDb) && gainDb > INTEGRITY_MAX_GAIN_DB) {
        warnings->push_back(
            {"gain_above_played",
             Format("The tone came back %.2f dB above the level it was played at; a passive path "
                    "gives at most +%.1f dB: the signal was clipped or came from another device",
                    gainDb, INTEGRITY_MAX_GAIN_DB)});
    }
    if (received == nullptr || !(received->fundamentalFrequency > 0.0) || x == nullptr) return;
    IntegritySegments segments;
    FitSegments(x, n, sampleRate, lsb, *received, tonePlayed, &segments, warnings);
    const double amplitude = std::pow(10.0, received->fundamentalLevel / 20.0);  // 0 dBFS: 1.0
    const double w = kTwoPi * received->fundamentalFrequency / sampleRate;
    const int start = std::clamp(received->toneStart, 0, n);
    CheckZeros(x, n, start, amplitude, w, lsb, warnings);
    CheckRepeats(x, n, start, received->fundamentalFrequency, sampleRate, amplitude, lsb,
                 warnings);
}
