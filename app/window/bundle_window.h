// The window's part of saved measurements: saving the measurement shown with what the window
// adds, opening one into the window, and the File menu's commands.
#pragma once

#include <string>

#include "app/core/bundle.h"

// Writes the last measurement (MeasuredKind, MeasuredToneHz, the buffers, Capture, Figures) as a
// bundle at dir, through a temporary sibling folder swapped into place: the place holds the old
// measurement or the new one at every instant. placement (bundle.h) says whether a bundle at dir
// is replaced or gets a new one inside it; any other folder that is not empty gets one inside it.
// withWindow: the main panel shows the measurement, so panel.png, the tone field and the
// cursor's readout are kept too, and a measurement the window shows as failed is refused, as
// record measure --save refuses it; without it the bundle holds no picture.
// message gets one line for the user: where it was saved, or why not.
[[nodiscard]] int SaveMeasurement(const char *dir, bool withWindow, std::string *message,
                                  int placement = BUNDLE_INSIDE);

// Reads the bundle at dir, checks every file, and only then refills the buffers and redraws the
// waveform, the spectrum and the readouts through the displays (tone field, cursor too).
// On success the status line says what was opened and when it was measured ("Saved
// measurement … made …"), and message holds that line; saving it again keeps that time.
[[nodiscard]] int OpenMeasurement(const char *dir, std::string *message);

// Menu callbacks.
void Save(int menuBar, int menuItem, void *callbackData, int panel);
void Open(int menuBar, int menuItem, void *callbackData, int panel);

// "record PATH": opens the saved measurement PATH (argv[1]) once the main panel is loaded.
// 0 when there is none or it opened (the status line says which); 2 after one line on stderr
// when it cannot be opened, and nothing was loaded.
int OpenAtStart(int argc, char *argv[]);
