// Saved measurements: writing the buffers as a folder of WAV, CSV, JSON and PNG files, reading
// such a folder back into the buffers, and the reference trace on the spectrum graph.
#include "app/bundle.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/Record.h"
#include "app/figures.h"
#include "app/measure.h"
#include "app/measurement.h"
#include "app/status.h"

#ifndef RECORD_VERSION
#define RECORD_VERSION "0.0.0"
#endif

namespace {

constexpr int kCaptureSamples = 8192;
constexpr int kToneSamples = 16384;
constexpr int kBlockStart = 6144;  // first captured sample of the analysis block
constexpr int kBlockSamples = 2048;
constexpr int kBins = 1024;
constexpr int kSampleRate = 44100;                 // samples/s
constexpr double kSampleInterval = 1.0 / 44100.0;  // s
constexpr double kMsPerSample = 1000.0 / 44100.0;
constexpr int kFlatTopWindow = 6;
constexpr int kPeakSpan = 7;            // bins summed by the peak estimate
constexpr double kNoPower = -100000.0;  // dB given to a bin without power
constexpr double kCaptureDivisor = 32768.0;
constexpr double kLoopbackDivisor = 32700.0;
constexpr int kCursor = 1;
// Dashed dark grey: apart from the red spectrum, the blue cursor and the harmonics' markers.
constexpr int kReferenceColor = COLOR_DK_GRAY;

const char kJsonName[] = "measurement.json";
const char kCaptureName[] = "capture.wav";
const char kToneName[] = "tone.wav";
const char kRecordingName[] = "recording.wav";
const char kSpectrumName[] = "spectrum.csv";
const char kWaveformName[] = "waveform.csv";
const char kPanelName[] = "panel.png";
const char kSpectrumHeader[] = "bin,frequency_hz,power,level_db";
const char kWaveformHeader[] = "sample,time_ms,level";

double g_reference[kBins];
bool g_hasReference = false;
int g_referencePlot = -1;  // its handle on the spectrum graph, -1 when not drawn

// The measurement chain on private arrays, the same steps in the same order as the measurement
// runs them on the buffers (conversion, scaled flat-top window, auto power spectrum, dB relative
// to the largest bin), so that a bundle is checked before any buffer changes.
struct Chain {
    double block[kBlockSamples];     // the block before the window, as the waveform shows it
    double windowed[kBlockSamples];  // RealWave after the chain
    double modulo[kBins];
    double moduloDB[kBins];
    double max;
    double dF;
    WindowConstants wc;
};

void RunChain(const int16_t *capture, double divisor, Chain *c) {
    for (int n = 0; n < kBlockSamples; n++) {
        c->block[n] = static_cast<double>(capture[kBlockStart + n]) / divisor;
        c->windowed[n] = c->block[n];
    }
    ScaledWindow(c->windowed, kBlockSamples, kFlatTopWindow, &c->wc);
    AutoPowerSpectrum(c->windowed, kBlockSamples, kSampleInterval, c->modulo, &c->dF);
    for (int j = 0; j < kBins; j++) {
        c->moduloDB[j] = c->modulo[j] <= 0.0 ? kNoPower : 10.0 * std::log10(c->modulo[j]);
    }
    c->max = kNoPower;
    for (int j = 0; j < kBins; j++) {
        if (c->moduloDB[j] > c->max) c->max = c->moduloDB[j];
    }
    for (int j = 0; j < kBins; j++) c->moduloDB[j] -= c->max;
}

struct Peak {
    int bin;
    double frequency;  // Hz
    double level;      // dB relative to the largest bin; not finite without power
};

// The readout with the cursor on the largest bin, as PeakAtLargestBin gives it for the buffers.
Peak LargestPeak(const Chain &c) {
    int largest = 0;
    for (int j = 1; j < kBins; j++) {
        if (c.modulo[j] > c.modulo[largest]) largest = j;
    }
    double f = 0.0, p = 0.0;
    PowerFrequencyEstimate(c.modulo, kBins, c.dF * largest, c.wc, c.dF, kPeakSpan, &f, &p);
    return {largest, f, p > 0.0 ? 10.0 * std::log10(p) - c.max : -HUGE_VAL};
}

// The readout block's divisor: a loopback's is the tone's, a capture's and a file's full scale.
double DivisorOf(int kind) { return kind == MEASURE_LOOPBACK ? kLoopbackDivisor : kCaptureDivisor; }
const char *KindName(int kind) {
    return kind == MEASURE_LOOPBACK ? "loopback" : kind == MEASURE_FILE ? "file" : "capture";
}

QString Path(const QString &dir, const char *name) { return dir + QLatin1Char('/') + QLatin1String(name); }

QString Number(double value) { return QString::number(value, 'g', 17); }

// One line for the user on the status line, above the devices line.
void SetStatus(const std::string &text) {
    StatusNotice(text);
}

// ---- WAV through libsndfile ----

bool WriteWav(const QString &path, const int16_t *samples, int count, std::string *message) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) {
        *message = "cannot write " + QFileInfo(path).fileName().toStdString() + ": " + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t written = sf_writef_short(file, samples, count);
    const int closed = sf_close(file);
    if (written != count || closed != 0) {
        *message = "cannot write " + QFileInfo(path).fileName().toStdString() + ": the disk refused the samples";
        return false;
    }
    return true;
}

// A file's samples as measured, in full-scale units, exactly.
bool WriteDoubleWav(const QString &path, const double *samples, int count, std::string *message) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) {
        *message = "cannot write " + QFileInfo(path).fileName().toStdString() + ": " + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t written = sf_writef_double(file, samples, count);
    if (sf_close(file) != 0 || written != count) {
        *message = "cannot write " + QFileInfo(path).fileName().toStdString() + ": the disk refused the samples";
        return false;
    }
    return true;
}

bool ReadDoubleWav(const QString &path, double *samples, int count, std::string *message) {
    const std::string name = QFileInfo(path).fileName().toStdString();
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        *message = name + " is not a WAV file that can be read: " + sf_strerror(nullptr);
        return false;
    }
    bool ok = false;
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_DOUBLE || info.channels != 1 ||
        info.samplerate != kSampleRate) {
        *message = name + " is not 64-bit float mono WAV at 44100 Hz";
    } else if (info.frames != count || sf_readf_double(file, samples, count) != count) {
        *message = name + " holds " + std::to_string(info.frames) + " samples, not " +
                   std::to_string(count) + " (truncated?)";
    } else {
        ok = true;
        for (int i = 0; i < count && ok; i++) ok = std::isfinite(samples[i]);
        if (!ok) *message = name + " holds a sample that is not a number";
    }
    sf_close(file);
    return ok;
}

bool ReadWav(const QString &path, int16_t *samples, int count, std::string *message) {
    const std::string name = QFileInfo(path).fileName().toStdString();
    if (!QFileInfo(path).isFile()) {
        *message = name + " is missing";
        return false;
    }
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        *message = name + " is not a WAV file that can be read: " + sf_strerror(nullptr);
        return false;
    }
    bool ok = false;
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV ||
        (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 || info.channels != 1 ||
        info.samplerate != kSampleRate) {
        *message = name + " is not 16-bit mono WAV at 44100 Hz";
    } else if (info.frames != count) {
        *message = name + " holds " + std::to_string(info.frames) + " samples, not " +
                   std::to_string(count) + " (truncated?)";
    } else if (sf_readf_short(file, samples, count) != count) {
        *message = name + " is truncated: fewer samples could be read than its header says";
    } else {
        ok = true;
    }
    sf_close(file);
    return ok;
}

// ---- CSV: plain numbers, one row a line; Qt has no CSV writer and these hold only numbers ----

bool WriteText(const QString &path, const QString &text, std::string *message) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.toUtf8()) < 0 || !file.flush()) {
        *message = "cannot write " + QFileInfo(path).fileName().toStdString() + ": " +
                   file.errorString().toStdString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *message = "cannot write " + QFileInfo(path).fileName().toStdString() + ": " +
                   file.errorString().toStdString();
        return false;
    }
    return true;
}

QString SpectrumCsv() {
    QString text;
    QTextStream out(&text);
    out << kSpectrumHeader << '\n';
    for (int j = 0; j < kBins; j++) {
        out << j << ',' << Number(j * dF) << ',' << Number(Modulo[j]) << ',' << Number(ModuloDB[j])
            << '\n';
    }
    return text;
}

QString WaveformCsv(const double *block) {
    QString text;
    QTextStream out(&text);
    out << kWaveformHeader << '\n';
    for (int n = 0; n < kBlockSamples; n++) {
        out << n << ',' << Number(n * kMsPerSample) << ',' << Number(block[n]) << '\n';
    }
    return text;
}

// Reads a CSV of numbers strictly: the exact header, then exactly rows lines of columns
// fields, each a number; the integers in column 0 count up from 0. values gets them row by row.
bool ReadCsv(const QString &path, const char *header, int rows, int columns,
             std::vector<double> *values, std::string *message) {
    const std::string name = QFileInfo(path).fileName().toStdString();
    QFile file(path);
    if (!file.exists()) {
        *message = name + " is missing";
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *message = name + " cannot be read: " + file.errorString().toStdString();
        return false;
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    }
    if (lines.isEmpty() || lines.first() != QLatin1String(header)) {
        *message = name + " does not parse: line 1 is not \"" + header + "\"";
        return false;
    }
    if (lines.size() != rows + 1) {
        *message = name + " does not parse: " + std::to_string(lines.size() - 1) + " rows, not " +
                   std::to_string(rows);
        return false;
    }
    values->assign(static_cast<size_t>(rows) * columns, 0.0);
    for (int r = 0; r < rows; r++) {
        const QStringList fields = lines[r + 1].split(QLatin1Char(','));
        const std::string where = name + " does not parse: line " + std::to_string(r + 2);
        if (fields.size() != columns) {
            *message = where + " has " + std::to_string(fields.size()) + " fields, not " +
                       std::to_string(columns);
            return false;
        }
        for (int c = 0; c < columns; c++) {
            bool ok = false;
            const double v = fields[c].toDouble(&ok);
            if (!ok) {
                *message = where + ": \"" + fields[c].toStdString() + "\" is not a number";
                return false;
            }
            (*values)[static_cast<size_t>(r) * columns + c] = v;
        }
        if ((*values)[static_cast<size_t>(r) * columns] != r) {
            *message = where + " is numbered " + fields[0].toStdString() + ", not " + std::to_string(r);
            return false;
        }
    }
    return true;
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

// ---- the bundle read back, before any buffer changes ----

struct Loaded {
    int kind = MEASURE_NONE;
    double toneHz = 0.0;       // 0.0: none
    bool hasToneField = false;
    double toneFieldHz = 0.0;
    QString time;
    bool hasCursor = false;
    int cursorFrom = 0;
    std::vector<int16_t> capture = std::vector<int16_t>(kCaptureSamples);
    std::vector<int16_t> tone = std::vector<int16_t>(kToneSamples);
    bool hasRecording = false;
    std::vector<double> recording = std::vector<double>(kCaptureSamples);
    Chain chain;
};

// A number or null (false in *present).
bool OptionalNumber(const QJsonObject &o, const char *key, double *value, bool *present,
                    std::string *message) {
    const QJsonValue v = o.value(QLatin1String(key));
    *present = v.isDouble();
    if (!v.isDouble() && !v.isNull()) {
        *message = std::string("measurement.json: ") + key + " is missing, or neither a number nor null";
        return false;
    }
    *value = v.toDouble();
    return true;
}

bool NumberField(const QJsonObject &o, const char *key, double *value, std::string *message,
                 const char *where = "") {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) {
        *message = std::string("measurement.json: ") + where + key + " is missing or not a number";
        return false;
    }
    *value = v.toDouble();
    return true;
}

int ReadBundle(const QString &dir, Loaded *b, std::string *message) {
    const std::string shown = QDir::toNativeSeparators(dir).toStdString();
    if (!QFileInfo::exists(dir)) {
        *message = "No saved measurement at " + shown + ": the folder does not exist";
        return BUNDLE_ERR_READ;
    }
    if (!QFileInfo(dir).isDir()) {
        *message = shown + " is a file; a saved measurement is a folder";
        return BUNDLE_ERR_READ;
    }
    QFile jsonFile(Path(dir, kJsonName));
    if (!jsonFile.exists()) {
        *message = shown + " is not a saved measurement: measurement.json is missing";
        return BUNDLE_ERR_READ;
    }
    if (!jsonFile.open(QIODevice::ReadOnly)) {
        *message = "measurement.json cannot be read: " + jsonFile.errorString().toStdString();
        return BUNDLE_ERR_READ;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(jsonFile.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *message = "measurement.json does not parse: " +
                   (doc.isNull() ? parseError.errorString().toStdString() + " at offset " +
                                       std::to_string(parseError.offset)
                                 : std::string("it is not an object"));
        return BUNDLE_ERR_READ;
    }
    const QJsonObject o = doc.object();
    double version = 0.0;
    if (!NumberField(o, "format_version", &version, message)) return BUNDLE_ERR_READ;
    if (version > BUNDLE_FORMAT_VERSION) {
        *message = shown + " was saved in format " + Number(version).toStdString() +
                   " by a newer version of this program; this one reads format " +
                   std::to_string(BUNDLE_FORMAT_VERSION);
        return BUNDLE_ERR_NEWER;
    }
    if (version != BUNDLE_FORMAT_VERSION) {
        *message = "measurement.json: format_version " + Number(version).toStdString() + " is not known";
        return BUNDLE_ERR_READ;
    }
    const QString kind = o.value(QLatin1String("kind")).toString();
    if (kind == QLatin1String("capture")) {
        b->kind = MEASURE_CAPTURE;
    } else if (kind == QLatin1String("loopback")) {
        b->kind = MEASURE_LOOPBACK;
    } else if (kind == QLatin1String("file")) {
        b->kind = MEASURE_FILE;
    } else {
        *message = "measurement.json: kind is not \"capture\", \"loopback\" or \"file\"";
        return BUNDLE_ERR_READ;
    }
    double divisor = 0.0;
    if (!NumberField(o, "block_divisor", &divisor, message)) return BUNDLE_ERR_READ;
    if (divisor != DivisorOf(b->kind)) {
        *message = "measurement.json: block_divisor " + Number(divisor).toStdString() +
                   " does not belong to a " + kind.toStdString();
        return BUNDLE_ERR_READ;
    }
    bool present = false;
    if (!OptionalNumber(o, "tone_field_hz", &b->toneFieldHz, &b->hasToneField, message) ||
        !OptionalNumber(o, "tone_hz", &b->toneHz, &present, message)) {
        return BUNDLE_ERR_READ;
    }
    if (!present) b->toneHz = 0.0;
    b->time = o.value(QLatin1String("time")).toString();
    if (QDateTime::fromString(b->time, Qt::ISODate).isNull()) {
        *message = "measurement.json: time is missing or not an ISO 8601 date";
        return BUNDLE_ERR_READ;
    }
    const QJsonObject peak = o.value(QLatin1String("peak")).toObject();
    double peakFrequency = 0.0, peakLevel = 0.0;
    bool levelPresent = false;
    bool peakPresent = false;
    if (!OptionalNumber(peak, "frequency_hz", &peakFrequency, &peakPresent, message) ||
        !OptionalNumber(peak, "level_db", &peakLevel, &levelPresent, message)) {
        return BUNDLE_ERR_READ;
    }
    const QJsonValue cursor = o.value(QLatin1String("cursor"));
    if (cursor.isObject()) {
        double from = 0.0;
        if (!NumberField(cursor.toObject(), "from_index", &from, message, "cursor.")) {
            return BUNDLE_ERR_READ;
        }
        if (!(from >= 0.0 && from < kBins && from == std::trunc(from))) {
            *message = "measurement.json: cursor.from_index is not a bin";
            return BUNDLE_ERR_READ;
        }
        b->hasCursor = true;
        b->cursorFrom = static_cast<int>(from);
    } else if (!cursor.isNull() && !cursor.isUndefined()) {
        *message = "measurement.json: cursor is neither an object nor null";
        return BUNDLE_ERR_READ;
    }

    if (!ReadWav(Path(dir, kCaptureName), b->capture.data(), kCaptureSamples, message)) {
        return BUNDLE_ERR_READ;
    }
    if (b->kind == MEASURE_LOOPBACK &&
        !ReadWav(Path(dir, kToneName), b->tone.data(), kToneSamples, message)) {
        return BUNDLE_ERR_READ;
    }
    // Listed only where a file's samples were finer than capture.wav holds; then its figures are
    // of those samples and it must be there.
    b->hasRecording = b->kind == MEASURE_FILE &&
                      o.value(QLatin1String("files")).toObject().contains(QLatin1String("recording"));
    if (b->hasRecording && !QFileInfo(Path(dir, kRecordingName)).isFile()) {
        *message = std::string(kRecordingName) + " is missing";
        return BUNDLE_ERR_READ;
    }
    if (b->hasRecording &&
        !ReadDoubleWav(Path(dir, kRecordingName), b->recording.data(), kCaptureSamples, message)) {
        return BUNDLE_ERR_READ;
    }
    std::vector<double> spectrum, waveform;
    if (!ReadCsv(Path(dir, kSpectrumName), kSpectrumHeader, kBins, 4, &spectrum, message) ||
        !ReadCsv(Path(dir, kWaveformName), kWaveformHeader, kBlockSamples, 3, &waveform, message)) {
        return BUNDLE_ERR_READ;
    }

    // The text files and the JSON must be what the capture gives: a file edited or taken from
    // another measurement would show figures the capture does not hold.
    RunChain(b->capture.data(), divisor, &b->chain);
    const Chain &c = b->chain;
    for (int j = 0; j < kBins; j++) {
        const double *row = &spectrum[static_cast<size_t>(j) * 4];
        if (row[1] != j * c.dF || row[2] != c.modulo[j] || row[3] != c.moduloDB[j]) {
            *message = "spectrum.csv line " + std::to_string(j + 2) + " is not the spectrum of capture.wav";
            return BUNDLE_ERR_READ;
        }
    }
    for (int n = 0; n < kBlockSamples; n++) {
        const double *row = &waveform[static_cast<size_t>(n) * 3];
        if (row[1] != n * kMsPerSample || row[2] != c.block[n]) {
            *message = "waveform.csv line " + std::to_string(n + 2) + " is not the block of capture.wav";
            return BUNDLE_ERR_READ;
        }
    }
    const Peak p = LargestPeak(c);
    const bool levelSame = levelPresent ? p.level == peakLevel : !std::isfinite(p.level);
    // A peak given as null (the command gives none for a file whose figures failed) is not
    // compared.
    if (peakPresent && (p.frequency != peakFrequency || !levelSame)) {
        *message = "measurement.json: the peak does not match capture.wav";
        return BUNDLE_ERR_READ;
    }
    if (!b->hasCursor) b->cursorFrom = p.bin;
    return 0;
}

}  // namespace

int SaveMeasurement(const char *dir, bool withWindow, std::string *message) {
    std::string ignored;
    if (!message) message = &ignored;
    if (!dir || !*dir) {
        *message = "No folder given to save the measurement in";
        return BUNDLE_ERR_WRITE;
    }
    const int kind = MeasuredKind;
    if ((kind != MEASURE_CAPTURE && kind != MEASURE_LOOPBACK && kind != MEASURE_FILE) || dF == 0.0) {
        *message = "Nothing to save: make a capture or a loopback first";
        return BUNDLE_ERR_NOTHING;
    }
    const QString target = QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(dir)).absoluteFilePath());
    const std::string shown = QDir::toNativeSeparators(target).toStdString();
    const QFileInfo targetInfo(target);
    const QString parent = targetInfo.absolutePath();
    if (!QFileInfo(parent).isDir()) {
        *message = "Cannot save in " + shown + ": the folder " +
                   QDir::toNativeSeparators(parent).toStdString() + " does not exist";
        return BUNDLE_ERR_WRITE;
    }
    if (targetInfo.exists()) {
        const QDir existing(target);
        if (!targetInfo.isDir() ||
            (!existing.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) &&
             !QFileInfo(Path(target, kJsonName)).isFile())) {
            *message = "Cannot save in " + shown + ": it exists and is not a saved measurement";
            return BUNDLE_ERR_WRITE;
        }
    }

    // Everything goes into a hidden sibling first; it is removed on any failure.
    QTemporaryDir temp(parent + QLatin1String("/.") + targetInfo.fileName() +
                       QLatin1String(".saving-XXXXXX"));
    if (!temp.isValid()) {
        *message = "Cannot save in " + shown + ": " + temp.errorString().toStdString();
        return BUNDLE_ERR_WRITE;
    }
    const QString t = temp.path();

    static Chain c;  // 40 kB: kept off the stack
    RunChain(wave, DivisorOf(kind), &c);
    // A file measured at more than 16 bits: its figures are of samples capture.wav cannot hold.
    bool wider = false;
    for (int i = 0; i < kCaptureSamples && !wider; i++) {
        wider = Capture[i] != static_cast<double>(wave[i]) / kCaptureDivisor;
    }
    const QDateTime now = QDateTime::currentDateTime();

    // The keys of record measure --json, and what reopening needs besides.
    QJsonObject o = MeasurementJson();
    o.insert("format_version", BUNDLE_FORMAT_VERSION);
    o.insert("program_version", RECORD_VERSION);
    o.insert("time", now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate));
    o.insert("block_divisor", DivisorOf(kind));
    if (withWindow) {
        o.insert("tone_field_hz", CtrlDouble(MAIN_TONE_FREQ));
        int plot = -1, index = 0;
        GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, kCursor, &plot, &index);
        const double f = CtrlDouble(MAIN_PEAK_FREQ);
        const int from = ReadoutOrigin(index, f);
        o.insert("cursor", QJsonObject{{"index", index},
                                       {"from_index", from >= 0 ? from : index},
                                       {"frequency_hz", f},
                                       {"level_db", CtrlDouble(MAIN_PEAK_LEVEL)}});
    } else {
        o.insert("tone_field_hz", QJsonValue());
        o.insert("cursor", QJsonValue());
    }
    QJsonObject files{{"capture", kCaptureName}, {"spectrum", kSpectrumName}, {"waveform", kWaveformName}};
    if (kind == MEASURE_LOOPBACK) files.insert("tone", kToneName);
    if (wider) files.insert("recording", kRecordingName);
    if (withWindow) files.insert("panel", kPanelName);
    o.insert("files", files);

    if (!WriteWav(Path(t, kCaptureName), wave, kCaptureSamples, message) ||
        (kind == MEASURE_LOOPBACK && !WriteWav(Path(t, kToneName), wave_out, kToneSamples, message)) ||
        (wider && !WriteDoubleWav(Path(t, kRecordingName), Capture, kCaptureSamples, message)) ||
        !WriteText(Path(t, kSpectrumName), SpectrumCsv(), message) ||
        !WriteText(Path(t, kWaveformName), WaveformCsv(c.block), message)) {
        *message = "Cannot save in " + shown + ": " + *message;
        return BUNDLE_ERR_WRITE;
    }
    if (withWindow && SavePanelImage(mainPanel, QFile::encodeName(Path(t, kPanelName)).constData()) != 0) {
        *message = "Cannot save in " + shown + ": the picture of the panel could not be written";
        return BUNDLE_ERR_WRITE;
    }
    // Written last: a folder holding measurement.json is a complete bundle.
    if (!WriteText(Path(t, kJsonName), QString::fromUtf8(QJsonDocument(o).toJson()), message)) {
        *message = "Cannot save in " + shown + ": " + *message;
        return BUNDLE_ERR_WRITE;
    }

    // The temporary folder is private to its owner; the bundle gets what a new folder gets.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(QFile::encodeName(t).constData(), 0777 & ~mask);

    // An earlier bundle of that name is moved aside, not deleted, until the new one is in place.
    QString aside;
    if (targetInfo.exists()) {
        QTemporaryDir asideDir(parent + QLatin1String("/.") + targetInfo.fileName() +
                               QLatin1String(".old-XXXXXX"));
        if (!asideDir.isValid()) {
            *message = "Cannot save in " + shown + ": " + asideDir.errorString().toStdString();
            return BUNDLE_ERR_WRITE;
        }
        aside = asideDir.path();
        asideDir.setAutoRemove(false);
        QDir().rmdir(aside);
        if (std::rename(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData()) != 0) {
            *message = "Cannot save in " + shown + ": the earlier measurement there cannot be replaced";
            return BUNDLE_ERR_WRITE;
        }
    }
    if (std::rename(QFile::encodeName(t).constData(), QFile::encodeName(target).constData()) != 0) {
        const std::string why = std::strerror(errno);
        if (!aside.isEmpty()) std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(target).constData());
        *message = "Cannot save in " + shown + ": " + why;
        return BUNDLE_ERR_WRITE;
    }
    temp.setAutoRemove(false);
    if (!aside.isEmpty()) QDir(aside).removeRecursively();
    *message = "Saved the measurement in " + shown;
    return 0;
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

// ---- reference trace ----

void DrawReference(void) {
    if (!g_hasReference) return;
    // Drawn after the spectrum, so that the cursor stays on the spectrum's plot.
    g_referencePlot = PlotY(mainPanel, MAIN_SPECTRUM_GRAPH, g_reference, kBins, DATA_DOUBLE,
                            PLOT_THIN_LINE, POINT_NONE, LINE_DASH, 1, kReferenceColor);
}

int UseReference(void) {
    if (dF == 0.0) return BUNDLE_ERR_NOTHING;
    // A handle left from before the last spectrum was deleted with it: deleting it again is
    // a no-op.
    if (g_referencePlot >= 0) DeleteGraphPlot(mainPanel, MAIN_SPECTRUM_GRAPH, g_referencePlot, DRAW_LATER);
    std::memcpy(g_reference, ModuloDB, sizeof g_reference);
    g_hasReference = true;
    DrawReference();
    return 0;
}

void ClearReferenceTrace(void) {
    g_hasReference = false;
    if (g_referencePlot >= 0) DeleteGraphPlot(mainPanel, MAIN_SPECTRUM_GRAPH, g_referencePlot, DRAW_NOW);
    g_referencePlot = -1;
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

// A folder that is empty, new or a bundle becomes the bundle; any other folder (the home
// folder, a folder of measurements) gets a new bundle inside it, named after the time.
void Save(int, int, void *, int) {
    if ((MeasuredKind != MEASURE_CAPTURE && MeasuredKind != MEASURE_LOOPBACK &&
         MeasuredKind != MEASURE_FILE) || dF == 0.0) {
        SetStatus("Nothing to save: make a capture or a loopback first.");
        return;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s", LastFolder().c_str());
    const int chosen = DirSelectPopup("Save measurement in folder", 1, path, sizeof path);
    if (chosen != 1) {
        if (chosen < 0) SetStatus("Not saved: the folder name is too long.");
        return;
    }
    QString target = QString::fromLocal8Bit(path);
    const QFileInfo info(target);
    if (info.isDir() && !QFileInfo(Path(target, kJsonName)).isFile() &&
        !QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        target = Path(target, "") + QDateTime::currentDateTime().toString(
                                        QStringLiteral("'measurement-'yyyyMMdd-HHmmss"));
    }
    std::string message;
    if (SaveMeasurement(QFile::encodeName(target).constData(), true, &message) == 0) {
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

void Reference(int, int, void *, int) {
    if (UseReference() != 0) {
        SetStatus("No spectrum to keep as a reference yet: make a measurement or open one first.");
        return;
    }
    SetStatus("The spectrum shown is kept as the reference (dashed grey) until File > Clear reference.");
}

void ClearReference(int, int, void *, int) {
    const bool had = g_hasReference;
    ClearReferenceTrace();
    SetStatus(had ? "Reference cleared." : "There is no reference to clear.");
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
