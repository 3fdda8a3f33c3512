// The capture and loopback commands, in process on the private loopback server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/Record.h"
#include "app/core/measurement.h"
#include "app/window/status.h"
#include "app/test_support/runtime_once.h"
#include "audio/AudioDevices.h"
#include "audio/RecMacro.h"
#include "platform/toolkit/inspect.h"

namespace {

// Runs the capture and loopback commands against a loaded main panel and checks what they leave
// behind: the played samples in wave_out, the captured ones in wave, the analysis buffers, and the
// window's texts, lights, cursor and plots. The fixture loads one panel for the whole suite, so
// field, cursor and status carry over from test to test, and a test must set the state it depends
// on. Tones go in through the tone field and Record_play, or straight into MeasureLoopback where
// the field would refuse the value. The device tests restart the status line first, so that it
// reads the settings or environment they have just changed.
constexpr double kBinHz = 44100.0 / 2048.0;

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class Commands : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The settings folder is chosen before the
    // runtime starts and the panel loads, because tests below store device choices with
    // SetSetting.
    static void SetUpTestSuite() {
        UsePrivateSettings(RECORD_CONFIG_DIR);
        ASSERT_TRUE(StartRuntimeOnce());
        mainPanel = LoadPanel(0, "Record.uir", 1);
        ASSERT_GE(mainPanel, 0);
    }

    // The number in the tone field, in Hz. After a played loopback this is the bin centre that was
    // used, not the value that was set: 1000 becomes 990.52734375.
    static double Field() {
        double value = 0.0;
        GetCtrlVal(mainPanel, MAIN_TONE_FREQ, &value);
        return value;
    }
    // Reads the number a readout holds, which is there even while its text shows a dash;
    // StatusFollowsEachMeasurement looks at the text instead.
    static double Readout(int control) {
        double value = 0.0;
        GetCtrlVal(mainPanel, control, &value);
        return value;
    }
    // Starts from -1, so a light that could not be read does not pass for one that is off (0).
    static int Led(int control) {
        int value = -1;
        GetCtrlVal(mainPanel, control, &value);
        return value;
    }
    // Bin under cursor 1 of the spectrum graph. The plot handle is asked for as well but dropped;
    // -1 is no bin, so a failed read shows up in a comparison.
    static int CursorIndex() {
        int plot = 0;
        int index = -1;
        GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index);
        return index;
    }
    static std::string StatusText() {
        std::string text;
        GetCtrlText(mainPanel, MAIN_STATUS, &text);
        return text;
    }
    // One loopback as the user would start it: the command gets no frequency as an argument and
    // takes it from the field, so the field has to be set first. The call returns after the
    // measurement, with buffers and window already updated.
    static void Loopback(double frequency) {
        SetCtrlVal(mainPanel, MAIN_TONE_FREQ, frequency);
        Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    }
};

// Trunc(sin(2π·k·i/2048)·32767) with the exact 2π: the tone the loopback should play.
int IdealToneSample(int k, int i) {
    // The index is reduced to one block before multiplying, so the phase stays small and the
    // eighth repetition is as accurate as the first. The cast cuts toward zero, which makes the
    // tone of -k the exact negative of the tone of k.
    const long double phase = 2.0L * 3.14159265358979323846264338327950288L * k * (i % 2048) / 2048.0L;
    return static_cast<int>(std::sin(phase) * 32767.0L);
}

// Eight repetitions of one block on bin k; the tone's constant for 2π differs from the true one
// in the 12th digit, which may move a truncation by one step.
void ExpectToneOnBin(int k) {
    // A sine that starts at phase zero has a first sample of exactly 0, whatever the bin.
    EXPECT_EQ(wave_out[0], 0);
    int worst = 0;
    for (int i = 0; i < 16384; i++) {
        // Of all 16-bit values this rejects just -32768, which a sine scaled by 32767 cannot
        // reach.
        ASSERT_LE(std::abs(wave_out[i]), 32767) << "sample " << i;
        worst = std::max(worst, std::abs(wave_out[i] - IdealToneSample(k, i)));
    }
    // One step is enough room: for bin 1023 the short constant shifts the phase by about 3e-9 rad
    // at the last sample, roughly 1e-4 of a step, so it matters only where a value lies next to a
    // whole number.
    EXPECT_LE(worst, 1);
}

// Marks a table row whose tone must be refused. It cannot be confused with a played bin there,
// since the played rows use bins 1 to 1023; the synthesis test has negative bins and does not use
// this mark.
constexpr int kNothingPlayed = -1;

// The bin is the typed frequency divided by 21.533 Hz, cut to a whole number: 1000 gives 46.44, so
// bin 46, and 21.6 gives 1.003, so bin 1. 20 Hz gives 0.93, which is below the first bin, and
// 22050 Hz gives 1024, where the sine is zero at every sample.
TEST_F(Commands, ToneIsSnappedToABinCentreAndTheFieldShowsThatBin) {
    struct Row {
        const char *fault;
        const char *typed;  // as the user types it into the field
        int k;              // bin the tone must sit on
        // Not read for rows that play nothing; those compare the field's text with what was typed.
        double shown;       // Hz, the field afterwards
    };
    const Row rows[] = {
        {"1000 Hz plays the centre of bin 46", "1000", 46, 990.52734375},
        {"a bin centre plays that bin", "990.52734375", 46, 990.52734375},
        {"an exponent is read whole", "1e3", 46, 990.52734375},
        {"the lowest bin that sounds", "21.6", 1, kBinHz},
        {"the highest bin that sounds", "22028.466796875", 1023, 1023 * kBinHz},
        // Tones that would play silence, or another tone, are not played at all: the field
        // keeps what was typed and the sound buffer stays as it was.
        {"below one bin nothing plays", "20", kNothingPlayed, 0},
        {"the half-rate bin would be silent", "22050", kNothingPlayed, 0},
        {"a negative value", "-1000", kNothingPlayed, 0},
        {"a value above the half rate", "30000", kNothingPlayed, 0},
        {"no number", "1e3x", kNothingPlayed, 0},
        {"nothing", "", kNothingPlayed, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        // Fills the buffer with a value that shows whether the synthesis ran, because the tone of
        // the row before would otherwise still be there.
        for (short &s : wave_out) s = 1234;
        // Typed as text and not set as a number, since entries such as "1e3x" have no number to
        // set.
        ASSERT_EQ(UserTypeText(mainPanel, MAIN_TONE_FREQ, row.typed), 0);
        Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
        if (row.k == kNothingPlayed) {
            EXPECT_EQ(wave_out[1], 1234) << "a tone was made";
            std::string shown;
            GetCtrlText(mainPanel, MAIN_TONE_FREQ, &shown);
            EXPECT_EQ(shown, row.typed);
            const std::string status = StatusText();
            EXPECT_TRUE(Has(status, "Nothing was played")) << status;
            // The message must quote the entry as typed, so the user sees which text was refused.
            EXPECT_TRUE(Has(status, "holds \"" + std::string(row.typed) + "\"")) << status;
        } else {
            EXPECT_EQ(Field(), row.shown);
            ExpectToneOnBin(row.k);
        }
    }
}

// Values the field does not accept, given to the measurement itself.
TEST_F(Commands, SynthesisOutsideTheFieldsRange) {
    struct Row {
        const char *fault;
        double frequency;  // Hz
        int k;
    };
    const Row rows[] = {
        {"a negative frequency inverts the tone", -1000.0, -46},
        {"above the half rate the bin is not limited", 30000.0, 1393},
        {"a bin number that does not fit an int plays silence", 1e300, 0},
        {"nor does a hugely negative one", -1e300, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(MeasureLoopback(row.frequency, MeasureSteps{}), row.k);
        ExpectToneOnBin(row.k);
    }
}

TEST_F(Commands, TheFieldTakesZeroToTheHalfRateInStepsOfOneBin) {
    // Whether an outside value is limited or refused is left open; the field must just end up
    // between 0 and 22050.
    for (double typed : {-5.0, 0.0, 22050.0, 22051.0, 1e300}) {
        SCOPED_TRACE(typed);
        SetCtrlVal(mainPanel, MAIN_TONE_FREQ, typed);
        EXPECT_GE(Field(), 0.0);
        EXPECT_LE(Field(), 22050.0);
    }
    // Each arrow press moves the field one bin: the next loopback plays the next bin.
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 46 * kBinHz);
    // Starts on bin 46, so one step up gives 47, and two steps down from there give 45. Multiples
    // of 21.533203125 are exact in a double, which is why the field can be compared with ==.
    UserPressKey(mainPanel, MAIN_TONE_FREQ, 0x01000013);  // Qt::Key_Up
    EXPECT_EQ(Field(), 47 * kBinHz);
    Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    ExpectToneOnBin(47);
    UserPressKey(mainPanel, MAIN_TONE_FREQ, 0x01000015);  // Qt::Key_Down
    UserPressKey(mainPanel, MAIN_TONE_FREQ, 0x01000015);
    EXPECT_EQ(Field(), 45 * kBinHz);
    Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    ExpectToneOnBin(45);
}

TEST_F(Commands, ToneSamplesFollowTheirFormulaExactly) {
    Loopback(1000.0);
    for (int i = 0; i < 16384; i++) {
        // The multiplications and the division stand in a fixed order with the same short constant
        // for 2π, since another order could round differently and change a truncated sample. This
        // is stricter than ExpectToneOnBin, which allows one step.
        const int16_t expected =
            static_cast<int16_t>(std::sin(((6.28318530718 * i) * 46) / 2048.0) * 32767.0);
        ASSERT_EQ(wave_out[i], expected) << "sample " << i;
    }
    // Copied because the next measurement overwrites wave_out.
    std::vector<int16_t> positive(wave_out, wave_out + 16384);
    MeasureLoopback(-1000.0, MeasureSteps{});  // below the field's range
    for (int i = 0; i < 16384; i++) {
        ASSERT_EQ(wave_out[i], -positive[i]) << "sample " << i;
    }
}

TEST_F(Commands, RepeatedLoopbackKeepsItsBin) {
    Loopback(1000.0);
    std::vector<int16_t> first(wave_out, wave_out + 16384);
    // Each run starts from the 990.52734375 the run before wrote into the field. If the division
    // came out a hair below 46, the cut would give 45 and the tone would slide down one bin per
    // repeat.
    for (int repeat = 0; repeat < 2; repeat++) {
        Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(Field(), 990.52734375);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), wave_out));
    }
}

// The first loopback draws a spectrum for the cursor to stand on; the second must refresh the
// readout from the cursor the user left at bin 44, two bins below the tone.
TEST_F(Commands, LoopbackReadsItsToneBack) {
    Loopback(1000.0);
    // The user puts the cursor near the peak; the readout pulls it onto the peak's bin.
    UserMoveCursor(mainPanel, MAIN_SPECTRUM_GRAPH, 44);
    Loopback(1000.0);
    EXPECT_EQ(errore, 0);
    const double frequency = Readout(MAIN_PEAK_FREQ);
    EXPECT_NEAR(frequency, 990.52734375, 0.01);
    EXPECT_NEAR(Readout(MAIN_PEAK_LEVEL), 0.0, 0.1);
    // The tone's own bin: the estimate of a bin-centred tone stays on it.
    EXPECT_EQ(CursorIndex(), ToneBin(1000.0));
    EXPECT_EQ(Led(MAIN_PLAY_LED), 0);
    EXPECT_EQ(Led(MAIN_RECORD_LED), 0);
    EXPECT_EQ(dF, kBinHz);
    // The tone came back as the tone: its largest bin is 46.
    int largest = 0;
    // A strict comparison keeps the lowest of equal bins; the scan covers all 1024.
    for (int j = 1; j < 1024; j++) {
        if (Modulo[j] > Modulo[largest]) largest = j;
    }
    EXPECT_EQ(largest, 46);
    // The block is the end of the capture, divided by the loopback's own divisor.
    std::vector<double> plot;
    GetPlotYData(mainPanel, MAIN_WAVE_GRAPH, 0, &plot);
    ASSERT_EQ(plot.size(), 2048u);
    // The capture has 8192 samples and the analysis takes the last 2048, so the block starts at
    // 6144. With 32700 as divisor a sample of 16350 is plotted as 0.5.
    for (int n = 0; n < 2048; n++) {
        ASSERT_EQ(plot[n], static_cast<double>(wave[6144 + n]) / 32700.0) << "sample " << n;
    }
}

// A capture made while a tone plays: the block is divided by the capture's own divisor.
TEST_F(Commands, CaptureConvertsWithItsOwnDivisor) {
    MeasureLoopback(1000.0, MeasureSteps{});  // a tone in wave_out
    // Starts the 16384 samples, about 372 ms, and comes back while they play, so that Record can
    // capture its 8192 samples (186 ms) meanwhile. The output is closed after the capture; closing
    // it earlier could cut the tone off.
    AudioOutAndReturn(16384, wave_out);
    Record(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    AudioOutClose();
    std::vector<double> plot;
    GetPlotYData(mainPanel, MAIN_WAVE_GRAPH, 0, &plot);
    ASSERT_EQ(plot.size(), 2048u);
    int sound = 0;
    for (int n = 0; n < 2048; n++) {
        ASSERT_EQ(plot[n], static_cast<double>(wave[6144 + n]) / 32768.0) << "sample " << n;
        sound += wave[6144 + n] != 0;
    }
    // Guards against a block of zeros, which would satisfy the divisor check above with any
    // divisor.
    EXPECT_GT(sound, 1000) << "the tone was not captured";
}

// What the window says before, and after each kind of measurement the loopback server gives.
TEST_F(Commands, StatusFollowsEachMeasurement) {
    using Command = std::function<void()>;
    struct Row {
        const char *fault;
        Command command;
        MeasurementState state;
        const char *status;  // part of the status line
        const char *note;    // part of the readouts' note
    };
    const std::string dash = "\u2014";
    const Row rows[] = {
        {"before the first measurement", [] {
             StatusStart();
             StatusFindDevices();
         }, STATE_NOTHING_YET,
         "Nothing measured yet", "Nothing measured yet"},
        {"a capture of the idle server is digital silence",
         [] { Record(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0); }, STATE_SILENCE,
         "digital silence", "Digital silence"},
        {"a loopback with the cursor left elsewhere says where the peak is",
         [] {
             Loopback(1000.0);
             // The plot handle is read back because placing a cursor needs it. Bin 5 is far from
             // the tone on bin 46, and the commit at Frequenza then brings readout and note up to
             // date with that position.
             int plot = -1;
             int unused = 0;
             GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &unused);
             SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, plot, 5);
             Frequenza(mainPanel, MAIN_SPECTRUM_GRAPH, EVENT_COMMIT, nullptr, 0, 0);
         }, STATE_GOOD, "Loopback of 990.53 Hz at ", "the largest peak is at 990.53 Hz: Ctrl+G"},
        {"on the peak the note names the measurement", [] { CursorToPeak(); }, STATE_GOOD,
         "Loopback of 990.53 Hz at ", "Peak of the loopback at "},
        {"silence again after a good measurement",
         [] { Record(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0); }, STATE_SILENCE,
         "digital silence", "Digital silence"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        row.command();
        EXPECT_EQ(CurrentState(), row.state);
        std::string status;
        GetCtrlText(mainPanel, MAIN_STATUS, &status);
        EXPECT_NE(status.find(row.status), std::string::npos) << status;
        EXPECT_EQ(status.find("FAILED"), std::string::npos) << status;
        EXPECT_NE(status.find("Input: "), std::string::npos) << "devices named: " << status;
        if (row.state != STATE_NOTHING_YET) {
            EXPECT_NE(status.find("no underruns or overruns"), std::string::npos) << status;
        }
        std::string note;
        GetCtrlText(mainPanel, MAIN_PEAK_STATE, &note);
        EXPECT_NE(note.find(row.note), std::string::npos) << note;
        // Numbers only for a reading; the dash otherwise.
        for (int readout : {MAIN_PEAK_FREQ, MAIN_PEAK_LEVEL}) {
            std::string shown;
            GetCtrlText(mainPanel, readout, &shown);
            if (row.state == STATE_GOOD) {
                EXPECT_NE(shown, dash) << "readout " << readout;
                // The floor used for no power, -100000 dB, must not reach the user as if it were a
                // level.
                EXPECT_EQ(shown.find("-100000"), std::string::npos) << shown;
            } else {
                EXPECT_EQ(shown, dash) << "readout " << readout;
            }
        }
        for (int graph : {MAIN_WAVE_GRAPH, MAIN_SPECTRUM_GRAPH}) {
            // Starts with a text that is not empty, so a mark that could not be read fails the
            // check. Silence is a valid result, so it too leaves the graphs without a mark.
            std::string mark = "(unread)";
            GetGraphMark(mainPanel, graph, &mark);
            EXPECT_EQ(mark, "") << "graph " << graph;
        }
    }
}

// With no power in any bin each one sits at the floor of -100000 dB, and so does the largest.
// Subtracting the largest gives 0 for all 1024 bins, which is why ModuloDB is all zeros here while
// Max shows the silence.
TEST_F(Commands, CaptureOfSilenceShowsTheSilenceDisplay) {
    Record(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(errore, 0);
    for (int n = 0; n < 2048; n++) {
        ASSERT_EQ(RealWave[n], 0.0) << "the idle server delivers digital silence, sample " << n;
    }
    EXPECT_EQ(Max, -100000.0);
    for (int j = 0; j < 1024; j++) {
        ASSERT_EQ(ModuloDB[j], 0.0) << "bin " << j;
    }
    // Without power there is no peak to estimate, so the frequency is that of the cursor's own
    // bin.
    EXPECT_EQ(Readout(MAIN_PEAK_FREQ), CursorIndex() * kBinHz);
    EXPECT_TRUE(std::isfinite(Readout(MAIN_PEAK_LEVEL)));
    EXPECT_EQ(Led(MAIN_RECORD_LED), 0);
}

TEST_F(Commands, EventsOtherThanCommitChangeNothing) {
    Loopback(1000.0);
    // Set after the loopback and to another bin: 1500 Hz would snap to bin 69, about 1485.8 Hz, so
    // a command that ran by mistake would change both the field and the tone.
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1500.0);
    std::vector<int16_t> tone(wave_out, wave_out + 16384);
    std::vector<double> block(RealWave, RealWave + 2048);
    std::vector<double> spectrum(Modulo, Modulo + 1024);
    std::vector<double> wavePlot;
    GetPlotYData(mainPanel, MAIN_WAVE_GRAPH, 0, &wavePlot);
    const double level = Readout(MAIN_PEAK_LEVEL);
    for (int event : {0, EVENT_LEFT_CLICK, EVENT_RIGHT_CLICK, EVENT_CLOSE, 2, 4}) {
        SCOPED_TRACE(event);
        EXPECT_EQ(Record(mainPanel, 0, event, nullptr, 0, 0), 0);
        EXPECT_EQ(Record_play(mainPanel, 0, event, nullptr, 0, 0), 0);
        EXPECT_EQ(Field(), 1500.0);
        EXPECT_TRUE(std::equal(tone.begin(), tone.end(), wave_out));
        EXPECT_TRUE(std::equal(block.begin(), block.end(), RealWave));
        EXPECT_TRUE(std::equal(spectrum.begin(), spectrum.end(), Modulo));
        std::vector<double> plot;
        GetPlotYData(mainPanel, MAIN_WAVE_GRAPH, 0, &plot);
        EXPECT_EQ(plot, wavePlot);
        EXPECT_EQ(Readout(MAIN_PEAK_LEVEL), level);
        EXPECT_EQ(Led(MAIN_PLAY_LED), 0);
        EXPECT_EQ(Led(MAIN_RECORD_LED), 0);
    }
}

// The devices menu on the loopback server, whose host offers devices.
TEST_F(Commands, DevicesMenuListsBothDirectionsDefaultFirst) {
    SetSetting("devices/input", "");
    SetSetting("devices/output", "");
    StatusStart();
    StatusFindDevices();
    std::vector<MenuItemInfo> items;
    ASSERT_GE(GetMenuItems(mainPanel, "Devices", &items), 0);
    ASSERT_GE(items.size(), 2u);
    bool input = false;
    bool output = false;
    for (const MenuItemInfo &item : items) {
        if (item.text.rfind("Input: ", 0) == 0) {
            // The flag is still false only at the first input entry, so the default and its check
            // mark are looked for there and at no later entry.
            if (!input && item.enabled) {
                EXPECT_TRUE(Has(item.text, "system default")) << "default first: " << item.text;
                EXPECT_TRUE(item.checked) << item.text;
            }
            input = true;
        }
        if (item.text.rfind("Output: ", 0) == 0) {
            EXPECT_TRUE(input) << "inputs come first";
            output = true;
        }
    }
    EXPECT_TRUE(input);
    EXPECT_TRUE(output);
}

TEST_F(Commands, ChoosingADeviceIsRememberedAndSaid) {
    // Stores a device name first, so that choosing the default has a stored choice to replace and
    // a status message to clear.
    SetSetting("devices/input", "Unplugged USB mic");
    SetSetting("devices/output", "");
    StatusStart();
    StatusFindDevices();
    std::vector<MenuItemInfo> items;
    ASSERT_GE(GetMenuItems(mainPanel, "Devices", &items), 0);
    int chosen = 0;
    // Takes the first input entry that can be chosen, which is the system default as the list puts
    // it first.
    for (const MenuItemInfo &item : items) {
        if (item.text.rfind("Input: ", 0) == 0 && item.enabled) {
            chosen = item.id;
            break;
        }
    }
    ASSERT_GT(chosen, 0) << "no input device is offered";
    ASSERT_EQ(UserChooseMenuItemId(mainPanel, chosen), 0);
    ProcessPendingEvents();
    char kept[64] = "(unread)";
    EXPECT_EQ(GetSetting("devices/input", kept, sizeof kept), 1);
    EXPECT_STREQ(kept, "") << "the default is remembered as the default";
    const std::string status = StatusText();
    EXPECT_TRUE(Has(status, "The input is now the default device.")) << status;
    EXPECT_FALSE(Has(status, "Unplugged")) << "the old message is gone: " << status;
    // The list is fetched again because the items read earlier describe the menu before the
    // choice.
    ASSERT_GE(GetMenuItems(mainPanel, "Devices", &items), 0);
    for (const MenuItemInfo &item : items) {
        if (item.id == chosen) {
            EXPECT_TRUE(item.checked) << item.text;
        }
    }
}

// The run command marks its private server; the window must not call it a sound card.
TEST_F(Commands, DevicesLineSaysWhenItIsThePrivateLoopbackServer) {
    for (const char *flag : {"1", "0"}) {
        SCOPED_TRACE(flag);
        // Set before the status line is restarted, so that the new text is built with this value.
        setenv("RECORD_PRIVATE_LOOPBACK", flag, 1);
        StatusStart();
        StatusFindDevices();
        const std::string status = StatusText();
        EXPECT_EQ(Has(status, "a private test server, not a sound card"),
                  flag[0] == '1')
            << status;
        EXPECT_TRUE(Has(status, "through ")) << "the host API is named: " << status;
    }
    // Removed so that later tests do not inherit it. The checks in the loop are not fatal, so this
    // line is reached even when one fails.
    unsetenv("RECORD_PRIVATE_LOOPBACK");
}

// The server answers on a process of its own: the line names it once it has, with its rate.
TEST_F(Commands, DevicesLineNamesTheServerAndItsRate) {
    StatusStart();
    StatusFindDevices();
    std::string status = StatusText();
    // Waits up to 3 s, 300 rounds of 10 ms, and stops as soon as the name is there. Events are
    // handled in each round so that the window can take in the answer.
    for (int i = 0; i < 300 && !Has(status, "Sound server: "); i++) {
        ProcessPendingEvents();
        usleep(10000);
        status = StatusText();
    }
    EXPECT_TRUE(Has(status, "Sound server: PulseAudio at ") ||
                Has(status, "Sound server: PipeWire at "))
        << status;
    EXPECT_TRUE(Has(status, " Hz")) << status;
}

}  // namespace
