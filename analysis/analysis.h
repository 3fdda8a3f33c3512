/* Spectral analysis routines: data windows, real FFT, power spectra, peak estimate.
 * Plain functions over double arrays, callable from C and through foreign-function
 * interfaces. Every routine returns 0 or one of the negative codes below and tests
 * its counts before it writes anything. */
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

typedef struct WindowConstants {
    double enbw;          /* equivalent noise bandwidth, in bins */
    double coherentGain;  /* mean of the window */
} WindowConstants;

int ScaledWindow(double *x, int n, int windowType, WindowConstants *windowConstants);
int HanWin(double *x, int n);
int HamWin(double *x, int n);
int BkmanWin(double *x, int n);
int ExBkmanWin(double *x, int n);
int BlkHarrisWin(double *x, int n);
int FlatTopWin(double *x, int n);
int GenCosWin(double *x, int n, const double *a, int m);

int SpReFFT(double *x, int n, int log2n);
int Spectrum(double *x, int n);
int AutoPowerSpectrum(const double *x, int n, double dt, double *autoSpectrum, double *df);
int Copy1D(const double *source, int n, double *destination);

int MaxMin1D(const double *x, int n, double *max, int *maxIndex, double *min, int *minIndex);
int PowerFrequencyEstimate(const double *autoSpectrum, int n, double searchFreq,
                           WindowConstants windowConstants, double df, int span,
                           double *freqEstimate, double *powerEstimate);

#ifdef __cplusplus
}
#endif

#endif
