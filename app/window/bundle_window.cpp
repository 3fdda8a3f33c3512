// The window's part of saved measurements: what the window adds to one, opening one into the
// window, the reference trace on the spectrum graph, and the menu commands.
#include "app/window/bundle_window.h"
#include "app/core/bundle_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/Record.h"
#include "app/window/figures.h"
#include "app/core/measurement_json.h"
#include "app/window/status.h"

using namespace bundle_files;

namespace {

constexpr int kCursor = 1;

// One line for the user on the status line, above the devices line.
void SetStatus(const std::string &text) {
    StatusNotice(text);
}

// ---- what the window shows ----

double CtrlDouble(int control) {
    double value = 0.0;
    GetCtrlVal(mainPanel, control, &value);
    return value;
}

// The cursor index from which the readout now shown was estimated: the display moves the
// cursor onto the bin of its estimate afterwards, so the cursor's own index may not give the
// same estimate again. The nearest index whose estimate equals the readout, or -1.
int ReadoutOrigin(int cursorIndex, double shownFrequency) {
    for (int distance = 0; distance < kBins; distance++) {
        for (int c : {cursorIndex - distance, cursorIndex + distance}) {
            if (c < 0 || c >= kBins) continue;
            double f = 0.0, p = 0.0;
            PowerFrequencyEstimate(Modulo, kBins, dF * c, WC, dF, kPeakSpan, &f, &p);
            if (f == shownFrequency) return c;
        }
    }
    return -1;
}

int SavePicture(const char *path) { return SavePanelImage(mainPanel, path); }

}  // namespace

int SaveMeasurement(const char *dir, bool withWindow, std::string *message, int placement) {
    std::string ignored;
    if (!message) message = &ignored;
    if (!withWindow) return SaveBundle(dir, nullptr, message, placement);
    // What failed holds no reading: kept, it would reopen as one.
    if (CurrentState() == STATE_FAILED) {
        *message = "Not saved: the measurement failed (see the status line), so it holds no reading to keep";
        return BUNDLE_ERR_NOTHING;
    }
    BundleWindow window{};
    window.toneFieldHz = CtrlDouble(MAIN_TONE_FREQ);
    int plot = -1;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, kCursor, &plot, &window.cursorIndex);
    window.cursorHz = CtrlDouble(MAIN_PEAK_FREQ);
    const int from = ReadoutOrigin(window.cursorIndex, window.cursorHz);
    window.cursorFrom = from >= 0 ? from : window.cursorIndex;
    window.cursorDb = CtrlDouble(MAIN_PEAK_LEVEL);
    window.savePicture = SavePicture;
    return SaveBundle(dir, &window, message, placement);
}

int OpenMeasurement(const char *dir, std::string *message) {
    std::string ignored;
    if (!message) message = &ignored;
    if (!dir || !*dir) {
        *message = "No saved measurement given";
        return BUNDLE_ERR_READ;
    }
    static Loaded b;  // 70 kB: kept off the stack
    b = Loaded{};
    QString path = QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(dir)).absoluteFilePath());
    // Its measurement.json stands for the folder (a file manager opens files, not folders).
    if (QFileInfo(path).isFile() && QFileInfo(path).fileName() == QLatin1String(kJsonName)) {
        path = QFileInfo(path).absolutePath();
    }
    const int status = ReadBundle(path, &b, message);
    if (status != 0) return status;

    // Everything read and checked: now the buffers and the displays, step for step as the
    // measurement fills them.
    std::memcpy(wave, b.capture.data(), sizeof wave);
    if (b.kind == MEASURE_LOOPBACK) std::memcpy(wave_out, b.tone.data(), sizeof wave_out);
    for (int i = 0; i < kCaptureSamples; i++) {
        Capture[i] = b.hasRecording ? b.recording[i] : static_cast<double>(wave[i]) / kCaptureDivisor;
    }
    if (b.hasToneField) {
        SetCtrlVal(mainPanel, MAIN_TONE_FREQ, b.toneFieldHz);
    } else if (b.kind == MEASURE_LOOPBACK) {
        SetCtrlVal(mainPanel, MAIN_TONE_FREQ, b.toneHz);  // the bin a loopback shows there
    }
    const double divisor = DivisorOf(b.kind);
    for (int n = 0; n < kBlockSamples; n++) {
        RealWave[n] = static_cast<double>(wave[kBlockStart + n]) / divisor;
    }
    Plotta();
    ScaledWindow(RealWave, kBlockSamples, kFlatTopWindow, &WC);
    AutoPowerSpectrum(RealWave, kBlockSamples, kSampleInterval, Modulo, &dF);
    SpectrumInDB();
    PlottaSpettro();
    MeasuredKind = b.kind;
    MeasuredAt = b.made;  // saved again, it keeps the time it was measured
    MeasuredDeviceError = 0;
    MeasuredDeviceStep = "";
    ComputeFigures(b.toneHz, ToneLevelDbfs());
    ShowFigures();
    // The readout as it was shown: estimated from the index it was estimated from then.
    int plot = -1, index = 0;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, kCursor, &plot, &index);
    SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, kCursor, plot, b.cursorFrom);
    DisplayCursorPosition();

    // What the window said of the measurement it replaced no longer holds.
    const QDateTime when = QDateTime::fromString(b.time, Qt::ISODate).toLocalTime();
    const std::string made = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    *message = "Saved measurement (" + std::string(KindName(b.kind)) + ") made " + made + ", opened from " +
               QDir::toNativeSeparators(path).toStdString() + ".";
    StatusAfterOpen(*message, "Peak of the saved " + std::string(KindName(b.kind)) + " made " + made + ".");
    return 0;
}

// ---- menu callbacks and the command line ----

namespace {

const char kFolderSetting[] = "bundle/folder";  // where the last bundle was saved or opened

std::string LastFolder() {
    char folder[4096] = "";
    if (GetSetting(kFolderSetting, folder, sizeof folder) != 1 || !QFileInfo(QString::fromLocal8Bit(folder)).isDir()) {
        return QDir::homePath().toStdString();
    }
    return folder;
}

void RememberFolder(const QString &folder) {
    SetSetting(kFolderSetting, QFile::encodeName(folder).constData());
}

}  // namespace

// A folder that is empty or new becomes the bundle; one that holds a bundle is replaced once the
// user says so; any other folder (the home folder, a folder of measurements) gets a new bundle
// inside it, named after the time it was measured.
void Save(int, int, void *, int) {
    if ((MeasuredKind != MEASURE_CAPTURE && MeasuredKind != MEASURE_LOOPBACK &&
         MeasuredKind != MEASURE_FILE) || dF == 0.0) {
        SetStatus("Nothing to save: make a capture or a loopback first.");
        return;
    }
    if (CurrentState() == STATE_FAILED) {
        SetStatus("Not saved: the measurement failed (see the graphs' mark), so it holds no reading to keep.");
        return;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s", LastFolder().c_str());
    const int chosen = DirSelectPopup("Save measurement in folder", 1, path, sizeof path);
    if (chosen != 1) {
        if (chosen < 0) SetStatus("Not saved: the folder name is too long.");
        return;
    }
    const QString target = QString::fromLocal8Bit(path);
    int placement = BUNDLE_INSIDE;
    if (BundleWouldReplace(path)) {
        const std::string question = QDir::toNativeSeparators(target).toStdString() +
                                     " holds a saved measurement.\n\nReplace it with the one shown?";
        if (ConfirmPopup("Replace saved measurement", question.c_str()) != 1) {
            SetStatus("Not saved: the measurement in " + QDir::toNativeSeparators(target).toStdString() +
                      " is kept.");
            return;
        }
        placement = BUNDLE_REPLACE;
    }
    std::string message;
    if (SaveMeasurement(path, true, &message, placement) == 0) {
        RememberFolder(QFileInfo(target).absolutePath());
    }
    SetStatus(message + (message.empty() || message.back() == '.' ? "" : "."));
}

void Open(int, int, void *, int) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s", LastFolder().c_str());
    const int chosen = DirSelectPopup("Open saved measurement", 0, path, sizeof path);
    if (chosen != 1) {
        if (chosen < 0) SetStatus("Not opened: the folder name is too long.");
        return;
    }
    std::string message;
    if (OpenMeasurement(path, &message) != 0) {
        SetStatus("Not opened: " + message + ".");  // what is shown stays as it was
        return;
    }
    RememberFolder(QFileInfo(QString::fromLocal8Bit(path)).absolutePath());
}

int OpenAtStart(int argc, char *argv[]) {
    // The run-time's own options (-style, -platform …) are not folders: the application object
    // has taken them out of its list.
    QStringList arguments;
    if (QCoreApplication::instance()) {
        arguments = QCoreApplication::arguments();
    } else {
        for (int i = 0; i < argc && argv && argv[i]; i++) arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (arguments.size() < 2) return 0;
    if (arguments.size() > 2) {
        std::fprintf(stderr, "record: give one saved measurement to open, not %lld arguments\n",
                     static_cast<long long>(arguments.size() - 1));
        return 2;
    }
    std::string message;
    if (OpenMeasurement(QFile::encodeName(arguments.at(1)).constData(), &message) != 0) {
        std::fprintf(stderr, "record: %s\n", message.c_str());
        return 2;
    }
    return 0;
}
