// Placeholder until the displays land.
#include "app/Record.h"

void Plotta(void) {}
void PlottaSpettro(void) {}
void DisplayCursorPosition(void) {}
int Zoom(int, int, int, void *, int, int) { return 0; }
int Frequenza(int, int, int, void *, int, int) { return 0; }
