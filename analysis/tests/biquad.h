// Second-order Butterworth sections by the bilinear transform, with their exact digital
// response: a path of known response for the tests that measure one.
#pragma once

#include <cmath>
#include <complex>

struct Biquad {
    double rate;  // samples/s
    double b0, b1, b2, a1, a2;
    double z1 = 0.0, z2 = 0.0;
    double Step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    std::complex<double> At(double hz) const {
        const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / rate);
        return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    }
};

inline Biquad Butterworth(double hz, bool highPass, double rate) {
    const double k = std::tan(M_PI * hz / rate);
    const double q = std::sqrt(0.5);
    const double norm = 1.0 / (1.0 + k / q + k * k);
    Biquad b{};
    b.rate = rate;
    b.b0 = highPass ? norm : k * k * norm;
    b.b1 = highPass ? -2.0 * norm : 2.0 * k * k * norm;
    b.b2 = b.b0;
    b.a1 = 2.0 * (k * k - 1.0) * norm;
    b.a2 = (1.0 - k / q + k * k) * norm;
    return b;
}
