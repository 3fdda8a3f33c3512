// The window module's entry, which the executable looks up by name once it has loaded it.
#pragma once

extern "C" {
using RecordWindowEntry = int (*)(int argc, char *argv[]);
// Starts the user-interface run-time and runs the program; -1 when the run-time cannot start.
int RecordWindowMain(int argc, char *argv[]);
}

inline constexpr char RECORD_WINDOW_ENTRY[] = "RecordWindowMain";
