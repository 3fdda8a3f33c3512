/* Integrity of a captured tone: did the path stay the same through the analysed part?
 *
 * Same conventions as analysis.h and distortion.h: plain C, a status result, outputs
 * through pointers, arguments tested before anything is written, nothing kept between
 * calls.
 *
 * Method: the capture is analysed as by DistortionAnalysisWith; DC, the harmonics and the
 * other fitted lines are taken out of the analysed part, which is then cut into S equal
 * segments (S up to 16, each at least 256 samples and two periods long). In each segment
 * the fundamental is fitted again at the frequency of the whole (with a DC of its own) by
 * plain least squares, giving its amplitude and phase. The noise the segments allow is
 * the median of their residual variances v: an amplitude then scatters by sqrt(2 v / m)
 * (m samples a segment) and a phase by that over the amplitude. A change of path shows as
 *   - a level jump: a segment's amplitude more than 6 standard deviations (and 0.001 dB)
 *     from the segments' median;
 *   - a phase jump: a segment's phase more than 6 standard deviations (and 1e-5 rad) from
 *     the straight line through all phases (a constant frequency offset is such a line);
 *   - a frequency change: the slopes of that line over the first and the second half of
 *     the segments differing by more than 6 of their standard deviations (and 0.01 ppm).
 * At 6 standard deviations noise alone raises a false alarm in fewer than one in a
 * million captures. Segments whose amplitude is below half the median (the tone gone)
 * count for the level and not for the phase.
 * For a loopback, a received fundamental louder than the played one by more than its own
 * 95 % bound and 0.01 dB cannot come from a passive path. */
#ifndef ANALYSIS_INTEGRITY_H
#define ANALYSIS_INTEGRITY_H

#include "analysis/distortion.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    INTEGRITY_MAX_SEGMENTS = 16,
    INTEGRITY_MIN_SEGMENTS = 4
};

typedef struct IntegrityReadings {
    int segments;              /* segments checked */
    int segmentSamples;        /* samples per segment (the last segments * segmentSamples
                                  samples of the capture) */
    int pathChanged;           /* 1 when any of the three below is 1 */
    int levelJump;
    int phaseJump;
    int frequencyChange;
    int firstSuspectSegment;   /* 0-based index of the first segment out of line, -1: none */
    double levelDeviationDb;   /* largest segment level from the median, dB */
    double levelDeviationSigma;    /* the same in standard deviations */
    double phaseDeviationRad;  /* largest phase from the line through all phases */
    double phaseDeviationSigma;
    double frequencyChangePpm; /* second half's frequency over the first half's - 1, ppm */
    double frequencyChangeSigma;
    /* Loopback (playedFrequency > 0): received level - played level, and 1 when that is
     * above 0 dB by more than its bound; both 0 otherwise. */
    double gainDb;
    int gainAboveUnity;
} IntegrityReadings;

/* Checks the capture x[0 .. n-1] at sampleRate with the options of DistortionAnalysisWith
 * (NULL: defaults). playedFrequency > 0 names a loopback's played tone (its level
 * playedLevelDbfs): the fundamental is searched within 1 % of it, and the gain is checked;
 * playedFrequency = 0 takes the largest component and checks no gain.
 * Result: 0; the codes of LoopbackAnalysisWith in its order (ANALYSIS_ERR_BAD_VALUE also
 * for a negative played frequency); any code of DistortionAnalysisWith from the analysis;
 * ANALYSIS_ERR_TONE_TOO_LOW when the analysed part holds fewer than INTEGRITY_MIN_SEGMENTS
 * segments of two periods. */
int IntegrityCheck(const double *x, int n, double sampleRate, double playedFrequency,
                   double playedLevelDbfs, const DistortionOptions *options,
                   IntegrityReadings *r);

#ifdef __cplusplus
}
#endif

#endif
