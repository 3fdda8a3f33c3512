// Start-up to the painted main panel, against a separate minimal Qt Widgets program
// (startup_minimal: one main window of the same size and title). Every sample is a fresh
// process; the kinds alternate round by round. A child says when its first frame is out by
// writing "painted TITLE" to the descriptor named by TOOLKIT_PAINT_REPORT_FD; the time is
// taken from spawn to that line. Resident memory is read 300 ms later, once start-up has
// settled. Runs on the display the environment gives (DISPLAY, QT_QPA_PLATFORM).
//   startup_bench [rounds]      default 15
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kTitle[] = "Sound Card Analyser";
constexpr int kReportFd = 3;
constexpr int kTimeoutMs = 20000;

struct Sample {
    double ms = -1;     // spawn to the main window's first frame
    double rssMiB = -1; // resident memory once settled
};

double ResidentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// Reads lines from fd until one says the main window is painted, or the time-out.
bool WaitForPaint(int fd, Clock::time_point start) {
    std::string got;
    char buffer[256];
    for (;;) {
        const int left = kTimeoutMs - static_cast<int>(std::chrono::duration_cast<
                                          std::chrono::milliseconds>(Clock::now() - start)
                                          .count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
        if (got.find(std::string("painted ") + kTitle + "\n") != std::string::npos) return true;
    }
}

Sample Run(const std::vector<std::string> &command, const std::string &folder,
           const std::vector<std::string> &extraEnv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    // Clear of the descriptor the child gets, so that the dup2 below cannot close its own end.
    for (int &fd : pipeFds) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        fd = moved;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "TOOLKIT_PAINT_REPORT_FD=", 24) != 0) env.push_back(*e);
    env.push_back("TOOLKIT_PAINT_REPORT_FD=" + std::to_string(kReportFd));
    for (const std::string &e : extraEnv) env.push_back(e);
    std::vector<char *> envp, argv;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kReportFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    Sample sample;
    if (spawned == 0) {
        if (WaitForPaint(pipeFds[0], start)) {
            sample.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            usleep(300 * 1000);
            sample.rssMiB = ResidentMiB(pid);
        }
        kill(pid, SIGKILL);  // teardown is not part of start-up
        waitpid(pid, nullptr, 0);
    }
    close(pipeFds[0]);
    return sample;
}

struct Stats {
    double median, min, max;
};
Stats Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0, v.front(), v.back()};
}

}  // namespace

int main(int argc, char *argv[]) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    char self[4096] = {};
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    const std::string bin = std::string(self).substr(0, std::string(self).rfind('/'));

    // No sound server and no user settings: start-up must not depend on either.
    char scratch[] = "/tmp/startup-bench.XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    const std::vector<std::string> env = {std::string("XDG_RUNTIME_DIR=") + scratch,
                                          std::string("XDG_CONFIG_HOME=") + scratch};

    struct Kind {
        const char *name;
        std::vector<std::string> command;
        std::vector<double> ms, rss;
    } kinds[] = {
        {"record (main panel, about in front)", {bin + "/record"}, {}, {}},
        {"minimal Qt Widgets window", {bin + "/startup_minimal"}, {}, {}},
        {"minimal window + two plot widgets", {bin + "/startup_minimal", "--graphs"}, {}, {}},
    };
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double roundMs[3] = {};
        for (int k = 0; k < 3; ++k) {
            const Sample s = Run(kinds[k].command, bin, env);
            if (s.ms < 0) {
                std::fprintf(stderr, "startup_bench: %s did not report a painted window\n",
                             kinds[k].name);
                return 1;
            }
            kinds[k].ms.push_back(s.ms);
            kinds[k].rss.push_back(s.rssMiB);
            roundMs[k] = s.ms;
        }
        ratios.push_back(roundMs[0] / roundMs[1]);
    }
    rmdir(scratch);

    const char *platform = std::getenv("QT_QPA_PLATFORM");
    std::printf("start-up to the painted main window, %d interleaved rounds of fresh processes, "
                "platform %s\n",
                rounds, platform && *platform ? platform : "default (DISPLAY)");
    std::printf("  %-38s %28s %22s\n", "", "time: median (min .. max)", "RSS MiB: median");
    for (const Kind &k : kinds) {
        const Stats t = Of(k.ms), r = Of(k.rss);
        std::printf("  %-38s %8.1f ms (%6.1f .. %6.1f) %12.1f (%.1f .. %.1f)\n", k.name,
                    t.median, t.min, t.max, r.median, r.min, r.max);
    }
    const Stats ratio = Of(ratios);
    std::printf("ratio record / minimal window, per round: median %.2f (%.2f .. %.2f); "
                "goal <= 1.30\n",
                ratio.median, ratio.min, ratio.max);
    const double minimal = Of(kinds[1].rss).median, graphs = Of(kinds[2].rss).median;
    const double allowed = 1.3 * minimal + (graphs - minimal);
    std::printf("RSS record %.1f MiB; allowed 1.3 x %.1f + %.1f for the two graphs = %.1f MiB "
                "(%s)\n",
                Of(kinds[0].rss).median, minimal, graphs - minimal, allowed,
                Of(kinds[0].rss).median <= allowed ? "within" : "over");
    return 0;
}
