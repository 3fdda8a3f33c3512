/*
 * Locates a marker inside a recording to a fraction of a sample, and reads a signal at evenly
 * spaced fractional positions. The search checks its arguments, correlates through the FFT, scores
 * each whole lag by the energy under the marker, then narrows in around the best one. Resampling
 * tabulates the same windowed-sinc kernel that the search uses between lags, and blends
 * neighbouring table rows for each output. Both entry points finish their checks and allocations
 * before writing results, and no state survives a call.
 */
#include "analysis/align.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeta = 12.0;       // Kaiser: stop band below -110 dB
constexpr int kPhases = 1024;        // kernel tables per sample, linearly interpolated
constexpr double kMaxStepOffset = 0.01;
constexpr double kMaxMagnitude = 1e100;
constexpr double kQuietShare = 1e-6;

bool Finite(const double *x, int n) {
    for (int i = 0; i < n; ++i) {
        // Negated so that a NaN, for which the comparison is false, is rejected along with
        // infinities and oversized values.
        if (!(std::fabs(x[i]) <= kMaxMagnitude)) return false;
    }
    return true;
}

// The modified Bessel function of order 0, by its series.
double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double q = 0.25 * x * x;
    // Each term is the previous one times q / k^2, and all are positive, so nothing cancels. For x
    // = 12, q is 36: terms grow until k = 6, then shrink until they no longer affect the sum.
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

// The kernel at distance t (samples) from the point read: sinc times the Kaiser window.
double Kernel(double t) {
    const double r = t / static_cast<double>(ALIGN_TAPS_PER_SIDE);
    if (std::fabs(r) >= 1.0) return 0.0;
    // The limit at t = 0 is set by hand, since the quotient would be 0/0. At other whole distances
    // the sinc vanishes up to rounding, so a read on a sample returns that sample.
    const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
    return sinc * BesselI0(kBeta * std::sqrt(1.0 - r * r)) / BesselI0(kBeta);
}

int FindMarker(const double *y, int ny, const double *marker, int nm, int from, int to,
               double *position, double *score) {
    const int span = to - from + 1;  // lags
    // The transform's correlation is circular, so m must exceed the last index a lag reaches, span
    // + nm - 2. With span 5 and nm 4, m becomes 16 and the highest index is 7: nothing wraps
    // round. As span and nm are at least 1, m is at least 2, the smallest length SpReFFT takes.
    int m = 1;
    while (m < span + nm) m *= 2;
    const int log2m = analysis::internal::Log2Of(m);
    std::vector<double> ys(m, 0.0);
    std::vector<double> ms(m, 0.0);
    const int take = std::min(ny - from, span + nm - 1);
    std::copy(y + from, y + from + take, ys.begin());
    std::copy(marker, marker + nm, ms.begin());
    double markerEnergy = 0.0;
    for (int i = 0; i < nm; ++i) markerEnergy += marker[i] * marker[i];
    SpReFFT(ys.data(), m, log2m);
    SpReFFT(ms.data(), m, log2m);
    // Y conj(M): the correlation at each lag.
    const int half = m / 2;
    std::vector<double> c(m, 0.0);
    // Bins 0 and half are purely real and have no imaginary slot in the packed layout, so they
    // stay out of the loop.
    c[0] = ys[0] * ms[0];
    c[half] = ys[half] * ms[half];
    for (int k = 1; k < half; ++k) {
        const double yr = ys[k], yi = ys[m - k], mr = ms[k], mi = ms[m - k];
        c[k] = yr * mr + yi * mi;
        c[m - k] = yi * mr - yr * mi;
    }
    std::vector<double> corr(m);
    if (!analysis::internal::InverseRealTransform(c.data(), log2m, corr.data())) {
        return ANALYSIS_ERR_NO_MEMORY;
    }
    // The energy of y under the marker at each lag, from running sums.
    std::vector<double> prefix(static_cast<size_t>(take) + 1, 0.0);
    for (int i = 0; i < take; ++i) prefix[i + 1] = prefix[i] + y[from + i] * y[from + i];
    // Where y is all but silent the rounding of the transform would divide by next to
    // nothing: the energy under the marker counts as at least a millionth of its largest.
    std::vector<double> energy(span);
    double loudest = 0.0;
    for (int lag = 0; lag < span; ++lag) {
        // With nm = 4, lag 2 takes prefix[6] - prefix[2], the energy of samples 2 to 5 of the
        // searched stretch.
        energy[lag] = prefix[std::min(take, lag + nm)] - prefix[lag];
        loudest = std::max(loudest, energy[lag]);
    }
    if (!(loudest > 0.0) || !(markerEnergy > 0.0)) return ANALYSIS_ERR_NO_TONE;
    const double floor = kQuietShare * loudest;
    int best = 0;
    // Normalised scores lie within -1 to 1 apart from rounding, so even a negative one replaces
    // this start. On a tie the earliest lag stays.
    double bestScore = -2.0;
    for (int lag = 0; lag < span; ++lag) {
        const double s = corr[lag] / std::sqrt(std::max(energy[lag], floor) * markerEnergy);
        if (s > bestScore) {
            best = lag;
            bestScore = s;
        }
    }
    // The correlation is band-limited as the signals are: read between its samples with the
    // resampler's kernel, and take the maximum within a sample of the best lag.
    auto at = [&corr, span](double tau) {
        const long first = static_cast<long>(std::floor(tau)) - ALIGN_TAPS_PER_SIDE + 1;
        double sum = 0.0;
        for (int j = 0; j < 2 * ALIGN_TAPS_PER_SIDE; ++j) {
            const long k = first + j;
            if (k >= 0 && k < span) sum += corr[static_cast<size_t>(k)] * Kernel(tau - k);
        }
        return sum;
    };
    constexpr double kGolden = 0.6180339887498949;
    // Golden-section search: each step drops the end beside the lower value and reuses one inner
    // point, so it costs a single new kernel sum. Forty steps shrink the two-sample bracket to
    // about 1e-8 of a sample.
    double a = best - 1.0;
    double b = best + 1.0;
    double x1 = b - kGolden * (b - a);
    double x2 = a + kGolden * (b - a);
    double f1 = at(x1);
    double f2 = at(x2);
    for (int i = 0; i < 40; ++i) {
        if (f1 < f2) {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + kGolden * (b - a);
            f2 = at(x2);
        } else {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - kGolden * (b - a);
            f1 = at(x1);
        }
    }
    const double lag = 0.5 * (a + b);
    *position = from + lag;
    *score = at(lag) / std::sqrt(std::max(energy[best], floor) * markerEnergy);
    return 0;
}

}  // namespace

namespace analysis::internal {

// Inverts SpReFFT's packed layout using forward transforms only. The real parts are spread out as
// an even sequence and the imaginary parts as an odd one; the first transform is then purely real,
// the second purely imaginary, and their parts add up to the signal. log2m must be at least 1;
// false means the scratch was not obtainable, with out untouched.
bool InverseRealTransform(const double *packed, int log2m, double *out) {
    const int m = 1 << log2m;
    const int half = m / 2;
    std::vector<double> re;
    std::vector<double> im;
    try {
        re.assign(m, 0.0);
        im.assign(m, 0.0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    re[0] = packed[0];
    re[half] = packed[half];
    for (int k = 1; k < half; ++k) {
        re[k] = re[m - k] = packed[k];
        im[k] = packed[m - k];
        im[m - k] = -packed[m - k];
    }
    SpReFFT(re.data(), m, log2m);
    SpReFFT(im.data(), m, log2m);
    for (int n = 0; n < m; ++n) {
        const double r = n <= half ? re[n] : re[m - n];
        double i = 0.0;
        // The imaginary part of bin n sits at m - n. Above half, bin n is the conjugate of bin m -
        // n, whose imaginary part sits at n, hence the minus sign below.
        if (n > 0 && n < half) i = im[m - n];
        if (n > half) i = -im[n];
        out[n] = (r + i) / m;
    }
    return true;
}

}  // namespace analysis::internal

int AlignFindMarker(const double *y, int ny, const double *marker, int nm, int from, int to,
                    double *position, double *score) {
    if (y == nullptr || marker == nullptr || position == nullptr || score == nullptr) {
        return ANALYSIS_ERR_NULL_POINTER;
    }
    if (ny < 1 || nm < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    // The marker must fit whole at the last lag: with ny = 100 and nm = 10, to may be at most 90,
    // covering samples 90 to 99.
    if (ny > ALIGN_MAX_SAMPLES || nm > ny || from < 0 || to < from || to > ny - nm) {
        return ANALYSIS_ERR_COUNT_OUT_OF_RANGE;
    }
    if (!Finite(y, ny) || !Finite(marker, nm)) return ANALYSIS_ERR_BAD_SAMPLE;
    // Vectors in the search may throw; the exception is turned into a status here because callers
    // may be plain C.
    try {
        return FindMarker(y, ny, marker, nm, from, to, position, score);
    } catch (const std::bad_alloc &) {
        return ANALYSIS_ERR_NO_MEMORY;
    }
}

// out must not overlap x: each output reads up to 255 samples before its position and 256 after,
// so writing in place would corrupt later reads.
int AlignResample(const double *x, int n, double start, double step, int count, double *out) {
    if (x == nullptr || out == nullptr) return ANALYSIS_ERR_NULL_POINTER;
    if (n < 1 || count < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    if (n > ALIGN_MAX_SAMPLES || count > ALIGN_MAX_SAMPLES) return ANALYSIS_ERR_COUNT_OUT_OF_RANGE;
    if (!std::isfinite(start) || !std::isfinite(step) || !(std::fabs(step - 1.0) <= kMaxStepOffset) ||
        !(std::fabs(start) <= static_cast<double>(ALIGN_MAX_SAMPLES))) {
        return ANALYSIS_ERR_BAD_VALUE;
    }
    if (!Finite(x, n)) return ANALYSIS_ERR_BAD_SAMPLE;
    constexpr int kTaps = 2 * ALIGN_TAPS_PER_SIDE;
    std::vector<double> table;
    try {
        // One row more than kPhases, so that the last phase still has a row above it to blend
        // with.
        table.resize(static_cast<size_t>(kPhases + 1) * kTaps);
    } catch (const std::bad_alloc &) {
        return ANALYSIS_ERR_NO_MEMORY;
    }
    // table[p][j]: the weight of sample floor(pos) - TAPS + 1 + j at fraction p / kPhases.
    for (int p = 0; p <= kPhases; ++p) {
        const double fraction = static_cast<double>(p) / kPhases;
        for (int j = 0; j < kTaps; ++j) {
            table[static_cast<size_t>(p) * kTaps + j] =
                Kernel(fraction + (ALIGN_TAPS_PER_SIDE - 1 - j));
        }
    }
    for (int i = 0; i < count; ++i) {
        // Computed afresh from i rather than accumulated, so rounding does not build up over a
        // long run.
        const double pos = start + i * step;
        const double whole = std::floor(pos);
        const double phase = (pos - whole) * kPhases;
        // A tiny negative pos such as -1e-20 has floor -1, and the difference rounds to 1, giving
        // phase 1024. The cap keeps p at 1023 with blend 1, which reads the last row exactly.
        const int p = std::min(static_cast<int>(phase), kPhases - 1);
        const double blend = phase - p;
        const double *lo = &table[static_cast<size_t>(p) * kTaps];
        const double *hi = lo + kTaps;
        // For pos 10.25 the first sample is -245, and j = 255 lands on sample 10, at distance
        // 0.25.
        const long first = static_cast<long>(whole) - ALIGN_TAPS_PER_SIDE + 1;
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            const long k = first + j;
            if (k < 0 || k >= n) continue;
            sum += x[k] * (lo[j] + blend * (hi[j] - lo[j]));
        }
        out[i] = sum;
    }
    return 0;
}
