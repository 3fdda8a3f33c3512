// One measurement path for both front ends: the window's commands and the headless command
// run the capture and the loopback through these functions, which fill the measurement
// buffers (wave, wave_out, RealWave, Modulo, dF, WC, ModuloDB, Max) step for step. What a front
// end shows between the steps it says through MeasureSteps.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "app/core/format.h"
#include "app/core/integrity.h"

// Called at fixed points of a measurement; a null member is skipped.
struct MeasureSteps {
    void (*toneSnapped)(double frequency);  // Hz, the bin centre the tone was snapped to
    void (*playLed)(int on);                // 1 before the playback, 0 after it
    void (*recordLed)(int on);              // 1 once the capture runs, 0 after it
    void (*blockReady)(void);               // RealWave converted, not yet windowed
    void (*spectrumReady)(void);            // Modulo, dF, WC, ModuloDB and Max filled
    void (*figuresReady)(void);             // Capture and Figures filled
};

// Captures 8192 samples into wave and analyses its last 2048 (divisor 32768).
void MeasureCapture(const MeasureSteps &steps);
// Snaps requestedHz to a bin centre, synthesises the tone into wave_out, plays it while
// capturing, and analyses the capture (divisor 32700). Returns the tone's bin k; the tone
// played is k * 44100 / 2048 Hz.
int MeasureLoopback(double requestedHz, const MeasureSteps &steps);
// Analyses a recording already in wave and Capture (a file read into them) as a capture,
// naming the tone that was played (toneHz 0.0: none).
void MeasureRecording(double toneHz, const MeasureSteps &steps);

// The tone's bin for a frequency, truncated toward zero; 0 where the bin does not fit an int.
int ToneBin(double frequency);
// The loopback's tone of bin k, 16384 samples of amplitude 32767, as MeasureLoopback plays it.
void SynthesiseTone(int k, int16_t *samples);
// The frequency of bin k of the 2048-point spectrum (Hz).
double BinFrequency(int k);

// ModuloDB and Max from Modulo: dB relative to the largest bin, -100000 dB for a bin without
// power; the same figures the spectrum display shows.
void SpectrumInDB(void);

// The readout chain's fixed figures.
inline constexpr int MEASURE_FLAT_TOP_WINDOW = 6;         // the window's number for ScaledWindow
inline constexpr int MEASURE_PEAK_SPAN = 7;               // bins summed by the peak estimate
inline constexpr double MEASURE_NO_POWER_DB = -100000.0;  // dB given to a bin without power
inline constexpr double MEASURE_CAPTURE_DIVISOR = 32768.0;   // a capture's sample to full scale
inline constexpr double MEASURE_LOOPBACK_DIVISOR = 32700.0;  // a loopback's, as the readout takes it

// What the last measurement was.
enum MeasureKind {
    MEASURE_NONE = 0,
    MEASURE_CAPTURE = 1,
    MEASURE_LOOPBACK = 2,
    MEASURE_FILE = 3,  // a recording read from a file
};

inline constexpr int MEASURE_SAMPLES = kDefaultFormat.frames;  // the whole capture
inline constexpr int MEASURE_HARMONICS_MAX = 9;  // orders 2 to 10
// A harmonic at or below this is rounding, not sound: it reads "none" in the window and the
// table, and the documented floor of -300 dBc in the JSON (the analysis floors at -300, a
// little rounding above it stays far below anything measurable).
inline constexpr double MEASURE_LOWEST_DBC = -200.0;
inline constexpr double MEASURE_FLOOR_DBC = -300.0;

struct MeasureHarmonic {
    int order;
    double frequency;  // Hz
    double levelDbc;   // dB relative to the fundamental
};

// Half-widths of the 95 % intervals of the figures of the same names, from the capture's own
// noise; a figure that is an upper bound has 0 and its flag in MeasureFigures.
struct MeasureUncertainty {
    double frequencyHz;
    double levelDb;
    double harmonicDb[MEASURE_HARMONICS_MAX];
    double thdDb, thdNDb, thdNTotalDb, snrDb, noiseDb;
    double gainDb, delaySamples, driftPpm;
};

// How the figures are read; the front ends set it before a measurement.
struct MeasureAnalysisOptions {
    double bandHighHz = 0.0;  // the band's upper edge; 0: 20 kHz, or half the rate below that
    int weighting = 0;        // DISTORTION_WEIGHTING_NONE or _A, of noise, THD+N and SNR
};
extern MeasureAnalysisOptions MeasureOptions;

// The distortion, noise and loopback figures of the whole capture.
struct MeasureFigures {
    int status;  // 0 when the figures below hold; otherwise the analysis' code (no tone: silence)
    double fundamentalFrequency;  // Hz
    double fundamentalDbfs;       // 0 dBFS: a sine whose peak is full scale (32768)
    int harmonicCount;            // those below min(20 kHz, half the rate)
    MeasureHarmonic harmonics[MEASURE_HARMONICS_MAX];
    double thdDb, thdPercent;
    double thdNDb, thdNPercent;
    double snrDb;
    double noiseDbfs;
    double dcOffset;  // full-scale units
    int loopback;        // 1 when the four figures below hold (a tone was played and found)
    int loopbackStatus;  // 0, or why the played tone's figures do not hold
    double gainDb;        // received level - played level
    double delayMs;       // from the capture's first sample to the tone's arrival
    double delaySamples;
    double driftPpm;      // (received / played frequency - 1) * 1e6
    // How they were read and how sure they are.
    double thdNTotalDb, thdNTotalPercent;  // THD+N referred to the total, not the fundamental
    int harmonicBelowNoise[MEASURE_HARMONICS_MAX];  // 1: its levelDbc is an upper bound
    int thdBelowNoise;                              // 1: thdDb is an upper bound
    double bandLowHz, bandHighHz;  // the band of noise, THD+N and SNR
    int weighting;
    int clippedSamples;   // samples at full scale
    int toneSamples;      // the analysed part: from the tone's arrival to the end
    MeasureUncertainty uncertainty;
    // A loopback's own test tone through the same analysis (its 16-bit rounding): what a
    // perfect path would read.
    int stimulus;  // 1 when the two figures below hold
    double stimulusThdDb, stimulusNoiseDbfs;
};

extern int MeasuredKind;          // MeasureKind of the last measurement
extern double MeasuredToneHz;     // the tone played or named; 0.0 when there was none
extern double MeasuredToneDbfs;   // its level as played
extern std::time_t MeasuredAt;    // when the last measurement was made; 0: not known
extern int MeasuredDeviceError;         // first failing sound call's result (errore), or 0
extern const char *MeasuredDeviceStep;  // which call that was: "starting the capture", ...
extern double Capture[MEASURE_SAMPLES];  // the whole capture in full-scale units (/ 32768)
extern MeasureFigures Figures;    // of the last measurement
// What the capture's own samples say against its figures (integrity.h), and a loopback's tone
// from 20 Hz to 20 kHz that was not found ("tone_not_found"); empty when clean or when there
// was no tone to check.
extern std::vector<MeasureWarning> CaptureWarnings;
// What qualifies figures that hold, or says why there are none, without making anything
// untrustworthy: a tone the analysis cannot measure and why ("tone_not_measurable"),
// harmonics that read as upper bounds ("harmonics_below_noise"), a figure at the test tone's
// own floor ("at_stimulus_floor": the card may be better than it reads), a large DC
// ("large_dc").
extern std::vector<MeasureWarning> CaptureNotes;

// The figures of Capture against the tone (toneHz 0.0: none, no loopback figures), and
// CaptureWarnings.
void ComputeFigures(double toneHz, double toneDbfs);

// The readout with the cursor on the spectrum's largest bin: that bin, the estimated
// frequency (Hz) and level (dB relative to the largest bin; not finite when there is no power).
void PeakAtLargestBin(int *bin, double *frequency, double *levelDb);

// Level of the loopback's test tone, a sine of amplitude 32767, in dBFS.
double ToneLevelDbfs(void);
