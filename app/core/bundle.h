// Saving a measurement as a folder of ordinary files, opening such a folder again, and the
// reference trace kept on the spectrum graph.
//
// A saved measurement ("bundle") is one folder:
//   measurement.json  what the measurement read, when it was made, by which version
//   capture.wav       the 8192 captured samples (16-bit PCM, 44 100 Hz, mono)
//   tone.wav          the 16384 samples played, after a loopback only
//   recording.wav     a file's samples at full precision (64-bit float), when a measured
//                     file held more than 16 bits; the figures are of those samples
//   spectrum.csv      bin, frequency (Hz), power, dB relative to the largest bin
//   waveform.csv      the analysis block as the waveform graph shows it (before the window)
//   panel.png         the main panel as shown, when saved from the window
// Opening recomputes every buffer from capture.wav through the measurement chain, which is
// deterministic, so what is shown is bit for bit what was shown when it was saved; the text
// files are checked against that before any buffer changes.
#pragma once

#include <string>

inline constexpr int BUNDLE_FORMAT_VERSION = 1;

// Results: 0 for success, one of these with a message for the user.
// Apart from the wave service's -30000 range.
inline constexpr int BUNDLE_ERR_NOTHING = -31001;  // nothing measured yet
inline constexpr int BUNDLE_ERR_WRITE = -31002;    // the folder could not be written
inline constexpr int BUNDLE_ERR_READ = -31003;     // missing, unreadable or inconsistent files
inline constexpr int BUNDLE_ERR_NEWER = -31004;    // written by a newer format version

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
// program that has none (record measure --save).
[[nodiscard]] int SaveBundle(const char *dir, const BundleWindow *window, std::string *message);
