// Known answers: signals whose figures are known in closed form, put through the same analysis
// as a recording given to record measure, with no device.
#include "app/core/selftest.h"

#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/distortion.h"
#include "app/core/buffers.h"
#include "app/core/format.h"
#include "app/core/measurement.h"
#include "app/core/measurement_json.h"
#include "app/core/recording_file.h"
#include "audio/AudioDevices.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = kDefaultFormat.sampleRate;  // samples/s
constexpr int kFrames = kDefaultFormat.frames;
constexpr double kBandLow = 20.0;      // Hz: the noise figures' band
constexpr double kBandHigh = 20000.0;  // Hz

using Check = SelftestCheck;

// A recording in full-scale units into the buffers, as a file read by record measure would
// be, and measured as one.
void MeasureSamples(const std::vector<double> &x, double toneHz) {
    SetRecording(x.data());
    constexpr MeasureSteps kNoDisplay = {};
    MeasureRecording(toneHz, kNoDisplay);
}

double Held(double value) { return Figures.status == 0 ? value : NAN; }

double Amplitude(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// Gaussian noise of a fixed seed, so that every run checks the same realisation.
std::vector<double> WhiteNoise(double sigma, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<double> n(kFrames);
    for (int i = 0; i < kFrames; i += 2) {
        // Box-Muller on two uniform draws in (0, 1].
        const double u1 = (static_cast<double>(random() >> 11) + 1.0) / 9007199254740992.0;
        const double u2 = static_cast<double>(random() >> 11) / 9007199254740992.0;
        const double r = sigma * std::sqrt(-2.0 * std::log(u1));
        n[i] = r * std::cos(2.0 * kPi * u2);
        if (i + 1 < kFrames) n[i + 1] = r * std::sin(2.0 * kPi * u2);
    }
    return n;
}

std::vector<double> Tone(double hz, double dbfs, double phase = 0.25 * kPi) {
    std::vector<double> x(kFrames);
    const double a = Amplitude(dbfs);
    for (int i = 0; i < kFrames; i++) x[i] = a * std::sin(2.0 * kPi * hz * i / kRate + phase);
    return x;
}

void Add(std::vector<double> *x, const std::vector<double> &y) {
    for (int i = 0; i < kFrames; i++) (*x)[i] += y[i];
}

void PureTone(std::vector<Check> *checks) {
    const std::string name = "1 kHz at -1 dBFS, H2 -70 dBc, H3 -90 dBc";
    std::vector<double> x = Tone(1000.0, -1.0);
    Add(&x, Tone(2000.0, -71.0, 0.1));
    Add(&x, Tone(3000.0, -91.0, 0.7));
    MeasureSamples(x, 0.0);
    const double thd = 10.0 * std::log10(std::pow(10.0, -7.0) + std::pow(10.0, -9.0));
    checks->push_back({name, "fundamental", 1000.0, Held(Figures.fundamentalFrequency), 0.001, "Hz"});
    checks->push_back({name, "level", -1.0, Held(Figures.fundamentalDbfs), 0.01, "dBFS"});
    checks->push_back({name, "H2", -70.0, Held(Figures.harmonics[0].levelDbc), 0.1, "dBc"});
    checks->push_back({name, "H3", -90.0, Held(Figures.harmonics[1].levelDbc), 0.1, "dBc"});
    checks->push_back({name, "THD", thd, Held(Figures.thdDb), 0.1, "dB"});
}

void ToneInNoise(std::vector<Check> *checks) {
    const std::string name = "1 kHz at -1 dBFS in white noise, -80 dBFS in band";
    // A noise level in dBFS is that of a sine of the same mean power (0.5 at full scale); white
    // noise spreads its power evenly up to half the rate.
    const double inBand = (kBandHigh - kBandLow) / (kRate / 2.0);
    const double sigma = std::sqrt(0.5 * std::pow(10.0, -80.0 / 10.0) / inBand);
    std::vector<double> x = Tone(1000.0, -1.0);
    Add(&x, WhiteNoise(sigma, 20061));
    MeasureSamples(x, 0.0);
    // One capture's noise figure scatters by about 0.14 dB (one standard deviation).
    checks->push_back({name, "noise", -80.0, Held(Figures.noiseDbfs), 0.5, "dBFS"});
    checks->push_back({name, "SNR", 79.0, Held(Figures.snrDb), 0.5, "dB"});
    checks->push_back({name, "THD+N", -79.0, Held(Figures.thdNDb), 0.5, "dB"});
}

void DcOffset(std::vector<Check> *checks) {
    const std::string name = "1 kHz at -6 dBFS on a DC of 0.01";
    std::vector<double> x = Tone(1000.0, -6.0);
    for (double &s : x) s += 0.01;
    MeasureSamples(x, 0.0);
    checks->push_back({name, "DC offset", 0.01, Held(Figures.dcOffset), 1e-6, "FS"});
}

void Loopback(std::vector<Check> *checks) {
    const std::string name = "the loopback tone 3 dB down, 300 samples late, +50 ppm";
    const double played = BinFrequency(ToneBin(1000.0));
    const double level = ToneLevelDbfs() - 3.0;
    const std::vector<double> tone = Tone(played * (1.0 + 50e-6), level);
    std::vector<double> x(kFrames, 0.0);
    for (int i = 300; i < kFrames; i++) x[i] = tone[i - 300];
    MeasureSamples(x, played);
    const bool held = Figures.status == 0 && Figures.loopback;
    checks->push_back({name, "gain", -3.0, held ? Figures.gainDb : NAN, 0.01, "dB"});
    checks->push_back({name, "delay", 300.0, held ? Figures.delaySamples : NAN, 1.0, "samples"});
    checks->push_back({name, "drift", 50.0, held ? Figures.driftPpm : NAN, 0.5, "ppm"});
}

void Readout(std::vector<Check> *checks) {
    const std::string name = "a tone at the centre of bin 46";
    MeasureSamples(Tone(BinFrequency(46), -1.0), 0.0);
    int bin = 0;
    double hz = 0.0;
    double db = 0.0;
    PeakAtLargestBin(&bin, &hz, &db);
    checks->push_back({name, "readout frequency", BinFrequency(46), hz, 0.01, "Hz"});
    checks->push_back({name, "readout level", 0.0, db, 0.01, "dB"});
}

void Silence(std::vector<Check> *checks) {
    MeasureSamples(std::vector<double>(kFrames, 0.0), 0.0);
    checks->push_back({"digital silence", "fundamental", NAN, Held(Figures.fundamentalFrequency),
                       0.0, "Hz", true});
}

// The THD and noise the analysis reads of a block, or NaN where it finds no tone.
void Floor(const double *x, double *thd, double *noise) {
    DistortionReadings d = {};
    const bool held = DistortionAnalysis(x, kFrames, kRate, &d) == 0;
    *thd = held ? d.thdDb : NAN;
    *noise = held ? d.noiseDbfs : NAN;
}

// With a loopback: the path's THD and noise beside those of the tone that was played (its
// 16-bit samples) and of the analysis on an exact tone.
}  // namespace

std::string SelftestPathFloor(QJsonObject *json) {
    constexpr MeasureSteps kNoDisplay = {};
    std::vector<double> exact = Tone(BinFrequency(ToneBin(1000.0)), ToneLevelDbfs());
    double analysisThd = 0.0;
    double analysisNoise = 0.0;
    Floor(exact.data(), &analysisThd, &analysisNoise);

    AudioUseDefaultDevicesOnly();
    MeasureLoopback(1000.0, kNoDisplay);
    const std::string error = TransferError();
    if (!error.empty()) return error;
    std::vector<double> played(kFrames);
    for (int i = 0; i < kFrames; i++) played[i] = wave_out[i] / MEASURE_CAPTURE_DIVISOR;
    double stimulusThd = 0.0;
    double stimulusNoise = 0.0;
    Floor(played.data(), &stimulusThd, &stimulusNoise);
    const double pathThd = Figures.status == 0 ? Figures.thdDb : NAN;
    const double pathNoise = Figures.status == 0 ? Figures.noiseDbfs : NAN;

    auto number = [](double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(); };
    (*json)["path"] = QJsonObject{
        {"tone_hz", MeasuredToneHz},
        {"thd_db", QJsonObject{{"path", number(pathThd)}, {"stimulus", number(stimulusThd)},
                               {"analysis", number(analysisThd)}}},
        {"noise_dbfs", QJsonObject{{"path", number(pathNoise)}, {"stimulus", number(stimulusNoise)},
                                   {"analysis", number(analysisNoise)}}},
        {"measurement", MeasurementJson()}};
    return {};
}

std::vector<SelftestCheck> SelftestChecks(void) {
    std::vector<Check> checks;
    for (const auto &run : {PureTone, ToneInNoise, DcOffset, Loopback, Readout, Silence}) {
        run(&checks);
    }
    return checks;
}
