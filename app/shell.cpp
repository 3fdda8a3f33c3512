// Placeholder until the shell lands.
#include "app/Record.h"

// Defines three zero-initialised globals, functions that do nothing or return 0, and a
// record::main that returns 0 at once.
int mainPanel;
int helpPanel;
int aboutPanel;

int Close(int, int, void *, int, int) { return 0; }
int Quit(int, int, void *, int, int) { return 0; }
void Exit(int, int, void *, int) {}
void Help(int, int, void *, int) {}
void About(int, int, void *, int) {}

namespace record {
int main(int, char *[]) { return 0; }
}  // namespace record
