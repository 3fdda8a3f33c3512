// PortAudio's set-up opens every device of ALSA's configuration to ask what it takes. Debian's
// ALSA plug-in package defines an AC-3 encoder device (type a52, for S/PDIF pass-through) whose
// module links the video codec libraries: asking it costs some 35 ms and 11 to 13 MiB, and it
// takes only 2 to 6 channels, never the service's mono block. Such a device is left out of the
// copy PortAudio lists from, unless another definition uses it (a default routed through it
// must still be found). A process that uses only the defaults is shown only the default and
// what it is routed through: every other device costs a few milliseconds to ask (a sound
// server's, two connections each), and ALSA's JACK device about nine with no JACK server.
#include "platform/wave/probe_view.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include "platform/wave/host.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using wave_host::Lookup;

// A device name used by a definition: the name itself, or with arguments ("name:0").
bool Names(const std::string &value, const std::string &device) {
    return value == device ||
           (value.size() > device.size() && value.compare(0, device.size(), device) == 0 &&
            value[device.size()] == ':');
}

struct Alsa {
    snd_config_t **global = static_cast<snd_config_t **>(dlsym(RTLD_DEFAULT, "snd_config"));
    decltype(&snd_config_update) update = Lookup<decltype(update)>("snd_config_update");
    decltype(&snd_config_copy) copy = Lookup<decltype(copy)>("snd_config_copy");
    decltype(&snd_config_delete) remove = Lookup<decltype(remove)>("snd_config_delete");
    decltype(&snd_config_search) search = Lookup<decltype(search)>("snd_config_search");
    decltype(&snd_config_get_type) type = Lookup<decltype(type)>("snd_config_get_type");
    decltype(&snd_config_get_id) id = Lookup<decltype(id)>("snd_config_get_id");
    decltype(&snd_config_get_string) string = Lookup<decltype(string)>("snd_config_get_string");
    decltype(&snd_config_iterator_first) first = Lookup<decltype(first)>("snd_config_iterator_first");
    decltype(&snd_config_iterator_next) next = Lookup<decltype(next)>("snd_config_iterator_next");
    decltype(&snd_config_iterator_end) end = Lookup<decltype(end)>("snd_config_iterator_end");
    decltype(&snd_config_iterator_entry) entry = Lookup<decltype(entry)>("snd_config_iterator_entry");

    bool complete() const {
        return global && update && copy && remove && search && type && id && string && first &&
               next && end && entry;
    }

    std::vector<snd_config_t *> children(snd_config_t *node) const {
        std::vector<snd_config_t *> out;
        for (snd_config_iterator_t i = first(node); i != end(node); i = next(i)) {
            out.push_back(entry(i));
        }
        return out;
    }

    // Whether a string value under node, outside the subtree skip, names device. A type
    // names a plug-in, not a device ("type pulse" beside a device called pulse).
    bool uses(snd_config_t *node, const snd_config_t *skip, const std::string &device) const {
        if (node == skip) return false;
        const char *key = nullptr;
        if (id(node, &key) >= 0 && key != nullptr && std::strcmp(key, "type") == 0) return false;
        const snd_config_type_t t = type(node);
        if (t == SND_CONFIG_TYPE_COMPOUND) {
            for (snd_config_t *child : children(node)) {
                if (uses(child, skip, device)) return true;
            }
            return false;
        }
        const char *s = nullptr;
        return t == SND_CONFIG_TYPE_STRING && string(node, &s) >= 0 && s != nullptr &&
               Names(s, device);
    }

    std::string typeOf(snd_config_t *device) const {
        snd_config_t *t = nullptr;
        const char *s = nullptr;
        if (type(device) != SND_CONFIG_TYPE_COMPOUND || search(device, "type", &t) < 0 ||
            string(t, &s) < 0 || s == nullptr) {
            return {};
        }
        return s;
    }
};

const Alsa &alsa() {
    static const Alsa a;
    return a;
}

// Leaves out of top's pcm devices those the probe does not ask and that no other definition
// uses; returns how many.
int LeaveOut(const Alsa &a, snd_config_t *top, wave_host::Probe probe) {
    snd_config_t *pcm = nullptr;
    if (a.search(top, "pcm", &pcm) < 0 || a.type(pcm) != SND_CONFIG_TYPE_COMPOUND) return 0;
    int count = 0;
    for (snd_config_t *device : a.children(pcm)) {
        const char *id = nullptr;
        if (a.id(device, &id) < 0 || id == nullptr || std::strcmp(id, "default") == 0) continue;
        if (probe == wave_host::Probe::Every && a.typeOf(device) != "a52") continue;
        if (!a.uses(top, device, id) && a.remove(device) >= 0) ++count;
    }
    return count;
}

}  // namespace

namespace wave_host {

ProbeView::ProbeView(Probe probe) {
    const Alsa &a = alsa();
    if (!a.complete() || a.update() < 0 || *a.global == nullptr) return;
    snd_config_t *view = nullptr;
    if (a.copy(&view, *a.global) < 0 || view == nullptr) return;
    if (LeaveOut(a, view, probe) == 0) {
        a.remove(view);
        return;
    }
    full_ = *a.global;
    view_ = view;
    *a.global = view;
}

ProbeView::~ProbeView() {
    if (view_ == nullptr) return;
    const Alsa &a = alsa();
    auto *view = static_cast<snd_config_t *>(view_);
    if (*a.global == view) {
        *a.global = static_cast<snd_config_t *>(full_);
        a.remove(view);
    }
    // Otherwise ALSA has read its files again meanwhile (they changed): it has freed the copy
    // and holds the new configuration, which stays; the old one is left as it is, unused.
}

}  // namespace wave_host
