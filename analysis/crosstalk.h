/* Crosstalk and balance of a two-channel capture: how much of a tone driven on one channel
 * reaches the other, and how the two channels' levels differ for the same tone on both.
 *
 * Same conventions as analysis.h: plain C, a status result, outputs through pointers,
 * arguments tested before anything is written, nothing kept between calls.
 *
 * Method: both channels are weighted with the 7-term Blackman-Harris window of the
 * distortion figures; the tone's frequency is the driven channel's largest component within
 * 0.2 % of the frequency named, and each channel's amplitude is its windowed transform at
 * exactly that frequency. The undriven channel's noise at the tone is the median amplitude at
 * 16 frequencies 10 to 40 bins either side; a crosstalk less than 10 dB above it is reported
 * as that noise plus 10 dB, an upper bound. */
#ifndef ANALYSIS_CROSSTALK_H
#define ANALYSIS_CROSSTALK_H

#include "analysis/distortion.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CrosstalkReadings {
    double frequency;   /* Hz, the tone as found on the driven channel */
    double drivenDbfs;  /* the driven channel's level */
    double crosstalkDb; /* the undriven channel's level at the tone, relative to the driven
                           one's; floored at -300 */
    int belowNoise;     /* 1: crosstalkDb is an upper bound */
} CrosstalkReadings;

/* The crosstalk from driven[0 .. n-1] into undriven[0 .. n-1] at a tone named toneHz.
 * Result: 0; ANALYSIS_ERR_NULL_POINTER; ANALYSIS_ERR_COUNT_OUT_OF_RANGE (n outside
 * DISTORTION_MIN_SAMPLES .. DISTORTION_MAX_SAMPLES); ANALYSIS_ERR_BAD_VALUE (a rate or tone
 * that is not finite, or a tone not from 8 bins above DC to 8 bins below rate/2);
 * ANALYSIS_ERR_BAD_SAMPLE; ANALYSIS_ERR_NO_MEMORY; ANALYSIS_ERR_NO_TONE (the driven channel
 * holds no tone there). */
int CrosstalkAnalysis(const double *driven, const double *undriven, int n, double sampleRate,
                      double toneHz, CrosstalkReadings *r);

/* The balance of a tone named toneHz driven on both channels: the right channel's level minus
 * the left one's, in dB. Result: as CrosstalkAnalysis (ANALYSIS_ERR_NO_TONE when either
 * channel holds no tone). */
int BalanceAnalysis(const double *left, const double *right, int n, double sampleRate,
                    double toneHz, double *balanceDb);

#ifdef __cplusplus
}
#endif

#endif
