// The waveform-audio service on PortAudio: one stream per open handle, on the selected or the
// default device.
#include "platform/wave/wave.h"

#include <portaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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
// in the middle of a block. Through PipeWire's plug-in on a loaded two-core machine, a
// loopback lost or repeated a graph cycle of its sound, with no status flag raised, in 7 of 270
// runs at the device's own low latency (8.7 ms), 5 of 150 at 20 ms, 1 of 120 at 15 ms, and
// about 1 in 250 at 30 ms, with a playback called back for as with a written one.
constexpr double kLeastLatency = 0.030;  // s

// Playback: silence after the block never runs on for longer than this, whatever the stream
// says.
constexpr uint32_t kMaxTailFrames = kSampleRate;  // 1 s

// A started stream that has not called back (a capture) or taken any sound (a playback) for
// this long has stalled (a server that stopped answering): its buffer is handed back as far as
// it came, and the device given up. Healthy streams move every few milliseconds; the first
// time after a start can take a few hundred on a busy server.
constexpr auto kStallBound = std::chrono::milliseconds(1000);
// A started stream while the host libraries print this many diagnostics within one watch
// period is failing in a loop (a server gone away, seen through a plug-in that retries for
// ever): it is given up as lost. A lost PulseAudio server makes PortAudio print three in all,
// a failing open a few; a PortAudio thread in such a loop prints hundreds a second however
// slowed down.
constexpr unsigned long kStormMessages = 10;
// How long a capture's start waits for its first samples (see waveInStart): well within the
// stall bound, past the few hundred milliseconds a busy server may take.
constexpr auto kFirstCallbackBound = std::chrono::milliseconds(500);
// How often the watchdog looks at the started streams.
constexpr auto kWatchPeriod = std::chrono::milliseconds(20);

enum class Direction { In, Out };

int Index(Direction direction) { return direction == Direction::In ? 0 : 1; }
const char *Word(Direction direction) { return direction == Direction::In ? "input" : "output"; }

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

    // Playback, written on the host thread (see WriteSome). The block is followed by silence
    // until the stream has passed its last sample on, and only then does the stream stop:
    // PortAudio's ALSA layer drops whatever is still buffered when a stream stops.
    uint32_t silence = 0;         // frames of silence written after the block
    long bufferFrames = 0;        // the most room the stream's buffer has offered: its size
    uint64_t passedOn = 0;        // frames the stream has taken out of its buffer
    int64_t lastSampleNs = 0;     // the block cannot have been heard to its end before this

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

    // PortAudio's status flags, counted per callback (a playback: per write) since the last
    // buffer was queued: input overflow, input underflow, output underflow, output overflow.
    std::array<std::atomic<uint32_t>, 4> xruns{};

    // For the watchdog: the stream has been started and not stopped since, when it last moved
    // (see kStallBound), and how many host messages had been held back when it started.
    std::atomic<bool> running{false};
    std::atomic<int64_t> lastMovedNs{0};
    std::atomic<bool> calledBack{false};  // since the last start
    std::atomic<unsigned long> heldBackAtStart{0};
    std::atomic<unsigned long> heldBackSeen{0};  // at the watchdog's last look, or the start
    // A loss or stall of this device has been reported on stderr.
    std::atomic<bool> reported{false};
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

std::vector<std::shared_ptr<Device>> OpenDevices() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::shared_ptr<Device>> devices;
    devices.reserve(r.devices.size());
    for (const auto &[serial, device] : r.devices) {
        devices.push_back(device);
    }
    return devices;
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

// Hands a header that has been taken off its device back to the caller, done: a capture's
// with what had come in, a playback's with nothing recorded.
void HandBack(Device &d, WAVEHDR *header) {
    header->dwBytesRecorded = d.direction == Direction::In ? d.position * kBytesPerFrame : 0;
    ChangeFlags(header, WHDR_DONE, WAVE_HDR_QUEUED);
}

// The device went away with a buffer unfinished: the next reset or close says so, and the next
// open sets PortAudio up afresh.
void MarkLost(Device &d) {
    d.lost.store(true, std::memory_order_relaxed);
    wave_host::RequestReinitialise();
}

// ---- The stream's thread. These run on PortAudio's thread, possibly at a real-time
// priority: no locks, no allocation, no system calls.

void Count(Device &d, PaStreamCallbackFlags status) {
    d.lastMovedNs.store(NowNs(), std::memory_order_relaxed);
    d.calledBack.store(true, std::memory_order_relaxed);
    constexpr PaStreamCallbackFlags kFlags[4] = {paInputOverflow, paInputUnderflow,
                                                  paOutputUnderflow, paOutputOverflow};
    for (size_t i = 0; i < 4; ++i) {
        if (status & kFlags[i]) {
            d.xruns[i].fetch_add(1, std::memory_order_relaxed);
        }
    }
}

int CaptureCallback(const void *input, void *, unsigned long frames,
                    const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags status, void *user) {
    Device &d = *static_cast<Device *>(user);
    Count(d, status);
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

// Runs on a capture stream's thread once it has stopped, for whatever reason. A stream that
// ends on its own before its buffer is finished has lost its device (the sound server went
// away, the card was pulled): the buffer is handed back as a reset would, so that nobody waits
// for it in vain, and the next reset or close reports the loss.
void StreamFinished(void *user) {
    Device &d = *static_cast<Device *>(user);
    d.ended.store(true);
    d.running.store(false);
    const Guard guard(d);
    if (!guard) {
        return;
    }
    if (d.stopping.load(std::memory_order_relaxed)) {
        return;  // our own stop: it hands the buffer back once the thread has been joined
    }
    WAVEHDR *header = d.queued.exchange(nullptr, std::memory_order_acq_rel);
    if (header == nullptr) {
        return;
    }
    MarkLost(d);
    HandBack(d, header);
}

// ---- The watchdog: a thread of its own that gives up streams that have stalled or keep
// failing, since neither ends by itself and nobody else would notice before a time-out.

// A loss has been reported since the last successful open: a server that goes away takes
// the input and the output with it, and that is one event to the user.
std::atomic<bool> lossReported{false};

// One line on stderr when a device is lost, stalls or fails, with the first of the host
// libraries' messages that were held back meanwhile; once per device, and once for all the
// devices lost before the next open succeeds.
void ReportLoss(Device &d, int code) {
    if (code != WAVE_ERR_DEVICE_LOST && code != WAVE_ERR_TIMEOUT &&
        code != WAVE_ERR_DEVICE_FAILED) {
        return;
    }
    if (d.reported.exchange(true) || lossReported.exchange(true)) {
        return;
    }
    const std::string first = wave_host::TakeHeldBack();
    const unsigned long held = wave_host::HeldBackCount() - d.heldBackAtStart.load();
    const char *what = code == WAVE_ERR_DEVICE_LOST ? "stopped before its block was finished"
                       : code == WAVE_ERR_TIMEOUT   ? "stopped answering"
                                                    : "failed";
    if (first.empty()) {
        std::fprintf(stderr, "audio: the %s device %s (has the sound server gone?)\n",
                     Word(d.direction), what);
    } else {
        std::fprintf(stderr,
                     "audio: the %s device %s (has the sound server gone?); %lu host "
                     "message(s) held back, the first: %s\n",
                     Word(d.direction), what, held, first.c_str());
    }
}

// Hands the queued buffer back as far as it came and gives the device up, so that its caller
// stops waiting; its stream is aborted on the host thread behind whatever is queued there.
void GiveUp(const std::shared_ptr<Device> &d, int code) {
    Detach(*d, code);
    // Given up, with nobody inside: the header is ours alone now.
    if (WAVEHDR *header = d->queued.exchange(nullptr, std::memory_order_acq_rel)) {
        HandBack(*d, header);
    }
    wave_host::RequestReinitialise();
    int ignored = 0;
    (void)wave_host::Call(
        [d] {
            if (d->stream != nullptr && Pa_IsStreamStopped(d->stream) == 0) {
                d->running.store(false);
                Pa_AbortStream(d->stream);
            }
            return 0;
        },
        std::chrono::seconds(0), &ignored);
}

void Watch(const std::shared_ptr<Device> &d) {
    if (!d->running.load() || d->givenUp.load() != 0 ||
        d->queued.load(std::memory_order_acquire) == nullptr) {
        return;  // nobody is waiting on it
    }
    const auto quiet = std::chrono::nanoseconds(NowNs() - d->lastMovedNs.load());
    if (quiet > kStallBound) {
        GiveUp(d, WAVE_ERR_TIMEOUT);
    } else if (const unsigned long now = wave_host::HeldBackCount();
               now - d->heldBackSeen.exchange(now) >= kStormMessages) {
        GiveUp(d, WAVE_ERR_DEVICE_LOST);
    }
}

struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false;  // the thread runs
    bool poke = false;     // a stream has been started
};

// Never destroyed, its thread never joined, like the host thread.
Watchdog &watchdog() {
    static Watchdog *const w = new Watchdog;
    return *w;
}

void WatchLoop() {
    Watchdog &w = watchdog();
    for (;;) {
        {
            // Idle until a stream starts; then look every period while any runs.
            std::unique_lock<std::mutex> lock(w.mutex);
            w.wake.wait_for(lock, kWatchPeriod, [&w] { return w.poke; });
            w.poke = false;
        }
        bool any = false;
        for (const std::shared_ptr<Device> &d : OpenDevices()) {
            any = any || d->running.load();
            Watch(d);
        }
        if (!any) {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.wake.wait(lock, [&w] { return w.poke; });
        }
    }
}

// A stream has started: the watchdog looks at it from now on.
void WatchStarted() {
    Watchdog &w = watchdog();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.poke = true;
    if (!w.started) {
        try {
            std::thread(WatchLoop).detach();
            w.started = true;
        } catch (const std::system_error &) {
            // No watchdog: stalls end in the caller's own time-outs, as before.
        }
    }
    w.wake.notify_one();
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

// ---- Devices. On the host thread, except where said.

// The device chosen by name for each direction; "" for the system's default.
std::string selected[2];

bool HasChannels(const PaDeviceInfo *info, Direction direction) {
    return info != nullptr &&
           (direction == Direction::In ? info->maxInputChannels : info->maxOutputChannels) > 0;
}

PaDeviceIndex DefaultDevice(Direction direction) {
    return direction == Direction::In ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

PaDeviceIndex FindByName(Direction direction, const std::string &name) {
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (HasChannels(info, direction) && info->name != nullptr && name == info->name) {
            return i;
        }
    }
    return paNoDevice;
}

// The device that WAVE_MAPPER stands for now: the selected one while it is there.
PaDeviceIndex Resolve(Direction direction) {
    const std::string &name = selected[Index(direction)];
    if (!name.empty()) {
        if (const PaDeviceIndex i = FindByName(direction, name); i != paNoDevice) {
            return i;
        }
    }
    return DefaultDevice(direction);
}

PaStreamParameters Parameters(PaDeviceIndex index, const PaDeviceInfo *info, Direction direction) {
    PaStreamParameters p{};
    p.device = index;
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    p.suggestedLatency = std::max(kLeastLatency, direction == Direction::In
                                                     ? info->defaultLowInputLatency
                                                     : info->defaultLowOutputLatency);
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

struct Listed {
    std::string name;
    std::string hostApi;
    bool isDefault = false;
};

Listed Describe(PaDeviceIndex index) {
    Listed l;
    const PaDeviceInfo *info = Pa_GetDeviceInfo(index);
    if (info == nullptr) {
        return l;
    }
    l.name = info->name != nullptr ? info->name : "";
    const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
    l.hostApi = api != nullptr && api->name != nullptr ? api->name : "";
    return l;
}

// What the last ...GetNumDevs listed: ids index it. Read from the caller's thread.
std::mutex listMutex;
std::vector<Listed> listed[2];

int List(Direction direction) {
    // A new list should show what has been plugged in or started since: PortAudio finds that
    // only when set up again, which it cannot be while a stream is open.
    if (!wave_host::Reinitialise() && !wave_host::Initialise()) {
        std::lock_guard<std::mutex> lock(listMutex);
        listed[Index(direction)].clear();
        return 0;
    }
    std::vector<Listed> devices;
    const PaDeviceIndex fallback = DefaultDevice(direction);
    if (fallback != paNoDevice && HasChannels(Pa_GetDeviceInfo(fallback), direction)) {
        devices.push_back(Describe(fallback));
        devices.back().isDefault = true;
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        if (i != fallback && HasChannels(Pa_GetDeviceInfo(i), direction)) {
            devices.push_back(Describe(i));
        }
    }
    const int n = static_cast<int>(devices.size());
    std::lock_guard<std::mutex> lock(listMutex);
    listed[Index(direction)] = std::move(devices);
    return n;
}

int Select(Direction direction, const std::string &name) {
    if (!wave_host::InitialiseForOpen()) {
        return WAVE_ERR_HOST_INIT;
    }
    std::string &chosen = selected[Index(direction)];
    if (name.empty()) {
        chosen.clear();
        return 0;
    }
    const PaDeviceIndex index = FindByName(direction, name);
    if (index == paNoDevice) {
        chosen.clear();
        return WAVE_ERR_DEVICE_GONE;
    }
    const PaStreamParameters p = Parameters(index, Pa_GetDeviceInfo(index), direction);
    const bool in = direction == Direction::In;
    if (Pa_IsFormatSupported(in ? &p : nullptr, in ? nullptr : &p, kSampleRate) !=
        paFormatIsSupported) {
        return WAVE_ERR_DEVICE_FORMAT;
    }
    chosen = name;
    return 0;
}

// The caps of the device that an open would use now.
int InUse(Direction direction, Listed *device) {
    if (!wave_host::InitialiseForOpen()) {
        return WAVE_ERR_HOST_INIT;
    }
    const PaDeviceIndex index = Resolve(direction);
    if (index == paNoDevice || !HasChannels(Pa_GetDeviceInfo(index), direction)) {
        return WAVE_ERR_NO_DEVICE;
    }
    *device = Describe(index);
    device->isDefault = index == DefaultDevice(direction);
    return 0;
}

// Opens a PortAudio stream on the device of d's direction.
int OpenStream(Device &d, PaError *detail) {
    *detail = paNoError;
    if (!wave_host::InitialiseForOpen()) {
        return WAVE_ERR_HOST_INIT;
    }
    const bool in = d.direction == Direction::In;
    const PaDeviceIndex index = Resolve(d.direction);
    const PaDeviceInfo *info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (!HasChannels(info, d.direction)) {
        return WAVE_ERR_NO_DEVICE;
    }
    const PaStreamParameters p = Parameters(index, info, d.direction);
    PaStream *stream = nullptr;
    // A playback is written (see WriteSome), not called back for.
    const PaError e = Pa_OpenStream(&stream, in ? &p : nullptr, in ? nullptr : &p, kSampleRate,
                                    paFramesPerBufferUnspecified, paNoFlag,
                                    in ? CaptureCallback : nullptr, in ? &d : nullptr);
    if (e != paNoError) {
        *detail = e;
        return FromPortAudio(e);
    }
    d.stream = stream;
    if (in) {
        Pa_SetStreamFinishedCallback(stream, StreamFinished);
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
    // A stream stopped in the middle of a storm of host errors has lost its device, although
    // the stop came before the watchdog noticed.
    if (d.running.exchange(false) &&
        wave_host::HeldBackCount() - d.heldBackSeen.load() >= kStormMessages &&
        d.queued.load(std::memory_order_acquire) != nullptr) {
        MarkLost(d);
    }
    d.stopping.store(true, std::memory_order_relaxed);
    const PaError e = Pa_IsStreamStopped(d.stream) == 0 ? Pa_AbortStream(d.stream) : paNoError;
    d.stopping.store(false, std::memory_order_relaxed);
    if (e != paNoError && e != paStreamIsStopped) {
        // A stream that would not stop may run on: it must not touch the caller's buffers.
        Detach(d, WAVE_ERR_DEVICE_FAILED);
        return WAVE_ERR_DEVICE_FAILED;
    }
    d.ended.store(false);
    const Guard guard(d);
    if (!guard) {
        return d.givenUp.load();  // given up meanwhile: the header is no longer ours
    }
    if (WAVEHDR *header = d.queued.exchange(nullptr, std::memory_order_acq_rel)) {
        HandBack(d, header);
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
    d.lastMovedNs.store(NowNs(), std::memory_order_relaxed);
    d.calledBack.store(false, std::memory_order_relaxed);
    d.heldBackAtStart.store(wave_host::HeldBackCount(), std::memory_order_relaxed);
    d.heldBackSeen.store(d.heldBackAtStart.load(std::memory_order_relaxed));
    const int result = FromPortAudio(Pa_StartStream(d.stream));
    if (result == 0) {
        d.lastMovedNs.store(NowNs(), std::memory_order_relaxed);
        d.running.store(true);
        WatchStarted();
    }
    return result;
}

// ---- Playback, written on the host thread between its jobs. A stream with a callback starts
// by playing a whole buffer of silence that PortAudio's ALSA layer puts ahead of the block (30
// ms at our latency: through PipeWire a loopback then lasts 1.18 times its sound); a written
// stream starts with the block's first sample.

std::vector<std::shared_ptr<Device>> writing;  // the playbacks being written: host thread only

const int16_t kSilence[1024] = {};

// Hands a playback's buffer back done, played to its end or lost. Inside a Guard.
void EndPlayback(Device &d, WAVEHDR *header, bool lost) {
    d.queued.store(nullptr, std::memory_order_release);
    d.running.store(false);
    if (lost) {
        MarkLost(d);
    }
    HandBack(d, header);
}

// Writes what the stream has room for: the block, then silence until the stream has passed
// the block's last sample on. False once the playback is over (played, lost, reset or given
// up), so that nothing more is written.
bool WriteSome(Device &d) {
    const Guard guard(d);
    if (!guard) {
        return false;  // given up: its stream is aborted behind this on the host thread
    }
    WAVEHDR *header = d.queued.load(std::memory_order_acquire);
    if (header == nullptr || !d.running.load()) {
        return false;  // reset or closed; or queued again and not yet started, which adds it anew
    }
    const signed long room = Pa_GetStreamWriteAvailable(d.stream);
    if (room < 0) {
        EndPlayback(d, header, true);
        return false;
    }
    const int64_t now = NowNs();
    const uint32_t total = header->dwBufferLength / kBytesPerFrame;
    d.bufferFrames = std::max(d.bufferFrames, room);
    const uint64_t written = uint64_t{d.position} + d.silence;
    const uint64_t held = static_cast<uint64_t>(d.bufferFrames - room);
    if (const uint64_t passed = written - std::min(written, held); passed > d.passedOn) {
        d.passedOn = passed;
        d.lastMovedNs.store(now, std::memory_order_relaxed);  // moving: not stalled
    }
    if (d.position == total &&
        ((d.passedOn >= total && now >= d.lastSampleNs) || d.silence >= kMaxTailFrames)) {
        EndPlayback(d, header, false);
        Pa_AbortStream(d.stream);  // only silence is left in it
        return false;
    }
    unsigned long space = static_cast<unsigned long>(room);
    while (space > 0) {
        const bool block = d.position < total;
        const unsigned long n =
            std::min<unsigned long>(space, block ? total - d.position : std::size(kSilence));
        if (block && d.position == 0) {
            // No sample plays before now, nor faster than the rate.
            d.lastSampleNs = now + int64_t{total} * 1'000'000'000 / kSampleRate;
        }
        const void *from = block ? static_cast<const void *>(
                                       header->lpData + size_t{d.position} * kBytesPerFrame)
                                 : kSilence;
        const PaError e = Pa_WriteStream(d.stream, from, n);
        if (e == paOutputUnderflowed) {
            d.xruns[2].fetch_add(1, std::memory_order_relaxed);
        } else if (e != paNoError) {
            EndPlayback(d, header, true);
            return false;
        }
        (block ? d.position : d.silence) += static_cast<uint32_t>(n);
        space -= n;
    }
    return true;
}

bool WriteAll() {
    std::erase_if(writing, [](const std::shared_ptr<Device> &d) { return !WriteSome(*d); });
    return !writing.empty();
}

// Starts a playback and writes its first part at once: the stream starts as soon as it holds
// sound.
int StartPlaybackOnHost(const std::shared_ptr<Device> &d) {
    const int result = StartOnHost(*d);
    if (result == 0) {
        if (std::find(writing.begin(), writing.end(), d) == writing.end()) {
            writing.push_back(d);
        }
        wave_host::Pump(WriteAll);
        WriteAll();
    }
    return result;
}

// Closes a stream that nobody holds a handle to any more. Nobody waits for it either, so a
// failure is only told on stderr.
void CloseStreamOnHost(Device &d) {
    if (d.stream == nullptr) {
        return;
    }
    if (const PaError e = Pa_CloseStream(d.stream); e != paNoError) {
        std::fprintf(stderr, "audio: closing the %s device failed (%s)\n", Word(d.direction),
                     Pa_GetErrorText(e));
    }
    d.stream = nullptr;
    wave_host::StreamClosed();
}

int CloseOnHost(Device &d) {
    const int result = StopOnHost(d);
    CloseStreamOnHost(d);
    return result;
}

// Runs a host call on d, bounded by kHostDeadline. A call that does not come back in time
// gives the device up.
int CallOnHost(const std::shared_ptr<Device> &d, std::function<int()> call) {
    if (const int code = d->givenUp.load(); code != 0) {
        return code;
    }
    int result = 0;
    if (!wave_host::Call(std::move(call), kHostDeadline, &result)) {
        Detach(*d, WAVE_ERR_TIMEOUT);
        return WAVE_ERR_TIMEOUT;
    }
    return result;
}

int CallOnHost(const std::shared_ptr<Device> &d, int (*call)(Device &)) {
    return CallOnHost(d, [d, call] { return call(*d); });
}

// ---- The caller's side.

constexpr std::array<std::pair<int, std::string_view>, 22> kTexts{{
    {0, "no error"},
    {WAVE_ERR_NO_DEVICE, "no default audio device of this kind is available (is a sound server running?)"},
    {WAVE_ERR_BAD_DEVICE_ID, "no audio device with that number (only the default can be opened)"},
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
    lossReported.store(false);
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
    for (std::atomic<uint32_t> &count : d.xruns) {
        count.store(0, std::memory_order_relaxed);
    }
    d.position = 0;
    d.silence = 0;
    d.bufferFrames = 0;
    d.passedOn = 0;
    d.lastSampleNs = 0;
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
        ReportLoss(*d, code);
        return code;
    }
    // The stream is stopped and the buffer handed back before the close returns; the stream
    // itself is closed behind it on the host thread (through PipeWire that takes 2 to 5 ms,
    // which a measurement need not wait for). The host thread takes one call at a time, so
    // the next open comes after it.
    const int result = CallOnHost(d, StopOnHost);
    int ignored = 0;
    (void)wave_host::Call(
        [d] {
            CloseStreamOnHost(*d);
            return 0;
        },
        std::chrono::seconds(0), &ignored);
    ReportLoss(*d, result);
    return result;
}

int Reset(uintptr_t serial, Direction direction) {
    std::shared_ptr<Device> d;
    if (const int e = Find(serial, direction, &d); e != 0) {
        return e;
    }
    const int result = CallOnHost(d, StopOnHost);
    ReportLoss(*d, result);
    return result;
}

int Stats(uintptr_t serial, Direction direction, WAVESTATS *stats, uint32_t statsSize) {
    if (stats == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    if (statsSize != sizeof(WAVESTATS)) {
        return WAVE_ERR_HEADER_SIZE;
    }
    std::shared_ptr<Device> d;
    if (const int e = Find(serial, direction, &d); e != 0) {
        return e;
    }
    stats->inputOverflows = d->xruns[0].load(std::memory_order_relaxed);
    stats->inputUnderflows = d->xruns[1].load(std::memory_order_relaxed);
    stats->outputUnderflows = d->xruns[2].load(std::memory_order_relaxed);
    stats->outputOverflows = d->xruns[3].load(std::memory_order_relaxed);
    return 0;
}

void CopyText(char *to, size_t size, const std::string &from) {
    const size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

void FillCaps(WAVECAPSA *caps, const Listed &device) {
    CopyText(caps->szPname, sizeof caps->szPname, device.name);
    CopyText(caps->szHostApi, sizeof caps->szHostApi, device.hostApi);
    caps->fDefault = device.isDefault ? 1 : 0;
}

uint32_t GetNumDevs(Direction direction) {
    int n = 0;
    if (!wave_host::Call([direction] { return List(direction); }, kOpenDeadline, &n)) {
        std::lock_guard<std::mutex> lock(listMutex);
        listed[Index(direction)].clear();
        return 0;
    }
    return static_cast<uint32_t>(std::max(n, 0));
}

int GetDevCaps(Direction direction, uint32_t id, WAVECAPSA *caps, uint32_t capsSize) {
    if (caps == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    if (capsSize != sizeof(WAVECAPSA)) {
        return WAVE_ERR_HEADER_SIZE;
    }
    if (id != WAVE_MAPPER) {
        std::lock_guard<std::mutex> lock(listMutex);
        const std::vector<Listed> &devices = listed[Index(direction)];
        if (id >= devices.size()) {
            return WAVE_ERR_BAD_DEVICE_ID;
        }
        FillCaps(caps, devices[id]);
        return 0;
    }
    // The answer may come after its caller has gone: it owns what it writes.
    auto device = std::make_shared<Listed>();
    int result = 0;
    if (!wave_host::Call([direction, device] { return InUse(direction, device.get()); },
                         kOpenDeadline, &result)) {
        return WAVE_ERR_TIMEOUT;
    }
    if (result == 0) {
        FillCaps(caps, *device);
    }
    return result;
}

int SelectDevice(Direction direction, const char *name) {
    const std::string wanted = name != nullptr ? name : "";
    int result = 0;
    if (!wave_host::Call([direction, wanted] { return Select(direction, wanted); },
                         kOpenDeadline, &result)) {
        return WAVE_ERR_TIMEOUT;
    }
    return result;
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
    const int result = CallOnHost(d, StartOnHost);
    // Recording once started: a playback started next must be heard from its first sample,
    // and through PipeWire a new capture's first samples come a graph cycle or more after its
    // start (10-17 ms), by which time a playback started meanwhile is already sounding. A
    // stream that does not call back within the bound is the watchdog's to give up.
    const auto until = std::chrono::steady_clock::now() + kFirstCallbackBound;
    while (result == 0 && !d->calledBack.load(std::memory_order_relaxed) &&
           d->givenUp.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return result;
}

int waveInReset(HWAVEIN device) { return Reset(SerialOf(device), Direction::In); }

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
    const int started = CallOnHost(d, [d] { return StartPlaybackOnHost(d); });
    if (started != 0) {
        Unqueue(*d);
    }
    return started;
}

int waveOutReset(HWAVEOUT device) { return Reset(SerialOf(device), Direction::Out); }

int waveOutClose(HWAVEOUT device) { return Close(SerialOf(device), Direction::Out); }

int waveOutGetErrorTextA(int result, char *text, uint32_t size) {
    return GetErrorText(result, text, size);
}

// ---- Devices and statistics.

uint32_t waveInGetNumDevs(void) { return GetNumDevs(Direction::In); }
uint32_t waveOutGetNumDevs(void) { return GetNumDevs(Direction::Out); }

int waveInGetDevCapsA(uint32_t deviceId, WAVECAPSA *caps, uint32_t capsSize) {
    return GetDevCaps(Direction::In, deviceId, caps, capsSize);
}
int waveOutGetDevCapsA(uint32_t deviceId, WAVECAPSA *caps, uint32_t capsSize) {
    return GetDevCaps(Direction::Out, deviceId, caps, capsSize);
}

int waveInSelectDevice(const char *name) { return SelectDevice(Direction::In, name); }
int waveOutSelectDevice(const char *name) { return SelectDevice(Direction::Out, name); }

int waveInGetStats(HWAVEIN device, WAVESTATS *stats, uint32_t statsSize) {
    return Stats(SerialOf(device), Direction::In, stats, statsSize);
}
int waveOutGetStats(HWAVEOUT device, WAVESTATS *stats, uint32_t statsSize) {
    return Stats(SerialOf(device), Direction::Out, stats, statsSize);
}

void waveUseDefaultDevicesOnly(void) { wave_host::SetProbe(wave_host::Probe::DefaultOnly); }

void waveStartHost(void) {
    int ignored = 0;
    (void)wave_host::Call([] { return wave_host::InitialiseForOpen() ? 0 : WAVE_ERR_HOST_INIT; },
                          std::chrono::seconds(0), &ignored);
}
