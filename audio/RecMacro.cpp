// The sound module: capture and playback of one block on the default wave devices.
#include "audio/RecMacro.h"

#include <atomic>
#include <chrono>
#include <cstdint>

int errore = 0;
HWAVEIN handle = nullptr;
WAVEHDR BufferSuono = {};
HWAVEOUT global_handle = nullptr;
WAVEHDR BufferSuonoOut = {};

namespace {

constexpr uint32_t kHeaderSize = sizeof(WAVEHDR);
constexpr int kErrorTextBytes = 200;
constexpr double kSampleRate = 44100.0;  // samples/s

enum class Side { In, Out };

// What the module knows of its two started-and-closed transfers beyond the service's handles.
struct Transfer {
    bool open = false;     // started, and its close not yet made
    bool pending = false;  // queued and started: the service will set the done flag
    int samples = 0;       // the block's length, for the wait's deadline
};
Transfer capture;
Transfer playback;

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

// Polls the header's done flag, afresh each time and without sleeping: the service sets it
// from its own thread. A transfer that was never queued and started returns at once; one
// that was gives up well after its own duration (twice it plus a second), leaving a
// time-out in errore. False when it gave up.
[[nodiscard]] bool WaitDone(WAVEHDR &header, const Transfer &t, Side side) {
    if (!t.pending) {
        return true;  // nothing will set the flag; errore already holds why
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(2.0 * t.samples / kSampleRate + 1.0));
    std::atomic_ref<uint32_t> flags(header.dwFlags);
    while (!(flags.load(std::memory_order_acquire) & WHDR_DONE)) {
        if (Clock::now() >= deadline) {
            Keep(WAVE_ERR_TIMEOUT, side);
            return false;
        }
    }
    return true;
}

// Steps 1 to 5 of a capture into handle and BufferSuono.
void StartCapture(int n, int16_t *buffer) {
    const WAVEFORMATEX format = Format();
    Keep(waveInOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), Side::In);
    SetHeader(BufferSuono, n, buffer);
    Keep(waveInPrepareHeader(handle, &BufferSuono, kHeaderSize), Side::In);
    const int added = waveInAddBuffer(handle, &BufferSuono, kHeaderSize);
    Keep(added, Side::In);
    const int started = waveInStart(handle);
    Keep(started, Side::In);
    capture = Transfer{true, added == 0 && started == 0, n};
}

// Steps 6 to 8: wait for the buffer, reset, close.
void FinishCapture() {
    const bool done = WaitDone(BufferSuono, capture, Side::In);
    Keep(waveInReset(handle), Side::In, !done);
    Keep(waveInClose(handle), Side::In, !done);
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
[[nodiscard]] bool StartPlayback(HWAVEOUT &device, WAVEHDR &header, int n, int16_t *buffer) {
    const WAVEFORMATEX format = Format();
    Keep(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), Side::Out);
    SetHeader(header, n, buffer);
    Keep(waveOutPrepareHeader(device, &header, kHeaderSize), Side::Out);
    const int written = waveOutWrite(device, &header, kHeaderSize);
    Keep(written, Side::Out);
    return written == 0;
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
    const Transfer t{true, StartPlayback(device, header, n, buffer), n};
    const bool done = WaitDone(header, t, Side::Out);
    Keep(waveOutReset(device), Side::Out, !done);
    Keep(waveOutClose(device), Side::Out, !done);
    return 0;
}

int AudioOutAndReturn(int n, int16_t *buffer) {
    if (playback.open) {
        AudioOutClose();  // the device of the last one would stay open, its header reused
    }
    const bool pending = StartPlayback(global_handle, BufferSuonoOut, n, buffer);
    playback = Transfer{true, pending, n};
    return 0;
}

int AudioOutClose(void) {
    if (!playback.open) {
        return 0;  // no playback to stop
    }
    Keep(waveOutReset(global_handle), Side::Out);
    Keep(waveOutClose(global_handle), Side::Out);
    playback = Transfer{};
    return 0;
}
