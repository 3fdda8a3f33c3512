// Sines read at exact frequencies: a capture weighted with the 7-term Blackman-Harris window
// of the distortion figures, its transform evaluated at any frequency, and the largest
// component near a named one. Shared by the intermodulation and crosstalk figures.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/analysis.h"
#include "analysis/internal.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kWindow[] = {
    0.27105140069342415,  0.43329793923448606,    0.21812299954311062,  0.0659254463880309,
    0.010811742098372268, 0.0007765848252250934, 1.3887217350903198e-05};
constexpr int kGrid = 40;     // coarse steps over the span searched before the fine search
constexpr int kReseed = 256;  // samples between exact phasors of the recurrence

}  // namespace

namespace analysis::internal {

Probe::~Probe() { std::free(window_); }

bool Probe::Make(int n) {
    std::size_t bytes = 0;
    if (n < 1 || !ScratchBytes(static_cast<std::size_t>(n), &bytes)) return false;
    std::free(window_);
    window_ = static_cast<double *>(AllocateScratch(bytes));
    if (window_ == nullptr) return false;
    n_ = n;
    sum_ = 0.0;
    for (int i = 0; i < n; ++i) {
        double v = 0.0;
        for (int k = 0; k < 7; ++k) {
            const double term = kWindow[k] * std::cos(kTwoPi * k * i / n);
            v = (k & 1) ? v - term : v + term;
        }
        window_[i] = v;
        sum_ += v;
    }
    return true;
}

double Probe::Amplitude(const double *x, double omega) const {
    double re = 0.0;
    double im = 0.0;
    double cr = 1.0;
    double ci = 0.0;
    const double sr = std::cos(omega);
    const double si = std::sin(omega);
    for (int i = 0; i < n_; ++i) {
        if (i % kReseed == 0) {
            cr = std::cos(omega * i);
            ci = std::sin(omega * i);
        }
        const double v = window_[i] * x[i];
        re += v * cr;
        im -= v * ci;
        const double nr = cr * sr - ci * si;
        ci = cr * si + ci * sr;
        cr = nr;
    }
    return 2.0 * std::hypot(re, im) / sum_;
}

double Probe::FindTone(const double *x, double omega, double share) const {
    const double low = omega * (1.0 - share);
    const double step = 2.0 * omega * share / kGrid;
    int best = 0;
    double bestA = -1.0;
    for (int k = 0; k <= kGrid; ++k) {
        const double a = Amplitude(x, low + k * step);
        if (a > bestA) {
            bestA = a;
            best = k;
        }
    }
    // A golden-section search about the best grid point, where the main lobe is one hump.
    constexpr double kGolden = 0.6180339887498949;
    double a = low + (best - 1) * step;
    double b = low + (best + 1) * step;
    double x1 = b - kGolden * (b - a);
    double x2 = a + kGolden * (b - a);
    double f1 = Amplitude(x, x1);
    double f2 = Amplitude(x, x2);
    for (int i = 0; i < 48; ++i) {
        if (f1 < f2) {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + kGolden * (b - a);
            f2 = Amplitude(x, x2);
        } else {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - kGolden * (b - a);
            f1 = Amplitude(x, x1);
        }
    }
    return 0.5 * (a + b);
}

}  // namespace analysis::internal
