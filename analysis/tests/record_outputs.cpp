// Prints the table of recorded transform outputs that the exactness test compares against,
// from the library as it is built now: for a deliberate change of the transform's results,
// run it and paste its output into the test.
//
//   analysis_record_outputs

#include <cstdio>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/tests/helpers.h"

using analysis_test::OutputHash;

int main()
{
    for (int log2n = 1; log2n <= 21; ++log2n) {
        const int n = 1 << log2n;
        const std::vector<double> x = analysis_test::RecordedInput(log2n);
        std::vector<double> spectrum(static_cast<std::size_t>(n / 2));
        double df = 0.0;
        const double dt = analysis_test::kRecordedInterval;
        if (AutoPowerSpectrum(x.data(), n, dt, spectrum.data(), &df) != 0) return 1;
        const auto transform = OutputHash(analysis_test::Transformed(x));
        std::printf("        {%d, 0x%016llxull, 0x%016llxull},\n", log2n,
                    static_cast<unsigned long long>(transform),
                    static_cast<unsigned long long>(OutputHash(spectrum)));
    }
    return 0;
}
