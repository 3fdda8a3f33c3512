// A measurement from the command line as a whole process, from its spawn to its exit, against
// the sound's own duration: "record measure --capture" (8192 samples, 185.8 ms) and
// "record measure --loopback 1000" (16384 played, 371.5 ms), beside a minimal PortAudio client
// that records the same 8192 samples (headless_minimal) and "record measure --help" (the
// process alone). The kinds alternate run by run. Before each run the bench waits a random
// 0-100 ms: a sound server hands samples over in blocks on a clock of its own, and runs started
// back to back would each start at the same point of that cycle.
//   headless_bench [rounds]      default 15; on a loopback server (README)

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quiet_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Kind {
    const char *name;
    std::vector<std::string> argv;
    double soundSeconds;  // 0: no sound, reported in ms only
    std::vector<double> ms;
    int failed = 0;
};

// Milliseconds from spawn to exit; negative when it could not be run or did not exit 0.
double Run(const std::vector<std::string> &command) {
    const double s = RunQuietly(command, nullptr);
    return s < 0 ? -1 : 1000 * s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::string Folder() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    std::string path(self);
    return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char *argv[]) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string bin = Folder();
    const std::string record = bin + "/record";
    std::vector<Kind> kinds = {
        {"record measure --capture", {record, "measure", "--capture"}, 8192.0 / 44100.0, {}},
        {"record measure --loopback 1000", {record, "measure", "--loopback", "1000"},
         16384.0 / 44100.0, {}},
        {"minimal PortAudio capture of 8192", {bin + "/headless_minimal"}, 8192.0 / 44100.0, {}},
        {"record measure --help (the process alone)", {record, "measure", "--help"}, 0.0, {}},
    };
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 100);
    for (Kind &k : kinds) (void)Run(k.argv);  // warm-up: files in the page cache
    for (int r = 0; r < rounds; r++) {
        for (Kind &k : kinds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const double ms = Run(k.argv);
            if (ms < 0) {
                k.failed++;
            } else {
                k.ms.push_back(ms);
            }
        }
    }
    std::printf("Whole processes, spawn to exit, %d interleaved rounds, a random 0-100 ms pause "
                "before each run\n", rounds);
    std::printf("%-44s %28s   %s\n", "", "ms: median (min .. max)", "x the sound: median (min .. max)");
    for (const Kind &k : kinds) {
        if (k.ms.empty()) {
            std::printf("%-44s failed in every run\n", k.name);
            continue;
        }
        const double lo = *std::min_element(k.ms.begin(), k.ms.end());
        const double hi = *std::max_element(k.ms.begin(), k.ms.end());
        const double med = Median(k.ms);
        std::printf("%-44s %8.1f (%6.1f .. %6.1f)", k.name, med, lo, hi);
        if (k.soundSeconds > 0) {
            const double s = k.soundSeconds * 1000.0;
            std::printf("   %.3f (%.3f .. %.3f)", med / s, lo / s, hi / s);
        }
        if (k.failed) std::printf("   %d run(s) failed", k.failed);
        std::printf("\n");
    }
    return 0;
}
