#include "platform/wave/route.h"

#include <alsa/asoundlib.h>

#include <memory>

namespace wave_route {

namespace {

// A PCM that passes its sound on is looked through up to this many plug-ins deep; ALSA's own
// definitions nest two or three.
constexpr int kMaxDepth = 6;

struct ConfigDeleter {
    void operator()(snd_config_t *c) const { snd_config_delete(c); }
};
using Config = std::unique_ptr<snd_config_t, ConfigDeleter>;

const char *StringAt(snd_config_t *conf, const char *key) {
    snd_config_t *node = nullptr;
    const char *text = nullptr;
    if (snd_config_search(conf, key, &node) < 0 || snd_config_get_string(node, &text) < 0) {
        return nullptr;
    }
    return text;
}

Route OfDefinition(snd_config_t *top, snd_config_t *definition, int depth);

Route OfName(snd_config_t *top, const std::string &pcm, int depth) {
    snd_config_t *found = nullptr;
    if (depth > kMaxDepth || pcm.empty() ||
        snd_config_search_definition(top, "pcm", pcm.c_str(), &found) < 0) {
        return Route::Other;
    }
    const Config definition(found);  // an expanded copy of its own
    return OfDefinition(top, definition.get(), depth);
}

Route OfDefinition(snd_config_t *top, snd_config_t *definition, int depth) {
    const char *type = StringAt(definition, "type");
    if (type == nullptr) {
        return Route::Other;
    }
    const std::string t = type;
    if (t == "pipewire") {
        return Route::PipeWire;
    }
    if (t == "pulse") {
        return Route::PulseAudio;
    }
    // A plug-in with one slave (plug, softvol, rate, ...) leads where its slave does; the slave
    // is named, or defined in place.
    snd_config_t *slave = nullptr;
    if (snd_config_search(definition, "slave.pcm", &slave) < 0) {
        return Route::Other;
    }
    if (snd_config_get_type(slave) == SND_CONFIG_TYPE_COMPOUND) {
        return depth < kMaxDepth ? OfDefinition(top, slave, depth + 1) : Route::Other;
    }
    const char *name = nullptr;
    if (snd_config_get_string(slave, &name) < 0 || name == nullptr) {
        return Route::Other;
    }
    return OfName(top, name, depth + 1);
}

}  // namespace

std::string PcmName(const std::string &deviceName) {
    // Cards end in their hardware address; ALSA's own names never hold one in parentheses.
    const size_t open = deviceName.rfind(" (hw:");
    if (open != std::string::npos && !deviceName.empty() && deviceName.back() == ')') {
        return deviceName.substr(open + 2, deviceName.size() - open - 3);
    }
    return deviceName;
}

Route OfPcm(const std::string &pcm) {
    snd_config_t *top = nullptr;
    // A reference of our own to the loaded configuration: PortAudio may reload it meanwhile.
    if (snd_config_update_ref(&top) < 0 || top == nullptr) {
        return Route::Other;
    }
    const Route route = OfName(top, pcm, 0);
    snd_config_unref(top);
    return route;
}

Route OfPcmInConfig(const std::string &configText, const std::string &pcm) {
    snd_config_t *made = nullptr;
    if (snd_config_top(&made) < 0) {
        return Route::Other;
    }
    const Config top(made);
    snd_input_t *in = nullptr;
    if (snd_input_buffer_open(&in, configText.data(), static_cast<ssize_t>(configText.size())) < 0) {
        return Route::Other;
    }
    const int loaded = snd_config_load(top.get(), in);
    snd_input_close(in);
    if (loaded < 0) {
        return Route::Other;
    }
    return OfName(top.get(), pcm, 0);
}

}  // namespace wave_route
