// The wave service's streams: one PortAudio stream per open handle, its open, start, stop and
// close on the host thread, the capture's callbacks on PortAudio's thread, and the playback
// written on the host thread between its other calls.
#include "platform/wave/device.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/wave/host.h"

namespace wave_service {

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

void HandBack(Device &d, WAVEHDR *header) {
    const uint64_t frames =
        d.direction == Direction::In ? d.position : std::min<uint64_t>(d.passedOn, d.position);
    header->dwBytesRecorded = static_cast<uint32_t>(frames * d.format.bytesPerFrame);
    ChangeFlags(header, WHDR_DONE, WAVE_HDR_QUEUED);
}

void MarkLost(Device &d) {
    d.lost.store(true, std::memory_order_relaxed);
    wave_host::RequestReinitialise();
}

namespace {

// Callers asleep in SleepWhile: while there are none, a change makes no system call. A sleeper
// counts itself before it reads the word and a change reads the count after it, all
// sequentially consistent, so that one of the two always sees the other.
std::atomic<unsigned> sleepers{0};

// Sleeps while the word holds seen, for timeoutMs at the most. The kernel compares it with
// seen and sleeps only while they are equal, so a change made between the caller's look and
// this sleep is never slept through.
void SleepWhile(uint32_t *word, uint32_t seen, uint32_t timeoutMs) {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (std::atomic_ref<uint32_t>(*word).load(std::memory_order_seq_cst) == seen) {
        const timespec timeout{static_cast<time_t>(timeoutMs / 1000),
                               static_cast<long>(timeoutMs % 1000) * 1'000'000};
        syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
    }
    sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// After a sequentially consistent change of the word.
void WakeSleepers(uint32_t *word) {
    if (sleepers.load(std::memory_order_seq_cst) != 0) {
        syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

}  // namespace

void WakeWaiters(WAVEHDR *header) { WakeSleepers(&header->dwFlags); }

namespace {

// Playback: silence after the block never runs on for longer than this, whatever the stream
// says.
constexpr int64_t kMaxTailSeconds = 1;
// How long a capture's start waits for its first samples (see waveInStart): well within the
// stall bound, past the few hundred milliseconds a busy server may take.
constexpr auto kFirstCallbackBound = std::chrono::milliseconds(500);

// ---- The stream's thread. These run on PortAudio's thread, possibly at a real-time
// priority: no locks, no allocation, no system calls but the wake of a caller asleep on a
// buffer that is done.

void Count(Device &d, PaStreamCallbackFlags status) {
    d.lastMovedNs.store(NowNs(), std::memory_order_relaxed);
    std::atomic_ref<uint32_t> calledBack(d.calledBack);
    if (calledBack.load(std::memory_order_relaxed) == 0) {
        calledBack.store(1, std::memory_order_seq_cst);
        WakeSleepers(&d.calledBack);  // a capture's start waits for its first call
    }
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
    const size_t bytesPerFrame = d.format.bytesPerFrame;
    const uint32_t total = static_cast<uint32_t>(header->dwBufferLength / bytesPerFrame);
    const uint32_t n = static_cast<uint32_t>(std::min<unsigned long>(frames, total - d.position));
    std::memcpy(header->lpData + d.position * bytesPerFrame, input, n * bytesPerFrame);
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
    const PaStreamParameters p = Parameters(index, info, d.direction, d.format);
    // Another format than the module's is asked first, so that a refusal can say what the
    // device takes instead; the module's own goes straight to the open, as it always has.
    const StreamFormat usual;
    if ((d.format.rate != usual.rate || d.format.channels != usual.channels ||
         d.format.sample != usual.sample) &&
        Pa_IsFormatSupported(in ? &p : nullptr, in ? nullptr : &p, d.format.rate) !=
            paFormatIsSupported) {
        SetFormatRefusal("format refused: the " + std::string(Word(d.direction)) +
                         " device takes " + Offers(index, info, d.direction));
        return WAVE_ERR_FORMAT;
    }
    PaStream *stream = nullptr;
    // A playback is written (see WriteSome), not called back for.
    const PaError e = Pa_OpenStream(&stream, in ? &p : nullptr, in ? nullptr : &p, d.format.rate,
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

// What a playback's stream has passed on out of its buffer, from the room it offers now: all
// that was written but what the buffer still holds.
void NotePassedOn(Device &d, signed long room, int64_t now) {
    d.bufferFrames = std::max(d.bufferFrames, room);
    const uint64_t written = uint64_t{d.position} + d.silence;
    const uint64_t held = static_cast<uint64_t>(d.bufferFrames - room);
    if (const uint64_t passed = written - std::min(written, held); passed > d.passedOn) {
        d.passedOn = passed;
        d.lastMovedNs.store(now, std::memory_order_relaxed);  // moving: not stalled
    }
}

// Stops the stream, joining its thread, and hands a queued buffer back as done.
int StopOnHost(Device &d) {
    // A playback cut short hands back how much of its block the device had been given.
    if (d.direction == Direction::Out && d.running.load()) {
        const Guard guard(d);
        if (guard && d.queued.load(std::memory_order_acquire) != nullptr) {
            if (const signed long room = Pa_GetStreamWriteAvailable(d.stream); room >= 0) {
                NotePassedOn(d, room, NowNs());
            }
        }
    }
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
    std::atomic_ref<uint32_t>(d.calledBack).store(0, std::memory_order_relaxed);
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

const char kSilence[8192] = {};  // zero in every sample format offered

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
    const size_t bytesPerFrame = d.format.bytesPerFrame;
    const uint32_t total = static_cast<uint32_t>(header->dwBufferLength / bytesPerFrame);
    NotePassedOn(d, room, now);
    if (d.position == total && ((d.passedOn >= total && now >= d.lastSampleNs) ||
                                d.silence >= kMaxTailSeconds * d.format.rate)) {
        EndPlayback(d, header, false);
        Pa_AbortStream(d.stream);  // only silence is left in it
        return false;
    }
    unsigned long space = static_cast<unsigned long>(room);
    while (space > 0) {
        const bool block = d.position < total;
        const unsigned long n =
            std::min<unsigned long>(space, block ? total - d.position
                                                 : sizeof kSilence / bytesPerFrame);
        if (block && d.position == 0) {
            // No sample plays before now, nor faster than the rate.
            d.lastSampleNs = now + int64_t{total} * 1'000'000'000 / d.format.rate;
        }
        const void *from = block ? static_cast<const void *>(
                                       header->lpData + d.position * bytesPerFrame)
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

// One of the formats offered, consistent in itself: its stream format in *format.
int CheckFormat(const WAVEFORMATEX *f, StreamFormat *format) {
    if (f == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    PaSampleFormat sample = 0;
    if (f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16) {
        sample = paInt16;
    } else if (f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 24) {
        sample = paInt24;
    } else if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f->wBitsPerSample == 32) {
        sample = paFloat32;
    } else {
        return WAVE_ERR_FORMAT;
    }
    const bool offered = std::find(std::begin(kRates), std::end(kRates), f->nSamplesPerSec) !=
                         std::end(kRates);
    const uint32_t blockAlign = uint32_t{f->nChannels} * f->wBitsPerSample / 8;
    if (!offered || (f->nChannels != 1 && f->nChannels != 2) || f->nBlockAlign != blockAlign ||
        f->nAvgBytesPerSec != f->nSamplesPerSec * blockAlign) {
        return WAVE_ERR_FORMAT;
    }
    *format = StreamFormat{f->nSamplesPerSec, f->nChannels, f->nBlockAlign, sample};
    return 0;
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
    SetFormatRefusal("");
    StreamFormat wanted;
    if (const int e = CheckFormat(format, &wanted); e != 0) {
        return e;
    }
    auto d = std::make_shared<Device>(direction, wanted);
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
        header->dwBufferLength % d->format.bytesPerFrame != 0) {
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

uintptr_t SerialOf(const void *h) { return reinterpret_cast<uintptr_t>(h); }

}  // namespace
}  // namespace wave_service

using namespace wave_service;

int waveWaitHeader(const WAVEHDR *header, uint32_t seen, uint32_t timeoutMs) {
    if (header == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    SleepWhile(const_cast<uint32_t *>(&header->dwFlags), seen, timeoutMs);
    return 0;
}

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
    while (result == 0 &&
           std::atomic_ref<uint32_t>(d->calledBack).load(std::memory_order_relaxed) == 0 &&
           d->givenUp.load() == 0 && std::chrono::steady_clock::now() < until) {
        SleepWhile(&d->calledBack, 0, 1);  // woken by the first call, or a look every 1 ms
    }
    return result;
}

int waveInReset(HWAVEIN device) { return Reset(SerialOf(device), Direction::In); }

int waveInClose(HWAVEIN device) { return Close(SerialOf(device), Direction::In); }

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


int waveInGetStats(HWAVEIN device, WAVESTATS *stats, uint32_t statsSize) {
    return Stats(SerialOf(device), Direction::In, stats, statsSize);
}
int waveOutGetStats(HWAVEOUT device, WAVESTATS *stats, uint32_t statsSize) {
    return Stats(SerialOf(device), Direction::Out, stats, statsSize);
}
