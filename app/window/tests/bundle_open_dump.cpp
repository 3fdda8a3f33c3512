// Opens a saved measurement in a process of its own and writes what it shows as bytes:
//   bundle_open_dump BUNDLE_DIR STATE_FILE
// Exit code 0 when opened and written, 2 when the bundle was refused (message on stderr).
#include <cstdio>
#include <string>

#include "app/Record.h"
#include "app/window/bundle_window.h"
#include "app/window/tests/bundle_state.h"

int main(int argc, char *argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bundle_open_dump BUNDLE_DIR STATE_FILE\n");
        return 64;
    }
    if (InitUserInterface(1, argv, record::CallbackTable()) < 0) return 1;
    mainPanel = LoadPanel(0, "Record.uir", 1);
    if (mainPanel < 0) return 1;
    std::string message;
    if (OpenMeasurement(argv[1], &message) != 0) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 2;
    }
    ProcessPendingEvents();
    return WriteBytes(argv[2], ShownState::Read().Bytes()) ? 0 : 1;
}
