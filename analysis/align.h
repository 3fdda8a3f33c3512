/* Putting a recording made elsewhere back on the stimulus's clock: finding a known marker in
 * it, and reading it at any fractional positions.
 *
 * Same conventions as analysis.h: plain C, a status result, outputs through pointers,
 * arguments tested before anything is written, nothing kept between calls.
 *
 * AlignFindMarker cross-correlates by FFT and refines the best lag by a parabola through the
 * correlation's three largest neighbours: a fraction of a sample. AlignResample evaluates
 * the band-limited signal between samples with a Kaiser-windowed sinc of
 * ALIGN_TAPS_PER_SIDE taps on either side (beta 12): flat within 0.001 dB and linear in phase
 * up to 0.46 of the rate, stop band below -110 dB. */
#ifndef ANALYSIS_ALIGN_H
#define ANALYSIS_ALIGN_H

#include "analysis/distortion.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ALIGN_TAPS_PER_SIDE = 256, ALIGN_MAX_SAMPLES = 1 << 26 };

/* The position in y[0 .. ny-1] (searched from y[from] to y[to]) where marker[0 .. nm-1]
 * begins, in samples with its fraction, and *score, the normalised correlation there (1 for
 * the marker itself, scaled).
 * Result: 0; ANALYSIS_ERR_NULL_POINTER; ANALYSIS_ERR_COUNT_NOT_POSITIVE; 
 * ANALYSIS_ERR_COUNT_OUT_OF_RANGE (nm above ny, sizes above ALIGN_MAX_SAMPLES, or a search
 * span outside y); ANALYSIS_ERR_BAD_SAMPLE; ANALYSIS_ERR_NO_MEMORY; ANALYSIS_ERR_NO_TONE
 * (y or the marker is silent). */
int AlignFindMarker(const double *y, int ny, const double *marker, int nm, int from, int to,
                    double *position, double *score);

/* out[i] = the signal of x[0 .. n-1] at position start + i step, for i below count; a
 * position outside x reads the zeros beyond it. step within 1 % of 1 (a clock's offset: the
 * kernel does not narrow its band for a slower reading).
 * Result: 0; ANALYSIS_ERR_NULL_POINTER; ANALYSIS_ERR_COUNT_NOT_POSITIVE;
 * ANALYSIS_ERR_COUNT_OUT_OF_RANGE; ANALYSIS_ERR_BAD_VALUE (start or step not finite, step out
 * of range); ANALYSIS_ERR_BAD_SAMPLE. */
int AlignResample(const double *x, int n, double start, double step, int count, double *out);

#ifdef __cplusplus
}
#endif

#endif
