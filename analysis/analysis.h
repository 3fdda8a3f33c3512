/* Spectral analysis routines: data windows, real FFT, power spectra, peak estimate.
 * Plain functions over double arrays, callable from C and through foreign-function
 * interfaces. Every routine returns 0 or one of the negative codes below and tests
 * its counts before it writes anything. The routines keep no state that changes their
 * results; they may be called from several threads on distinct arrays. */
#ifndef ANALYSIS_ANALYSIS_H
#define ANALYSIS_ANALYSIS_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ANALYSIS_ERR_NO_MEMORY = -20001,           /* scratch memory not obtainable */
    ANALYSIS_ERR_COUNT_NOT_POSITIVE = -20003,  /* an element count below 1 */
    ANALYSIS_ERR_COUNT_NEGATIVE = -20004,      /* an element count below 0 */
    ANALYSIS_ERR_NOT_POWER_OF_TWO = -20009     /* a count that is not a power of two */
};

/* Window type codes of ScaledWindow. Any other value applies no window, like
 * WINDOW_RECTANGULAR, and is no error. */
enum {
    WINDOW_RECTANGULAR = 0,
    WINDOW_HANN = 1,                 /* HanWin */
    WINDOW_HAMMING = 2,              /* HamWin */
    WINDOW_BLACKMAN_HARRIS_3 = 3,    /* BlkHarrisWin */
    WINDOW_EXACT_BLACKMAN = 4,       /* ExBkmanWin */
    WINDOW_BLACKMAN = 5,             /* BkmanWin */
    WINDOW_FLAT_TOP = 6,             /* FlatTopWin */
    WINDOW_BLACKMAN_HARRIS_4 = 7,    /* GenCosWin, 4 terms */
    WINDOW_BLACKMAN_HARRIS_7 = 8     /* GenCosWin, 7 terms */
};

typedef struct WindowConstants {
    double enbw;          /* equivalent noise bandwidth, in bins */
    double coherentGain;  /* mean of the window */
} WindowConstants;

/* Applies window windowType to x[0 .. n-1] in place, divides the result by the window's
 * coherent gain and stores the window's constants in *windowConstants.
 * 0, or ANALYSIS_ERR_COUNT_NEGATIVE (n < 0; nothing written). n = 0 fills the record only. */
int ScaledWindow(double *x, int n, int windowType, WindowConstants *windowConstants);

/* Periodic windows applied in place: 0, or ANALYSIS_ERR_COUNT_NOT_POSITIVE (n < 1). */
int HanWin(double *x, int n);
int HamWin(double *x, int n);
int BkmanWin(double *x, int n);
int ExBkmanWin(double *x, int n);
int BlkHarrisWin(double *x, int n);
int FlatTopWin(double *x, int n);
/* Cosine sum a[0] - a[1] cos(phi) + a[2] cos(2 phi) - ...; a holds m magnitudes.
 * ANALYSIS_ERR_COUNT_NOT_POSITIVE when n < 1 or m < 1. */
int GenCosWin(double *x, int n, const double *a, int m);

/* Forward real FFT in place, n = 2^log2n >= 2. On return x[0] = X[0], x[k] = Re X[k] and
 * x[n-k] = Im X[k] for 1 <= k < n/2, x[n/2] = X[n/2]. Always 0; an n that is not 2^log2n
 * (log2n from 1 to 30) leaves x untouched. */
int SpReFFT(double *x, int n, int log2n);
/* Two-sided power spectrum |X[k]|^2 / n^2 in place; n a power of two. */
int Spectrum(double *x, int n);
/* Single-sided auto power spectrum of x (unchanged) into autoSpectrum[0 .. n/2-1] and the
 * bin spacing 1/(n dt) into *df; n a power of two. Nothing is written on an error. */
int AutoPowerSpectrum(const double *x, int n, double dt, double *autoSpectrum, double *df);
int Copy1D(const double *source, int n, double *destination);

/* Largest and smallest element with the index of their first occurrence. Elements that
 * are not numbers are passed over; when all are, both results are x[0] at index 0. */
int MaxMin1D(const double *x, int n, double *max, int *maxIndex, double *min, int *minIndex);
/* Power (sum of span bins around searchFreq / enbw) and power-weighted frequency of the
 * peak near searchFreq (in the unit of df). A negative or NaN searchFreq, or one whose
 * bin lies beyond the spectrum, searches around the spectrum's maximum instead. */
int PowerFrequencyEstimate(const double *autoSpectrum, int n, double searchFreq,
                           WindowConstants windowConstants, double df, int span,
                           double *freqEstimate, double *powerEstimate);

#ifdef __cplusplus
}
#endif

#endif
