// The sound module when the sound server is missing, dies, or freezes, on each kind of test
// server (RECORD_AUDIO_SERVER: pulseaudio, pipewire, pipewire-44100). The program runs against
// a server of its own in a runtime folder of its own, never the shared one: main starts it once
// to learn its client environment and runs the tests again under it. A server is killed by
// running a measurement in a child process of this program, so that its stderr can be counted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioDevices.h"
#include "audio/RecMacro.h"
#include "audio/tests/loopback.h"

namespace {

using loopback::Describe;
using loopback::kRate;
using Clock = std::chrono::steady_clock;

constexpr int kCapture = 8192;  // samples
constexpr int kTone = 16384;    // samples
constexpr int kLong = 44100;    // samples: 1 s, long enough to be killed in the middle of
// Well after the streams have started, even in a sanitizer build: a server that dies while
// PortAudio 19.6 starts a stream leaves that start waiting for ever on a lock of a thread that
// has ended (its start-up error path), which no caller can undo.
constexpr auto kKillAfter = std::chrono::milliseconds(400);
constexpr int16_t kStale = 12345;  // what a capture buffer holds before: never to be seen again

// How long a host call may block on a server that does not answer before the service gives
// up on it, on top of a wait's own deadline: the service's bound, with room for a slow machine.
constexpr double kHostCallBound = 3.0 + 1.0;  // s

double Duration(int samples) { return samples / kRate; }
// The module's own bound on a wait for a block.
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

std::string Kind() {
    const char *kind = std::getenv("RECORD_AUDIO_SERVER");
    return kind != nullptr && kind[0] != '\0' ? kind : "pulseaudio";
}

std::string Dir() { return std::string(RECORD_FAULT_RUNTIME_DIR) + "/" + Kind(); }

// Runs the server script on this program's folder: start, stop, kill, freeze, thaw.
[[nodiscard]] bool Server(const std::string &what) {
    std::string command = std::string(RECORD_AUDIO_SERVER_SCRIPT) + " " + what + " '" + Dir() + "'";
    if (what == "start") {
        command += " " + Kind();
    }
    command += " >>'" + Dir() + ".log' 2>&1";
    return std::system(command.c_str()) == 0;  // a start tries twice, as the script does
}

std::string Self() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

unsigned Xruns(const AudioOutcome &o) {
    return o.inputOverflows + o.inputUnderflows + o.outputUnderflows + o.outputOverflows;
}

// ---- The child: one measurement during which the server is killed, then one after it is back.

struct KillCase {
    const char *name;
    int samples;  // the block whose wait is timed, for its deadline
    // Runs the operation; kill() kills the server while it runs. Returns the seconds that the
    // timed call took.
    std::function<double(std::vector<int16_t> &wave, const std::function<void()> &kill)> run;
};

double KillDuring(const std::function<void()> &kill, const std::function<void()> &call) {
    std::thread killer([&kill] {
        std::this_thread::sleep_for(kKillAfter);
        kill();
    });
    const double took = Seconds(call);
    killer.join();
    return took;
}

const std::vector<int16_t> &LongTone() {
    static const std::vector<int16_t> tone = loopback::Tone(kLong);
    return tone;
}

const KillCase kKillCases[] = {
    {"AudioIn", kLong,
     [](std::vector<int16_t> &wave, const std::function<void()> &kill) {
         return KillDuring(kill, [&] { AudioIn(kLong, wave.data()); });
     }},
    {"AudioInAndReturnDuringPlayback", kLong,
     [](std::vector<int16_t> &wave, const std::function<void()> &kill) {
         AudioOutAndReturn(kLong, const_cast<int16_t *>(LongTone().data()));
         AudioInAndReturn(kLong, wave.data());
         std::this_thread::sleep_for(kKillAfter);
         kill();
         const double took = Seconds([] { AudioInClose(); });
         const int kept = errore;
         AudioOutClose();
         errore = kept;
         return took;
     }},
    {"AudioOut", kLong,
     [](std::vector<int16_t> &, const std::function<void()> &kill) {
         return KillDuring(kill, [] { AudioOut(kLong, const_cast<int16_t *>(LongTone().data())); });
     }},
    // The program's loopback: the capture runs on while the tone plays, and ends after it.
    {"LoopbackDuringAudioOut", kLong,
     [](std::vector<int16_t> &wave, const std::function<void()> &kill) {
         AudioInAndReturn(kLong, wave.data());
         const double took = KillDuring(
             kill, [] { AudioOut(kLong / 2, const_cast<int16_t *>(LongTone().data())); });
         const int kept = errore;
         AudioInClose();
         errore = kept;
         return took;
     }},
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

const KillCase *FindCase(const std::string &name) {
    for (const KillCase &c : kKillCases) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// A capture as the command line makes it, during which the server freezes: the capture, then
// the names of the devices used, then the process's exit. Prints the times on the steady clock,
// which this program's parent shares.
int RunFrozenCaptureChild() {
    std::vector<int16_t> wave(kCapture, 0);
    errore = 0;
    AudioUseDefaultDevicesOnly();
    AudioInAndReturn(kCapture, wave.data());
    const double end = Now() + Duration(kCapture);  // its samples have begun to come in
    const int started = errore;
    const bool frozen = Server("freeze");
    AudioInClose();
    const int code = errore;
    AudioDevicesInUse inUse{};
    AudioGetDevicesInUse(&inUse);
    std::printf("started %d\nfrozen %d\nerrore %d\nexpected-end %.6f\nerror-at %.6f\n", started,
                frozen ? 1 : 0, code, end, Now());
    std::fflush(stdout);
    return 0;
}

// The same capture with the server frozen before it starts: the open itself must give up.
int RunFrozenBeforeCaptureChild() {
    std::vector<int16_t> wave(kCapture, 0);
    errore = 0;
    const bool frozen = Server("freeze");
    const double end = Now() + Duration(kCapture);
    AudioUseDefaultDevicesOnly();
    AudioInAndReturn(kCapture, wave.data());
    AudioInClose();
    const int code = errore;
    AudioDevicesInUse inUse{};
    AudioGetDevicesInUse(&inUse);
    std::printf("started 0\nfrozen %d\nerrore %d\nexpected-end %.6f\nerror-at %.6f\n",
                frozen ? 1 : 0, code, end, Now());
    std::fflush(stdout);
    return 0;
}

// Prints "key value" lines on stdout for the parent.
int RunChild(const std::string &name) {
    if (name == "FrozenCapture") {
        return RunFrozenCaptureChild();
    }
    if (name == "FrozenBeforeCapture") {
        return RunFrozenBeforeCaptureChild();
    }
    const KillCase *c = FindCase(name);
    if (c == nullptr) {
        std::printf("unknown-case 1\n");
        return 2;
    }
    std::vector<int16_t> wave(kLong, kStale);
    errore = 0;
    double took = 0;
    const double ran = Seconds([&] { took = c->run(wave, [] { (void)Server("kill"); }); });
    AudioOutcome in{};
    AudioOutcome out{};
    AudioLastCapture(&in);
    AudioLastPlayback(&out);
    int stale = 0;
    for (size_t i = 0; i + 2 < wave.size(); i++) {
        stale += wave[i] == kStale && wave[i + 1] == kStale && wave[i + 2] == kStale;
    }
    int nonzeroAfter = 0;
    for (size_t i = static_cast<size_t>(std::max(in.delivered, 0)); i < wave.size(); i++) {
        nonzeroAfter += wave[i] != 0;
    }
    std::printf("took %.6f\nran %.6f\nerrore %d\n", took, ran, errore);
    std::printf("capture-made %d\ncapture-step %d\ncapture-code %d\ncapture-delivered %d\n",
                in.made, in.step, in.code, in.delivered);
    std::printf("playback-made %d\nplayback-step %d\nplayback-code %d\nplayback-delivered %d\n",
                out.made, out.step, out.code, out.delivered);
    std::printf("stale %d\nnonzero-after %d\n", stale, nonzeroAfter);

    // Back again: the next measurement works.
    const bool started = Server("start");
    std::vector<int16_t> again(kCapture, kStale);
    std::vector<int16_t> tone = loopback::Tone(kTone);
    errore = 0;
    AudioInAndReturn(kCapture, again.data());
    AudioOut(kTone, tone.data());
    const int afterOut = errore;
    AudioInClose();
    AudioLastCapture(&in);
    AudioLastPlayback(&out);
    std::printf("restarted %d\nafter-errore %d\nafter-out-errore %d\n", started ? 1 : 0, errore,
                afterOut);
    std::printf("after-peak %d\nafter-complete %d\nafter-xruns %u\n",
                loopback::Analyse(again.data(), kCapture - loopback::kBlock).peakBin,
                in.complete && out.complete, Xruns(in) + Xruns(out));
    std::fflush(stdout);
    return 0;
}

// ---- The tests.

class AudioFault : public ::testing::Test {
protected:
    void SetUp() override {
        const char *dir = std::getenv("XDG_RUNTIME_DIR");
        ASSERT_NE(dir, nullptr);
        // Never the shared server: only the folder this program was built to own.
        char real[PATH_MAX];
        ASSERT_NE(realpath(Dir().c_str(), real), nullptr) << Dir();
        ASSERT_EQ(std::string(dir), std::string(real));
        ASSERT_TRUE(Server("stop"));
        errore = 0;
    }
    void TearDown() override {
        if (frozen_) {
            (void)Server("thaw");
        }
        AudioInClose();
        AudioOutClose();
        (void)Server("stop");
    }

    void Start() { ASSERT_TRUE(Server("start")) << "see " << Dir() << ".log"; }
    void Freeze() {
        ASSERT_TRUE(Server("freeze"));
        frozen_ = true;
    }
    void Thaw() {
        ASSERT_TRUE(Server("thaw"));
        frozen_ = false;
    }

    // A loopback measurement as the program makes it: works, with the tone in its bin.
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
        std::vector<int16_t> buffer(kCapture + kTone, kStale);
        errore = 0;
        const double took = Seconds([&] { s.calls(buffer.data()); });
        EXPECT_LT(took, Deadline(s.samples));
        EXPECT_NE(errore, 0);
        EXPECT_TRUE(KnownCode(errore)) << Describe(errore);
        AudioOutcome in{};
        AudioLastCapture(&in);
        if (std::string(s.name).rfind("AudioIn", 0) == 0) {
            // Nothing was captured: the buffer holds silence, not what it held before.
            EXPECT_EQ(in.step, AUDIO_STEP_OPEN);
            EXPECT_EQ(in.delivered, 0);
            EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + kCapture, 0), kCapture);
        }
    }
    Start();
    ExpectMeasurementWorks();
}

// The server dies in the middle of a block: one line on stderr (the host libraries' own
// repeated messages held back), the call back within its own deadline with a code, no sample
// of what the buffer held before, zeros after what was delivered, and the next measurement
// after the server is back works, with no under- or overruns.
class ServerKilled : public AudioFault, public ::testing::WithParamInterface<KillCase> {};

TEST_P(ServerKilled, OneLineTheBoundZerosAndTheNextMeasurementWorks) {
    const KillCase &c = GetParam();
    Start();
    const std::string out = Dir() + "." + c.name + ".out";
    const std::string err = Dir() + "." + c.name + ".err";
    const std::string command =
        "'" + Self() + "' --fault-child=" + c.name + " >'" + out + "' 2>'" + err + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::map<std::string, double> r;
    {
        std::ifstream f(out);
        std::string key;
        double value = 0;
        while (f >> key >> value) r[key] = value;
    }
    std::vector<std::string> lines;
    {
        std::ifstream f(err);
        for (std::string line; std::getline(f, line);) lines.push_back(line);
    }
    std::ostringstream shown;
    for (size_t i = 0; i < std::min<size_t>(lines.size(), 5); i++) shown << lines[i] << "\n";

    EXPECT_EQ(lines.size(), 1u) << shown.str();
    if (!lines.empty()) {
        EXPECT_EQ(lines[0].rfind("audio: ", 0), 0u) << lines[0];
    }
    EXPECT_LT(r["took"], Deadline(c.samples));
    const int code = static_cast<int>(r["errore"]);
    EXPECT_NE(code, 0);
    EXPECT_TRUE(KnownCode(code)) << Describe(code);
    for (const char *side : {"capture", "playback"}) {
        SCOPED_TRACE(side);
        if (r[std::string(side) + "-made"] == 0) continue;
        const int step = static_cast<int>(r[std::string(side) + "-step"]);
        EXPECT_TRUE(step == AUDIO_STEP_DEVICE_LOST || step == AUDIO_STEP_WAIT)
            << AudioStepName(step) << ", " << Describe(static_cast<int>(r[std::string(side) + "-code"]));
    }
    if (r["playback-made"] == 1) {
        // Killed some way into the tone: part of it had been handed to the device, and no
        // more than can have played in the time the case ran.
        EXPECT_GT(r["playback-delivered"], 0);
        EXPECT_LT(r["playback-delivered"], kLong);
        EXPECT_LE(r["playback-delivered"], r["ran"] * kRate);
    }
    if (r["capture-made"] == 1) {
        EXPECT_EQ(r["stale"], 0);
        EXPECT_EQ(r["nonzero-after"], 0) << "delivered " << r["capture-delivered"];
        EXPECT_LT(r["capture-delivered"], kLong);
    }

    EXPECT_EQ(r["restarted"], 1);
    EXPECT_EQ(r["after-errore"], 0) << Describe(static_cast<int>(r["after-errore"]));
    EXPECT_EQ(r["after-out-errore"], 0) << Describe(static_cast<int>(r["after-out-errore"]));
    EXPECT_EQ(r["after-peak"], loopback::kToneBin);
    EXPECT_EQ(r["after-complete"], 1);
    EXPECT_EQ(r["after-xruns"], 0);
}

INSTANTIATE_TEST_SUITE_P(MidBlock, ServerKilled, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase> &info) {
                             return std::string(info.param.name);
                         });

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
    AudioOutcome in{};
    AudioLastCapture(&in);
    EXPECT_EQ(in.step, AUDIO_STEP_WAIT);

    // While it stays frozen, a whole measurement still comes back.
    std::vector<int16_t> buffer(kCapture + kTone, 0);
    const double again = Seconds([&] { kSequences[4].calls(buffer.data()); });
    EXPECT_LT(again, Deadline(kTone) + 2 * kHostCallBound);
    EXPECT_NE(errore, 0);
    EXPECT_TRUE(KnownCode(errore)) << Describe(errore);

    Thaw();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ExpectMeasurementWorks();
}

// The command line's capture when the server freezes in its middle: the error is there, and
// the process has ended, soon after the capture should have ended, however long the server
// stays frozen. A server that stops answering is noticed after a second without samples; what
// comes after that must not wait on it again.
// A frozen server's error, and the process's exit, after the capture's expected end (s).
struct FrozenTimes {
    std::map<std::string, double> r;
    double exited = 0.0;
};

FrozenTimes RunFrozenChild(const std::string &dir, const std::string &name) {
    const std::string out = dir + "." + name + ".out";
    // Without ThreadSanitizer's own pause at exit (a second), which is no part of the program.
    const std::string command = "TSAN_OPTIONS=\"$TSAN_OPTIONS:atexit_sleep_ms=0\" exec '" +
                                Self() + "' --fault-child=" + name + " >'" + out + "' 2>/dev/null";
    FrozenTimes t;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    t.exited = Now();
    std::ifstream f(out);
    std::string key;
    double value = 0;
    while (f >> key >> value) t.r[key] = value;
    return t;
}

// Frozen before the capture starts, the open gives up: within two seconds of the capture's
// expected end (the instrumented builds allow their slower set-up a longer deadline).
TEST_F(AudioFault, ServerFrozenBeforeTheCaptureTheErrorAndTheExitComeWithinTwoSecondsOfItsEnd) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double kBound = 3.5;
#else
    constexpr double kBound = 2.0;
#endif
    Start();
    frozen_ = true;  // the child freezes it; thawed by the tear-down
    const FrozenTimes t = RunFrozenChild(Dir(), "FrozenBeforeCapture");
    ASSERT_EQ(t.r.at("frozen"), 1);
    EXPECT_NE(t.r.at("errore"), 0) << "a capture on a frozen server cannot succeed";
    EXPECT_LT(t.r.at("error-at") - t.r.at("expected-end"), kBound);
    EXPECT_LT(t.exited - t.r.at("expected-end"), kBound);
}

TEST_F(AudioFault, ServerFrozenMidCaptureTheErrorAndTheExitComeWithinTwoSecondsOfItsEnd) {
    constexpr double kBound = 2.0;  // s after the capture's expected end
    Start();
    frozen_ = true;  // the child freezes it; thawed by the tear-down
    const std::string out = Dir() + ".FrozenCapture.out";
    // Without ThreadSanitizer's own pause at exit (a second), which is no part of the program.
    const std::string command = "TSAN_OPTIONS=\"$TSAN_OPTIONS:atexit_sleep_ms=0\" exec '" +
                                Self() + "' --fault-child=FrozenCapture >'" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const double exited = Now();
    std::map<std::string, double> r;
    {
        std::ifstream f(out);
        std::string key;
        double value = 0;
        while (f >> key >> value) r[key] = value;
    }
    ASSERT_EQ(r["started"], 0) << Describe(static_cast<int>(r["started"]));
    ASSERT_EQ(r["frozen"], 1);
    EXPECT_EQ(r["errore"], WAVE_ERR_TIMEOUT) << Describe(static_cast<int>(r["errore"]));
    EXPECT_LT(r["error-at"] - r["expected-end"], kBound);
    EXPECT_LT(exited - r["expected-end"], kBound);
}

// The same in the middle of a playback, which the service writes to its stream as it goes: the
// block comes back on its own within its bound, the close tells the time-out and how much of
// the block the device had been handed by the freeze, and the next measurement works. Frozen
// only once the playback runs: an open can take a while here.
TEST_F(AudioFault, ServerFrozenMidPlayback) {
    // How far the count of samples handed on may lie from the time the tone played: the
    // server's and the stream's buffers, and the freeze's own time.
    constexpr double kSlack = 0.15;  // s
    Start();
    for (const int intoTone : {50, 200}) {  // ms
        SCOPED_TRACE(std::to_string(intoTone) + " ms into the tone");
        std::vector<int16_t> tone = loopback::Tone(kTone);
        const double written = Now();
        ASSERT_EQ(AudioOutAndReturn(kTone, tone.data()), 0);
        ASSERT_EQ(errore, 0) << Describe(errore);
        std::this_thread::sleep_for(std::chrono::milliseconds(intoTone));
        const double freezing = Now();
        Freeze();
        const double frozen = Now();
        const double took =
            loopback::WaitUntilDone(BufferSuonoOut, Deadline(kTone) + kHostCallBound);
        EXPECT_TRUE(loopback::Done(BufferSuonoOut)) << "handed back while the server stays frozen";
        EXPECT_LT(took, Deadline(kTone) + kHostCallBound);
        EXPECT_EQ(AudioOutClose(), 0);
        EXPECT_EQ(errore, WAVE_ERR_TIMEOUT) << Describe(errore);
        AudioOutcome out{};
        AudioLastPlayback(&out);
        EXPECT_EQ(out.code, WAVE_ERR_TIMEOUT) << Describe(out.code);
        EXPECT_EQ(out.complete, 0);
        EXPECT_GT(out.delivered, 0);
        EXPECT_LE(out.delivered, kTone);
        EXPECT_GE(out.delivered / kRate, freezing - written - kSlack);
        EXPECT_LE(out.delivered / kRate, frozen - written + kSlack);

        Thaw();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ExpectMeasurementWorks();
    }
}

// The host set up in the background as a window would: a measurement made before that has
// finished waits for it, and works.
TEST_F(AudioFault, NormalLoopbackHasNoUnderrunsOrOverruns) {
    Start();
    AudioStartHost();
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ExpectMeasurementWorks();
        AudioOutcome in{};
        AudioOutcome out{};
        AudioLastCapture(&in);
        AudioLastPlayback(&out);
        EXPECT_EQ(in.complete, 1);
        EXPECT_EQ(in.delivered, kCapture);
        EXPECT_EQ(out.complete, 1);
        EXPECT_EQ(out.delivered, kTone);
        EXPECT_EQ(in.inputOverflows, 0u);
        EXPECT_EQ(in.inputUnderflows, 0u);
        EXPECT_EQ(out.outputUnderflows, 0u);
        EXPECT_EQ(out.outputOverflows, 0u);
    }
}

// A device remembered from an earlier run that is not there any more (unplugged, another
// machine): the default is used, and the code says so.
TEST_F(AudioFault, RememberedDeviceThatIsGoneFallsBackToTheDefault) {
    Start();
    for (const int direction : {AUDIO_INPUT, AUDIO_OUTPUT}) {
        SCOPED_TRACE(direction == AUDIO_INPUT ? "input" : "output");
        ASSERT_GE(AudioDeviceCount(direction), 1);
        AudioDevice first{};
        ASSERT_EQ(AudioDeviceAt(direction, 0, &first), 0);
        EXPECT_EQ(first.isDefault, 1);
        EXPECT_NE(first.name[0], '\0');
        EXPECT_NE(first.hostApi[0], '\0');

        // The default chosen by its name is used as itself.
        EXPECT_EQ(AudioChooseDevice(direction, first.name), 0);
        AudioDevicesInUse inUse{};
        EXPECT_EQ(AudioGetDevicesInUse(&inUse), 0);
        const AudioDevice &used = direction == AUDIO_INPUT ? inUse.input : inUse.output;
        EXPECT_STREQ(used.name, first.name);

        EXPECT_EQ(AudioChooseDevice(direction, "USB card remembered from last week"),
                  AUDIO_DEVICE_GONE);
        char text[200];
        EXPECT_EQ(AudioErrorText(AUDIO_DEVICE_GONE, text, sizeof text), 0);
        EXPECT_NE(std::string(text).find("default"), std::string::npos) << text;
        EXPECT_EQ(AudioGetDevicesInUse(&inUse), 0);
        EXPECT_EQ((direction == AUDIO_INPUT ? inUse.input : inUse.output).isDefault, 1);
        EXPECT_STREQ((direction == AUDIO_INPUT ? inUse.input : inUse.output).name, first.name);

        EXPECT_EQ(AudioChooseDevice(direction, ""), 0);
        EXPECT_EQ(AudioDeviceAt(direction, AudioDeviceCount(direction), &first),
                  AUDIO_BAD_DIRECTION);
    }
    ExpectMeasurementWorks();
}

// Whether the window says "private loopback" rather than naming a sound card.
TEST_F(AudioFault, PrivateLoopbackIsToldByTheEnvironmentOrTheServersMark) {
    struct Row {
        const char *name;
        const char *env;  // RECORD_PRIVATE_LOOPBACK, or null for unset
        bool mark;        // the server's mark in its runtime folder
        int expected;
    };
    const Row rows[] = {
        {"neither", nullptr, false, 0},
        {"run command says so", "1", false, 1},
        {"server's mark", nullptr, true, 1},
        {"told otherwise despite the mark", "0", true, 0},
    };
    const std::string mark = Dir() + "/record-private-loopback";
    Start();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.env != nullptr) {
            setenv("RECORD_PRIVATE_LOOPBACK", row.env, 1);
        } else {
            unsetenv("RECORD_PRIVATE_LOOPBACK");
        }
        std::remove(mark.c_str());
        if (row.mark) {
            std::ofstream(mark) << "\n";
        }
        AudioDevicesInUse inUse{};
        EXPECT_EQ(AudioGetDevicesInUse(&inUse), 0);
        EXPECT_EQ(inUse.privateLoopback, row.expected);
        EXPECT_NE(inUse.input.name[0], '\0');
        EXPECT_NE(inUse.output.name[0], '\0');
    }
    std::remove(mark.c_str());
    unsetenv("RECORD_PRIVATE_LOOPBACK");
}

}  // namespace

int main(int argc, char **argv) {
    const std::string childFlag = "--fault-child=";
    bool listing = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.rfind(childFlag, 0) == 0) {
            return RunChild(arg.substr(childFlag.size()));
        }
        listing = listing || arg == "--gtest_list_tests";
    }
    if (!listing && std::getenv("RECORD_FAULT_CLIENT") == nullptr) {
        // Learn the server's client environment (a private ALSA configuration, and for a
        // private copy of the server its library paths), then run again under it.
        std::string dir = Dir();
        if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0 || !Server("start") ||
            !Server("stop")) {
            std::fprintf(stderr, "audio_fault_tests: no %s server here; see %s.log\n",
                         Kind().c_str(), dir.c_str());
            return 1;
        }
        setenv("RECORD_FAULT_CLIENT", "1", 1);
        setenv("RECORD_FAULT_DIR", dir.c_str(), 1);
        const std::string self = Self();
        std::vector<char *> args;
        args.push_back(const_cast<char *>("bash"));
        args.push_back(const_cast<char *>("-c"));
        args.push_back(const_cast<char *>(". \"$RECORD_FAULT_DIR/client.env\" && exec \"$@\""));
        args.push_back(const_cast<char *>("bash"));
        args.push_back(const_cast<char *>(self.c_str()));
        for (int i = 1; i < argc; i++) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv("/bin/bash", args.data());
        std::perror("audio_fault_tests: exec");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
