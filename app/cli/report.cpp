// record report: the sound card report, live on the devices in use or from a recording made
// elsewhere of the test signal this command writes.
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "app/cli/measure.h"
#include "app/core/format.h"
#include "app/core/report.h"
#include "app/core/report_files.h"
#include "audio/AudioDevices.h"

namespace {

// Prints one row of the summary. A value that is not a number (null, a string, or a key the report
// lacks) shows "-" in the same 12-wide column, so the units stay aligned and a missing figure
// cannot be read as 0.
void Line(const char *label, const QJsonValue &v, const char *unit, int decimals = 2) {
    if (v.isDouble()) {
        std::printf("%-22s %12.*f %s\n", label, decimals, v.toDouble(), unit);
    } else {
        std::printf("%-22s %12s %s\n", label, "-", unit);
    }
}

// Looks the figures up by key, so it also works on a report that lacks some of them: an absent key
// gives an undefined value, which Line prints as "-". If "loopback" is null, toObject() gives an
// empty object, and gain, delay and drift come out as "-" too.
void PrintSummary(const QJsonObject &r) {
    Line("flatness 20-20k", r.value("flatness_db"), "dB", 3);
    Line("noise", r.value("noise_dbfs"), "dBFS");
    Line("noise, A", r.value("noise_dbfs_a"), "dBFS");
    Line("dynamic range", r.value("dynamic_range_db"), "dB");
    Line("THD at -1 dBFS", r.value("thd_db"), "dB");
    Line("THD+N at -1 dBFS", r.value("thd_n_db"), "dB");
    Line("IMD SMPTE", r.value("imd_smpte_percent"), "%", 5);
    Line("IMD CCIF", r.value("imd_ccif_db"), "dB");
    const QJsonObject loop = r.value("loopback").toObject();
    Line("gain", loop.value("gain_db"), "dB", 4);
    Line("delay", loop.value("delay_ms"), "ms", 3);
    Line("drift", loop.value("drift_ppm"), "ppm", 2);
    for (const QJsonValue w : r.value("warnings").toArray()) {
        std::printf("warning: %s\n", w.toObject().value("text").toString().toUtf8().constData());
    }
}

}  // namespace

namespace record {

// Gets a take, either live or from a file, analyses it, adds the run's own entries to the report,
// writes the folder and prints. From the take onwards a failure is kept in error instead of
// returned at once, so that --json can still print an object that explains it.
int ReportMain(int argc, char *argv[]) {
    HeadlessCommand command(
        argc, argv, "report",
        "Makes the sound card report (response, noise, dynamic range, THD, IMD, the loopback's "
        "gain, delay and drift) into the new or empty folder DIR: live, playing the test signal "
        "on the output while recording the input; or from a recording of the test signal made "
        "elsewhere. Exit 0, 2 for a device or input error, 3 when a figure may not be "
        "trustworthy (see the warnings), 64 for bad arguments.");
    QCommandLineParser &parser = command.parser;
    const QCommandLineOption stimulus("stimulus", "Write the test signal (16-bit mono WAV at the "
                                      "default format) to FILE and stop.", "FILE");
    const QCommandLineOption recording("recording", "Analyse FILE, a recording of the test signal "
                                       "(any delay, a clock up to 1000 ppm off).", "FILE");
    const QCommandLineOption json("json", "Print report.json instead of a summary.");
    parser.addOptions({stimulus, recording, json});
    parser.addPositionalArgument("DIR", "The folder the report is written into.");
    QStringList dirs;
    // A result of 0 or more is an exit code to return at once; a negative one means go on. DIR may
    // still be missing here, since --stimulus takes none; its count is checked after that branch.
    if (const int exit = command.Parse(&dirs, 1); exit >= 0) return exit;

    // The signal written, the signal played and the analysis share this one plan. A recording made
    // elsewhere can be analysed only because a later run builds the same plan again from the
    // default format.
    const ReportPlan plan = MakeReportPlan(kDefaultFormat);
    if (parser.isSet(stimulus)) {
        if (!dirs.isEmpty() || parser.isSet(recording)) {
            return command.Usage("--stimulus writes the test signal alone: no DIR, no --recording");
        }
        const std::string why = WriteWav(parser.value(stimulus), ReportStimulus(plan),
                                         plan.format.sampleRate, false);
        if (!why.empty()) {
            std::fprintf(stderr, "record report: %s\n", why.c_str());
            return MEASURE_EXIT_FAILED;
        }
        std::printf("test signal: %s, %.2f s at %d Hz\n", parser.value(stimulus).toUtf8().constData(),
                    ReportDuration(plan), plan.format.sampleRate);
        return MEASURE_EXIT_OK;
    }
    if (dirs.size() != 1) return command.Usage("give the folder DIR the report is written into");

    // Filled in before the branch because WriteReport needs the played signal in both cases; the
    // recording branch leaves it as it is, the live one hands it to RecordReportLive.
    std::vector<double> played = ReportStimulus(plan);
    std::vector<double> take;
    QJsonObject report;
    std::string error;
    bool glitched = false;
    if (parser.isSet(recording)) {
        int rate = 0;
        error = ReadWavMono(parser.value(recording), &take, &rate);
        // Compared only when the file was read: after a failed read the rate may still be 0, and
        // this message would replace the real reason.
        if (error.empty() && rate != plan.format.sampleRate) {
            error = parser.value(recording).toStdString() + " is sampled at " + std::to_string(rate) +
                    " Hz; the test signal's " + std::to_string(plan.format.sampleRate) + " Hz is needed";
        }
    } else {
        AudioUseDefaultDevicesOnly();
        error = RecordReportLive(plan, &played, &take, &glitched);
    }
    if (error.empty()) {
        report = AnalyseReport(plan, take);
        // The analysis can refuse a take as well. Its reason is copied into error, so the folder
        // is not written and the exit code is 2, as for a device or file error.
        if (report.value("error").isString()) error = report.value("error").toString().toStdString();
    } else {
        report["error"] = QString::fromStdString(error);
        report["warnings"] = QJsonArray();
    }
    // toArray() returns a copy, so a warning appended here reaches the report only through the
    // assignment back below. That assignment also makes "warnings" an array when the analysis gave
    // none.
    QJsonArray warnings = report.value("warnings").toArray();
    if (glitched) {
        warnings.append(QJsonObject{{"code", "lost_samples"},
                                    {"text", "the devices under- or overran during the run: samples may be lost"}});
    }
    report["warnings"] = warnings;
    report["kind"] = parser.isSet(recording) ? "recording" : "live";
    report["time"] = QDateTime::currentDateTime().toString(Qt::ISODate);
    // Devices are named only for a live run that succeeded; otherwise the key is present and null.
    if (!parser.isSet(recording) && error.empty()) {
        AudioDevicesInUse inUse = {};
        AudioGetDevicesInUse(&inUse);
        report["devices"] = QJsonObject{{"input", inUse.input.name}, {"output", inUse.output.name},
                                        {"host_api", inUse.input.hostApi}};
    } else {
        report["devices"] = QJsonValue();
    }
    if (error.empty()) {
        // A failure here still sets error, which suppresses the summary and the line naming
        // report.html, and turns the exit code into 2.
        const std::string why = WriteReport(dirs.first(), report, played, take, plan.format.sampleRate);
        if (!why.empty()) error = why;
    }
    if (parser.isSet(json)) {
        std::fputs(QJsonDocument(report).toJson(QJsonDocument::Indented).constData(), stdout);
    } else if (error.empty()) {
        PrintSummary(report);
        std::printf("report: %s/report.html\n", dirs.first().toUtf8().constData());
    }
    // Flushed before anything goes to stderr, so that the report comes first when both streams end
    // in the same place.
    std::fflush(stdout);
    if (!error.empty()) {
        std::fprintf(stderr, "record report: %s\n", error.c_str());
        return MEASURE_EXIT_FAILED;
    }
    // Reached only without an error, so an error outranks warnings: a live run that glitched and
    // then failed exits 2, while one that glitched and was analysed exits 3.
    return warnings.isEmpty() ? MEASURE_EXIT_OK : MEASURE_EXIT_UNTRUSTED;
}

}  // namespace record
