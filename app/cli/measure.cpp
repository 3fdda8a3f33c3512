// record measure: one capture, loopback or recording from a file, measured on the window's own
// path and printed as a table or as JSON, with no display and no GUI platform.
#include "app/cli/measure.h"

#include "analysis/distortion.h"
#include "app/cli/command.h"

#include <sndfile.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/buffers.h"
#include "app/core/bundle.h"
#include "app/core/format.h"
#include "app/core/measurement.h"
#include "app/core/measurement_json.h"
#include "app/core/recording_file.h"
#include "audio/AudioDevices.h"
#include "audio/RecMacro.h"

namespace {

// Bin 0 is DC and holds no tone. MeasureMain also relies on this: it uses bin 0 for a frequency
// that did not parse.
constexpr int kLowestToneBin = 1;
// The half rate's bin is a silent tone.
constexpr int kHighestToneBin = SpectrumBins(kDefaultFormat) - 1;

// A figure at the digits shown; one that rounds to zero reads 0, not -0; "-" when missing.
void Line(const char *label, const QJsonValue &value, int decimals, const char *unit) {
    // A missing key, a null, a string and a number that is not finite all end up as "-", with the
    // unit kept so that the columns still line up.
    const double v = value.toDouble(NAN);
    if (!value.isDouble() || !std::isfinite(v)) {
        std::printf("%-18s %14s %s\n", label, "-", unit);
        return;
    }
    // Rounds as the printout will, to catch a negative zero. With 2 decimals, -0.004 scales to
    // -0.4 and rounds to -0, which equals 0.0, so 0.00 is printed; -0.006 rounds to -1 and prints
    // as -0.01.
    const double scale = std::pow(10.0, decimals);
    std::printf("%-18s %14.*f %s\n", label, decimals, std::round(v * scale) == 0.0 ? 0.0 : v,
                unit);
}

// Works only from the JSON object that --json prints, so the two outputs cannot disagree. Qt
// returns an empty object or array for a missing key, so an absent block gives dashes or no lines
// instead of failing.
void PrintTable(const QJsonObject &json) {
    constexpr double kBelowMeasure = MEASURE_LOWEST_DBC;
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
        // The label takes 16 characters for a one- or two-digit order and a frequency below a
        // million, as in "H2    2000.00 Hz", which fits the 18-character column.
        std::snprintf(label, sizeof label, "H%-2d %9.2f Hz", o.value("order").toInt(),
                      o.value("frequency_hz").toDouble(NAN));
        // A harmonic at or below the floor prints "none". One without a level does too, because a
        // comparison with NaN is false.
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
    // Three cases: loopback figures are present and printed; a tone was named but no figures came
    // of it, which gets a line saying so; or there was no tone at all, and nothing is printed.
    if (json.value("loopback").isObject()) {
        const QJsonObject loop = json.value("loopback").toObject();
        Line("gain", loop.value("gain_db"), 4, "dB");
        Line("delay", loop.value("delay_ms"), 3, "ms");
        Line("delay", loop.value("delay_samples"), 1, "samples");
        Line("drift", loop.value("drift_ppm"), 3, "ppm");
    } else if (json.value("tone_hz").isDouble()) {
        std::printf("%-18s %14s (the tone played was not found)\n", "loopback", "-");
    }
    // The underrun count decides for both lines; without it neither is printed, so a result with
    // no such counts shows no dashes here.
    if (json.value("underruns").isDouble()) {
        Line("underruns", json.value("underruns"), 0, "");
        Line("overruns", json.value("overruns"), 0, "");
    }
    if (json.value("devices").isObject()) {
        const QJsonObject devices = json.value("devices").toObject();
        for (const char *key : {"input", "output", "host_api"}) {
            if (devices.value(key).isString()) {
                std::printf("%-18s %s\n", key,
                            devices.value(key).toString().toUtf8().constData());
            }
        }
    }
    for (const char *key : {"warnings", "notes"}) {
        for (const QJsonValue w : json.value(key).toArray()) {
            const QJsonObject o = w.toObject();
            // Both lists hold objects with a code and a text, so one loop prints them, warnings
            // first. The key is a C string, hence strcmp and not ==, which would compare pointers.
            std::printf("%-18s %s: %s\n", std::strcmp(key, "warnings") == 0 ? "WARNING" : "NOTE",
                        o.value("code").toString().toUtf8().constData(),
                        o.value("text").toString().toUtf8().constData());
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

}  // namespace

namespace record {

// Runs in a fixed order: check all arguments, set the options, measure, save, build the JSON,
// print, choose the exit code. Since the checks come first, a usage error returns before a file is
// read or an audio device is used.
int MeasureMain(int argc, char *argv[]) {
    HeadlessCommand command(argc, argv, "measure",
                            "Measures one capture, loopback or recording and prints its figures.");
    QCommandLineParser &parser = command.parser;
    const QCommandLineOption loopback("loopback", "Loopback with a test tone of HZ, snapped to "
                                      "the centre of its spectrum bin as the window does.", "HZ");
    const QCommandLineOption capture("capture", "Capture from the input device.");
    const QCommandLineOption input(
        "input",
        QString("Measure a recording: a mono %1 Hz WAV (or any file libsndfile reads); its first "
                "%2 samples.").arg(kDefaultFormat.sampleRate).arg(kDefaultFormat.frames),
        "FILE");
    const QCommandLineOption tone("tone", "With --input: the tone that was played, in Hz, for "
                                  "the loopback figures (a tone of amplitude 32767).", "HZ");
    const QCommandLineOption json("json", "Print one JSON object instead of a table.");
    const QCommandLineOption save("save", "Also keep the measurement in folder DIR: WAV, CSV and "
                                  "JSON files, as File > Save measurement writes them (no picture "
                                  "without a window).", "DIR");
    const QCommandLineOption weighting("weighting", "The weighting of noise, THD+N and SNR: none "
                                       "(the default) or a (IEC 61672).", "none|a");
    const QCommandLineOption band("band", "The upper edge of the band of noise, THD+N and SNR: "
                                  "20000 (the default), 22400 or 80000 Hz, where half the rate "
                                  "allows.", "HZ");
    const QCommandLineOption replace("replace", "With --save: replace the measurement saved in DIR "
                                     "in one step, instead of adding a new folder inside it.");
    parser.addOptions({loopback, capture, input, tone, json, save, replace, weighting, band});
    // Parse returns -1 to go on, so anything from 0 up is an exit code. No positional arguments
    // are allowed, so a stray word ends here with the usage message.
    if (const int exit = command.Parse(); exit >= 0) return exit;
    // Each mode given counts 1. No mode gives 0, and --capture with --input gives 2; both are
    // refused.
    const int modes = int(parser.isSet(loopback)) + int(parser.isSet(capture)) +
                      int(parser.isSet(input));
    if (modes != 1) return command.Usage("give one of --loopback, --capture or --input");
    if (parser.isSet(replace) && !parser.isSet(save)) {
        return command.Usage("--replace goes with --save");
    }
    if (parser.isSet(tone) && !parser.isSet(input)) {
        return command.Usage("--tone names the tone of a recording given with --input");
    }
    double requested = 0.0;  // Hz
    if (parser.isSet(loopback)) {
        const std::optional<double> hz = Frequency(parser.value(loopback));
        // The limits apply to the bin the frequency falls in, not to the Hz value itself. The
        // range in the message is written out by hand, so it has to be changed along with
        // kDefaultFormat or the bin limits.
        const int k = hz ? ToneBin(*hz) : 0;
        if (!hz || k < kLowestToneBin || k > kHighestToneBin) {
            return command.Usage("--loopback needs a frequency from 21.6 to 22028 Hz, not '" +
                                     parser.value(loopback) + "'");
        }
        requested = *hz;
    }
    // Stays 0 without --tone. The check below refuses 0 as an argument, so 0 can only mean that no
    // tone was named.
    double named = 0.0;  // Hz, with --input
    if (parser.isSet(tone)) {
        const std::optional<double> hz = Frequency(parser.value(tone));
        if (!hz || !(*hz > 0.0 && *hz < kDefaultFormat.sampleRate / 2.0)) {
            return command.Usage("--tone needs a frequency above 0 and below 22050 Hz, not '" +
                                     parser.value(tone) + "'");
        }
        named = *hz;
    }

    if (parser.isSet(weighting)) {
        const QString w = parser.value(weighting).toLower();
        if (w != "none" && w != "a") return command.Usage("--weighting is none or a, not '" + parser.value(weighting) + "'");
        // MeasureOptions is shared state and has to be set before the measurement runs. Without
        // the option it keeps its default.
        MeasureOptions.weighting = w == "a" ? DISTORTION_WEIGHTING_A : DISTORTION_WEIGHTING_NONE;
    }
    if (parser.isSet(band)) {
        const std::optional<double> hz = Frequency(parser.value(band));
        // Exact comparison works because these whole numbers have exact double values; "20e3" is
        // accepted as well as "20000".
        const bool known = hz && (*hz == 20000.0 || *hz == 22400.0 || *hz == 80000.0);
        if (!known) return command.Usage("--band is 20000, 22400 or 80000 Hz, not '" + parser.value(band) + "'");
        // A known band can still be too wide for the rate. At 44100 Hz half the rate is 22050, so
        // 20000 passes while 22400 and 80000 are refused.
        if (*hz > kDefaultFormat.sampleRate / 2.0) {
            return command.Usage(QString("--band %1 lies above half the rate (%2 Hz)")
                                     .arg(parser.value(band)).arg(kDefaultFormat.sampleRate / 2.0));
        }
        MeasureOptions.bandHighHz = *hz;
    }

    constexpr MeasureSteps kNoDisplay = {};
    std::string error;
    if (parser.isSet(input)) {
        // An empty string means success, here and for TransferError below; the rest of the
        // function tests error in the same way.
        error = ReadRecording(parser.value(input));
        if (error.empty()) {
            MeasureRecording(named, kNoDisplay);
        } else {
            // Nothing was measured: no figures from an earlier state.
            MeasuredKind = MEASURE_FILE;
            ComputeFigures(named, ToneLevelDbfs());
            // Set after ComputeFigures so that the call cannot overwrite it. The figures still
            // have to be in a defined state, because the JSON is built from them even after a
            // failure.
            Figures.status = -1;
            CaptureWarnings.clear();
        }
    } else {
        // Has to come before either measurement call, as both use the audio devices.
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
        std::string message;
        // The encoded name is a temporary that lives until the call has returned, so its pointer
        // is valid throughout the call.
        if (SaveBundle(QFile::encodeName(parser.value(save)).constData(), nullptr, &message,
                       parser.isSet(replace) ? BUNDLE_REPLACE : BUNDLE_INSIDE) != 0) {
            error = message;
        }
    }
    const QString errorText = QString::fromStdString(error);
    // Built after the save so that a failed save also appears in the object as its error.
    const QJsonObject result = MeasurementJson(errorText);
    const QJsonArray warnings = result.value("warnings").toArray();
    if (!error.empty()) {
        // Errors and warnings go to stderr, so stdout carries only the result and --json output
        // can be piped. After an error the warnings are left out here, but the JSON object still
        // holds them.
        std::fprintf(stderr, "record measure: %s\n", error.c_str());
    } else {
        for (const QJsonValue w : warnings) {
            std::fprintf(stderr, "record measure: warning: %s\n",
                         w.toObject().value("text").toString().toUtf8().constData());
        }
    }
    // The JSON object is printed even after a failure, so a script always has something to parse;
    // the table appears only on success.
    if (parser.isSet(json)) {
        std::fputs(QJsonDocument(result).toJson(QJsonDocument::Indented).constData(), stdout);
    } else if (error.empty()) {
        PrintTable(result);
    }
    std::fflush(stdout);
    // An error outranks warnings. A run with warnings alone has printed its figures, and saved
    // them if asked, yet still returns a code of its own so that a script can tell it from a clean
    // run.
    if (!error.empty()) return MEASURE_EXIT_FAILED;
    return warnings.isEmpty() ? MEASURE_EXIT_OK : MEASURE_EXIT_UNTRUSTED;
}

}  // namespace record
