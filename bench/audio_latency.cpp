// The sound module's operations timed against the sound they move, on the server that the
// environment names (XDG_RUNTIME_DIR): a capture of 8192 samples, a playback of 16384, and
// the loopback pair of the measurement program. Each is the median of several runs, taken
// in turn in one run, as a ratio to the sound's own duration (185.8 ms, 371.5 ms).
//   audio_latency_bench [runs]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/RecMacro.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCapture = 8192;   // samples
constexpr int kTone = 16384;     // samples
constexpr double kRate = 44100.0;  // samples/s

int16_t wave[kCapture];
int16_t wave_out[kTone];

struct Series {
    const char *name;
    double sound;  // s: the sound's own duration
    std::vector<double> times;  // s
    int failures = 0;
};

template <typename F>
double Time(F &&f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Run(Series &s, double seconds) {
    s.times.push_back(seconds);
    if (errore != 0) {
        ++s.failures;
        char text[200];
        waveInGetErrorTextA(errore, text, sizeof text);
        std::fprintf(stderr, "%s: errore %d (%s)\n", s.name, errore, text);
    }
}

void Report(Series &s) {
    std::sort(s.times.begin(), s.times.end());
    const size_t n = s.times.size();
    const double median = n % 2 == 1 ? s.times[n / 2] : (s.times[n / 2 - 1] + s.times[n / 2]) / 2;
    std::printf("  %-58s %7.1f ms  ratio %.3f  (%.3f .. %.3f)\n", s.name, median * 1e3,
                median / s.sound, s.times.front() / s.sound, s.times.back() / s.sound);
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    for (int i = 0; i < kTone; i++) {
        wave_out[i] = static_cast<int16_t>(std::sin(((6.28318530718 * i) * 46) / 2048.0) * 32767.0);
    }
    const char *server = std::getenv("XDG_RUNTIME_DIR");
    std::printf("sound module latency, server of XDG_RUNTIME_DIR=%s, %d runs: median (min .. max)\n",
                server != nullptr ? server : "(unset)", runs);

    // The first call also sets the audio system up; it is reported apart.
    const double first = Time([] { AudioIn(kCapture, wave); });

    Series in{"AudioIn 8192", kCapture / kRate, {}};
    Series out{"AudioOut 16384", kTone / kRate, {}};
    Series pair{"AudioInAndReturn 8192, AudioOut 16384, AudioInClose", kTone / kRate, {}};
    for (int r = 0; r < runs; r++) {
        Run(in, Time([] { AudioIn(kCapture, wave); }));
        Run(out, Time([] { AudioOut(kTone, wave_out); }));
        Run(pair, Time([] {
                AudioInAndReturn(kCapture, wave);
                AudioOut(kTone, wave_out);
                AudioInClose();
            }));
    }
    Report(in);
    Report(out);
    Report(pair);
    std::printf("  first AudioIn 8192, setting the audio system up: %.1f ms\n", first * 1e3);
    return in.failures + out.failures + pair.failures == 0 ? 0 : 1;
}
