// The sound module: one block of 16-bit mono sound at 44 100 samples per second between
// a caller's buffer and the wave-input or wave-output device (the default, or the one chosen
// through AudioDevices.h).
// Every operation returns 0; the result of the last device call is kept in errore, 0 for
// success, otherwise a code whose text waveInGetErrorTextA gives.
// n is the number of samples, the buffer holds n samples and stays the caller's; it must stay
// valid until the capture's close or the playback's end. A capture clears its buffer when it
// starts: one that does not complete leaves the samples delivered, then zeros, never what the
// buffer held before. How each transfer went (the step that failed, the samples delivered, the
// under- and overruns) is kept for AudioLastCapture and AudioLastPlayback (AudioDevices.h).
// No wait lasts for ever: one for a block that was never started returns at once, one for a
// block that does not finish gives up after twice its duration plus a second, with
// WAVE_ERR_TIMEOUT in errore.
#pragma once

#include <cstdint>

#include "platform/wave/wave.h"

int AudioIn(int n, int16_t *buffer);           // returns when the buffer is full; a capture
                                               // still running is finished first
int AudioInAndReturn(int n, int16_t *buffer);  // starts the capture and returns at once; one
                                               // still running is finished first, as by its close
int AudioInClose(void);                        // waits for the running capture, then closes;
                                               // with none running, does nothing
int AudioOut(int n, int16_t *buffer);          // returns when the block has been played
int AudioOutAndReturn(int n, int16_t *buffer); // starts the playback and returns at once;
                                               // a playback still open is closed first
int AudioOutClose(void);                       // cuts the playback short and closes;
                                               // with none open, does nothing

extern int errore;              // result code of the last device call; 0 is success
extern HWAVEIN handle;          // open input device
extern WAVEHDR BufferSuono;     // capture header
extern HWAVEOUT global_handle;  // output device of the non-blocking playback
extern WAVEHDR BufferSuonoOut;  // header of the non-blocking playback
