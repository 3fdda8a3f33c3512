// The waveform-audio service: one block of PCM sound at a time between a caller's buffer and
// the selected or default input or output device. A device is opened, buffers are prepared and queued,
// and the service marks each buffer's header done on its own thread; the caller polls that
// mark. No callbacks: CALLBACK_NULL is the only open mode.
//
// A stream that stops moving for a second while it holds a buffer (a server that hangs),
// or during which the host libraries keep reporting errors (a server gone away), is given up
// by the service itself: its buffer is handed back done with what had come in, and the
// device's later calls give WAVE_ERR_TIMEOUT or WAVE_ERR_DEVICE_LOST. Until a server that
// stopped answering answers again, every call that would reach it (an open, a device's name,
// the tear-down at exit) gives up after a tenth of a second instead of its usual bound, since
// it would only queue behind the call that waits for that server. The host libraries' own
// messages are kept off stderr (RECORD_AUDIO_DEBUG=1 lets them through); such a loss is told
// in one line instead.
//
// Every function returns 0 for success or one of the WAVE_ERR_ codes below, whose text
// waveInGetErrorTextA and waveOutGetErrorTextA give. Only one device per direction can be
// opened, WAVE_MAPPER: the device selected by name (waveInSelectDevice), or the system's
// default. Formats offered: 44 100, 48 000, 88 200, 96 000, 176 400 or 192 000 samples/s, one
// or two channels (interleaved), of 16-bit or 24-bit (packed in 3 bytes) signed PCM samples or
// 32-bit float (WAVE_FORMAT_IEEE_FLOAT); the module's own is 16-bit mono at 44 100. A format
// the device cannot take is refused at the open, and the error's text then says what it takes.
#pragma once

#include <cstddef>
#include <cstdint>

// The sample format of a device, given at open.
struct WAVEFORMATEX {
    uint16_t wFormatTag;       // WAVE_FORMAT_PCM or WAVE_FORMAT_IEEE_FLOAT
    uint16_t nChannels;
    uint32_t nSamplesPerSec;   // samples/s
    uint32_t nAvgBytesPerSec;  // bytes/s: nSamplesPerSec * nBlockAlign
    uint16_t nBlockAlign;      // bytes per sample frame: nChannels * wBitsPerSample / 8
    uint16_t wBitsPerSample;
    uint16_t cbSize;           // bytes of extra format data: none for PCM
};

// One buffer handed to a device. The caller sets lpData, dwBufferLength and dwFlags = 0
// before preparing it; from waveInAddBuffer or waveOutWrite until WHDR_DONE is set, the
// service owns the header and the buffer and writes dwFlags from its own thread, with
// release ordering: read it with acquire ordering (std::atomic_ref) to see the samples.
struct WAVEHDR {
    char *lpData;              // the samples
    uint32_t dwBufferLength;   // bytes: a whole number of sample frames
    uint32_t dwBytesRecorded;  // set when the buffer is done: bytes captured, or of a playback
                               // the bytes of the block handed on to the device
    uint32_t dwFlags;          // WHDR_DONE and the WAVE_HDR_ state bits
};
static_assert(offsetof(WAVEHDR, dwFlags) % alignof(uint32_t) == 0);

// Sleeps until the service changes the header's dwFlags from seen (it marks the header done or
// hands it back), or until timeoutMs has passed; returns at once when they differ already. For
// a caller that polls WHDR_DONE: each poll that finds nothing waits here instead of spinning.
// It may return early: poll again. 0, or WAVE_ERR_BAD_POINTER for a null header.
int waveWaitHeader(const WAVEHDR *header, uint32_t seen, uint32_t timeoutMs);

// Handles name an open device. A handle stays invalid after its close: the service
// never hands out the same handle twice, so a stale one is refused, never misread.
struct WaveInDevice;
struct WaveOutDevice;
using HWAVEIN = WaveInDevice *;
using HWAVEOUT = WaveOutDevice *;

inline constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;  // the default device
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr uint32_t CALLBACK_NULL = 0;          // open flags: no notification, the caller polls

// dwFlags bits. Only WHDR_DONE is for the caller; the others show the header's state.
inline constexpr uint32_t WHDR_DONE = 1;              // the device has finished with the buffer
inline constexpr uint32_t WAVE_HDR_PREPARED = 2;
inline constexpr uint32_t WAVE_HDR_QUEUED = 4;        // owned by a device until WHDR_DONE

// Result codes.
enum : int {
    WAVE_ERR_NO_DEVICE = -30001,      // no default device of that direction
    WAVE_ERR_BAD_DEVICE_ID = -30002,  // a device id other than WAVE_MAPPER
    WAVE_ERR_FORMAT = -30003,         // format refused: not offered, or the device cannot take it
    WAVE_ERR_BUSY = -30004,           // device busy
    WAVE_ERR_NOT_OPEN = -30005,       // the handle's device has been closed
    WAVE_ERR_BAD_HANDLE = -30006,     // not a handle of this service (also a null handle)
    WAVE_ERR_TIMEOUT = -30007,        // for callers that bound their waits
    WAVE_ERR_BAD_POINTER = -30008,    // a required pointer is null
    WAVE_ERR_HEADER_SIZE = -30009,    // the header size passed is not sizeof(WAVEHDR)
    WAVE_ERR_BAD_BUFFER = -30010,     // no data, zero length, or not whole sample frames
    WAVE_ERR_NOT_PREPARED = -30011,
    WAVE_ERR_STILL_QUEUED = -30012,   // the header is queued on a device
    WAVE_ERR_QUEUE_FULL = -30013,     // the device already holds a buffer
    WAVE_ERR_BAD_FLAGS = -30014,      // open flags other than CALLBACK_NULL
    WAVE_ERR_DEVICE_FAILED = -30015,  // the host audio system reported an error
    WAVE_ERR_NO_MEMORY = -30016,
    WAVE_ERR_HOST_INIT = -30017,      // the host audio system could not be initialised
    WAVE_ERR_DEVICE_LOST = -30018,    // the device stopped before the buffer was finished
    WAVE_ERR_UNKNOWN_CODE = -30019,   // ...GetErrorTextA: a code that is none of these
    WAVE_ERR_DEVICE_GONE = -30020,    // no device of that name: the default is used instead
    WAVE_ERR_DEVICE_FORMAT = -30021,  // the device cannot take 16-bit mono at 44100 samples/s
};

// callback and instance are accepted for the open's usual shape and ignored: flags must be
// CALLBACK_NULL. *device is set to a valid handle on success and to nullptr otherwise.
int waveInOpen(HWAVEIN *device, uint32_t deviceId, const WAVEFORMATEX *format,
               uintptr_t callback, uintptr_t instance, uint32_t flags);
int waveInPrepareHeader(HWAVEIN device, WAVEHDR *header, uint32_t headerSize);
// Queues the header; the buffer fills once the device has been started. One buffer at a time.
int waveInAddBuffer(HWAVEIN device, WAVEHDR *header, uint32_t headerSize);
// Starts the capture and returns once its first samples have come in (within half a second),
// so that what is played from then on is recorded from its start.
int waveInStart(HWAVEIN device);
// Stops the capture and hands a queued buffer back (WHDR_DONE, dwBytesRecorded = what came in).
int waveInReset(HWAVEIN device);
// Stops, hands back a queued buffer as waveInReset does, and closes.
int waveInClose(HWAVEIN device);
// Writes the text of result into text, cut to size - 1 bytes and always terminated.
int waveInGetErrorTextA(int result, char *text, uint32_t size);

int waveOutOpen(HWAVEOUT *device, uint32_t deviceId, const WAVEFORMATEX *format,
                uintptr_t callback, uintptr_t instance, uint32_t flags);
int waveOutPrepareHeader(HWAVEOUT device, WAVEHDR *header, uint32_t headerSize);
// Queues the header and starts playing it. WHDR_DONE is set once its last sample has
// been played (not merely handed to the host). One buffer at a time.
int waveOutWrite(HWAVEOUT device, WAVEHDR *header, uint32_t headerSize);
// Stops the playback at once and hands a queued buffer back with WHDR_DONE.
int waveOutReset(HWAVEOUT device);
int waveOutClose(HWAVEOUT device);
int waveOutGetErrorTextA(int result, char *text, uint32_t size);

// ---- Devices. The service lists the host's devices afresh at each ...GetNumDevs; ids 0 ...
// n - 1 index that list, the default device first. WAVE_MAPPER names the device that an open
// would use now.

struct WAVECAPSA {
    char szPname[256];    // the device's name as the host gives it
    char szHostApi[64];   // the host interface it is reached through
    uint32_t fDefault;    // 1 for the system's default device of its direction
};

uint32_t waveInGetNumDevs(void);  // 0 when there are none or the host does not answer
int waveInGetDevCapsA(uint32_t deviceId, WAVECAPSA *caps, uint32_t capsSize);
// Selects the device that WAVE_MAPPER opens from now on, by name; null or "" is the system's
// default. WAVE_ERR_DEVICE_GONE: no such device, the default is selected. WAVE_ERR_DEVICE_FORMAT:
// the device cannot take the format, the selection stays as it was. A selected device that
// goes away later is replaced by the default at each open, until it comes back.
int waveInSelectDevice(const char *name);

uint32_t waveOutGetNumDevs(void);
int waveOutGetDevCapsA(uint32_t deviceId, WAVECAPSA *caps, uint32_t capsSize);
int waveOutSelectDevice(const char *name);

// What the host reported while a device's stream ran, counted per stream callback (a capture)
// or write (a playback) since the last buffer was queued: PortAudio's input overflow and
// underflow, output underflow and overflow flags. Readable until the close.
struct WAVESTATS {
    uint32_t inputOverflows;
    uint32_t inputUnderflows;
    uint32_t outputUnderflows;
    uint32_t outputOverflows;
};
int waveInGetStats(HWAVEIN device, WAVESTATS *stats, uint32_t statsSize);
int waveOutGetStats(HWAVEOUT device, WAVESTATS *stats, uint32_t statsSize);

// From the next set-up on, the host is asked for the system's default devices only, not for
// every device it defines: for a process that never lists or chooses one (a measurement from
// the command line), whose set-up then takes a fraction of the time. Lists then hold the
// defaults and the devices they are routed through.
void waveUseDefaultDevicesOnly(void);

// Sets the host audio system up on the service's own thread and returns at once. Optional: an
// open sets it up when it has not been; one that comes while it is being set up waits for it,
// within the open's usual bound.
void waveStartHost(void);
