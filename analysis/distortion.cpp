// Distortion, noise and loopback figures of a captured tone.
//
// The steps: find where the tone starts (block energies, then the change point against
// the fitted tone), refine the fundamental's frequency on the windowed transform, fit DC,
// fundamental and harmonics by weighted least squares at multiples of it, and read the
// noise from the windowed power spectrum with the tone's bins set aside. All of it runs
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

namespace {

constexpr double kTwoPi = 6.283185307179586;

// 7-term Blackman-Harris: side lobes below -180 dB, first zero 7 bins from the peak.
constexpr double kWindow[] = {
    0.27105140069342415,  0.43329793923448606,    0.21812299954311062,  0.0659254463880309,
    0.010811742098372268, 0.0007765848252250934, 1.3887217350903198e-05};
constexpr int kWindowTerms = 7;

constexpr double kBandLowHz = 20.0;
constexpr double kBandHighHz = 20000.0;
// Half width, in bins of the analysed length, of the bins set aside around each fitted
// component: beyond 7 bins the window's transform stays below -180 dB.
constexpr double kZoneBins = 7.5;
// The fundamental lies at least this far from DC, every fitted component this far below
// rate/2, so that no component's main lobe meets its own mirror image.
constexpr double kLowEdgeBins = 4.0;
constexpr double kHighEdgeBins = 8.0;
constexpr int kMaxOrder = 10;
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

int Log2(int powerOfTwo)
{
    int log2n = 0;
    while ((1 << log2n) < powerOfTwo) ++log2n;
    return log2n;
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

// DC, fundamental and harmonics fitted to one part of the capture:
// x[n] ~ dc + sum over k of c[k] cos(k omega t) + s[k] sin(k omega t), t = n - centre.
struct ToneFit {
    double omega = 0.0;   // rad per sample
    double centre = 0.0;  // capture index where t = 0
    int orders = 0;       // orders 1 .. orders fitted
    double dc = 0.0;
    double c[kMaxOrder + 1] = {};
    double s[kMaxOrder + 1] = {};
};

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

// Weighted least squares of DC and orders 1 .. orders at omega; the weights are the
// window, so that components outside the model leak in no more than its side lobes.
bool FitTone(const Part &part, double omega, int orders, ToneFit *fit)
{
    constexpr int kMaxUnknowns = 2 * kMaxOrder + 1;
    const int d = 2 * orders + 1;  // dc, then cos and sin of each order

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

    // sum w cos(j a) cos(k a) and the like from the window's transform at (j +- k) omega.
    double re[2 * kMaxOrder + 1];
    double im[2 * kMaxOrder + 1];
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

// Highest order k <= 10 with k f0 at most min(20 kHz, rate/2 - 8 bins). At most, so that
// a harmonic on 20 kHz (of 5 kHz, 4 kHz, ...) does not come and go with the fit's last
// digits.
int FittedOrders(double f0, double rate, int length)
{
    const double limit = std::min(kBandHighHz, 0.5 * rate - kHighEdgeBins * rate / length);
    int orders = 1;
    while (orders < kMaxOrder && (orders + 1) * f0 <= limit * (1.0 + 1e-9)) ++orders;
    return orders;
}

// Scratch of one analysis: window, weighted part, padded transform.
struct Work {
    double *w;
    double *y;
    double *spectrum;
};

// Window, frequency and fit of the part from start to the end of the capture; the
// frequency is refined from omega, within a bin of it and within [low, high].
// The window is in work.w already when windowReady, with sums sumW and *sumW2.
bool FitPart(const double *x, int n, int start, double rate, double omega, double low,
             double high, const Work &work, bool windowReady, double sumW, Part *part,
             double *sumW2, ToneFit *fit)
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
    const int orders = FittedOrders(omega * rate / kTwoPi, rate, length);
    if (!FitTone(*part, omega, orders, fit)) return false;
    // Close to DC the fundamental shares its main lobe with DC and the second harmonic:
    // refine once more with them taken out.
    if (omega >= 2.0 * kZoneBins * bin) return true;
    EvaluateModel(*fit, 2, start, length, work.y);
    for (int i = 0; i < length; ++i) work.y[i] = work.w[i] * (part->x[i] - fit->dc - work.y[i]);
    omega = RefinePeak(work.y, length, part->centre, omega, low, high);
    return FitTone(*part, omega, orders, fit);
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
    const double lowBin = std::max(std::ceil(low * fftLength / rate), 1.0);
    const double highBin = std::min(std::floor(high * fftLength / rate), fftLength / 2 - 1.0);
    if (!(lowBin <= highBin)) return 0.0;

    double *spectrum = work.spectrum;
    for (int i = 0; i < length; ++i) spectrum[i] = work.w[i] * (x[i] - mean);
    for (int i = length; i < fftLength; ++i) spectrum[i] = 0.0;
    (void)SpReFFT(spectrum, fftLength, Log2(fftLength));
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

// Noise power (full-scale units squared) from 20 Hz to min(20 kHz, rate/2) outside the
// zones of the fitted orders, scaled from the counted bins to the whole band; and into
// *medianBin the median power of the counted bins (same unit), which other tones (hum)
// hardly move. binPowers holds a double per bin of scratch.
double NoisePower(const Part &part, double sumW2, const ToneFit &fit, double rate,
                  double *spectrum, double *binPowers, double *medianBin)
{
    *medianBin = 0.0;
    const int length = part.length;
    const int fftLength = PaddedLength(length);
    for (int i = 0; i < length; ++i) spectrum[i] = part.w[i] * (part.x[i] - fit.dc);
    for (int i = length; i < fftLength; ++i) spectrum[i] = 0.0;
    (void)SpReFFT(spectrum, fftLength, Log2(fftLength));

    const double f0 = fit.omega * rate / kTwoPi;
    const double binHz = rate / fftLength;
    const double zoneHz = kZoneBins * rate / length;
    const double bandTop = std::min(kBandHighHz, 0.5 * rate);
    // Bin indices are clamped as doubles first: a cast of an out-of-range double is undefined.
    const double lastBin = fftLength / 2 - 1.0;
    const auto toBin = [lastBin](double bin) {
        return static_cast<int>(std::clamp(bin, 0.0, lastBin + 1.0));
    };
    const int bandLow = toBin(std::max(std::ceil(kBandLowHz / binHz), 1.0));
    const int bandHigh = toBin(std::min(std::ceil(bandTop / binHz) - 1.0, lastBin));
    if (bandLow > bandHigh) return 0.0;
    // Sum the bins between the zones within zoneHz of each fitted order (in ascending
    // order; neighbouring zones may overlap).
    double counted = 0.0;
    long long countedBins = 0;
    int k = bandLow;
    for (int order = 1; order <= fit.orders + 1; ++order) {
        int first = bandHigh + 1;
        int last = bandHigh;
        if (order <= fit.orders) {
            const double centre = order * f0;
            first = toBin(std::floor((centre - zoneHz) / binHz) + 1.0);
            last = toBin(std::ceil((centre + zoneHz) / binHz) - 1.0);
        }
        for (; k < std::min(first, bandHigh + 1); ++k) {
            const double p = BinPower(spectrum, fftLength, k);
            counted += p;
            binPowers[countedBins++] = p;
        }
        k = std::max(k, last + 1);
    }
    const long long bandBins = bandHigh - bandLow + 1;
    if (countedBins == 0) return 0.0;
    const double binScale = 2.0 / (static_cast<double>(fftLength) * sumW2);
    double *middle = binPowers + countedBins / 2;
    std::nth_element(binPowers, middle, binPowers + countedBins);
    *medianBin = *middle * binScale;
    return counted * binScale * static_cast<double>(bandBins) / static_cast<double>(countedBins);
}

struct Scratch {
    double *block = nullptr;
    ~Scratch() { std::free(block); }
};

int Analyse(const double *x, int n, double rate, double searchLowHz, double searchHighHz,
            DistortionReadings *r)
{
    std::size_t bytes = 0;
    if (!analysis::internal::ScratchBytes(2 * static_cast<std::size_t>(n) + PaddedLength(n), &bytes))
        return ANALYSIS_ERR_NO_MEMORY;
    Scratch scratch;
    scratch.block = static_cast<double *>(analysis::internal::AllocateScratch(bytes));
    if (!scratch.block) return ANALYSIS_ERR_NO_MEMORY;
    const Work work{scratch.block, scratch.block + n, scratch.block + 2 * n};

    const int onsetBlock = CoarseOnsetBlock(x, n);
    if (onsetBlock < 0) return ANALYSIS_ERR_NO_TONE;
    // From the next block on the tone is there; a tone already present in the first
    // block is taken as present from the start. The change point then tells.
    const int firstStart = onsetBlock == 0 ? 0 : std::min(n, (onsetBlock + 1) * kBlock);
    if (n - firstStart < DISTORTION_MIN_TONE_SAMPLES) return ANALYSIS_ERR_NO_TONE;

    const double resolution = rate / (n - firstStart);  // Hz per bin of the part
    const double low = std::max({searchLowHz, kBandLowHz, kLowEdgeBins * resolution});
    const double high =
        std::min({searchHighHz, kBandHighHz, 0.5 * rate - kHighEdgeBins * resolution});
    const double lowOmega = kTwoPi * low / rate;
    const double highOmega = kTwoPi * high / rate;
    double sumW = 0.0;
    double sumW2 = 0.0;
    MakeWindow(work.w, n - firstStart, &sumW, &sumW2);
    const double coarse = CoarsePeak(x + firstStart, n - firstStart, rate, low, high, work, sumW);
    if (!(coarse > 0.0)) return ANALYSIS_ERR_NO_TONE;

    Part part{};
    ToneFit fit;
    if (!FitPart(x, n, firstStart, rate, coarse, lowOmega, highOmega, work, true, sumW, &part,
                 &sumW2, &fit))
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
        if (!FitPart(x, n, toneStart, rate, fit.omega, lowOmega, highOmega, work, false, 0.0,
                     &part, &sumW2, &fit))
            return ANALYSIS_ERR_NO_TONE;
    }

    const double amplitude = std::hypot(fit.c[1], fit.s[1]);
    if (!(amplitude > 0.0) || !std::isfinite(amplitude)) return ANALYSIS_ERR_NO_TONE;
    const double f0 = fit.omega * rate / kTwoPi;
    const double fundamentalPower = 0.5 * amplitude * amplitude;
    double medianBin = 0.0;
    const double noisePower = NoisePower(part, sumW2, fit, rate, work.spectrum, work.y, &medianBin);
    const double binsPerResolution = static_cast<double>(PaddedLength(part.length)) / part.length;
    const double noiseInBandwidth = medianBin / std::log(2.0) * kWindowEnbw * binsPerResolution;
    if (fundamentalPower < kDetection * noiseInBandwidth) return ANALYSIS_ERR_NO_TONE;  // noise alone

    DistortionReadings out{};
    out.fundamentalFrequency = f0;
    out.fundamentalLevel = Decibels(amplitude * amplitude);
    double harmonicPower = 0.0;
    for (int k = 2; k <= fit.orders; ++k) {
        const double a2 = fit.c[k] * fit.c[k] + fit.s[k] * fit.s[k];
        HarmonicReading &h = out.harmonics[out.harmonicCount++];
        h.order = k;
        h.frequency = k * f0;
        h.levelDbc = Decibels(a2 / (amplitude * amplitude));
        harmonicPower += 0.5 * a2;
    }
    const double thd = harmonicPower / fundamentalPower;
    const double thdN = (harmonicPower + noisePower) / fundamentalPower;
    out.thdDb = Decibels(thd);
    out.thdPercent = 100.0 * std::sqrt(thd);
    out.thdNDb = Decibels(thdN);
    out.thdNPercent = 100.0 * std::sqrt(thdN);
    out.noiseDbfs = Decibels(2.0 * noisePower);
    out.snrDb = out.fundamentalLevel - out.noiseDbfs;
    out.dcOffset = fit.dc;
    out.toneStart = part.start;
    out.toneSamples = part.length;
    *r = out;
    return 0;
}

// The argument tests shared by both routines, in their documented order.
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

}  // namespace


extern "C" {

int DistortionAnalysis(const double *x, int n, double sampleRate, DistortionReadings *r)
{
    if (!x || !r) return ANALYSIS_ERR_NULL_POINTER;
    if (const int status = CheckCapture(n, sampleRate)) return status;
    if (const int status = CheckSamples(x, n)) return status;
    return Analyse(x, n, sampleRate, 0.0, HUGE_VAL, r);
}

int LoopbackAnalysis(const double *x, int n, double sampleRate, double playedFrequency,
                     double playedLevelDbfs, const DistortionReadings *received,
                     LoopbackReadings *r)
{
    if (!x || !r) return ANALYSIS_ERR_NULL_POINTER;
    if (const int status = CheckCapture(n, sampleRate)) return status;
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
    if (!received) {
        const int status = Analyse(x, n, sampleRate, playedFrequency * (1.0 - kLoopbackTolerance),
                                   playedFrequency * (1.0 + kLoopbackTolerance), &own);
        if (status) return status;
        received = &own;
    }
    const double ratio = received->fundamentalFrequency / playedFrequency;
    if (!(std::fabs(ratio - 1.0) <= kLoopbackTolerance)) return ANALYSIS_ERR_NO_TONE;

    LoopbackReadings out{};
    out.gainDb = received->fundamentalLevel - playedLevelDbfs;
    out.delaySamples = received->toneStart;
    out.delayMs = received->toneStart / sampleRate * 1000.0;
    out.driftPpm = (ratio - 1.0) * 1e6;
    out.arrivalInCapture = received->toneStart > 0 ? 1 : 0;
    *r = out;
    return 0;
}

}  // extern "C"
