// Saving a measurement as a folder of ordinary files, opening such a folder again, and the
// reference trace kept on the spectrum graph.
//
// A saved measurement ("bundle") is one folder:
//   measurement.json  what the measurement read, when it was made, by which version, and the
//                     SHA-256 of every other file
//   capture.wav       the 8192 captured samples (16-bit PCM, 44 100 Hz, mono)
//   tone.wav          the 16384 samples played, after a loopback only
//   recording.wav     a file's samples at full precision (64-bit float), when a measured
//                     file held more than 16 bits; the figures are of those samples
//   spectrum.csv      bin, frequency (Hz), power, dB relative to the largest bin
//   waveform.csv      the analysis block as the waveform graph shows it (before the window)
//   panel.png         the main panel as shown, when saved from the window
// Opening recomputes every buffer and figure from capture.wav through the measurement chain,
// which is deterministic, so what is shown is bit for bit what was shown when it was saved;
// every file is checked against that, and against its checksum, before any buffer changes.
//
// A save builds the folder beside its place (".NAME.saving-XXXXXX") and swaps it in with one
// rename, so that the place holds the old measurement or the new one at every instant. Where
// the filesystem cannot swap, the old folder is moved aside (".NAME.old-XXXXXX") first; the
// next save or open of that place puts back what an interrupted save left.
#pragma once

#include <string>

inline constexpr int BUNDLE_FORMAT_VERSION = 1;

// Results: 0 for success, one of these with a message for the user.
// Apart from the wave service's -30000 range.
inline constexpr int BUNDLE_ERR_NOTHING = -31001;  // nothing measured yet, or it failed
inline constexpr int BUNDLE_ERR_WRITE = -31002;    // the folder could not be written
inline constexpr int BUNDLE_ERR_READ = -31003;     // missing, unreadable or inconsistent files
inline constexpr int BUNDLE_ERR_NEWER = -31004;    // written by a newer format version

// Where a save goes when the folder named is there already. A new or empty folder becomes the
// measurement; a folder of other things (the home folder, a folder of measurements) gets a new
// one inside it, "measurement-YYYYMMDD-HHMMSS" after the time it was made.
enum BundlePlacement {
    BUNDLE_INSIDE = 0,   // a folder holding a measurement gets a new one inside it too
    BUNDLE_REPLACE = 1,  // a folder holding a measurement (and nothing else) is replaced
};

// What the window adds to a saved measurement: the tone field, the spectrum cursor's readout
// and the panel's picture.
struct BundleWindow {
    double toneFieldHz;
    int cursorIndex;
    int cursorFrom;     // the index the readout was estimated from
    double cursorHz;    // the readout
    double cursorDb;
    int (*savePicture)(const char *path);  // 0 when written
};
// SaveMeasurement with what the window adds given, or without a window (window null): for a
// program that has none (record measure --save). The caller has made sure the measurement did
// not fail. message names the folder written, or why nothing was.
[[nodiscard]] int SaveBundle(const char *dir, const BundleWindow *window, std::string *message,
                             int placement = BUNDLE_INSIDE);

// Whether a save at dir with BUNDLE_REPLACE would replace a measurement there.
bool BundleWouldReplace(const char *dir);
