// The waveform-audio service on PortAudio: one stream per open handle, on the default device.
#include "platform/wave/wave.h"

#include <portaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/wave/host.h"

namespace {

constexpr uint32_t kSampleRate = 44100;  // samples/s
constexpr uint16_t kBitsPerSample = 16;
constexpr uint16_t kBytesPerFrame = 2;   // one channel of 16 bits

// How long a caller waits for a host call that may reach a sound server. Opening includes
// setting PortAudio up, which probes every device; a healthy server answers the rest in
// milliseconds.
constexpr auto kOpenDeadline = std::chrono::seconds(3);
constexpr auto kHostDeadline = std::chrono::seconds(2);

// The latency asked of a stream, unless the device's own low latency is higher. Measured on
// a PulseAudio loopback: below about 25 ms a stream often stalls for some 50 ms at its start
// (a measurement then lasts 1.15 times its sound instead of 1.05) and now and then runs dry
// in the middle of a block.
constexpr double kLeastLatency = 0.030;  // s

// Playback: silence after the block never runs on for longer than this, whatever the host's
// clock says.
constexpr uint32_t kMaxTailFrames = kSampleRate;  // 1 s

enum class Direction { In, Out };

// dwFlags is shared with the stream's thread while a header is queued. Every change is a
// read-modify-write with release ordering, so that the samples and dwBytesRecorded written
// before it are seen by whoever reads the flags with acquire ordering.
void ChangeFlags(WAVEHDR *header, uint32_t set, uint32_t clear) {
    std::atomic_ref<uint32_t> flags(header->dwFlags);
    uint32_t old = flags.load(std::memory_order_relaxed);
    while (!flags.compare_exchange_weak(old, (old & ~clear) | set, std::memory_order_release,
                                        std::memory_order_relaxed)) {
    }
}

uint32_t Flags(WAVEHDR *header) {
    return std::atomic_ref<uint32_t>(header->dwFlags).load(std::memory_order_acquire);
}

struct Device {
    explicit Device(Direction d) : direction(d) {}
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const Direction direction;
    PaStream *stream = nullptr;  // host thread only

    // The buffer being filled or played: published by the caller's thread with release
    // ordering, taken by the stream's thread with acquire ordering. While it is set, the
    // fields below belong to the stream's thread; others touch them only while no buffer is
    // queued or once the stream's thread has been joined.
    std::atomic<WAVEHDR *> queued{nullptr};
    uint32_t position = 0;        // sample frames of the queued buffer done so far
    double lastSampleTime = 0.0;  // playback: s, stream time at which the last sample is played
    uint32_t tail = 0;            // playback: frames of silence still to follow the last sample
    uint32_t silence = 0;         // playback: frames of silence written after it

    // Playback: the block is followed by silence until its last sample has been played, and
    // only then does the stream stop. PortAudio's ALSA layer drops whatever is still buffered
    // when a stream ends, so stopping at the last sample would cut off the end of every block
    // and report done about one output latency before the last sample had been heard.
    uint32_t latencyFrames = 0;  // the stream's output latency
    std::atomic<bool> playedOut{false};  // the block and its tail have been played

    // Set around our own stops, so that the end of the stream is not taken for a failure.
    std::atomic<bool> stopping{false};
    // The stream's thread has ended, or is ending: the stream must be stopped before it can
    // start again, although PortAudio may call it active for a moment longer.
    std::atomic<bool> ended{false};
    // The stream ended on its own with a buffer unfinished. Reported by every reset and by
    // the close, until another buffer is queued.
    std::atomic<bool> lost{false};

    // A host call on this device did not come back in time, or its stream would not stop:
    // the device is given up, with this code, and nothing may touch the caller's header or
    // buffer any more, whenever the host gets round to it. Every piece of code that does
    // touch them holds a Guard; Detach waits for those inside to leave.
    std::atomic<int> givenUp{0};
    std::atomic<int> inside{0};
};

// Admission to the caller's header and buffer.
class Guard {
public:
    explicit Guard(Device &d) : d_(d) {
        d_.inside.fetch_add(1);
        admitted_ = d_.givenUp.load() == 0;
        if (!admitted_) {
            d_.inside.fetch_sub(1);
        }
    }
    ~Guard() {
        if (admitted_) {
            d_.inside.fetch_sub(1);
        }
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    explicit operator bool() const { return admitted_; }

private:
    Device &d_;
    bool admitted_ = false;
};

// The code inside a Guard only copies samples and changes flags: the wait is short.
void Detach(Device &d, int code) {
    int none = 0;
    d.givenUp.compare_exchange_strong(none, code);
    while (d.inside.load() != 0) {
    }
}

// Handles are serial numbers, never reused, so that a stale handle is recognised as such.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Device>> devices;
    uintptr_t nextSerial = 1;
};

// Never destroyed: a stream's thread may still be running on a device while the process exits.
Registry &registry() {
    static Registry *const r = new Registry;
    return *r;
}

int Find(uintptr_t serial, Direction direction, std::shared_ptr<Device> *device) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (serial == 0 || serial >= r.nextSerial) {
        return WAVE_ERR_BAD_HANDLE;
    }
    const auto it = r.devices.find(serial);
    if (it == r.devices.end()) {
        return WAVE_ERR_NOT_OPEN;
    }
    if (it->second->direction != direction) {
        return WAVE_ERR_BAD_HANDLE;
    }
    *device = it->second;
    return 0;
}

// ---- The stream's thread. These run on PortAudio's thread, possibly at a real-time
// priority: no locks, no allocation, no system calls.

int CaptureCallback(const void *input, void *, unsigned long frames,
                    const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags, void *user) {
    Device &d = *static_cast<Device *>(user);
    const Guard guard(d);
    if (!guard) {
        return paAbort;
    }
    WAVEHDR *header = d.queued.load(std::memory_order_acquire);
    if (header == nullptr || input == nullptr) {
        return paContinue;  // nothing queued: the input is not wanted
    }
    const uint32_t total = header->dwBufferLength / kBytesPerFrame;
    const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(frames, total - d.position));
    std::memcpy(header->lpData + static_cast<size_t>(d.position) * kBytesPerFrame, input,
                static_cast<size_t>(n) * kBytesPerFrame);
    d.position += n;
    if (d.position == total) {
        header->dwBytesRecorded = header->dwBufferLength;
        d.queued.store(nullptr, std::memory_order_release);
        ChangeFlags(header, WHDR_DONE, WAVE_HDR_QUEUED);
    }
    return paContinue;
}

int PlaybackCallback(const void *, void *output, unsigned long frames,
                     const PaStreamCallbackTimeInfo *time, PaStreamCallbackFlags, void *user) {
    Device &d = *static_cast<Device *>(user);
    auto *out = static_cast<char *>(output);
    const size_t bytes = static_cast<size_t>(frames) * kBytesPerFrame;
    const Guard guard(d);
    if (!guard) {
        std::memset(out, 0, bytes);
        return paAbort;
    }
    WAVEHDR *header = d.queued.load(std::memory_order_acquire);
    if (header == nullptr) {
        std::memset(out, 0, bytes);
        return paContinue;
    }
    const uint32_t total = header->dwBufferLength / kBytesPerFrame;
    const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(frames, total - d.position));
    if (n > 0) {
        if (d.position == 0 && time != nullptr) {
            // No sample plays before now, and the block cannot play faster than its rate: its
            // last sample is played one block's duration from now at the earliest, whatever a
            // host that takes samples ahead of time says.
            d.lastSampleTime = time->currentTime + total / double(kSampleRate);
        }
        std::memcpy(out, header->lpData + static_cast<size_t>(d.position) * kBytesPerFrame,
                    static_cast<size_t>(n) * kBytesPerFrame);
        d.position += n;
        if (d.position == total) {
            // When the last sample reaches the DAC, by the host's clock; and, for a host whose
            // clock says nothing, how much silence must follow it: the latency, plus this
            // buffer, which the host may hold on top of it.
            if (time != nullptr) {
                d.lastSampleTime = std::max(d.lastSampleTime,
                                            time->outputBufferDacTime + n / double(kSampleRate));
            }
            d.tail = d.latencyFrames + static_cast<uint32_t>(frames);
        }
    }
    std::memset(out + static_cast<size_t>(n) * kBytesPerFrame, 0,
                bytes - static_cast<size_t>(n) * kBytesPerFrame);
    if (d.position < total) {
        return paContinue;
    }
    const uint32_t silence = static_cast<uint32_t>(frames) - n;
    d.tail -= std::min(d.tail, silence);
    d.silence += silence;
    const bool hostClock = time != nullptr && time->outputBufferDacTime > 0.0;
    const bool played = hostClock ? time->currentTime >= d.lastSampleTime : d.tail == 0;
    if (!played && d.silence < kMaxTailFrames) {
        return paContinue;
    }
    d.playedOut.store(true, std::memory_order_relaxed);
    return paComplete;
}

// Runs on the stream's thread once it has stopped, for whatever reason. A stream that ends
// on its own before its buffer is finished has lost its device (the sound server went away,
// the card was pulled): the buffer is handed back as a reset would, so that nobody waits for
// it in vain, and the next reset or close reports the loss.
void StreamFinished(void *user) {
    Device &d = *static_cast<Device *>(user);
    d.ended.store(true);
    const Guard guard(d);
    if (!guard) {
        return;
    }
    const bool played = d.playedOut.exchange(false, std::memory_order_relaxed);
    if (!played && d.stopping.load(std::memory_order_relaxed)) {
        return;  // our own stop: it hands the buffer back once the thread has been joined
    }
    WAVEHDR *header = d.queued.exchange(nullptr, std::memory_order_acq_rel);
    if (header == nullptr) {
        return;
    }
    if (!played) {
        header->dwBytesRecorded = d.direction == Direction::In ? d.position * kBytesPerFrame : 0;
        d.lost.store(true, std::memory_order_relaxed);
    }
    ChangeFlags(header, WHDR_DONE, WAVE_HDR_QUEUED);
}

// ---- The host thread's side.

int FromPortAudio(PaError e) {
    switch (e) {
    case paNoError:
        return 0;
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
        return WAVE_ERR_FORMAT;
    case paDeviceUnavailable:
        return WAVE_ERR_BUSY;
    case paInsufficientMemory:
        return WAVE_ERR_NO_MEMORY;
    case paNotInitialized:
        return WAVE_ERR_HOST_INIT;
    default:
        return WAVE_ERR_DEVICE_FAILED;
    }
}

// Opens a PortAudio stream on the default device of d's direction.
int OpenStream(Device &d, PaError *detail) {
    *detail = paNoError;
    if (!wave_host::Initialise()) {
        return WAVE_ERR_HOST_INIT;
    }
    const bool in = d.direction == Direction::In;
    const PaDeviceIndex index = in ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    const PaDeviceInfo *info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (info == nullptr) {
        return WAVE_ERR_NO_DEVICE;
    }
    PaStreamParameters p{};
    p.device = index;
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    p.suggestedLatency =
        std::max(kLeastLatency, in ? info->defaultLowInputLatency : info->defaultLowOutputLatency);
    p.hostApiSpecificStreamInfo = nullptr;
    PaStream *stream = nullptr;
    const PaError e = Pa_OpenStream(&stream, in ? &p : nullptr, in ? nullptr : &p, kSampleRate,
                                    paFramesPerBufferUnspecified, paNoFlag,
                                    in ? CaptureCallback : PlaybackCallback, &d);
    if (e != paNoError) {
        *detail = e;
        return FromPortAudio(e);
    }
    d.stream = stream;
    Pa_SetStreamFinishedCallback(stream, StreamFinished);
    if (!in) {
        const PaStreamInfo *si = Pa_GetStreamInfo(stream);
        const double latency = si != nullptr ? si->outputLatency : p.suggestedLatency;  // s
        d.latencyFrames =
            static_cast<uint32_t>(std::ceil(std::clamp(latency, 0.0, 1.0) * kSampleRate));
    }
    wave_host::StreamOpened();
    return 0;
}

int OpenOnHost(Device &d, PaError *detail) {
    int result = OpenStream(d, detail);
    // PortAudio lists the devices once, when it is set up: a sound server or card that has
    // appeared since is found only by setting it up again.
    if (result != 0 && result != WAVE_ERR_FORMAT && wave_host::Reinitialise()) {
        result = OpenStream(d, detail);
    }
    return result;
}

// Stops the stream, joining its thread, and hands a queued buffer back as done.
int StopOnHost(Device &d) {
    d.stopping.store(true, std::memory_order_relaxed);
    const PaError e = Pa_IsStreamStopped(d.stream) == 0 ? Pa_AbortStream(d.stream) : paNoError;
    d.stopping.store(false, std::memory_order_relaxed);
    if (e != paNoError && e != paStreamIsStopped) {
        // A stream that would not stop may run on: it must not touch the caller's buffers.
        Detach(d, WAVE_ERR_DEVICE_FAILED);
        return WAVE_ERR_DEVICE_FAILED;
    }
    d.playedOut.store(false, std::memory_order_relaxed);
    d.ended.store(false);
    const Guard guard(d);
    if (!guard) {
        return d.givenUp.load();  // given up meanwhile: the header is no longer ours
    }
    if (WAVEHDR *header = d.queued.exchange(nullptr, std::memory_order_acq_rel)) {
        header->dwBytesRecorded = d.direction == Direction::In ? d.position * kBytesPerFrame : 0;
        ChangeFlags(header, WHDR_DONE, WAVE_HDR_QUEUED);
    }
    return d.lost.load(std::memory_order_relaxed) ? WAVE_ERR_DEVICE_LOST : 0;
}

int StartOnHost(Device &d) {
    const bool ended = d.ended.exchange(false);
    if (!ended && Pa_IsStreamActive(d.stream) == 1) {
        return 0;
    }
    // A stream that ended by itself must be stopped before it can start again.
    if (Pa_IsStreamStopped(d.stream) == 0) {
        const PaError e = Pa_AbortStream(d.stream);
        if (e != paNoError && e != paStreamIsStopped) {
            return WAVE_ERR_DEVICE_FAILED;
        }
    }
    return FromPortAudio(Pa_StartStream(d.stream));
}

int CloseOnHost(Device &d) {
    int result = StopOnHost(d);
    if (Pa_CloseStream(d.stream) != paNoError && result == 0) {
        result = WAVE_ERR_DEVICE_FAILED;
    }
    d.stream = nullptr;
    wave_host::StreamClosed();
    return result;
}

// Runs a host call on d, bounded by kHostDeadline. A call that does not come back in time
// gives the device up.
int CallOnHost(const std::shared_ptr<Device> &d, int (*call)(Device &)) {
    if (const int code = d->givenUp.load(); code != 0) {
        return code;
    }
    int result = 0;
    if (!wave_host::Call([d, call] { return call(*d); }, kHostDeadline, &result)) {
        Detach(*d, WAVE_ERR_TIMEOUT);
        return WAVE_ERR_TIMEOUT;
    }
    return result;
}

// ---- The caller's side.

constexpr std::array<std::pair<int, std::string_view>, 22> kTexts{{
    {0, "no error"},
    {WAVE_ERR_NO_DEVICE, "no default audio device of this kind is available (is a sound server running?)"},
    {WAVE_ERR_BAD_DEVICE_ID, "only the default audio device can be opened"},
    {WAVE_ERR_FORMAT, "format refused: only 16-bit mono PCM at 44100 samples per second"},
    {WAVE_ERR_BUSY, "the audio device is busy"},
    {WAVE_ERR_NOT_OPEN, "the audio device of this handle has been closed"},
    {WAVE_ERR_BAD_HANDLE, "not a handle of an open audio device"},
    {WAVE_ERR_TIMEOUT, "time-out: the audio device did not answer or finish in time"},
    {WAVE_ERR_BAD_POINTER, "a required pointer argument is null"},
    {WAVE_ERR_HEADER_SIZE, "the buffer header size is wrong"},
    {WAVE_ERR_BAD_BUFFER, "the buffer is missing, empty, or not a whole number of samples"},
    {WAVE_ERR_NOT_PREPARED, "the buffer header has not been prepared"},
    {WAVE_ERR_STILL_QUEUED, "the buffer is still queued on an audio device"},
    {WAVE_ERR_QUEUE_FULL, "the audio device already holds a buffer"},
    {WAVE_ERR_BAD_FLAGS, "unsupported open flags: only polling (CALLBACK_NULL) is offered"},
    {WAVE_ERR_DEVICE_FAILED, "the audio device reported an error"},
    {WAVE_ERR_NO_MEMORY, "out of memory"},
    {WAVE_ERR_HOST_INIT, "the audio system could not be initialised"},
    {WAVE_ERR_DEVICE_LOST, "the audio device stopped before the buffer was finished"},
    {WAVE_ERR_UNKNOWN_CODE, "unknown audio result code"},
    {WAVE_ERR_DEVICE_GONE, "the chosen audio device is not available: the default device is used"},
    {WAVE_ERR_DEVICE_FORMAT, "the audio device cannot take 16-bit mono sound at 44100 samples per second"},
}};

int GetErrorText(int result, char *text, uint32_t size) {
    if (text == nullptr || size == 0) {
        return WAVE_ERR_BAD_POINTER;
    }
    std::string_view message = "unknown audio result code";
    int status = WAVE_ERR_UNKNOWN_CODE;
    for (const auto &[code, words] : kTexts) {
        if (code == result) {
            message = words;
            status = 0;
            break;
        }
    }
    const size_t n = std::min<size_t>(message.size(), size - 1);
    std::memcpy(text, message.data(), n);
    text[n] = '\0';
    return status;
}

int CheckFormat(const WAVEFORMATEX *f) {
    if (f == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    const bool ours = f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels == 1 &&
                      f->nSamplesPerSec == kSampleRate && f->wBitsPerSample == kBitsPerSample &&
                      f->nBlockAlign == kBytesPerFrame &&
                      f->nAvgBytesPerSec == kSampleRate * kBytesPerFrame;
    return ours ? 0 : WAVE_ERR_FORMAT;
}

// One line on stderr when a device cannot be opened, so that a user sees why nothing was
// recorded. Once per cause and direction, until an open succeeds again.
void ReportOpenFailure(Direction direction, int code, PaError detail) {
    static std::mutex mutex;
    static int lastReported[2] = {0, 0};
    std::lock_guard<std::mutex> lock(mutex);
    int &last = lastReported[direction == Direction::In ? 0 : 1];
    if (code == 0 || code == last) {
        last = code;
        return;
    }
    last = code;
    char text[200];
    GetErrorText(code, text, sizeof text);
    const char *what = direction == Direction::In ? "input" : "output";
    if (detail != paNoError) {
        std::fprintf(stderr, "audio: cannot open the default %s device: %s (%s)\n", what, text,
                     Pa_GetErrorText(detail));
    } else {
        std::fprintf(stderr, "audio: cannot open the default %s device: %s\n", what, text);
    }
}

// The open's outcome, shared with a host call that may come back after its caller has gone.
struct OpenOutcome {
    enum State { kPending, kTaken, kAbandoned };
    std::atomic<int> state{kPending};
    int result = 0;
    PaError detail = paNoError;
};

int Open(Direction direction, uintptr_t *serial, uint32_t deviceId, const WAVEFORMATEX *format,
         uint32_t flags) {
    *serial = 0;
    if (deviceId != WAVE_MAPPER) {
        return WAVE_ERR_BAD_DEVICE_ID;
    }
    if (flags != CALLBACK_NULL) {
        return WAVE_ERR_BAD_FLAGS;
    }
    if (const int e = CheckFormat(format); e != 0) {
        return e;
    }
    auto d = std::make_shared<Device>(direction);
    auto outcome = std::make_shared<OpenOutcome>();
    int ignored = 0;
    const bool answered = wave_host::Call(
        [d, outcome] {
            outcome->result = OpenOnHost(*d, &outcome->detail);
            int expected = OpenOutcome::kPending;
            if (!outcome->state.compare_exchange_strong(expected, OpenOutcome::kTaken) &&
                outcome->result == 0) {
                CloseOnHost(*d);  // came back too late: nobody holds a handle to it
            }
            return 0;
        },
        kOpenDeadline, &ignored);
    int expected = OpenOutcome::kPending;
    if (!answered && outcome->state.compare_exchange_strong(expected, OpenOutcome::kAbandoned)) {
        ReportOpenFailure(direction, WAVE_ERR_TIMEOUT, paNoError);
        return WAVE_ERR_TIMEOUT;
    }
    ReportOpenFailure(direction, outcome->result, outcome->detail);
    if (outcome->result != 0) {
        return outcome->result;
    }
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    *serial = r.nextSerial++;
    r.devices.emplace(*serial, std::move(d));
    return 0;
}

int CheckHeader(const WAVEHDR *header, uint32_t headerSize) {
    if (header == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    if (headerSize != sizeof(WAVEHDR)) {
        return WAVE_ERR_HEADER_SIZE;
    }
    return 0;
}

int Prepare(uintptr_t serial, Direction direction, WAVEHDR *header, uint32_t headerSize) {
    std::shared_ptr<Device> d;
    if (const int e = Find(serial, direction, &d); e != 0) {
        return e;
    }
    if (const int e = CheckHeader(header, headerSize); e != 0) {
        return e;
    }
    if (Flags(header) & WAVE_HDR_QUEUED) {
        return WAVE_ERR_STILL_QUEUED;
    }
    if (header->lpData == nullptr || header->dwBufferLength == 0 ||
        header->dwBufferLength % kBytesPerFrame != 0) {
        return WAVE_ERR_BAD_BUFFER;
    }
    ChangeFlags(header, WAVE_HDR_PREPARED, 0);
    return 0;
}

// Takes a header into the device's queue. The stream's thread sees it from the release store on.
int Queue(Device &d, WAVEHDR *header, uint32_t headerSize) {
    if (const int e = CheckHeader(header, headerSize); e != 0) {
        return e;
    }
    if (const int code = d.givenUp.load(); code != 0) {
        return code;
    }
    const uint32_t flags = Flags(header);
    if (flags & WAVE_HDR_QUEUED) {
        return WAVE_ERR_STILL_QUEUED;
    }
    if (!(flags & WAVE_HDR_PREPARED)) {
        return WAVE_ERR_NOT_PREPARED;
    }
    if (d.queued.load(std::memory_order_acquire) != nullptr) {
        return WAVE_ERR_QUEUE_FULL;
    }
    d.lost.store(false, std::memory_order_relaxed);
    d.position = 0;
    d.lastSampleTime = 0.0;
    d.tail = 0;
    d.silence = 0;
    header->dwBytesRecorded = 0;
    ChangeFlags(header, WAVE_HDR_QUEUED, WHDR_DONE);
    d.queued.store(header, std::memory_order_release);
    return 0;
}

// Takes a queued header back without marking it done: nothing will fill or play it. On the
// caller's thread, which owns the header again.
void Unqueue(Device &d) {
    if (WAVEHDR *header = d.queued.exchange(nullptr, std::memory_order_acq_rel)) {
        ChangeFlags(header, 0, WAVE_HDR_QUEUED);
    }
}

int Close(uintptr_t serial, Direction direction) {
    std::shared_ptr<Device> d;
    if (const int e = Find(serial, direction, &d); e != 0) {
        return e;
    }
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.devices.erase(serial);  // the handle is invalid from here on, however the close goes
    }
    if (const int code = d->givenUp.load(); code != 0) {
        // Given up: the close is left to the host thread, behind whatever it is stuck in.
        int ignored = 0;
        (void)wave_host::Call([d] { return CloseOnHost(*d); }, std::chrono::seconds(0), &ignored);
        return code;
    }
    return CallOnHost(d, CloseOnHost);
}

uintptr_t SerialOf(const void *h) { return reinterpret_cast<uintptr_t>(h); }

}  // namespace

// ---- Input.

int waveInOpen(HWAVEIN *device, uint32_t deviceId, const WAVEFORMATEX *format, uintptr_t,
               uintptr_t, uint32_t flags) {
    if (device == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    uintptr_t serial = 0;
    const int result = Open(Direction::In, &serial, deviceId, format, flags);
    *device = reinterpret_cast<HWAVEIN>(serial);
    return result;
}

int waveInPrepareHeader(HWAVEIN device, WAVEHDR *header, uint32_t headerSize) {
    return Prepare(SerialOf(device), Direction::In, header, headerSize);
}

int waveInAddBuffer(HWAVEIN device, WAVEHDR *header, uint32_t headerSize) {
    std::shared_ptr<Device> d;
    if (const int e = Find(SerialOf(device), Direction::In, &d); e != 0) {
        return e;
    }
    return Queue(*d, header, headerSize);
}

int waveInStart(HWAVEIN device) {
    std::shared_ptr<Device> d;
    if (const int e = Find(SerialOf(device), Direction::In, &d); e != 0) {
        return e;
    }
    return CallOnHost(d, StartOnHost);
}

int waveInReset(HWAVEIN device) {
    std::shared_ptr<Device> d;
    if (const int e = Find(SerialOf(device), Direction::In, &d); e != 0) {
        return e;
    }
    return CallOnHost(d, StopOnHost);
}

int waveInClose(HWAVEIN device) { return Close(SerialOf(device), Direction::In); }

int waveInGetErrorTextA(int result, char *text, uint32_t size) {
    return GetErrorText(result, text, size);
}

// ---- Output.

int waveOutOpen(HWAVEOUT *device, uint32_t deviceId, const WAVEFORMATEX *format, uintptr_t,
                uintptr_t, uint32_t flags) {
    if (device == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    uintptr_t serial = 0;
    const int result = Open(Direction::Out, &serial, deviceId, format, flags);
    *device = reinterpret_cast<HWAVEOUT>(serial);
    return result;
}

int waveOutPrepareHeader(HWAVEOUT device, WAVEHDR *header, uint32_t headerSize) {
    return Prepare(SerialOf(device), Direction::Out, header, headerSize);
}

int waveOutWrite(HWAVEOUT device, WAVEHDR *header, uint32_t headerSize) {
    std::shared_ptr<Device> d;
    if (const int e = Find(SerialOf(device), Direction::Out, &d); e != 0) {
        return e;
    }
    if (const int e = Queue(*d, header, headerSize); e != 0) {
        return e;
    }
    const int started = CallOnHost(d, StartOnHost);
    if (started != 0) {
        Unqueue(*d);
    }
    return started;
}

int waveOutReset(HWAVEOUT device) {
    std::shared_ptr<Device> d;
    if (const int e = Find(SerialOf(device), Direction::Out, &d); e != 0) {
        return e;
    }
    return CallOnHost(d, StopOnHost);
}

int waveOutClose(HWAVEOUT device) { return Close(SerialOf(device), Direction::Out); }

int waveOutGetErrorTextA(int result, char *text, uint32_t size) {
    return GetErrorText(result, text, size);
}
