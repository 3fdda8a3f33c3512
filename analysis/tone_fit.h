// The fit behind the distortion figures: the fitted model itself, not only the figures made
// from it, for the library's routines that build on it. Not a public header.
#ifndef ANALYSIS_TONE_FIT_H
#define ANALYSIS_TONE_FIT_H

#include "analysis/distortion.h"

namespace analysis::internal {

constexpr int kMaxOrder = 10;
constexpr int kMaxLines = DISTORTION_MAX_LINES;

// DC, fundamental and harmonics fitted to the analysed part of a capture:
// x[n] ~ dc + sum over k of c[k] cos(k omega t) + s[k] sin(k omega t), t = n - centre.
// Other lines, at their own frequencies, are fitted with them: lc cos(w t) + ls sin(w t).
struct ToneFit {
    double omega = 0.0;   // rad per sample
    double centre = 0.0;  // capture index where t = 0
    int orders = 0;       // orders 1 .. orders fitted
    double dc = 0.0;
    double c[kMaxOrder + 1] = {};
    double s[kMaxOrder + 1] = {};
    int lines = 0;
    double lineOmega[kMaxLines] = {};
    double lc[kMaxLines] = {};
    double ls[kMaxLines] = {};
};

// The argument tests of the distortion routines, each giving its documented code or 0.
int CheckCapture(int n, double rate);
int CheckOptions(const DistortionOptions *options, double rate);
int CheckSamples(const double *x, int n);

// DistortionAnalysisWith on arguments already tested, the fundamental searched from
// searchLowHz to searchHighHz, and the fit into *fit (which may be null).
int AnalyseTone(const double *x, int n, double rate, double searchLowHz, double searchHighHz,
                const DistortionOptions *options, DistortionReadings *r, DistortionUncertainty *u,
                ToneFit *fit);

// The fitted AC part, orders firstOrder .. orders and then the lines, at capture indices
// from .. from + count - 1.
void EvaluateTone(const ToneFit &fit, int firstOrder, int from, int count, double *out);

}  // namespace analysis::internal

#endif
