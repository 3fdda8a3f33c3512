// The window module: the user-interface run-time and the program's window, loaded by the
// executable when it is not asked for a headless measurement.
#include "platform/startup/window.h"

#include "app/Record.h"

extern "C" __attribute__((visibility("default"))) int RecordWindowMain(int argc, char *argv[]) {
    if (InitUserInterface(argc, argv, record::CallbackTable()) < 0) return -1;  // said why
    return record::main(argc, argv);
}
