/* Compiled as C: the distortion header must declare its routines in plain C. */
#include <stddef.h>

#include "analysis/distortion.h"

int DistortionCallFromC(void)
{
    double x[DISTORTION_MIN_SAMPLES] = {0.0};
    DistortionReadings r;
    LoopbackReadings l;
    if (DistortionAnalysis(x, DISTORTION_MIN_SAMPLES, 44100.0, &r) != ANALYSIS_ERR_NO_TONE) return 1;
    if (DistortionAnalysis(NULL, 0, 44100.0, &r) != ANALYSIS_ERR_NULL_POINTER) return 2;
    if (LoopbackAnalysis(x, 100, 44100.0, 1000.0, 0.0, NULL, &l) != ANALYSIS_ERR_COUNT_OUT_OF_RANGE)
        return 3;
    return 0;
}
