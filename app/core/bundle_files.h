// The files of a saved measurement and the chain they are checked against, for the two
// parts of bundle.h: writing and reading them, which needs no window (bundle.cpp), and the
// window's part, which shows what was read (bundle_window.cpp).
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "app/core/format.h"
#include "app/core/measurement.h"

namespace bundle_files {

inline constexpr int kCaptureSamples = kDefaultFormat.frames;
inline constexpr int kToneSamples = ToneFrames(kDefaultFormat);
inline constexpr int kBlockStart = BlockStart(kDefaultFormat);  // first captured sample of the block
inline constexpr int kBlockSamples = kDefaultFormat.fftPoints;
inline constexpr int kBins = SpectrumBins(kDefaultFormat);
inline constexpr int kSampleRate = kDefaultFormat.sampleRate;  // samples/s
inline constexpr double kSampleInterval = SampleInterval(kDefaultFormat);  // s
inline constexpr double kMsPerSample = MsPerSample(kDefaultFormat);
inline constexpr int kFlatTopWindow = MEASURE_FLAT_TOP_WINDOW;
inline constexpr int kPeakSpan = MEASURE_PEAK_SPAN;
inline constexpr double kNoPower = MEASURE_NO_POWER_DB;
inline constexpr double kCaptureDivisor = MEASURE_CAPTURE_DIVISOR;
inline constexpr double kLoopbackDivisor = MEASURE_LOOPBACK_DIVISOR;

inline constexpr char kJsonName[] = "measurement.json";
inline constexpr char kCaptureName[] = "capture.wav";
inline constexpr char kToneName[] = "tone.wav";
inline constexpr char kRecordingName[] = "recording.wav";
inline constexpr char kSpectrumName[] = "spectrum.csv";
inline constexpr char kWaveformName[] = "waveform.csv";
inline constexpr char kPanelName[] = "panel.png";
inline constexpr char kSpectrumHeader[] = "bin,frequency_hz,power,level_db";
inline constexpr char kWaveformHeader[] = "sample,time_ms,level";

// The measurement chain on private arrays, the same steps in the same order as the measurement
// runs them on the buffers (conversion, scaled flat-top window, auto power spectrum, dB relative
// to the largest bin), so that a bundle is checked before any buffer changes.
struct Chain {
    double block[kBlockSamples];     // the block before the window, as the waveform shows it
    double windowed[kBlockSamples];  // RealWave after the chain
    double modulo[kBins];
    double moduloDB[kBins];
    double max;
    double dF;
    WindowConstants wc;
};

// A bundle read back, before any buffer changes.
struct Loaded {
    int kind = MEASURE_NONE;
    double toneHz = 0.0;       // 0.0: none
    bool hasToneField = false;
    double toneFieldHz = 0.0;
    QString time;
    bool hasCursor = false;
    int cursorFrom = 0;
    std::vector<int16_t> capture = std::vector<int16_t>(kCaptureSamples);
    std::vector<int16_t> tone = std::vector<int16_t>(kToneSamples);
    bool hasRecording = false;
    std::vector<double> recording = std::vector<double>(kCaptureSamples);
    Chain chain;
};

// The readout block's divisor: a loopback's is the tone's, a capture's and a file's full scale.
double DivisorOf(int kind);
const char *KindName(int kind);  // "capture", "loopback", "file"
QString Path(const QString &dir, const char *name);
// Reads the bundle at dir into *b and checks every file against the chain; 0 or a
// BUNDLE_ERR_ code with a message for the user.
int ReadBundle(const QString &dir, Loaded *b, std::string *message);

}  // namespace bundle_files
