/* Compiled as C: the header must declare the library in plain C. */
#include "analysis/analysis.h"

int AnalysisCallFromC(void)
{
    double x[4] = {1.0, 1.0, 1.0, 1.0};
    WindowConstants wc;
    if (ScaledWindow(x, 4, WINDOW_HANN, &wc) != 0) return 1;
    if (wc.enbw != 1.5 || wc.coherentGain != 0.5) return 2;
    if (Copy1D(x, 0, x) != ANALYSIS_ERR_COUNT_NOT_POSITIVE) return 3;
    return 0;
}
