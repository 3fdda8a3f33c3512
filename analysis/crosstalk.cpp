#include "analysis/crosstalk.h"

#include <algorithm>
#include <cmath>

#include "analysis/internal.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSearch = 0.002;      // a tone is looked for within 0.2 % of its name
constexpr int kEdgeBins = 8;           // the tone keeps this far from DC and rate/2
constexpr int kNoiseProbes = 16;       // off-tone frequencies for the undriven channel's noise
constexpr double kAboveNoise = 10.0;   // dB: closer to the noise than this is an upper bound
constexpr double kFloorDb = -300.0;
constexpr double kMaxMagnitude = 1e100;
// A tone stands this far above the driven channel's own noise at it, else there is none.
constexpr double kDetectionDb = 20.0;

double Db(double ratio) { return ratio > 0.0 ? std::max(20.0 * std::log10(ratio), kFloorDb) : kFloorDb; }

int Check(const double *a, const double *b, int n, double rate, double toneHz, const void *out) {
    if (a == nullptr || b == nullptr || out == nullptr) return ANALYSIS_ERR_NULL_POINTER;
    if (n < DISTORTION_MIN_SAMPLES || n > DISTORTION_MAX_SAMPLES) return ANALYSIS_ERR_COUNT_OUT_OF_RANGE;
    const double bin = std::isfinite(rate) && rate > 0.0 ? rate / n : NAN;
    if (!(std::isfinite(toneHz) && toneHz >= kEdgeBins * bin && toneHz <= rate / 2.0 - kEdgeBins * bin)) {
        return ANALYSIS_ERR_BAD_VALUE;
    }
    for (int i = 0; i < n; ++i) {
        if (!(std::fabs(a[i]) <= kMaxMagnitude && std::fabs(b[i]) <= kMaxMagnitude)) {
            return ANALYSIS_ERR_BAD_SAMPLE;
        }
    }
    return 0;
}

// The median amplitude of x at 16 frequencies 10 to 40 bins either side of omega, those that
// would come within 8 bins of DC or rate/2 taken on the other side instead.
double NoiseNear(const analysis::internal::Probe &probe, const double *x, int n, double omega) {
    double a[kNoiseProbes];
    const double bin = kTwoPi / n;
    for (int k = 0; k < kNoiseProbes; ++k) {
        const double bins = 10.0 + 30.0 * (k / 2) / (kNoiseProbes / 2 - 1);
        double at = omega + (k % 2 == 0 ? 1.0 : -1.0) * bins * bin;
        if (at < kEdgeBins * bin || at > kTwoPi / 2.0 - kEdgeBins * bin) at = 2.0 * omega - at;
        a[k] = at;
    }
    for (double &v : a) v = probe.Amplitude(x, v);
    std::nth_element(a, a + kNoiseProbes / 2, a + kNoiseProbes);
    return a[kNoiseProbes / 2];
}

// The tone on x within kSearch of toneHz (rad/sample) and its amplitude, with the window made
// for n samples; ANALYSIS_ERR_NO_TONE when it does not stand out of the noise around it.
int FindTone(analysis::internal::Probe *probe, const double *x, int n, double rate, double toneHz,
             double *omega, double *amplitude) {
    if (!probe->Make(n)) return ANALYSIS_ERR_NO_MEMORY;
    *omega = probe->FindTone(x, kTwoPi * toneHz / rate, kSearch);
    *amplitude = probe->Amplitude(x, *omega);
    if (!(Db(*amplitude) - Db(NoiseNear(*probe, x, n, *omega)) >= kDetectionDb)) return ANALYSIS_ERR_NO_TONE;
    return 0;
}

}  // namespace

int CrosstalkAnalysis(const double *driven, const double *undriven, int n, double sampleRate,
                      double toneHz, CrosstalkReadings *r) {
    if (const int status = Check(driven, undriven, n, sampleRate, toneHz, r); status != 0) return status;
    analysis::internal::Probe probe;
    double omega = 0.0;
    double a = 0.0;
    if (const int found = FindTone(&probe, driven, n, sampleRate, toneHz, &omega, &a); found != 0) return found;
    const double leak = probe.Amplitude(undriven, omega);
    const double noise = NoiseNear(probe, undriven, n, omega);
    r->frequency = omega * sampleRate / kTwoPi;
    r->drivenDbfs = Db(a);
    r->belowNoise = Db(leak) - Db(noise) < kAboveNoise;
    r->crosstalkDb = r->belowNoise ? Db(noise) + kAboveNoise - Db(a) : Db(leak) - Db(a);
    return 0;
}

int BalanceAnalysis(const double *left, const double *right, int n, double sampleRate,
                    double toneHz, double *balanceDb) {
    if (const int status = Check(left, right, n, sampleRate, toneHz, balanceDb); status != 0) return status;
    analysis::internal::Probe probe;
    double omega = 0.0;
    double l = 0.0;
    if (const int found = FindTone(&probe, left, n, sampleRate, toneHz, &omega, &l); found != 0) return found;
    const double r = probe.Amplitude(right, omega);
    if (!(Db(r) - Db(NoiseNear(probe, right, n, omega)) >= kDetectionDb)) return ANALYSIS_ERR_NO_TONE;
    *balanceDb = Db(r) - Db(l);
    return 0;
}
