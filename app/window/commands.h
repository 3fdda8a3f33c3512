// The tone field: what plays, and its callback.
#pragma once

#include <string>

// The bin of a tone that plays (1 to 1023), or 0 for a frequency outside that range or not a
// number.
int PlayableToneBin(double frequency);
// "21.6 to 22028 Hz".
std::string ToneRangeText(void);
// The tone field's commit (Enter, an arrow, leaving the field): the value onto its bin's
// centre, or a message in the status line when no tone plays there.
int Tone(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
