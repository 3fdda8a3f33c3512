/* Compiled as C: the distortion header must declare its routines in plain C. */
#include <stddef.h>

#include "analysis/distortion.h"

/* Returns 0 if each call answers as expected, else the number of the first check that failed; the
   C++ test HeaderIsPlainC expects 0. */
int DistortionCallFromC(void)
{
    /* All zeros is digital silence, so calls with valid arguments must end in
       ANALYSIS_ERR_NO_TONE. */
    double x[DISTORTION_MIN_SAMPLES] = {0.0};
    DistortionReadings r;
    DistortionUncertainty u;
    DistortionOptions o = {0.0, DISTORTION_WEIGHTING_A, DISTORTION_FORMAT_INT16};
    DistortionMethod m;
    LoopbackReadings l;
    LoopbackUncertainty lu;
    if (DistortionAnalysis(x, DISTORTION_MIN_SAMPLES, 44100.0, &r) != ANALYSIS_ERR_NO_TONE) return 1;
    /* Both pointer and count are bad here; the null pointer must be reported first. */
    if (DistortionAnalysis(NULL, 0, 44100.0, &r) != ANALYSIS_ERR_NULL_POINTER) return 2;
    if (LoopbackAnalysis(x, 100, 44100.0, 1000.0, 0.0, NULL, &l) != ANALYSIS_ERR_COUNT_OUT_OF_RANGE)
        return 3;
    if (DistortionAnalysisWith(x, DISTORTION_MIN_SAMPLES, 44100.0, &o, &r, &u) != ANALYSIS_ERR_NO_TONE)
        return 4;
    /* Half the rate is 22050 Hz, so the 20 kHz limit sets the band's upper edge. */
    if (DistortionDescribe(&o, 44100.0, &m) != 0 || m.bandHighHz != 20000.0) return 5;
    if (LoopbackAnalysisWith(x, DISTORTION_MIN_SAMPLES, 44100.0, 1000.0, 0.0, &o, NULL, NULL, &l,
                             &lu) != ANALYSIS_ERR_NO_TONE)
        return 6;
    return 0;
}
