/* Distortion, noise and loopback figures of a captured tone: fundamental by a fit,
 * harmonics 2 to 10, THD, THD+N, SNR, noise floor, DC offset; for a loopback, gain, delay
 * and clock drift against the tone that was played.
 *
 * Same conventions as analysis.h: plain C, a status result (0 or a negative code),
 * outputs through pointers, arguments tested before anything is written; on any non-zero
 * result the output record is left as it was. Each call obtains its scratch memory once
 * (about three doubles per sample) and releases it before it returns; nothing is kept
 * between calls, so the routines may run on several threads at once.
 *
 * Units: samples in full-scale units (1.0 = full scale; divide 16-bit samples by 32768),
 * frequencies in Hz, levels in dB. 0 dBFS is a sine whose peak is full scale; a noise
 * level in dBFS is that of a sine with the same mean power, so that
 * SNR = fundamental dBFS - noise dBFS.
 *
 * Method: the part of the capture that holds the tone (see toneStart) is weighted with a
 * 7-term Blackman-Harris window (side lobes below -180 dB). The fundamental's frequency
 * is the maximum of the windowed spectrum, found by Newton steps on the continuous
 * transform (far finer than a bin); DC, fundamental and harmonics are then fitted
 * together by weighted least squares at exact multiples of that frequency. Noise is the
 * windowed power spectrum from 20 Hz to min(20 kHz, rate/2) outside +-7.5 bins (of the
 * analysed length) around the fundamental and the fitted harmonics; the power of the
 * excluded bins is taken at the mean density of the others, so the figure is the noise
 * of the whole band. A harmonic below the noise reads the noise in about two bins.
 * Harmonics above 10 and aliased ones count as noise.
 *
 * The tone is taken to last to the end of the capture; what precedes it (a loopback's
 * latency) is left out of every figure. One capture's noise figure scatters by about
 * 0.14 dB (one standard deviation, white noise, 8192 samples); averaging the noise powers
 * of m captures divides that by sqrt(m). */
#ifndef ANALYSIS_DISTORTION_H
#define ANALYSIS_DISTORTION_H

#include "analysis/analysis.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DISTORTION_MIN_SAMPLES = 1024,      /* shortest capture */
    DISTORTION_MIN_TONE_SAMPLES = 512,  /* shortest part of it with the tone */
    DISTORTION_MAX_SAMPLES = 1 << 24,   /* longest capture */
    DISTORTION_MAX_HARMONICS = 9        /* orders 2 .. 10 */
};

/* Codes of these routines besides ANALYSIS_ERR_NO_MEMORY and
 * ANALYSIS_ERR_COUNT_NOT_POSITIVE (n < 1). */
enum {
    ANALYSIS_ERR_NULL_POINTER = -20010,       /* an input or output pointer is NULL */
    ANALYSIS_ERR_COUNT_OUT_OF_RANGE = -20011, /* n from 1 to DISTORTION_MIN_SAMPLES - 1, or
                                                 above DISTORTION_MAX_SAMPLES */
    ANALYSIS_ERR_BAD_VALUE = -20012,          /* a rate, frequency or level argument that is
                                                 not finite, or a rate or frequency <= 0, or
                                                 a played frequency at or above rate/2 */
    ANALYSIS_ERR_NO_TONE = -20013,            /* no tone from 20 Hz to min(20 kHz, rate/2):
                                                 the capture is constant, the strongest
                                                 component stands less than 20 dB above
                                                 the noise in its own bandwidth (2.6
                                                 bins: noise alone; a tone at an SNR of
                                                 -8 dB over the band of 8192 samples
                                                 still passes), the tone lasts
                                                 fewer than DISTORTION_MIN_TONE_SAMPLES,
                                                 or (loopback) the received fundamental is
                                                 more than 1 % from the played frequency */
    ANALYSIS_ERR_BAD_SAMPLE = -20014          /* a sample that is not finite or whose
                                                 magnitude exceeds 1e100 */
};

typedef struct HarmonicReading {
    int order;           /* 2 .. 10 */
    double frequency;    /* Hz: order times the fundamental's frequency */
    double levelDbc;     /* dB relative to the fundamental */
} HarmonicReading;

typedef struct DistortionReadings {
    double fundamentalFrequency;  /* Hz */
    double fundamentalLevel;      /* dBFS */
    /* Harmonics 2 .. 10 at or below min(20 kHz, rate/2 - 8 bins of the analysed part),
     * in order; the entries from harmonicCount on are zero. */
    int harmonicCount;
    HarmonicReading harmonics[DISTORTION_MAX_HARMONICS];
    double thdDb;        /* 10 log10(sum of harmonic powers / fundamental power) */
    double thdPercent;   /* 100 sqrt(that power ratio) */
    double thdNDb;       /* 10 log10(P_rest / P_1), P_rest = all power 20 Hz .. 20 kHz but
                            the fundamental's = harmonics + noise */
    double thdNPercent;
    double snrDb;        /* 10 log10(P_1 / P_noise) */
    double noiseDbfs;    /* noise power 20 Hz .. 20 kHz without fundamental and harmonics */
    double dcOffset;     /* full-scale units, from the fit */
    /* The analysed part: samples toneStart .. toneStart + toneSamples - 1 (to the end of
     * the capture). toneStart is the first sample of the tone: the change point where
     * "silence before, the fitted tone from here on" matches the capture best, searched
     * around the first 32-sample block whose power reaches a quarter of the last
     * quarter's; 0 when the tone is there from the first sample. A sine that starts from
     * phase 0 has a first sample of 0 and may read one sample late. Through a fade-in the
     * change point lies within the fade. */
    int toneStart;
    int toneSamples;
} DistortionReadings;

/* Analyses x[0 .. n-1] (n from DISTORTION_MIN_SAMPLES to DISTORTION_MAX_SAMPLES) sampled
 * at sampleRate Hz; the fundamental is the largest component from 20 Hz to
 * min(20 kHz, rate/2), and at least 4 bins of the analysed part above DC and 8 below
 * rate/2. Below about 7.5 bins (40 Hz for 8192 samples at 44.1 kHz) its main lobe meets
 * DC's and the second harmonic's, and the fit refines the frequency once more without
 * them. Levels are floored at -300 dB so that every figure is finite.
 * Result: 0; ANALYSIS_ERR_NULL_POINTER, ANALYSIS_ERR_COUNT_NOT_POSITIVE,
 * ANALYSIS_ERR_COUNT_OUT_OF_RANGE, ANALYSIS_ERR_BAD_VALUE, ANALYSIS_ERR_BAD_SAMPLE
 * (tested in this order, nothing written); ANALYSIS_ERR_NO_MEMORY; ANALYSIS_ERR_NO_TONE. */
int DistortionAnalysis(const double *x, int n, double sampleRate, DistortionReadings *r);

typedef struct LoopbackReadings {
    double gainDb;        /* received fundamental level - played level */
    /* From the capture's first sample to the tone's arrival (toneStart of the analysis);
     * ms = samples / rate x 1000. */
    double delayMs;
    double delaySamples;
    double driftPpm;      /* (received frequency / played frequency - 1) x 1e6 */
    /* 1 when the tone arrived after the capture's first sample; 0 when it was already
     * there at sample 0: the delay then reads 0 and only says "no later than the
     * capture's start". */
    int arrivalInCapture;
} LoopbackReadings;

/* Loopback figures of the capture x[0 .. n-1] against a tone of playedFrequency Hz at
 * playedLevelDbfs that was played into it. received is the result of DistortionAnalysis
 * on the same x, n and rate, to spare a second analysis; when it is NULL the capture is
 * analysed here, with the fundamental searched near playedFrequency (the largest
 * component within 1 % of it) instead of anywhere.
 * Result: as DistortionAnalysis (ANALYSIS_ERR_BAD_VALUE also for the played frequency and
 * level), and ANALYSIS_ERR_NO_TONE when the received fundamental is more than 1 % from
 * playedFrequency. */
int LoopbackAnalysis(const double *x, int n, double sampleRate, double playedFrequency,
                     double playedLevelDbfs, const DistortionReadings *received,
                     LoopbackReadings *r);

#ifdef __cplusplus
}
#endif

#endif
