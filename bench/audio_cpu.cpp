// What waiting for the sound costs the processor: CPU time (user + system, every thread) ÷ wall
// time, on the server that the environment names (XDG_RUNTIME_DIR).
//  - In this process, the sound module alone (no analysis), once the host is set up: a capture
//    of 8192 samples and the loopback pair (capture, playback of 16384, close).
//  - Whole processes, spawn to exit: "record measure --capture" and "--loopback 1000" (set-up
//    and analysis included) beside a minimal PortAudio client that records the same 8192
//    samples (headless_minimal), from this program's folder, with a random 0-100 ms pause
//    before each run so that runs do not all meet the server's cycle at the same point.
// The kinds are taken in turn round by round; each prints its median and range.
//   audio_cpu_bench [rounds]      default 15
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/RecMacro.h"
#include "quiet_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCapture = 8192;  // samples
constexpr int kTone = 16384;    // samples

int16_t wave[kCapture];
int16_t wave_out[kTone];

struct Cost {
    double wall = 0;  // s
    double cpu = 0;   // s
};

double Seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }
double Cpu(const rusage &u) { return Seconds(u.ru_utime) + Seconds(u.ru_stime); }

Cost InProcess(const std::function<void()> &f) {
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    f();
    const auto end = Clock::now();
    getrusage(RUSAGE_SELF, &after);
    return {std::chrono::duration<double>(end - start).count(), Cpu(after) - Cpu(before)};
}

// A negative wall time when it could not be run or did not exit 0.
Cost Process(const std::vector<std::string> &command) {
    rusage usage{};
    const double wall = RunQuietly(command, &usage);
    return {wall, wall < 0 ? 0 : Cpu(usage)};
}

struct Kind {
    Kind(std::string n, std::function<Cost()> r) : name(std::move(n)), run(std::move(r)) {}
    std::string name;
    std::function<Cost()> run;
    std::vector<double> share;  // CPU ÷ wall per run
    std::vector<double> cpuMs;
    std::vector<Cost> rounds;  // every round's, a failed one with a negative wall time
    int failed = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void Report(const Kind &k) {
    if (k.share.empty()) {
        std::printf("  %-42s failed in every run\n", k.name.c_str());
        return;
    }
    const auto [lo, hi] = std::minmax_element(k.share.begin(), k.share.end());
    const auto [clo, chi] = std::minmax_element(k.cpuMs.begin(), k.cpuMs.end());
    std::printf("  %-42s %5.1f %% (%5.1f .. %5.1f)   %6.1f ms (%6.1f .. %6.1f)", k.name.c_str(),
                100 * Median(k.share), 100 * *lo, 100 * *hi, Median(k.cpuMs), *clo, *chi);
    if (k.failed) std::printf("   %d run(s) failed", k.failed);
    std::printf("\n");
}

std::string Folder() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    const std::string path(self);
    return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char *argv[]) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    for (int i = 0; i < kTone; i++) wave_out[i] = static_cast<int16_t>((i % 100 - 50) * 300);
    const std::string bin = Folder();
    const std::string record = bin + "/record";
    const std::string minimal = bin + "/headless_minimal";
    std::vector<Kind> inProcess = {
        {"capture of 8192", [] { return InProcess([] { AudioIn(kCapture, wave); }); }},
        {"loopback pair (8192 in, 16384 out)",
         [] {
             return InProcess([] {
                 AudioInAndReturn(kCapture, wave);
                 AudioOut(kTone, wave_out);
                 AudioInClose();
             });
         }},
    };
    std::vector<Kind> processes;
    const bool haveRecord = access(record.c_str(), X_OK) == 0;
    const bool haveMinimal = access(minimal.c_str(), X_OK) == 0;
    if (haveRecord) {
        processes.push_back({"record measure --capture",
                             [record] { return Process({record, "measure", "--capture"}); }});
        processes.push_back({"record measure --loopback 1000",
                             [record] {
                                 return Process({record, "measure", "--loopback", "1000"});
                             }});
    }
    if (haveMinimal) {
        processes.push_back({"minimal PortAudio capture of 8192",
                             [minimal] { return Process({minimal}); }});
    }

    AudioIn(kCapture, wave);  // the host set up, outside the timing
    for (Kind &k : processes) (void)k.run();  // warm-up: files in the page cache
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 100);
    for (int r = 0; r < rounds; r++) {
        for (std::vector<Kind> *group : {&inProcess, &processes}) {
            for (Kind &k : *group) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
                errore = 0;
                Cost c = k.run();
                if (group == &inProcess && errore != 0) c.wall = -1;
                k.rounds.push_back(c);
                if (c.wall <= 0) {
                    k.failed++;
                    continue;
                }
                k.share.push_back(c.cpu / c.wall);
                k.cpuMs.push_back(1000 * c.cpu);
            }
        }
    }
    std::printf("CPU time / wall time, %d interleaved rounds: median (min .. max), and CPU time\n",
                rounds);
    std::printf(" the sound module in this process (host set up, no analysis):\n");
    for (const Kind &k : inProcess) Report(k);
    std::printf(" whole processes, spawn to exit:\n");
    for (const Kind &k : processes) Report(k);
    if (haveRecord && haveMinimal) {
        // Paired round by round: the CPU time beyond the minimal client's, as a share of the
        // measurement's own wall time.
        const Kind &floor = processes.back();
        std::printf(" beyond the minimal client (its CPU time taken off, same round):\n");
        for (size_t i = 0; i + 1 < processes.size(); i++) {
            Kind beyond(processes[i].name, nullptr);
            for (size_t r = 0; r < processes[i].rounds.size(); r++) {
                const Cost &c = processes[i].rounds[r];
                const Cost &m = floor.rounds[r];
                if (c.wall <= 0 || m.wall <= 0) {
                    beyond.failed++;
                    continue;
                }
                beyond.share.push_back((c.cpu - m.cpu) / c.wall);
                beyond.cpuMs.push_back(1000 * (c.cpu - m.cpu));
            }
            Report(beyond);
        }
    } else {
        std::printf(" (record or headless_minimal is not beside this program: not measured)\n");
    }
    return 0;
}
