// What the wave service's files share: the sample format, the bounds of host calls, and the
// state of an open device, which the caller's thread, the host thread, PortAudio's stream
// thread and the watchdog each touch under the rules written beside its fields.
#pragma once

#include <portaudio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/wave/wave.h"

namespace wave_service {

// A stream's sample format, from the open's WAVEFORMATEX. The default is what the module uses.
struct StreamFormat {
    uint32_t rate = 44100;                   // samples/s
    uint16_t channels = 1;                   // interleaved
    uint16_t bytesPerFrame = 2;              // channels * bytes per sample
    PaSampleFormat sample = paInt16;         // paInt16, paInt24 (packed) or paFloat32
};
inline constexpr uint32_t kSampleRate = StreamFormat{}.rate;
// The rates offered, samples/s.
inline constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// How long a caller waits for a host call that may reach a sound server. Opening includes
// setting PortAudio up, which probes every device (about 0.1 s here, 0.3 s under a desktop's
// configuration); a healthy server answers the rest in milliseconds. A server frozen before
// the open holds the set-up itself, so this deadline is what bounds its error. The
// instrumented builds set up several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr auto kOpenDeadline = std::chrono::seconds(3);
#else
inline constexpr auto kOpenDeadline = std::chrono::milliseconds(1500);
#endif
inline constexpr auto kHostDeadline = std::chrono::seconds(2);

// A started stream while the host libraries print this many diagnostics within one watch
// period is failing in a loop (a server gone away, seen through a plug-in that retries for
// ever): it is given up as lost. A lost PulseAudio server makes PortAudio print three in all,
// a failing open a few; a PortAudio thread in such a loop prints hundreds a second however
// slowed down.
inline constexpr unsigned long kStormMessages = 10;

enum class Direction { In, Out };

inline int Index(Direction direction) { return direction == Direction::In ? 0 : 1; }
inline const char *Word(Direction direction) {
    return direction == Direction::In ? "input" : "output";
}

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wakes the callers sleeping in waveWaitHeader on this header, if any (streams.cpp).
void WakeWaiters(WAVEHDR *header);

// dwFlags is shared with the stream's thread while a header is queued. Every change is a
// read-modify-write with release ordering, so that the samples and dwBytesRecorded written
// before it are seen by whoever reads the flags with acquire ordering; sequentially consistent,
// for the wake that follows (see WakeWaiters).
inline void ChangeFlags(WAVEHDR *header, uint32_t set, uint32_t clear) {
    std::atomic_ref<uint32_t> flags(header->dwFlags);
    uint32_t old = flags.load(std::memory_order_relaxed);
    while (!flags.compare_exchange_weak(old, (old & ~clear) | set, std::memory_order_seq_cst,
                                        std::memory_order_relaxed)) {
    }
    WakeWaiters(header);
}

inline uint32_t Flags(WAVEHDR *header) {
    return std::atomic_ref<uint32_t>(header->dwFlags).load(std::memory_order_acquire);
}

struct Device {
    Device(Direction d, const StreamFormat &f) : direction(d), format(f) {}
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const Direction direction;
    const StreamFormat format;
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
    // 1 once called back since the last start; 0 before. Read and written through
    // std::atomic_ref, and slept on by waveInStart (see SleepWhile).
    alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t calledBack = 0;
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
inline void Detach(Device &d, int code) {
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
Registry &registry();
std::vector<std::shared_ptr<Device>> OpenDevices();
// The open device of a handle's serial number, or why there is none.
int Find(uintptr_t serial, Direction direction, std::shared_ptr<Device> *device);

// Hands a header that has been taken off its device back to the caller, done: a capture's
// with what had come in, a playback's with nothing recorded.
void HandBack(Device &d, WAVEHDR *header);
// The device went away with a buffer unfinished: the next reset or close says so, and the next
// open sets PortAudio up afresh.
void MarkLost(Device &d);

// ---- The device table (device_table.cpp). On the host thread.

bool HasChannels(const PaDeviceInfo *info, Direction direction);
// The device that WAVE_MAPPER stands for now: the selected one while it is there.
PaDeviceIndex Resolve(Direction direction);
PaStreamParameters Parameters(PaDeviceIndex index, const PaDeviceInfo *info, Direction direction,
                              const StreamFormat &format = {});
// What of the formats the service offers the device takes, in words: for a refusal's text.
std::string Offers(PaDeviceIndex index, const PaDeviceInfo *info, Direction direction);

// ---- The fault watch (fault_watch.cpp).

// A loss has been reported since the last successful open: a server that goes away takes
// the input and the output with it, and that is one event to the user.
extern std::atomic<bool> lossReported;
// One line on stderr when a device is lost, stalls or fails; see there.
void ReportLoss(Device &d, int code);
// A stream has started: the watchdog looks at it from now on.
void WatchStarted();
int GetErrorText(int result, char *text, uint32_t size);
// The text that WAVE_ERR_FORMAT gives from now on: why the last open refused its format.
void SetFormatRefusal(const std::string &text);
// One line on stderr when a device cannot be opened, once per cause and direction.
void ReportOpenFailure(Direction direction, int code, PaError detail);

}  // namespace wave_service
