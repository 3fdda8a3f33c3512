// The window's part of saved measurements: saving the measurement shown with what the window
// adds, opening one into the window, and the File menu's commands.
#pragma once

#include <string>

#include "app/core/bundle.h"

// Writes the last measurement (MeasuredKind, MeasuredToneHz, the buffers, Capture, Figures) as a
// bundle at dir, through a temporary sibling folder renamed into place: dir is either written
// whole or left as it was. An existing dir is replaced only when it is itself a bundle or empty.
// withWindow: the main panel shows the measurement, so panel.png, the tone field and the
// cursor's readout are kept too; without it (record measure --save) the bundle holds no picture.
// message gets one line for the user: what was saved, or why not.
[[nodiscard]] int SaveMeasurement(const char *dir, bool withWindow, std::string *message);

// Reads the bundle at dir, checks every file, and only then refills the buffers and redraws the
// waveform, the spectrum and the readouts through the displays (tone field, cursor too).
// On success the status line says what was opened and when it was made ("Saved measurement …
// made …"), and message holds that line.
[[nodiscard]] int OpenMeasurement(const char *dir, std::string *message);

// Menu callbacks.
void Save(int menuBar, int menuItem, void *callbackData, int panel);
void Open(int menuBar, int menuItem, void *callbackData, int panel);

// "record PATH": opens the saved measurement PATH (argv[1]) once the main panel is loaded.
// 0 when there is none or it opened (the status line says which); 2 after one line on stderr
// when it cannot be opened, and nothing was loaded.
int OpenAtStart(int argc, char *argv[]);
