// The files of a saved measurement and the chain they are checked against, for the two
// parts of bundle.h: writing and reading them, which needs no window (bundle.cpp), and the
// window's part, which shows what was read (bundle_window.cpp).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <ctime>
#include <map>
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
// Hidden beside (or in) a folder while it is saved; see bundle.h.
inline constexpr char kSavingMark[] = ".saving-";
inline constexpr char kOldMark[] = ".old-";
inline constexpr char kJsonPartName[] = ".measurement.json.part";  // measurement.json being written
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
    std::time_t made = 0;  // when the measurement was made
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
// A bundle's files as read, by name (kJsonName …); a file that is not there is not in it.
using Files = std::map<std::string, QByteArray>;

// The budget of each file of a bundle, in bytes, from what the format lets it hold; 0 for a
// name that is not one of a bundle's files.
std::int64_t Budget(const std::string &name);

// Reads the files of the bundle at dir, each within its budget, into *b and checks them with
// CheckBundle; first puts right what an interrupted save left there. 0 or a BUNDLE_ERR_ code
// with a message for the user that names the file at fault.
int ReadBundle(const QString &dir, Loaded *b, std::string *message);
// Checks a bundle's files against each other, the chain, their checksums and the format, and
// fills *b; 0 or a BUNDLE_ERR_ code with a message. Changes no buffer of the program.
int CheckBundle(const Files &files, Loaded *b, std::string *message);

// What an interrupted save left beside dir, and in it, is put back (an old measurement moved
// aside where the measurement is gone) or removed. Quietly does nothing it cannot do.
void RecoverLeftovers(const QString &dir);

}  // namespace bundle_files
