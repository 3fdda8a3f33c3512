// Saved measurements: writing the buffers as a folder of WAV, CSV and JSON files and reading
// such a folder back, with no window needed (the window's part: bundle_window.cpp).
#include "app/core/bundle.h"
#include "app/core/bundle_files.h"
#include "app/core/bundle_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <algorithm>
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

// A WAV's header as libsndfile writes it is 44 bytes (80 with a float's PEAK chunk); a few
// other chunks a tool adds fit in the rest.
constexpr std::int64_t kWavHeaderBudget = 4096;
// One CSV field: a double in 17 significant digits is at most 24 characters.
constexpr std::int64_t kCsvFieldBudget = 32;
constexpr std::int64_t kJsonBudget = 1 << 20;    // one is about 4 kB
constexpr std::int64_t kPanelBudget = 64 << 20;  // a panel's picture at a scale of 2 is about 1 MB
constexpr int kLowestToneBin = 1;                // the loopback's tones: bins 1 to 1023
constexpr int kHighestToneBin = kBins - 1;

// The figures of record measure --json that come from the capture alone.
constexpr const char *kFigureKeys[] = {"fundamental", "harmonics", "thd_db", "thd_percent",
                                       "thd_n_db", "thd_n_percent", "snr_db", "noise_dbfs",
                                       "dc_offset", "loopback"};

// Every file a bundle holds besides measurement.json, in the order they are checked.
constexpr const char *kDataNames[] = {kCaptureName, kToneName, kRecordingName, kSpectrumName,
                                      kWaveformName, kPanelName};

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

QString Sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// ---- WAV through libsndfile, in memory: a file is read once, within its budget ----

struct MemoryFile {
    QByteArray bytes;
    sf_count_t at = 0;
};

sf_count_t MemoryLength(void *user) { return static_cast<MemoryFile *>(user)->bytes.size(); }
sf_count_t MemorySeek(sf_count_t offset, int whence, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    const sf_count_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
    if (offset > 0 && base > INT64_MAX - offset) return -1;
    const sf_count_t to = base + offset;
    if (to < 0) return -1;
    m->at = to;
    return to;
}
sf_count_t MemoryRead(void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    if (count <= 0 || m->at >= m->bytes.size()) return 0;
    const sf_count_t n = std::min<sf_count_t>(count, m->bytes.size() - m->at);
    std::memcpy(ptr, m->bytes.constData() + m->at, static_cast<size_t>(n));
    m->at += n;
    return n;
}
sf_count_t MemoryWrite(const void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<MemoryFile *>(user);
    if (count <= 0) return 0;
    if (m->at > m->bytes.size()) m->bytes.resize(static_cast<qsizetype>(m->at), '\0');
    const sf_count_t end = m->at + count;
    if (end > m->bytes.size()) m->bytes.resize(static_cast<qsizetype>(end));
    std::memcpy(m->bytes.data() + m->at, ptr, static_cast<size_t>(count));
    m->at = end;
    return count;
}
sf_count_t MemoryTell(void *user) { return static_cast<MemoryFile *>(user)->at; }

SF_VIRTUAL_IO kMemoryIo = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};

// The WAV libsndfile writes of samples (short or double), or empty.
template <typename Sample>
QByteArray WavBytes(const Sample *samples, int count, int subformat) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | subformat;
    MemoryFile m;
    SNDFILE *file = sf_open_virtual(&kMemoryIo, SFM_WRITE, &info, &m);
    if (!file) return {};
    sf_count_t written = 0;
    if constexpr (sizeof(Sample) == sizeof(int16_t)) {
        written = sf_writef_short(file, samples, count);
    } else {
        written = sf_writef_double(file, samples, count);
    }
    if (sf_close(file) != 0 || written != count) return {};
    return m.bytes;
}

// Reads exactly count mono samples at the format's rate from a WAV of the given subformat.
template <typename Sample>
bool ReadWav(const Files &files, const char *name, int subformat, const char *what, Sample *samples,
             int count, std::string *message) {
    const auto found = files.find(name);
    if (found == files.end()) {
        *message = std::string(name) + " is missing";
        return false;
    }
    MemoryFile m{found->second, 0};
    SF_INFO info{};
    SNDFILE *file = sf_open_virtual(&kMemoryIo, SFM_READ, &info, &m);
    if (!file) {
        *message = std::string(name) + " is not a WAV file that can be read: " + sf_strerror(nullptr);
        return false;
    }
    bool ok = false;
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV ||
        (info.format & SF_FORMAT_SUBMASK) != subformat || info.channels != 1 ||
        info.samplerate != kSampleRate) {
        *message = std::string(name) + " is not " + what + " mono WAV at " + std::to_string(kSampleRate) + " Hz";
    } else if (info.frames != count) {
        *message = std::string(name) + " holds " + std::to_string(info.frames) + " samples, not " +
                   std::to_string(count) + " (truncated?)";
    } else {
        sf_count_t got = 0;
        if constexpr (sizeof(Sample) == sizeof(int16_t)) {
            got = sf_readf_short(file, samples, count);
        } else {
            got = sf_readf_double(file, samples, count);
        }
        ok = got == count;
        if (!ok) *message = std::string(name) + " is truncated: fewer samples could be read than its header says";
        for (int i = 0; i < count && ok; i++) ok = std::isfinite(static_cast<double>(samples[i]));
        if (got == count && !ok) *message = std::string(name) + " holds a sample that is not a number";
    }
    sf_close(file);
    return ok;
}

// ---- CSV: plain numbers, one row a line; Qt has no CSV writer and these hold only numbers ----

QByteArray SpectrumCsv() {
    QString text;
    QTextStream out(&text);
    out << kSpectrumHeader << '\n';
    for (int j = 0; j < kBins; j++) {
        out << j << ',' << Number(j * dF) << ',' << Number(Modulo[j]) << ',' << Number(ModuloDB[j])
            << '\n';
    }
    out.flush();
    return text.toUtf8();
}

QByteArray WaveformCsv(const double *block) {
    QString text;
    QTextStream out(&text);
    out << kWaveformHeader << '\n';
    for (int n = 0; n < kBlockSamples; n++) {
        out << n << ',' << Number(n * kMsPerSample) << ',' << Number(block[n]) << '\n';
    }
    out.flush();
    return text.toUtf8();
}

std::int64_t CsvBudget(int rows, int columns) { return (rows + 1) * (columns * kCsvFieldBudget + 2); }

// Reads a CSV of numbers strictly: the exact header, then exactly rows lines of columns
// fields, each a number; the integers in column 0 count up from 0. values gets them row by row.
bool ReadCsv(const Files &files, const char *name, const char *header, int rows, int columns,
             std::vector<double> *values, std::string *message) {
    const auto found = files.find(name);
    if (found == files.end()) {
        *message = std::string(name) + " is missing";
        return false;
    }
    QStringList lines = QString::fromUtf8(found->second).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    }
    if (lines.isEmpty() || lines.first() != QLatin1String(header)) {
        *message = std::string(name) + " does not parse: line 1 is not \"" + header + "\"";
        return false;
    }
    if (lines.size() != rows + 1) {
        *message = std::string(name) + " does not parse: " + std::to_string(lines.size() - 1) +
                   " rows, not " + std::to_string(rows);
        return false;
    }
    values->assign(static_cast<size_t>(rows) * columns, 0.0);
    for (int r = 0; r < rows; r++) {
        const QStringList fields = lines[r + 1].split(QLatin1Char(','));
        const std::string where = std::string(name) + " does not parse: line " + std::to_string(r + 2);
        if (fields.size() != columns) {
            *message = where + " has " + std::to_string(fields.size()) + " fields, not " +
                       std::to_string(columns);
            return false;
        }
        for (int c = 0; c < columns; c++) {
            bool ok = false;
            const double v = fields[c].toDouble(&ok);
            if (!ok) {
                *message = where + ": \"" + fields[c].left(40).toStdString() + "\" is not a number";
                return false;
            }
            (*values)[static_cast<size_t>(r) * columns + c] = v;
        }
        if ((*values)[static_cast<size_t>(r) * columns] != r) {
            *message = where + " is numbered " + fields[0].left(40).toStdString() + ", not " +
                       std::to_string(r);
            return false;
        }
    }
    return true;
}

// ---- measurement.json's fields, each checked for its type and range ----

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

bool IsBin(double v) { return v >= 0.0 && v < kBins && v == std::trunc(v); }

// underruns and overruns: counts, or null where no device was used.
bool CountOrNull(const QJsonObject &o, const char *key, std::string *message) {
    const QJsonValue v = o.value(QLatin1String(key));
    const double n = v.toDouble(-1.0);
    if (v.isNull() || (v.isDouble() && n >= 0.0 && n <= 4294967295.0 && n == std::trunc(n))) return true;
    *message = std::string("measurement.json: ") + key + " is neither a count nor null";
    return false;
}

// The compact text of one key's value, so that figures compare as they were written.
QByteArray ValueText(const QJsonObject &o, const char *key) {
    return QJsonDocument(QJsonObject{{QLatin1String(key), o.value(QLatin1String(key))}})
        .toJson(QJsonDocument::Compact);
}

// The figures of samples (Capture's units) against a tone, computed as the measurement does,
// without changing what the program holds.
QJsonObject FiguresOf(const double *samples, double toneHz) {
    static std::vector<double> keptCapture;  // 64 kB: kept off the stack
    keptCapture.assign(Capture, Capture + MEASURE_SAMPLES);
    const MeasureFigures keptFigures = Figures;
    const std::vector<MeasureWarning> keptWarnings = CaptureWarnings, keptNotes = CaptureNotes;
    const double keptToneHz = MeasuredToneHz, keptToneDbfs = MeasuredToneDbfs;
    const int keptKind = MeasuredKind;
    std::memcpy(Capture, samples, sizeof Capture);
    // As a file: the figures alone, without asking the sound devices what they used.
    MeasuredKind = MEASURE_FILE;
    ComputeFigures(toneHz, ToneLevelDbfs());
    const QJsonObject o = MeasurementJson();
    std::memcpy(Capture, keptCapture.data(), sizeof Capture);
    Figures = keptFigures;
    CaptureWarnings = keptWarnings;
    CaptureNotes = keptNotes;
    MeasuredToneHz = keptToneHz;
    MeasuredToneDbfs = keptToneDbfs;
    MeasuredKind = keptKind;
    return o;
}

// ---- putting right what an interrupted save left ----

// Holds an exclusive lock on a folder while a save or a clean-up changes what is in it, so that
// two programs saving beside each other do not take each other's temporary folders for
// leftovers. A killed program's lock goes with it.
class FolderLock {
public:
    FolderLock(const QString &dir, bool wait) {
        fd_ = open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool IsRealDir(const QString &path) {
    struct stat st{};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsBundleFileName(const QString &name) {
    if (name == QLatin1String(kJsonName) || name == QLatin1String(kJsonPartName)) return true;
    for (const char *n : kDataNames) {
        if (name == QLatin1String(n)) return true;
    }
    return false;
}

QStringList Entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// A folder of a bundle's files and nothing else (or empty): all a save ever leaves, so the
// only kind a clean-up removes or a save replaces.
bool OnlyBundleFiles(const QString &dir) {
    for (const QString &e : Entries(dir)) {
        if (!IsBundleFileName(e) || IsRealDir(dir + QLatin1Char('/') + e)) return false;
    }
    return true;
}

bool RemoveLeftover(const QString &path) {
    if (!IsRealDir(path) || !OnlyBundleFiles(path)) return false;
    return QDir(path).removeRecursively();
}

// In parent: the leftovers of saves of name (every name when name is empty).
void RecoverIn(const QString &parent, const QString &name) {
    static const QRegularExpression leftover(QStringLiteral("^\\.(.+)\\.(saving|old)-[A-Za-z0-9]{6}$"));
    std::map<QString, std::vector<QString>> saving, old;  // by the name they were saved as
    for (const QString &e : Entries(parent)) {
        const QRegularExpressionMatch m = leftover.match(e);
        if (!m.hasMatch() || (!name.isEmpty() && m.captured(1) != name)) continue;
        (m.captured(2) == QLatin1String("old") ? old : saving)[m.captured(1)].push_back(parent + QLatin1Char('/') + e);
    }
    for (auto &[target, olds] : old) {
        const QString place = parent + QLatin1Char('/') + target;
        // Moved aside where the swap was not available, and the new one never came: put back.
        if (!bundle_read::Exists(place)) {
            for (const QString &o : olds) {
                if (IsRealDir(o) && QFileInfo(Path(o, kJsonName)).isFile() &&
                    std::rename(QFile::encodeName(o).constData(), QFile::encodeName(place).constData()) == 0) {
                    break;
                }
            }
        }
        for (const QString &o : olds) RemoveLeftover(o);
    }
    for (auto &[target, paths] : saving) {
        for (const QString &p : paths) RemoveLeftover(p);
    }
}

// ---- writing ----

std::string Errno() { return std::strerror(errno); }

bool WriteFile(const QString &path, const QByteArray &bytes, std::string *message) {
    const std::string name = QFileInfo(path).fileName().toStdString();
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *message = "cannot write " + name + ": " + Errno();
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *message = "cannot write " + name + ": " + (n < 0 ? Errno() : std::string("the disk took no more"));
            close(fd);
            return false;
        }
        done += n;
    }
    // On the disk before the folder is swapped in, so that a crash cannot swap in empty files.
    if (fsync(fd) != 0 || close(fd) != 0) {
        *message = "cannot write " + name + ": " + Errno();
        return false;
    }
    return true;
}

// Removes a save's temporary folder unless told to keep it.
class TemporaryFolder {
public:
    explicit TemporaryFolder(QString path) : path_(std::move(path)) {}
    ~TemporaryFolder() {
        if (!path_.isEmpty()) RemoveLeftover(path_);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    const QString &path() const { return path_; }
    void keep() { path_.clear(); }

private:
    QString path_;
};

// A new hidden folder ".NAME<mark>XXXXXX" in parent, or "" with errno set.
QString MakeHidden(const QString &parent, const QString &name, const char *mark) {
    QByteArray pattern = QFile::encodeName(parent + QLatin1String("/.") + name + QLatin1String(mark) +
                                           QLatin1String("XXXXXX"));
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return QFile::decodeName(pattern);
}

QString MadeText(std::time_t made, const char *pattern) {
    return QDateTime::fromSecsSinceEpoch(made).toString(QString::fromLatin1(pattern));
}

}  // namespace

std::int64_t bundle_files::Budget(const std::string &name) {
    if (name == kJsonName) return kJsonBudget;
    if (name == kCaptureName) return kCaptureSamples * 2 + kWavHeaderBudget;
    if (name == kToneName) return kToneSamples * 2 + kWavHeaderBudget;
    if (name == kRecordingName) return kCaptureSamples * 8 + kWavHeaderBudget;
    if (name == kSpectrumName) return CsvBudget(kBins, 4);
    if (name == kWaveformName) return CsvBudget(kBlockSamples, 3);
    if (name == kPanelName) return kPanelBudget;
    return 0;
}

void bundle_files::RecoverLeftovers(const QString &dir) {
    const QFileInfo info(dir);
    const QString parent = info.absolutePath();
    {
        const FolderLock lock(parent, false);  // a save going on there is not disturbed
        if (lock.held()) RecoverIn(parent, info.fileName());
    }
    if (IsRealDir(dir)) {
        const FolderLock lock(dir, false);
        if (lock.held()) RecoverIn(dir, QString());
    }
}

int bundle_files::ReadBundle(const QString &dir, Loaded *b, std::string *message) {
    const std::string shown = QDir::toNativeSeparators(dir).toStdString();
    RecoverLeftovers(dir);
    if (!QFileInfo::exists(dir)) {
        *message = "No saved measurement at " + shown + ": the folder does not exist";
        return BUNDLE_ERR_READ;
    }
    if (!QFileInfo(dir).isDir()) {
        *message = shown + " is a file; a saved measurement is a folder";
        return BUNDLE_ERR_READ;
    }
    Files files;
    if (!bundle_read::Exists(Path(dir, kJsonName))) {
        *message = shown + " is not a saved measurement: measurement.json is missing";
        return BUNDLE_ERR_READ;
    }
    std::vector<const char *> names{kJsonName};
    names.insert(names.end(), std::begin(kDataNames), std::end(kDataNames));
    for (const char *name : names) {
        const QString path = Path(dir, name);
        if (name != names.front() && !bundle_read::Exists(path)) continue;
        std::string why;
        if (!bundle_read::ReadRegularFile(path, Budget(name), &files[name], &why)) {
            *message = std::string(name) + " " + why;
            return BUNDLE_ERR_READ;
        }
    }
    return CheckBundle(files, b, message);
}

int bundle_files::CheckBundle(const Files &files, Loaded *b, std::string *message) {
    const auto jsonFile = files.find(kJsonName);
    if (jsonFile == files.end()) {
        *message = "measurement.json is missing";
        return BUNDLE_ERR_READ;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(jsonFile->second, &parseError);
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
        *message = "measurement.json was saved in format " + Number(version).toStdString() +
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
    // A failed measurement is never saved: one that says it failed holds no reading.
    const QJsonValue error = o.value(QLatin1String("error"));
    if (!error.isNull() && !error.isUndefined()) {
        *message = "measurement.json records a measurement that failed (" +
                   error.toString().left(200).toStdString() + "), which holds no reading";
        return BUNDLE_ERR_READ;
    }
    double rate = 0.0, samples = 0.0;
    if (!NumberField(o, "sample_rate_hz", &rate, message) || !NumberField(o, "samples", &samples, message)) {
        return BUNDLE_ERR_READ;
    }
    if (rate != kSampleRate || samples != kCaptureSamples) {
        *message = "measurement.json: sample_rate_hz and samples are not " + std::to_string(kSampleRate) +
                   " and " + std::to_string(kCaptureSamples) + ", the format this program measures in";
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
        !OptionalNumber(o, "tone_hz", &b->toneHz, &present, message) ||
        !CountOrNull(o, "underruns", message) || !CountOrNull(o, "overruns", message)) {
        return BUNDLE_ERR_READ;
    }
    if (!present) b->toneHz = 0.0;
    if (b->hasToneField && !(b->toneFieldHz >= 0.0 && b->toneFieldHz <= kSampleRate / 2.0)) {
        *message = "measurement.json: tone_field_hz " + Number(b->toneFieldHz).toStdString() +
                   " is outside 0 to " + std::to_string(kSampleRate / 2) + " Hz";
        return BUNDLE_ERR_READ;
    }
    // A loopback played the tone of a bin; a file names a tone within the band, or none.
    int toneBin = 0;
    if (b->kind == MEASURE_LOOPBACK) {
        toneBin = ToneBin(b->toneHz);
        if (!present || toneBin < kLowestToneBin || toneBin > kHighestToneBin ||
            BinFrequency(toneBin) != b->toneHz) {
            *message = "measurement.json: tone_hz " + (present ? Number(b->toneHz).toStdString() : "null") +
                       " is not the frequency of a bin from " + std::to_string(kLowestToneBin) + " to " +
                       std::to_string(kHighestToneBin) + ", as a loopback plays";
            return BUNDLE_ERR_READ;
        }
    } else if (present && !(b->kind == MEASURE_FILE && b->toneHz > 0.0 && b->toneHz < kSampleRate / 2.0)) {
        *message = "measurement.json: tone_hz " + Number(b->toneHz).toStdString() +
                   (b->kind == MEASURE_FILE ? " is not within 0 to 22050 Hz" : " is given, but a capture plays none");
        return BUNDLE_ERR_READ;
    }
    b->time = o.value(QLatin1String("time")).toString();
    const QDateTime made = QDateTime::fromString(b->time, Qt::ISODate);
    if (made.isNull()) {
        *message = "measurement.json: time is missing or not an ISO 8601 date";
        return BUNDLE_ERR_READ;
    }
    b->made = static_cast<std::time_t>(made.toSecsSinceEpoch());
    const QJsonObject peak = o.value(QLatin1String("peak")).toObject();
    double peakFrequency = 0.0, peakLevel = 0.0, peakBin = 0.0;
    bool levelPresent = false, peakPresent = false, binPresent = false;
    if (!OptionalNumber(peak, "frequency_hz", &peakFrequency, &peakPresent, message) ||
        !OptionalNumber(peak, "level_db", &peakLevel, &levelPresent, message)) {
        return BUNDLE_ERR_READ;
    }
    if (peak.contains(QLatin1String("bin")) && !OptionalNumber(peak, "bin", &peakBin, &binPresent, message)) {
        return BUNDLE_ERR_READ;
    }
    const QJsonValue cursor = o.value(QLatin1String("cursor"));
    if (cursor.isObject()) {
        double from = 0.0, index = 0.0;
        if (!NumberField(cursor.toObject(), "from_index", &from, message, "cursor.")) {
            return BUNDLE_ERR_READ;
        }
        if (!IsBin(from)) {
            *message = "measurement.json: cursor.from_index is not a bin";
            return BUNDLE_ERR_READ;
        }
        if (cursor.toObject().contains(QLatin1String("index")) &&
            (!NumberField(cursor.toObject(), "index", &index, message, "cursor.") || !IsBin(index))) {
            *message = "measurement.json: cursor.index is not a bin";
            return BUNDLE_ERR_READ;
        }
        b->hasCursor = true;
        b->cursorFrom = static_cast<int>(from);
    } else if (!cursor.isNull() && !cursor.isUndefined()) {
        *message = "measurement.json: cursor is neither an object nor null";
        return BUNDLE_ERR_READ;
    }
    const QJsonValue sums = o.value(QLatin1String("sha256"));
    if (!sums.isUndefined() && !sums.isObject()) {
        *message = "measurement.json: sha256 is not an object";
        return BUNDLE_ERR_READ;
    }

    if (!ReadWav(files, kCaptureName, SF_FORMAT_PCM_16, "16-bit", b->capture.data(), kCaptureSamples, message)) {
        return BUNDLE_ERR_READ;
    }
    if (b->kind == MEASURE_LOOPBACK &&
        !ReadWav(files, kToneName, SF_FORMAT_PCM_16, "16-bit", b->tone.data(), kToneSamples, message)) {
        return BUNDLE_ERR_READ;
    }
    // Listed only where a file's samples were finer than capture.wav holds; then its figures are
    // of those samples and it must be there.
    const QJsonObject listed = o.value(QLatin1String("files")).toObject();
    b->hasRecording = b->kind == MEASURE_FILE && listed.contains(QLatin1String("recording"));
    if (b->hasRecording &&
        !ReadWav(files, kRecordingName, SF_FORMAT_DOUBLE, "64-bit float", b->recording.data(), kCaptureSamples,
                 message)) {
        return BUNDLE_ERR_READ;
    }
    std::vector<double> spectrum, waveform;
    if (!ReadCsv(files, kSpectrumName, kSpectrumHeader, kBins, 4, &spectrum, message) ||
        !ReadCsv(files, kWaveformName, kWaveformHeader, kBlockSamples, 3, &waveform, message)) {
        return BUNDLE_ERR_READ;
    }

    // The files and the JSON must be what the capture gives: a file edited or taken from
    // another measurement would show figures the capture does not hold.
    if (b->kind == MEASURE_LOOPBACK) {
        static std::vector<int16_t> played(kToneSamples);
        SynthesiseTone(toneBin, played.data());
        if (played != b->tone) {
            *message = "tone.wav is not the tone of " + Number(b->toneHz).toStdString() +
                       " Hz that a loopback plays";
            return BUNDLE_ERR_READ;
        }
    }
    if (b->hasRecording) {
        for (int i = 0; i < kCaptureSamples; i++) {
            const double s = std::nearbyint(b->recording[i] * kCaptureDivisor);
            const int16_t clipped = static_cast<int16_t>(s > 32767.0 ? 32767.0 : s < -32768.0 ? -32768.0 : s);
            if (clipped != b->capture[i]) {
                *message = "capture.wav sample " + std::to_string(i) + " is not that of recording.wav";
                return BUNDLE_ERR_READ;
            }
        }
    }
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
    if ((peakPresent && (p.frequency != peakFrequency || !levelSame)) || (binPresent && peakBin != p.bin)) {
        *message = "measurement.json: the peak does not match capture.wav";
        return BUNDLE_ERR_READ;
    }
    // The figures are of the whole capture, not only of the block the spectrum shows.
    static std::vector<double> full(kCaptureSamples);
    for (int i = 0; i < kCaptureSamples; i++) {
        full[i] = b->hasRecording ? b->recording[i] : static_cast<double>(b->capture[i]) / kCaptureDivisor;
    }
    const QJsonObject figures = FiguresOf(full.data(), b->toneHz);
    for (const char *key : kFigureKeys) {
        if (ValueText(o, key) != ValueText(figures, key)) {
            *message = std::string(b->hasRecording ? kRecordingName : kCaptureName) +
                       " does not give the figures measurement.json holds (" + key + " differs)";
            return BUNDLE_ERR_READ;
        }
    }

    // Saved by this version: every other file has its checksum, and each file listed is there.
    if (sums.isObject()) {
        const QJsonObject sum = sums.toObject();
        for (auto it = sum.begin(); it != sum.end(); ++it) {
            if (Budget(it.key().toStdString()) == 0 || it.key() == QLatin1String(kJsonName)) {
                *message = "measurement.json: sha256 names " + it.key().left(80).toStdString() +
                           ", which is not a file of a saved measurement";
                return BUNDLE_ERR_READ;
            }
            if (files.find(it.key().toStdString()) == files.end()) {
                *message = it.key().toStdString() + " is missing";
                return BUNDLE_ERR_READ;
            }
        }
        for (const auto &[name, bytes] : files) {
            if (name == kJsonName) continue;
            const QJsonValue expected = sum.value(QString::fromStdString(name));
            if (!expected.isString()) {
                *message = name + " was not saved with this measurement: measurement.json holds no checksum of it";
                return BUNDLE_ERR_READ;
            }
            if (expected.toString() != Sha256(bytes)) {
                *message = name + " was changed after it was saved: its SHA-256 is not the one measurement.json holds";
                return BUNDLE_ERR_READ;
            }
        }
    }
    if (!b->hasCursor) b->cursorFrom = p.bin;
    return 0;
}

bool BundleWouldReplace(const char *dir) {
    if (!dir || !*dir) return false;
    const QString target = QFileInfo(QString::fromLocal8Bit(dir)).canonicalFilePath();
    return !target.isEmpty() && IsRealDir(target) && QFileInfo(Path(target, kJsonName)).isFile() &&
           OnlyBundleFiles(target);
}

int SaveBundle(const char *dir, const BundleWindow *window, std::string *message, int placement) {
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
    QString target = QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(dir)).absoluteFilePath());
    // A symlink to a folder stands for that folder; the link itself stays.
    if (QFileInfo(target).isSymLink() && QFileInfo(target).isDir()) target = QFileInfo(target).canonicalFilePath();
    const std::string shown = QDir::toNativeSeparators(target).toStdString();
    const QString parent = QFileInfo(target).absolutePath();
    const std::string fail = "Cannot save in " + shown + ": ";
    if (!QFileInfo(parent).isDir()) {
        *message = fail + QDir::toNativeSeparators(parent).toStdString() +
                   (bundle_read::Exists(parent) ? " is a file, not a folder" : " does not exist");
        return BUNDLE_ERR_WRITE;
    }
    const std::time_t made = MeasuredAt != 0 ? MeasuredAt : std::time(nullptr);

    // Where the new folder goes, and whether it takes the place of a measurement.
    QString place = target;
    bool swap = false;
    {
        const FolderLock lock(parent, true);
        RecoverIn(parent, QFileInfo(target).fileName());
    }
    if (bundle_read::Exists(target)) {
        if (!IsRealDir(target)) {
            *message = fail + "it is a file, not a folder";
            return BUNDLE_ERR_WRITE;
        }
        if (access(QFile::encodeName(target).constData(), W_OK) != 0) {
            *message = fail + "the folder cannot be written (" + Errno() + ")";
            return BUNDLE_ERR_WRITE;
        }
        {
            const FolderLock lock(target, true);
            RecoverIn(target, QString());
        }
        if (Entries(target).isEmpty()) {
            // An empty folder becomes the measurement: rename replaces it in one step.
        } else if (placement == BUNDLE_REPLACE && BundleWouldReplace(QFile::encodeName(target).constData())) {
            swap = true;
        } else {
            const QString base = QStringLiteral("measurement-") + MadeText(made, "yyyyMMdd-HHmmss");
            place = Path(target, QFile::encodeName(base).constData());
            for (int n = 2; bundle_read::Exists(place) && n < 1000; n++) {
                place = Path(target, QFile::encodeName(base + QLatin1Char('-') + QString::number(n)).constData());
            }
        }
    }
    const QString home = QFileInfo(place).absolutePath();  // the folder the rename happens in
    const QString placeName = QFileInfo(place).fileName();
    const std::string placeShown = QDir::toNativeSeparators(place).toStdString();
    const FolderLock lock(home, true);

    static Chain c;  // 40 kB: kept off the stack
    RunChain(wave, DivisorOf(kind), &c);
    // A file measured at more than 16 bits: its figures are of samples capture.wav cannot hold.
    bool wider = false;
    for (int i = 0; i < kCaptureSamples && !wider; i++) {
        wider = Capture[i] != static_cast<double>(wave[i]) / kCaptureDivisor;
    }
    Files files;
    files[kCaptureName] = WavBytes(wave, kCaptureSamples, SF_FORMAT_PCM_16);
    if (kind == MEASURE_LOOPBACK) files[kToneName] = WavBytes(wave_out, kToneSamples, SF_FORMAT_PCM_16);
    if (wider) files[kRecordingName] = WavBytes(Capture, kCaptureSamples, SF_FORMAT_DOUBLE);
    files[kSpectrumName] = SpectrumCsv();
    files[kWaveformName] = WaveformCsv(c.block);
    for (const auto &[name, bytes] : files) {
        if (bytes.isEmpty()) {
            *message = fail + "libsndfile could not encode " + name + ": " + sf_strerror(nullptr);
            return BUNDLE_ERR_WRITE;
        }
    }

    // Everything goes into a hidden sibling first; it is removed on any failure.
    const QString hidden = MakeHidden(home, placeName, kSavingMark);
    if (hidden.isEmpty()) {
        *message = fail + "cannot make a folder in " + QDir::toNativeSeparators(home).toStdString() + " (" +
                   Errno() + ")";
        return BUNDLE_ERR_WRITE;
    }
    TemporaryFolder temp(hidden);
    const QString t = temp.path();
    for (const auto &[name, bytes] : files) {
        if (!WriteFile(Path(t, name.c_str()), bytes, message)) {
            *message = fail + *message;
            return BUNDLE_ERR_WRITE;
        }
    }
    if (window) {
        std::string why;
        if (window->savePicture(QFile::encodeName(Path(t, kPanelName)).constData()) != 0 ||
            !bundle_read::ReadRegularFile(Path(t, kPanelName), kPanelBudget, &files[kPanelName], &why)) {
            *message = fail + "the picture of the panel could not be written";
            return BUNDLE_ERR_WRITE;
        }
    }

    // The keys of record measure --json, and what reopening needs besides.
    QJsonObject o = MeasurementJson();
    o.insert("format_version", BUNDLE_FORMAT_VERSION);
    o.insert("program_version", RECORD_VERSION);
    // When it was measured, not when it was saved.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(made);
    o.insert("time", when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate));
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
    QJsonObject listed{{"capture", kCaptureName}, {"spectrum", kSpectrumName}, {"waveform", kWaveformName}};
    if (kind == MEASURE_LOOPBACK) listed.insert("tone", kToneName);
    if (wider) listed.insert("recording", kRecordingName);
    if (window) listed.insert("panel", kPanelName);
    o.insert("files", listed);
    QJsonObject sums;
    for (const auto &[name, bytes] : files) sums.insert(QString::fromStdString(name), Sha256(bytes));
    o.insert("sha256", sums);

    // Complete once measurement.json has its name: written under another, renamed last.
    if (!WriteFile(Path(t, kJsonPartName), QJsonDocument(o).toJson(), message)) {
        *message = fail + *message;
        return BUNDLE_ERR_WRITE;
    }
    if (std::rename(QFile::encodeName(Path(t, kJsonPartName)).constData(),
                    QFile::encodeName(Path(t, kJsonName)).constData()) != 0) {
        *message = fail + "cannot name measurement.json (" + Errno() + ")";
        return BUNDLE_ERR_WRITE;
    }
    // The temporary folder is private to its owner; the bundle gets what a new folder gets.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(QFile::encodeName(t).constData(), 0777 & ~mask);

    const QByteArray from = QFile::encodeName(t), to = QFile::encodeName(place);
    if (!swap) {
        // A new name, or an empty folder, which rename replaces; a folder filled meanwhile stays.
        if (std::rename(from.constData(), to.constData()) != 0) {
            *message = fail + (errno == ENOTEMPTY || errno == EEXIST
                                   ? placeShown + " was filled by something else meanwhile; it is left as it is"
                                   : "cannot name the new folder " + placeShown + " (" + Errno() + ")");
            return BUNDLE_ERR_WRITE;
        }
        temp.keep();
    } else if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        // The old measurement is now in the temporary folder, which goes.
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        // No swap on this filesystem: the old one is moved aside until the new one is in place;
        // the next save or open puts it back should this stop half way.
        const QString aside = MakeHidden(home, placeName, kOldMark);
        if (aside.isEmpty() || std::rename(to.constData(), QFile::encodeName(aside).constData()) != 0) {
            *message = fail + "the measurement there cannot be moved aside (" + Errno() + ")";
            if (!aside.isEmpty()) rmdir(QFile::encodeName(aside).constData());
            return BUNDLE_ERR_WRITE;
        }
        if (std::rename(from.constData(), to.constData()) != 0) {
            const std::string why = Errno();
            std::rename(QFile::encodeName(aside).constData(), to.constData());
            *message = fail + "the measurement there cannot be replaced (" + why + ")";
            return BUNDLE_ERR_WRITE;
        }
        temp.keep();
        RemoveLeftover(aside);
    } else {
        *message = fail + "the measurement there cannot be replaced (" + Errno() + ")";
        return BUNDLE_ERR_WRITE;
    }
    *message = "Saved the measurement in " + placeShown;
    return 0;
}
