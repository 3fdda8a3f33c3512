// The wave service's device table: the host's devices as listed to the caller, the device
// chosen by name for each direction, and what an open resolves WAVE_MAPPER to.
#include "platform/wave/device.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/wave/host.h"

namespace wave_service {

// The latency asked of a stream, unless the device's own low latency is higher. Measured on
// a PulseAudio loopback: below about 25 ms a stream often stalls for some 50 ms at its start
// (a measurement then lasts 1.15 times its sound instead of 1.05) and now and then runs dry
// in the middle of a block. Through PipeWire's plug-in on a loaded two-core machine, a
// loopback lost or repeated a graph cycle of its sound, with no status flag raised, in 7 of 270
// runs at the device's own low latency (8.7 ms), 5 of 150 at 20 ms, 1 of 120 at 15 ms, and
// about 1 in 250 at 30 ms, with a playback called back for as with a written one.
constexpr double kLeastLatency = 0.030;  // s

// ---- On the host thread, except where said.

bool HasChannels(const PaDeviceInfo *info, Direction direction) {
    return info != nullptr &&
           (direction == Direction::In ? info->maxInputChannels : info->maxOutputChannels) > 0;
}

std::string Offers(PaDeviceIndex index, const PaDeviceInfo *info, Direction direction) {
    struct Kind {
        PaSampleFormat sample;
        uint16_t bytes;
        const char *words;
    };
    static constexpr Kind kKinds[] = {
        {paInt16, 2, "16-bit"}, {paInt24, 3, "24-bit"}, {paFloat32, 4, "32-bit float"}};
    const bool in = direction == Direction::In;
    std::string offers;
    for (const Kind &kind : kKinds) {
        for (const uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
            std::string rates;
            for (const uint32_t rate : kRates) {
                const StreamFormat f{rate, channels, static_cast<uint16_t>(channels * kind.bytes),
                                     kind.sample};
                const PaStreamParameters p = Parameters(index, info, direction, f);
                if (Pa_IsFormatSupported(in ? &p : nullptr, in ? nullptr : &p, rate) ==
                    paFormatIsSupported) {
                    rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
                }
            }
            if (!rates.empty()) {
                offers += std::string(offers.empty() ? "" : "; ") + kind.words +
                          (channels == 1 ? " mono" : " stereo") + " at " + rates;
            }
        }
    }
    return offers.empty() ? "none of the formats offered" : offers + " samples per second";
}

namespace {

// The device chosen by name for each direction; "" for the system's default.
std::string selected[2];

PaDeviceIndex DefaultDevice(Direction direction) {
    return direction == Direction::In ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

PaDeviceIndex FindByName(Direction direction, const std::string &name) {
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (HasChannels(info, direction) && info->name != nullptr && name == info->name) {
            return i;
        }
    }
    return paNoDevice;
}

}  // namespace

PaDeviceIndex Resolve(Direction direction) {
    const std::string &name = selected[Index(direction)];
    if (!name.empty()) {
        if (const PaDeviceIndex i = FindByName(direction, name); i != paNoDevice) {
            return i;
        }
    }
    return DefaultDevice(direction);
}

PaStreamParameters Parameters(PaDeviceIndex index, const PaDeviceInfo *info, Direction direction,
                              const StreamFormat &format) {
    PaStreamParameters p{};
    p.device = index;
    p.channelCount = format.channels;
    p.sampleFormat = format.sample;
    p.suggestedLatency = std::max(kLeastLatency, direction == Direction::In
                                                     ? info->defaultLowInputLatency
                                                     : info->defaultLowOutputLatency);
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

namespace {

struct Listed {
    std::string name;
    std::string hostApi;
    bool isDefault = false;
};

Listed Describe(PaDeviceIndex index) {
    Listed l;
    const PaDeviceInfo *info = Pa_GetDeviceInfo(index);
    if (info == nullptr) {
        return l;
    }
    l.name = info->name != nullptr ? info->name : "";
    const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
    l.hostApi = api != nullptr && api->name != nullptr ? api->name : "";
    return l;
}

// What the last ...GetNumDevs listed: ids index it. Read from the caller's thread.
std::mutex listMutex;
std::vector<Listed> listed[2];

int List(Direction direction) {
    // A new list should show what has been plugged in or started since: PortAudio finds that
    // only when set up again, which it cannot be while a stream is open.
    if (!wave_host::Reinitialise() && !wave_host::Initialise()) {
        std::lock_guard<std::mutex> lock(listMutex);
        listed[Index(direction)].clear();
        return 0;
    }
    std::vector<Listed> devices;
    const PaDeviceIndex fallback = DefaultDevice(direction);
    if (fallback != paNoDevice && HasChannels(Pa_GetDeviceInfo(fallback), direction)) {
        devices.push_back(Describe(fallback));
        devices.back().isDefault = true;
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        if (i != fallback && HasChannels(Pa_GetDeviceInfo(i), direction)) {
            devices.push_back(Describe(i));
        }
    }
    const int n = static_cast<int>(devices.size());
    std::lock_guard<std::mutex> lock(listMutex);
    listed[Index(direction)] = std::move(devices);
    return n;
}

int Select(Direction direction, const std::string &name) {
    if (!wave_host::InitialiseForOpen()) {
        return WAVE_ERR_HOST_INIT;
    }
    std::string &chosen = selected[Index(direction)];
    if (name.empty()) {
        chosen.clear();
        return 0;
    }
    const PaDeviceIndex index = FindByName(direction, name);
    if (index == paNoDevice) {
        chosen.clear();
        return WAVE_ERR_DEVICE_GONE;
    }
    const PaStreamParameters p = Parameters(index, Pa_GetDeviceInfo(index), direction);
    const bool in = direction == Direction::In;
    if (Pa_IsFormatSupported(in ? &p : nullptr, in ? nullptr : &p, kSampleRate) !=
        paFormatIsSupported) {
        return WAVE_ERR_DEVICE_FORMAT;
    }
    chosen = name;
    return 0;
}

// The caps of the device that an open would use now.
int InUse(Direction direction, Listed *device) {
    if (!wave_host::InitialiseForOpen()) {
        return WAVE_ERR_HOST_INIT;
    }
    const PaDeviceIndex index = Resolve(direction);
    if (index == paNoDevice || !HasChannels(Pa_GetDeviceInfo(index), direction)) {
        return WAVE_ERR_NO_DEVICE;
    }
    *device = Describe(index);
    device->isDefault = index == DefaultDevice(direction);
    return 0;
}
void CopyText(char *to, size_t size, const std::string &from) {
    const size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

void FillCaps(WAVECAPSA *caps, const Listed &device) {
    CopyText(caps->szPname, sizeof caps->szPname, device.name);
    CopyText(caps->szHostApi, sizeof caps->szHostApi, device.hostApi);
    caps->fDefault = device.isDefault ? 1 : 0;
}

uint32_t GetNumDevs(Direction direction) {
    int n = 0;
    if (!wave_host::Call([direction] { return List(direction); }, kOpenDeadline, &n)) {
        std::lock_guard<std::mutex> lock(listMutex);
        listed[Index(direction)].clear();
        return 0;
    }
    return static_cast<uint32_t>(std::max(n, 0));
}

int GetDevCaps(Direction direction, uint32_t id, WAVECAPSA *caps, uint32_t capsSize) {
    if (caps == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    if (capsSize != sizeof(WAVECAPSA)) {
        return WAVE_ERR_HEADER_SIZE;
    }
    if (id != WAVE_MAPPER) {
        std::lock_guard<std::mutex> lock(listMutex);
        const std::vector<Listed> &devices = listed[Index(direction)];
        if (id >= devices.size()) {
            return WAVE_ERR_BAD_DEVICE_ID;
        }
        FillCaps(caps, devices[id]);
        return 0;
    }
    // The answer may come after its caller has gone: it owns what it writes.
    auto device = std::make_shared<Listed>();
    int result = 0;
    if (!wave_host::Call([direction, device] { return InUse(direction, device.get()); },
                         kOpenDeadline, &result)) {
        return WAVE_ERR_TIMEOUT;
    }
    if (result == 0) {
        FillCaps(caps, *device);
    }
    return result;
}

int SelectDevice(Direction direction, const char *name) {
    const std::string wanted = name != nullptr ? name : "";
    int result = 0;
    if (!wave_host::Call([direction, wanted] { return Select(direction, wanted); },
                         kOpenDeadline, &result)) {
        return WAVE_ERR_TIMEOUT;
    }
    return result;
}

}  // namespace
}  // namespace wave_service

using namespace wave_service;

// ---- Devices and statistics.

uint32_t waveInGetNumDevs(void) { return GetNumDevs(Direction::In); }
uint32_t waveOutGetNumDevs(void) { return GetNumDevs(Direction::Out); }

int waveInGetDevCapsA(uint32_t deviceId, WAVECAPSA *caps, uint32_t capsSize) {
    return GetDevCaps(Direction::In, deviceId, caps, capsSize);
}
int waveOutGetDevCapsA(uint32_t deviceId, WAVECAPSA *caps, uint32_t capsSize) {
    return GetDevCaps(Direction::Out, deviceId, caps, capsSize);
}

int waveInSelectDevice(const char *name) { return SelectDevice(Direction::In, name); }
int waveOutSelectDevice(const char *name) { return SelectDevice(Direction::Out, name); }

void waveUseDefaultDevicesOnly(void) { wave_host::SetProbe(wave_host::Probe::DefaultOnly); }

void waveStartHost(void) {
    int ignored = 0;
    (void)wave_host::Call([] { return wave_host::InitialiseForOpen() ? 0 : WAVE_ERR_HOST_INIT; },
                          std::chrono::seconds(0), &ignored);
}
