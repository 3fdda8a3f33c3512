// The wave service on the loopback server of the test environment.
#include "platform/wave/wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Drives the waveform calls from the caller's side: open, prepare a header, queue it, start, poll
// the done flag, then reset or close. Bad arguments, error texts and forged handles need no
// device; the other tests open real streams. Writes into a buffer are detected by filling it with
// a marker value and counting the samples that still hold it. WaveDevice gives a test one open
// input and one open output. A queued header and its samples must stay alive until they are handed
// back.
constexpr double kRate = 44100.0;        // samples/s
constexpr int16_t kUntouched = 0x7A5A;   // never produced by the silent loopback input

// The derived fields are compared by the open as well, so they must change together: 44100 samples
// times 2 bytes make 88200 bytes a second, and one channel of 16 bits makes a block of 2.
WAVEFORMATEX OurFormat() { return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0}; }

// Serves both directions, since the input and output error texts come from one table. The number
// is kept so that codes the table lacks can still be told apart.
std::string Text(int code) {
    char text[200];
    waveInGetErrorTextA(code, text, sizeof text);
    return std::to_string(code) + " (" + text + ")";
}

// The header borrows the vector's storage, so the vector must not grow while the header is queued.
// Lengths are in bytes: 64 samples give 128. The flags start at zero, so the header still has to
// be prepared.
WAVEHDR Header(std::vector<int16_t> &samples) {
    WAVEHDR h{};
    h.lpData = reinterpret_cast<char *>(samples.data());
    h.dwBufferLength = static_cast<uint32_t>(samples.size() * 2);
    return h;
}

// Polls the done flag as a caller does, up to a deadline. Seconds taken, or a negative
// number when the flag never came.
double WaitDone(WAVEHDR &h, double deadline) {
    const auto start = Clock::now();
    // The service changes dwFlags from another thread with release ordering. Reading with acquire
    // ordering makes the samples and dwBytesRecorded visible once WHDR_DONE is seen; a plain read
    // here would be a data race.
    std::atomic_ref<uint32_t> flags(h.dwFlags);
    // Spinning without a sleep keeps the time returned close to the moment the flag was set. The
    // deadline is looked at only after the flag was found clear, so a buffer already done is not
    // called late.
    while (!(flags.load(std::memory_order_acquire) & WHDR_DONE)) {
        if (Seconds(Clock::now() - start).count() > deadline) {
            return -1.0;
        }
    }
    return Seconds(Clock::now() - start).count();
}

// Counts marker values, not writes: a sample written with that very value would look untouched.
// Starting from the buffer's length covers only the guard samples behind it.
size_t CountUntouched(const std::vector<int16_t> &s, size_t from = 0) {
    return static_cast<size_t>(std::count(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), kUntouched));
}

// ---- Arguments refused before any device is touched.

struct OpenRow {
    const char *fault;
    uint32_t deviceId;
    WAVEFORMATEX format;
    // Makes the loop pass a null pointer, which the format held by value cannot express.
    bool nullFormat;
    uint32_t flags;
    int expected;
};

TEST(WaveOpen, RefusesWhatItCannotHonour) {
    const WAVEFORMATEX ok = OurFormat();
    // Apart from the named fault each row is coherent, so that no other check can explain the
    // refusal: three channels of 16 bits give a block of 6 bytes and 44100 * 6 = 264600 bytes a
    // second. The device number is checked first, then the flags, then the format.
    const OpenRow rows[] = {
        {"a device other than the default", 0, ok, false, CALLBACK_NULL, WAVE_ERR_BAD_DEVICE_ID},
        {"notification asked for", WAVE_MAPPER, ok, false, 0x30000, WAVE_ERR_BAD_FLAGS},
        {"no format", WAVE_MAPPER, ok, true, CALLBACK_NULL, WAVE_ERR_BAD_POINTER},
        {"three channels", WAVE_MAPPER, {1, 3, 44100, 264600, 6, 16, 0}, false, CALLBACK_NULL, WAVE_ERR_FORMAT},
        {"8-bit samples", WAVE_MAPPER, {1, 1, 44100, 44100, 1, 8, 0}, false, CALLBACK_NULL, WAVE_ERR_FORMAT},
        {"32-bit integers", WAVE_MAPPER, {1, 1, 44100, 176400, 4, 32, 0}, false, CALLBACK_NULL, WAVE_ERR_FORMAT},
        {"a rate not offered", WAVE_MAPPER, {1, 1, 22050, 44100, 2, 16, 0}, false, CALLBACK_NULL, WAVE_ERR_FORMAT},
        {"float of 16 bits", WAVE_MAPPER, {3, 1, 44100, 88200, 2, 16, 0}, false, CALLBACK_NULL, WAVE_ERR_FORMAT},
        {"neither PCM nor float", WAVE_MAPPER, {2, 1, 44100, 88200, 2, 16, 0}, false, CALLBACK_NULL, WAVE_ERR_FORMAT},
        {"block align inconsistent", WAVE_MAPPER, {1, 1, 44100, 88200, 4, 16, 0}, false, CALLBACK_NULL, WAVE_ERR_FORMAT},
        {"byte rate inconsistent", WAVE_MAPPER, {1, 1, 44100, 44100, 2, 16, 0}, false, CALLBACK_NULL, WAVE_ERR_FORMAT},
    };
    for (const OpenRow &row : rows) {
        SCOPED_TRACE(row.fault);
        const WAVEFORMATEX *format = row.nullFormat ? nullptr : &row.format;
        // Starting from a non-null value shows that a failed open overwrites the handle; from
        // null, an open that left it alone would pass too.
        HWAVEIN in = reinterpret_cast<HWAVEIN>(uintptr_t{99});
        EXPECT_EQ(waveInOpen(&in, row.deviceId, format, 0, 0, row.flags), row.expected);
        EXPECT_EQ(in, nullptr);
        HWAVEOUT out = reinterpret_cast<HWAVEOUT>(uintptr_t{99});
        EXPECT_EQ(waveOutOpen(&out, row.deviceId, format, 0, 0, row.flags), row.expected);
        EXPECT_EQ(out, nullptr);
    }
    // With nowhere to put the handle, the open is refused before anything else is looked at, so no
    // stream is left open without an owner.
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &ok, 0, 0, CALLBACK_NULL), WAVE_ERR_BAD_POINTER);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &ok, 0, 0, CALLBACK_NULL), WAVE_ERR_BAD_POINTER);
}

TEST(WaveErrorText, EveryCodeHasItsOwnText) {
    std::set<std::string> seen;
    // The codes must run without a gap between these two ends: a number without a table entry
    // returns WAVE_ERR_UNKNOWN_CODE and fails here. A new code beyond either end needs the bounds
    // moved.
    for (int code = WAVE_ERR_DEVICE_FORMAT; code <= WAVE_ERR_NO_DEVICE; ++code) {
        char in[200] = {};
        char out[200] = {};
        EXPECT_EQ(waveInGetErrorTextA(code, in, sizeof in), 0) << code;
        EXPECT_EQ(waveOutGetErrorTextA(code, out, sizeof out), 0) << code;
        EXPECT_STREQ(in, out);
        EXPECT_GT(std::strlen(in), 5u) << code;
        EXPECT_TRUE(seen.insert(in).second) << "text shared by two codes: " << in;
    }
    char text[200];
    EXPECT_EQ(waveInGetErrorTextA(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "no error");
}

TEST(WaveErrorText, CutsToTheBufferAndTellsUnknownCodes) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(waveInGetErrorTextA(WAVE_ERR_BUSY, text, 5), 0);
    EXPECT_STREQ(text, "the ");  // four characters and the terminator
    EXPECT_EQ(text[5], 'x');     // nothing past the size given

    char unknown[200];
    // An unknown code still fills the buffer, so a caller that prints the text without looking at
    // the result has words to show.
    EXPECT_EQ(waveOutGetErrorTextA(12345, unknown, sizeof unknown), WAVE_ERR_UNKNOWN_CODE);
    EXPECT_STREQ(unknown, "unknown audio result code");

    EXPECT_EQ(waveInGetErrorTextA(0, nullptr, 200), WAVE_ERR_BAD_POINTER);
    // Size zero has no room even for the terminator, and size - 1 would wrap around to a huge
    // length, so it is refused like a null buffer.
    EXPECT_EQ(waveInGetErrorTextA(0, text, 0), WAVE_ERR_BAD_POINTER);
}

TEST(WaveHandles, NullAndUnissuedHandlesAreRefused) {
    std::vector<int16_t> samples(64, kUntouched);
    WAVEHDR h = Header(samples);
    // Half the range of uintptr_t lies far above the serial numbers issued in a test run. The
    // lookup calls such a number a bad handle; one that was issued and then closed gives
    // WAVE_ERR_NOT_OPEN instead.
    const HWAVEIN forgedIn = reinterpret_cast<HWAVEIN>(~uintptr_t{0} >> 1);
    const HWAVEOUT forgedOut = reinterpret_cast<HWAVEOUT>(~uintptr_t{0} >> 1);
    for (HWAVEIN in : {HWAVEIN{nullptr}, forgedIn}) {
        EXPECT_EQ(waveInPrepareHeader(in, &h, sizeof h), WAVE_ERR_BAD_HANDLE);
        EXPECT_EQ(waveInAddBuffer(in, &h, sizeof h), WAVE_ERR_BAD_HANDLE);
        EXPECT_EQ(waveInStart(in), WAVE_ERR_BAD_HANDLE);
        EXPECT_EQ(waveInReset(in), WAVE_ERR_BAD_HANDLE);
        EXPECT_EQ(waveInClose(in), WAVE_ERR_BAD_HANDLE);
    }
    for (HWAVEOUT out : {HWAVEOUT{nullptr}, forgedOut}) {
        EXPECT_EQ(waveOutPrepareHeader(out, &h, sizeof h), WAVE_ERR_BAD_HANDLE);
        EXPECT_EQ(waveOutWrite(out, &h, sizeof h), WAVE_ERR_BAD_HANDLE);
        EXPECT_EQ(waveOutReset(out), WAVE_ERR_BAD_HANDLE);
        EXPECT_EQ(waveOutClose(out), WAVE_ERR_BAD_HANDLE);
    }
    // The handle is looked up before the header is touched, so none of the calls above may have
    // left a flag on it.
    EXPECT_EQ(h.dwFlags, 0u);
}

// ---- On the devices.

// ---- Formats other than the module's, through the loopback: what is played in a format is
// recorded back in it, in every channel.

struct FormatRow {
    const char *name;
    uint16_t tag;
    uint16_t bits;
    uint16_t channels;
    uint32_t rate;
};

WAVEFORMATEX FormatOf(const FormatRow &r) {
    // Multiplying comes before dividing: 24-bit stereo gives 2 * 24 / 8 = 6 bytes a frame, and at
    // 96000 frames a second 576000 bytes.
    const uint16_t align = static_cast<uint16_t>(r.channels * r.bits / 8);
    return WAVEFORMATEX{r.tag, r.channels, r.rate, r.rate * align, align, r.bits, 0};
}

// Full scale 1; 24-bit samples are three bytes, least significant first.
void Put(const FormatRow &r, char *at, double v) {
    if (r.tag == WAVE_FORMAT_IEEE_FLOAT) {
        const float f = static_cast<float>(v);
        std::memcpy(at, &f, 4);
    } else if (r.bits == 16) {
        // A factor of 32767 keeps +1 inside int16_t; 0.5 is cut to 16383. The copy goes through
        // memcpy because a place in a char buffer need not be aligned for the sample's type.
        const int16_t s = static_cast<int16_t>(v * 32767.0);
        std::memcpy(at, &s, 2);
    } else {
        const int32_t s = static_cast<int32_t>(v * 8388607.0);
        // For 0.5 the value is 4194303, or 0x3FFFFF, stored as the bytes FF FF 3F.
        for (int i = 0; i < 3; i++) at[i] = static_cast<char>((s >> (8 * i)) & 0xFF);
    }
}

double Get(const FormatRow &r, const char *at) {
    if (r.tag == WAVE_FORMAT_IEEE_FLOAT) {
        float f = 0;
        std::memcpy(&f, at, 4);
        return f;
    }
    if (r.bits == 16) {
        int16_t s = 0;
        std::memcpy(&s, at, 2);
        // The divisor is one more than Put's factor, so -32768 reads as exactly -1, and the 16383
        // written for 0.5 reads as 0.49997, well within the test's tolerance.
        return s / 32768.0;
    }
    // Through unsigned bytes a value such as 0xFF stays 255; as a negative char it would fill the
    // higher bits with ones when the three bytes are joined.
    const auto *b = reinterpret_cast<const unsigned char *>(at);
    int32_t s = b[0] | (b[1] << 8) | (b[2] << 16);
    // Bit 23 is the sign. The bytes 01 00 C0 join to 12582913; taking away 16777216 leaves
    // -4194303, about -0.5.
    if (s & 0x800000) s -= 0x1000000;
    return s / 8388608.0;
}

// The capture starts before the playback and is twice as long, which leaves room for the delay of
// the loopback. Only peaks are compared, so it does not matter where in the recording the tone
// begins.
TEST(WaveFormats, EachOfferedFormatIsRecordedBackFromAPlayback) {
    const FormatRow rows[] = {
        {"16-bit mono 48000", WAVE_FORMAT_PCM, 16, 1, 48000},
        {"16-bit stereo 44100", WAVE_FORMAT_PCM, 16, 2, 44100},
        {"16-bit mono 88200", WAVE_FORMAT_PCM, 16, 1, 88200},
        {"24-bit mono 44100", WAVE_FORMAT_PCM, 24, 1, 44100},
        {"24-bit stereo 96000", WAVE_FORMAT_PCM, 24, 2, 96000},
        {"24-bit mono 176400", WAVE_FORMAT_PCM, 24, 1, 176400},
        {"float mono 48000", WAVE_FORMAT_IEEE_FLOAT, 32, 1, 48000},
        {"float stereo 192000", WAVE_FORMAT_IEEE_FLOAT, 32, 2, 192000},
    };
    constexpr double kLevel = 0.5;      // the tone's peak, full scale 1
    constexpr double kToneHz = 1000.0;
    for (const FormatRow &r : rows) {
        SCOPED_TRACE(r.name);
        const WAVEFORMATEX f = FormatOf(r);
        const size_t frame = f.nBlockAlign;
        const size_t played = r.rate / 4;    // frames: 0.25 s
        const size_t recorded = r.rate / 2;  // frames: 0.5 s, over the tone's end
        std::vector<char> tone(played * frame);
        for (size_t i = 0; i < played; i++) {
            for (size_t c = 0; c < r.channels; c++) {
                // Offsets are in bytes: in 24-bit stereo the second channel of frame 1 sits at 1 *
                // 6 + 1 * 3 = 9. Both channels carry the same sine.
                Put(r, &tone[i * frame + c * r.bits / 8],
                    kLevel * std::sin(2 * M_PI * kToneHz * static_cast<double>(i) / r.rate));
            }
        }
        // Zero bytes read as silence in each of these formats, so a part that was not filled
        // cannot raise a peak.
        std::vector<char> wave(recorded * frame, 0);
        HWAVEIN in = nullptr;
        HWAVEOUT out = nullptr;
        ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), 0);
        ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), 0);
        WAVEHDR hin{wave.data(), static_cast<uint32_t>(wave.size()), 0, 0};
        WAVEHDR hout{tone.data(), static_cast<uint32_t>(tone.size()), 0, 0};
        ASSERT_EQ(waveInPrepareHeader(in, &hin, sizeof hin), 0);
        ASSERT_EQ(waveOutPrepareHeader(out, &hout, sizeof hout), 0);
        ASSERT_EQ(waveInAddBuffer(in, &hin, sizeof hin), 0);
        ASSERT_EQ(waveInStart(in), 0);
        const auto start = Clock::now();
        ASSERT_EQ(waveOutWrite(out, &hout, sizeof hout), 0);
        // EXPECT rather than ASSERT from here on: after a failed wait the closes below must still
        // run, since the headers may be queued on vectors about to be destroyed.
        EXPECT_GE(WaitDone(hout, 2.0), 0.0) << "the playback never finished";
        // The clock was read before the write, so any delay only lengthens the result; less than
        // 0.25 s means the flag came before the block could have been played.
        EXPECT_GE(Seconds(Clock::now() - start).count(), 0.25) << "done before it could play";
        EXPECT_EQ(hout.dwBytesRecorded, hout.dwBufferLength) << "all of it handed on";
        EXPECT_GE(WaitDone(hin, 2.0), 0.0) << "the capture never finished";
        EXPECT_EQ(hin.dwBytesRecorded, hin.dwBufferLength);
        EXPECT_EQ(waveOutClose(out), 0);
        EXPECT_EQ(waveInClose(in), 0);
        std::vector<double> peaks(r.channels, 0.0);
        for (size_t c = 0; c < r.channels; c++) {
            for (size_t i = 0; i < recorded; i++) {
                // At 44100 samples a second a 1000 Hz tone has about 44 samples a period, so the
                // largest sample lies very near the true peak.
                peaks[c] = std::max(peaks[c], std::abs(Get(r, &wave[i * frame + c * r.bits / 8])));
            }
        }
        if (r.channels == 1) {
            EXPECT_NEAR(peaks[0], kLevel, 0.05);
        } else {
            // The loopback is mono: the server mixes the two channels into it and out again,
            // at its own gain (PulseAudio averages them, PipeWire adds them at -3 dB).
            EXPECT_GE(peaks[0], kLevel - 0.05);
            // Averaging gives (0.5 + 0.5) / 2 = 0.5; adding at -3 dB gives about 1.0 * 0.707 =
            // 0.707. With the tolerance, the peak may lie between 0.45 and about 0.757.
            EXPECT_LE(peaks[0], kLevel * std::sqrt(2.0) + 0.05);
            EXPECT_NEAR(peaks[1], peaks[0], 0.01);
        }
    }
}

// When SetUp fails, gtest skips the test body but still runs TearDown, so the handles start null
// and an input that opened is closed even if the output did not. A test's local buffers are gone
// before TearDown closes the devices, so none may still be queued when the body returns.
class WaveDevice : public ::testing::Test {
protected:
    void SetUp() override {
        const WAVEFORMATEX f = OurFormat();
        const int in = waveInOpen(&in_, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
        ASSERT_EQ(in, 0) << "input device: " << Text(in);
        const int out = waveOutOpen(&out_, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
        ASSERT_EQ(out, 0) << "output device: " << Text(out);
    }
    void TearDown() override {
        // A test that closes a handle itself must set the member to null, or this second close
        // returns WAVE_ERR_NOT_OPEN and fails the test.
        if (in_ != nullptr) {
            EXPECT_EQ(waveInClose(in_), 0);
        }
        if (out_ != nullptr) {
            EXPECT_EQ(waveOutClose(out_), 0);
        }
    }
    HWAVEIN in_ = nullptr;
    HWAVEOUT out_ = nullptr;
};

// A closed handle's number was issued but is no longer registered, which is how the lookup tells
// it from a forged one.
TEST_F(WaveDevice, ClosedHandlesStayClosed) {
    std::vector<int16_t> samples(64, kUntouched);
    WAVEHDR h = Header(samples);
    const HWAVEIN in = in_;
    const HWAVEOUT out = out_;
    ASSERT_EQ(waveInClose(in), 0);
    ASSERT_EQ(waveOutClose(out), 0);
    in_ = nullptr;
    out_ = nullptr;
    EXPECT_EQ(waveInPrepareHeader(in, &h, sizeof h), WAVE_ERR_NOT_OPEN);
    EXPECT_EQ(waveInAddBuffer(in, &h, sizeof h), WAVE_ERR_NOT_OPEN);
    EXPECT_EQ(waveInStart(in), WAVE_ERR_NOT_OPEN);
    EXPECT_EQ(waveInReset(in), WAVE_ERR_NOT_OPEN);
    EXPECT_EQ(waveInClose(in), WAVE_ERR_NOT_OPEN);
    EXPECT_EQ(waveOutPrepareHeader(out, &h, sizeof h), WAVE_ERR_NOT_OPEN);
    EXPECT_EQ(waveOutWrite(out, &h, sizeof h), WAVE_ERR_NOT_OPEN);
    EXPECT_EQ(waveOutReset(out), WAVE_ERR_NOT_OPEN);
    EXPECT_EQ(waveOutClose(out), WAVE_ERR_NOT_OPEN);

    // A new device never takes over an old handle.
    const WAVEFORMATEX f = OurFormat();
    ASSERT_EQ(waveInOpen(&in_, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), 0);
    // Serial numbers only go up, so the stale handle cannot reach the new device by accident.
    EXPECT_NE(in_, in);
    EXPECT_EQ(waveInStart(in), WAVE_ERR_NOT_OPEN);
}

TEST_F(WaveDevice, MalformedHeadersAreRefused) {
    std::vector<int16_t> samples(64, kUntouched);
    struct Row {
        const char *fault;
        char *data;
        uint32_t length;
        uint32_t size;
        int expected;
    };
    char *data = reinterpret_cast<char *>(samples.data());
    // The 64 samples take 128 bytes, so a length of 127 ends in the middle of one. The header's
    // size is checked before its data pointer and length are read.
    const Row rows[] = {
        {"header size of another layout", data, 128, sizeof(WAVEHDR) - 4, WAVE_ERR_HEADER_SIZE},
        {"header size zero", data, 128, 0, WAVE_ERR_HEADER_SIZE},
        {"no data", nullptr, 128, sizeof(WAVEHDR), WAVE_ERR_BAD_BUFFER},
        {"empty buffer", data, 0, sizeof(WAVEHDR), WAVE_ERR_BAD_BUFFER},
        {"half a sample", data, 127, sizeof(WAVEHDR), WAVE_ERR_BAD_BUFFER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        WAVEHDR h{};
        h.lpData = row.data;
        h.dwBufferLength = row.length;
        EXPECT_EQ(waveInPrepareHeader(in_, &h, row.size), row.expected);
        EXPECT_EQ(waveOutPrepareHeader(out_, &h, row.size), row.expected);
        EXPECT_EQ(h.dwFlags & WAVE_HDR_PREPARED, 0u);
    }
    EXPECT_EQ(waveInPrepareHeader(in_, nullptr, sizeof(WAVEHDR)), WAVE_ERR_BAD_POINTER);
    // The header is checked before any call to the host thread, so nothing starts to play.
    EXPECT_EQ(waveOutWrite(out_, nullptr, sizeof(WAVEHDR)), WAVE_ERR_BAD_POINTER);
    EXPECT_EQ(CountUntouched(samples), samples.size());
}

// The input is never started here, so no callback can finish ha and free the queue between two
// checks.
TEST_F(WaveDevice, QueueTakesOnlyPreparedHeadersOneAtATime) {
    std::vector<int16_t> a(4410, kUntouched);
    std::vector<int16_t> b(4410, kUntouched);
    WAVEHDR ha = Header(a);
    WAVEHDR hb = Header(b);
    EXPECT_EQ(waveInAddBuffer(in_, &ha, sizeof ha), WAVE_ERR_NOT_PREPARED);
    EXPECT_EQ(waveOutWrite(out_, &ha, sizeof ha), WAVE_ERR_NOT_PREPARED);
    ASSERT_EQ(waveInPrepareHeader(in_, &ha, sizeof ha), 0);
    ASSERT_EQ(waveInPrepareHeader(in_, &hb, sizeof hb), 0);
    ASSERT_EQ(waveInAddBuffer(in_, &ha, sizeof ha), 0);
    // ha fails on its own queued flag, which is tested before the device's single slot; hb, with
    // that flag clear, gets as far as the slot and finds it taken.
    EXPECT_EQ(waveInAddBuffer(in_, &ha, sizeof ha), WAVE_ERR_STILL_QUEUED);
    EXPECT_EQ(waveInPrepareHeader(in_, &ha, sizeof ha), WAVE_ERR_STILL_QUEUED);
    EXPECT_EQ(waveInAddBuffer(in_, &hb, sizeof hb), WAVE_ERR_QUEUE_FULL);
    EXPECT_NE(ha.dwFlags & WAVE_HDR_QUEUED, 0u);
    // A refused header stays as it was, because the flag is set only after every check has passed.
    EXPECT_EQ(hb.dwFlags & WAVE_HDR_QUEUED, 0u);
    // Not started: the reset hands the buffer back empty.
    EXPECT_EQ(waveInReset(in_), 0);
    EXPECT_NE(ha.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(ha.dwFlags & WAVE_HDR_QUEUED, 0u);
    EXPECT_EQ(ha.dwBytesRecorded, 0u);
    EXPECT_EQ(CountUntouched(a), a.size());
    EXPECT_EQ(waveInAddBuffer(in_, &hb, sizeof hb), 0);
    EXPECT_EQ(waveInReset(in_), 0);  // hb must be handed back while it still exists
}

TEST_F(WaveDevice, CaptureFillsTheWholeBufferAndNothingAfterIt) {
    constexpr size_t n = 8192;
    // The 64 extra samples catch a callback that copies its whole block when only part of it still
    // fits.
    std::vector<int16_t> samples(n + 64, kUntouched);
    WAVEHDR h = Header(samples);
    // Header measured the whole vector, so the length is cut back to 8192 * 2 = 16384 bytes,
    // leaving the last 64 samples outside.
    h.dwBufferLength = n * 2;
    ASSERT_EQ(waveInPrepareHeader(in_, &h, sizeof h), 0);
    ASSERT_EQ(waveInAddBuffer(in_, &h, sizeof h), 0);
    ASSERT_EQ(waveInStart(in_), 0);
    // Twice the length of the sound plus a second for a slow start: 2 * 8192 / 44100 + 1 is about
    // 1.37 s.
    const double took = WaitDone(h, 2.0 * n / kRate + 1.0);
    ASSERT_GE(took, 0.0) << "the capture never finished";
    EXPECT_EQ(h.dwBytesRecorded, n * 2);
    EXPECT_EQ(h.dwFlags & WAVE_HDR_QUEUED, 0u);
    EXPECT_EQ(CountUntouched(samples), 64u) << "every sample of the buffer is written, none past it";
    // With 64 markers left in all, finding 64 from index n on proves that none is left inside the
    // buffer.
    EXPECT_EQ(CountUntouched(samples, n), 64u);

    // The stream runs on; the buffer handed back stays as it was.
    const std::vector<int16_t> handedBack = samples;
    // Gives further callbacks time to arrive with nothing queued; they must drop their input.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waveInReset(in_), 0);
    EXPECT_EQ(samples, handedBack);
    EXPECT_EQ(h.dwBytesRecorded, n * 2);
}

TEST_F(WaveDevice, ResetHandsBackWhatHasComeIn) {
    std::vector<int16_t> samples(44100, kUntouched);  // 1 s
    WAVEHDR h = Header(samples);
    ASSERT_EQ(waveInPrepareHeader(in_, &h, sizeof h), 0);
    ASSERT_EQ(waveInAddBuffer(in_, &h, sizeof h), 0);
    ASSERT_EQ(waveInStart(in_), 0);
    // About 13230 of the 44100 samples, so the reset falls well inside the capture and both bounds
    // on got have a wide margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    ASSERT_EQ(waveInReset(in_), 0);
    // Filling the rest would take some 0.7 s, so a return within 0.1 s shows that the reset did
    // not wait for it.
    EXPECT_LT(Seconds(Clock::now() - start).count(), 0.1);
    ASSERT_NE(h.dwFlags & WHDR_DONE, 0u);
    const size_t got = h.dwBytesRecorded / 2;
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, samples.size());
    EXPECT_EQ(h.dwBytesRecorded % 2, 0u);
    // Fewer markers would mean samples written but not reported; more would mean samples reported
    // but not written.
    EXPECT_EQ(CountUntouched(samples), samples.size() - got) << "exactly dwBytesRecorded written";
    const std::vector<int16_t> handedBack = samples;
    // The reset stops the stream before it hands the buffer back, so a late callback must not show
    // up in this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(samples, handedBack);
}

TEST_F(WaveDevice, CloseHandsBackAQueuedBuffer) {
    std::vector<int16_t> samples(44100, kUntouched);
    WAVEHDR h = Header(samples);
    ASSERT_EQ(waveInPrepareHeader(in_, &h, sizeof h), 0);
    ASSERT_EQ(waveInAddBuffer(in_, &h, sizeof h), 0);
    ASSERT_EQ(waveInStart(in_), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The close hands the buffer back before it returns, but the stream itself is closed
    // afterwards on the host thread. The pause below leaves time for that work to disturb the
    // samples if it could.
    ASSERT_EQ(waveInClose(in_), 0);
    in_ = nullptr;
    EXPECT_NE(h.dwFlags & WHDR_DONE, 0u);
    const std::vector<int16_t> handedBack = samples;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(samples, handedBack);
}

TEST_F(WaveDevice, PlaybackIsDoneNoEarlierThanItsDuration) {
    // The blocks last 2205 / 44100 = 0.05 s and 16384 / 44100 = 0.37 s. The end of the first stops
    // the stream, so the second write also has to start it again.
    for (const size_t n : {size_t{2205}, size_t{16384}}) {
        SCOPED_TRACE(n);
        std::vector<int16_t> samples(n, 1000);
        WAVEHDR h = Header(samples);
        ASSERT_EQ(waveOutPrepareHeader(out_, &h, sizeof h), 0);
        const auto start = Clock::now();
        ASSERT_EQ(waveOutWrite(out_, &h, sizeof h), 0);
        const double deadline = 2.0 * n / kRate + 1.0;
        ASSERT_GE(WaitDone(h, deadline), 0.0) << "the playback never finished";
        const double took = Seconds(Clock::now() - start).count();
        // Finishing sooner would mean the buffer was called done when it was handed to the host
        // rather than when it had been heard.
        EXPECT_GE(took, n / kRate);
        EXPECT_EQ(h.dwFlags & WAVE_HDR_QUEUED, 0u);
        // The same handle plays the next block at once, with no reset in between.
    }
    EXPECT_EQ(waveOutReset(out_), 0);
}

TEST_F(WaveDevice, OutputResetCutsThePlaybackShort) {
    // Far longer than a host call's deadline (2 s), so that a reset that waited for the end
    // of the block could not pass for one that cut it short.
    std::vector<int16_t> samples(5 * 44100, 1000);  // 5 s
    WAVEHDR h = Header(samples);
    ASSERT_EQ(waveOutPrepareHeader(out_, &h, sizeof h), 0);
    const auto start = Clock::now();
    ASSERT_EQ(waveOutWrite(out_, &h, sizeof h), 0);
    // The write returns once the first part has gone to the stream, so the block must still be
    // playing; otherwise the reset below would have nothing to cut short.
    EXPECT_EQ(h.dwFlags & WHDR_DONE, 0u);
    ASSERT_EQ(waveOutReset(out_), 0);
    EXPECT_LT(Seconds(Clock::now() - start).count(), 2.0);
    EXPECT_NE(h.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(h.dwFlags & WAVE_HDR_QUEUED, 0u);
    EXPECT_EQ(waveOutReset(out_), 0);  // nothing to stop: still fine
}

}  // namespace

namespace {

// ---- Devices: listed default first, selected by name, the default when the name is gone.

struct DirectionRow {
    const char *name;
    // The input and output calls share these signatures, so one test body covers both through the
    // pointers.
    uint32_t (*count)();
    int (*caps)(uint32_t, WAVECAPSA *, uint32_t);
    int (*select)(const char *);
};

const DirectionRow kDirections[] = {
    {"input", waveInGetNumDevs, waveInGetDevCapsA, waveInSelectDevice},
    {"output", waveOutGetNumDevs, waveOutGetDevCapsA, waveOutSelectDevice},
};

TEST(WaveDevices, ListedDefaultFirstSelectedByNameAndTheDefaultWhenGone) {
    for (const DirectionRow &d : kDirections) {
        SCOPED_TRACE(d.name);
        // Asking for the number also rebuilds the list that device ids index, so it has to come
        // before the caps calls.
        const uint32_t n = d.count();
        ASSERT_GE(n, 1u);
        WAVECAPSA first{};
        ASSERT_EQ(d.caps(0, &first, sizeof first), 0);
        EXPECT_EQ(first.fDefault, 1u);
        std::set<std::string> names;
        for (uint32_t i = 1; i < n; i++) {
            WAVECAPSA other{};
            ASSERT_EQ(d.caps(i, &other, sizeof other), 0);
            EXPECT_EQ(other.fDefault, 0u) << other.szPname;
            names.insert(other.szPname);
        }
        WAVECAPSA caps{};
        // Ids run from 0 to n - 1, so n is the first one refused.
        EXPECT_EQ(d.caps(n, &caps, sizeof caps), WAVE_ERR_BAD_DEVICE_ID);
        EXPECT_EQ(d.caps(0, &caps, sizeof caps - 1), WAVE_ERR_HEADER_SIZE);
        EXPECT_EQ(d.caps(0, nullptr, sizeof caps), WAVE_ERR_BAD_POINTER);

        // What WAVE_MAPPER opens: the default, then the device selected, then the default
        // again once the selected name is not there.
        ASSERT_EQ(d.caps(WAVE_MAPPER, &caps, sizeof caps), 0);
        EXPECT_STREQ(caps.szPname, first.szPname);
        EXPECT_STREQ(caps.szHostApi, first.szHostApi);
        // Selecting also asks the host whether the device takes 16-bit mono at 44100, so 0 vouches
        // for the format as well as the name.
        EXPECT_EQ(d.select(first.szPname), 0);
        ASSERT_EQ(d.caps(WAVE_MAPPER, &caps, sizeof caps), 0);
        EXPECT_STREQ(caps.szPname, first.szPname);
        // The failed lookup also drops the earlier choice, so the next open does not depend on a
        // stale name.
        EXPECT_EQ(d.select("a card that was unplugged"), WAVE_ERR_DEVICE_GONE);
        ASSERT_EQ(d.caps(WAVE_MAPPER, &caps, sizeof caps), 0);
        EXPECT_STREQ(caps.szPname, first.szPname);
        EXPECT_EQ(caps.fDefault, 1u);
        // The choice is shared by the whole process and outlives this test; a null name clears it,
        // so that later tests open the default.
        EXPECT_EQ(d.select(nullptr), 0);
        EXPECT_EQ(d.select(""), 0);
    }
}

TEST(WaveStats, RefusedWithoutADeviceOrWithTheWrongSize) {
    WAVESTATS stats{};
    EXPECT_EQ(waveInGetStats(nullptr, &stats, sizeof stats), WAVE_ERR_BAD_HANDLE);
    EXPECT_EQ(waveOutGetStats(nullptr, &stats, sizeof stats), WAVE_ERR_BAD_HANDLE);
    const WAVEFORMATEX f = OurFormat();
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), 0);
    EXPECT_EQ(waveInGetStats(in, nullptr, sizeof stats), WAVE_ERR_BAD_POINTER);
    // The size must match exactly; a larger structure is refused too.
    EXPECT_EQ(waveInGetStats(in, &stats, sizeof stats + 1), WAVE_ERR_HEADER_SIZE);
    EXPECT_EQ(waveInGetStats(in, &stats, sizeof stats), 0);
    EXPECT_EQ(waveInClose(in), 0);
    // The counts are reached through the handle, so they have to be read before the close.
    EXPECT_EQ(waveInGetStats(in, &stats, sizeof stats), WAVE_ERR_NOT_OPEN);
}

}  // namespace

// A capture and a playback on a healthy loopback: no status flag is raised.
TEST_F(WaveDevice, HealthyTransfersRaiseNoStatusFlag) {
    std::vector<int16_t> captured(8192, 0);
    // The playback lasts about 0.37 s and the capture 0.19 s, so the two streams run side by side.
    std::vector<int16_t> played(16384, 1000);
    WAVEHDR in = Header(captured);
    WAVEHDR out = Header(played);
    ASSERT_EQ(waveInPrepareHeader(in_, &in, sizeof in), 0);
    ASSERT_EQ(waveOutPrepareHeader(out_, &out, sizeof out), 0);
    ASSERT_EQ(waveInAddBuffer(in_, &in, sizeof in), 0);
    ASSERT_EQ(waveInStart(in_), 0);
    ASSERT_EQ(waveOutWrite(out_, &out, sizeof out), 0);
    ASSERT_GE(WaitDone(out, 2.0 * 16384 / kRate + 1.0), 0.0);
    ASSERT_GE(WaitDone(in, 2.0 * 8192 / kRate + 1.0), 0.0);
    // Both streams are stopped first so that the counts no longer move while they are read. A
    // reset leaves them as they are; queueing another buffer sets them back to zero.
    EXPECT_EQ(waveInReset(in_), 0);
    EXPECT_EQ(waveOutReset(out_), 0);
    WAVESTATS inStats{};
    WAVESTATS outStats{};
    ASSERT_EQ(waveInGetStats(in_, &inStats, sizeof inStats), 0);
    ASSERT_EQ(waveOutGetStats(out_, &outStats, sizeof outStats), 0);
    EXPECT_EQ(inStats.inputOverflows, 0u);
    EXPECT_EQ(inStats.inputUnderflows, 0u);
    EXPECT_EQ(outStats.outputUnderflows, 0u);
    EXPECT_EQ(outStats.outputOverflows, 0u);
}
