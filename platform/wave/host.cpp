// The host thread, PortAudio's lifetime, and the host libraries' messages while it probes
// the devices.
#include "platform/wave/host.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// ---- The host libraries' own messages.

// The hooks of the two host libraries that print on their own. They are looked up rather
// than linked: PortAudio brings the libraries in, and a build without JACK has no hook.
using AlsaErrorHandler = void (*)(const char *file, int line, const char *function, int err,
                                  const char *format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);
using JackMessageFunction = void (*)(const char *);
using JackSetMessageFunction = void (*)(JackMessageFunction);

template <typename Function>
Function Lookup(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

void DiscardAlsa(const char *, int, const char *, int, const char *, ...) {}
void DiscardJack(const char *) {}
void JackToStderr(const char *message) { std::fprintf(stderr, "%s\n", message); }

// While PortAudio probes every ALSA device name and tries to reach a JACK server, both
// libraries report each failed probe on stderr: dozens of lines about devices and servers
// that this machine does not have and we do not use. They are discarded for the probe only;
// afterwards both libraries print their errors as they normally do.
class QuietProbe {
public:
    QuietProbe() {
        if (alsa_ != nullptr) alsa_(DiscardAlsa);
        if (jackError_ != nullptr) jackError_(DiscardJack);
        if (jackInfo_ != nullptr) jackInfo_(DiscardJack);
    }
    ~QuietProbe() {
        if (alsa_ != nullptr) alsa_(nullptr);  // ALSA's own handler, which prints to stderr
        if (jackError_ != nullptr) jackError_(JackToStderr);
        if (jackInfo_ != nullptr) jackInfo_(JackToStderr);
    }
    QuietProbe(const QuietProbe &) = delete;
    QuietProbe &operator=(const QuietProbe &) = delete;

private:
    AlsaSetErrorHandler alsa_ = Lookup<AlsaSetErrorHandler>("snd_lib_error_set_handler");
    JackSetMessageFunction jackError_ = Lookup<JackSetMessageFunction>("jack_set_error_function");
    JackSetMessageFunction jackInfo_ = Lookup<JackSetMessageFunction>("jack_set_info_function");
};

// ---- The host thread.

struct Job {
    std::function<int()> work;
    int result = 0;
    bool finished = false;  // under HostThread::mutex
};

struct HostThread {
    std::mutex mutex;
    std::condition_variable wake;      // a job was queued
    std::condition_variable finished;  // a job has finished
    std::deque<std::shared_ptr<Job>> jobs;
    bool running = false;

    void Loop() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return !jobs.empty(); });
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            const int result = job->work();
            std::function<int()> done = std::move(job->work);  // released outside the lock
            {
                std::lock_guard<std::mutex> lock(mutex);
                job->result = result;
                job->finished = true;
            }
            finished.notify_all();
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
            return 0;
        },
        std::chrono::seconds(1), &ignored);
}

}  // namespace

namespace wave_host {

bool Call(std::function<int()> work, Clock::duration deadline, int *result) {
    HostThread *host = Host();
    if (!host->running) {
        return false;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::unique_lock<std::mutex> lock(host->mutex);
    host->jobs.push_back(job);
    host->wake.notify_one();
    if (!host->finished.wait_for(lock, deadline, [&job] { return job->finished; })) {
        return false;
    }
    *result = job->result;
    return true;
}

bool Initialise() {
    if (initialised) {
        return true;
    }
    static const bool exitHookSet = std::atexit(TerminateAtExit) == 0;
    (void)exitHookSet;
    QuietProbe quiet;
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

void StreamOpened() { ++openStreams; }
void StreamClosed() { --openStreams; }

}  // namespace wave_host
