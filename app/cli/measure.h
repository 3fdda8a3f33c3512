// The headless commands: "record measure ..." makes one measurement from the command line,
// without a display, and prints its figures; "record selftest" checks the analysis on signals
// whose figures are known; "record report" makes the sound card report.
#pragma once

// Exit codes of the command.
inline constexpr int MEASURE_EXIT_OK = 0;
inline constexpr int MEASURE_EXIT_FAILED = 2;     // a device or input error
inline constexpr int MEASURE_EXIT_UNTRUSTED = 3;  // measured, but the figures are not
                                                  // trustworthy: the JSON's warnings say why
                                                  // (underruns or overruns, lost or repeated
                                                  // samples, a path that changed, a tone
                                                  // received louder than it was played)
inline constexpr int MEASURE_EXIT_USAGE = 64;     // bad arguments

namespace record {
// Returns the process's exit code.
int MeasureMain(int argc, char *argv[]);
int SelftestMain(int argc, char *argv[]);
int ReportMain(int argc, char *argv[]);
}  // namespace record
