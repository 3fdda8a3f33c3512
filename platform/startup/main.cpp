// Process entry: start the user-interface run-time with the program's callback table, run the
// program, and end with its result (-1 when the run-time cannot start). "record measure ..."
// needs no display and starts no user-interface run-time.
#include <cstring>

#include "app/Record.h"

int main(int argc, char *argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "measure") == 0) return record::MeasureMain(argc, argv);
    if (InitUserInterface(argc, argv, record::CallbackTable()) < 0) return -1;  // said why
    return record::main(argc, argv);
}
