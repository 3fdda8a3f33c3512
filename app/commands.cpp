// The two measurement commands: capture, and loopback with a bin-centred test tone.
#include <climits>
#include <cmath>

#include "app/Record.h"
#include "audio/RecMacro.h"

namespace {

constexpr int kCaptureSamples = 8192;
constexpr int kBlockStart = 6144;  // first captured sample of the analysis block
constexpr int kBlockSamples = 2048;
constexpr int kToneSamples = 16384;  // eight repetitions of one block
constexpr double kToneAmplitude = 32767.0;
constexpr double kToneTwoPi = 6.28318530718;  // the tone's own constant, not the double nearest 2π
constexpr double kSampleRate = 44100.0;       // samples/s
constexpr double kSampleInterval = 1.0 / 44100.0;  // s
constexpr int kFlatTopWindow = 6;

void ConvertBlock(double divisor) {
    for (int n = 0; n < kBlockSamples; n++) {
        RealWave[n] = static_cast<double>(wave[kBlockStart + n]) / divisor;
    }
}

void RunAnalysisChain() {
    Plotta();
    ScaledWindow(RealWave, kBlockSamples, kFlatTopWindow, &WC);
    AutoPowerSpectrum(RealWave, kBlockSamples, kSampleInterval, Modulo, &dF);
    PlottaSpettro();
}

// The bin whose centre the tone is snapped to, truncated toward zero. A field value whose
// bin number is not a number or does not fit an int would make the conversion undefined;
// it plays silence (bin 0) instead.
int ToneBin(double frequency) {
    const double bin = (2048.0 * frequency) / kSampleRate;
    if (!(bin > static_cast<double>(INT_MIN) - 1.0 && bin < static_cast<double>(INT_MAX) + 1.0)) {
        return 0;
    }
    return static_cast<int>(bin);
}

}  // namespace

int Record(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    AudioInAndReturn(kCaptureSamples, wave);
    SetCtrlVal(mainPanel, MAIN_RECORD_LED, 1);
    AudioInClose();
    SetCtrlVal(mainPanel, MAIN_RECORD_LED, 0);
    ConvertBlock(32768.0);
    RunAnalysisChain();
    return 0;
}

int Record_play(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    double frequency = 0.0;  // Hz
    GetCtrlVal(mainPanel, MAIN_TONE_FREQ, &frequency);
    const int k = ToneBin(frequency);
    // The field shows the bin's own frequency, so that the next loopback plays the same
    // tone; a whole-Hz value would fall into the bin below.
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, static_cast<double>(k) * kSampleRate / 2048.0);
    for (int i = 0; i < kToneSamples; i++) {
        const double s = std::sin(((kToneTwoPi * i) * k) / 2048.0) * kToneAmplitude;
        wave_out[i] = static_cast<int16_t>(s);  // |s| <= 32767: truncation is defined
    }

    SetCtrlVal(mainPanel, MAIN_PLAY_LED, 1);
    AudioInAndReturn(kCaptureSamples, wave);  // the capture starts before the playback
    SetCtrlVal(mainPanel, MAIN_RECORD_LED, 1);
    AudioOut(kToneSamples, wave_out);
    SetCtrlVal(mainPanel, MAIN_PLAY_LED, 0);
    SetCtrlVal(mainPanel, MAIN_RECORD_LED, 0);
    AudioInClose();
    ConvertBlock(32700.0);
    RunAnalysisChain();
    return 0;
}
