// The capture and the loopback, step for step, for the window and the headless command.
#include "app/core/measurement.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "analysis/distortion.h"
#include "app/core/buffers.h"
#include "audio/RecMacro.h"

namespace {

constexpr int kCaptureSamples = kDefaultFormat.frames;
constexpr int kBlockStart = BlockStart(kDefaultFormat);  // first captured sample of the analysis block
constexpr int kBlockSamples = kDefaultFormat.fftPoints;
constexpr double kPoints = kBlockSamples;  // the spectrum's length as the tone's formula uses it
constexpr int kBins = SpectrumBins(kDefaultFormat);
constexpr int kToneSamples = ToneFrames(kDefaultFormat);  // eight repetitions of one block
constexpr double kToneAmplitude = 32767.0;
constexpr double kToneTwoPi = 6.28318530718;  // the tone's own constant, not the double nearest 2π
constexpr double kSampleRate = kDefaultFormat.sampleRate;  // samples/s
constexpr double kSampleInterval = SampleInterval(kDefaultFormat);  // s
constexpr int kFlatTopWindow = MEASURE_FLAT_TOP_WINDOW;
constexpr double kNoPower = MEASURE_NO_POWER_DB;
constexpr double kCaptureDivisor = MEASURE_CAPTURE_DIVISOR;
constexpr double kLoopbackDivisor = MEASURE_LOOPBACK_DIVISOR;
constexpr int kPeakSpan = MEASURE_PEAK_SPAN;

// Keeps the first failing sound call of a measurement: errore holds only the last one.
void NoteDevice(const char *step) {
    if (errore != 0 && MeasuredDeviceError == 0) {
        MeasuredDeviceError = errore;
        MeasuredDeviceStep = step;
    }
}

void Step(void (*step)(void)) {
    if (step != nullptr) step();
}
void Step(void (*step)(int), int on) {
    if (step != nullptr) step(on);
}

void ConvertBlock(double divisor) {
    for (int n = 0; n < kBlockSamples; n++) {
        RealWave[n] = static_cast<double>(wave[kBlockStart + n]) / divisor;
    }
}

// The waveform is shown before the window overwrites RealWave in place.
void RunAnalysisChain(const MeasureSteps &steps) {
    Step(steps.blockReady);
    ScaledWindow(RealWave, kBlockSamples, kFlatTopWindow, &WC);
    AutoPowerSpectrum(RealWave, kBlockSamples, kSampleInterval, Modulo, &dF);
    SpectrumInDB();
    Step(steps.spectrumReady);
}

// The frequency at which the tone of bin k sounds: a negative bin is the same tone inverted, and
// a bin past the half rate folds back below it. 0.0 for the silent bins 0 and the half rate's.
double SoundingFrequency(int k) {
    long bin = std::labs(static_cast<long>(k)) % kBlockSamples;
    if (bin > kBins) bin = kBlockSamples - bin;
    return bin == kBins ? 0.0 : BinFrequency(static_cast<int>(bin));
}

// The figures are of the whole capture in dBFS, hence the divisor 32768 whatever the readout
// block's divisor.
void MeasureCaptureFigures(double toneHz, const MeasureSteps &steps) {
    for (int i = 0; i < kCaptureSamples; i++) {
        Capture[i] = static_cast<double>(wave[i]) / kCaptureDivisor;
    }
    ComputeFigures(toneHz, ToneLevelDbfs());
    Step(steps.figuresReady);
}

}  // namespace

int MeasuredKind;
int MeasuredDeviceError;
const char *MeasuredDeviceStep = "";
double MeasuredToneHz;
double MeasuredToneDbfs;
std::time_t MeasuredAt;
double Capture[MEASURE_SAMPLES];
MeasureFigures Figures;

double ToneLevelDbfs(void) { return 20.0 * std::log10(kToneAmplitude / kCaptureDivisor); }

void PeakAtLargestBin(int *bin, double *frequency, double *levelDb) {
    int largest = 0;
    for (int j = 1; j < kBins; j++) {
        if (Modulo[j] > Modulo[largest]) largest = j;
    }
    double f = 0.0;  // Hz
    double p = 0.0;  // units of Modulo
    PowerFrequencyEstimate(Modulo, kBins, dF * largest, WC, dF, kPeakSpan, &f, &p);
    *bin = largest;
    *frequency = f;
    *levelDb = p > 0.0 ? 10.0 * std::log10(p) - Max : -HUGE_VAL;
}

// A field value whose bin number is not a number or does not fit an int would make the
// conversion undefined; it plays silence (bin 0) instead.
int ToneBin(double frequency) {
    const double bin = (kPoints * frequency) / kSampleRate;
    if (!(bin > static_cast<double>(INT_MIN) - 1.0 && bin < static_cast<double>(INT_MAX) + 1.0)) {
        return 0;
    }
    return static_cast<int>(bin);
}

void SynthesiseTone(int k, int16_t *samples) {
    for (int i = 0; i < kToneSamples; i++) {
        const double s = std::sin(((kToneTwoPi * i) * k) / kPoints) * kToneAmplitude;
        samples[i] = static_cast<int16_t>(s);  // |s| <= 32767: truncation is defined
    }
}

double BinFrequency(int k) { return static_cast<double>(k) * kSampleRate / kPoints; }

void SpectrumInDB(void) {
    for (int j = 0; j < kBins; j++) {
        // Tested before the logarithm, which is never taken of 0.0 or less.
        ModuloDB[j] = Modulo[j] <= 0.0 ? kNoPower : 10.0 * std::log10(Modulo[j]);
    }
    Max = kNoPower;
    for (int j = 0; j < kBins; j++) {
        if (ModuloDB[j] > Max) {
            Max = ModuloDB[j];
        }
    }
    for (int j = 0; j < kBins; j++) {
        ModuloDB[j] -= Max;
    }
}

void MeasureCapture(const MeasureSteps &steps) {
    MeasuredDeviceError = 0;
    MeasuredDeviceStep = "";
    AudioInAndReturn(kCaptureSamples, wave);
    NoteDevice("starting the capture");
    Step(steps.recordLed, 1);
    AudioInClose();
    NoteDevice("ending the capture");
    Step(steps.recordLed, 0);
    ConvertBlock(kCaptureDivisor);
    RunAnalysisChain(steps);
    MeasuredKind = MEASURE_CAPTURE;
    MeasuredAt = std::time(nullptr);
    MeasureCaptureFigures(0.0, steps);
}

int MeasureLoopback(double requestedHz, const MeasureSteps &steps) {
    const int k = ToneBin(requestedHz);
    // The field shows the bin's own frequency, so that the next loopback plays the same
    // tone; a whole-Hz value would fall into the bin below.
    if (steps.toneSnapped != nullptr) steps.toneSnapped(BinFrequency(k));
    SynthesiseTone(k, wave_out);

    MeasuredDeviceError = 0;
    MeasuredDeviceStep = "";
    Step(steps.playLed, 1);
    AudioInAndReturn(kCaptureSamples, wave);  // the capture starts before the playback
    NoteDevice("starting the capture");
    Step(steps.recordLed, 1);
    AudioOut(kToneSamples, wave_out);
    NoteDevice("playing the tone");
    Step(steps.playLed, 0);
    Step(steps.recordLed, 0);
    AudioInClose();
    NoteDevice("ending the capture");
    ConvertBlock(kLoopbackDivisor);
    RunAnalysisChain(steps);
    MeasuredKind = MEASURE_LOOPBACK;
    MeasuredAt = std::time(nullptr);
    MeasureCaptureFigures(SoundingFrequency(k), steps);
    return k;
}

void MeasureRecording(double toneHz, const MeasureSteps &steps) {
    MeasuredDeviceError = 0;
    MeasuredDeviceStep = "";
    ConvertBlock(kCaptureDivisor);
    RunAnalysisChain(steps);
    MeasuredKind = MEASURE_FILE;
    MeasuredAt = std::time(nullptr);
    ComputeFigures(toneHz, ToneLevelDbfs());
    Step(steps.figuresReady);
}

void ComputeFigures(double toneHz, double toneDbfs) {
    MeasuredToneHz = toneHz;
    MeasuredToneDbfs = toneDbfs;
    Figures = MeasureFigures{};
    DistortionReadings d = {};
    Figures.status = DistortionAnalysis(Capture, MEASURE_SAMPLES, kSampleRate, &d);
    if (Figures.status != 0) return;
    Figures.fundamentalFrequency = d.fundamentalFrequency;
    Figures.fundamentalDbfs = d.fundamentalLevel;
    Figures.harmonicCount = d.harmonicCount;
    for (int i = 0; i < d.harmonicCount && i < MEASURE_HARMONICS_MAX; i++) {
        Figures.harmonics[i] = {d.harmonics[i].order, d.harmonics[i].frequency,
                                d.harmonics[i].levelDbc};
    }
    Figures.thdDb = d.thdDb;
    Figures.thdPercent = d.thdPercent;
    Figures.thdNDb = d.thdNDb;
    Figures.thdNPercent = d.thdNPercent;
    Figures.snrDb = d.snrDb;
    Figures.noiseDbfs = d.noiseDbfs;
    Figures.dcOffset = d.dcOffset;
    if (!(toneHz > 0.0)) return;
    LoopbackReadings l = {};
    Figures.loopbackStatus =
        LoopbackAnalysis(Capture, MEASURE_SAMPLES, kSampleRate, toneHz, toneDbfs, &d, &l);
    if (Figures.loopbackStatus != 0) return;
    Figures.loopback = 1;
    Figures.gainDb = l.gainDb;
    Figures.delayMs = l.delayMs;
    Figures.delaySamples = l.delaySamples;
    Figures.driftPpm = l.driftPpm;
}
