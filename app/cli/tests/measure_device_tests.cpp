// "record measure" with sound devices: on the private loopback server, and with none at all.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/distortion.h"
#include "app/test_support/measure_helpers.h"

namespace {

constexpr double kTone = 46 * 44100.0 / 2048.0;  // 1000 Hz snapped: 990.52734375 Hz

// The figures of the tone the loopback plays, as 16-bit samples (truncated toward zero),
// arriving after delay samples of silence: what a bit-exact loopback would read.
DistortionReadings IdealLoopback(int delay) {
    std::vector<double> x(8192, 0.0);
    for (int i = delay; i < 8192; i++) {
        const int n = i - delay;
        x[i] = static_cast<int16_t>(std::sin(((6.28318530718 * n) * 46) / 2048.0) * 32767.0) /
               32768.0;
    }
    DistortionReadings r = {};
    EXPECT_EQ(DistortionAnalysis(x.data(), 8192, 44100.0, &r), 0);
    return r;
}

TEST(MeasureDevices, LoopbackOnThePrivateServerReadsItsOwnTone) {
    const MeasureRun run = RunMeasure({"--loopback", "1000", "--json"});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_TRUE(run.jsonParsed) << run.out.toStdString();
    const QJsonObject &j = run.json;
    std::printf("%s", run.out.toUtf8().constData());  // the figures, for the record
    EXPECT_TRUE(j.value("error").isNull());
    EXPECT_EQ(j.value("kind").toString(), "loopback");
    EXPECT_EQ(Num(j, "tone_hz"), kTone) << "snapped as the window snaps it";
    EXPECT_EQ(j.value("peak").toObject().value("bin").toInt(), 46);
    EXPECT_TRUE(j.value("devices").toObject().value("input").isString());
    EXPECT_TRUE(j.value("devices").toObject().value("output").isString());
    EXPECT_TRUE(j.value("underruns").isDouble());

    const QJsonObject fundamental = j.value("fundamental").toObject();
    EXPECT_NEAR(Num(fundamental, "frequency_hz"), kTone, 0.001);
    ASSERT_TRUE(j.value("loopback").isObject());
    const QJsonObject loop = j.value("loopback").toObject();
    // The server's path is digital: the tone comes back at the level and rate it was played.
    EXPECT_NEAR(Num(loop, "gain_db"), 0.0, 0.01);
    EXPECT_NEAR(Num(loop, "drift_ppm"), 0.0, 0.05);
    const double delay = Num(loop, "delay_samples");
    EXPECT_GT(delay, 0.0) << "the capture starts before the playback";
    EXPECT_LT(delay, 8192.0 - static_cast<double>(DISTORTION_MIN_SAMPLES));

    // Distortion and noise: those of the 16-bit tone itself, placed where it arrived. A server
    // whose graph runs at another rate resamples the tone both ways and rounds it to 16 bits
    // once more on the way back: a second quantisation noise as large as the first, so the
    // noise may be up to 3 dB higher there (measured on PipeWire at 48 kHz: 1.8 dB THD+N,
    // 2.5 dB SNR).
    const char *server = std::getenv("RECORD_AUDIO_SERVER");
    const bool resampled = server != nullptr && std::strcmp(server, "pipewire") == 0;
    const double noiseAllowance = resampled ? 3.5 : 1.0;  // dB
    const DistortionReadings ideal = IdealLoopback(static_cast<int>(std::lround(delay)));
    EXPECT_NEAR(Num(j, "thd_db"), ideal.thdDb, 1.0);
    EXPECT_NEAR(Num(j, "thd_n_db"), ideal.thdNDb, noiseAllowance);
    EXPECT_NEAR(Num(j, "snr_db"), ideal.snrDb, noiseAllowance);
    std::printf("16-bit tone alone: THD %.2f dB, THD+N %.2f dB, SNR %.2f dB\n", ideal.thdDb,
                ideal.thdNDb, ideal.snrDb);
}

// The self-check's loopback: a digital path reads the test tone's own floor, and the analysis's
// own floor lies far below both.
TEST(MeasureDevices, SelftestLoopbackPutsThePathBesideTheStimulusAndTheAnalysis) {
    const MeasureRun run = RunCommand("selftest", {"--loopback", "--json"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_TRUE(run.jsonParsed) << run.out.toStdString();
    const QJsonObject path = run.json.value("path").toObject();
    const QJsonObject thd = path.value("thd_db").toObject();
    const QJsonObject noise = path.value("noise_dbfs").toObject();
    const char *server = std::getenv("RECORD_AUDIO_SERVER");
    const bool resampled = server != nullptr && std::strcmp(server, "pipewire") == 0;
    const double noiseAllowance = resampled ? 3.5 : 1.0;  // dB, as for the loopback above
    EXPECT_NEAR(Num(thd, "path"), Num(thd, "stimulus"), 1.0);
    EXPECT_NEAR(Num(noise, "path"), Num(noise, "stimulus"), noiseAllowance);
    EXPECT_LT(Num(thd, "analysis"), Num(thd, "stimulus") - 40.0);
    EXPECT_LT(Num(noise, "analysis"), Num(noise, "stimulus") - 40.0);
}

TEST(MeasureDevices, CaptureOnThePrivateServerIsAMeasurement) {
    const MeasureRun run = RunMeasure({"--capture", "--json"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_TRUE(run.jsonParsed) << run.out.toStdString();
    EXPECT_EQ(run.json.value("kind").toString(), "capture");
    EXPECT_TRUE(run.json.value("error").isNull());
    EXPECT_TRUE(run.json.value("tone_hz").isNull());
    EXPECT_TRUE(run.json.value("loopback").isNull());
    EXPECT_TRUE(run.json.value("devices").toObject().value("output").isNull())
        << "a capture plays nothing";
    // The idle server delivers digital silence: no tone, so no figures, but a readout.
    EXPECT_TRUE(run.json.value("peak").toObject().value("bin").isDouble());
}

TEST(MeasureDevices, MissingDevicesExit2WithTheReason) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", RECORD_NO_SERVER_DIR);
    env.insert("ALSA_CONFIG_PATH", RECORD_NO_DEVICE_CONFIG);
    for (const QStringList &args : {QStringList{"--capture"}, QStringList{"--loopback", "1000"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        for (bool json : {false, true}) {
            const MeasureRun run = RunMeasure(json ? args + QStringList{"--json"} : args, env);
            ASSERT_TRUE(run.finished) << "a missing device must not hang the command";
            EXPECT_EQ(run.exitCode, 2);
            // The sound layer may say what it met on its own line; the command's own message
            // comes once, last, and names the step that failed.
            const QStringList lines = run.err.trimmed().split('\n');
            EXPECT_EQ(lines.filter(QRegularExpression("^record measure: ")).size(), 1)
                << run.err.toStdString();
            EXPECT_TRUE(lines.last().startsWith("record measure: ")) << run.err.toStdString();
            EXPECT_TRUE(lines.last().contains(" failed ")) << run.err.toStdString();
            if (json) {
                ASSERT_TRUE(run.jsonParsed) << run.out.toStdString();
                EXPECT_EQ("record measure: " + run.json.value("error").toString(), lines.last());
            } else {
                EXPECT_TRUE(run.out.isEmpty());
            }
        }
    }
}

}  // namespace
