// record measure: one capture, loopback or recording from a file, measured on the window's own
// path and printed as a table or as JSON, with no display and no GUI platform.
#include "app/measure.h"

#include <sndfile.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/Record.h"
#include "app/bundle.h"
#include "app/measurement.h"
#include "audio/AudioDevices.h"
#include "audio/RecMacro.h"

namespace {

// Takes a measurement request from the command line through to printed figures and an exit code.
// MeasureMain checks the arguments, then either has ReadRecording fill the shared buffers for
// MeasureRecording or drives the audio devices, and carries failures as a string that is empty on
// success. Results stay in globals such as MeasuredKind and Figures, so MeasurementJson must run
// after the measurement and before another one replaces them. PrintTable reads that JSON object
// instead of the globals, which keeps both output forms on the same values.
constexpr int kSampleRate = 44100;  // samples/s
// Bins are 44100 / 2048 = 21.533 Hz apart and ToneBin truncates, so 21.6 Hz gives 1.003 and bin 1,
// while 21.5 Hz gives bin 0, which is DC and is refused.
constexpr int kLowestToneBin = 1;
constexpr int kHighestToneBin = 1023;  // bin 1024 is the half rate: a silent tone

// JSON has no form for NaN or infinity. Null also makes isDouble() false later, which leads Line
// to print a dash.
QJsonValue Number(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonValue Text(const char *text) {
    return text != nullptr && text[0] != '\0' ? QJsonValue(QString::fromUtf8(text))
                                              : QJsonValue(QJsonValue::Null);
}

const char *KindName(int kind) {
    switch (kind) {
        case MEASURE_CAPTURE: return "capture";
        case MEASURE_LOOPBACK: return "loopback";
        case MEASURE_FILE: return "file";
        default: return "none";
    }
}

bool UsedDevices() { return MeasuredKind == MEASURE_CAPTURE || MeasuredKind == MEASURE_LOOPBACK; }

// Stream status flags over the measurement's transfers: a gap in what was played or
// delivered counts as an underrun, input that was lost as an overrun.
void TransferFlags(unsigned *underruns, unsigned *overruns) {
    AudioOutcome capture = {};
    AudioLastCapture(&capture);
    *underruns = capture.inputUnderflows;
    *overruns = capture.inputOverflows;
    // A plain capture plays nothing, so playback counts join only for a loopback: 1 input
    // underflow and 2 output underflows give 3 underruns.
    if (MeasuredKind == MEASURE_LOOPBACK) {
        AudioOutcome playback = {};
        AudioLastPlayback(&playback);
        *underruns += playback.outputUnderflows;
        *overruns += playback.outputOverflows;
    }
}

// Why the last device measurement did not give a whole capture, or "" when it did: the sound
// module's account of its transfers first, which names the step and the samples delivered,
// then the first sound call that failed.
std::string TransferError() {
    char text[256] = "";
    char line[512];
    AudioOutcome capture = {};
    AudioLastCapture(&capture);
    AudioOutcome playback = {};
    if (MeasuredKind == MEASURE_LOOPBACK) AudioLastPlayback(&playback);
    // Capture is checked before playback, so when both fell short the capture is the one reported.
    // Without a loopback, playback stays zeroed, its made flag is false and the loop passes over
    // it.
    for (const auto &[outcome, direction] :
         {std::pair{&capture, "capture"}, std::pair{&playback, "playback"}}) {
        if (!outcome->made || outcome->complete) continue;
        // With code 0 the text stays empty and the line ends after the sample counts, as in "(4096
        // of 8192 samples)".
        if (outcome->code != 0) AudioErrorText(outcome->code, text, sizeof text);
        std::snprintf(line, sizeof line, "%s failed at %s (%d of %d samples)%s%s", direction,
                      AudioStepName(outcome->step), outcome->delivered, outcome->requested,
                      text[0] != '\0' ? ": " : "", text);
        return line;
    }
    if (MeasuredDeviceError != 0) {
        AudioErrorText(MeasuredDeviceError, text, sizeof text);
        std::snprintf(line, sizeof line, "%s failed while %s: %s", KindName(MeasuredKind),
                      MeasuredDeviceStep, text);
        return line;
    }
    return {};
}

// libsndfile reads what a cut-off file holds and notes in its log that the header announced
// more: "data : 20000 (should be 9978)".
bool Truncated(SNDFILE *file) {
    char log[4096] = "";
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    // The leading newline ties the match to the start of a log line. A log without such a line
    // gives false, and the caller falls back to its plain too-short message.
    const char *data = std::strstr(log, "\ndata");
    if (data == nullptr) return false;
    const char *end = std::strchr(data + 1, '\n');
    // This search can run past the data line, so the position is compared with that line's end: a
    // note on a later chunk must not count. A null end means the data line is the last one.
    const char *should = std::strstr(data, "(should be");
    return should != nullptr && (end == nullptr || should < end);
}

// The recording of a file into wave and Capture. Returns "" or why the file cannot be used.
std::string ReadRecording(const QString &path) {
    const std::string name = path.toStdString();
    const QFileInfo fileInfo(path);
    // Ruled out before sf_open so that the message names the plain cause. The buffers wave and
    // Capture are written only after the checks below have passed, so a refused file leaves them
    // as they were.
    if (!fileInfo.exists()) return name + ": no such file";
    if (fileInfo.isDir()) return name + " is a folder, not a recording";
    if (fileInfo.size() == 0) return name + " is empty";
    SF_INFO info = {};
    const QByteArray local = QFile::encodeName(path);
    // Closes the file on whichever return is taken below; unique_ptr does not call its deleter for
    // a null pointer, so a failed open needs no special case.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open(local.constData(), SFM_READ, &info),
                                                       sf_close);
    if (!file) {
        return "cannot read " + name + " as a recording: " + sf_strerror(nullptr);
    }
    // The read below counts frames, and a frame is one sample only in mono; with two channels 8192
    // frames would write 16384 values into a buffer of 8192.
    if (info.channels != 1) {
        return name + " has " + std::to_string(info.channels) +
               " channels; a mono recording is needed";
    }
    // Nothing here resamples, and bin frequencies assume 44100 Hz: a 48000 Hz file would show its
    // tones at 44100 / 48000 = 0.919 of their real frequency.
    if (info.samplerate != kSampleRate) {
        return name + " is sampled at " + std::to_string(info.samplerate) +
               " Hz; 44100 Hz is needed";
    }
    if (info.frames < MEASURE_SAMPLES) {
        if (Truncated(file.get())) {
            return name + " is truncated: its header announces more samples than the " +
                   std::to_string(info.frames) + " it holds, and 8192 are needed";
        }
        return name + " holds " + std::to_string(info.frames) +
               " samples; at least 8192 are needed";
    }
    // Integer formats come normalised to full scale (16-bit: / 32768); float ones as stored.
    std::vector<double> samples(MEASURE_SAMPLES);
    const sf_count_t got = sf_readf_double(file.get(), samples.data(), MEASURE_SAMPLES);
    if (got != MEASURE_SAMPLES) {
        const char *why = sf_error(file.get()) != SF_ERR_NO_ERROR ? sf_strerror(file.get())
                                                                  : "the data ends early";
        return name + " is truncated: " + std::to_string(got) +
               " of 8192 samples could be read (" + why + ")";
    }
    // Float files can store NaN or infinity, and one such value would spread through the spectrum
    // sums. The check has a pass of its own so that neither buffer is half filled when it fails.
    for (int i = 0; i < MEASURE_SAMPLES; i++) {
        if (!std::isfinite(samples[i])) {
            return name + " holds a sample that is not a number (sample " +
                   std::to_string(i) + ")";
        }
    }
    for (int i = 0; i < MEASURE_SAMPLES; i++) {
        Capture[i] = samples[i];
        // The readout's 16-bit buffer, clipped at full scale.
        const double s = std::nearbyint(samples[i] * 32768.0);
        // Clipping must come before the cast, because converting an out-of-range double to int16_t
        // is undefined. 0.5 gives 16384, -1.0 gives -32768, and 1.0 gives 32768, clipped to 32767.
        // Capture keeps the unclipped value.
        wave[i] = static_cast<int16_t>(s > 32767.0 ? 32767.0 : s < -32768.0 ? -32768.0 : s);
    }
    return {};
}

// A figure at the digits shown; one that rounds to zero reads 0, not -0; "-" when missing.
void Line(const char *label, const QJsonValue &value, int decimals, const char *unit) {
    // Null, a missing key and a non-number all end in the dash row, so callers pass values without
    // checking them first.
    const double v = value.toDouble(NAN);
    if (!value.isDouble() || !std::isfinite(v)) {
        std::printf("%-18s %14s %s\n", label, "-", unit);
        return;
    }
    // With 2 decimals, -0.003 scales to -0.3 and rounds to -0, which equals 0.0, so 0.00 is
    // printed instead of -0.00.
    const double scale = std::pow(10.0, decimals);
    std::printf("%-18s %14.*f %s\n", label, decimals, std::round(v * scale) == 0.0 ? 0.0 : v,
                unit);
}

void PrintTable(const QJsonObject &json) {
    constexpr double kBelowMeasure = -200.0;  // dBc: the analysis floors a missing harmonic
    std::printf("%-18s %14s\n", "kind", json.value("kind").toString().toUtf8().constData());
    Line("tone", json.value("tone_hz"), 5, "Hz");
    const QJsonObject peak = json.value("peak").toObject();
    Line("peak bin", peak.value("bin"), 0, "");
    Line("  frequency", peak.value("frequency_hz"), 5, "Hz");
    Line("  level", peak.value("level_db"), 2, "dB");
    const QJsonObject fundamental = json.value("fundamental").toObject();
    Line("fundamental", fundamental.value("frequency_hz"), 5, "Hz");
    Line("  level", fundamental.value("level_dbfs"), 4, "dBFS");
    for (const QJsonValue h : json.value("harmonics").toArray()) {
        const QJsonObject o = h.toObject();
        char label[32];
        std::snprintf(label, sizeof label, "H%-2d %9.2f Hz", o.value("order").toInt(),
                      o.value("frequency_hz").toDouble(NAN));
        // A null level becomes NAN, which fails the comparison, so it prints "none" just as a
        // floored one does.
        if (o.value("level_dbc").toDouble(NAN) > kBelowMeasure) {
            Line(label, o.value("level_dbc"), 2, "dBc");
        } else {
            std::printf("%-18s %14s dBc\n", label, "none");
        }
    }
    Line("THD", json.value("thd_db"), 2, "dB");
    Line("THD", json.value("thd_percent"), 5, "%");
    Line("THD+N", json.value("thd_n_db"), 2, "dB");
    Line("THD+N", json.value("thd_n_percent"), 5, "%");
    Line("SNR", json.value("snr_db"), 2, "dB");
    Line("noise", json.value("noise_dbfs"), 2, "dBFS");
    Line("DC offset", json.value("dc_offset"), 7, "FS");
    if (json.value("loopback").isObject()) {
        const QJsonObject loop = json.value("loopback").toObject();
        Line("gain", loop.value("gain_db"), 4, "dB");
        Line("delay", loop.value("delay_ms"), 3, "ms");
        Line("delay", loop.value("delay_samples"), 1, "samples");
        Line("drift", loop.value("drift_ppm"), 3, "ppm");
    } else if (json.value("tone_hz").isDouble()) {
        // Reached when a tone is known but the loopback object is null; with a null tone_hz
        // nothing is printed about a loopback.
        std::printf("%-18s %14s (the tone played was not found)\n", "loopback", "-");
    }
    if (json.value("underruns").isDouble()) {
        Line("underruns", json.value("underruns"), 0, "");
        Line("overruns", json.value("overruns"), 0, "");
    }
    if (json.value("devices").isObject()) {
        const QJsonObject devices = json.value("devices").toObject();
        // MeasurementJson gives a devices object for files too, with null members, so the string
        // test is what drops these rows.
        for (const char *key : {"input", "output", "host_api"}) {
            if (devices.value(key).isString()) {
                std::printf("%-18s %s\n", key,
                            devices.value(key).toString().toUtf8().constData());
            }
        }
    }
}

// A frequency argument: a finite number of Hz.
std::optional<double> Frequency(const QString &text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The parser's help names the executable's path; the command is "record measure".
QByteArray HelpText(const QCommandLineParser &parser) {
    QString text = parser.helpText();
    text.replace(QRegularExpression("^Usage: \\S+"), "Usage: record measure");
    return text.toUtf8();
}

// Writes to stderr, leaving stdout empty for a script that expects JSON, and returns the exit code
// so that callers can return the call itself.
int Usage(const QCommandLineParser &parser, const QString &why) {
    std::fprintf(stderr, "record measure: %s\n\n%s", why.toUtf8().constData(),
                 HelpText(parser).constData());
    return MEASURE_EXIT_USAGE;
}

}  // namespace

// Keys stay present when a value is missing: it becomes null, or an empty array for harmonics, so
// readers can rely on the same names whatever the outcome.
QJsonObject MeasurementJson(const QString &error) {
    QJsonObject json;
    json["kind"] = KindName(MeasuredKind);
    json["tone_hz"] = MeasuredToneHz > 0.0 ? QJsonValue(MeasuredToneHz) : QJsonValue();
    json["sample_rate_hz"] = kSampleRate;
    json["samples"] = MEASURE_SAMPLES;

    int bin = 0;
    double frequency = 0.0;
    double level = 0.0;
    PeakAtLargestBin(&bin, &frequency, &level);
    // A file that could not be read left no spectrum to read.
    const bool measured = MeasuredKind != MEASURE_FILE || error.isEmpty();
    json["peak"] = measured ? QJsonObject{{"bin", bin},
                                          {"frequency_hz", Number(frequency)},
                                          {"level_db", Number(level)}}
                            : QJsonObject{{"bin", QJsonValue()},
                                          {"frequency_hz", QJsonValue()},
                                          {"level_db", QJsonValue()}};

    // Figures count only with status 0; another value, such as the -1 MeasureMain sets for an
    // unreadable file, turns them null. The peak above does not depend on this status.
    const MeasureFigures &f = Figures;
    const bool held = f.status == 0;
    auto figure = [held](double value) { return held ? Number(value) : QJsonValue(); };
    json["fundamental"] = QJsonObject{{"frequency_hz", figure(f.fundamentalFrequency)},
                                      {"level_dbfs", figure(f.fundamentalDbfs)}};
    QJsonArray harmonics;
    for (int i = 0; held && i < f.harmonicCount && i < MEASURE_HARMONICS_MAX; i++) {
        harmonics.append(QJsonObject{{"order", f.harmonics[i].order},
                                     {"frequency_hz", Number(f.harmonics[i].frequency)},
                                     {"level_dbc", Number(f.harmonics[i].levelDbc)}});
    }
    json["harmonics"] = harmonics;
    json["thd_db"] = figure(f.thdDb);
    json["thd_percent"] = figure(f.thdPercent);
    json["thd_n_db"] = figure(f.thdNDb);
    json["thd_n_percent"] = figure(f.thdNPercent);
    json["snr_db"] = figure(f.snrDb);
    json["noise_dbfs"] = figure(f.noiseDbfs);
    json["dc_offset"] = figure(f.dcOffset);
    json["loopback"] = held && f.loopback
                           ? QJsonValue(QJsonObject{{"gain_db", Number(f.gainDb)},
                                                    {"delay_ms", Number(f.delayMs)},
                                                    {"delay_samples", Number(f.delaySamples)},
                                                    {"drift_ppm", Number(f.driftPpm)}})
                           : QJsonValue();

    if (UsedDevices()) {
        unsigned underruns = 0;
        unsigned overruns = 0;
        TransferFlags(&underruns, &overruns);
        // QJsonValue has no unsigned constructor, so passing the count directly would be
        // ambiguous; qint64 holds the whole unsigned range.
        json["underruns"] = static_cast<qint64>(underruns);
        json["overruns"] = static_cast<qint64>(overruns);
        AudioDevicesInUse inUse = {};
        AudioGetDevicesInUse(&inUse);
        json["devices"] = QJsonObject{
            {"input", Text(inUse.input.name)},
            {"output", MeasuredKind == MEASURE_LOOPBACK ? Text(inUse.output.name) : QJsonValue()},
            {"host_api", Text(inUse.input.hostApi)}};
    } else {
        json["underruns"] = QJsonValue();
        json["overruns"] = QJsonValue();
        json["devices"] = QJsonObject{{"input", QJsonValue()}, {"output", QJsonValue()},
                                      {"host_api", QJsonValue()}};
    }
    json["error"] = error.isEmpty() ? QJsonValue() : QJsonValue(error);
    return json;
}

namespace record {

int MeasureMain(int argc, char *argv[]) {
    // The start-up may have made the application object already (headless run-time).
    std::unique_ptr<QCoreApplication> app;
    // Qt allows one application object per process. One made here is destroyed when this function
    // returns; one that already existed is left to its owner.
    if (QCoreApplication::instance() == nullptr) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Measures one capture, loopback or recording and prints its figures.");
    const QCommandLineOption loopback("loopback", "Loopback with a test tone of HZ, snapped to "
                                      "the centre of its spectrum bin as the window does.", "HZ");
    const QCommandLineOption capture("capture", "Capture from the input device.");
    const QCommandLineOption input("input", "Measure a recording: a mono 44100 Hz WAV (or any "
                                   "file libsndfile reads); its first 8192 samples.", "FILE");
    const QCommandLineOption tone("tone", "With --input: the tone that was played, in Hz, for "
                                  "the loopback figures (a tone of amplitude 32767).", "HZ");
    const QCommandLineOption json("json", "Print one JSON object instead of a table.");
    const QCommandLineOption save("save", "Also keep the measurement in folder DIR: WAV, CSV and "
                                  "JSON files, as File > Save measurement writes them (no picture "
                                  "without a window).", "DIR");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOptions({loopback, capture, input, tone, json, save, help});

    // argv[1] is "measure": the options follow it.
    QStringList arguments{"record measure"};
    for (int i = 2; i < argc; i++) arguments << QString::fromLocal8Bit(argv[i]);
    // parse() hands an error back where process() would end the program, which lets this function
    // choose its own exit code.
    if (!parser.parse(arguments)) return Usage(parser, parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(HelpText(parser).constData(), stdout);
        return MEASURE_EXIT_OK;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return Usage(parser, "unexpected argument '" + parser.positionalArguments().first() + "'");
    }
    // Counting catches no mode and several modes with one test: --capture together with --input
    // gives 2.
    const int modes = int(parser.isSet(loopback)) + int(parser.isSet(capture)) +
                      int(parser.isSet(input));
    if (modes != 1) return Usage(parser, "give one of --loopback, --capture or --input");
    if (parser.isSet(tone) && !parser.isSet(input)) {
        return Usage(parser, "--tone names the tone of a recording given with --input");
    }
    double requested = 0.0;  // Hz
    if (parser.isSet(loopback)) {
        const std::optional<double> hz = Frequency(parser.value(loopback));
        // The range test is on the truncated bin. 1000 Hz is 46.44 bins, so k = 46; requested
        // keeps 1000, and MeasureLoopback does the snapping to 990.53 Hz.
        const int k = hz ? ToneBin(*hz) : 0;
        if (!hz || k < kLowestToneBin || k > kHighestToneBin) {
            return Usage(parser, "--loopback needs a frequency from 21.6 to 22028 Hz, not '" +
                                     parser.value(loopback) + "'");
        }
        requested = *hz;
    }
    // Stays 0 without --tone; the strict lower bound below keeps a given tone distinct from that.
    double named = 0.0;  // Hz, with --input
    if (parser.isSet(tone)) {
        const std::optional<double> hz = Frequency(parser.value(tone));
        if (!hz || !(*hz > 0.0 && *hz < kSampleRate / 2.0)) {
            return Usage(parser, "--tone needs a frequency above 0 and below 22050 Hz, not '" +
                                     parser.value(tone) + "'");
        }
        named = *hz;
    }

    constexpr MeasureSteps kNoDisplay = {};
    std::string error;
    if (parser.isSet(input)) {
        error = ReadRecording(parser.value(input));
        if (error.empty()) {
            MeasureRecording(named, kNoDisplay);
        } else {
            // Nothing was measured: no figures from an earlier state.
            MeasuredKind = MEASURE_FILE;
            ComputeFigures(named, ToneLevelDbfs());
            // Set after ComputeFigures so that its results do not count as held: MeasurementJson
            // then writes null figures and no harmonics.
            Figures.status = -1;
        }
    } else {
        AudioUseDefaultDevicesOnly();  // nothing here lists or chooses a device
        if (parser.isSet(loopback)) {
            MeasureLoopback(requested, kNoDisplay);
        } else {
            MeasureCapture(kNoDisplay);
        }
        error = TransferError();
    }

    // A measurement that failed is not kept; one that could not be kept is a failure.
    if (parser.isSet(save) && error.empty()) {
        // Saving comes before the JSON is built so that a failure to save reaches its error field
        // as well as the exit code.
        std::string message;
        if (SaveBundle(QFile::encodeName(parser.value(save)).constData(), nullptr, &message) != 0) {
            error = message;
        }
    }
    const QString errorText = QString::fromStdString(error);
    const QJsonObject result = MeasurementJson(errorText);
    // On failure the reason goes to stderr in both modes. With --json the object is still printed,
    // error included; the table is left out.
    if (!error.empty()) std::fprintf(stderr, "record measure: %s\n", error.c_str());
    if (parser.isSet(json)) {
        std::fputs(QJsonDocument(result).toJson(QJsonDocument::Indented).constData(), stdout);
    } else if (error.empty()) {
        PrintTable(result);
    }
    std::fflush(stdout);
    return error.empty() ? MEASURE_EXIT_OK : MEASURE_EXIT_FAILED;
}

}  // namespace record
