// Saved measurements: writing the buffers as a folder of WAV, CSV and JSON files and reading
// such a folder back, with no window needed (the window's part: bundle_window.cpp).
#include "app/core/bundle.h"
#include "app/core/bundle_files.h"

#include <sndfile.h>
#include <sys/stat.h>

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

#include "app/core/buffers.h"
#include "app/core/measurement_json.h"
#include "app/core/measurement.h"

#ifndef RECORD_VERSION
#define RECORD_VERSION "0.0.0"
#endif

using namespace bundle_files;

// The readout block's divisor: a loopback's is the tone's, a capture's and a file's full scale.
double bundle_files::DivisorOf(int kind) {
    return kind == MEASURE_LOOPBACK ? kLoopbackDivisor : kCaptureDivisor;
}
const char *bundle_files::KindName(int kind) {
    return kind == MEASURE_LOOPBACK ? "loopback" : kind == MEASURE_FILE ? "file" : "capture";
}
QString bundle_files::Path(const QString &dir, const char *name) {
    return dir + QLatin1Char('/') + QLatin1String(name);
}

namespace {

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

QString Number(double value) { return QString::number(value, 'g', 17); }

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
        *message = name + " is not 64-bit float mono WAV at " + std::to_string(kSampleRate) + " Hz";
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
        *message = name + " is not 16-bit mono WAV at " + std::to_string(kSampleRate) + " Hz";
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

}  // namespace

int bundle_files::ReadBundle(const QString &dir, Loaded *b, std::string *message) {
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

int SaveBundle(const char *dir, const BundleWindow *window, std::string *message) {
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
    if (window) {
        o.insert("tone_field_hz", window->toneFieldHz);
        o.insert("cursor", QJsonObject{{"index", window->cursorIndex},
                                       {"from_index", window->cursorFrom},
                                       {"frequency_hz", window->cursorHz},
                                       {"level_db", window->cursorDb}});
    } else {
        o.insert("tone_field_hz", QJsonValue());
        o.insert("cursor", QJsonValue());
    }
    QJsonObject files{{"capture", kCaptureName}, {"spectrum", kSpectrumName}, {"waveform", kWaveformName}};
    if (kind == MEASURE_LOOPBACK) files.insert("tone", kToneName);
    if (wider) files.insert("recording", kRecordingName);
    if (window) files.insert("panel", kPanelName);
    o.insert("files", files);

    if (!WriteWav(Path(t, kCaptureName), wave, kCaptureSamples, message) ||
        (kind == MEASURE_LOOPBACK && !WriteWav(Path(t, kToneName), wave_out, kToneSamples, message)) ||
        (wider && !WriteDoubleWav(Path(t, kRecordingName), Capture, kCaptureSamples, message)) ||
        !WriteText(Path(t, kSpectrumName), SpectrumCsv(), message) ||
        !WriteText(Path(t, kWaveformName), WaveformCsv(c.block), message)) {
        *message = "Cannot save in " + shown + ": " + *message;
        return BUNDLE_ERR_WRITE;
    }
    if (window && window->savePicture(QFile::encodeName(Path(t, kPanelName)).constData()) != 0) {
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
