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
