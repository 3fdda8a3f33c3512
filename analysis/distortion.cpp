// Distortion, noise and loopback figures (first cut: declarations only, figures to come).

#include "analysis/distortion.h"

extern "C" int DistortionAnalysis(const double *x, int n, double sampleRate, DistortionReadings *r)
{
    (void)x;
    (void)n;
    (void)sampleRate;
    (void)r;
    return ANALYSIS_ERR_NO_TONE;
}

extern "C" int LoopbackAnalysis(const double *x, int n, double sampleRate, double playedFrequency,
                                double playedLevelDbfs, const DistortionReadings *received,
                                LoopbackReadings *r)
{
    (void)x;
    (void)n;
    (void)sampleRate;
    (void)playedFrequency;
    (void)playedLevelDbfs;
    (void)received;
    (void)r;
    return ANALYSIS_ERR_NO_TONE;
}
