// Process entry. "record measure ..." works from the command line and needs no display: it
// starts the run-time headless and runs the measurement entry. Everything else starts the
// user-interface run-time with the program's callback table and runs the program with the
// arguments as given (e.g. a file to open). Ends with the program's result (-1 when the
// run-time cannot start).
#include <cstring>

#include "app/Record.h"

int main(int argc, char *argv[]) {
    if (argc > 1 && argv[1] && std::strcmp(argv[1], "measure") == 0) {
        if (InitHeadless(argc, argv) < 0) return -1;
        return record::MeasureMain(argc, argv);
    }
    if (InitUserInterface(argc, argv, record::CallbackTable()) < 0) return -1;  // said why
    return record::main(argc, argv);
}
