// "record report" live on the private loopback server: a digital path reads flat, with its
// delay and no clock offset. A server whose graph runs at another rate resamples both ways.
#include <gtest/gtest.h>

#include <QJsonArray>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/test_support/measure_helpers.h"

namespace {

TEST(ReportLive, TheLoopbackServerReadsAsADigitalPath) {
    const std::filesystem::path dir = std::filesystem::path(RECORD_TEST_OUTPUT) / "report-live";
    std::filesystem::remove_all(dir);
    const MeasureRun run = RunCommand("report", {QString::fromStdString(dir.string()), "--json"});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_TRUE(run.jsonParsed);
    const char *server = std::getenv("RECORD_AUDIO_SERVER");
    const bool resampled = server != nullptr && std::strcmp(server, "pipewire") == 0;
    const QJsonObject loop = run.json.value("loopback").toObject();
    EXPECT_NEAR(loop.value("drift_ppm").toDouble(1e9), 0.0, resampled ? 5.0 : 0.5);
    EXPECT_GT(loop.value("delay_ms").toDouble(-1.0), 0.0);
    EXPECT_NEAR(loop.value("gain_db").toDouble(1e9), 0.0, resampled ? 0.1 : 0.001);
    if (!resampled) {
        // Every sample comes back as it was played.
        EXPECT_LE(run.json.value("flatness_db").toDouble(1.0), 0.01);
        EXPECT_NEAR(run.json.value("thd_n_db").toDouble(), -97.4, 1.0);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "report.html"));
}

}  // namespace
