// What PortAudio is shown of ALSA's configuration while it lists the devices. For the host
// thread's set-up only (wave_host::Initialise).
#pragma once

namespace wave_host {

// Which of ALSA's devices PortAudio is shown.
enum class Probe {
    Every,        // all but those that can never take the service's format (see probe_view.cpp)
    DefaultOnly,  // the default and the devices it is routed through: for a process that never
                  // lists or chooses one
};

// While it lives, ALSA's global configuration is a copy without the devices the probe leaves
// out; the full configuration is back once it is gone, so that every device opened later is
// defined as the user's files define it. Without ALSA's configuration functions, or when the
// configuration cannot be read or copied, it changes nothing.
class ProbeView {
public:
    explicit ProbeView(Probe probe);
    ~ProbeView();
    ProbeView(const ProbeView &) = delete;
    ProbeView &operator=(const ProbeView &) = delete;

private:
    void *full_ = nullptr;  // snd_config_t *: the configuration in force before
    void *view_ = nullptr;  // snd_config_t *: the copy shown meanwhile, when it leaves any out
};

}  // namespace wave_host
