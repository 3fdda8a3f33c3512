// Measurements made on the private loopback server, saved, and opened again in a fresh process:
// every buffer, readout, plot and figure the same bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/Record.h"
#include "app/window/bundle_window.h"
#include "app/window/tests/bundle_state.h"
#include "app/test_support/runtime_once.h"

namespace fs = std::filesystem;

namespace {

// Checks that a measurement survives being saved and opened again. One test measures here, saves,
// and has a separate program open the bundle and write its state to a file, which is compared byte
// by byte. The other runs the command-line program, opens its bundle here and compares the figures
// with the JSON it printed. The main panel is loaded once for the suite, and each test empties a
// folder of its own first.
class BundleAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(StartRuntimeOnce());
        mainPanel = LoadPanel(0, "Record.uir", 1);
        ASSERT_GE(mainPanel, 0);
    }
};

TEST_F(BundleAudio, AMeasurementOpenedInAFreshProcessIsTheSameBitForBit) {
    struct Row {
        const char *name;
        bool loopback;
        double field;  // Hz
    };
    // The order matters: the capture runs last, when the loopbacks have left a tone in wave_out.
    const Row rows[] = {
        {"loopback-1000", true, 1000.0},
        {"loopback-between-bins", true, 3000.0},
        {"capture-after-loopback", false, 0.0},
    };
    const fs::path root = fs::path(RECORD_TEST_ARTIFACTS) / "audio";
    fs::remove_all(root);
    fs::create_directories(root);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.loopback) {
            SetCtrlVal(mainPanel, MAIN_TONE_FREQ, row.field);
            Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
        } else {
            Record(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
        }
        ASSERT_GT(dF, 0.0);
        // A capture's bundle holds no tone: the fresh process has none, and a capture never
        // reads the one left here.
        if (!row.loopback) std::memset(wave_out, 0, sizeof wave_out);
        // Read after wave_out is cleared, so that the expected state has no tone either.
        const ShownState shown = ShownState::Read();
        const fs::path dir = root / row.name;
        std::string message;
        ASSERT_EQ(SaveMeasurement(dir.c_str(), true, &message), 0) << message;
        const fs::path state = root / (std::string(row.name) + ".state");
        // The paths are in single quotes because the line goes through a shell.
        const std::string command =
            std::string(RECORD_OPEN_DUMP) + " '" + dir.string() + "' '" + state.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string reopened = ReadBytes(state);
        // The sizes are compared first because they print as two short numbers; the bytes are
        // compared inside EXPECT_TRUE so that a difference does not print whole buffers.
        EXPECT_EQ(reopened.size(), shown.Bytes().size());
        EXPECT_TRUE(reopened == shown.Bytes()) << "the reopened measurement differs";
    }
}

// record measure --save writes what the window opens: the same figures as the command's JSON.
TEST_F(BundleAudio, TheCommandsSavedLoopbackOpensWithItsFigures) {
    const fs::path root = fs::path(RECORD_TEST_ARTIFACTS) / "command";
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path dir = root / "loopback";
    const std::string command = std::string(RECORD_EXECUTABLE) + " measure --loopback 1000 --json --save '" +
                                dir.string() + "' >'" + (root / "printed.json").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    QFile printedFile(QString::fromStdString((root / "printed.json").string()));
    ASSERT_TRUE(printedFile.open(QIODevice::ReadOnly));
    QJsonObject printed = QJsonDocument::fromJson(printedFile.readAll()).object();
    ASSERT_EQ(printed.value("kind").toString(), "loopback");

    std::string message;
    ASSERT_EQ(OpenMeasurement(dir.c_str(), &message), 0) << message;
    // Each side loses the keys that are not compared. Equality of the objects needs the same set
    // of keys, so a figure present on one side alone fails the test.
    for (const char *key : {"devices", "underruns", "overruns"}) printed.remove(key);
    QJsonObject shown = FiguresNow();
    shown.remove("measured_kind");
    EXPECT_EQ(shown, printed);
    EXPECT_FALSE(fs::exists(dir / "panel.png"));
}

}  // namespace
