// Distortion, noise and loopback figures of a captured tone.
//
// The steps: find where the tone starts (block energies, then the change point against
// the fitted tone), refine the fundamental's frequency on the windowed transform, fit DC,
// fundamental and harmonics by weighted least squares at multiples of it, add the other
// lines that stand out of what is left (fitted jointly, counted by where they lie), and
// read the noise bin by bin from the plain transform of the final residual; the error
// bounds come from that residual's spectrum around each figure. All of it runs
// on the part of the capture that holds the tone, so a capture that begins with silence
// (a loopback's latency) is measured on the tone alone.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "analysis/analysis.h"
#include "analysis/distortion.h"
#include "analysis/internal.h"
#include "analysis/tone_fit.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// 7-term Blackman-Harris: side lobes below -180 dB, first zero 7 bins from the peak.
constexpr double kWindow[] = {
    0.27105140069342415,  0.43329793923448606,    0.21812299954311062,  0.0659254463880309,
    0.010811742098372268, 0.0007765848252250934, 1.3887217350903198e-05};
constexpr int kWindowTerms = 7;

constexpr double kBandLowHz = 20.0;
constexpr double kBandHighHz = 20000.0;
// Half width, in bins of the analysed length, of a fitted component's main lobe: beyond
// 7 bins the window's transform stays below -180 dB.
constexpr double kZoneBins = 7.5;
// The plain transform of the residual is taken for the noise unless it reads more than this
// power ratio above the windowed one (3 dB): then it holds leakage.
constexpr double kLeakageRatio = 2.0;
// The fundamental lies at least this far from DC, every fitted component this far below
// rate/2, so that no component's main lobe meets its own mirror image.
constexpr double kLowEdgeBins = 4.0;
constexpr double kHighEdgeBins = 8.0;
using analysis::internal::kMaxLines;
using analysis::internal::kMaxOrder;
constexpr double kFloorRatio = 1e-30;  // -300 dB: every level stays finite
constexpr int kBlock = 32;             // samples per block of the coarse onset search
constexpr int kReseed = 256;           // samples between exact phasors of a recurrence
constexpr double kLoopbackTolerance = 0.01;
constexpr double kWindowEnbw = 2.6319;  // bins: the window's equivalent noise bandwidth
// A fundamental must stand this far above the noise within its own noise bandwidth; the
// largest of some 4000 bins of noise alone stands about 9 dB above their mean. The
// noise per bin is taken from the median bin (the mean of an exponential variable is
// its median / ln 2), which a louder hum elsewhere does not raise.
constexpr double kDetection = 100.0;  // 20 dB
constexpr double kMaxMagnitude = 1e100;  // squares and sums of squares stay finite

struct Complex {
    double re, im;
};

Complex Phasor(double angle) { return {std::cos(angle), std::sin(angle)}; }

int PaddedLength(int length)  // the power of two at least length (length <= 2^24)
{
    int padded = 1;
    while (padded < length) padded *= 2;
    return padded;
}

double Decibels(double ratio) { return 10.0 * std::log10(std::max(ratio, kFloorRatio)); }

// The phasor e^{i omega (n - centre)}, one sample n at a time: Seed(n) sets it exactly,
// Advance() moves it to n + 1 by one product. Callers seed again every kReseed samples,
// which keeps the rounding of the products near a few ulps.
class Rotor {
public:
    Rotor(double omega, double centre) : omega_(omega), centre_(centre), step_(Phasor(omega)) {}
    void Seed(int n) { p = Phasor(omega_ * (n - centre_)); }
    void Advance()
    {
        const double r = p.re * step_.re - p.im * step_.im;
        p.im = p.re * step_.im + p.im * step_.re;
        p.re = r;
    }
    Complex p{1.0, 0.0};

private:
    double omega_;
    double centre_;
    Complex step_;
};

// Calls visit(k, base, m, re, im) for the blocks of up to kReseed samples n = base ..
// base + m - 1 of 0 .. count - 1 and each order k = 1 .. orders, re and im holding
// e^{i k omega (n - centre)}. Orders are powers of the fundamental's phasor taken element
// by element, so the products of a block run side by side.
template <class Visit>
void HarmonicBlocks(double omega, double centre, int count, int orders, Visit visit)
{
    double pr[kReseed], pi[kReseed], qr[kReseed], qi[kReseed];
    Rotor rotor(omega, centre);
    for (int base = 0; base < count; base += kReseed) {
        const int m = std::min(kReseed, count - base);
        rotor.Seed(base);
        for (int i = 0; i < m; ++i) {
            pr[i] = rotor.p.re;
            pi[i] = rotor.p.im;
            rotor.Advance();
        }
        for (int i = 0; i < m; ++i) {
            qr[i] = pr[i];
            qi[i] = pi[i];
        }
        visit(1, base, m, qr, qi);
        for (int k = 2; k <= orders; ++k) {
            for (int i = 0; i < m; ++i) {
                const double r = qr[i] * pr[i] - qi[i] * pi[i];
                qi[i] = qr[i] * pi[i] + qi[i] * pr[i];
                qr[i] = r;
            }
            visit(k, base, m, qr, qi);
        }
    }
}

// sum of a[i] b[i], in four interleaved partial sums.
double Dot(const double *a, const double *b, int m)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < m; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// The periodic window of length samples into w, with the sum of the weights and of their
// squares. Each weight is a cosine sum of one angle, its cosine taken from a phasor
// recurrence and its multiples from the Chebyshev recurrence. The shared window tables
// are not used: the analysed length changes with the onset and would churn them.
void MakeWindow(double *w, int length, double *sum, double *sumSquares)
{
    const int half = length / 2;
    Rotor angle(kTwoPi / length, 0.0);
    for (int i = 0; i <= half; ++i) {
        if (i % kReseed == 0) angle.Seed(i);
        const double c1 = angle.p.re;
        angle.Advance();
        double previous = 1.0;
        double current = c1;
        double v = kWindow[0] - kWindow[1] * c1;
        for (int k = 2; k < kWindowTerms; ++k) {
            const double next = 2.0 * c1 * current - previous;
            previous = current;
            current = next;
            v = (k & 1) ? v - kWindow[k] * next : v + kWindow[k] * next;
        }
        w[i] = v;
        if (i > 0 && length - i != i) w[length - i] = v;
    }
    double s = 0.0;
    double s2 = 0.0;
    for (int i = 0; i < length; ++i) {
        s += w[i];
        s2 += w[i] * w[i];
    }
    *sum = s;
    *sumSquares = s2;
}

// sum over n = 0 .. length-1 of e^{i phi (n - length/2)}.
Complex Dirichlet(double phi, int length)
{
    const double s = std::sin(0.5 * phi);
    const double ratio = s == 0.0 ? static_cast<double>(length) : std::sin(0.5 * length * phi) / s;
    return {std::cos(0.5 * phi) * ratio, -s * ratio};
}

// sum of w[n] e^{i theta (n - length/2)} for the window of MakeWindow, in closed form:
// each cosine term of the window shifts the Dirichlet kernel by its multiple of a bin.
// About the centre the terms alternate no more: w = sum a[k] cos(2 pi k (n - length/2) / length).
Complex WindowTransform(double theta, int length)
{
    const Complex e0 = Dirichlet(theta, length);
    Complex total{kWindow[0] * e0.re, kWindow[0] * e0.im};
    for (int k = 1; k < kWindowTerms; ++k) {
        const double shift = (kTwoPi * k) / length;
        const Complex up = Dirichlet(theta + shift, length);
        const Complex down = Dirichlet(theta - shift, length);
        const double a = 0.5 * kWindow[k];
        total.re += a * (up.re + down.re);
        total.im += a * (up.im + down.im);
    }
    return total;
}

using analysis::internal::ToneFit;

// The fitted AC part, orders firstOrder .. orders, at capture indices from .. from+count-1.
void EvaluateModel(const ToneFit &fit, int firstOrder, int from, int count, double *out)
{
    for (int i = 0; i < count; ++i) out[i] = 0.0;
    HarmonicBlocks(fit.omega, fit.centre - from, count, fit.orders,
                   [&](int k, int base, int m, const double *re, const double *im) {
                       if (k < firstOrder) return;
                       const double c = fit.c[k];
                       const double s = fit.s[k];
                       for (int i = 0; i < m; ++i) out[base + i] += c * re[i] + s * im[i];
                   });
    for (int j = 0; j < fit.lines; ++j) {
        Rotor p(fit.lineOmega[j], fit.centre - from);
        for (int i = 0; i < count; ++i) {
            if (i % kReseed == 0) p.Seed(i);
            out[i] += fit.lc[j] * p.p.re + fit.ls[j] * p.p.im;
            p.Advance();
        }
    }
}

// One part of the capture with its window.
struct Part {
    const double *x;  // first sample of the part
    int start;        // its index in the capture
    int length;
    const double *w;
    double centre;    // length / 2, the window's centre of symmetry, from x[0]
};

// Newton steps from omega to the maximum of |Y|^2, Y = sum y[n] e^{-i omega t},
// t = n - centre, kept within [low, high]; y is the weighted part.
double RefinePeak(const double *y, int length, double centre, double omega, double low,
                  double high)
{
    const double bin = kTwoPi / length;
    double previousPower = -1.0;
    double previousOmega = omega;
    for (int iteration = 0; iteration < 20; ++iteration) {
        double yr = 0.0, yi = 0.0, y1r = 0.0, y1i = 0.0, y2r = 0.0, y2i = 0.0;
        Rotor p(omega, centre);
        for (int n = 0; n < length; ++n) {
            if (n % kReseed == 0) p.Seed(n);
            const double t = n - centre;
            // y e^{-i omega t} = y (re - i im)
            const double ar = y[n] * p.p.re;
            const double ai = -y[n] * p.p.im;
            yr += ar;
            yi += ai;
            y1r += t * ar;
            y1i += t * ai;
            y2r += (t * t) * ar;
            y2i += (t * t) * ai;
            p.Advance();
        }
        const double power = yr * yr + yi * yi;
        if (previousPower >= 0.0 && power < previousPower * (1.0 - 1e-9)) {
            // Overshot the maximum: go back half way.
            omega = 0.5 * (omega + previousOmega);
            continue;
        }
        // Derivatives in omega of |Y|^2, with Y' = -i Y1 and Y'' = -Y2.
        const double d1 = 2.0 * (yr * y1i - yi * y1r);
        const double d2 = 2.0 * ((y1r * y1r + y1i * y1i) - (yr * y2r + yi * y2i));
        double step = d2 < 0.0 ? -d1 / d2 : (d1 > 0.0 ? 0.25 : -0.25) * bin;
        if (!std::isfinite(step)) break;
        step = std::clamp(step, -0.5 * bin, 0.5 * bin);
        previousPower = power;
        previousOmega = omega;
        omega = std::clamp(omega + step, low, high);
        // Newton's error after a step is of the order of the step squared (in bins).
        if (std::fabs(omega - previousOmega) < 1e-5 * bin) break;
    }
    return omega;
}

// Cholesky solution of the symmetric positive definite system g x = b (dimension d) in
// place: b becomes x. False when g is not positive definite in floating point.
template <int kMax>
bool SolveSymmetric(double (&g)[kMax][kMax], double (&b)[kMax], int d)
{
    for (int j = 0; j < d; ++j) {
        double diagonal = g[j][j];
        for (int k = 0; k < j; ++k) diagonal -= g[j][k] * g[j][k];
        if (!(diagonal > 0.0)) return false;
        const double root = std::sqrt(diagonal);
        g[j][j] = root;
        for (int i = j + 1; i < d; ++i) {
            double v = g[i][j];
            for (int k = 0; k < j; ++k) v -= g[i][k] * g[j][k];
            g[i][j] = v / root;
        }
    }
    for (int i = 0; i < d; ++i) {
        double v = b[i];
        for (int k = 0; k < i; ++k) v -= g[i][k] * b[k];
        b[i] = v / g[i][i];
    }
    for (int i = d - 1; i >= 0; --i) {
        double v = b[i];
        for (int k = i + 1; k < d; ++k) v -= g[k][i] * b[k];
        b[i] = v / g[i][i];
    }
    return true;
}

// Weighted least squares of DC, orders 1 .. orders at omega and lines at lineOmega; the
// weights are the window, so that components outside the model leak in no more than its
// side lobes.
bool FitTone(const Part &part, double omega, int orders, const double *lineOmega, int lines,
             ToneFit *fit)
{
    constexpr int kMaxUnknowns = 2 * (kMaxOrder + kMaxLines) + 1;
    const int firstLine = 2 * orders + 1;
    const int d = firstLine + 2 * lines;  // dc, then cos and sin of each order and line

    double b[kMaxUnknowns] = {};
    double bc[kMaxOrder + 1] = {};
    double bs[kMaxOrder + 1] = {};
    double y[kReseed];
    HarmonicBlocks(omega, part.centre, part.length, orders,
                   [&](int k, int base, int m, const double *re, const double *im) {
                       if (k == 1) {
                           for (int i = 0; i < m; ++i) y[i] = part.w[base + i] * part.x[base + i];
                           for (int i = 0; i < m; ++i) bc[0] += y[i];
                       }
                       bc[k] += Dot(y, re, m);
                       bs[k] += Dot(y, im, m);
                   });
    b[0] = bc[0];
    for (int k = 1; k <= orders; ++k) {
        b[2 * k - 1] = bc[k];
        b[2 * k] = bs[k];
    }
    for (int j = 0; j < lines; ++j) {
        Rotor p(lineOmega[j], part.centre);
        double sc = 0.0, ss = 0.0;
        for (int i = 0; i < part.length; ++i) {
            if (i % kReseed == 0) p.Seed(i);
            const double v = part.w[i] * part.x[i];
            sc += v * p.p.re;
            ss += v * p.p.im;
            p.Advance();
        }
        b[firstLine + 2 * j] = sc;
        b[firstLine + 2 * j + 1] = ss;
    }

    // sum w cos(j a) cos(k a) and the like from the window's transform at (j +- k) omega.
    double re[2 * kMaxOrder + 1] = {};
    double im[2 * kMaxOrder + 1] = {};
    for (int m = 0; m <= 2 * orders; ++m) {
        const Complex t = WindowTransform(m * omega, part.length);
        re[m] = t.re;
        im[m] = t.im;
    }
    const auto R = [&](int m) { return re[m < 0 ? -m : m]; };
    const auto I = [&](int m) { return m < 0 ? -im[-m] : im[m]; };
    double g[kMaxUnknowns][kMaxUnknowns] = {};
    g[0][0] = R(0);
    for (int k = 1; k <= orders; ++k) {
        g[2 * k - 1][0] = R(k);
        g[2 * k][0] = I(k);
        for (int j = 1; j <= k; ++j) {
            g[2 * k - 1][2 * j - 1] = 0.5 * (R(k - j) + R(k + j));  // cos k, cos j
            g[2 * k][2 * j] = 0.5 * (R(k - j) - R(k + j));          // sin k, sin j
            g[2 * k][2 * j - 1] = 0.5 * (I(j + k) - I(j - k));      // sin k, cos j
            if (j < k) g[2 * k - 1][2 * j] = 0.5 * (I(k + j) - I(k - j));  // cos k, sin j
        }
    }
    // A line at a against a component at b: the window's transform at a - b and a + b.
    const auto pair = [&](int row, double a, int column, double bOmega) {
        const Complex difference = WindowTransform(a - bOmega, part.length);
        const Complex sum = WindowTransform(a + bOmega, part.length);
        g[row][column] = 0.5 * (difference.re + sum.re);          // cos a, cos b
        g[row + 1][column + 1] = 0.5 * (difference.re - sum.re);  // sin a, sin b
        g[row + 1][column] = 0.5 * (sum.im + difference.im);      // sin a, cos b
        if (row != column) g[row][column + 1] = 0.5 * (sum.im - difference.im);  // cos a, sin b
    };
    for (int j = 0; j < lines; ++j) {
        const int row = firstLine + 2 * j;
        const Complex t = WindowTransform(lineOmega[j], part.length);
        g[row][0] = t.re;
        g[row + 1][0] = t.im;
        for (int k = 1; k <= orders; ++k) pair(row, lineOmega[j], 2 * k - 1, k * omega);
        for (int i = 0; i <= j; ++i) pair(row, lineOmega[j], firstLine + 2 * i, lineOmega[i]);
    }
    for (int i = 0; i < d; ++i)
        for (int j = i + 1; j < d; ++j) g[i][j] = g[j][i];
    if (!SolveSymmetric(g, b, d)) return false;

    fit->omega = omega;
    fit->centre = part.start + part.centre;
    fit->orders = orders;
    fit->dc = b[0];
    for (int k = 1; k <= kMaxOrder; ++k) {
        fit->c[k] = k <= orders ? b[2 * k - 1] : 0.0;
        fit->s[k] = k <= orders ? b[2 * k] : 0.0;
    }
    fit->lines = lines;
    for (int j = 0; j < kMaxLines; ++j) {
        fit->lineOmega[j] = j < lines ? lineOmega[j] : 0.0;
        fit->lc[j] = j < lines ? b[firstLine + 2 * j] : 0.0;
        fit->ls[j] = j < lines ? b[firstLine + 2 * j + 1] : 0.0;
    }
    return true;
}

// The first block whose mean power reaches a quarter of the last quarter's (the tone at
// half its final amplitude), or -1 when the last quarter is constant.
int CoarseOnsetBlock(const double *x, int n)
{
    const int tailStart = n - n / 4;
    double mean = 0.0;
    for (int i = tailStart; i < n; ++i) mean += x[i];
    mean /= n - tailStart;
    double tail = 0.0;
    for (int i = tailStart; i < n; ++i) tail += (x[i] - mean) * (x[i] - mean);
    tail /= n - tailStart;
    if (!(tail > 0.0)) return -1;
    for (int base = 0, block = 0; base < n; base += kBlock, ++block) {
        const int end = std::min(n, base + kBlock);
        double power = 0.0;
        for (int i = base; i < end; ++i) power += (x[i] - mean) * (x[i] - mean);
        if (power >= 0.25 * tail * (end - base)) return block;
    }
    return -1;  // not reached: the tail itself reaches its own mean
}

// The t in [low, high] that best splits the capture into silence before t and the fitted
// tone from t on: the minimum of sum over low <= n < t of 2 (x - dc) m - m^2, m the
// fitted tone (the change in squared error when sample n is taken as silence).
// model holds high - low doubles of scratch.
int ChangePoint(const double *x, int low, int high, const ToneFit &fit, double *model)
{
    EvaluateModel(fit, 1, low, high - low, model);
    double cumulative = 0.0;
    double best = 0.0;
    int bestT = low;
    for (int n = low; n < high; ++n) {
        const double m = model[n - low];
        cumulative += 2.0 * (x[n] - fit.dc) * m - m * m;
        if (cumulative < best) {
            best = cumulative;
            bestT = n + 1;
        }
    }
    return bestT;
}

// Highest order k <= 10 with k f0 at most min(band's upper edge, rate/2 - 8 bins). At
// most, so that a harmonic on the edge (of 5 kHz, 4 kHz, ...) does not come and go with
// the fit's last digits.
int FittedOrders(double f0, double rate, int length, double bandHigh)
{
    const double limit = std::min(bandHigh, 0.5 * rate - kHighEdgeBins * rate / length);
    int orders = 1;
    while (orders < kMaxOrder && (orders + 1) * f0 <= limit * (1.0 + 1e-9)) ++orders;
    return orders;
}

// Scratch of one analysis: window, weighted part or residual, padded transform, bin
// powers (half a padded length).
struct Work {
    double *w;
    double *y;
    double *spectrum;
    double *powers;
};

// Window, frequency and fit of the part from start to the end of the capture; the
// frequency is refined from omega, within a bin of it and within [low, high].
// The window is in work.w already when windowReady, with sums sumW and *sumW2.
bool FitPart(const double *x, int n, int start, double rate, double bandHigh, double omega,
             double low, double high, const Work &work, bool windowReady, double sumW,
             Part *part, double *sumW2, ToneFit *fit)
{
    const int length = n - start;
    if (!windowReady) MakeWindow(work.w, length, &sumW, sumW2);
    *part = Part{x + start, start, length, work.w, 0.5 * length};
    double mean = 0.0;
    for (int i = 0; i < length; ++i) mean += work.w[i] * part->x[i];
    mean /= sumW;
    for (int i = 0; i < length; ++i) work.y[i] = work.w[i] * (part->x[i] - mean);

    const double bin = kTwoPi / length;
    low = std::max(low, omega - bin);
    high = std::min(high, omega + bin);
    omega = RefinePeak(work.y, length, part->centre, omega, low, high);
    const int orders = FittedOrders(omega * rate / kTwoPi, rate, length, bandHigh);
    if (!FitTone(*part, omega, orders, nullptr, 0, fit)) return false;
    // Close to DC the fundamental shares its main lobe with DC and the second harmonic:
    // refine once more with them taken out.
    if (omega >= 2.0 * kZoneBins * bin) return true;
    EvaluateModel(*fit, 2, start, length, work.y);
    for (int i = 0; i < length; ++i) work.y[i] = work.w[i] * (part->x[i] - fit->dc - work.y[i]);
    omega = RefinePeak(work.y, length, part->centre, omega, low, high);
    return FitTone(*part, omega, orders, nullptr, 0, fit);
}

// Power of bin k of a transform of SpReFFT's layout.
double BinPower(const double *x, int fftLength, int k)
{
    if (k == 0 || k == fftLength / 2) return x[k] * x[k];
    return x[k] * x[k] + x[fftLength - k] * x[fftLength - k];
}

// The fundamental's angular frequency from the largest bin of the windowed spectrum
// between low and high Hz (a parabola through the logarithms of three bins: the main
// lobe is nearly Gaussian); 0 when there is none.
double CoarsePeak(const double *x, int length, double rate, double low, double high,
                  const Work &work, double sumW)
{
    double mean = 0.0;
    for (int i = 0; i < length; ++i) mean += work.w[i] * x[i];
    mean /= sumW;
    const int fftLength = PaddedLength(length);
    // The bins that hold the range, and at least the one nearest to it: a loopback's
    // range of +-1 % around a low tone is narrower than a bin.
    double lowBin = std::ceil(low * fftLength / rate);
    double highBin = std::floor(high * fftLength / rate);
    if (lowBin > highBin) {
        lowBin = std::round(0.5 * (low + high) * fftLength / rate);
        highBin = lowBin;
    }
    lowBin = std::max(lowBin, 1.0);
    highBin = std::min(highBin, fftLength / 2 - 1.0);
    if (!(lowBin <= highBin)) return 0.0;

    double *spectrum = work.spectrum;
    for (int i = 0; i < length; ++i) spectrum[i] = work.w[i] * (x[i] - mean);
    for (int i = length; i < fftLength; ++i) spectrum[i] = 0.0;
    (void)SpReFFT(spectrum, fftLength, analysis::internal::Log2Of(fftLength));
    int peak = static_cast<int>(lowBin);
    double peakPower = BinPower(spectrum, fftLength, peak);
    for (int k = peak + 1; k <= static_cast<int>(highBin); ++k) {
        const double p = BinPower(spectrum, fftLength, k);
        if (p > peakPower) {
            peakPower = p;
            peak = k;
        }
    }
    if (!(peakPower > 0.0)) return 0.0;
    double offset = 0.0;
    const double below = BinPower(spectrum, fftLength, peak - 1);
    const double above = BinPower(spectrum, fftLength, peak + 1);
    if (below > 0.0 && above > 0.0) {
        const double a = std::log(below), b = std::log(peakPower), c = std::log(above);
        const double curvature = a - 2.0 * b + c;
        if (curvature < 0.0) offset = std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
    }
    return kTwoPi * (peak + offset) / fftLength;
}

// The band, weighting and sample format of one analysis.
struct Settings {
    double bandLow = kBandLowHz;  // Hz
    double bandHigh = 0.0;
    int weighting = DISTORTION_WEIGHTING_NONE;
    double floorPower = 0.0;  // the format's quantisation noise, full-scale units^2
    double clipLevel = 1.0;   // magnitude of the format's full scale
};

int MakeSettings(const DistortionOptions *options, double rate, Settings *settings)
{
    const DistortionOptions o = options ? *options : DistortionOptions{0.0, 0, 0};
    if (o.weighting != DISTORTION_WEIGHTING_NONE && o.weighting != DISTORTION_WEIGHTING_A)
        return ANALYSIS_ERR_BAD_VALUE;
    double step = 0.0;
    double clip = 1.0;
    switch (o.sampleFormat) {
    case DISTORTION_FORMAT_FLOAT32: step = 0x1p-24; break;
    case DISTORTION_FORMAT_INT16: step = 0x1p-15; clip = 1.0 - step; break;
    case DISTORTION_FORMAT_INT24: step = 0x1p-23; clip = 1.0 - step; break;
    case DISTORTION_FORMAT_INT32: step = 0x1p-31; clip = 1.0 - step; break;
    case DISTORTION_FORMAT_FLOAT64: step = 0x1p-53; break;
    default: return ANALYSIS_ERR_BAD_VALUE;
    }
    double high = std::min(kBandHighHz, 0.5 * rate);
    if (o.bandHighHz != 0.0) {
        if (!(o.bandHighHz >= 2.0 * kBandLowHz && o.bandHighHz <= 0.5 * rate))
            return ANALYSIS_ERR_BAD_VALUE;
        high = o.bandHighHz;
    }
    settings->bandHigh = high;
    settings->weighting = o.weighting;
    settings->floorPower = step * step / 12.0;
    settings->clipLevel = clip;
    return 0;
}

// IEC 61672's A-weighting as a power gain, 1 at 1 kHz.
double AWeighting(double f)
{
    const auto r = [](double hz) {
        constexpr double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217;
        const double s = hz * hz;
        return (f4 * f4 * s * s) /
               ((s + f1 * f1) * std::sqrt((s + f2 * f2) * (s + f3 * f3)) * (s + f4 * f4));
    };
    const double ratio = r(f) / r(1000.0);
    return ratio * ratio;
}

// On an edge, to a twentieth of a bin of the part (resolution Hz), counts as in: a
// component there does not come and go with the noise in its fitted frequency.
bool InBand(const Settings &settings, double f, double resolution)
{
    const double slack = 0.05 * resolution;
    return f >= settings.bandLow - slack && f <= settings.bandHigh + slack;
}

double Weight(const Settings &settings, double f)
{
    return settings.weighting == DISTORTION_WEIGHTING_A ? AWeighting(f) : 1.0;
}

// What the fit leaves of the part: x - dc - every fitted component.
void Residual(const Part &part, const ToneFit &fit, double *out)
{
    EvaluateModel(fit, 1, part.start, part.length, out);
    for (int i = 0; i < part.length; ++i) out[i] = part.x[i] - fit.dc - out[i];
}

// The transform of v (weighted by w unless it is null), padded to fftLength, into
// spectrum, and its bin powers 0 .. fftLength/2 - 1 into powers.
void PowersOf(const double *v, const double *w, int length, int fftLength, double *spectrum,
              double *powers)
{
    for (int i = 0; i < length; ++i) spectrum[i] = w ? w[i] * v[i] : v[i];
    for (int i = length; i < fftLength; ++i) spectrum[i] = 0.0;
    (void)SpReFFT(spectrum, fftLength, analysis::internal::Log2Of(fftLength));
    for (int k = 0; k < fftLength / 2; ++k) powers[k] = BinPower(spectrum, fftLength, k);
}

// Distance in bins of the part from omega to the nearest fitted component, DC included
// unless withDc is false.
double BinsToFitted(const ToneFit &fit, double omega, int length, bool withDc = true)
{
    double nearest = withDc ? std::fabs(omega) : HUGE_VAL;
    for (int k = 1; k <= fit.orders; ++k) nearest = std::min(nearest, std::fabs(omega - k * fit.omega));
    for (int j = 0; j < fit.lines; ++j) nearest = std::min(nearest, std::fabs(omega - fit.lineOmega[j]));
    return nearest * length / kTwoPi;
}

// A line must stand this far above the mean noise of its neighbourhood in the windowed
// spectrum: the largest of some 4000 bins of noise stands about 9 dB above their mean,
// and a slope such as pink noise's some 10 dB more across one neighbourhood.
constexpr double kLineDetection = 1000.0;  // 30 dB
constexpr double kLineNeighbourhood = 32.0;  // bins of the part per block of the floor
constexpr double kLineClearance = 2.5;       // bins from any fitted component

// Where a line's fit matters: a line the plain transform leaves in the residual spreads
// a share of about 1 / (pi^2 d) of its power beyond a band edge d bins away. A line is
// fitted when that share exceeds a thousandth of the band's noise (0.004 dB); one deep in
// the band counts in full without.
struct LineRelevance {
    double lowEdge, highEdge;  // the band's edges in padded bins
    double linePower;          // a line's power per unit of its peak bin's
    double threshold;          // a thousandth of the band's power, same unit
};

// The angular frequency of the strongest line in the windowed residual's bin powers
// (powers[0 .. fftLength/2 - 1]) that stands kLineDetection above the median-based mean
// of its block of bins and above minimumPower, away from the fitted components, and whose
// fit matters; 0 when there is none. scratch holds fftLength/2 doubles.
double StrongestLine(const double *powers, int fftLength, int length, const ToneFit &fit,
                     double minimumPower, const LineRelevance &relevance, double *scratch)
{
    const int half = fftLength / 2;
    const double r = static_cast<double>(fftLength) / length;  // padded bins per bin
    const int block = std::max(8, static_cast<int>(kLineNeighbourhood * r));
    const int first = static_cast<int>(std::ceil(1.5 * r));
    const int last = static_cast<int>(std::floor(half - kHighEdgeBins * r)) - 1;
    double best = kLineDetection;
    double bestOmega = 0.0;
    for (int base = 0; base < half; base += block) {
        const int end = std::min(half, base + block);
        if (end <= first || base > last) continue;
        for (int k = base; k < end; ++k) scratch[k - base] = powers[k];
        double *middle = scratch + (end - base) / 2;
        std::nth_element(scratch, middle, scratch + (end - base));
        const double floor = std::max(*middle / std::log(2.0), minimumPower);
        if (!(floor > 0.0)) continue;
        for (int k = std::max(base, first); k < std::min(end, last + 1); ++k) {
            if (powers[k] < powers[k - 1] || powers[k] < powers[k + 1]) continue;
            const double ratio = powers[k] / floor;
            if (!(ratio > best)) continue;
            const double edge = std::min(std::fabs(k - relevance.lowEdge),
                                         std::fabs(k - relevance.highEdge)) / r;
            const double spill = relevance.linePower * powers[k] / (9.8696 * std::max(edge, 0.5));
            if (!(spill > relevance.threshold)) continue;
            const double omega = kTwoPi * k / fftLength;
            if (BinsToFitted(fit, omega, length, false) < kLineClearance) continue;
            best = ratio;
            bestOmega = omega;
        }
    }
    return bestOmega;
}

// Mean power per bin of the plain transform of the residual (powers) within 64 bins of
// the part around omega, fitted components set aside, as the variance of white noise of
// that density (full-scale units^2); fallback when no bin is left.
double LocalVariance(const double *powers, int fftLength, int length, const ToneFit &fit,
                     double omega, double fallback)
{
    const double r = static_cast<double>(fftLength) / length;
    const double centre = omega * fftLength / kTwoPi;
    const double lastBin = fftLength / 2 - 1.0;
    const int low = static_cast<int>(std::clamp(std::ceil(centre - 64.0 * r), 1.0, lastBin));
    const int high = static_cast<int>(std::clamp(std::floor(centre + 64.0 * r), 1.0, lastBin));
    double sum = 0.0;
    int count = 0;
    for (int k = low; k <= high; ++k) {
        if (BinsToFitted(fit, kTwoPi * k / fftLength, length) < 3.0) continue;
        sum += powers[k];
        ++count;
    }
    return count > 0 ? sum / count / length : fallback;
}

// The p = 0.95 quantile of chi-square with dof degrees of freedom (Wilson-Hilferty; 5.93
// for 2 against the exact 5.99).
double ChiSquare95(double dof)
{
    const double a = 2.0 / (9.0 * dof);
    const double c = 1.0 - a + 1.6449 * std::sqrt(a);
    return dof * c * c * c;
}

// Fits a line at omega jointly with everything in *fit, then refines its frequency by
// Gauss-Newton steps on the weighted squared residual, each followed by the joint fit
// again: near DC or another component the peak of the windowed transform is pulled by
// their lobes (and by the line's own mirror image), the fit's residual is not. Leaves the
// residual in residual; false (fit unchanged) when the joint fit fails.
bool AddLine(const Part &part, double omega, double *residual, ToneFit *fit)
{
    const double bin = kTwoPi / part.length;
    const int j = fit->lines;
    double omegas[kMaxLines];
    for (int i = 0; i < j; ++i) omegas[i] = fit->lineOmega[i];
    omegas[j] = omega;
    ToneFit joint;
    if (!FitTone(part, fit->omega, fit->orders, omegas, j + 1, &joint)) return false;
    Residual(part, joint, residual);
    // Beyond 8 bins from DC and every other component (4 from its own mirror image) their
    // lobes no longer reach the peak.
    const int iterations = BinsToFitted(*fit, omega, part.length) < 8.0 ? 8 : 0;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        // d/d omega of lc cos(omega t) + ls sin(omega t) = t (ls cos - lc sin).
        double numerator = 0.0, denominator = 0.0;
        Rotor p(omegas[j], part.centre);
        for (int i = 0; i < part.length; ++i) {
            if (i % kReseed == 0) p.Seed(i);
            const double t = i - part.centre;
            const double d = t * (joint.ls[j] * p.p.re - joint.lc[j] * p.p.im);
            numerator += part.w[i] * residual[i] * d;
            denominator += part.w[i] * d * d;
            p.Advance();
        }
        if (!(denominator > 0.0)) break;
        const double step = std::clamp(numerator / denominator, -0.5 * bin, 0.5 * bin);
        ToneFit next;
        omegas[j] += step;
        if (!FitTone(part, fit->omega, fit->orders, omegas, j + 1, &next)) {
            omegas[j] -= step;
            break;
        }
        joint = next;
        Residual(part, joint, residual);
        if (std::fabs(step) < 1e-6 * bin) break;
    }
    *fit = joint;
    return true;
}

constexpr double kZ95 = 1.959964;                     // two-sided 95 % of a normal variable
constexpr double kDbPerLn = 4.342944819032518;        // 10 / ln 10
constexpr double kBelowNoise = 10.0;                  // 10 dB

struct Scratch {
    double *block = nullptr;
    ~Scratch() { std::free(block); }
};

int Analyse(const double *x, int n, double rate, double searchLowHz, double searchHighHz,
            const Settings &settings, DistortionReadings *r, DistortionUncertainty *u,
            ToneFit *model)
{
    if (!(settings.bandHigh > settings.bandLow)) return ANALYSIS_ERR_TONE_OUT_OF_BAND;
    std::size_t bytes = 0;
    const std::size_t padded = static_cast<std::size_t>(PaddedLength(n));
    if (!analysis::internal::ScratchBytes(2 * static_cast<std::size_t>(n) + padded + padded / 2,
                                          &bytes))
        return ANALYSIS_ERR_NO_MEMORY;
    Scratch scratch;
    scratch.block = static_cast<double *>(analysis::internal::AllocateScratch(bytes));
    if (!scratch.block) return ANALYSIS_ERR_NO_MEMORY;
    const Work work{scratch.block, scratch.block + n, scratch.block + 2 * n,
                    scratch.block + 2 * n + PaddedLength(n)};

    const int onsetBlock = CoarseOnsetBlock(x, n);
    if (onsetBlock < 0) return ANALYSIS_ERR_NO_TONE;
    // From the next block on the tone is there; a tone already present in the first
    // block is taken as present from the start. The change point then tells.
    const int firstStart = onsetBlock == 0 ? 0 : std::min(n, (onsetBlock + 1) * kBlock);
    if (n - firstStart < DISTORTION_MIN_TONE_SAMPLES) return ANALYSIS_ERR_NO_TONE;

    // The largest component anywhere from a bin above DC to a bin below rate/2 (or in the
    // caller's range): one outside what can be measured is refused below, not replaced
    // by a smaller one that can.
    const double resolution = rate / (n - firstStart);  // Hz per bin of the part
    const double low = std::max(searchLowHz, resolution);
    const double high = std::min(searchHighHz, 0.5 * rate - resolution);
    const double lowOmega = kTwoPi * 0.5 * resolution / rate;
    const double highOmega = kTwoPi * (0.5 * rate - 0.5 * resolution) / rate;
    double sumW = 0.0;
    double sumW2 = 0.0;
    MakeWindow(work.w, n - firstStart, &sumW, &sumW2);
    const double coarse = CoarsePeak(x + firstStart, n - firstStart, rate, low, high, work, sumW);
    if (!(coarse > 0.0)) return ANALYSIS_ERR_NO_TONE;

    Part part{};
    ToneFit fit;
    if (!FitPart(x, n, firstStart, rate, settings.bandHigh, coarse, lowOmega, highOmega, work,
                 true, sumW, &part, &sumW2, &fit))
        return ANALYSIS_ERR_NO_TONE;

    // Where the tone starts: around the coarse onset block, or up to half a period before
    // it: a low tone that starts from phase 0 takes up to a quarter period to reach the
    // block power that marks the onset.
    const double halfPeriod = std::min(0.5 * kTwoPi / fit.omega, static_cast<double>(n));
    const int searchLow =
        onsetBlock == 0
            ? 0
            : std::max(0, (onsetBlock - 2) * kBlock - static_cast<int>(std::ceil(halfPeriod)));
    const int searchHigh = onsetBlock == 0 ? std::min(n, 2 * kBlock) : firstStart;
    const int toneStart = ChangePoint(x, searchLow, searchHigh, fit, work.y);
    if (toneStart != firstStart) {
        if (n - toneStart < DISTORTION_MIN_TONE_SAMPLES) return ANALYSIS_ERR_NO_TONE;
        if (!FitPart(x, n, toneStart, rate, settings.bandHigh, fit.omega, lowOmega, highOmega,
                     work, false, 0.0, &part, &sumW2, &fit))
            return ANALYSIS_ERR_NO_TONE;
    }
    sumW = 0.0;
    for (int i = 0; i < part.length; ++i) sumW += work.w[i];

    const double amplitude = std::hypot(fit.c[1], fit.s[1]);
    if (!(amplitude > 0.0) || !std::isfinite(amplitude)) return ANALYSIS_ERR_NO_TONE;
    const int length = part.length;
    const int fftLength = PaddedLength(length);
    const int half = fftLength / 2;
    const double binHz = rate / fftLength;
    const double f0 = fit.omega * rate / kTwoPi;
    const double fundamentalPower = 0.5 * amplitude * amplitude;

    // The band's bins, clamped as doubles first: a cast of an out-of-range double is
    // undefined.
    const auto toBin = [half](double bin) {
        return static_cast<int>(std::clamp(bin, 1.0, half - 1.0));
    };
    const int bandLow = toBin(std::ceil(settings.bandLow / binHz));
    const int bandHigh = toBin(std::floor(settings.bandHigh / binHz));

    // Noise alone: the fundamental must stand kDetection above the noise in its own
    // bandwidth, taken from the median bin of the windowed residual in the band.
    Residual(part, fit, work.y);
    PowersOf(work.y, work.w, length, fftLength, work.spectrum, work.powers);
    {
        const int count = bandHigh - bandLow + 1;
        double *copy = work.spectrum;  // free once the powers are taken
        for (int k = 0; k < count; ++k) copy[k] = work.powers[bandLow + k];
        double *middle = copy + count / 2;
        std::nth_element(copy, middle, copy + count);
        const double binScale = 2.0 / (static_cast<double>(fftLength) * sumW2);
        const double noiseInBandwidth = *middle * binScale / std::log(2.0) * kWindowEnbw *
                                        static_cast<double>(fftLength) / length;
        if (fundamentalPower < kDetection * noiseInBandwidth) return ANALYSIS_ERR_NO_TONE;
    }
    if (fundamentalPower < 100.0 * settings.floorPower) return ANALYSIS_ERR_TONE_BELOW_FLOOR;
    if (!InBand(settings, f0, rate / length)) return ANALYSIS_ERR_TONE_OUT_OF_BAND;
    if (f0 < kLowEdgeBins * rate / length) return ANALYSIS_ERR_TONE_TOO_LOW;
    if (f0 > 0.5 * rate - kHighEdgeBins * rate / length) return ANALYSIS_ERR_TONE_TOO_HIGH;

    // Other lines, one at a time, each fitted jointly with everything found before it.
    const double bin = kTwoPi / length;
    const double minimumLine = std::max(settings.floorPower * sumW2,
                                        1e-24 * fundamentalPower * sumW * sumW);
    LineRelevance relevance{settings.bandLow / binHz, settings.bandHigh / binHz,
                            2.0 / (sumW * sumW), 0.0};
    for (int k = bandLow; k <= bandHigh; ++k) relevance.threshold += work.powers[k];
    relevance.threshold *= 1e-3 * 2.0 / (static_cast<double>(fftLength) * sumW2);
    while (fit.lines < kMaxLines) {
        double omega = StrongestLine(work.powers, fftLength, length, fit, minimumLine, relevance,
                                     work.spectrum);
        if (omega == 0.0) break;
        for (int i = 0; i < length; ++i) work.spectrum[i] = work.w[i] * work.y[i];
        omega = RefinePeak(work.spectrum, length, part.centre, omega,
                           std::max(omega - bin, 1.5 * bin),
                           std::min(omega + bin, 0.5 * kTwoPi - kHighEdgeBins * bin));
        if (BinsToFitted(fit, omega, length) < 1.5) break;
        if (!AddLine(part, omega, work.y, &fit)) break;
        PowersOf(work.y, work.w, length, fftLength, work.spectrum, work.powers);
    }

    // A cross-check of the noise from the windowed transform of what is left: the band's bins
    // away from every fitted component, at their mean density over the whole band. A tone
    // that was not quite steady (a resampler's, a drifting clock's) leaves a residue at the
    // fitted lines whose plain transform leaks over the whole band; the window keeps it
    // where it is.
    double windowedNoise = 0.0;
    {
        PowersOf(work.y, work.w, length, fftLength, work.spectrum, work.powers);
        double sum = 0.0;
        int counted = 0;
        for (int k = bandLow; k <= bandHigh; ++k) {
            if (BinsToFitted(fit, kTwoPi * k / fftLength, length) < kZoneBins) continue;
            sum += work.powers[k] * Weight(settings, k * binHz);
            ++counted;
        }
        if (counted > 0) {
            windowedNoise = sum / counted * (bandHigh - bandLow + 1) * 2.0 /
                            (static_cast<double>(fftLength) * sumW2);
        }
    }

    // The noise: the plain transform of what is left, bin by bin over the band, and the
    // lines that lie in it.
    PowersOf(work.y, nullptr, length, fftLength, work.spectrum, work.powers);
    double powerScale = 2.0 / (static_cast<double>(fftLength) * length);
    double noiseBins = 0.0;
    double noiseSquares = 0.0;
    for (int k = bandLow; k <= bandHigh; ++k) {
        const double p = work.powers[k] * Weight(settings, k * binHz);
        noiseBins += p;
        noiseSquares += p * p;
    }
    // Where the plain reading stands more than 3 dB above the windowed one, what it holds is
    // the residue's leakage, not noise: the windowed reading is the figure, its spread taken
    // as the plain one's scaled to it.
    if (windowedNoise > 0.0 && noiseBins * powerScale > kLeakageRatio * windowedNoise) {
        const double scale = windowedNoise / (noiseBins * powerScale);
        noiseBins *= scale;
        noiseSquares *= scale * scale;
    }
    double noisePower = noiseBins * powerScale;
    // The bins' spread: an exponential variable's variance is its mean squared; a padded
    // transform's bins are fftLength / length times too many.
    double noiseVariance =
        powerScale * powerScale * 0.5 * noiseSquares * static_cast<double>(fftLength) / length;

    const double allVariance = noiseBins > 0.0 ? noiseBins / (bandHigh - bandLow + 1) / length : 0.0;
    // Variance of a fitted cosine or sine coefficient in white noise of variance v.
    const double coefficientScale = 2.0 * sumW2 / (sumW * sumW);
    const auto coefficientVariance = [&](double omega) {
        return coefficientScale *
               LocalVariance(work.powers, fftLength, length, fit, omega, allVariance);
    };

    DistortionReadings out{};
    DistortionUncertainty bounds{};
    out.bandLowHz = settings.bandLow;
    out.bandHighHz = settings.bandHigh;
    out.weighting = settings.weighting;
    for (int j = 0; j < fit.lines; ++j) {
        const double a2 = fit.lc[j] * fit.lc[j] + fit.ls[j] * fit.ls[j];
        const double f = fit.lineOmega[j] * rate / kTwoPi;
        out.lineFrequency[out.lineCount] = f;
        out.lineLevelDbc[out.lineCount] = Decibels(a2 / (amplitude * amplitude));
        ++out.lineCount;
        if (!InBand(settings, f, rate / length)) continue;
        const double weight = Weight(settings, f);
        noisePower += 0.5 * a2 * weight;
        noiseVariance += a2 * coefficientVariance(fit.lineOmega[j]) * weight * weight;
    }

    const double fundamentalVariance = coefficientVariance(fit.omega);
    const double relativeFundamental = 4.0 * fundamentalVariance / (amplitude * amplitude);
    out.fundamentalFrequency = f0;
    out.fundamentalLevel = Decibels(amplitude * amplitude);
    bounds.levelDb = kZ95 * 2.0 * kDbPerLn * std::sqrt(fundamentalVariance) / amplitude;
    {
        // Cramer-Rao for this window: var = 2 v sum w^2 t^2 / (A^2 (sum w t^2)^2).
        double wt2 = 0.0, w2t2 = 0.0;
        for (int i = 0; i < length; ++i) {
            const double t = i - part.centre;
            wt2 += work.w[i] * t * t;
            w2t2 += work.w[i] * work.w[i] * t * t;
        }
        const double v = fundamentalVariance / coefficientScale;
        const double omegaVariance = 2.0 * v * w2t2 / (amplitude * amplitude * wt2 * wt2);
        bounds.frequencyHz = kZ95 * std::sqrt(omegaVariance) * rate / kTwoPi;
    }

    double harmonicPower = 0.0;
    double harmonicVariance = 0.0;
    double harmonicNoise = 0.0;  // what noise alone gives the harmonics' fits
    for (int k = 2; k <= fit.orders; ++k) {
        const double a2 = fit.c[k] * fit.c[k] + fit.s[k] * fit.s[k];
        const double variance = coefficientVariance(k * fit.omega);
        const int index = out.harmonicCount++;
        HarmonicReading &h = out.harmonics[index];
        h.order = k;
        h.frequency = k * f0;
        harmonicPower += 0.5 * a2;
        harmonicVariance += a2 * variance;
        harmonicNoise += variance;
        if (0.5 * a2 < kBelowNoise * variance) {
            const double upper = std::sqrt(a2) + std::sqrt(variance * ChiSquare95(2.0));
            h.levelDbc = Decibels(upper * upper / (amplitude * amplitude));
            bounds.harmonicBelowNoise[index] = 1;
        } else {
            h.levelDbc = Decibels(a2 / (amplitude * amplitude));
            bounds.harmonicDb[index] =
                kZ95 * kDbPerLn * std::sqrt(4.0 * variance / a2 + relativeFundamental);
        }
    }
    double thd = harmonicPower / fundamentalPower;
    if (out.harmonicCount > 0 && harmonicPower < kBelowNoise * harmonicNoise) {
        const double upper = std::sqrt(2.0 * harmonicPower) +
                             std::sqrt(harmonicNoise * ChiSquare95(2.0 * out.harmonicCount) /
                                       out.harmonicCount);
        thd = 0.5 * upper * upper / fundamentalPower;
        bounds.thdBelowNoise = 1;
    } else if (harmonicPower > 0.0) {
        bounds.thdDb = kZ95 * kDbPerLn *
                       std::sqrt(harmonicVariance / (harmonicPower * harmonicPower) +
                                 relativeFundamental);
    }

    double weightedHarmonics = 0.0;
    double weightedHarmonicVariance = 0.0;
    for (int k = 2; k <= fit.orders; ++k) {
        const double a2 = fit.c[k] * fit.c[k] + fit.s[k] * fit.s[k];
        const double weight = Weight(settings, k * f0);
        weightedHarmonics += 0.5 * a2 * weight;
        weightedHarmonicVariance += a2 * coefficientVariance(k * fit.omega) * weight * weight;
    }
    const double rest = weightedHarmonics + noisePower;
    const double restVariance = weightedHarmonicVariance + noiseVariance;
    const double fundamentalPowerVariance = relativeFundamental * fundamentalPower * fundamentalPower;
    const double thdN = rest / fundamentalPower;
    const double thdNTotal = rest / (fundamentalPower + rest);
    out.thdDb = Decibels(thd);
    out.thdPercent = 100.0 * std::sqrt(thd);
    out.thdNDb = Decibels(thdN);
    out.thdNPercent = 100.0 * std::sqrt(thdN);
    out.thdNTotalDb = Decibels(thdNTotal);
    out.thdNTotalPercent = 100.0 * std::sqrt(thdNTotal);
    out.noiseDbfs = Decibels(2.0 * noisePower);
    out.snrDb = out.fundamentalLevel - out.noiseDbfs;
    out.dcOffset = fit.dc;
    out.toneStart = part.start;
    out.toneSamples = part.length;
    for (int i = 0; i < n; ++i)
        if (std::fabs(x[i]) >= settings.clipLevel) ++out.clippedSamples;

    if (rest > 0.0) {
        bounds.thdNDb = kZ95 * kDbPerLn * std::sqrt(restVariance / (rest * rest) + relativeFundamental);
        const double total = fundamentalPower + rest;
        const double dRest = fundamentalPower / (rest * total);
        bounds.thdNTotalDb = kZ95 * kDbPerLn *
                             std::sqrt(dRest * dRest * restVariance +
                                       fundamentalPowerVariance / (total * total));
    }
    if (noisePower > 0.0) {
        const double relativeNoise = noiseVariance / (noisePower * noisePower);
        bounds.noiseDb = kZ95 * kDbPerLn * std::sqrt(relativeNoise);
        bounds.snrDb = kZ95 * kDbPerLn * std::sqrt(relativeNoise + relativeFundamental);
    }
    if (u) {
        // The onset is known to a sample, and no better than the samples over which the
        // tone's energy reaches 8 times the noise's variance (a clear step in the change
        // point's statistic).
        double energy = 0.0;
        const double needed = 8.0 * (allVariance > 0.0 ? allVariance : 0.0);
        int samples = 0;
        for (int base = 0; base < length && energy < needed; base += kReseed) {
            const int m = std::min(kReseed, length - base);
            EvaluateModel(fit, 1, part.start + base, m, work.spectrum);
            for (int i = 0; i < m && energy < needed; ++i, ++samples)
                energy += work.spectrum[i] * work.spectrum[i];
        }
        bounds.toneStartSamples = 1.0 + samples;
        *u = bounds;
    }
    if (model) *model = fit;
    *r = out;
    return 0;
}

}  // namespace

namespace analysis::internal {

int CheckCapture(int n, double rate)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    if (n < DISTORTION_MIN_SAMPLES || n > DISTORTION_MAX_SAMPLES) return ANALYSIS_ERR_COUNT_OUT_OF_RANGE;
    if (!std::isfinite(rate) || !(rate > 0.0)) return ANALYSIS_ERR_BAD_VALUE;
    return 0;
}

int CheckSamples(const double *x, int n)
{
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(x[i]) <= kMaxMagnitude)) return ANALYSIS_ERR_BAD_SAMPLE;
    return 0;
}

int CheckOptions(const DistortionOptions *options, double rate)
{
    Settings settings;
    return MakeSettings(options, rate, &settings);
}

int AnalyseTone(const double *x, int n, double rate, double searchLowHz, double searchHighHz,
                const DistortionOptions *options, DistortionReadings *r, DistortionUncertainty *u,
                ToneFit *fit)
{
    Settings settings;
    if (const int status = MakeSettings(options, rate, &settings)) return status;
    return Analyse(x, n, rate, searchLowHz, searchHighHz, settings, r, u, fit);
}

void EvaluateTone(const ToneFit &fit, int firstOrder, int from, int count, double *out)
{
    EvaluateModel(fit, firstOrder, from, count, out);
}

}  // namespace analysis::internal


using analysis::internal::CheckCapture;
using analysis::internal::CheckSamples;

extern "C" {

int DistortionAnalysis(const double *x, int n, double sampleRate, DistortionReadings *r)
{
    return DistortionAnalysisWith(x, n, sampleRate, nullptr, r, nullptr);
}

int DistortionAnalysisWith(const double *x, int n, double sampleRate,
                           const DistortionOptions *options, DistortionReadings *r,
                           DistortionUncertainty *u)
{
    if (!x || !r) return ANALYSIS_ERR_NULL_POINTER;
    if (const int status = CheckCapture(n, sampleRate)) return status;
    Settings settings;
    if (const int status = MakeSettings(options, sampleRate, &settings)) return status;
    if (const int status = CheckSamples(x, n)) return status;
    return Analyse(x, n, sampleRate, 0.0, HUGE_VAL, settings, r, u, nullptr);
}

int DistortionDescribe(const DistortionOptions *options, double sampleRate, DistortionMethod *m)
{
    if (!m) return ANALYSIS_ERR_NULL_POINTER;
    if (!std::isfinite(sampleRate) || !(sampleRate > 0.0)) return ANALYSIS_ERR_BAD_VALUE;
    Settings settings;
    if (const int status = MakeSettings(options, sampleRate, &settings)) return status;
    DistortionMethod out{};
    out.bandLowHz = settings.bandLow;
    out.bandHighHz = settings.bandHigh;
    out.band = "exact: discrete components count by their fitted frequency, the rest bin by "
               "bin of the plain transform of the fit's residual";
    out.weighting = settings.weighting == DISTORTION_WEIGHTING_A ? "A (IEC 61672)" : "none";
    out.window = "Blackman-Harris, 7 terms";
    out.harmonics = "orders 2 to 10 at or below the band's upper edge and 8 bins below rate/2";
    out.thdN = "harmonics and noise in the band, referred to the fundamental (thd_n) and to "
               "the total (thd_n_total); the fundamental unweighted";
    out.noise = "weighted least-squares fit of DC, fundamental, harmonics and other lines "
                "30 dB above their surroundings; the residual's plain transform summed over "
                "the band";
    *m = out;
    return 0;
}

int LoopbackAnalysis(const double *x, int n, double sampleRate, double playedFrequency,
                     double playedLevelDbfs, const DistortionReadings *received,
                     LoopbackReadings *r)
{
    return LoopbackAnalysisWith(x, n, sampleRate, playedFrequency, playedLevelDbfs, nullptr,
                                received, nullptr, r, nullptr);
}

int LoopbackAnalysisWith(const double *x, int n, double sampleRate, double playedFrequency,
                         double playedLevelDbfs, const DistortionOptions *options,
                         const DistortionReadings *received,
                         const DistortionUncertainty *receivedUncertainty, LoopbackReadings *r,
                         LoopbackUncertainty *u)
{
    if (!x || !r || (u && received && !receivedUncertainty)) return ANALYSIS_ERR_NULL_POINTER;
    if (const int status = CheckCapture(n, sampleRate)) return status;
    Settings settings;
    if (const int status = MakeSettings(options, sampleRate, &settings)) return status;
    if (!std::isfinite(playedFrequency) || !(playedFrequency > 0.0) ||
        !(playedFrequency < 0.5 * sampleRate) || !std::isfinite(playedLevelDbfs))
        return ANALYSIS_ERR_BAD_VALUE;
    if (received && (!std::isfinite(received->fundamentalFrequency) ||
                     !(received->fundamentalFrequency > 0.0) ||
                     !std::isfinite(received->fundamentalLevel) || received->toneStart < 0 ||
                     received->toneStart >= n))
        return ANALYSIS_ERR_BAD_VALUE;
    if (const int status = CheckSamples(x, n)) return status;

    DistortionReadings own;
    DistortionUncertainty ownUncertainty{};
    if (!received) {
        const int status = Analyse(x, n, sampleRate, playedFrequency * (1.0 - kLoopbackTolerance),
                                   playedFrequency * (1.0 + kLoopbackTolerance), settings, &own,
                                   &ownUncertainty, nullptr);
        if (status) return status;
        received = &own;
        receivedUncertainty = &ownUncertainty;
    }
    const double ratio = received->fundamentalFrequency / playedFrequency;
    if (!(std::fabs(ratio - 1.0) <= kLoopbackTolerance)) return ANALYSIS_ERR_NO_TONE;

    LoopbackReadings out{};
    out.gainDb = received->fundamentalLevel - playedLevelDbfs;
    out.delaySamples = received->toneStart;
    out.delayMs = received->toneStart / sampleRate * 1000.0;
    out.driftPpm = (ratio - 1.0) * 1e6;
    out.arrivalInCapture = received->toneStart > 0 ? 1 : 0;
    if (u) {
        LoopbackUncertainty bounds{};
        bounds.gainDb = receivedUncertainty->levelDb;
        bounds.delaySamples = receivedUncertainty->toneStartSamples;
        bounds.driftPpm = receivedUncertainty->frequencyHz / playedFrequency * 1e6;
        *u = bounds;
    }
    *r = out;
    return 0;
}

}  // extern "C"

int WeightingGain(int weighting, double hz, double *powerGain)
{
    if (powerGain == nullptr) return ANALYSIS_ERR_NULL_POINTER;
    if (!(std::isfinite(hz) && hz >= 0.0)) return ANALYSIS_ERR_BAD_VALUE;
    if (weighting != DISTORTION_WEIGHTING_NONE && weighting != DISTORTION_WEIGHTING_A) return ANALYSIS_ERR_BAD_VALUE;
    *powerGain = weighting == DISTORTION_WEIGHTING_A ? AWeighting(hz) : 1.0;
    return 0;
}
