// The user-interface run-time, started once per process with the program's callback table,
// also when a suite repeats.
#pragma once

#include "app/Record.h"

inline bool StartRuntimeOnce() {
    static char arg0[] = "record_tests";
    static char *argv[] = {arg0, nullptr};
    static const bool started = InitUserInterface(1, argv, record::CallbackTable()) == 0;
    return started;
}

#include <cstdlib>
#include <string>

// Points the program's settings at a folder of this process's own inside base (in the build),
// never the user's: test processes that run side by side must not share one settings file.
inline void UsePrivateSettings(const char *base) {
    std::string pattern = std::string(base) + "/run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) pattern = base;
    setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
}
