// What the set-up asks of ALSA's configuration, under configurations of the test's own (a
// program of its own: ALSA reads its configuration once per process, and a module it has
// loaded stays loaded).
#include "platform/wave/host.h"
#include "platform/wave/wave.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// An AC-3 encoder device beside a default that any machine can open.
constexpr char kEncoderBeside[] = R"(
pcm.!default { type null }
pcm.encoder { type a52 card 0 }
)";
// The same, with a device routed through the encoder.
constexpr char kEncoderUsed[] = R"(
pcm.!default { type null }
pcm.encoder { type a52 card 0 }
pcm.passthrough { type plug slave.pcm "encoder" }
)";

bool Loaded(const char *module) {
    struct Search {
        const char *module;
        bool found;
    } search{module, false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->module) != nullptr) {
                s->found = true;
            }
            return 0;
        },
        &search);
    return search.found;
}

// ALSA's plug-in folder, beside the library itself.
std::filesystem::path PluginFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&snd_config_update), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    return std::filesystem::path(info.dli_fname).parent_path() / "alsa-lib";
}

std::string Configuration(const char *name, const char *text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

int Reinitialise() {
    int result = -1;
    const bool done = wave_host::Call([] { return wave_host::Reinitialise() ? 0 : 1; },
                                      std::chrono::seconds(10), &result);
    return done ? result : -2;
}

bool Defined(const char *device) {
    snd_config_t *node = nullptr;
    return snd_config != nullptr &&
           snd_config_search(snd_config, (std::string("pcm.") + device).c_str(), &node) >= 0;
}

// The encoder is costly to ask (its module links the video codecs) and never takes a mono
// block: the set-up leaves it alone unless another device is routed through it, and every
// definition is in force again afterwards. One process for each: a module, once loaded, stays.
struct Case {
    const char *name;
    const char *configuration;
    bool asked;  // the encoder's module is loaded by the set-up
};

class WaveProbe : public testing::TestWithParam<Case> {};

TEST_P(WaveProbe, AnEncoderDeviceIsAskedOnlyWhenAnotherDeviceUsesIt) {
    const char *module = "libasound_module_pcm_a52.so";
    if (!std::filesystem::exists(PluginFolder() / module)) {
        GTEST_SKIP() << "no " << module << " in " << PluginFolder() << " (ALSA's plug-in package)";
    }
    ASSERT_FALSE(Loaded(module));
    const Case &c = GetParam();
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH",
                     Configuration((std::string(c.name) + ".conf").c_str(), c.configuration).c_str(),
                     1),
              0);
    ASSERT_EQ(Reinitialise(), 0);
    EXPECT_EQ(Loaded(module), c.asked);
    EXPECT_GE(waveOutGetNumDevs(), 1u) << "the default is listed";
    EXPECT_TRUE(Defined("encoder")) << "left out after the set-up";
}

INSTANTIATE_TEST_SUITE_P(Configurations, WaveProbe,
                         testing::Values(Case{"Unused", kEncoderBeside, false},
                                         Case{"RoutedThrough", kEncoderUsed, true}),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// A device that any machine can open, beside a default; and the same with the default routed
// through it.
constexpr char kDeviceBeside[] = R"(
pcm.!default { type null }
pcm.other { type file slave.pcm { type null } file "/dev/null" }
)";
constexpr char kDefaultRoutedThrough[] = R"(
pcm.!default { type plug slave.pcm "other" }
pcm.other { type file slave.pcm { type null } file "/dev/null" }
)";

std::vector<std::string> Listed() {
    std::vector<std::string> names;
    const uint32_t n = waveOutGetNumDevs();
    for (uint32_t i = 0; i < n; ++i) {
        WAVECAPSA caps{};
        if (waveOutGetDevCapsA(i, &caps, sizeof caps) == 0) names.emplace_back(caps.szPname);
    }
    return names;
}

// A process that never lists or chooses a device is set up for the default alone: the others
// are not asked, unless the default goes through them.
struct ScopeCase {
    const char *name;
    const char *configuration;
    bool defaultOnly;
    std::vector<std::string> listed;
};

class WaveProbeScope : public testing::TestWithParam<ScopeCase> {};

TEST_P(WaveProbeScope, OnlyWhatTheDefaultUsesIsAskedWhenTheDefaultIsAllThatIsUsed) {
    const ScopeCase &c = GetParam();
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH",
                     Configuration((std::string(c.name) + ".conf").c_str(), c.configuration).c_str(),
                     1),
              0);
    if (c.defaultOnly) waveUseDefaultDevicesOnly();
    EXPECT_EQ(Listed(), c.listed);
    EXPECT_TRUE(Defined("other")) << "left out after the set-up";
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, WaveProbeScope,
    testing::Values(ScopeCase{"Every", kDeviceBeside, false, {"default", "other"}},
                    ScopeCase{"DefaultOnly", kDeviceBeside, true, {"default"}},
                    ScopeCase{"DefaultRoutedThrough", kDefaultRoutedThrough, true,
                              {"default", "other"}}),
    [](const testing::TestParamInfo<ScopeCase> &info) { return std::string(info.param.name); });

}  // namespace
