#include "app/core/recording_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "app/core/buffers.h"
#include "app/core/bundle_read.h"
#include "app/core/format.h"
#include "app/core/measurement.h"

namespace {

// The largest file a WAV header can describe; a longer recording is no use, as only its first
// samples are measured.
constexpr std::int64_t kRecordingBudget = std::int64_t{1} << 32;

// libsndfile reads what a cut-off file holds and notes in its log that the header announced
// more: "data : 20000 (should be 9978)".
bool Truncated(SNDFILE *file) {
    char log[4096] = "";
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const char *data = std::strstr(log, "\ndata");
    if (data == nullptr) return false;
    const char *end = std::strchr(data + 1, '\n');
    const char *should = std::strstr(data, "(should be");
    return should != nullptr && (end == nullptr || should < end);
}

}  // namespace

// The recording of a file into wave and Capture. Returns "" or why the file cannot be used.
std::string ReadRecording(const QString &path) {
    const std::string name = path.toStdString();
    const QFileInfo fileInfo(path);
    if (!bundle_read::Exists(path)) return name + ": no such file";
    if (fileInfo.isDir()) return name + " is a folder, not a recording";
    // A FIFO or a device would block or never end: only a regular file is read, and of it only
    // the header and the samples measured.
    std::int64_t size = 0;
    std::string why;
    const int fd = bundle_read::OpenRegularFile(path, kRecordingBudget, &size, &why);
    if (fd < 0) return name + " " + why;
    if (size == 0) {
        close(fd);
        return name + " is empty";
    }
    SF_INFO info = {};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE),
                                                       sf_close);
    if (!file) {
        return "cannot read " + name + " as a recording: " + sf_strerror(nullptr);
    }
    if (info.channels != 1) {
        return name + " has " + std::to_string(info.channels) +
               " channels; a mono recording is needed";
    }
    if (info.samplerate != kDefaultFormat.sampleRate) {
        return name + " is sampled at " + std::to_string(info.samplerate) +
               " Hz; " + std::to_string(kDefaultFormat.sampleRate) + " Hz is needed";
    }
    if (info.frames < MEASURE_SAMPLES) {
        if (Truncated(file.get())) {
            return name + " is truncated: its header announces more samples than the " +
                   std::to_string(info.frames) + " it holds, and " + std::to_string(MEASURE_SAMPLES) + " are needed";
        }
        return name + " holds " + std::to_string(info.frames) +
               " samples; at least " + std::to_string(MEASURE_SAMPLES) + " are needed";
    }
    // Integer formats come normalised to full scale (16-bit: / 32768); float ones as stored.
    std::vector<double> samples(MEASURE_SAMPLES);
    const sf_count_t got = sf_readf_double(file.get(), samples.data(), MEASURE_SAMPLES);
    if (got != MEASURE_SAMPLES) {
        const char *why = sf_error(file.get()) != SF_ERR_NO_ERROR ? sf_strerror(file.get())
                                                                  : "the data ends early";
        return name + " is truncated: " + std::to_string(got) +
               " of " + std::to_string(MEASURE_SAMPLES) + " samples could be read (" + why + ")";
    }
    for (int i = 0; i < MEASURE_SAMPLES; i++) {
        if (!std::isfinite(samples[i])) {
            return name + " holds a sample that is not a number (sample " +
                   std::to_string(i) + ")";
        }
    }
    SetRecording(samples.data());
    return {};
}


void SetRecording(const double *samples) {
    for (int i = 0; i < MEASURE_SAMPLES; i++) {
        Capture[i] = samples[i];
        // The readout's 16-bit buffer, clipped at full scale.
        const double s = std::nearbyint(samples[i] * MEASURE_CAPTURE_DIVISOR);
        wave[i] = static_cast<int16_t>(s > 32767.0 ? 32767.0 : s < -32768.0 ? -32768.0 : s);
    }
}
