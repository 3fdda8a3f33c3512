/* The exponential sine sweep: the signal, and the response and harmonic distortion of a path
 * from a recording of it.
 *
 * Same conventions as analysis.h: plain C, a status result, outputs through pointers,
 * arguments tested before anything is written, nothing kept between calls.
 *
 * The sweep rises from startHz to endHz in n samples at sampleRate,
 *   x[i] = amplitude sin(2 pi startHz L (e^{t/L} - 1)),  t = i / rate,  L = T / ln(endHz / startHz),
 * with half-Hann fades over its first and last SWEEP_FADE_SAMPLES samples.
 *
 * Method: the recording is deconvolved by spectral division by the sweep's own transform
 * (zero-padded to a power of two of at least twice the longer of the two, regularised 100 dB
 * below the largest bin). The division gives the path's impulse response at the recording's
 * delay, and each harmonic k's response L ln k earlier; a harmonic's response at k f over the
 * linear one at f is the level of harmonic k, relative to the fundamental, of a sine at f of
 * the sweep's amplitude. Each response is cut out with half-Hann tapers halfway to its
 * neighbours and evaluated at the frequencies asked by a direct transform, so the points need
 * not fall on bins. The delay is the linear response's peak; the phase is given after that
 * whole-sample delay (see SweepRemoveDelay for the rest). */
#ifndef ANALYSIS_SWEEP_H
#define ANALYSIS_SWEEP_H

#include "analysis/distortion.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SWEEP_FADE_SAMPLES = 256,
    SWEEP_MIN_SAMPLES = 4096,
    SWEEP_MAX_SAMPLES = 1 << 22,
    SWEEP_HARMONICS = 2  /* orders 2 and 3 */
};

typedef struct SweepPlan {
    double startHz;
    double endHz;       /* above startHz, below sampleRate / 2 */
    double sampleRate;  /* Hz */
    int samples;        /* SWEEP_MIN_SAMPLES .. SWEEP_MAX_SAMPLES */
    double amplitude;   /* full-scale units, above 0 and at most 1 */
} SweepPlan;

/* The sweep of sweep into x[0 .. sweep->samples - 1].
 * Result: 0; ANALYSIS_ERR_NULL_POINTER; ANALYSIS_ERR_COUNT_OUT_OF_RANGE; ANALYSIS_ERR_BAD_VALUE. */
int SweepSignal(const SweepPlan *sweep, double *x);

typedef struct SweepPoint {
    double frequency;   /* Hz, as asked */
    double magnitudeDb; /* the linear response, 20 log10 |H1| (0 dB: the path passes it whole) */
    double phaseDeg;    /* of H1 after the whole-sample delay, in (-180, 180] */
    /* Harmonics 2 and 3 in dB relative to the fundamental, for a sine at this frequency of
     * the sweep's amplitude; -300 where k f lies above the sweep's end or rate/2. */
    double harmonicDb[SWEEP_HARMONICS];
} SweepPoint;

/* The path's response from recording y[0 .. ny-1] of the sweep of sweep, which it must hold
 * whole after its delay (ny up to SWEEP_MAX_SAMPLES), at count frequencies (from the
 * sweep's start to its end) into points; *delaySamples gets the whole-sample delay.
 * Result: 0; ANALYSIS_ERR_NULL_POINTER; ANALYSIS_ERR_COUNT_NOT_POSITIVE (count < 1);
 * ANALYSIS_ERR_COUNT_OUT_OF_RANGE; ANALYSIS_ERR_BAD_VALUE (sweep, or a frequency outside the
 * sweep); ANALYSIS_ERR_BAD_SAMPLE; ANALYSIS_ERR_NO_MEMORY; ANALYSIS_ERR_NO_TONE (the
 * recording holds no sweep: its response has no peak). */
int SweepAnalysis(const SweepPlan *sweep, const double *y, int ny, const double *frequencies,
                  int count, SweepPoint *points, int *delaySamples);

/* The rest of a delay: the least-squares line through phaseDeg (unwrapped along the points,
 * which must rise in frequency) against frequency over lowHz .. highHz, taken out of every
 * point's phase; *delaySamples gets the delay it stood for (samples at sampleRate).
 * Result: 0; ANALYSIS_ERR_NULL_POINTER; ANALYSIS_ERR_COUNT_NOT_POSITIVE;
 * ANALYSIS_ERR_BAD_VALUE (fewer than two points in the span, or a value not finite). */
int SweepRemoveDelay(const double *frequency, double *phaseDeg, int count, double sampleRate,
                     double lowHz, double highHz, double *delaySamples);

#ifdef __cplusplus
}
#endif

#endif
