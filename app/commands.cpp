// Placeholder until the capture commands land.
#include "app/Record.h"

int Record(int, int, int, void *, int, int) { return 0; }
int Record_play(int, int, int, void *, int, int) { return 0; }
