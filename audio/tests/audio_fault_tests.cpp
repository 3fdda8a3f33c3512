// The sound module when the sound server is missing, goes away, or freezes. Each test starts
// and stops a server of its own in the runtime folder that its environment names, never the
// shared one.
#include "audio/RecMacro.h"

#include <gtest/gtest.h>


#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/tests/loopback.h"

namespace {

using loopback::Describe;
using loopback::kRate;
using Clock = std::chrono::steady_clock;

constexpr int kCapture = 8192;  // samples
constexpr int kTone = 16384;    // samples

// How long a host call may block on a server that does not answer before the service gives
// up on it, on top of a wait's own deadline: the service's bound, with room for a slow machine.
constexpr double kHostCallBound = 3.0 + 1.0;  // s

double Duration(int samples) { return samples / kRate; }
double Deadline(int samples) { return 2.0 * Duration(samples) + 1.0; }

template <typename F>
double Seconds(F &&f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool KnownCode(int code) {
    char text[200];
    return waveInGetErrorTextA(code, text, sizeof text) == 0;
}

class AudioFault : public ::testing::Test {
protected:
    void SetUp() override {
        const char *dir = std::getenv("XDG_RUNTIME_DIR");
        ASSERT_NE(dir, nullptr);
        // Never the shared server: only the folder this program was built to own.
        ASSERT_EQ(std::string(dir), RECORD_FAULT_RUNTIME_DIR);
        dir_ = dir;
        Server("stop");
        errore = 0;
    }
    void TearDown() override {
        Resume();
        AudioInClose();
        AudioOutClose();
        Server("stop");
    }

    void Server(const char *what) {
        const std::string command = std::string(RECORD_AUDIO_SERVER_SCRIPT) + " " + what + " '" +
                                    dir_ + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void Start() { Server("start"); }
    void Stop() { Server("stop"); }

    // The server's own script freezes and thaws the processes of this folder, none other.
    void Freeze() {
        Server("freeze");
        frozen_ = true;
    }
    void Resume() {
        if (frozen_) {
            Server("thaw");
            frozen_ = false;
        }
    }

    // A loopback measurement as the program makes it: works, and the tone is in its bin.
    void ExpectMeasurementWorks() {
        std::vector<int16_t> wave(kCapture, 0);
        std::vector<int16_t> tone = loopback::Tone(kTone);
        EXPECT_EQ(AudioInAndReturn(kCapture, wave.data()), 0);
        EXPECT_EQ(AudioOut(kTone, tone.data()), 0);
        EXPECT_EQ(AudioInClose(), 0);
        EXPECT_EQ(errore, 0) << Describe(errore);
        EXPECT_EQ(loopback::Analyse(wave.data(), kCapture - loopback::kBlock).peakBin,
                  loopback::kToneBin)
            << loopback::KeepRecording(wave.data(), kCapture);
    }

    std::string dir_;
    bool frozen_ = false;
};

struct Sequence {
    const char *name;
    int samples;  // the longest block it waits for
    std::function<void(int16_t *)> calls;
};

const Sequence kSequences[] = {
    {"AudioIn", kCapture, [](int16_t *b) { EXPECT_EQ(AudioIn(kCapture, b), 0); }},
    {"AudioOut", kTone, [](int16_t *b) { EXPECT_EQ(AudioOut(kTone, b), 0); }},
    {"AudioInAndReturn+AudioInClose", kCapture,
     [](int16_t *b) {
         EXPECT_EQ(AudioInAndReturn(kCapture, b), 0);
         EXPECT_EQ(AudioInClose(), 0);
     }},
    {"AudioOutAndReturn+AudioOutClose", kTone,
     [](int16_t *b) {
         EXPECT_EQ(AudioOutAndReturn(kTone, b), 0);
         EXPECT_EQ(AudioOutClose(), 0);
     }},
    {"loopback", kTone,
     [](int16_t *b) {
         EXPECT_EQ(AudioInAndReturn(kCapture, b), 0);
         EXPECT_EQ(AudioOut(kTone, b + kCapture), 0);
         EXPECT_EQ(AudioInClose(), 0);
     }},
};

TEST_F(AudioFault, NoServerEveryOperationReturnsWithACodeAndTheServerIsFoundLater) {
    for (const Sequence &s : kSequences) {
        SCOPED_TRACE(s.name);
        std::vector<int16_t> buffer(kCapture + kTone, 0);
        errore = 0;
        const double took = Seconds([&] { s.calls(buffer.data()); });
        EXPECT_LT(took, Deadline(s.samples));
        EXPECT_NE(errore, 0);
        EXPECT_TRUE(KnownCode(errore)) << Describe(errore);
    }
    Start();
    ExpectMeasurementWorks();
}

TEST_F(AudioFault, ServerKilledMidCapture) {
    Start();
    std::vector<int16_t> wave(44100, 0);  // 1 s
    EXPECT_EQ(AudioInAndReturn(static_cast<int>(wave.size()), wave.data()), 0);
    ASSERT_EQ(errore, 0) << Describe(errore);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Stop();
    const double took = Seconds([] { EXPECT_EQ(AudioInClose(), 0); });
    EXPECT_LT(took, Deadline(44100));
    EXPECT_NE(errore, 0);
    EXPECT_TRUE(KnownCode(errore)) << Describe(errore);
    Start();
    ExpectMeasurementWorks();
}

TEST_F(AudioFault, ServerKilledMidPlayback) {
    Start();
    std::vector<int16_t> tone = loopback::Tone(44100);  // 1 s
    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Stop();
    });
    const double took = Seconds([&] { EXPECT_EQ(AudioOut(44100, tone.data()), 0); });
    killer.join();
    EXPECT_LT(took, Deadline(44100));
    EXPECT_NE(errore, 0);
    EXPECT_TRUE(KnownCode(errore)) << Describe(errore);
    Start();
    ExpectMeasurementWorks();
}

// A server that stops answering (stopped, hung) never fails a call: the calls wait for it.
// The module gives up after its deadlines, and works again once the server answers.
TEST_F(AudioFault, ServerFrozenMidCapture) {
    Start();
    std::vector<int16_t> wave(kCapture, 0);
    EXPECT_EQ(AudioInAndReturn(kCapture, wave.data()), 0);
    ASSERT_EQ(errore, 0) << Describe(errore);
    Freeze();
    const double close = Seconds([] { EXPECT_EQ(AudioInClose(), 0); });
    EXPECT_LT(close, Deadline(kCapture) + kHostCallBound);
    EXPECT_EQ(errore, WAVE_ERR_TIMEOUT) << Describe(errore);

    // While it stays frozen, a whole measurement still comes back.
    std::vector<int16_t> buffer(kCapture + kTone, 0);
    const double again = Seconds([&] { kSequences[4].calls(buffer.data()); });
    EXPECT_LT(again, Deadline(kTone) + 2 * kHostCallBound);
    EXPECT_NE(errore, 0);
    EXPECT_TRUE(KnownCode(errore)) << Describe(errore);

    Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ExpectMeasurementWorks();
}

}  // namespace
