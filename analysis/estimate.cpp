// Peak power and frequency estimate over a few bins of an auto power spectrum.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "analysis/analysis.h"

namespace {

int MaxIndex(const double *x, int n)
{
    double max = 0.0, min = 0.0;
    int maxIndex = 0, minIndex = 0;
    (void)MaxMin1D(x, n, &max, &maxIndex, &min, &minIndex);  // n >= 1: cannot fail
    return maxIndex;
}

// The bin the summation is centred on. In-range quotients truncate toward zero. The
// guards keep every other quotient away from the int conversion, where it would be
// undefined:
//   - not finite (df = 0, an infinite searchFreq): bin 0;
//   - n or more, however large: the spectrum's maximum, like any index past the end;
//   - below INT_MIN (only a negative df gets there): INT_MIN, which selects no bin.
int SearchIndex(const double *x, int n, double searchFreq, double df)
{
    if (searchFreq < 0.0 || std::isnan(searchFreq)) return MaxIndex(x, n);
    const double quotient = searchFreq / df;
    if (!std::isfinite(quotient)) return 0;
    if (quotient >= static_cast<double>(n)) return MaxIndex(x, n);
    if (quotient <= static_cast<double>(INT_MIN) - 1.0) return INT_MIN;
    return static_cast<int>(quotient);
}

}  // namespace

extern "C" {

int MaxMin1D(const double *x, int n, double *max, int *maxIndex, double *min, int *minIndex)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    // Start at the first number, so that a NaN in front does not hide every extreme.
    int first = 0;
    while (first < n && std::isnan(x[first])) ++first;
    if (first == n) first = 0;
    double hi = x[first], lo = x[first];
    int hiIndex = first, loIndex = first;
    for (int i = first; i < n; ++i) {
        if (x[i] > hi) {
            hi = x[i];
            hiIndex = i;
        } else if (x[i] < lo) {
            lo = x[i];
            loIndex = i;
        }
    }
    *max = hi;
    *maxIndex = hiIndex;
    *min = lo;
    *minIndex = loIndex;
    return 0;
}

int PowerFrequencyEstimate(const double *autoSpectrum, int n, double searchFreq,
                           WindowConstants windowConstants, double df, int span,
                           double *freqEstimate, double *powerEstimate)
{
    if (n < 1) return ANALYSIS_ERR_COUNT_NOT_POSITIVE;
    const int index = SearchIndex(autoSpectrum, n, searchFreq, df);

    if (span < 3) span = 3;
    span = 2 * (span / 2) + 1;  // odd; cannot exceed INT_MAX
    const int half = span / 2;

    // Only the bins that exist; 64-bit bounds, since index +- half may leave the int range.
    const std::int64_t first = std::max<std::int64_t>(std::int64_t{index} - half, 0);
    const std::int64_t last = std::min<std::int64_t>(std::int64_t{index} + half, n - 1);
    double sum = 0.0;
    double weighted = 0.0;
    for (std::int64_t k = first; k <= last; ++k) {
        sum = sum + autoSpectrum[k];
        weighted = weighted + static_cast<double>(k) * autoSpectrum[k];
    }

    *powerEstimate = sum / windowConstants.enbw;
    if (sum > 0.0)
        *freqEstimate = (weighted * df) / sum;
    else
        *freqEstimate = static_cast<double>(index) * df;
    return 0;
}

}  // extern "C"
