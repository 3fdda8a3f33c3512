// The sound module's devices: the wave service's device list and selection, and whether the
// server behind them is the scripts' private loopback.
#include "audio/AudioDevices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Answers device questions by handing them to the platform's wave calls, with the direction
// picking the waveIn or waveOut one. Descriptions travel from the service's WAVECAPSA through Caps
// into the caller's AudioDevice, both for a listed index and for the device in use. No state is
// kept here; the list and the choice live behind the wave calls. Public functions check the
// direction first, since the branches after it treat whatever is not AUDIO_INPUT as output.
bool ValidDirection(int direction) { return direction == AUDIO_INPUT || direction == AUDIO_OUTPUT; }

// Cuts to fit and always terminates: a 64-byte field keeps at most 63 bytes. size must be at least
// 1, or size - 1 wraps around.
void Copy(char *to, size_t size, const char *from) {
    const size_t n = std::min(std::strlen(from), size - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

void FromCaps(AudioDevice *device, const WAVECAPSA &caps) {
    Copy(device->name, sizeof device->name, caps.szPname);
    Copy(device->hostApi, sizeof device->hostApi, caps.szHostApi);
    device->isDefault = caps.fDefault != 0 ? 1 : 0;
}

// id is a list index or WAVE_MAPPER. On failure the entry is cleared, so the caller never reads a
// stale name.
int Caps(int direction, uint32_t id, AudioDevice *device) {
    WAVECAPSA caps{};
    const int result = direction == AUDIO_INPUT ? waveInGetDevCapsA(id, &caps, sizeof caps)
                                                : waveOutGetDevCapsA(id, &caps, sizeof caps);
    if (result == 0) {
        FromCaps(device, caps);
    } else {
        *device = AudioDevice{};
    }
    return result;
}

// The run and test scripts' private server marks its runtime folder, and the run command
// says so in the environment of the program it starts.
bool PrivateLoopback() {
    // A non-empty value settles it without looking at the file, and only its first character
    // counts; an empty one is treated as unset.
    if (const char *v = std::getenv("RECORD_PRIVATE_LOOPBACK"); v != nullptr && v[0] != '\0') {
        return v[0] == '1';
    }
    const char *dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || dir[0] == '\0') {
        return false;
    }
    struct stat st {};
    return stat((std::string(dir) + "/record-private-loopback").c_str(), &st) == 0;
}

}  // namespace

void AudioStartHost(void) { waveStartHost(); }

void AudioUseDefaultDevicesOnly(void) { waveUseDefaultDevicesOnly(); }

int AudioDeviceCount(int direction) {
    if (!ValidDirection(direction)) {
        return 0;
    }
    return static_cast<int>(direction == AUDIO_INPUT ? waveInGetNumDevs() : waveOutGetNumDevs());
}

int AudioDeviceAt(int direction, int index, AudioDevice *device) {
    if (device == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    // A negative index must stop here: the cast below would turn -1 into 4294967295.
    if (!ValidDirection(direction) || index < 0) {
        *device = AudioDevice{};
        return AUDIO_BAD_DIRECTION;
    }
    return Caps(direction, static_cast<uint32_t>(index), device);
}

int AudioChooseDevice(int direction, const char *name) {
    if (!ValidDirection(direction)) {
        return AUDIO_BAD_DIRECTION;
    }
    return direction == AUDIO_INPUT ? waveInSelectDevice(name) : waveOutSelectDevice(name);
}

int AudioGetDevicesInUse(AudioDevicesInUse *inUse) {
    if (inUse == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    // Both directions are queried even if input fails, so output is still filled in; when both
    // fail, input's code is returned.
    const int in = Caps(AUDIO_INPUT, WAVE_MAPPER, &inUse->input);
    const int out = Caps(AUDIO_OUTPUT, WAVE_MAPPER, &inUse->output);
    inUse->privateLoopback = PrivateLoopback() ? 1 : 0;
    return in != 0 ? in : out;
}

const char *AudioStepName(int step) {
    switch (step) {
    case AUDIO_STEP_NONE: return "none";
    case AUDIO_STEP_OPEN: return "open";
    case AUDIO_STEP_PREPARE: return "prepare";
    case AUDIO_STEP_QUEUE: return "queue";
    case AUDIO_STEP_START: return "start";
    case AUDIO_STEP_WAIT: return "time-out";
    case AUDIO_STEP_DEVICE_LOST: return "device lost";
    case AUDIO_STEP_RESET: return "reset";
    case AUDIO_STEP_CLOSE: return "close";
    default: return "unknown step";
    }
}

int AudioErrorText(int code, char *text, int size) {
    if (text == nullptr || size <= 0) {
        return WAVE_ERR_BAD_POINTER;
    }
    // Codes of either direction get their text from the input call.
    return waveInGetErrorTextA(code, text, static_cast<uint32_t>(size));
}
