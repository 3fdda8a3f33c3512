// The host audio system, for the service's own files only. Every PortAudio call that may
// reach a sound server runs on one thread of the service's own, one call at a time: such a
// call blocks for as long as the server does not answer, and a frozen server never does.
// The caller waits for each call up to a deadline and then goes on without it.
#pragma once

#include <dlfcn.h>

#include "platform/wave/probe_view.h"

#include <chrono>
#include <functional>
#include <string>

namespace wave_host {

// A host library's function, looked up rather than linked: PortAudio brings the libraries in,
// and a build without one of them has none of its functions. Null when absent.
template <typename Function>
Function Lookup(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

using Clock = std::chrono::steady_clock;

// Runs work on the host thread and waits until it has finished or the deadline has passed.
// True, with work's result in *result, when it finished in time. Otherwise work still runs
// later, whenever the thread gets to it: it must own everything it touches (capture by
// value) and must not assume anyone is still waiting for it. A deadline of zero queues
// the work and returns at once.
// While a call that missed its deadline, or one queued by CallThatMayHang, has not finished,
// the host thread is stuck behind a server that does not answer: any call waits only a short
// while (a tenth of a second) instead of its deadline, since it cannot be answered before.
[[nodiscard]] bool Call(std::function<int()> work, Clock::duration deadline, int *result);

// Queues work that may block for as long as a sound server does not answer (the stop of a
// stream whose server has stopped answering), and returns at once; as Call otherwise.
void CallThatMayHang(std::function<int()> work);

// Which devices the next set-ups ask. From any thread.
void SetProbe(Probe which);

// The rest runs on the host thread only.

// Gives the host thread work of its own between jobs: step runs after every job and at least
// every couple of milliseconds, until it returns false. A later pump replaces this one.
void Pump(std::function<bool()> step);

// Sets PortAudio up unless it is already: false when it cannot be.
[[nodiscard]] bool Initialise();

// Tears PortAudio down and sets it up again, so that devices that have appeared since are
// found. Only while no stream is open (a teardown would close them): false otherwise, or
// when it cannot be set up.
[[nodiscard]] bool Reinitialise();

// Streams open through the service, for Reinitialise. While any is open, ALSA's messages are
// held back like PortAudio's (see below).
void StreamOpened();
void StreamClosed();

// A device was lost: the next open made while no stream is open sets PortAudio up afresh,
// since a sound server that comes back is a new server to it.
void RequestReinitialise();
// Called by an open: sets PortAudio up again if that was requested and no stream is open.
[[nodiscard]] bool InitialiseForOpen();

// ---- The host libraries' messages. From any thread.

// PortAudio's diagnostics, and ALSA's while a stream is open, never reach stderr on their own:
// a server that goes away mid-stream makes them repeat without end. The service counts them
// and quotes the first in its own one-line report. RECORD_AUDIO_DEBUG=1 lets them through.
unsigned long HeldBackCount();
// The first message held back since the last call, without its line end; "" when none.
std::string TakeHeldBack();

}  // namespace wave_host
