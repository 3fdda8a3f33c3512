#include "analysis/imd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/internal.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The distortion figures' window: 7-term Blackman-Harris, periodic.
constexpr double kWindow[] = {
    0.27105140069342415,  0.43329793923448606,    0.21812299954311062,  0.0659254463880309,
    0.010811742098372268, 0.0007765848252250934, 1.3887217350903198e-05};
constexpr int kSpacingBins = 8;       // between any two products, and from DC and rate/2
constexpr double kSearch = 0.002;     // a tone is looked for within 0.2 % of its name
constexpr int kGrid = 40;             // coarse steps over that span before the fine search
constexpr int kReseed = 256;          // samples between exact phasors of the recurrence
constexpr double kMinShare = 1e-3;    // a tone holds at least 0.1 % of the AC power: noise
                                      // alone puts about 0.02 % in its largest bin
constexpr double kFloorRatio = 1e-15; // -300 dB
constexpr double kMaxMagnitude = 1e100;

struct Capture {
    const double *x;
    const double *w;
    int n;
    double sumW;
};

// 2 |sum w x e^{-i omega n}| / sum w: the amplitude of a sine of omega rad/sample.
double Amplitude(const Capture &c, double omega) {
    double re = 0.0;
    double im = 0.0;
    double cr = 1.0;
    double ci = 0.0;
    const double sr = std::cos(omega);
    const double si = std::sin(omega);
    for (int i = 0; i < c.n; ++i) {
        if (i % kReseed == 0) {
            cr = std::cos(omega * i);
            ci = std::sin(omega * i);
        }
        const double v = c.w[i] * c.x[i];
        re += v * cr;
        im -= v * ci;
        const double nr = cr * sr - ci * si;
        ci = cr * si + ci * sr;
        cr = nr;
    }
    return 2.0 * std::hypot(re, im) / c.sumW;
}

// The frequency (rad/sample) of the largest amplitude within kSearch of omega: a coarse grid,
// then a golden-section search about its best point, where the main lobe is one hump.
double FindTone(const Capture &c, double omega) {
    const double low = omega * (1.0 - kSearch);
    const double step = 2.0 * omega * kSearch / kGrid;
    int best = 0;
    double bestA = -1.0;
    for (int k = 0; k <= kGrid; ++k) {
        const double a = Amplitude(c, low + k * step);
        if (a > bestA) {
            bestA = a;
            best = k;
        }
    }
    constexpr double kGolden = 0.6180339887498949;
    double a = low + (best - 1) * step;
    double b = low + (best + 1) * step;
    double x1 = b - kGolden * (b - a);
    double x2 = a + kGolden * (b - a);
    double f1 = Amplitude(c, x1);
    double f2 = Amplitude(c, x2);
    for (int i = 0; i < 48; ++i) {
        if (f1 < f2) {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + kGolden * (b - a);
            f2 = Amplitude(c, x2);
        } else {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - kGolden * (b - a);
            f1 = Amplitude(c, x1);
        }
    }
    return 0.5 * (a + b);
}

double Dbfs(double amplitude) { return 20.0 * std::log10(std::max(amplitude, kFloorRatio)); }

int Check(const double *x, int n, double rate, double lowHz, double highHz, double spacingHz,
          double topHz, const ImdReadings *r) {
    if (x == nullptr || r == nullptr) return ANALYSIS_ERR_NULL_POINTER;
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    if (!(std::isfinite(rate) && rate > 0.0 && std::isfinite(lowHz) && lowHz > 0.0 &&
          std::isfinite(highHz) && lowHz < highHz && spacingHz > 0.0 &&
          topHz < rate / 2.0)) {
        return ANALYSIS_ERR_BAD_VALUE;
    }
    // Compared as doubles: the bound may exceed an int for a tiny spacing.
    if (n > DISTORTION_MAX_SAMPLES || static_cast<double>(n) < kSpacingBins * rate / spacingHz) {
        return ANALYSIS_ERR_COUNT_OUT_OF_RANGE;
    }
    for (int i = 0; i < n; ++i) {
        if (!(std::fabs(x[i]) <= kMaxMagnitude)) return ANALYSIS_ERR_BAD_SAMPLE;
    }
    return 0;
}

// The window, the two tones found and their levels; ANALYSIS_ERR_NO_TONE when either holds
// less than kMinShare of the AC power.
struct Found {
    double *window = nullptr;
    Capture c{};
    double omega1 = 0.0, omega2 = 0.0;  // rad/sample
    double a1 = 0.0, a2 = 0.0;
    ~Found() { std::free(window); }
};

int FindTones(const double *x, int n, double rate, double lowHz, double highHz, Found *f) {
    std::size_t bytes = 0;
    if (!analysis::internal::ScratchBytes(static_cast<std::size_t>(n), &bytes)) {
        return ANALYSIS_ERR_NO_MEMORY;
    }
    f->window = static_cast<double *>(analysis::internal::AllocateScratch(bytes));
    if (f->window == nullptr) return ANALYSIS_ERR_NO_MEMORY;
    double sum = 0.0;
    double mean = 0.0;
    for (int i = 0; i < n; ++i) {
        double v = 0.0;
        for (int k = 0; k < 7; ++k) {
            const double term = kWindow[k] * std::cos(kTwoPi * k * i / n);
            v = (k & 1) ? v - term : v + term;
        }
        f->window[i] = v;
        sum += v;
        mean += x[i];
    }
    mean /= n;
    double ac = 0.0;
    for (int i = 0; i < n; ++i) ac += (x[i] - mean) * (x[i] - mean);
    ac /= n;
    f->c = Capture{x, f->window, n, sum};
    f->omega1 = FindTone(f->c, kTwoPi * lowHz / rate);
    f->omega2 = FindTone(f->c, kTwoPi * highHz / rate);
    f->a1 = Amplitude(f->c, f->omega1);
    f->a2 = Amplitude(f->c, f->omega2);
    for (double a : {f->a1, f->a2}) {
        if (!(0.5 * a * a >= kMinShare * ac) || !(ac > 0.0)) return ANALYSIS_ERR_NO_TONE;
    }
    return 0;
}

void Fill(const Found &f, double rate, double d2, double d3, double ratio, ImdReadings *r) {
    r->lowFrequency = f.omega1 * rate / kTwoPi;
    r->highFrequency = f.omega2 * rate / kTwoPi;
    r->lowLevel = Dbfs(f.a1);
    r->highLevel = Dbfs(f.a2);
    r->secondOrder = d2;
    r->thirdOrder = d3;
    r->ratio = ratio;
    r->percent = 100.0 * ratio;
    r->db = Dbfs(ratio);
}

}  // namespace

int ImdSmpteAnalysis(const double *x, int n, double sampleRate, double lowHz, double highHz,
                     ImdReadings *r) {
    const int status = Check(x, n, sampleRate, lowHz, highHz,
                             std::min(lowHz, highHz - 2.0 * lowHz), highHz + 2.0 * lowHz, r);
    if (status != 0) return status;
    Found f;
    if (const int found = FindTones(x, n, sampleRate, lowHz, highHz, &f); found != 0) return found;
    auto at = [&f](double omega) { return Amplitude(f.c, omega); };
    const double d2 = (at(f.omega2 - f.omega1) + at(f.omega2 + f.omega1)) / f.a2;
    const double d3 = (at(f.omega2 - 2.0 * f.omega1) + at(f.omega2 + 2.0 * f.omega1)) / f.a2;
    Fill(f, sampleRate, d2, d3, std::sqrt(d2 * d2 + d3 * d3), r);
    return 0;
}

int ImdCcifAnalysis(const double *x, int n, double sampleRate, double lowHz, double highHz,
                    ImdReadings *r) {
    const double spacing = highHz - lowHz;
    // The lower third-order product, f1 - spacing, must stand clear of DC by the spacing.
    const int status = Check(x, n, sampleRate, lowHz, highHz,
                             lowHz > 2.0 * spacing ? spacing : -1.0, highHz, r);
    if (status != 0) return status;
    Found f;
    if (const int found = FindTones(x, n, sampleRate, lowHz, highHz, &f); found != 0) return found;
    auto at = [&f](double omega) { return Amplitude(f.c, omega); };
    const double sum = f.a1 + f.a2;
    const double d2 = at(f.omega2 - f.omega1) / sum;
    const double upper = 2.0 * f.omega2 - f.omega1;
    // Below rate/2 by the products' spacing, or left out.
    const bool upperFits = upper < kTwoPi * (0.5 - kSpacingBins / static_cast<double>(n));
    const double d3 = (at(2.0 * f.omega1 - f.omega2) + (upperFits ? at(upper) : 0.0)) / sum;
    Fill(f, sampleRate, d2, d3, d2, r);
    return 0;
}
