// Process entry. "record measure ...", "record selftest" and "record report" work from the command line and needs no display: the
// executable holds the measurement and no window library, so such a run loads none. Everything
// else loads the window (a module beside the executable), which starts the user-interface
// run-time with the program's callback table and runs the program with the arguments as given
// (e.g. a file to open). Ends with the program's result (-1 when the window cannot be loaded or
// the run-time cannot start).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Record.h"
#include "app/cli/measure.h"
#include "platform/startup/window.h"

namespace {

constexpr const char kUsage[] =
    "Usage: record [FOLDER]\n"
    "       record measure (--loopback HZ | --capture | --input FILE) [options]\n"
    "       record report [--recording FILE] DIR | record report --stimulus FILE\n"
    "       record selftest [--loopback]\n"
    "\n"
    "Without arguments, shows the measurement window. With a FOLDER saved by the window or by\n"
    "record measure --save, shows that measurement again.\n"
    "record measure makes one measurement without a window, record report the sound card\n"
    "report, record selftest checks the analysis on signals of known figures; each takes\n"
    "--help.\n"
    "\n"
    "Options:\n"
    "  -h, --help     this text\n"
    "  -v, --version  the program's version\n";

bool Is(const char *arg, const char *a, const char *b) {
    return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0;
}

// --help and --version are answered here, without loading the window; -1 when the arguments
// are the window's (a folder, or the run-time's own options such as -platform).
int AnswerOptions(int argc, char *argv[]) {
    if (argc != 2 || !argv[1]) return -1;
    const char *arg = argv[1];
    if (Is(arg, "-h", "--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (Is(arg, "-v", "--version")) {
        std::printf("record %s\n", RECORD_VERSION);
        return 0;
    }
    return -1;
}

// The window module's path: beside the executable, wherever it was started from.
std::string WindowModule() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        self[n] = '\0';
        if (const char *slash = std::strrchr(self, '/')) dir.assign(self, static_cast<size_t>(slash - self));
    }
    return dir + "/" RECORD_WINDOW_MODULE;
}

int RunWindow(int argc, char *argv[]) {
    const std::string path = WindowModule();
    // Bound at once: a module that does not match the executable fails here, with its reason,
    // rather than part-way through the program.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto *run = module ? reinterpret_cast<RecordWindowEntry>(dlsym(module, RECORD_WINDOW_ENTRY))
                       : nullptr;
    if (!run) {
        const char *why = dlerror();
        std::fprintf(stderr, "record: cannot load the window from %s: %s\n", path.c_str(),
                     why ? why : "no entry");
        return -1;
    }
    return run(argc, argv);
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc > 1 && argv[1] && std::strcmp(argv[1], "measure") == 0) {
        return record::MeasureMain(argc, argv);
    }
    const int answered = AnswerOptions(argc, argv);
    if (answered >= 0) return answered;
    if (argc > 1 && argv[1] && std::strcmp(argv[1], "selftest") == 0) {
        return record::SelftestMain(argc, argv);
    }
    if (argc > 1 && argv[1] && std::strcmp(argv[1], "report") == 0) {
        return record::ReportMain(argc, argv);
    }
    return RunWindow(argc, argv);
}
