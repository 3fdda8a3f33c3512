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
    if (argc > 1 && argv[1] && std::strcmp(argv[1], "selftest") == 0) {
        return record::SelftestMain(argc, argv);
    }
    if (argc > 1 && argv[1] && std::strcmp(argv[1], "report") == 0) {
        return record::ReportMain(argc, argv);
    }
    return RunWindow(argc, argv);
}
