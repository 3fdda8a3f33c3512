// The sound module on the loopback server of the test environment: what is played on the
// default output comes back on the default input.
#include "audio/AudioDevices.h"
#include "audio/RecMacro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "audio/tests/loopback.h"

namespace {

using loopback::Deadline;
using loopback::Describe;
using loopback::Done;
using loopback::Duration;
using loopback::Seconds;

constexpr int kCapture = 8192;           // samples, as a capture command records
constexpr int kTone = 16384;             // samples, as the loopback command plays
constexpr int16_t kUntouched = 0x7A5A;   // never produced by the silent loopback input

// A call with no block to wait for returns at once: well within the bound of an empty block.
const double kNoWait = Deadline(0);

int CountUntouched(const std::vector<int16_t> &s, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    return static_cast<int>(std::count(s.begin() + static_cast<std::ptrdiff_t>(from),
                                       s.begin() + static_cast<std::ptrdiff_t>(to), kUntouched));
}

class Audio : public ::testing::Test {
protected:
    // Without the server every check below would fail on its own; say why once, up front.
    void SetUp() override {
        const WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
        HWAVEIN probe = nullptr;
        const int open = waveInOpen(&probe, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
        if (open == 0) {
            waveInClose(probe);
        }
        const char *dir = std::getenv("XDG_RUNTIME_DIR");
        ASSERT_EQ(open, 0) << "no loopback sound server answers at XDG_RUNTIME_DIR="
                           << (dir != nullptr ? dir : "(unset)") << ": " << Describe(open);
        errore = 0;
    }
    void TearDown() override {
        AudioInClose();   // whatever a failed check left running
        AudioOutClose();
    }
};

// The loopback measurement: the capture starts, the tone plays to its end, the capture is
// collected. The last 2048 samples hold the tone, all of it in its bin.
TEST_F(Audio, LoopbackToneComesBackInItsBin) {
    const std::vector<int16_t> tone = loopback::Tone(kTone);
    std::vector<int16_t> wave(kCapture, kUntouched);
    std::vector<int16_t> toneOut = tone;
    EXPECT_EQ(AudioInAndReturn(kCapture, wave.data()), 0);
    EXPECT_EQ(AudioOut(kTone, toneOut.data()), 0);
    EXPECT_EQ(AudioInClose(), 0);
    ASSERT_EQ(errore, 0) << Describe(errore);

    const loopback::BlockSpectrum s = loopback::Analyse(wave.data(), kCapture - loopback::kBlock);
    // Full scale in, full scale back, within the loopback's level tolerance.
    const double levelDb = 20.0 * std::log10(std::max(s.peakAmplitude, 1e-12));
    const bool ok = s.peakBin == loopback::kToneBin && s.peakShare > 0.99 &&
                    std::abs(levelDb) <= loopback::kMaxGainErrorDb;
    EXPECT_TRUE(ok) << "peak in bin " << s.peakBin << " with " << s.peakShare
                    << " of the power, level " << levelDb << " dB of full scale; "
                    << loopback::KeepRecording(wave.data(), kCapture);
    EXPECT_EQ(toneOut, tone) << "playback must leave the caller's buffer alone";
}

// A block that is cut off at its end, or reported done before its end was played, leaves
// its last samples out of the recording: a stream stops by dropping what is still buffered.
// The recording may have been resampled on its way: the block is found by correlation.
TEST_F(Audio, AudioOutPlaysTheWholeBlock) {
    const std::vector<int16_t> block = loopback::Noise(kTone);
    std::vector<int16_t> played = block;
    std::vector<int16_t> wave(44100, kUntouched);  // 1 s: the block and some silence after it
    EXPECT_EQ(AudioInAndReturn(static_cast<int>(wave.size()), wave.data()), 0);
    EXPECT_EQ(AudioOut(kTone, played.data()), 0);
    EXPECT_EQ(AudioInClose(), 0);
    ASSERT_EQ(errore, 0) << Describe(errore);
    const loopback::Match m = loopback::Locate(wave, block);
    EXPECT_TRUE(loopback::Alike(m)) << loopback::Describe(m) << "; "
                                    << loopback::KeepRecording(wave.data(), static_cast<int>(wave.size()));
}

TEST_F(Audio, AudioOutReturnsNoEarlierThanTheBlockLasts) {
    for (const int n : {2205, kTone}) {
        SCOPED_TRACE(n);
        std::vector<int16_t> tone = loopback::Tone(n);
        const double took = Seconds([&] { EXPECT_EQ(AudioOut(n, tone.data()), 0); });
        EXPECT_EQ(errore, 0) << Describe(errore);
        EXPECT_GE(took, Duration(n));
        EXPECT_LT(took, Deadline(n));
    }
}

// What is heard tells whether the playback was cut: a block closed at once leaves most of
// its sound out of the recording.
TEST_F(Audio, AudioOutCloseCutsThePlaybackShort) {
    std::vector<int16_t> tone = loopback::Tone(kTone);
    std::vector<int16_t> wave(44100, kUntouched);  // 1 s, long after the block would have ended
    EXPECT_EQ(AudioInAndReturn(static_cast<int>(wave.size()), wave.data()), 0);
    const double took = Seconds([&] {
        EXPECT_EQ(AudioOutAndReturn(kTone, tone.data()), 0);
        EXPECT_EQ(AudioOutClose(), 0);
    });
    EXPECT_EQ(errore, 0) << Describe(errore);
    EXPECT_LT(took, Deadline(kTone));
    EXPECT_TRUE(Done(BufferSuonoOut)) << "the reset hands the buffer back";
    EXPECT_EQ(BufferSuonoOut.lpData, reinterpret_cast<char *>(tone.data()));
    EXPECT_EQ(BufferSuonoOut.dwBufferLength, 2u * kTone);
    EXPECT_EQ(AudioInClose(), 0);
    EXPECT_EQ(errore, 0) << Describe(errore);
    const auto energy = [](const int16_t *s, size_t n) {
        double e = 0.0;
        for (size_t i = 0; i < n; i++) e += double(s[i]) * s[i];
        return e;
    };
    EXPECT_LT(energy(wave.data(), wave.size()), 0.5 * energy(tone.data(), tone.size()))
        << "more than half of the block was heard after its close; "
        << loopback::KeepRecording(wave.data(), static_cast<int>(wave.size()));
}

// A playback cut short counts what the device had been handed by then: about the time it ran,
// give or take the server's and the stream's buffers.
TEST_F(Audio, AudioOutCloseCountsWhatHadBeenPlayed) {
    constexpr double kSlack = 0.15;  // s
    std::vector<int16_t> tone = loopback::Tone(kTone);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(AudioOutAndReturn(kTone, tone.data()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(AudioOutClose(), 0);
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(errore, 0) << Describe(errore);
    AudioOutcome out{};
    AudioLastPlayback(&out);
    EXPECT_EQ(out.complete, 0);
    EXPECT_GT(out.delivered, 0);
    EXPECT_LT(out.delivered, kTone);
    EXPECT_GE(out.delivered / loopback::kRate, before - kSlack);
    EXPECT_LE(out.delivered / loopback::kRate, after + kSlack);
}

TEST_F(Audio, AudioOutAndReturnReturnsAtOnceAndPlaysOn) {
    const std::vector<int16_t> block = loopback::Noise(kTone);
    std::vector<int16_t> played = block;
    std::vector<int16_t> wave(44100, kUntouched);
    EXPECT_EQ(AudioInAndReturn(static_cast<int>(wave.size()), wave.data()), 0);
    EXPECT_EQ(AudioOutAndReturn(kTone, played.data()), 0);
    EXPECT_FALSE(Done(BufferSuonoOut)) << "returned only after the block had played";
    // Done on its own once the block has played: polled up to the playback's own bound.
    const double took = loopback::WaitUntilDone(BufferSuonoOut, Deadline(kTone));
    EXPECT_TRUE(Done(BufferSuonoOut)) << "played to its end on its own";
    EXPECT_GE(took, 0.7 * Duration(kTone)) << "done before its sound could have played";
    EXPECT_EQ(AudioOutClose(), 0);
    EXPECT_EQ(AudioInClose(), 0);
    EXPECT_EQ(errore, 0) << Describe(errore);
    const loopback::Match m = loopback::Locate(wave, block);
    EXPECT_TRUE(loopback::Alike(m)) << "played to its end: " << loopback::Describe(m) << "; "
                                    << loopback::KeepRecording(wave.data(), static_cast<int>(wave.size()));
}

TEST_F(Audio, CaptureFinishedDuringPlaybackIsClosedWithoutWaiting) {
    // At half scale, so that no sample of it, resampled or not, reads as the untouched mark.
    std::vector<int16_t> tone = loopback::Tone(kTone);
    for (int16_t &t : tone) t = static_cast<int16_t>(t / 2);
    std::vector<int16_t> wave(kCapture, kUntouched);
    EXPECT_EQ(AudioInAndReturn(kCapture, wave.data()), 0);
    EXPECT_EQ(AudioOut(kTone, tone.data()), 0);
    // The playback outlasts the capture: its buffer is already full, so the close has
    // nothing to wait for.
    EXPECT_TRUE(Done(BufferSuono)) << "the capture ended before the longer playback did";
    const double took = Seconds([] { EXPECT_EQ(AudioInClose(), 0); });
    EXPECT_EQ(errore, 0) << Describe(errore);
    EXPECT_LT(took, kNoWait);
    EXPECT_EQ(CountUntouched(wave), 0);
}

TEST_F(Audio, AudioInCloseWaitsForTheWholeBlock) {
    std::vector<int16_t> wave(kCapture + 16, kUntouched);
    EXPECT_EQ(AudioInAndReturn(kCapture, wave.data()), 0);
    EXPECT_EQ(BufferSuono.dwBufferLength, 2u * kCapture) << "the length handed on is 2n bytes";
    EXPECT_EQ(BufferSuono.lpData, reinterpret_cast<char *>(wave.data()));
    const double took = Seconds([] { EXPECT_EQ(AudioInClose(), 0); });
    EXPECT_EQ(errore, 0) << Describe(errore);
    // A server may hand over what it has rendered a little ahead of time, so the lower bound
    // allows for that; the upper one is the wait's own.
    EXPECT_GT(took, 0.7 * Duration(kCapture));
    EXPECT_LT(took, Deadline(kCapture));
    EXPECT_EQ(CountUntouched(wave, 0, kCapture), 0) << "every sample captured";
    EXPECT_EQ(CountUntouched(wave, kCapture), 16) << "none past the block";
}

TEST_F(Audio, AudioInFillsTheBufferAndNothingElse) {
    std::vector<int16_t> wave(kCapture + 16, kUntouched);
    const double took = Seconds([&] { EXPECT_EQ(AudioIn(kCapture, wave.data()), 0); });
    EXPECT_EQ(errore, 0) << Describe(errore);
    EXPECT_LT(took, Deadline(kCapture));
    EXPECT_EQ(CountUntouched(wave, 0, kCapture), 0);
    EXPECT_EQ(CountUntouched(wave, kCapture), 16);
    const std::vector<int16_t> after = wave;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(wave, after) << "the device is closed when AudioIn returns";
}

// Calls out of the documented order: each returns at once and harms nothing; the next
// measurement works.
struct OrderRow {
    const char *name;
    std::function<void(std::vector<int16_t> &, std::vector<int16_t> &)> calls;
};

void PrintTo(const OrderRow &row, std::ostream *os) { *os << row.name; }

class AudioOrder : public Audio, public ::testing::WithParamInterface<OrderRow> {};

TEST_P(AudioOrder, HarmsNothingAndTheNextMeasurementWorks) {
    std::vector<int16_t> first(kCapture, kUntouched);
    std::vector<int16_t> second(kCapture, kUntouched);
    const double took = Seconds([&] { GetParam().calls(first, second); });
    EXPECT_EQ(errore, 0) << Describe(errore);
    EXPECT_LT(took, Deadline(kCapture));

    std::vector<int16_t> wave(kCapture, kUntouched);
    std::vector<int16_t> tone = loopback::Tone(kTone);
    EXPECT_EQ(AudioInAndReturn(kCapture, wave.data()), 0);
    EXPECT_EQ(AudioOut(kTone, tone.data()), 0);
    EXPECT_EQ(AudioInClose(), 0);
    EXPECT_EQ(errore, 0) << Describe(errore);
    EXPECT_EQ(loopback::Analyse(wave.data(), kCapture - loopback::kBlock).peakBin, loopback::kToneBin)
        << loopback::KeepRecording(wave.data(), kCapture);
}

INSTANTIATE_TEST_SUITE_P(
    OutOfOrder, AudioOrder,
    ::testing::Values(
        OrderRow{"AudioInCloseTwice",
                 [](std::vector<int16_t> &a, std::vector<int16_t> &) {
                     EXPECT_EQ(AudioInAndReturn(kCapture, a.data()), 0);
                     EXPECT_EQ(AudioInClose(), 0);
                     const double again = Seconds([] { EXPECT_EQ(AudioInClose(), 0); });
                     EXPECT_LT(again, kNoWait);
                 }},
        OrderRow{"AudioInCloseWithoutCapture",
                 [](std::vector<int16_t> &, std::vector<int16_t> &) {
                     const double took = Seconds([] { EXPECT_EQ(AudioInClose(), 0); });
                     EXPECT_LT(took, kNoWait);
                 }},
        OrderRow{"AudioOutCloseWithoutPlayback",
                 [](std::vector<int16_t> &, std::vector<int16_t> &) {
                     const double took = Seconds([] { EXPECT_EQ(AudioOutClose(), 0); });
                     EXPECT_LT(took, kNoWait);
                 }},
        OrderRow{"SecondAudioInAndReturnBeforeTheClose",
                 [](std::vector<int16_t> &a, std::vector<int16_t> &b) {
                     EXPECT_EQ(AudioInAndReturn(kCapture, a.data()), 0);
                     const HWAVEIN firstDevice = handle;
                     std::this_thread::sleep_for(std::chrono::milliseconds(60));
                     EXPECT_EQ(AudioInAndReturn(kCapture, b.data()), 0);
                     EXPECT_EQ(waveInReset(firstDevice), WAVE_ERR_NOT_OPEN) << "left open";
                     const std::vector<int16_t> firstAfter = a;  // the first capture is over
                     EXPECT_EQ(AudioInClose(), 0);
                     EXPECT_EQ(a, firstAfter) << "the first capture wrote on after it was replaced";
                     EXPECT_EQ(CountUntouched(b), 0) << "the second capture ran to its end";
                 }},
        OrderRow{"AudioInDuringAStartedCapture",
                 [](std::vector<int16_t> &a, std::vector<int16_t> &b) {
                     EXPECT_EQ(AudioInAndReturn(kCapture, a.data()), 0);
                     const HWAVEIN firstDevice = handle;
                     EXPECT_EQ(AudioIn(kCapture, b.data()), 0);
                     EXPECT_EQ(waveInReset(firstDevice), WAVE_ERR_NOT_OPEN) << "left open";
                     EXPECT_EQ(CountUntouched(b), 0);
                     const double close = Seconds([] { EXPECT_EQ(AudioInClose(), 0); });
                     EXPECT_LT(close, kNoWait) << "AudioIn finished the started capture";
                 }},
        OrderRow{"SecondAudioOutAndReturnBeforeTheClose",
                 [](std::vector<int16_t> &a, std::vector<int16_t> &b) {
                     EXPECT_EQ(AudioOutAndReturn(kCapture, a.data()), 0);
                     const HWAVEOUT firstDevice = global_handle;
                     EXPECT_EQ(AudioOutAndReturn(kCapture, b.data()), 0);
                     EXPECT_EQ(waveOutReset(firstDevice), WAVE_ERR_NOT_OPEN) << "left open";
                     EXPECT_EQ(BufferSuonoOut.lpData, reinterpret_cast<char *>(b.data()));
                     EXPECT_EQ(AudioOutClose(), 0);
                     EXPECT_EQ(AudioOutClose(), 0);
                 }}),
    [](const ::testing::TestParamInfo<OrderRow> &info) { return std::string(info.param.name); });

// Counts that hold no samples: nothing is written, nothing is waited for.
TEST_F(Audio, EmptyAndNegativeCountsTouchNothing) {
    for (const int n : {0, -1, -8192}) {
        SCOPED_TRACE(n);
        std::vector<int16_t> buffer(64, kUntouched);
        const double took = Seconds([&] {
            EXPECT_EQ(AudioIn(n, buffer.data()), 0);
            EXPECT_EQ(AudioOut(n, buffer.data()), 0);
            EXPECT_EQ(AudioInAndReturn(n, buffer.data()), 0);
            EXPECT_EQ(AudioInClose(), 0);
            EXPECT_EQ(AudioOutAndReturn(n, buffer.data()), 0);
            EXPECT_EQ(AudioOutClose(), 0);
        });
        EXPECT_LT(took, kNoWait);
        EXPECT_EQ(BufferSuono.dwBufferLength, 0u);
        EXPECT_EQ(CountUntouched(buffer), 64);
    }
}

}  // namespace
