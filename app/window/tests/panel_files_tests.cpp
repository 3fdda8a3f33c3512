// The program's panel files, loaded by the run-time with the names of the program's callback
// table bound to recording stand-ins: the control map, and the mouse and keys reaching the
// callbacks that the files name.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/Record.h"
#include "platform/toolkit/inspect.h"

namespace {

// "Name:event" for control and panel callbacks, "Name" for menu items, in order.
std::vector<std::string> g_named;
std::vector<CallbackBinding> g_table;

constexpr size_t kMaxCallbacks = 64;

template <size_t I> int StandInControl(int, int, int event, void *, int, int) {
    g_named.push_back(std::string(g_table[I].name) + ":" + std::to_string(event));
    return 0;
}
template <size_t I> int StandInPanel(int, int event, void *, int, int) {
    g_named.push_back(std::string(g_table[I].name) + ":" + std::to_string(event));
    return 0;
}
template <size_t I> void StandInMenu(int, int, void *, int) {
    g_named.push_back(g_table[I].name);
}

// Every name of the program's table, each bound to a stand-in of the same kind.
template <size_t... I> void BuildTable(std::index_sequence<I...>) {
    constexpr CtrlCallbackPtr controls[] = {&StandInControl<I>...};
    constexpr PanelCallbackPtr panels[] = {&StandInPanel<I>...};
    constexpr MenuCallbackPtr menus[] = {&StandInMenu<I>...};
    const std::span<const CallbackBinding> program = record::CallbackTable();
    for (size_t i = 0; i < program.size() && i < kMaxCallbacks; ++i) {
        CallbackBinding b{program[i].name, program[i].function};
        if (std::holds_alternative<CtrlCallbackPtr>(b.function)) b.function = controls[i];
        else if (std::holds_alternative<PanelCallbackPtr>(b.function)) b.function = panels[i];
        else b.function = menus[i];
        g_table.push_back(b);
    }
}

class ProgramPanels : public ::testing::Test {
protected:
    void SetUp() override {
        main = LoadPanel(0, "Record.uir", 1);
        help = LoadPanel(0, "help.uir", 1);
        about = LoadPanel(0, "about.uir", 1);
        ASSERT_GE(main, 0);
        ASSERT_GE(help, 0);
        ASSERT_GE(about, 0);
        DisplayPanel(main);
        ProcessPendingEvents();
        g_named.clear();
    }
    void TearDown() override {
        for (int p : {main, help, about}) HidePanel(p);
    }
    int main = -1, help = -1, about = -1;
};

TEST_F(ProgramPanels, MainPanelHoldsTheControlMap) {
    const std::pair<int, const char *> rows[] = {
        {MAIN_SPECTRUM_GRAPH, "RecGraph"},      {MAIN_PLAY_LED, "RecLed"},
        {MAIN_RECORD_LED, "RecLed"},            {MAIN_WAVE_GRAPH, "RecGraph"},
        {MAIN_PEAK_FREQ, "RecNumericDisplay"},  {MAIN_PEAK_LEVEL, "RecNumericDisplay"},
        {MAIN_TONE_FREQ, "RecNumericEntry"},
    };
    for (const auto &[number, kind] : rows) {
        SCOPED_TRACE(number);
        std::string className;
        ASSERT_EQ(GetCtrlClass(main, number, &className), 0);
        EXPECT_EQ(className, kind);
    }
    // The spectrum has cursor 1 (waiting for a plot), the waveform has none.
    int plot = 0, index = 0;
    EXPECT_EQ(GetGraphCursorIndex(main, MAIN_SPECTRUM_GRAPH, 1, &plot, &index), UI_ERR_NO_PLOT);
    EXPECT_EQ(GetGraphCursorIndex(main, MAIN_WAVE_GRAPH, 1, &plot, &index), UI_ERR_BAD_ARGUMENT);

    // It starts on a bin centre, the tone that plays, and holds one in full.
    double tone = 0;
    GetCtrlVal(main, MAIN_TONE_FREQ, &tone);
    EXPECT_EQ(tone, 990.52734375);
    SetCtrlVal(main, MAIN_TONE_FREQ, 1023 * 44100.0 / 2048);
    GetCtrlVal(main, MAIN_TONE_FREQ, &tone);
    EXPECT_EQ(tone, 22028.466796875);  // enough decimals to hold a bin frequency
    // The limits are the file's: the centres of bins 1 and 1023, the tones that sound.
    double lowest = 0, highest = 0;
    SetCtrlVal(main, MAIN_TONE_FREQ, -1e9);
    GetCtrlVal(main, MAIN_TONE_FREQ, &lowest);
    SetCtrlVal(main, MAIN_TONE_FREQ, 1e9);
    GetCtrlVal(main, MAIN_TONE_FREQ, &highest);
    EXPECT_EQ(lowest, 44100.0 / 2048);
    EXPECT_EQ(highest, 1023 * 44100.0 / 2048);

    // The waveform's x axis reads milliseconds before the first capture too.
    double gain = 0;
    GetCtrlAttribute(main, MAIN_WAVE_GRAPH, ATTR_XAXIS_GAIN, &gain);
    EXPECT_EQ(gain, 1000.0 / 44100.0);
    std::string title, xTitle, yTitle;
    ASSERT_EQ(GetGraphTitles(main, MAIN_WAVE_GRAPH, &title, &xTitle, &yTitle), 0);
    EXPECT_EQ(xTitle, "Time (ms)");
}

TEST_F(ProgramPanels, ControlsReachTheirCallbacks) {
    UserClick(main, MAIN_WAVE_GRAPH, 1);
    UserClick(main, MAIN_WAVE_GRAPH, 2);
    const std::vector<double> spectrum(1024, -50.0);
    PlotY(main, MAIN_SPECTRUM_GRAPH, spectrum.data(), 1024, DATA_DOUBLE, PLOT_THIN_LINE,
          POINT_DOT, LINE_SOLID, 1, COLOR_RED);
    UserMoveCursor(main, MAIN_SPECTRUM_GRAPH, 300);
    EXPECT_EQ(g_named, (std::vector<std::string>{"Zoom:3", "Zoom:5", "Frequenza:3",
                                                 "Frequenza:1"}));
}

TEST_F(ProgramPanels, KeyboardReachesCommandsAndMenuItems) {
    // The Alt mnemonics of the two commands need real keys; the window tests press them.
    EXPECT_EQ(UserPressShortcut(main, "F1"), 0);
    EXPECT_EQ(UserPressShortcut(main, "Ctrl+Q"), 0);
    EXPECT_EQ(g_named, (std::vector<std::string>{"Help", "Exit"}));
    g_named.clear();
    UserClick(main, 2, 1);
    UserClick(main, 3, 1);
    EXPECT_EQ(g_named, (std::vector<std::string>{"Record:3", "Record:1", "Record_play:3",
                                                 "Record_play:1"}));
    g_named.clear();
    EXPECT_EQ(UserChooseMenuItem(main, "About"), 0);
    EXPECT_EQ(g_named, (std::vector<std::string>{"About"}));
}

TEST_F(ProgramPanels, CloseBoxesAndEscReachClose) {
    UserClosePanel(main);
    DisplayPanel(help);
    DisplayPanel(about);
    UserClosePanel(help);
    UserPressShortcut(about, "Esc");
    UserPressShortcut(main, "Esc");  // no close on the main panel
    EXPECT_EQ(g_named, (std::vector<std::string>{"Close:11", "Quit:11", "Quit:11"}));
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
    if (record::CallbackTable().size() > kMaxCallbacks) {
        std::fprintf(stderr, "panel_files_tests: more callbacks than stand-ins\n");
        return 2;
    }
    BuildTable(std::make_index_sequence<kMaxCallbacks>{});
    if (InitUserInterface(argc, argv, g_table) < 0) return 2;
    return RUN_ALL_TESTS();
}
