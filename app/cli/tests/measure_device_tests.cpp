// "record measure" with sound devices: on the private loopback server, and with none at all.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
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
    // A THD whose harmonics sit in the path's noise (a resampling server's) is an upper bound:
    // at or above the tone's own, and below the level of its noise.
    if (j.value("thd_below_noise").toBool()) {
        EXPECT_GE(Num(j, "thd_db"), ideal.thdDb - 1.0);
        EXPECT_LT(Num(j, "thd_db"), ideal.thdNDb + noiseAllowance);
    } else {
        EXPECT_NEAR(Num(j, "thd_db"), ideal.thdDb, 1.0);
    }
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
    // As for the loopback above: where the path's THD is an upper bound, at or above the tone's.
    if (path.value("measurement").toObject().value("thd_below_noise").toBool()) {
        EXPECT_GE(Num(thd, "path"), Num(thd, "stimulus") - 1.0);
    } else {
        EXPECT_NEAR(Num(thd, "path"), Num(thd, "stimulus"), 1.0);
    }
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

// pactl on the test's server; its output, or nothing when it failed.
std::optional<QString> Pactl(const QStringList &args) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The loopback's null sink, unloaded for a test and loaded again after it as the test
// server's script loads it, with the defaults on it again.
class LoopSink {
public:
    LoopSink() {
        for (const QString &line : Pactl({"list", "short", "modules"}).value_or("").split('\n')) {
            if (line.contains("module-null-sink") && line.contains("sink_name=loop")) {
                module_ = line.section('\t', 0, 0);
            }
        }
        pulseaudio_ = !Pactl({"info"}).value_or("").contains("PipeWire");
    }
    ~LoopSink() {
        if (!unloaded_) return;
        QStringList load{"load-module", "module-null-sink", "sink_name=loop", "rate=44100",
                         "channels=1"};
        if (pulseaudio_) load << "norewinds=1";
        EXPECT_TRUE(Pactl(load).has_value()) << "the loopback sink could not be loaded again";
        QElapsedTimer waited;
        waited.start();
        // The session manager takes a moment to pick the new defaults up.
        while (waited.elapsed() < 5000) {
            Pactl({"set-default-sink", "loop"});
            Pactl({"set-default-source", "loop.monitor"});
            if (Pactl({"get-default-source"}).value_or("").trimmed() == "loop.monitor") return;
            QThread::msleep(50);
        }
        ADD_FAILURE() << "the default source is not the loopback's again";
    }
    bool found() const { return !module_.isEmpty(); }
    bool Unload() {
        unloaded_ = Pactl({"unload-module", module_}).has_value();
        return unloaded_;
    }

private:
    QString module_;
    bool pulseaudio_ = true;
    bool unloaded_ = false;
};

struct SinkRun {
    int exitCode = -1;
    QJsonObject json;
    QString out;
    QString err;
};

// A loopback whose sink is unloaded before the run (delayMs < 0) or delayMs after the
// capture's stream appears on the server; the sink is back afterwards.
SinkRun LoopbackWithoutItsSink(int delayMs) {
    SinkRun run;
    LoopSink sink;
    EXPECT_TRUE(sink.found()) << "the test server has no null sink named loop";
    if (!sink.found() || (delayMs < 0 && !sink.Unload())) return run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess measure;
    measure.setProcessEnvironment(env);
    measure.start(QStringLiteral(RECORD_EXE), {"measure", "--loopback", "1000", "--json"});
    EXPECT_TRUE(measure.waitForStarted(10000));
    if (delayMs >= 0) {
        QElapsedTimer waited;
        waited.start();
        while (Pactl({"list", "short", "source-outputs"}).value_or("").trimmed().isEmpty() &&
               waited.elapsed() < 10000) {
            QThread::msleep(2);
        }
        QThread::msleep(static_cast<unsigned long>(delayMs));
        EXPECT_TRUE(sink.Unload());
    }
    EXPECT_TRUE(measure.waitForFinished(60000));
    run.exitCode = measure.exitStatus() == QProcess::NormalExit ? measure.exitCode() : -1;
    run.out = QString::fromUtf8(measure.readAllStandardOutput());
    run.err = QString::fromUtf8(measure.readAllStandardError());
    run.json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    return run;
}

// Figures as exact as the server's loopback gives them: a sink removed only after the
// capture, or a fallback sink that loops back just as exactly.
bool ExactLoopback(const SinkRun &run) {
    const QJsonObject loop = run.json.value("loopback").toObject();
    return loop.contains("gain_db") && std::fabs(Num(loop, "gain_db")) < 0.01 &&
           std::fabs(Num(loop, "drift_ppm")) < 0.05 && Num(run.json, "snr_db") > 80.0;
}

// The loopback's sink taken away while the tone plays, or before the run: the server moves
// the streams elsewhere, and the capture holds part of the tone, a jump, or another device's
// signal, or nothing comes. That is never a clean result: a run exits 3 with its warnings, or
// 2 with its error, or 0 only with the figures of an exact loopback (a removal that came after
// the capture, or a fallback sink as exact as the one removed). The server lists a stream
// before its first samples arrive, so a removal soon after that may come before the capture
// (PulseAudio then moves the stream to a sink that delivers nothing in time: exit 2); one of
// the delays tried falls within the capture, which must give exit 3.
TEST(MeasureDevices, TheLoopbackSinkRemovedIsNeverACleanResult) {
    struct Row {
        const char *when;
        std::vector<int> delaysMs;  // after the capture's stream appears; < 0: before the run
    };
    const Row rows[] = {{"removed mid-capture", {40, 80, 20, 120, 60, 100}},
                        {"removed before the run", {-1}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.when);
        bool withinCapture = false;
        for (const int delay : row.delaysMs) {
            SCOPED_TRACE(delay);
            const SinkRun run = LoopbackWithoutItsSink(delay);
            std::printf("%s, %d ms: exit %d\n%s", row.when, delay, run.exitCode,
                        run.err.toUtf8().constData());
            EXPECT_TRUE(run.json.value("warnings").isArray()) << run.out.toStdString();
            const QJsonArray warnings = run.json.value("warnings").toArray();
            switch (run.exitCode) {
            case 0:
                EXPECT_TRUE(ExactLoopback(run)) << "wrong figures passed as clean\n"
                                                << run.out.toStdString();
                EXPECT_TRUE(warnings.isEmpty());
                break;
            case 2:
                EXPECT_TRUE(run.json.value("error").isString()) << run.out.toStdString();
                break;
            case 3:
                withinCapture = true;
                EXPECT_TRUE(run.json.value("error").isNull()) << run.out.toStdString();
                EXPECT_FALSE(warnings.isEmpty()) << run.out.toStdString();
                EXPECT_TRUE(run.err.contains("record measure: warning: ")) << run.err.toStdString();
                break;
            default:
                ADD_FAILURE() << "exit " << run.exitCode << "\n" << run.err.toStdString();
            }
            if (withinCapture) break;
        }
        if (row.delaysMs.front() >= 0) {
            EXPECT_TRUE(withinCapture) << "no removal gave a measurement with warnings";
        }
    }
}

}  // namespace
