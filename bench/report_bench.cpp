// The report's cost against its test signal's own duration: the analysis of a recording in
// process (a digital loopback made in memory), and, with --live, whole "record report" runs on
// the devices in use (spawn to exit). Each figure is printed as a ratio, median and range.
//   report_bench [rounds] [--live RECORD]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/report.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts its own copy, so the caller's order stays as it was. The list must not be empty, since the
// median, front and back are read unchecked. The median is element size / 2: the third of 5 runs,
// and the higher of the middle two of 4.
void Print(const char *what, std::vector<double> ratios) {
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-44s median %.4f (%.4f .. %.4f) x the signal, %zu runs\n", what,
                ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size());
}

}  // namespace

int main(int argc, char *argv[]) {
    int rounds = 5;
    const char *record = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--live") == 0 && i + 1 < argc) {
            record = argv[++i];
        } else {
            // atoi gives 0 for text that is no number; the floor of 1 means at least one analysis
            // is timed, which Print needs.
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }
    const ReportPlan plan = MakeReportPlan(kDefaultFormat);
    const double duration = ReportDuration(plan);
    std::vector<double> y = ReportStimulus(plan);
    // Silence on both sides puts the signal's start at index 1000 and makes the recording 6000
    // samples longer, while the ratios still divide by the plan's duration.
    y.insert(y.begin(), 1000, 0.0);
    y.resize(y.size() + 5000, 0.0);
    std::printf("test signal: %.2f s at %d Hz\n", duration, plan.format.sampleRate);
    std::vector<double> analysis, live;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        const QJsonObject report = AnalyseReport(plan, y);
        analysis.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / duration);
        // A missing key gives an undefined value, which isNull() does not accept, so a report
        // passes only with an explicit null "error".
        if (!report.value("error").isNull()) {
            std::fprintf(stderr, "report_bench: the analysis failed\n");
            return 1;
        }
        if (record != nullptr) {
            const std::string dir = "/tmp/report-bench-" + std::to_string(getpid()) + "-" + std::to_string(r);
            const auto t1 = Clock::now();
            const pid_t child = fork();
            if (child == 0) {
                if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
                execl(record, record, "report", dir.c_str(), static_cast<char *>(nullptr));
                // Reached only if execl fails, as success replaces the process; the parent then
                // sees exit status 127.
                _exit(127);
            }
            int status = 0;
            waitpid(child, &status, 0);
            live.push_back(std::chrono::duration<double>(Clock::now() - t1).count() / duration);
            std::system(("rm -rf " + dir).c_str());
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "report_bench: record report exited %d\n", WEXITSTATUS(status));
            }
        }
    }
    Print("analysis of a recording, in process", analysis);
    // Without --live nothing was pushed here, and Print cannot take an empty list.
    if (!live.empty()) Print("record report live, spawn to exit", live);
    return 0;
}
