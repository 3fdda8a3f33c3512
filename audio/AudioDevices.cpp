// The sound module's devices and the outcome of its transfers.
#include "audio/AudioDevices.h"

#include <cstring>

namespace {

void Copy(char *to, int size, const char *from) {
    std::strncpy(to, from, static_cast<size_t>(size) - 1);
    to[size - 1] = '\0';
}

}  // namespace

void AudioStartHost(void) {}

int AudioDeviceCount(int direction) {
    return direction == AUDIO_INPUT || direction == AUDIO_OUTPUT ? 1 : 0;
}

int AudioDeviceAt(int direction, int index, AudioDevice *device) {
    if (device == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    if ((direction != AUDIO_INPUT && direction != AUDIO_OUTPUT) || index != 0) {
        return AUDIO_BAD_DIRECTION;
    }
    Copy(device->name, AUDIO_NAME_BYTES, "default");
    Copy(device->hostApi, AUDIO_HOST_API_BYTES, "ALSA");
    device->isDefault = 1;
    return 0;
}

int AudioChooseDevice(int direction, const char *name) {
    if (direction != AUDIO_INPUT && direction != AUDIO_OUTPUT) {
        return AUDIO_BAD_DIRECTION;
    }
    return name == nullptr || name[0] == '\0' || std::strcmp(name, "default") == 0
               ? 0
               : AUDIO_DEVICE_GONE;
}

int AudioGetDevicesInUse(AudioDevicesInUse *inUse) {
    if (inUse == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    AudioDeviceAt(AUDIO_INPUT, 0, &inUse->input);
    AudioDeviceAt(AUDIO_OUTPUT, 0, &inUse->output);
    inUse->privateLoopback = 0;
    return 0;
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

int AudioLastCapture(AudioOutcome *outcome) {
    if (outcome == nullptr) {
        return WAVE_ERR_BAD_POINTER;
    }
    *outcome = AudioOutcome{};
    return 0;
}

int AudioLastPlayback(AudioOutcome *outcome) { return AudioLastCapture(outcome); }

int AudioErrorText(int code, char *text, int size) {
    if (size <= 0) {
        return WAVE_ERR_BAD_POINTER;
    }
    return waveInGetErrorTextA(code, text, static_cast<uint32_t>(size));
}
