// The sound module's operations timed against the sound they move, on the server that the
// environment names (XDG_RUNTIME_DIR): a capture of 8192 samples, a playback of 16384, and
// the loopback pair of the measurement program, taken in turn in one run, as ratios to the
// sound's own duration (185.8 ms, 371.5 ms). A server's timing can have more than one mode
// (a block that lands just after a period boundary waits one period more): each mode is
// reported with its share of the runs, its median and range, rather than one median that
// flips between them from run to run.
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

// Ratios sorted and split where neighbours lie more than kGap apart: the modes.
constexpr double kGap = 0.04;

void Report(Series &s) {
    std::vector<double> r;
    for (const double t : s.times) r.push_back(t / s.sound);
    std::sort(r.begin(), r.end());
    std::printf("  %s\n", s.name);
    size_t first = 0;
    for (size_t i = 1; i <= r.size(); i++) {
        if (i < r.size() && r[i] - r[i - 1] <= kGap) continue;
        const size_t n = i - first;
        const double median = n % 2 == 1 ? r[first + n / 2] : (r[first + n / 2 - 1] + r[first + n / 2]) / 2;
        std::printf("    %3.0f %% of runs: ratio %.3f (%.3f .. %.3f), %.1f ms\n",
                    100.0 * n / r.size(), median, r[first], r[i - 1], median * s.sound * 1e3);
        first = i;
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    for (int i = 0; i < kTone; i++) {
        wave_out[i] = static_cast<int16_t>(std::sin(((6.28318530718 * i) * 46) / 2048.0) * 32767.0);
    }
    const char *server = std::getenv("XDG_RUNTIME_DIR");
    const char *kind = std::getenv("RECORD_AUDIO_SERVER");
    std::printf("sound module latency, %s server of XDG_RUNTIME_DIR=%s, %d runs; each mode of "
                "the time / sound ratio: share of runs, median (min .. max)\n",
                kind != nullptr ? kind : "the", server != nullptr ? server : "(unset)", runs);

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
