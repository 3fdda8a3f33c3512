// The capture and the loopback, step for step, for the window and the headless command.
#include "app/core/measurement.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <cstdio>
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
constexpr double kClippedAboveDbfs = 0.01;
constexpr double kLargeDc = 0.01;  // full scale: -40 dBFS, far above any card's own offset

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

void ComputeLoopbackFigures(double toneHz, double toneDbfs, const DistortionOptions &options,
                            const DistortionReadings &d, const DistortionUncertainty &u) {
    LoopbackReadings l = {};
    LoopbackUncertainty lu = {};
    Figures.loopbackStatus = LoopbackAnalysisWith(Capture, MEASURE_SAMPLES, kSampleRate, toneHz,
                                                  toneDbfs, &options, &d, &u, &l, &lu);
    if (Figures.loopbackStatus != 0) return;
    Figures.loopback = 1;
    Figures.gainDb = l.gainDb;
    Figures.delayMs = l.delayMs;
    Figures.delaySamples = l.delaySamples;
    Figures.driftPpm = l.driftPpm;
    Figures.uncertainty.gainDb = lu.gainDb;
    Figures.uncertainty.delaySamples = lu.delaySamples;
    Figures.uncertainty.driftPpm = lu.driftPpm;
}

// The played tone's own figures: its first capture's worth of 16-bit samples, read as a
// capture is. Kept per tone, since the tone of a bin never changes.
void StimulusFigures(const DistortionOptions &options) {
    static int cachedBin = -1;
    static DistortionOptions cachedOptions = {};
    static DistortionReadings cached = {};
    static int cachedStatus = -1;
    const int bin = ToneBin(MeasuredToneHz);
    if (bin != cachedBin || cachedOptions.bandHighHz != options.bandHighHz ||
        cachedOptions.weighting != options.weighting) {
        std::vector<double> tone(kCaptureSamples);
        for (int i = 0; i < kCaptureSamples; i++) tone[i] = wave_out[i] / kCaptureDivisor;
        cachedStatus = DistortionAnalysisWith(tone.data(), kCaptureSamples, kSampleRate, &options,
                                              &cached, nullptr);
        cachedBin = bin;
        cachedOptions = options;
    }
    Figures.stimulus = cachedStatus == 0;
    Figures.stimulusThdDb = cached.thdDb;
    Figures.stimulusNoiseDbfs = cached.noiseDbfs;
}

std::string Decibels(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", db);
    return text;
}

// The warnings and notes the analysis itself gives: a tone it refuses and why, clipping,
// harmonics that are upper bounds, a figure at the stimulus's own floor, a large DC.
void Qualify(int status) {
    const char *refused = nullptr;
    switch (status) {
        case ANALYSIS_ERR_TONE_OUT_OF_BAND:
            refused = "The tone lies outside the band (20 Hz to its upper edge): no figures";
            break;
        case ANALYSIS_ERR_TONE_TOO_LOW:
            refused = "The tone lies below 4 bins of the capture, where its main lobe meets DC's: "
                      "no figures";
            break;
        case ANALYSIS_ERR_TONE_TOO_HIGH:
            refused = "The tone lies within 8 bins of half the rate: no figures";
            break;
        case ANALYSIS_ERR_TONE_BELOW_FLOOR:
            refused = "The tone stands less than 20 dB above the sample format's own noise: no "
                      "figures";
            break;
        default:
            break;
    }
    // No figures pass as measured here, so nothing untrustworthy does: a note says why.
    if (refused != nullptr) CaptureNotes.push_back({"tone_not_measurable", refused});
    if (status != 0) return;
    // A sine that only touches full scale (the loopback's own tone peaks at 32767) is no
    // clipped one; one whose fitted level stands above full scale was cut off there.
    if (Figures.clippedSamples > 0 && Figures.fundamentalDbfs > kClippedAboveDbfs) {
        CaptureWarnings.push_back({"clipping", std::to_string(Figures.clippedSamples) +
                                                   " samples reached full scale: the tone was clipped"});
    }
    int below = 0;
    for (int i = 0; i < Figures.harmonicCount; i++) below += Figures.harmonicBelowNoise[i];
    if (below > 0) {
        CaptureNotes.push_back({"harmonics_below_noise",
                                std::to_string(below) + " of the harmonics lie within 10 dB of the "
                                "noise: their levels" + (Figures.thdBelowNoise ? " and the THD" : "") +
                                " are upper bounds"});
    }
    if (std::fabs(Figures.dcOffset) > kLargeDc) {
        CaptureNotes.push_back({"large_dc", "The capture holds a DC offset of " +
                                                std::to_string(Figures.dcOffset) + " of full scale"});
    }
    if (Figures.stimulus) {
        // Within the larger of 1 dB and the figure's own bound, a figure is the tone's own.
        const double thdSlack = std::max(1.0, Figures.uncertainty.thdDb);
        if (!Figures.thdBelowNoise && std::fabs(Figures.thdDb - Figures.stimulusThdDb) <= thdSlack) {
            CaptureNotes.push_back({"at_stimulus_floor",
                                    "THD " + Decibels(Figures.thdDb) + " is the test tone's own (" +
                                        Decibels(Figures.stimulusThdDb) +
                                        "): the path may be better than it reads"});
        }
        const double noiseSlack = std::max(1.0, Figures.uncertainty.noiseDb);
        if (std::fabs(Figures.noiseDbfs - Figures.stimulusNoiseDbfs) <= noiseSlack) {
            CaptureNotes.push_back({"at_stimulus_floor",
                                    "The noise " + Decibels(Figures.noiseDbfs) +
                                        "FS is the test tone's own rounding noise (" +
                                        Decibels(Figures.stimulusNoiseDbfs) +
                                        "FS): the path may be quieter than it reads"});
        }
    }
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
std::vector<MeasureWarning> CaptureWarnings;
std::vector<MeasureWarning> CaptureNotes;
MeasureAnalysisOptions MeasureOptions;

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
    CaptureWarnings.clear();
    CaptureNotes.clear();
    DistortionReadings d = {};
    DistortionUncertainty u = {};
    // The devices deliver 16 bits, whose rounding sets the floor a tone must stand above.
    const DistortionOptions options = {MeasureOptions.bandHighHz, MeasureOptions.weighting,
                                       MeasuredKind == MEASURE_FILE ? DISTORTION_FORMAT_FLOAT32
                                                                    : DISTORTION_FORMAT_INT16};
    Figures.status = DistortionAnalysisWith(Capture, MEASURE_SAMPLES, kSampleRate, &options, &d, &u);
    if (Figures.status == 0) {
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
        Figures.thdNTotalDb = d.thdNTotalDb;
        Figures.thdNTotalPercent = d.thdNTotalPercent;
        for (int i = 0; i < d.harmonicCount && i < MEASURE_HARMONICS_MAX; i++) {
            Figures.harmonicBelowNoise[i] = u.harmonicBelowNoise[i];
            Figures.uncertainty.harmonicDb[i] = u.harmonicDb[i];
        }
        Figures.thdBelowNoise = u.thdBelowNoise;
        Figures.bandLowHz = d.bandLowHz;
        Figures.bandHighHz = d.bandHighHz;
        Figures.weighting = d.weighting;
        Figures.clippedSamples = d.clippedSamples;
        Figures.toneSamples = d.toneSamples;
        Figures.uncertainty.frequencyHz = u.frequencyHz;
        Figures.uncertainty.levelDb = u.levelDb;
        Figures.uncertainty.thdDb = u.thdDb;
        Figures.uncertainty.thdNDb = u.thdNDb;
        Figures.uncertainty.thdNTotalDb = u.thdNTotalDb;
        Figures.uncertainty.snrDb = u.snrDb;
        Figures.uncertainty.noiseDb = u.noiseDb;
        if (toneHz > 0.0) ComputeLoopbackFigures(toneHz, toneDbfs, options, d, u);
        if (MeasuredKind == MEASURE_LOOPBACK) StimulusFigures(options);
        CheckCaptureIntegrity(Capture, MEASURE_SAMPLES, kSampleRate, 1.0 / kCaptureDivisor, &d,
                              toneHz > 0.0 ? 1 : 0, Figures.loopback ? Figures.gainDb : NAN,
                              &CaptureWarnings);
    }
    Qualify(Figures.status);
    // A tone that was played and did not come back leaves a loopback without its figures: a
    // path that went silent mid-capture gives no tone to check at all. Outside the band the
    // analysis searches, no tone is ever found: the figures are absent by design there.
    constexpr double kBandLowHz = 20.0;
    constexpr double kBandHighHz = 20000.0;
    if (toneHz >= kBandLowHz && toneHz <= kBandHighHz && !Figures.loopback) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The tone played (%.2f Hz) was not found in the capture: no loopback "
                      "figures",
                      toneHz);
        CaptureWarnings.push_back({"tone_not_found", text});
    }
}
