// Cost of the distortion and loopback figures on one 8192-sample capture, against the
// sound's own duration (8192 / 44100 s = 185.8 ms) and the 2 ms allowed per measurement,
// with the readout's existing chain (flat top and auto power spectrum on 2048 points)
// timed beside them for scale.
//
//   distortion_bench [rounds]      (default 400)
//
// Every round runs each case once, in turn, so that drifts of the machine's load fall on
// all cases alike; each case's times are reported as median and range over the rounds.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/distortion.h"

namespace {

constexpr double kRate = 44100.0;  // Hz
constexpr int kCapture = 8192;     // samples
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSoundMs = kCapture / kRate * 1000.0;
constexpr double kBudgetMs = 2.0;

using Clock = std::chrono::steady_clock;

std::vector<double> WithNoise(std::vector<double> x, double sigma, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    for (double &v : x) v += normal(engine);
    return x;
}

// A capture with a tone of f Hz from sample start (silence before), plus two harmonics.
std::vector<double> Capture(double f, int start, double sigma)
{
    std::vector<double> x(kCapture, 0.0);
    for (int i = start; i < kCapture; ++i) {
        const double t = (i - start) / kRate;
        x[i] = 0.5 * std::sin(kTwoPi * f * t) + 0.005 * std::sin(kTwoPi * 2 * f * t + 0.3) +
               0.001 * std::sin(kTwoPi * 3 * f * t + 0.7);
    }
    return WithNoise(x, sigma, 7);
}

// The loopback's 16-bit tone read back with the program's divisor, after 1500 samples
// of digital silence.
std::vector<double> LoopbackCapture()
{
    std::vector<double> x(kCapture, 0.0);
    for (int i = 1500; i < kCapture; ++i) {
        const int j = i - 1500;
        x[i] = static_cast<std::int16_t>(std::sin(((6.28318530718 * j) * 46) / 2048.0) * 32767.0) /
               32700.0;
    }
    return x;
}

struct Case {
    std::string name;
    std::function<int()> run;
    std::vector<double> ms;
};

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const double at = p * (v.size() - 1);
    const std::size_t low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (at - low) * (v[high] - v[low]);
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;

    const std::vector<double> capture = Capture(997.3, 0, 1e-5);
    const std::vector<double> loopback = LoopbackCapture();
    const std::vector<double> lowLate = Capture(50.7, 2000, 1e-5);
    std::vector<double> readoutBlock(2048);
    std::vector<double> spectrum(1024);

    DistortionReadings r{};
    LoopbackReadings l{};
    std::vector<Case> cases;
    cases.push_back({"capture, 997.3 Hz from sample 0",
                     [&] { return DistortionAnalysis(capture.data(), kCapture, kRate, &r); }, {}});
    cases.push_back({"loopback 16-bit tone after 1500 samples",
                     [&] { return DistortionAnalysis(loopback.data(), kCapture, kRate, &r); }, {}});
    cases.push_back({"  + loopback figures from those",
                     [&] {
                         return LoopbackAnalysis(loopback.data(), kCapture, kRate,
                                                 46 * kRate / 2048, 0.0, &r, &l);
                     },
                     {}});
    DistortionUncertainty u{};
    const DistortionOptions weighted{0.0, DISTORTION_WEIGHTING_A, DISTORTION_FORMAT_INT16};
    cases.push_back({"  the same with bounds, A-weighted",
                     [&] {
                         return DistortionAnalysisWith(loopback.data(), kCapture, kRate, &weighted,
                                                       &r, &u);
                     },
                     {}});
    cases.push_back({"50.7 Hz after 2000 samples (slowest path)",
                     [&] { return DistortionAnalysis(lowLate.data(), kCapture, kRate, &r); }, {}});
    cases.push_back({"readout chain: flat top + spectrum, 2048",
                     [&] {
                         std::copy(capture.begin() + 6144, capture.end(), readoutBlock.begin());
                         WindowConstants wc{};
                         double df = 0.0;
                         (void)ScaledWindow(readoutBlock.data(), 2048, WINDOW_FLAT_TOP, &wc);
                         return AutoPowerSpectrum(readoutBlock.data(), 2048, 1.0 / kRate,
                                                  spectrum.data(), &df);
                     },
                     {}});

    for (Case &c : cases) {  // warm-up, and every case must succeed
        if (c.run() != 0) {
            std::fprintf(stderr, "%s: status %d\n", c.name.c_str(), c.run());
            return 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (Case &c : cases) {
            const auto t0 = Clock::now();
            const int status = c.run();
            const auto t1 = Clock::now();
            if (status != 0) return 1;
            c.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }

    std::printf("%d rounds, interleaved; sound of one capture %.1f ms, allowed %.1f ms\n", rounds,
                kSoundMs, kBudgetMs);
    std::printf("%-44s %9s %9s %9s %9s %9s\n", "case", "median", "min", "max", "/sound", "/allowed");
    for (const Case &c : cases) {
        const double median = Percentile(c.ms, 0.5);
        std::printf("%-44s %7.3fms %7.3fms %7.3fms %8.2f%% %8.1f%%\n", c.name.c_str(), median,
                    *std::min_element(c.ms.begin(), c.ms.end()),
                    *std::max_element(c.ms.begin(), c.ms.end()), 100.0 * median / kSoundMs,
                    100.0 * median / kBudgetMs);
    }
    return 0;
}
