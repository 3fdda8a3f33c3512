/* Distortion, noise and loopback figures of a captured tone: fundamental by a fit,
 * harmonics 2 to 10, THD, THD+N, SNR, noise floor, DC offset; for a loopback, gain, delay
 * and clock drift against the tone that was played.
 *
 * Same conventions as analysis.h: plain C, a status result (0 or a negative code),
 * outputs through pointers, arguments tested before anything is written; on any non-zero
 * result the output record is left as it was. Each call obtains its scratch memory once
 * (about four doubles per sample) and releases it before it returns; nothing is kept
 * between calls, so the routines may run on several threads at once.
 *
 * Units: samples in full-scale units (1.0 = full scale; divide 16-bit samples by 32768),
 * frequencies in Hz, levels in dB. 0 dBFS is a sine whose peak is full scale; a noise
 * level in dBFS is that of a sine with the same mean power, so that
 * SNR = fundamental dBFS - noise dBFS.
 *
 * Method: the part of the capture that holds the tone (see toneStart) is weighted with a
 * 7-term Blackman-Harris window (side lobes below -180 dB). The fundamental is the largest
 * component of the windowed spectrum from one bin above DC to rate/2; its frequency is
 * refined by Newton steps on the continuous transform (far finer than a bin); DC,
 * fundamental and harmonics are then fitted together by weighted least squares at exact
 * multiples of that frequency. Other discrete components that stand 30 dB above the
 * noise around them (hum, rumble, a tone beyond the band, harmonics above 10) are found in
 * the windowed spectrum of what the fit leaves, refined the same way (and by Gauss-Newton
 * steps near DC or another component) and fitted jointly with the rest, at most
 * DISTORTION_MAX_LINES of them and only those near enough to a band edge that what the
 * plain transform would spill across it exceeds a thousandth of the band's noise. Each
 * counts by its fitted frequency: in full when it lies in the band (an edge, to a
 * twentieth of a bin, included), not at all outside it. What is left then
 * holds no strong line, so the noise is read from its plain (unwindowed) transform, bin by
 * bin from the band's lower to its upper edge: no main lobe smears the edges, and every
 * bin counts, so the figure scatters as little as the capture's length allows: about
 * 0.07 dB (one standard deviation, 8192 samples) about the noise's expected power, which
 * is the chi-square spread of the noise itself, and 0.01 dB (white) to 0.02 dB (pink)
 * against the power the capture actually holds. Optional A-weighting multiplies each bin
 * and component by the closed-form curve of IEC 61672 (0 dB at 1 kHz).
 *
 * The tone is taken to last to the end of the capture; what precedes it (a loopback's
 * latency) is left out of every figure.
 *
 * Error bounds (DistortionUncertainty): half-widths of 95 % intervals from the capture's
 * own noise, taken around each frequency from the plain transform of what the fit leaves
 * (the mean of +-64 bins, fitted components set aside). Fundamental and harmonic levels
 * and the frequency come from the fit's variances in that noise (the frequency's is the
 * Cramer-Rao bound of a sine in white noise, for this window); noise powers from the
 * chi-square spread of their bins; ratios combine their parts' spreads. A harmonic whose
 * power stands less than 10 dB above what noise alone gives in its fit is below the noise:
 * its levelDbc is then the 95 % upper bound of its level, and a THD whose harmonics'
 * power stands less than 10 dB above theirs is the upper bound of the THD. */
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
    DISTORTION_MAX_HARMONICS = 9,       /* orders 2 .. 10 */
    DISTORTION_MAX_LINES = 6            /* other discrete components fitted */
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
    ANALYSIS_ERR_NO_TONE = -20013,            /* no tone: the capture is constant, the strongest
                                                 component stands less than 20 dB above
                                                 the noise in its own bandwidth (2.6
                                                 bins: noise alone; a tone at an SNR of
                                                 -8 dB over the band of 8192 samples
                                                 still passes), the tone lasts
                                                 fewer than DISTORTION_MIN_TONE_SAMPLES,
                                                 or (loopback) the received fundamental is
                                                 more than 1 % from the played frequency */
    ANALYSIS_ERR_BAD_SAMPLE = -20014,         /* a sample that is not finite or whose
                                                 magnitude exceeds 1e100 */
    /* The largest component is a tone, but one whose figures cannot be trusted; nothing
     * is written. */
    ANALYSIS_ERR_TONE_OUT_OF_BAND = -20015,   /* below 20 Hz or above the band's upper edge
                                                 (no band at all below a rate of 40 Hz) */
    ANALYSIS_ERR_TONE_TOO_LOW = -20016,       /* in the band but below 4 bins of the
                                                 analysed part: its main lobe covers DC's */
    ANALYSIS_ERR_TONE_TOO_HIGH = -20017,      /* in the band but within 8 bins of rate/2:
                                                 its main lobe meets its mirror image */
    ANALYSIS_ERR_TONE_BELOW_FLOOR = -20018    /* less than 20 dB above the full-band
                                                 quantisation noise of the sample format */
};

/* Sample formats of DistortionOptions: the floor a fundamental must stand 20 dB above is
 * the full-band quantisation noise of a step of 2^(1-bits) full-scale units (float: its
 * 24-bit significand at full scale), as a sine's level: 16 bits -98.1 dBFS, 24 bits
 * -146.3 dBFS, 32 bits -194.4 dBFS, float -152.3 dBFS, double -326.9 dBFS. A sample at
 * full scale of the format (the largest code's magnitude, or 1.0 for floats) counts as
 * clipped. */
enum {
    DISTORTION_FORMAT_FLOAT32 = 0,  /* the default */
    DISTORTION_FORMAT_INT16 = 1,
    DISTORTION_FORMAT_INT24 = 2,
    DISTORTION_FORMAT_INT32 = 3,
    DISTORTION_FORMAT_FLOAT64 = 4
};

enum {
    DISTORTION_WEIGHTING_NONE = 0,
    DISTORTION_WEIGHTING_A = 1      /* IEC 61672, closed form, 0 dB at 1 kHz */
};

typedef struct DistortionOptions {
    /* Upper edge of the band in Hz, from 40 Hz to rate/2 (e.g. 20000, 22400, 80000);
     * 0 takes min(20 kHz, rate/2). The lower edge is always 20 Hz. */
    double bandHighHz;
    int weighting;     /* DISTORTION_WEIGHTING_...: of noise, THD+N and SNR */
    int sampleFormat;  /* DISTORTION_FORMAT_... */
} DistortionOptions;

typedef struct HarmonicReading {
    int order;           /* 2 .. 10 */
    double frequency;    /* Hz: order times the fundamental's frequency */
    double levelDbc;     /* dB relative to the fundamental */
} HarmonicReading;

typedef struct DistortionReadings {
    double fundamentalFrequency;  /* Hz */
    double fundamentalLevel;      /* dBFS */
    /* Harmonics 2 .. 10 at or below min(the band's upper edge, rate/2 - 8 bins of the
     * analysed part), in order; the entries from harmonicCount on are zero. A harmonic
     * below the noise (see DistortionUncertainty) reads the upper bound of its level. */
    int harmonicCount;
    HarmonicReading harmonics[DISTORTION_MAX_HARMONICS];
    double thdDb;        /* 10 log10(sum of harmonic powers / fundamental power); its
                            upper bound when the harmonics are below the noise */
    double thdPercent;   /* 100 sqrt(that power ratio) */
    double thdNDb;       /* 10 log10(P_rest / P_1), P_rest = all power in the band but
                            the fundamental's = harmonics + noise (weighted as chosen; P_1
                            never is) */
    double thdNPercent;
    double snrDb;        /* 10 log10(P_1 / P_noise) */
    double noiseDbfs;    /* power in the band without fundamental and harmonics: the
                            lines in it and the noise (weighted as chosen) */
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
    /* THD+N referred to the total instead of the fundamental: P_rest / (P_1 + P_rest). */
    double thdNTotalDb;
    double thdNTotalPercent;
    double bandLowHz;      /* the band of noise, THD+N and SNR */
    double bandHighHz;
    int weighting;         /* DISTORTION_WEIGHTING_... of noise, THD+N and SNR */
    int clippedSamples;    /* samples of the whole capture at full scale of the format */
    /* Other discrete components fitted; those in the band count as noise. */
    int lineCount;
    double lineFrequency[DISTORTION_MAX_LINES];  /* Hz */
    double lineLevelDbc[DISTORTION_MAX_LINES];   /* unweighted, relative to the fundamental */
} DistortionReadings;

/* Half-widths of the 95 % intervals of the figures of the same names (levels in dB); a
 * figure that is an upper bound has a half-width of 0 and its flag set. */
typedef struct DistortionUncertainty {
    double frequencyHz;
    double levelDb;
    double harmonicDb[DISTORTION_MAX_HARMONICS];   /* of levelDbc, in readings' order */
    int harmonicBelowNoise[DISTORTION_MAX_HARMONICS];  /* 1: levelDbc is an upper bound */
    double thdDb;
    int thdBelowNoise;                             /* 1: thdDb is an upper bound */
    double thdNDb;
    double thdNTotalDb;
    double snrDb;
    double noiseDb;
    double toneStartSamples;                       /* of toneStart */
} DistortionUncertainty;

/* How the figures were made, as fixed text for a results file (static strings; nothing is
 * allocated). */
typedef struct DistortionMethod {
    double bandLowHz;
    double bandHighHz;
    const char *band;        /* "20 Hz to the upper edge, exact: ..." */
    const char *weighting;   /* "none" or "A (IEC 61672)" */
    const char *window;      /* "Blackman-Harris, 7 terms" */
    const char *harmonics;   /* which orders THD counts */
    const char *thdN;        /* the references of THD+N */
    const char *noise;       /* how the noise is read */
} DistortionMethod;

/* Analyses x[0 .. n-1] (n from DISTORTION_MIN_SAMPLES to DISTORTION_MAX_SAMPLES) sampled
 * at sampleRate Hz, with the default options (float samples, 20 Hz to min(20 kHz, rate/2),
 * unweighted); the fundamental is the largest component from a bin above DC to a bin
 * below rate/2, and it is measured only from 20 Hz to min(20 kHz, rate/2), at least 4 bins
 * of the analysed part above DC and 8 below rate/2. Below about 7.5 bins (40 Hz for 8192
 * samples at 44.1 kHz) its main lobe meets DC's and the second harmonic's, and the fit
 * refines the frequency once more without them. Levels are floored at -300 dB so that every figure is finite.
 * Result: 0; ANALYSIS_ERR_NULL_POINTER, ANALYSIS_ERR_COUNT_NOT_POSITIVE,
 * ANALYSIS_ERR_COUNT_OUT_OF_RANGE, ANALYSIS_ERR_BAD_VALUE, ANALYSIS_ERR_BAD_SAMPLE
 * (tested in this order, nothing written); ANALYSIS_ERR_NO_MEMORY; ANALYSIS_ERR_NO_TONE;
 * ANALYSIS_ERR_TONE_BELOW_FLOOR, ANALYSIS_ERR_TONE_OUT_OF_BAND, ANALYSIS_ERR_TONE_TOO_LOW,
 * ANALYSIS_ERR_TONE_TOO_HIGH (tested in this order). */
int DistortionAnalysis(const double *x, int n, double sampleRate, DistortionReadings *r);

/* As DistortionAnalysis, with the band, weighting and sample format of *options (NULL:
 * the defaults, which give DistortionAnalysis's figures) and, when u is not NULL, the error
 * bounds. The fundamental must lie in the band, 4 bins above DC and 8 below rate/2, and
 * 20 dB above the format's floor, else ANALYSIS_ERR_TONE_... says which. Options are tested
 * after the rate: ANALYSIS_ERR_BAD_VALUE for an unknown weighting or format, or an upper
 * edge that is not 0 and not from 40 Hz to rate/2. */
int DistortionAnalysisWith(const double *x, int n, double sampleRate,
                           const DistortionOptions *options, DistortionReadings *r,
                           DistortionUncertainty *u);

/* The method text for *options at sampleRate (options NULL: the defaults); 0,
 * ANALYSIS_ERR_NULL_POINTER (m) or ANALYSIS_ERR_BAD_VALUE as DistortionAnalysisWith. */
int DistortionDescribe(const DistortionOptions *options, double sampleRate, DistortionMethod *m);

/* The power gain of weighting (DISTORTION_WEIGHTING_...) at hz, 1 at 1 kHz: what the figures
 * weight each bin with, for a routine that weights noise of its own.
 * Result: 0; ANALYSIS_ERR_NULL_POINTER; ANALYSIS_ERR_BAD_VALUE (an unknown weighting, or hz not
 * finite or below 0). */
int WeightingGain(int weighting, double hz, double *powerGain);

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

/* Half-widths of the 95 % intervals of the loopback figures: the gain's is the received
 * level's (the played level is exact), the drift's the received frequency's over the
 * played one, the delay's the onset's (at least a sample). */
typedef struct LoopbackUncertainty {
    double gainDb;
    double delaySamples;
    double driftPpm;
} LoopbackUncertainty;

/* As LoopbackAnalysis with the options of DistortionAnalysisWith and, when u is not NULL,
 * the error bounds. received and receivedUncertainty come from DistortionAnalysisWith on
 * the same capture and options; when received is NULL both are computed here (the
 * fundamental searched near playedFrequency), and when u is given with received,
 * receivedUncertainty must be given too (else ANALYSIS_ERR_NULL_POINTER). */
int LoopbackAnalysisWith(const double *x, int n, double sampleRate, double playedFrequency,
                         double playedLevelDbfs, const DistortionOptions *options,
                         const DistortionReadings *received,
                         const DistortionUncertainty *receivedUncertainty, LoopbackReadings *r,
                         LoopbackUncertainty *u);

#ifdef __cplusplus
}
#endif

#endif
