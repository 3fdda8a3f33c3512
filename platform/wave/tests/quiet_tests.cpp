// The host libraries' start-up chatter stays off the terminal; their real errors do not.
// A program of its own: PortAudio must be set up for the first time inside the test.
#include "platform/wave/wave.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Takes over file descriptor 2 for as long as it lives; Take() returns what was written.
class CapturedStderr {
public:
    CapturedStderr() {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        if (file_ != nullptr) {
            dup2(fileno(file_), 2);
        }
    }
    ~CapturedStderr() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    CapturedStderr(const CapturedStderr &) = delete;
    CapturedStderr &operator=(const CapturedStderr &) = delete;

    bool ok() const { return file_ != nullptr && saved_ >= 0; }
    std::string Take() {
        std::fflush(stderr);
        std::string text;
        std::rewind(file_);
        char chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
            text.append(chunk, n);
        }
        std::fclose(file_);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
        return text;
    }

private:
    int saved_ = -1;
    std::FILE *file_ = nullptr;
};

TEST(WaveHostMessages, ProbeChatterStaysOffTheTerminalAndLaterErrorsDoNot) {
    CapturedStderr captured;
    ASSERT_TRUE(captured.ok());

    const WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
    HWAVEIN in = nullptr;
    HWAVEOUT out = nullptr;
    const int opened = waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);  // sets PortAudio up
    if (opened == 0) {
        waveInClose(in);
    }
    if (waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) == 0) {
        waveOutClose(out);
    }
    // The streams are closed on the host thread behind the close calls; the next call that
    // goes through it comes after them.
    WAVECAPSA caps{};
    (void)waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps);
    const std::string probe = captured.Take();
    EXPECT_EQ(probe.find("ALSA lib"), std::string::npos) << probe;
    EXPECT_EQ(probe.find("ack"), std::string::npos) << probe;  // JACK's "Jack..." and "jack server..."
    EXPECT_EQ(probe.find("Cannot connect"), std::string::npos) << probe;

    // After the probe, ALSA reports its errors as it always does.
    using PcmOpen = int (*)(void **, const char *, int, int);
    const auto pcmOpen = reinterpret_cast<PcmOpen>(dlsym(RTLD_DEFAULT, "snd_pcm_open"));
    ASSERT_NE(pcmOpen, nullptr) << "ALSA is not loaded";
    void *pcm = nullptr;
    EXPECT_LT(pcmOpen(&pcm, "record_no_such_device", 0, 0), 0);
    const std::string later = captured.Take();
    EXPECT_NE(later.find("record_no_such_device"), std::string::npos) << later;
}

}  // namespace
