// The sound module's devices and the outcome of its transfers, for the program's menus and
// status line. The six operations of RecMacro.h always use the device chosen here for their
// direction (the system's default until one is chosen); nothing here changes their steps.
// Results are 0 or a code whose text AudioErrorText gives (the same codes as errore).
#pragma once

#include "platform/wave/wave.h"

enum AudioDirection { AUDIO_INPUT = 0, AUDIO_OUTPUT = 1 };

// Codes of their own, besides those of errore.
inline constexpr int AUDIO_DEVICE_GONE = WAVE_ERR_DEVICE_GONE;      // the device named is not
                                                                    // there: the default is used
inline constexpr int AUDIO_DEVICE_FORMAT = WAVE_ERR_DEVICE_FORMAT;  // the device cannot take
                                                                    // 44100 Hz, 16-bit, mono
inline constexpr int AUDIO_BAD_DIRECTION = WAVE_ERR_BAD_DEVICE_ID;  // neither AUDIO_INPUT nor
                                                                    // AUDIO_OUTPUT, or no such index

inline constexpr int AUDIO_NAME_BYTES = 256;
inline constexpr int AUDIO_HOST_API_BYTES = 64;

struct AudioDevice {
    char name[AUDIO_NAME_BYTES];          // as the host lists it; "" when there is none
    char hostApi[AUDIO_HOST_API_BYTES];   // "ALSA", "JACK Audio Connection Kit", ...
    int isDefault;                        // 1 for the system's default device of its direction
};

// Sets the audio host up on a thread of its own and returns at once, so that a window never
// waits for it. A measurement or a device list asked for before it has finished waits for it,
// within the same bounds as always.
void AudioStartHost(void);

// From now on the host is asked only for the system's default devices, not for every device
// it defines (a set-up in a fraction of the time): for a process that never lists or chooses
// one. Lists then hold the defaults and the devices they are routed through.
void AudioUseDefaultDevicesOnly(void);

// The devices of a direction that the host offers, the default first. The count is 0 when
// there are none or the host does not answer in time (3 s at most). Each count lists them
// afresh, setting the host up again while no transfer is running so that a card or server
// that has appeared since is found (tens of milliseconds): call it when a menu opens, not per
// paint. AudioDeviceAt reads what the last count listed, at once.
int AudioDeviceCount(int direction);
int AudioDeviceAt(int direction, int index, AudioDevice *device);

// Chooses the device of a direction by its name; NULL or "" is the system's default. 0 when
// it is used from now on; AUDIO_DEVICE_GONE when no device has that name (the default is used
// from now on: a remembered device that was unplugged); AUDIO_DEVICE_FORMAT when that device
// cannot take the module's format (the choice stays as it was).
int AudioChooseDevice(int direction, const char *name);

struct AudioDevicesInUse {
    AudioDevice input;
    AudioDevice output;
    int privateLoopback;  // 1 when the server is the private loopback of the run and test
                          // scripts rather than a sound card
};
// What the next transfers will use: the chosen devices, or the defaults. Asks the host (at
// most 3 s each way when a server hangs): call it after a measurement or a choice, not per
// paint. 0, or the code of the direction that has no device (its name is then "").
// privateLoopback: RECORD_PRIVATE_LOOPBACK=1 in the environment, or a file
// "record-private-loopback" in $XDG_RUNTIME_DIR (RECORD_PRIVATE_LOOPBACK=0 overrides the file).
int AudioGetDevicesInUse(AudioDevicesInUse *inUse);

// The step at which a transfer failed.
enum AudioStep {
    AUDIO_STEP_NONE = 0,     // none failed
    AUDIO_STEP_OPEN,
    AUDIO_STEP_PREPARE,
    AUDIO_STEP_QUEUE,        // waveInAddBuffer / waveOutWrite
    AUDIO_STEP_START,
    AUDIO_STEP_WAIT,         // the block did not finish within its bound (time-out)
    AUDIO_STEP_DEVICE_LOST,  // the device stopped before the block was finished (server gone)
    AUDIO_STEP_RESET,
    AUDIO_STEP_CLOSE,
};
const char *AudioStepName(int step);  // "open", "prepare", ..., "time-out", "device lost"

// How the last capture or playback went, once it has been closed (a capture still running
// shows the one before it).
struct AudioOutcome {
    int made;       // 1 once a transfer of this direction has been made
    int complete;   // 1 when every sample was delivered or played and no step failed
    int step;       // AudioStep of the first failure
    int code;       // its result code
    int requested;  // samples
    int delivered;  // samples captured (a capture leaves zeros after these), or played:
                    // a playback counts all of its block once it has played out, else the
                    // samples the device had been handed when it stopped
    // PortAudio's status flags, counted over the transfer's stream callbacks.
    unsigned inputOverflows;
    unsigned inputUnderflows;
    unsigned outputUnderflows;
    unsigned outputOverflows;
};
int AudioLastCapture(AudioOutcome *outcome);
int AudioLastPlayback(AudioOutcome *outcome);

// The text of a result code, cut to size - 1 bytes and always terminated.
int AudioErrorText(int code, char *text, int size);
