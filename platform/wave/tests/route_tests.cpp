// Which sound server an ALSA device leads to, from configurations written as a desktop has them.
#include "platform/wave/route.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using wave_route::Route;

// Checks two lookups with tables of cases: one follows a PCM through the text of an ALSA
// configuration to a Route, the other takes the PCM's name out of a device name. Each RouteRow
// gives the configuration, the PCM at which the lookup starts and the route it should reach. A
// row's name only labels a failure.
struct RouteRow {
    const char *name;
    const char *config;
    const char *pcm;
    Route expected;
};

// A plug is looked through to its slave, by name or defined in place: default is a plug on
// "pipewire", whose own definition has type pipewire, so the route is PipeWire. A card, a missing
// definition or type, a loop and unreadable text are expected to give Route::Other.
TEST(WaveRoute, ThePcmsTypeThroughPassingPlugins) {
    const RouteRow rows[] = {
        {"PipeWire's ALSA route as the default",
         "pcm.!default { type pipewire playback_node \"-1\" capture_node \"-1\" }", "default",
         Route::PipeWire},
        {"PulseAudio's plug-in as the default", "pcm.!default { type pulse }", "default",
         Route::PulseAudio},
        {"a card as the default", "pcm.!default { type hw card 0 device 0 }", "default",
         Route::Other},
        {"plug in front of a named PipeWire PCM",
         "pcm.pipewire { type pipewire }\n"
         "pcm.!default { type plug slave.pcm \"pipewire\" }",
         "default", Route::PipeWire},
        {"plug in front of a PulseAudio PCM defined in place",
         "pcm.!default { type plug slave { pcm { type pulse } } }", "default", Route::PulseAudio},
        {"plug in front of a card", "pcm.!default { type plug slave.pcm { type hw card 0 } }",
         "default", Route::Other},
        {"a PCM chosen by its own name", "pcm.pipewire { type pipewire }\npcm.pulse { type pulse }",
         "pulse", Route::PulseAudio},
        {"a name the configuration does not define", "pcm.pulse { type pulse }", "default",
         Route::Other},
        {"a definition without a type", "pcm.!default { slave.pcm \"pulse\" }", "default",
         Route::Other},
        {"a loop of slaves ends",
         "pcm.a { type plug slave.pcm \"b\" }\npcm.b { type plug slave.pcm \"a\" }", "a",
         Route::Other},
        {"a configuration ALSA cannot read", "pcm.!default { type pipewire", "default",
         Route::Other},
    };
    for (const RouteRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wave_route::OfPcmInConfig(row.config, row.pcm), row.expected);
    }
}

// Only a bracketed hw name at the very end is taken out, as in "USB Audio: - (hw:2,0)"; without
// one there, the device name comes back whole.
TEST(WaveRoute, PortAudiosDeviceNamesToAlsaPcms) {
    const std::pair<const char *, const char *> rows[] = {
        {"default", "default"},
        {"pipewire", "pipewire"},
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "hw:0,0"},
        {"USB Audio: - (hw:2,0)", "hw:2,0"},
        {"Loopback: PCM (hw:1,1)", "hw:1,1"},
        {"a (hw:0,0) in the middle", "a (hw:0,0) in the middle"},
        {"", ""},
    };
    for (const auto &[device, pcm] : rows) {
        SCOPED_TRACE(device);
        EXPECT_EQ(wave_route::PcmName(device), pcm);
    }
}

}  // namespace
