// The host thread, PortAudio's lifetime, and the host libraries' messages while it probes
// the devices.
#include "platform/wave/host.h"

#include <pthread.h>
#include <portaudio.h>

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

// PortAudio's hook for its diagnostics. Present in the static library only, hence weak: a
// build against the shared library leaves them on stderr.
extern "C" void PaUtil_SetDebugPrintFunction(void (*callback)(const char *log))
    __attribute__((weak));

namespace {

// ---- The host libraries' own messages.

// The hooks of the two host libraries that print on their own (looked up: see Lookup).
using AlsaErrorHandler = void (*)(const char *file, int line, const char *function, int err,
                                  const char *format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);
using JackMessageFunction = void (*)(const char *);
using JackSetMessageFunction = void (*)(JackMessageFunction);

using wave_host::Lookup;

void DiscardAlsa(const char *, int, const char *, int, const char *, ...) {}
void DiscardJack(const char *) {}
void JackToStderr(const char *message) { std::fprintf(stderr, "%s\n", message); }

// ---- Held-back messages.

struct HeldBack {
    const bool passThrough = [] {
        const char *v = std::getenv("RECORD_AUDIO_DEBUG");
        return v != nullptr && v[0] == '1';
    }();
    std::atomic<bool> probing{false};  // messages of the device probe are dropped, not kept
    std::atomic<unsigned long> count{0};
    std::mutex mutex;
    std::string first;  // under mutex
};

// Never destroyed: a stream's thread may print while the process exits.
HeldBack &Held() {
    static HeldBack *const h = new HeldBack;
    return *h;
}

void Hold(const char *message) {
    HeldBack &h = Held();
    if (h.passThrough) {
        std::fputs(message, stderr);
        return;
    }
    if (h.probing.load(std::memory_order_relaxed)) {
        return;
    }
    h.count.fetch_add(1, std::memory_order_relaxed);
    // A thread that prints while another keeps the first message has nothing to add.
    std::unique_lock<std::mutex> lock(h.mutex, std::try_to_lock);
    if (lock.owns_lock() && h.first.empty()) {
        h.first.assign(message, std::min<size_t>(std::strlen(message), 300));
        while (!h.first.empty() && (h.first.back() == '\n' || h.first.back() == '\r')) {
            h.first.pop_back();
        }
        if (h.first.empty()) {
            h.first = "(empty message)";
        }
    }
}

// PortAudio's stream thread is ended by cancellation. A stream whose server has gone away can
// spin through PortAudio's error path with cancellation switched off, printing on every turn:
// stopping it would then wait for ever. Its messages are where it can still be reached: a
// cancellation that is pending is let in there, and a thread that keeps failing is slowed down
// so that it does not take a whole core until it is stopped.
void LetCancellationIn() {
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
    pthread_testcancel();
    pthread_setcancelstate(old, nullptr);
    // More than a couple of hundred messages within a second from one thread is a loop.
    using Clock = wave_host::Clock;
    thread_local Clock::time_point windowStart;
    thread_local unsigned messages = 0;
    const Clock::time_point now = Clock::now();
    if (now - windowStart > std::chrono::seconds(1)) {
        windowStart = now;
        messages = 0;
    }
    if (++messages > 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PortAudioMessage(const char *log) {
    LetCancellationIn();
    Hold(log);
}

void AlsaMessage(const char *file, int line, const char *function, int err, const char *format,
                 ...) {
    LetCancellationIn();  // as for PortAudio's messages
    char text[400];
    int n = std::snprintf(text, sizeof text, "ALSA lib %s:%d:(%s) ", file, line, function);
    if (n < 0 || n >= static_cast<int>(sizeof text)) {
        n = 0;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
    va_end(args);
    if (err != 0) {
        const size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, " (error %d)", err);
    }
    Hold(text);
}

void SetAlsaHandler(AlsaErrorHandler handler) {
    static const auto set = Lookup<AlsaSetErrorHandler>("snd_lib_error_set_handler");
    if (set != nullptr) {
        set(handler);
    }
}

// While PortAudio probes every ALSA device name and tries to reach a JACK server, both
// libraries report each failed probe on stderr: dozens of lines about devices and servers
// that this machine does not have and we do not use. They are discarded for the probe only;
// afterwards ALSA prints its errors as it normally does while no stream is open, and JACK
// always does.
class QuietProbe {
public:
    QuietProbe() {
        Held().probing.store(true, std::memory_order_relaxed);
        SetAlsaHandler(DiscardAlsa);
        if (jackError_ != nullptr) jackError_(DiscardJack);
        if (jackInfo_ != nullptr) jackInfo_(DiscardJack);
    }
    ~QuietProbe() {
        SetAlsaHandler(nullptr);  // ALSA's own handler, which prints to stderr
        if (jackError_ != nullptr) jackError_(JackToStderr);
        if (jackInfo_ != nullptr) jackInfo_(JackToStderr);
        Held().probing.store(false, std::memory_order_relaxed);
    }
    QuietProbe(const QuietProbe &) = delete;
    QuietProbe &operator=(const QuietProbe &) = delete;

private:
    JackSetMessageFunction jackError_ = Lookup<JackSetMessageFunction>("jack_set_error_function");
    JackSetMessageFunction jackInfo_ = Lookup<JackSetMessageFunction>("jack_set_info_function");
};

// ---- The host thread.

// A playback written from the host thread holds about 37 ms of sound: a step every 2 ms keeps
// it well ahead and sees its end within 2 ms.
constexpr auto kPumpPeriod = std::chrono::milliseconds(2);

// A host call queued behind one that hangs (a server that stopped answering) cannot come back
// before it: while the host thread is stuck so, a caller waits this long at the most, enough
// for a server that answers again to be caught up with, instead of its call's own deadline.
constexpr auto kBehindHangDeadline = std::chrono::milliseconds(100);

struct Job {
    std::function<int()> work;
    int result = 0;
    bool finished = false;  // under HostThread::mutex
    bool hanging = false;   // under HostThread::mutex: counted in HostThread::hanging
};

struct HostThread {
    std::mutex mutex;
    std::condition_variable wake;      // a job was queued
    std::condition_variable finished;  // a job has finished
    std::deque<std::shared_ptr<Job>> jobs;
    bool running = false;
    int hanging = 0;  // under mutex: jobs queued or running that are known to hang

    std::function<bool()> pump;  // the host thread's own

    void Loop() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                const auto queued = [this] { return !jobs.empty(); };
                if (pump) {
                    wake.wait_for(lock, kPumpPeriod, queued);
                } else {
                    wake.wait(lock, queued);
                }
                if (!jobs.empty()) {
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
            }
            if (job) {
                const int result = job->work();
                std::function<int()> done = std::move(job->work);  // released outside the lock
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    job->result = result;
                    job->finished = true;
                    if (job->hanging) {
                        job->hanging = false;
                        --hanging;
                    }
                }
                finished.notify_all();
            }
            if (pump && !pump()) {
                pump = nullptr;
            }
        }
    }
};

// Never destroyed, and its thread never joined: it may be blocked in a call to a server that
// does not answer while the process exits.
HostThread *Host() {
    static HostThread *const host = [] {
        auto *h = new HostThread;
        try {
            std::thread([h] { h->Loop(); }).detach();
            h->running = true;
        } catch (const std::system_error &) {
            h->running = false;
        }
        return h;
    }();
    return host;
}

// ---- PortAudio's lifetime. On the host thread only.

bool initialised = false;
int openStreams = 0;
std::atomic<wave_host::Probe> probe{wave_host::Probe::Every};
std::atomic<bool> reinitialiseRequested{false};

// At exit PortAudio stops and closes whatever is still open, so that no stream thread runs
// on while the process tears itself down; unless the host thread is stuck.
void TerminateAtExit() {
    int ignored = 0;
    (void)wave_host::Call(
        [] {
            if (initialised) {
                Pa_Terminate();
                initialised = false;
            }
            Host()->pump = nullptr;  // its streams are gone with PortAudio
            return 0;
        },
        std::chrono::seconds(1), &ignored);
}

}  // namespace

namespace wave_host {

namespace {

void MarkHanging(HostThread &host, Job &job) {
    if (!job.finished && !job.hanging) {
        job.hanging = true;
        ++host.hanging;
    }
}

}  // namespace

bool Call(std::function<int()> work, Clock::duration deadline, int *result) {
    HostThread *host = Host();
    if (!host->running) {
        return false;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::unique_lock<std::mutex> lock(host->mutex);
    if (host->hanging > 0) {
        deadline = std::min<Clock::duration>(deadline, kBehindHangDeadline);
    }
    host->jobs.push_back(job);
    host->wake.notify_one();
    if (!host->finished.wait_for(lock, deadline, [&job] { return job->finished; })) {
        // Whatever is queued from now on waits for this one, which has not come back in time.
        if (deadline > Clock::duration::zero()) {
            MarkHanging(*host, *job);
        }
        return false;
    }
    *result = job->result;
    return true;
}

void CallThatMayHang(std::function<int()> work) {
    HostThread *host = Host();
    if (!host->running) {
        return;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::lock_guard<std::mutex> lock(host->mutex);
    MarkHanging(*host, *job);
    host->jobs.push_back(std::move(job));
    host->wake.notify_one();
}

void Pump(std::function<bool()> step) { Host()->pump = std::move(step); }

void SetProbe(Probe which) { probe.store(which); }

bool Initialise() {
    if (initialised) {
        return true;
    }
    static const bool exitHookSet = std::atexit(TerminateAtExit) == 0;
    (void)exitHookSet;
    // Set before any stream exists, and never again: PortAudio's threads read it unguarded.
    static const bool hooked = [] {
        if (PaUtil_SetDebugPrintFunction != nullptr) {
            PaUtil_SetDebugPrintFunction(PortAudioMessage);
        }
        return true;
    }();
    (void)hooked;
    QuietProbe quiet;
    const ProbeView view(probe.load());
    initialised = Pa_Initialize() == paNoError;
    return initialised;
}

bool Reinitialise() {
    if (openStreams > 0) {
        return false;
    }
    if (initialised) {
        Pa_Terminate();
        initialised = false;
    }
    return Initialise();
}

// ALSA's handler is one global that ALSA's callers read unguarded: it changes only while no
// stream (and so no stream's thread) exists.
void StreamOpened() {
    if (openStreams++ == 0) {
        SetAlsaHandler(AlsaMessage);
    }
}
void StreamClosed() {
    if (--openStreams == 0) {
        SetAlsaHandler(nullptr);
    }
}

void RequestReinitialise() { reinitialiseRequested.store(true); }

bool InitialiseForOpen() {
    if (openStreams == 0 && reinitialiseRequested.exchange(false)) {
        return Reinitialise();
    }
    return Initialise();
}

unsigned long HeldBackCount() { return Held().count.load(std::memory_order_relaxed); }

std::string TakeHeldBack() {
    HeldBack &h = Held();
    std::lock_guard<std::mutex> lock(h.mutex);
    std::string first;
    first.swap(h.first);
    return first;
}

}  // namespace wave_host
