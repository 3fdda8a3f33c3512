// Process entry: start the user-interface run-time with the program's callback table, run the
// program, and end with its result (-1 when the run-time cannot start).
#include "app/Record.h"

int main(int argc, char *argv[]) {
    if (InitUserInterface(argc, argv, record::CallbackTable()) < 0) return -1;  // said why
    return record::main(argc, argv);
}
