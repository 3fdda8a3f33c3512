// Which sound server an ALSA device leads to, read from ALSA's own configuration: the latency
// a stream can be asked for depends on it. For the service's own files only.
#pragma once

#include <string>

namespace wave_route {

enum class Route {
    PipeWire,    // PipeWire's ALSA plug-in
    PulseAudio,  // PulseAudio's ALSA plug-in (whichever server answers it)
    Other,       // a card, or a plug-in of ALSA's own, or a name ALSA does not define
};

// The ALSA PCM behind a device name as PortAudio's ALSA host lists it: cards are listed as
// "<card>: <device> (hw:0,0)", ALSA's defined PCMs under their own names ("default", "pipewire").
std::string PcmName(const std::string &deviceName);

// The route of a PCM of ALSA's configuration as the process sees it (ALSA_CONFIG_PATH and the
// files it loads). Through plug-ins that only pass their sound on to one slave PCM.
Route OfPcm(const std::string &pcm);

// The same in a configuration given as text, in ALSA's syntax, instead of the process's.
Route OfPcmInConfig(const std::string &configText, const std::string &pcm);

}  // namespace wave_route
