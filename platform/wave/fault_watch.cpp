// The wave service's fault watch: a watchdog that gives up streams that have stalled or keep
// failing, and the messages: the one-line reports of losses and failed opens, and the texts
// of the result codes.
#include "platform/wave/device.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/wave/host.h"

namespace wave_service {

namespace {

// A started stream that has not called back (a capture) or taken any sound (a playback) for
// this long has stalled (a server that stopped answering): its buffer is handed back as far as
// it came, and the device given up. Healthy streams move every few milliseconds; the first
// time after a start can take a few hundred on a busy server.
constexpr auto kStallBound = std::chrono::milliseconds(1000);
// How often the watchdog looks at the started streams.
constexpr auto kWatchPeriod = std::chrono::milliseconds(20);

}  // namespace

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

namespace {

void GiveUp(const std::shared_ptr<Device> &d, int code) {
    Detach(*d, code);
    // Given up, with nobody inside: the header is ours alone now.
    if (WAVEHDR *header = d->queued.exchange(nullptr, std::memory_order_acq_rel)) {
        HandBack(*d, header);
    }
    wave_host::RequestReinitialise();
    auto abort = [d] {
        if (d->stream != nullptr && Pa_IsStreamStopped(d->stream) == 0) {
            d->running.store(false);
            Pa_AbortStream(d->stream);
        }
        return 0;
    };
    if (code == WAVE_ERR_TIMEOUT) {
        // The server has stopped answering: so will the stop, and whatever comes after it.
        wave_host::CallThatMayHang(abort);
    } else {
        int ignored = 0;
        (void)wave_host::Call(abort, std::chrono::seconds(0), &ignored);
    }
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

}  // namespace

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

constexpr std::array<std::pair<int, std::string_view>, 22> kTexts{{
    {0, "no error"},
    {WAVE_ERR_NO_DEVICE, "no default audio device of this kind is available (is a sound server running?)"},
    {WAVE_ERR_BAD_DEVICE_ID, "no audio device with that number (only the default can be opened)"},
    {WAVE_ERR_FORMAT, "format refused: only PCM of 16 or 24 bits or 32-bit float, mono or stereo, at 44100, 48000, 88200, 96000, 176400 or 192000 samples per second"},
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

namespace {

// Why the last open refused its format, when its device could not take it; "" otherwise.
std::mutex refusalMutex;
std::string formatRefusal;

}  // namespace

void SetFormatRefusal(const std::string &text) {
    std::lock_guard<std::mutex> lock(refusalMutex);
    formatRefusal = text;
}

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
    std::string refusal;
    if (result == WAVE_ERR_FORMAT) {
        std::lock_guard<std::mutex> lock(refusalMutex);
        refusal = formatRefusal;
    }
    if (!refusal.empty()) {
        message = refusal;
    }
    const size_t n = std::min<size_t>(message.size(), size - 1);
    std::memcpy(text, message.data(), n);
    text[n] = '\0';
    return status;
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

}  // namespace wave_service

using namespace wave_service;

int waveInGetErrorTextA(int result, char *text, uint32_t size) {
    return GetErrorText(result, text, size);
}

int waveOutGetErrorTextA(int result, char *text, uint32_t size) {
    return GetErrorText(result, text, size);
}
