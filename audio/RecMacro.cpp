// The sound module: capture and playback of one block on the default wave devices.
#include "audio/RecMacro.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "audio/AudioDevices.h"

int errore = 0;
HWAVEIN handle = nullptr;
WAVEHDR BufferSuono = {};
HWAVEOUT global_handle = nullptr;
WAVEHDR BufferSuonoOut = {};

namespace {

constexpr uint32_t kHeaderSize = sizeof(WAVEHDR);
constexpr int kErrorTextBytes = 200;
constexpr double kSampleRate = 44100.0;  // samples/s
constexpr uint32_t kPollMs = 1;          // the longest sleep between two polls of a wait

enum class Side { In, Out };

// What the module knows of its two started-and-closed transfers beyond the service's handles.
struct Transfer {
    bool open = false;     // started, and its close not yet made
    bool pending = false;  // queued and started: the service will set the done flag
    int samples = 0;       // the block's length, for the wait's deadline
    int step = AUDIO_STEP_NONE;  // the first step that failed, and its code
    int code = 0;
};
Transfer capture;
Transfer playback;

AudioOutcome lastCapture{};
AudioOutcome lastPlayback{};

// Keeps the first failure of a transfer. A lost device and a stalled one show up as the
// results of the reset or close that follow the wait.
void Note(Transfer &t, int step, int result) {
    if (result == 0 || t.step != AUDIO_STEP_NONE) {
        return;
    }
    if (result == WAVE_ERR_DEVICE_LOST) {
        step = AUDIO_STEP_DEVICE_LOST;
    } else if (result == WAVE_ERR_TIMEOUT && (step == AUDIO_STEP_RESET || step == AUDIO_STEP_CLOSE)) {
        step = AUDIO_STEP_WAIT;  // the service gave up a stream that had stopped
    }
    t.step = step;
    t.code = result;
}

bool IsDone(WAVEHDR &header) {
    return std::atomic_ref<uint32_t>(header.dwFlags).load(std::memory_order_acquire) & WHDR_DONE;
}

// Stores a device call's result in errore and, when it is not 0, fetches its text. After a
// wait that gave up, the successful reset and close that follow leave its time-out in errore,
// so that the caller can tell that the block did not complete.
void Keep(int result, Side side, bool afterTimeout = false) {
    if (afterTimeout && result == 0) {
        return;
    }
    errore = result;
    if (result != 0) {
        char text[kErrorTextBytes];
        if (side == Side::In) {
            waveInGetErrorTextA(result, text, kErrorTextBytes);
        } else {
            waveOutGetErrorTextA(result, text, kErrorTextBytes);
        }
    }
}

WAVEFORMATEX Format() {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

// 2n bytes. A negative count gives an empty buffer, which the service refuses; 2n of any
// non-negative int fits the field, but not an int.
uint32_t BufferBytes(int n) {
    return n > 0 ? static_cast<uint32_t>(2 * static_cast<int64_t>(n)) : 0;
}

void SetHeader(WAVEHDR &header, int n, int16_t *buffer) {
    header.lpData = reinterpret_cast<char *>(buffer);
    header.dwBufferLength = BufferBytes(n);
    header.dwFlags = 0;
}

// Polls the header's done flag, afresh each time: the service sets it from its own thread.
// A poll that finds it unset sleeps until the service changes the flags, or for 1 ms at the
// most, so that the wait costs no core and ends as soon as the flag is set. A transfer that
// was never queued and started returns at once; one that was gives up well after its own
// duration (twice it plus a second), leaving a time-out in errore. False when it gave up.
[[nodiscard]] bool WaitDone(WAVEHDR &header, Transfer &t, Side side) {
    if (!t.pending) {
        return true;  // nothing will set the flag; errore already holds why
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(2.0 * t.samples / kSampleRate + 1.0));
    std::atomic_ref<uint32_t> flags(header.dwFlags);
    for (uint32_t seen = flags.load(std::memory_order_acquire); !(seen & WHDR_DONE);
         seen = flags.load(std::memory_order_acquire)) {
        if (Clock::now() >= deadline) {
            Keep(WAVE_ERR_TIMEOUT, side);
            Note(t, AUDIO_STEP_WAIT, WAVE_ERR_TIMEOUT);
            return false;
        }
        waveWaitHeader(&header, seen, kPollMs);
    }
    return true;
}

void Counts(AudioOutcome &o, const WAVESTATS &stats) {
    o.inputOverflows = stats.inputOverflows;
    o.inputUnderflows = stats.inputUnderflows;
    o.outputUnderflows = stats.outputUnderflows;
    o.outputOverflows = stats.outputOverflows;
}

// Steps 1 to 5 of a capture into handle and BufferSuono. The buffer is cleared first, so that
// whatever the device does not deliver reads as silence, never as the last block's sound.
void StartCapture(int n, int16_t *buffer) {
    if (n > 0 && buffer != nullptr) {
        std::memset(buffer, 0, static_cast<size_t>(n) * sizeof(int16_t));
    }
    Transfer t{true, false, n};
    const WAVEFORMATEX format = Format();
    const int opened = waveInOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    Keep(opened, Side::In);
    Note(t, AUDIO_STEP_OPEN, opened);
    SetHeader(BufferSuono, n, buffer);
    const int prepared = waveInPrepareHeader(handle, &BufferSuono, kHeaderSize);
    Keep(prepared, Side::In);
    Note(t, AUDIO_STEP_PREPARE, prepared);
    const int added = waveInAddBuffer(handle, &BufferSuono, kHeaderSize);
    Keep(added, Side::In);
    Note(t, AUDIO_STEP_QUEUE, added);
    const int started = waveInStart(handle);
    Keep(started, Side::In);
    Note(t, AUDIO_STEP_START, started);
    t.pending = added == 0 && started == 0;
    capture = t;
}

// Steps 6 to 8: wait for the buffer, reset, close.
void FinishCapture() {
    const bool done = WaitDone(BufferSuono, capture, Side::In);
    const int reset = waveInReset(handle);
    Keep(reset, Side::In, !done);
    Note(capture, AUDIO_STEP_RESET, reset);
    WAVESTATS stats{};
    const bool counted = waveInGetStats(handle, &stats, sizeof stats) == 0;
    const int closed = waveInClose(handle);
    Keep(closed, Side::In, !done);
    Note(capture, AUDIO_STEP_CLOSE, closed);

    AudioOutcome o{};
    o.made = 1;
    o.requested = capture.samples;
    if (counted) {
        Counts(o, stats);
    }
    // A buffer the service never handed back may hold part of a block: it is cleared, so
    // that what is left reads as no sound delivered. The service no longer touches it.
    int16_t *samples = reinterpret_cast<int16_t *>(BufferSuono.lpData);
    const int length = static_cast<int>(BufferSuono.dwBufferLength / 2);
    if (IsDone(BufferSuono)) {
        o.delivered = static_cast<int>(BufferSuono.dwBytesRecorded / 2);
    } else if (samples != nullptr && length > 0) {
        std::memset(samples, 0, static_cast<size_t>(length) * sizeof(int16_t));
    }
    o.step = capture.step;
    o.code = capture.code;
    o.complete = o.step == AUDIO_STEP_NONE && o.requested > 0 && o.delivered == o.requested;
    lastCapture = o;
    capture = Transfer{};
}

// A capture still running when a new one starts is finished first: its device would stay
// open and go on writing into a buffer whose header is about to be reused.
void FinishRunningCapture() {
    if (capture.open) {
        FinishCapture();
    }
}

// Steps 1 to 4 of a playback into the given handle and header. True when it is playing.
[[nodiscard]] bool StartPlayback(HWAVEOUT &device, WAVEHDR &header, int n, int16_t *buffer,
                                 Transfer &t) {
    const WAVEFORMATEX format = Format();
    const int opened = waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    Keep(opened, Side::Out);
    Note(t, AUDIO_STEP_OPEN, opened);
    SetHeader(header, n, buffer);
    const int prepared = waveOutPrepareHeader(device, &header, kHeaderSize);
    Keep(prepared, Side::Out);
    Note(t, AUDIO_STEP_PREPARE, prepared);
    const int written = waveOutWrite(device, &header, kHeaderSize);
    Keep(written, Side::Out);
    Note(t, AUDIO_STEP_QUEUE, written);
    return written == 0;
}

// Steps after the wait: reset and close, and the playback's outcome.
void FinishPlayback(HWAVEOUT device, WAVEHDR &header, Transfer &t, bool afterTimeout) {
    const bool played = t.pending && IsDone(header);
    const int reset = waveOutReset(device);
    Keep(reset, Side::Out, afterTimeout);
    Note(t, AUDIO_STEP_RESET, reset);
    WAVESTATS stats{};
    const bool counted = waveOutGetStats(device, &stats, sizeof stats) == 0;
    const int closed = waveOutClose(device);
    Keep(closed, Side::Out, afterTimeout);
    Note(t, AUDIO_STEP_CLOSE, closed);

    AudioOutcome o{};
    o.made = 1;
    o.requested = t.samples;
    if (counted) {
        Counts(o, stats);
    }
    o.step = t.step;
    o.code = t.code;
    o.complete = played && o.step == AUDIO_STEP_NONE && t.samples > 0;
    // Cut short, the service says how much of the block it had handed to the device.
    o.delivered = o.complete                 ? t.samples
                  : t.pending && IsDone(header) ? static_cast<int>(header.dwBytesRecorded / 2)
                                                : 0;
    lastPlayback = o;
}

}  // namespace

int AudioIn(int n, int16_t *buffer) {
    FinishRunningCapture();
    StartCapture(n, buffer);
    FinishCapture();
    return 0;
}

int AudioInAndReturn(int n, int16_t *buffer) {
    FinishRunningCapture();
    StartCapture(n, buffer);
    return 0;
}

int AudioInClose(void) {
    if (!capture.open) {
        return 0;  // no capture to finish: nothing to wait for or close
    }
    FinishCapture();
    return 0;
}

int AudioOut(int n, int16_t *buffer) {
    HWAVEOUT device = nullptr;
    WAVEHDR header = {};
    Transfer t{true, false, n};
    t.pending = StartPlayback(device, header, n, buffer, t);
    const bool done = WaitDone(header, t, Side::Out);
    FinishPlayback(device, header, t, !done);
    return 0;
}

int AudioOutAndReturn(int n, int16_t *buffer) {
    if (playback.open) {
        AudioOutClose();  // the device of the last one would stay open, its header reused
    }
    Transfer t{true, false, n};
    t.pending = StartPlayback(global_handle, BufferSuonoOut, n, buffer, t);
    playback = t;
    return 0;
}

int AudioOutClose(void) {
    if (!playback.open) {
        return 0;  // no playback to stop
    }
    FinishPlayback(global_handle, BufferSuonoOut, playback, false);
    playback = Transfer{};
    return 0;
}

int AudioLastCapture(AudioOutcome *outcome) {
    if (outcome == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    *outcome = lastCapture;
    return 0;
}

int AudioLastPlayback(AudioOutcome *outcome) {
    if (outcome == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    *outcome = lastPlayback;
    return 0;
}
