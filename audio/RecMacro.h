// The sound module: one block of 16-bit mono sound at 44 100 samples per second between
// a caller's buffer and the default wave-input or wave-output device.
// Every operation returns 0; the result of the last device call is kept in errore.
// n is the number of samples, the buffer holds n samples and stays the caller's.
#pragma once

#include <cstdint>

#include "platform/wave/wave.h"

int AudioIn(int n, int16_t *buffer);           // returns when the buffer is full
int AudioInAndReturn(int n, int16_t *buffer);  // starts the capture and returns at once
int AudioInClose(void);                        // waits for the running capture, then closes
int AudioOut(int n, int16_t *buffer);          // returns when the block has been played
int AudioOutAndReturn(int n, int16_t *buffer); // starts the playback and returns at once
int AudioOutClose(void);                       // cuts the playback short and closes

extern int errore;              // result code of the last device call; 0 is success
extern HWAVEIN handle;          // open input device
extern WAVEHDR BufferSuono;     // capture header
extern HWAVEOUT global_handle;  // output device of the non-blocking playback
extern WAVEHDR BufferSuonoOut;  // header of the non-blocking playback
