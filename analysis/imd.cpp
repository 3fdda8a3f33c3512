#include "analysis/imd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/internal.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kSpacingBins = 8;       // between any two products, and from DC and rate/2
constexpr double kSearch = 0.002;     // a tone is looked for within 0.2 % of its name
constexpr double kMinShare = 1e-3;    // a tone holds at least 0.1 % of the AC power: noise
                                      // alone puts about 0.02 % in its largest bin
constexpr double kFloorRatio = 1e-15; // -300 dB
constexpr double kMaxMagnitude = 1e100;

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
    analysis::internal::Probe probe;
    const double *x = nullptr;
    double omega1 = 0.0, omega2 = 0.0;  // rad/sample
    double a1 = 0.0, a2 = 0.0;
    double At(double omega) const { return probe.Amplitude(x, omega); }
};

int FindTones(const double *x, int n, double rate, double lowHz, double highHz, Found *f) {
    if (!f->probe.Make(n)) return ANALYSIS_ERR_NO_MEMORY;
    f->x = x;
    double mean = 0.0;
    for (int i = 0; i < n; ++i) mean += x[i];
    mean /= n;
    double ac = 0.0;
    for (int i = 0; i < n; ++i) ac += (x[i] - mean) * (x[i] - mean);
    ac /= n;
    f->omega1 = f->probe.FindTone(x, kTwoPi * lowHz / rate, kSearch);
    f->omega2 = f->probe.FindTone(x, kTwoPi * highHz / rate, kSearch);
    f->a1 = f->At(f->omega1);
    f->a2 = f->At(f->omega2);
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
    auto at = [&f](double omega) { return f.At(omega); };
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
    auto at = [&f](double omega) { return f.At(omega); };
    const double sum = f.a1 + f.a2;
    const double d2 = at(f.omega2 - f.omega1) / sum;
    const double upper = 2.0 * f.omega2 - f.omega1;
    // Below rate/2 by the products' spacing, or left out.
    const bool upperFits = upper < kTwoPi * (0.5 - kSpacingBins / static_cast<double>(n));
    const double d3 = (at(2.0 * f.omega1 - f.omega2) + (upperFits ? at(upper) : 0.0)) / sum;
    Fill(f, sampleRate, d2, d3, d2, r);
    return 0;
}
