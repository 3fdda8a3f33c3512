// A command started from the keyboard against the same command started with the mouse, in the
// real window, through the X server's test extension (real input events, as a user makes them).
// Each run is timed from the input event that starts the command (the mnemonic's key press; the
// mouse button's release, which is when a click happens) to the commit raised, in ms, and to
// the redrawn waveform, as a ratio of the sound's duration: 8192 samples for a capture, 16384 for a loopback, at
// 44100 Hz. The four kinds run interleaved, in an order that rotates each round, each after a
// random pause. The program reports its frames and its widgets' places on the descriptor named
// by TOOLKIT_PAINT_REPORT_FD.
// Runs on $DISPLAY (Xvfb with a window manager) and the sound server the environment gives;
// bench/shortcut_bench.sh sets both up.
//   shortcut_bench [rounds] [record executable]     default 9, the record beside this program
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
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
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kMain[] = "Sound Card Analyser";
constexpr int kReportFd = 3;
constexpr double kRate = 44100.0;  // Hz

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The program's report, line by line, each with the time it was read.
class Report {
public:
    explicit Report(int fd) : fd_(fd) {}
    // The first line at or after `from` that starts with prefix; empty on time-out.
    std::string wait(const std::string &prefix, int timeoutMs, Clock::time_point *at = nullptr) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (next_ < lines_.size()) {
                const auto &[line, when] = lines_[next_++];
                if (line.rfind(prefix, 0) == 0) {
                    if (at) *at = when;
                    return line;
                }
            }
            const int left = static_cast<int>(Ms(end - Clock::now()));
            if (left <= 0 || !read(left)) return {};
        }
    }
    // Forgets what came before now.
    void skip() {
        while (read(0)) {
        }
        next_ = lines_.size();
    }
    const std::vector<std::pair<std::string, Clock::time_point>> &lines() const { return lines_; }

private:
    bool read(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        const Clock::time_point now = Clock::now();
        partial_.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = partial_.find('\n')) != std::string::npos) {
            lines_.push_back({partial_.substr(0, end), now});
            partial_.erase(0, end + 1);
        }
        return true;
    }
    int fd_;
    std::string partial_;
    std::vector<std::pair<std::string, Clock::time_point>> lines_;
    size_t next_ = 0;
};

pid_t Spawn(const std::string &program, int *reportFd, const std::string &configDir) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    for (int &fd : fds) {  // clear of the descriptor the child gets
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        fd = moved;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "TOOLKIT_PAINT_REPORT_FD=", 24) != 0 &&
            std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            env.push_back(*e);
    env.push_back("TOOLKIT_PAINT_REPORT_FD=" + std::to_string(kReportFd));
    env.push_back("XDG_CONFIG_HOME=" + configDir);  // never the user's remembered devices
    std::vector<char *> envp, argv{const_cast<char *>(program.c_str()), nullptr};
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    *reportFd = fds[0];
    return pid;
}

struct Point {
    int x = -1, y = -1;
};

// "widget TITLE\tNAME X Y"
std::map<std::string, Point> Places(const Report &report, const std::string &title) {
    std::map<std::string, Point> places;
    const std::string prefix = "widget " + title + "\t";
    for (const auto &[line, when] : report.lines()) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string rest = line.substr(prefix.size());
        const size_t tab = rest.find('\t');
        if (tab == std::string::npos) continue;
        Point p;
        if (std::sscanf(rest.c_str() + tab, "%d %d", &p.x, &p.y) == 2)
            places[rest.substr(0, tab)] = p;
    }
    return places;
}

// "window TITLE\tID": the native window the places are inside.
Window WindowOf(const Report &report, const std::string &title) {
    const std::string prefix = "window " + title + "\t";
    for (const auto &[line, when] : report.lines())
        if (line.rfind(prefix, 0) == 0) return std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

class Input {
public:
    Input(Display *display, Window window) : d_(display), window_(window) {}
    // p inside the window, where the window is now.
    void moveTo(Point p) {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d_, window_, DefaultRootWindow(d_), p.x, p.y, &x, &y, &child);
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XFlush(d_);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down, CurrentTime);
        XFlush(d_);
    }
    void button(bool down) {
        XTestFakeButtonEvent(d_, 1, down, CurrentTime);
        XFlush(d_);
    }

private:
    Display *d_;
    Window window_;
};

struct Kind {
    const char *command;  // what the bench prints
    const char *button;   // its widget
    KeySym mnemonic;
    bool byKey;
    int samples;
};
constexpr Kind kKinds[] = {
    {"capture", "captureButton", XK_c, true, 8192},
    {"capture", "captureButton", XK_c, false, 8192},
    {"loopback", "loopbackButton", XK_l, true, 16384},
    {"loopback", "loopbackButton", XK_l, false, 16384},
};

struct Times {
    double commitMs = -1;  // input to the commit raised
    double drawnMs = -1;   // input to the redrawn waveform; negative when nothing was drawn
};

Times RunOnce(const Kind &kind, Input &input, Report &report, const std::map<std::string, Point> &at,
              std::mt19937 &random) {
    Sleep(std::uniform_int_distribution<int>(300, 700)(random));  // any phase of the server's cycle
    if (!kind.byKey) {
        input.moveTo(at.at(kind.button));
        Sleep(50);
    }
    report.skip();
    Clock::time_point start;
    if (kind.byKey) {
        input.key(XK_Alt_L, true);
        Sleep(30);
        start = Clock::now();
        input.key(kind.mnemonic, true);
        input.key(kind.mnemonic, false);
        input.key(XK_Alt_L, false);
    } else {
        input.button(true);
        Sleep(60);  // a click's hold: the click happens on release
        start = Clock::now();
        input.button(false);
    }
    Times times;
    // The commit (event 1) of the button's control, then Plotta: it clears the waveform (no
    // plot) and draws the block, its first drawing with a plot.
    Clock::time_point commit, drawn;
    for (;;) {
        const std::string line = report.wait("event ", 5000, &commit);
        if (line.empty()) return times;
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " 1") == 0) break;
    }
    times.commitMs = Ms(commit - start);
    for (;;) {
        const std::string line = report.wait("drawn waveGraph ", 5000, &drawn);
        if (line.empty()) return times;
        if (std::atoi(line.c_str() + std::strlen("drawn waveGraph ")) > 0) break;
    }
    times.drawnMs = Ms(drawn - start);
    report.wait("drawn spectrumGraph ", 2000);  // let the command finish before the next
    Sleep(200);
    return times;
}

struct Summary {
    double median, low, high;
};
Summary Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::string record;
    if (argc > 2) {
        record = argv[2];
    } else {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 2;
        self[n] = 0;
        record = std::string(self).substr(0, std::string(self).rfind('/')) + "/record";
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "shortcut_bench: no X display: run under Xvfb (bench/shortcut_bench.sh)\n");
        return 2;
    }
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "shortcut_bench: the X server has no XTest extension\n");
        return 2;
    }
    char configDir[] = "/tmp/shortcut-bench.XXXXXX";
    if (!mkdtemp(configDir)) return 2;

    int fd = -1;
    const pid_t pid = Spawn(record, &fd, configDir);
    if (pid < 0) {
        std::fprintf(stderr, "shortcut_bench: cannot start %s\n", record.c_str());
        return 2;
    }
    Report report(fd);
    int status = 0;
    auto fail = [&](const char *what) {
        std::fprintf(stderr, "shortcut_bench: %s\n", what);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 1;
    };
    if (report.wait(std::string("painted ") + kMain, 20000).empty())
        return fail("the main panel was not painted");
    if (report.wait("painted About", 5000).empty()) return fail("the about panel was not shown");
    const std::map<std::string, Point> at = Places(report, kMain);
    const Window window = WindowOf(report, kMain);
    if (!window) return fail("the main panel's window was not reported");
    Input input(display, window);
    for (const char *name : {"captureButton", "loopbackButton", "hint"})
        if (!at.count(name)) return fail("a widget of the main panel was not reported");
    Sleep(300);
    input.key(XK_Escape, true);  // the about panel has the focus: Esc hides it
    input.key(XK_Escape, false);
    Sleep(500);
    input.moveTo(at.at("hint"));  // a click on plain text gives the main panel the keyboard
    input.button(true);
    input.button(false);
    Sleep(300);

    std::mt19937 random(std::random_device{}());
    for (const Kind &kind : kKinds)  // the devices opened once before any run is counted
        if (RunOnce(kind, input, report, at, random).drawnMs < 0)
            return fail("a warm-up run drew nothing");

    std::vector<double> ratio[4];     // of the sound's duration
    std::vector<double> commitMs[4];
    std::vector<double> keyOverMouse[2];
    for (int r = 0; r < rounds; ++r) {
        double ms[4];
        for (int i = 0; i < 4; ++i) {
            const int k = (i + r) % 4;
            const Times t = RunOnce(kKinds[k], input, report, at, random);
            if (t.drawnMs < 0) return fail("a run raised no commit or drew nothing within 5 s");
            ms[k] = t.drawnMs;
            commitMs[k].push_back(t.commitMs);
        }
        for (int k = 0; k < 4; ++k)
            ratio[k].push_back(ms[k] / (1000.0 * kKinds[k].samples / kRate));
        keyOverMouse[0].push_back(ms[0] / ms[1]);
        keyOverMouse[1].push_back(ms[2] / ms[3]);
    }

    std::printf("shortcut_bench: %d interleaved rounds; input event to redrawn waveform, as a "
                "ratio of the sound's duration\n",
                rounds);
    std::printf("  %-9s %-6s %7s  %-12s  %s\n", "command", "by", "median", "range",
                "input to commit, ms: median (range)");
    for (int k = 0; k < 4; ++k) {
        const Summary s = Summarise(ratio[k]);
        const Summary c = Summarise(commitMs[k]);
        std::printf("  %-9s %-6s %7.3f  %.3f-%.3f   %.1f (%.1f-%.1f)\n", kKinds[k].command,
                    kKinds[k].byKey ? (kKinds[k].mnemonic == XK_c ? "Alt+C" : "Alt+L") : "mouse",
                    s.median, s.low, s.high, c.median, c.low, c.high);
    }
    for (int c = 0; c < 2; ++c) {
        const Summary s = Summarise(keyOverMouse[c]);
        std::printf("  %-9s key / mouse, same round: %.3f (%.3f-%.3f)\n", c ? "loopback" : "capture",
                    s.median, s.low, s.high);
    }

    input.key(XK_Control_L, true);  // Ctrl+Q ends the program as a user would
    input.key(XK_q, true);
    input.key(XK_q, false);
    input.key(XK_Control_L, false);
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) Sleep(50);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    XCloseDisplay(display);
    rmdir(configDir);  // the program may have left settings there: left for a look if so
    return 0;
}
