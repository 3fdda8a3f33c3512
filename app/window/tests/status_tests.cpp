// What the window says about where things stand: the outcome line for every kind of outcome,
// the devices line, the state before the first measurement, and a remembered device that is
// gone. No sound device answers here: the sound configuration names a card that does not exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/Record.h"
#include "app/core/buffers.h"
#include "app/window/reference.h"
#include "app/window/status.h"
#include "app/window/tests/main_panel_helpers.h"
#include "app/test_support/runtime_once.h"
#include "platform/toolkit/inspect.h"

namespace {

// Value-initialising the outcome first leaves no field indeterminate, so a row can state just
// where one side stopped and how far it got. FailedAt(AUDIO_STEP_DEVICE_LOST,
// WAVE_ERR_DEVICE_LOST, 8192, 3528), for example, must come out as "3528 of 8192 samples arrived".
AudioOutcome FailedAt(int step, int code, int requested, int delivered) {
    AudioOutcome o{};
    o.made = 1;
    o.step = step;
    o.code = code;
    o.requested = requested;
    o.delivered = delivered;
    return o;
}

// Rows take the expected message from the same call that turns codes into text, so a change of its
// wording does not break them.
std::string Text(int code) {
    char text[256] = "";
    AudioErrorText(code, text, sizeof text);
    return text;
}

// Runs on plain values: each row's report goes straight to StateOf and OutcomeText, with no panel
// loaded.
TEST(StatusText, EveryOutcomeSaysWhatHappened) {
    struct Row {
        const char *fault;
        // Filled by position: the kind, the tone in Hz (0.0 for a capture), the time, the input's
        // outcome, the output's outcome, the error code, and whether the block is all zeros.
        MeasurementReport report;
        MeasurementState state;
        std::vector<std::string> says;     // parts the line must hold
        std::vector<std::string> saysNot;  // parts it must not hold
    };
    const std::time_t when = 1766380000;  // a fixed moment; its clock text depends on the zone
    // Stands for a side with nothing to report, such as the output of a capture.
    const AudioOutcome none{};
    // The rows fix what outranks what. Overruns and underruns are counted but leave the state
    // good. A failure beats silence: the failed open has its silent flag set and still must not
    // say "silence". A failed output fails the loopback even with error code 0. An outcome's own
    // error is the one quoted, so the failed open gives the text of WAVE_ERR_NO_DEVICE and not of
    // the report's WAVE_ERR_BAD_HANDLE; the report's code is quoted when neither outcome holds an
    // error, as in the last row.
    const Row rows[] = {
        {"a good capture says what and that nothing was lost",
         {MEASURED_CAPTURE, 0.0, when, Complete(8192), none, 0, false}, STATE_GOOD,
         {"Capture at ", "no underruns or overruns"}, {"FAILED", "silence"}},
        {"a good loopback names its tone",
         {MEASURED_LOOPBACK, 990.52734375, when, Complete(8192), Complete(16384), 0, false},
         STATE_GOOD, {"Loopback of 990.53 Hz at ", "no underruns or overruns"}, {"FAILED"}},
        {"overruns and underruns are counted",
         {MEASURED_LOOPBACK, 990.52734375, when,
          [] { AudioOutcome o = Complete(8192); o.inputOverflows = 2; return o; }(),
          [] { AudioOutcome o = Complete(16384); o.outputUnderflows = 3; return o; }(), 0, false},
         STATE_GOOD, {"2 input overruns", "3 output underruns"}, {"no underruns"}},
        {"digital silence is named, not shown as a level",
         {MEASURED_CAPTURE, 0.0, when, Complete(8192), none, 0, true}, STATE_SILENCE,
         {"digital silence", "every sample of the block is 0"}, {"FAILED"}},
        {"a failed open gives its step and the error text",
         {MEASURED_CAPTURE, 0.0, when,
          FailedAt(AUDIO_STEP_OPEN, WAVE_ERR_NO_DEVICE, 8192, 0), none, WAVE_ERR_BAD_HANDLE,
          true},
         STATE_FAILED,
         {"Capture at ", "FAILED", "input failed (step: open)", Text(WAVE_ERR_NO_DEVICE),
          "0 of 8192 samples arrived", "Not a measurement"},
         {"silence"}},
        {"a time-out is named as such",
         {MEASURED_CAPTURE, 0.0, when, FailedAt(AUDIO_STEP_WAIT, WAVE_ERR_TIMEOUT, 8192, 0),
          none, WAVE_ERR_TIMEOUT, true},
         STATE_FAILED, {"(step: time-out)", Text(WAVE_ERR_TIMEOUT)}, {}},
        {"a server lost mid-capture says how much arrived",
         {MEASURED_CAPTURE, 0.0, when,
          FailedAt(AUDIO_STEP_DEVICE_LOST, WAVE_ERR_DEVICE_LOST, 8192, 3528), none,
          WAVE_ERR_DEVICE_LOST, false},
         STATE_FAILED, {"device lost", "3528 of 8192 samples arrived"}, {}},
        {"a loopback whose output failed is a failure although the capture came in",
         {MEASURED_LOOPBACK, 990.52734375, when, Complete(8192),
          FailedAt(AUDIO_STEP_START, WAVE_ERR_DEVICE_FAILED, 16384, 0), 0, true},
         STATE_FAILED, {"output failed (step: start)", "0 of 16384 samples played"}, {"input failed"}},
        {"both sides failed alike: said once",
         {MEASURED_LOOPBACK, 990.52734375, when,
          FailedAt(AUDIO_STEP_OPEN, WAVE_ERR_NO_DEVICE, 8192, 0),
          FailedAt(AUDIO_STEP_OPEN, WAVE_ERR_NO_DEVICE, 16384, 0), WAVE_ERR_NO_DEVICE, true},
         STATE_FAILED,
         {"the input and the output failed (step: open)", "0 of 8192 samples arrived",
          "0 of 16384 played"},
         {"; the output"}},
        {"both sides failed at different steps: each is named",
         {MEASURED_LOOPBACK, 990.52734375, when,
          FailedAt(AUDIO_STEP_DEVICE_LOST, WAVE_ERR_DEVICE_LOST, 8192, 100),
          FailedAt(AUDIO_STEP_WAIT, WAVE_ERR_TIMEOUT, 16384, 0), WAVE_ERR_TIMEOUT, true},
         STATE_FAILED,
         {"the input failed (step: device lost)", "; the output failed (step: time-out)"}, {}},
        {"an error the outcome does not hold still fails, with errore's text",
         {MEASURED_CAPTURE, 0.0, when, none, none, WAVE_ERR_HOST_INIT, true}, STATE_FAILED,
         {"FAILED", Text(WAVE_ERR_HOST_INIT)}, {}},
    };
    // State and line are both derived from the same report, so a row also catches the two
    // disagreeing.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(StateOf(row.report), row.state);
        const std::string line = OutcomeText(row.report);
        for (const std::string &part : row.says) EXPECT_TRUE(Has(line, part)) << line;
        for (const std::string &part : row.saysNot) EXPECT_FALSE(Has(line, part)) << line;
        // The error text is part of the line, so a line break inside it would fail here too.
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one line: " << line;
    }
}

// Copying at most size - 1 bytes into a zeroed array keeps the last byte 0, so a name that is too
// long is cut but still terminated. An empty name stands for a direction with no device.
AudioDevice Device(const char *name, const char *api, int isDefault) {
    AudioDevice d{};
    std::strncpy(d.name, name, sizeof d.name - 1);
    std::strncpy(d.hostApi, api, sizeof d.hostApi - 1);
    d.isDefault = isDefault;
    return d;
}

// DevicesText works on the struct alone, so devices that this machine lacks can be described here.
TEST(StatusText, DevicesLineNamesDevicesHostAndTheLoopbackServer) {
    struct Row {
        const char *fault;
        // Filled by position: the input, the output, then 1 when the private test server is in use
        // and 0 otherwise.
        AudioDevicesInUse inUse;
        std::vector<std::string> says;
        std::vector<std::string> saysNot;
    };
    // A default device called just "default" is shown as "the system default", while one with
    // another name keeps it: "pulse (the system default)". A host API shared by both directions is
    // named once, and two different ones are joined with "and". One empty name reads as "none";
    // two empty names replace the whole line with the no-device sentence.
    const Row rows[] = {
        {"a sound card through ALSA",
         {Device("hw:USB Audio", "ALSA", 0), Device("default", "ALSA", 1), 0},
         {"Input: hw:USB Audio;", "output: the system default;", "through ALSA."},
         {"loopback"}},
        {"the private server is not called a sound card",
         {Device("pulse", "ALSA", 1), Device("pulse", "ALSA", 1), 1},
         {"a private test server", "not a sound card"}, {"run command"}},
        {"a default with a name of its own says so",
         {Device("pulse", "ALSA", 1), Device("hw:0", "ALSA", 0), 0},
         {"Input: pulse (the system default);", "output: hw:0;"}, {}},
        {"two host APIs are both named",
         {Device("in", "ALSA", 1), Device("out", "JACK Audio Connection Kit", 0), 0},
         {"through ALSA and JACK Audio Connection Kit"}, {}},
        {"no device at all", {Device("", "", 0), Device("", "", 0), 0},
         {"No input or output device found"}, {"Input:"}},
        {"one direction missing", {Device("", "", 0), Device("out", "ALSA", 1), 0},
         {"Input: none;", "output: out (the system default)"}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const std::string line = DevicesText(row.inUse);
        for (const std::string &part : row.says) EXPECT_TRUE(Has(line, part)) << line;
        for (const std::string &part : row.saysNot) EXPECT_FALSE(Has(line, part)) << line;
    }
}

// The server's description is passed in as text, so no server has to run for this.
TEST(StatusText, ServerLineNamesTheKindAndItsRate) {
    struct Row {
        const char *fault;
        const char *info;  // what pactl info prints, shortened
        const char *says;
    };
    // The kind cannot be taken from the first word of the name: "PulseAudio (on PipeWire 0.3.65)"
    // must give PipeWire. The rate comes from the sample specification; 44100 matches the
    // program's own rate and stands alone, while 48000 differs and adds the resampling note.
    // Without a specification the name stands without a rate.
    const Row rows[] = {
        {"PulseAudio at the format's rate",
         "Server String: /run/pulse/native\nServer Name: pulseaudio\nServer Version: 16.1\n"
         "Default Sample Specification: s16le 2ch 44100Hz\nDefault Sink: loop\n",
         "PulseAudio at 44100 Hz"},
        {"PipeWire at another rate says it resamples",
         "Server Name: PulseAudio (on PipeWire 0.3.65)\n"
         "Default Sample Specification: float32le 2ch 48000Hz\n",
         "PipeWire at 48000 Hz, resampling to and from 44100 Hz"},
        {"no rate given", "Server Name: PulseAudio (on PipeWire 1.0.5)\n", "PipeWire"},
        {"another server is named as it names itself", "Server Name: other\n", "other"},
        {"nothing", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        // The whole text is compared here, not parts of it, so anything added after the name or
        // rate fails.
        EXPECT_EQ(ServerText(row.info), row.says);
    }
}

// ---- In the window -------------------------------------------------------------------

class StatusInWindow : public ::testing::Test {
protected:
    // Runs once before the suite's first test; the tests then share this one runtime, and with it
    // the settings and the global buffers.
    static void SetUpTestSuite() {
        ASSERT_TRUE(StartWithoutSound(RECORD_NO_SERVER_DIR, RECORD_NO_DEVICE_CONFIG,
                                      RECORD_CONFIG_DIR));
    }
    // Each test gets a freshly loaded panel in the global mainPanel, which the helpers below read.
    // A failed assertion here keeps the test body from running with an invalid handle.
    void SetUp() override {
        mainPanel = LoadPanel(0, "Record.uir", 1);
        ASSERT_GE(mainPanel, 0);
    }
    // Gives the text the user sees. It can differ from what GetCtrlVal returns, since a readout
    // may show a dash while still holding a number.
    static std::string CtrlText(int control) {
        std::string text;
        GetCtrlText(mainPanel, control, &text);
        return text;
    }
    // A silent capture, a good loopback and a capture whose device was lost.
    struct Reports {
        // Static, so that the member initialisers below can use it and every report carries the
        // same moment.
        static constexpr std::time_t when = 1766380000;
        MeasurementReport silence{MEASURED_CAPTURE, 0.0, when, Complete(8192), {}, 0, true};
        MeasurementReport good{MEASURED_LOOPBACK, 990.52734375, when, Complete(8192),
                               Complete(16384), 0, false};
        // The silent flag is false: part of a block arrived and was not all zeros, so the failure
        // alone must keep the readouts blank.
        MeasurementReport failed{MEASURED_CAPTURE, 0.0, when,
                                 FailedAt(AUDIO_STEP_DEVICE_LOST, WAVE_ERR_DEVICE_LOST, 8192, 3528),
                                 {}, WAVE_ERR_DEVICE_LOST, false};
    };
    // An empty string means that the graph has no mark, so the text starts as something else; a
    // read that fills in nothing is then not taken for an unmarked graph.
    static std::string Mark(int graph) {
        std::string text = "(unread)";
        GetGraphMark(mainPanel, graph, &text);
        return text;
    }
};

TEST_F(StatusInWindow, BeforeTheFirstMeasurementNothingReadsAsAMeasurement) {
    // Settings outlive a single test, and a device remembered by another one would change the
    // devices line checked below.
    SetSetting("devices/input", "");
    SetSetting("devices/output", "");
    StatusStart();
    // Has to be checked between the two calls: StatusStart only announces the search, and
    // StatusFindDevices replaces that text with the result.
    EXPECT_TRUE(Has(CtrlText(MAIN_STATUS), "Looking for sound devices")) << CtrlText(MAIN_STATUS);
    StatusFindDevices();
    EXPECT_EQ(CurrentState(), STATE_NOTHING_YET);
    const std::string status = CtrlText(MAIN_STATUS);
    EXPECT_TRUE(Has(status, "Nothing measured yet")) << status;
    EXPECT_TRUE(Has(status, "No input or output device found")) << "the devices line: " << status;
    EXPECT_TRUE(Has(CtrlText(MAIN_PEAK_STATE), "Nothing measured yet"));
    EXPECT_EQ(Mark(MAIN_WAVE_GRAPH), "");
    EXPECT_EQ(Mark(MAIN_SPECTRUM_GRAPH), "");
}

// The peak readouts show numbers only while they hold a reading; otherwise a dash, with the
// reason in the note under them. What the readout computed stays in the displays.
TEST_F(StatusInWindow, ReadoutsShowNumbersOnlyAfterAGoodMeasurement) {
    // Dividing by a power of two is exact in a double, so 46 * kBinHz is exactly 990.52734375 and
    // can be compared for equality below.
    constexpr double kBinHz = 44100.0 / 2048.0;
    const std::string dash = "\u2014";
    const Reports reports;
    const MeasurementReport &silence = reports.silence, &good = reports.good,
                            &failed = reports.failed;
    // What a measurement leaves before the status hears of it: a new spectrum and its readout.
    const auto spectrum = [](bool tone) {
        // With every bin cleared and only bin 46 set to 1.0, under window constants of 1.0, the
        // readout has one possible answer: 990.53 Hz at a level of 0.00.
        for (double &bin : Modulo) bin = 0.0;
        if (tone) Modulo[46] = 1.0;
        dF = kBinHz;
        WC = WindowConstants{1.0, 1.0};
        PlottaSpettro();
        CursorToPeak();
    };
    // A null frequency or level means that the dash is expected. A heldFrequency of 0.0 means that
    // the held number is not checked.
    struct Row {
        const char *state;
        std::function<void()> act;
        const char *frequency;  // shown; the dash where nothing is to be read
        const char *level;
        double heldFrequency;   // what the readout computed, Hz
        const char *note;
    };
    // The rows run in order on one panel and build on each other. The cursor move needs the
    // failure before it, and the last row shows that numbers come back once a good measurement
    // follows.
    const Row rows[] = {
        {"before the first measurement, also after a refresh", [] {
             StatusStart();
             // Recomputes the readout without a measurement behind it; the dash must survive that.
             Frequenza(mainPanel, MAIN_SPECTRUM_GRAPH, EVENT_COMMIT, nullptr, 0, 0);
         }, nullptr, nullptr, 0.0, "Nothing measured yet"},
        {"after digital silence", [&] {
             spectrum(false);
             StatusAfterReport(silence);
         }, nullptr, nullptr, 0.0, "Digital silence"},
        {"after a good measurement", [&] {
             spectrum(true);
             StatusAfterReport(good);
         }, "990.53", "0.00", 46 * kBinHz, "Peak of the loopback"},
        {"after a failure, whatever the partial block holds", [&] {
             // The same spectrum as for the good measurement, so the report alone decides between
             // number and dash.
             spectrum(true);
             StatusAfterReport(failed);
         }, nullptr, nullptr, 46 * kBinHz, "Failed capture: no reading"},
        {"the cursor moved after the failure", [] {
             // Bin 45 is empty, but the readout averages over the bins around the cursor, and the
             // only one with any weight is 46. The held frequency therefore stays 46 * kBinHz.
             EXPECT_EQ(UserMoveCursor(mainPanel, MAIN_SPECTRUM_GRAPH, 45), 0);
             // Lets the cursor's event reach the readout before the checks after this step.
             ProcessPendingEvents();
         }, nullptr, nullptr, 46 * kBinHz, "Failed capture: no reading"},
        {"a good measurement again", [&] {
             spectrum(true);
             StatusAfterReport(good);
         }, "990.53", "0.00", 46 * kBinHz, "Peak of the loopback"},
    };
    DisplayPanel(mainPanel);  // the cursor is moved by mouse on the shown graph
    ProcessPendingEvents();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.state);
        row.act();
        EXPECT_EQ(CtrlText(MAIN_PEAK_FREQ), row.frequency ? row.frequency : dash);
        EXPECT_EQ(CtrlText(MAIN_PEAK_LEVEL), row.level ? row.level : dash);
        // A negative start value cannot equal an expected frequency, so a read that sets nothing
        // fails the comparison.
        double frequency = -1.0;
        GetCtrlVal(mainPanel, MAIN_PEAK_FREQ, &frequency);
        if (row.heldFrequency > 0.0) {
            EXPECT_EQ(frequency, row.heldFrequency);
        }
        EXPECT_TRUE(Has(CtrlText(MAIN_PEAK_STATE), row.note)) << CtrlText(MAIN_PEAK_STATE);
    }
    // The panel stays loaded after the test, so it is hidden to keep it out of the way of later
    // ones.
    HidePanel(mainPanel);
}

// Menu items and the Go to peak button are enabled only where they have something to act on,
// after every change of state.
TEST_F(StatusInWindow, CommandsAreEnabledOnlyWithSomethingToActOn) {
    const Reports reports;
    const MeasurementReport &silence = reports.silence, &good = reports.good,
                            &failed = reports.failed;
    // The cursor is not moved to the peak here, since this test looks at which commands are
    // enabled and not at the readouts.
    const auto spectrum = [] {
        for (double &bin : Modulo) bin = 0.0;
        Modulo[46] = 1.0;
        dF = 44100.0 / 2048.0;
        WC = WindowConstants{1.0, 1.0};
        PlottaSpettro();
    };
    // Finds the item's id by its callback name, then looks for that id in both menus, so callers
    // need not know which menu holds the command. The false at the end only gives the lambda a
    // value once the failure is recorded.
    const auto enabled = [](const char *callback) {
        const int id = FindMenuItem(mainPanel, callback);
        EXPECT_GT(id, 0) << callback;
        for (const char *menu : {"File", "Spectrum"}) {
            std::vector<MenuItemInfo> items;
            GetMenuItems(mainPanel, menu, &items);
            for (const MenuItemInfo &item : items)
                if (item.id == id) return item.enabled;
        }
        ADD_FAILURE() << callback << " is in no menu";
        return false;
    };
    struct Row {
        const char *state;
        std::function<void()> act;
        bool save, reference, clearReference, peak;
    };
    // The states follow one another, and the reference outlives the measurement it came from:
    // clearing stays possible through silence and failure until ClearReferenceTrace. Digital
    // silence can still be saved but offers neither a reference nor a peak; a failure cannot be
    // saved either.
    const Row rows[] = {
        {"at start", [] { StatusStart(); }, false, false, false, false},
        {"after a good measurement", [&] { spectrum(); StatusAfterReport(good); },
         true, true, false, true},
        {"with a reference", [] { UserChooseMenuItem(mainPanel, "Reference"); },
         true, true, true, true},
        {"after digital silence", [&] { StatusAfterReport(silence); }, true, false, true, false},
        {"after a failure", [&] { StatusAfterReport(failed); }, false, false, true, false},
        {"the reference cleared", [] { ClearReferenceTrace(); }, false, false, false, false},
        {"after a measurement opened", [&] {
             spectrum();
             // StatusAfterOpen is given no report and so no silent flag; a single non-zero sample
             // at the end of the block is enough to make it count as sound.
             wave[kDefaultFormat.frames - 1] = 1;  // not silence
             StatusAfterOpen("Saved measurement", "Peak of the saved loopback.");
         }, true, true, false, true},
        {"started again", [] { StatusStart(); }, false, false, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.state);
        row.act();
        EXPECT_EQ(enabled("Save"), row.save);
        EXPECT_EQ(enabled("Reference"), row.reference);
        EXPECT_EQ(enabled("ClearReference"), row.clearReference);
        EXPECT_EQ(enabled("GoToPeakMenu"), row.peak);
        // The button is checked through its dimmed attribute, the inverse of enabled: 0.0 when
        // there is a peak to go to, 1.0 when not. The start value of -1 matches neither.
        double dimmed = -1;
        EXPECT_EQ(GetCtrlAttribute(mainPanel, MAIN_PEAK_BUTTON, ATTR_DIMMED, &dimmed), 0);
        EXPECT_EQ(dimmed, row.peak ? 0.0 : 1.0);
    }
    // The wave buffer is global, so the sample is put back for the tests that follow.
    wave[kDefaultFormat.frames - 1] = 0;
}

// A measurement that was made but whose figures may be wrong: marked on the graphs as a
// warning, said on the status line, the readouts kept; a failure keeps its own mark.
TEST_F(StatusInWindow, AWarningIsMarkedOnTheGraphsAndKeepsTheReadouts) {
    const std::time_t when = 1766380000;
    const AudioOutcome none{};
    const MeasurementReport good{MEASURED_LOOPBACK, 990.52734375, when, Complete(8192),
                                 Complete(16384), 0, false};
    const MeasurementReport failed{MEASURED_CAPTURE, 0.0, when,
                                   FailedAt(AUDIO_STEP_DEVICE_LOST, WAVE_ERR_DEVICE_LOST, 8192, 3528),
                                   none, WAVE_ERR_DEVICE_LOST, false};
    // Each warning is a short code and its text. The status line joins the texts with "; ", which
    // is why the first row looks for "; 329 samples".
    const std::vector<MeasureWarning> changed = {
        {"path_changed", "The path changed during the measurement: the tone's level moved"},
        {"samples_lost", "329 samples of exact zeros from sample 6603"}};
    // A peak has to be drawn before the first report, or the readouts would have no number to
    // keep.
    for (double &bin : Modulo) bin = 0.0;
    Modulo[46] = 1.0;
    dF = 44100.0 / 2048.0;
    WC = WindowConstants{1.0, 1.0};
    PlottaSpettro();
    CursorToPeak();
    struct Row {
        const char *outcome;
        // A reference to one of the reports above, which therefore have to outlive the rows.
        const MeasurementReport &report;
        std::vector<MeasureWarning> warnings;
        const char *mark;                  // "" for none
        std::vector<std::string> status;   // parts the status line holds
        std::vector<std::string> statusNot;
        bool readouts;                     // the readouts show their numbers
    };
    // Order matters: the second row proves that the mark is cleared only because the first has set
    // it. The third passes the same warnings with a failed report, where the failure takes over
    // the mark, the status line and the readouts.
    const Row rows[] = {
        {"a changed path", good, changed, "Warning: the figures are not trustworthy",
         {"Loopback of 990.53 Hz", "WARNING", "the tone's level moved", "; 329 samples"},
         {"FAILED"}, true},
        {"the next clean measurement clears it", good, {}, "", {"no underruns or overruns"},
         {"WARNING"}, true},
        {"a failure keeps its own mark", failed, changed, "Measurement failed", {"FAILED"},
         {"WARNING"}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.outcome);
        StatusAfterReport(row.report, row.warnings);
        for (int graph : {MAIN_WAVE_GRAPH, MAIN_SPECTRUM_GRAPH}) {
            // An empty string is a prefix of every text, so the case without a mark needs an exact
            // comparison.
            if (row.mark[0] == '\0') {
                EXPECT_EQ(Mark(graph), "");
            } else {
                // rfind from position 0 finds a match only at the very start, so this tests a
                // prefix; the mark may go on with details after it.
                EXPECT_EQ(Mark(graph).rfind(row.mark, 0), 0u) << Mark(graph);
            }
        }
        const std::string status = CtrlText(MAIN_STATUS);
        for (const std::string &part : row.status) EXPECT_TRUE(Has(status, part)) << status;
        for (const std::string &part : row.statusNot) EXPECT_FALSE(Has(status, part)) << status;
        EXPECT_EQ(CtrlText(MAIN_PEAK_FREQ) != "\u2014", row.readouts) << CtrlText(MAIN_PEAK_FREQ);
    }
}

TEST_F(StatusInWindow, RememberedDeviceThatIsGoneFallsBackToTheDefaultAndSaysSo) {
    struct Row {
        const char *fault;
        const char *key;
        const char *says;
    };
    const Row rows[] = {
        {"an unplugged input", "devices/input", "The input chosen last time, Unplugged USB mic"},
        {"an unplugged output", "devices/output", "The output chosen last time, Unplugged USB mic"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        // Both keys are emptied for each row, so that the device missing in one row is not
        // reported again in the next.
        SetSetting("devices/input", "");
        SetSetting("devices/output", "");
        ASSERT_EQ(SetSetting(row.key, "Unplugged USB mic"), 0);
        // The same two calls, in the same order, as in the test of the first state; the remembered
        // name is set before them so that the search can miss it.
        StatusStart();
        StatusFindDevices();
        const std::string status = CtrlText(MAIN_STATUS);
        EXPECT_TRUE(Has(status, row.says)) << status;
        EXPECT_TRUE(Has(status, "is not there: the default")) << status;
        // The default is what the menu shows as chosen, and what the devices line names.
        std::vector<MenuItemInfo> items;
        ASSERT_GE(GetMenuItems(mainPanel, "Devices", &items), 0);
        for (const MenuItemInfo &item : items) {
            if (item.checked) {
                EXPECT_TRUE(Has(item.text, "system default")) << item.text;
            }
        }
        // Asks the audio layer itself, so a fallback that was announced but not carried out is
        // caught too.
        AudioDevicesInUse inUse{};
        AudioGetDevicesInUse(&inUse);
        EXPECT_STRNE(inUse.input.name, "Unplugged USB mic");
        EXPECT_STRNE(inUse.output.name, "Unplugged USB mic");
        // The choice is kept for a later run, where the device may be back.
        char kept[64] = "";
        // Falling back must not write the default over the remembered name. The return value 1 is
        // what tells that a setting was found.
        EXPECT_EQ(GetSetting(row.key, kept, sizeof kept), 1);
        EXPECT_STREQ(kept, "Unplugged USB mic");
    }
}

TEST_F(StatusInWindow, WithoutDevicesTheMenuSaysSo) {
    // The test before this one ends with an unplugged output remembered, which would bring its
    // fallback message into this one.
    SetSetting("devices/input", "");
    SetSetting("devices/output", "");
    StatusStart();
    StatusFindDevices();
    std::vector<MenuItemInfo> items;
    ASSERT_GE(GetMenuItems(mainPanel, "Devices", &items), 0);
    std::vector<std::string> texts;
    for (const MenuItemInfo &item : items) {
        texts.push_back(item.text);
        EXPECT_FALSE(item.enabled) << item.text << ": nothing to choose";
    }
    // Comparing the whole list also fixes the order and the count: one line for each direction and
    // no entry for a system default.
    EXPECT_EQ(texts, (std::vector<std::string>{"Input: no device found", "Output: no device found"}));
}

}  // namespace
