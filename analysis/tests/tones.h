// Test signals of the distortion tests: tones with harmonics, Gaussian noise reproducible
// on every library, loopback arrivals.
#ifndef ANALYSIS_TESTS_TONES_H
#define ANALYSIS_TESTS_TONES_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace analysis_test::tones {

constexpr double kRate = 44100.0;  // Hz
constexpr int kCapture = 8192;     // samples
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLoopbackTone = 46 * 44100.0 / 2048;  // Hz, the loopback's bin-centred tone
// Fraction of white noise's power (0 .. rate/2) that falls from 20 Hz to 20 kHz.
constexpr double kBandFraction = (20000.0 - 20.0) / (kRate / 2);

inline double Db(double ratio) { return 10.0 * std::log10(ratio); }

// Float samples, as a float WAV file would hold them.
inline std::vector<double> AsFloat(const std::vector<double> &x)
{
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i]);
    return out;
}

// Gaussian noise of the given standard deviation, reproducible per seed on every library
// (Box-Muller on the 64-bit Mersenne twister, whose sequence the standard fixes).
inline std::vector<double> Noise(int n, double sigma, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    const auto uniform = [&] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i += 2) {
        const double radius = sigma * std::sqrt(-2.0 * std::log(uniform()));
        const double angle = kTwoPi * uniform();
        x[i] = radius * std::cos(angle);
        if (i + 1 < n) x[i + 1] = radius * std::sin(angle);
    }
    return x;
}

struct Harmonic {
    int order;
    double amplitude;  // relative to the fundamental's
};

// Fundamental of peak amplitude a at f Hz plus harmonics, each with its own phase.
inline std::vector<double> Tone(int n, double f, double a,
                                const std::vector<Harmonic> &harmonics, double phase = 0.3)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double v = a * std::sin(kTwoPi * f * i / kRate + phase);
        for (const Harmonic &h : harmonics)
            v += a * h.amplitude * std::sin(kTwoPi * h.order * f * i / kRate + 0.7 * h.order);
        x[i] = v;
    }
    return x;
}

inline double AmplitudeOf(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// A loopback capture: silence (with noise) for delay samples, then the tone from phase 0,
// as the loopback plays it, at f Hz.
inline std::vector<double> Arrival(int n, int delay, double f, double a, double phase,
                                   double noiseSigma, std::uint64_t seed)
{
    std::vector<double> x = Noise(n, noiseSigma, seed);
    for (int i = delay; i < n; ++i) x[i] += a * std::sin(kTwoPi * f * (i - delay) / kRate + phase);
    return x;
}

}  // namespace analysis_test::tones

#endif
