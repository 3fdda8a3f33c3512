// Start-up to the first panel shown, against the same window with no panel file loaded.
// Each sample is a fresh process (this program run as a child), timed from its spawn to the
// moment its window has been painted; both kinds alternate in one run and the ratio of the
// medians is printed. Runs on the platform the environment gives (DISPLAY, QT_QPA_PLATFORM).
//   startup_bench [samples]      default 15 of each
#include <QApplication>
#include <QMainWindow>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Record.h"
#include "platform/toolkit/inspect.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Counts paints of a window.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Shows window, returns once it has been painted, tells the parent, and ends the process.
[[noreturn]] void ReportWhenPainted(QWidget *window, Clock::time_point start) {
    PaintWatch watch;
    window->installEventFilter(&watch);
    while (!watch.painted || !window->windowHandle() || !window->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("shown %.3f %s\n", ms, QGuiApplication::platformName().toUtf8().constData());
    std::fflush(stdout);
    std::_Exit(0);  // teardown is not part of start-up
}

int Child(const char *kind, int argc, char *argv[]) {
    const Clock::time_point start = Clock::now();
    if (InitUserInterface(argc, argv, record::CallbackTable()) < 0) return 1;
    if (std::strcmp(kind, "panels") == 0) {
        // What the program does before its event loop: three panels loaded, main shown.
        mainPanel = LoadPanel(0, "Record.uir", 1);
        helpPanel = LoadPanel(0, "help.uir", 1);
        aboutPanel = LoadPanel(0, "about.uir", 1);
        if (mainPanel < 0 || helpPanel < 0 || aboutPanel < 0) return 1;
        DisplayPanel(mainPanel);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QMainWindow")) ReportWhenPainted(w, start);
        return 1;
    }
    // The same top-level window, empty, with no resource file read.
    auto *window = new QMainWindow;
    window->setWindowTitle("Sound Card Analyser");
    window->resize(1200, 760);
    window->show();
    ReportWhenPainted(window, start);
}

// Milliseconds from spawning a child of that kind to its report, or a negative value.
double Sample(const char *self, const char *kind, double *inside) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Qt's notes (no XDG_RUNTIME_DIR, ...) would drown the table; a failed child shows as such.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char *args[] = {const_cast<char *>(self), const_cast<char *>("--child"),
                    const_cast<char *>(kind), nullptr};
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    char line[256] = {};
    size_t used = 0;
    while (used + 1 < sizeof line) {
        const ssize_t n = read(out[0], line + used, sizeof line - 1 - used);
        if (n <= 0) break;
        used += static_cast<size_t>(n);
        if (std::memchr(line, '\n', used)) break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    char platform[64] = {};
    if (std::sscanf(line, "shown %lf %63s", inside, platform) != 2) return -1;
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], 1, argv);

    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<double> panels, bare, panelsInside, bareInside;
    const std::string self = "/proc/self/exe";
    char path[4096] = {};
    const ssize_t len = readlink(self.c_str(), path, sizeof path - 1);
    if (len <= 0) return 1;
    for (int i = 0; i < samples; ++i) {
        double inside = 0;
        const double p = Sample(path, "panels", &inside);
        if (p < 0) {
            std::fprintf(stderr, "startup_bench: the panel start-up failed\n");
            return 1;
        }
        panels.push_back(p);
        panelsInside.push_back(inside);
        const double b = Sample(path, "bare", &inside);
        if (b < 0) {
            std::fprintf(stderr, "startup_bench: the bare window failed\n");
            return 1;
        }
        bare.push_back(b);
        bareInside.push_back(inside);
    }
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    std::printf("start-up to the first panel painted, %d fresh processes of each, platform %s\n",
                samples, platform && *platform ? platform : "default (DISPLAY)");
    std::printf("  %-34s %9s %9s %9s\n", "", "median", "min", "max");
    auto row = [](const char *name, const std::vector<double> &v) {
        std::printf("  %-34s %7.1f ms %7.1f ms %7.1f ms\n", name, Median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    row("main panel (3 files loaded), spawn", panels);
    row("empty window, spawn", bare);
    row("main panel, inside the process", panelsInside);
    row("empty window, inside the process", bareInside);
    std::printf("ratio main panel / empty window: %.2f (spawn to paint), %.2f (inside)\n",
                Median(panels) / Median(bare), Median(panelsInside) / Median(bareInside));
    return 0;
}
