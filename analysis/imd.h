/* Intermodulation distortion of a two-tone capture: the SMPTE (modulation) method and the
 * CCIF twin-tone (difference-frequency) method of IEC 60268-3.
 *
 * Same conventions as analysis.h and distortion.h: plain C, a status result, outputs through
 * pointers, arguments tested before anything is written, nothing kept between calls.
 *
 * Method: the capture is weighted with the 7-term Blackman-Harris window of the distortion
 * figures (side lobes below -180 dB, main lobe 7 bins either side). Each tone's frequency is
 * the maximum of the windowed transform within 0.2 % of the frequency named (so a clock
 * offset of the path is followed), and every amplitude is the windowed transform at its exact
 * frequency, 2 |sum w[n] x[n] e^{-i omega n}| / sum w[n]: a tone between bins reads its full
 * amplitude. The products are taken at the exact combinations of the two found frequencies.
 *
 *   SMPTE, low tone f1 (60 Hz) 12 dB above the high one f2 (7 kHz):
 *     d2 = (A(f2 - f1) + A(f2 + f1)) / A(f2), d3 = (A(f2 - 2 f1) + A(f2 + 2 f1)) / A(f2),
 *     ratio = sqrt(d2^2 + d3^2).
 *   CCIF, two tones of equal level f1 < f2 (19 and 20 kHz):
 *     d2 = A(f2 - f1) / (A(f1) + A(f2)), the difference tone;
 *     d3 = (A(2 f1 - f2) + A(2 f2 - f1)) / (A(f1) + A(f2)), where 2 f2 - f1 lies below rate/2
 *     (else the second term is left out); ratio = d2.
 *
 * Every product must lie at least 8 bins of the capture from the others and from DC, so the
 * capture must hold at least 8 rate / (smallest spacing) samples. */
#ifndef ANALYSIS_IMD_H
#define ANALYSIS_IMD_H

#include "analysis/distortion.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ImdReadings {
    double lowFrequency;   /* Hz, f1 as found */
    double highFrequency;  /* Hz, f2 as found */
    double lowLevel;       /* dBFS (0 dBFS: a sine whose peak is full scale) */
    double highLevel;      /* dBFS */
    double secondOrder;    /* d2, a ratio of amplitudes */
    double thirdOrder;     /* d3 */
    double ratio;          /* the method's figure, a ratio of amplitudes */
    double percent;        /* 100 ratio */
    double db;             /* 20 log10 ratio, floored at -300 */
} ImdReadings;

/* The SMPTE figures of x[0 .. n-1] sampled at sampleRate Hz, the tones named lowHz and
 * highHz (lowHz < highHz - 2 lowHz, highHz + 2 lowHz below rate/2).
 * Result: 0; ANALYSIS_ERR_NULL_POINTER; ANALYSIS_ERR_COUNT_OUT_OF_RANGE (n below
 * 8 sampleRate / lowHz, or above DISTORTION_MAX_SAMPLES); ANALYSIS_ERR_BAD_VALUE (a rate or
 * frequency that is not finite and positive, or tones that do not fit as above);
 * ANALYSIS_ERR_BAD_SAMPLE; ANALYSIS_ERR_NO_MEMORY; ANALYSIS_ERR_NO_TONE (either tone holds
 * less than 0.1 % of the capture's AC power). */
int ImdSmpteAnalysis(const double *x, int n, double sampleRate, double lowHz, double highHz,
                     ImdReadings *r);

/* The CCIF figures of x[0 .. n-1], the tones named lowHz < highHz, both below rate/2.
 * Result: as ImdSmpteAnalysis, n at least 8 sampleRate / (highHz - lowHz). */
int ImdCcifAnalysis(const double *x, int n, double sampleRate, double lowHz, double highHz,
                    ImdReadings *r);

#ifdef __cplusplus
}
#endif

#endif
