// record selftest: the known-answer checks as a table or JSON, and with --loopback the measured
// path's floor beside the stimulus's and the analysis's own.
#include "app/cli/command.h"
#include "app/cli/measure.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/core/selftest.h"

namespace {

using Check = SelftestCheck;

// Formats expected, read and bound into text first, because each of them may be a word or a dash
// instead of a number; the row can then use the same column widths as the heading.
void PrintChecks(const std::vector<Check> &checks) {
    std::printf("%-56s %-18s %12s %12s %8s %-8s %s\n", "signal", "figure", "expected", "read",
                "bound", "unit", "verdict");
    for (const Check &c : checks) {
        char expected[32];
        char read[32];
        char bound[32];
        // For such a check the right answer is that no figure is read, so expected and bound hold
        // no meaningful number and are not shown as one.
        if (c.expectNone) {
            std::snprintf(expected, sizeof expected, "none");
            std::snprintf(bound, sizeof bound, "-");
        } else {
            std::snprintf(expected, sizeof expected, "%.4f", c.expected);
            std::snprintf(bound, sizeof bound, "%.3g", c.bound);
        }
        // NaN stands for "no figure read". Other values are rounded to the four decimals shown
        // before the sign is settled: -0.00003 becomes -0.3, rounds to zero and prints 0.0000,
        // while -0.00006 rounds to -1 and prints -0.0001.
        if (std::isnan(c.read)) {
            std::snprintf(read, sizeof read, "none");
        } else {
            // One that rounds to zero reads 0, not -0.
            std::snprintf(read, sizeof read, "%.4f", std::round(c.read * 1e4) == 0.0 ? 0.0 : c.read);
        }
        std::printf("%-56s %-18s %12s %12s %8s %-8s %s\n", c.signal.c_str(), c.figure.c_str(),
                    expected, read, bound, c.unit.c_str(), c.Holds() ? "holds" : "FAILS");
    }
}

// Prints one row per figure and one column per source, in the fixed order of the heading, so the
// key lists and the heading must change together. A figure that is not a number prints "none" at
// the same width.
void PrintPath(const QJsonObject &path) {
    std::printf("\nloopback at %.5f Hz            path      stimulus   analysis\n",
                path.value("tone_hz").toDouble());
    for (const char *key : {"thd_db", "noise_dbfs"}) {
        const QJsonObject o = path.value(key).toObject();
        std::printf("%-28s", key);
        for (const char *who : {"path", "stimulus", "analysis"}) {
            const QJsonValue v = o.value(who);
            if (v.isDouble()) {
                std::printf(" %10.2f", v.toDouble());
            } else {
                std::printf(" %10s", "none");
            }
        }
        std::printf("\n");
    }
}

// Carries the same checks as the table. JSON has no NaN or infinity, so a reading that is not
// finite becomes null, as do expected and bound where no figure is expected.
QJsonArray ChecksJson(const std::vector<Check> &checks) {
    QJsonArray array;
    for (const Check &c : checks) {
        array.append(QJsonObject{
            {"signal", QString::fromStdString(c.signal)},
            {"figure", QString::fromStdString(c.figure)},
            {"expected", c.expectNone ? QJsonValue() : QJsonValue(c.expected)},
            {"read", std::isfinite(c.read) ? QJsonValue(c.read) : QJsonValue()},
            {"bound", c.expectNone ? QJsonValue() : QJsonValue(c.bound)},
            {"unit", QString::fromStdString(c.unit)},
            {"holds", c.Holds()}});
    }
    return array;
}

}  // namespace

namespace record {

// Runs the checks before the optional loopback, so their results are printed even when the devices
// fail.
int SelftestMain(int argc, char *argv[]) {
    HeadlessCommand command(
        argc, argv, "selftest",
        "Puts signals whose figures are known through the analysis, with no sound device, and "
        "prints each figure expected, read, its bound and the verdict. Exit 0 when all hold, "
        "3 when one does not.");
    QCommandLineParser &parser = command.parser;
    const QCommandLineOption loopback(
        "loopback", "Also make a loopback at 1 kHz on the default devices and show the path's "
                    "THD and noise beside the test tone's own and the analysis's own.");
    const QCommandLineOption json("json", "Print one JSON object instead of a table.");
    parser.addOptions({loopback, json});
    if (const int exit = command.Parse(); exit >= 0) return exit;

    const std::vector<Check> checks = SelftestChecks();
    bool all = true;
    for (const Check &c : checks) all = all && c.Holds();

    QJsonObject result{{"checks", ChecksJson(checks)}, {"all_hold", all}};
    std::string error;
    // Gets the result object itself to add to. The "path" entry is looked for again below and
    // printed only if it is an object, which covers both a run without --loopback and a failed
    // one.
    if (parser.isSet(loopback)) error = SelftestPathFloor(&result);
    // The key is present in either case, null when nothing failed, so a reader of the JSON can
    // test it without asking first whether it exists.
    result["error"] = error.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(error));

    if (parser.isSet(json)) {
        std::fputs(QJsonDocument(result).toJson(QJsonDocument::Indented).constData(), stdout);
    } else {
        PrintChecks(checks);
        if (result.value("path").isObject()) PrintPath(result.value("path").toObject());
        std::printf("\n%s\n", all ? "All figures hold." : "A figure does not hold.");
    }
    std::fflush(stdout);
    // A loopback error decides the exit code before the checks do: with a failed device and a
    // failed check the command exits 2, not 3, and "all_hold" in the JSON still tells of the
    // check.
    if (!error.empty()) {
        std::fprintf(stderr, "record selftest: %s\n", error.c_str());
        return MEASURE_EXIT_FAILED;
    }
    return all ? MEASURE_EXIT_OK : MEASURE_EXIT_UNTRUSTED;
}

}  // namespace record
