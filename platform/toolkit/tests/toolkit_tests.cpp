// The run-time in process on Qt's offscreen platform: loading, events, graphs and cursors,
// numeric controls, panels and the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/toolkit/graph.h"
#include "platform/toolkit/inspect.h"
#include "platform/toolkit/internal.h"
#include "platform/toolkit/toolkit.h"

namespace {

// One callback as the toolkit made it, reduced to plain values. The three callbacks below turn
// what they are given into a Call and append it to g_calls, and a test then compares that list
// with the sequence it expects. The defaulted equality covers the four fields, so a field that a
// kind has no use for must be filled with 0 to compare equal.
struct Call {
    char kind;  // 'c' control, 'p' panel, 'm' menu
    int panel;
    int control;  // control number, or menu item
    int event;
    bool operator==(const Call &) const = default;
};
// GoogleTest finds this operator through the type of its argument and uses it when a comparison
// fails. Without it, a mismatch of two call lists would be printed as raw bytes.
std::ostream &operator<<(std::ostream &os, const Call &c) {
    return os << c.kind << "(" << c.panel << "," << c.control << "," << c.event << ")";
}

// Callbacks in the order they arrived, shared by the tests of the process. PanelTest empties it
// before a test body runs; a test without that fixture has to clear it before it relies on the
// contents.
std::vector<Call> g_calls;
// Hooks often capture a test's locals by reference, so the hook must be emptied before a callback
// can run after those locals are gone.
std::function<void(const Call &)> g_hook;  // runs inside the callback
// How many callbacks are running now, and the most seen at once. A maximum of 1 shows that one
// callback had returned before the next began.
int g_depth = 0, g_maxDepth = 0;

// The call is recorded before the hook runs, so a hook that sets off another event can check that
// its own call is still the last in g_calls. The depth is raised around both steps: a callback
// entered from inside a hook would take g_maxDepth to 2.
void Log(const Call &call) {
    ++g_depth;
    g_maxDepth = std::max(g_maxDepth, g_depth);
    g_calls.push_back(call);
    if (g_hook) g_hook(call);
    --g_depth;
}
int OnControl(int panel, int control, int event, void *, int, int) {
    Log({'c', panel, control, event});
    return 0;
}
// A panel event has no control number, so 0 takes its place; expected values such as {'p', panel,
// 0, EVENT_CLOSE} rely on that.
int OnPanel(int panel, int event, void *, int, int) {
    Log({'p', panel, 0, event});
    return 0;
}
// The item number goes where a control's would, and the event is 0 because a menu callback is
// given none. The panel is the last argument here, where the other two callbacks have it first.
void OnMenu(int, int item, void *, int panel) { Log({'m', panel, item, 0}); }

// The names a panel file may bind its callbacks to, with the function for each. A name that is not
// in the table, or one bound to a function of the wrong kind, makes the load fail, as the rows for
// unknown_callback.ui and wrong_kind_callback.ui check. main hands the table to InitUserInterface
// once for the whole process.
const CallbackBinding kTable[] = {
    {"OnControl", &OnControl},
    {"OnPanel", &OnPanel},
    {"OnMenu", &OnMenu},
};

// TOOLKIT_FIXTURES is a string that the build has to define. The slash put in here also serves the
// loader test, which takes the file name to be what follows the last slash.
std::string Fixture(const char *name) { return std::string(TOOLKIT_FIXTURES) + "/" + name; }

// Control numbers as panel.ui gives them, so a change there must be made here as well.
// kCursorGraph has a cursor and kPlainGraph has none; the tests of drags, keys and cursor errors
// depend on that difference.
constexpr int kCursorGraph = 4, kPlainGraph = 7, kButton = 2, kEntry = 10, kDisplay = 8,
              kLed = 5, kStatus = 11;

// Rises from -100 by scale / n a point, so neighbours differ and a shifted or wrong point shows.
// Ramp(4) gives -100, -99.75, -99.5 and -99.25. The product scale * i is formed first and is a
// double, so the division by n is not an integer one.
std::vector<double> Ramp(int n, double scale = 1.0) {
    std::vector<double> y(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) y[static_cast<size_t>(i)] = -100.0 + scale * i / n;
    return y;
}

// Gives a test its own loaded and shown copy of panel.ui and empty records. Panels are hidden
// afterwards but not unloaded, so handles from earlier tests in the same process may still exist,
// and a test must not take its panel for the sole one.
class PanelTest : public ::testing::Test {
protected:
    // The events that showing the panel causes are run before the records are emptied, so the test
    // body starts with the first frame drawn and nothing left over from loading. If the load
    // fails, the assertion ends the set-up and GoogleTest skips the test body.
    void SetUp() override {
        panel = LoadPanel(0, Fixture("panel.ui").c_str(), 1);
        ASSERT_GE(panel, 0);
        DisplayPanel(panel);
        ProcessPendingEvents();
        g_calls.clear();
        g_hook = nullptr;
        g_depth = g_maxDepth = 0;
    }
    // The hook goes first: should hiding the panel set off a callback, a hook left by the test
    // would reach into locals that no longer exist. This also runs when SetUp failed, with the
    // handle still negative.
    void TearDown() override {
        g_hook = nullptr;
        HidePanel(panel);
    }
    // Reaches the Qt widget behind a control number, for input and checks that go past the
    // toolkit's public calls. The panel must be loaded, because the result of FindPanel is used as
    // it comes.
    QWidget *widget(int control) { return toolkit::FindPanel(panel)->control(control); }
    // The cast gives null for a control that is not a graph. The tests use the result without a
    // check, so pass kCursorGraph or kPlainGraph.
    toolkit::Graph *graph(int control) { return dynamic_cast<toolkit::Graph *>(widget(control)); }
    // Returns what PlotY returns: a plot handle above 0, or a negative error code. The array may
    // be a temporary, as in plot(kCursorGraph, Ramp(1024)), because the toolkit keeps its own
    // copy; PlotKeepsItsOwnCopy checks that.
    int plot(int control, const std::vector<double> &y, int pointStyle = POINT_DOT) {
        return PlotY(panel, control, y.data(), static_cast<int>(y.size()), DATA_DOUBLE,
                     PLOT_THIN_LINE, pointStyle, LINE_SOLID, 1, COLOR_RED);
    }
    // The status of the read is dropped. On a graph without a plot this therefore gives the index
    // that waits for the next plot, and no sign of an error; a test that needs the difference
    // calls GetGraphCursorIndex itself.
    int cursor() {
        int handle = 0, index = 0;
        GetGraphCursorIndex(panel, kCursorGraph, 1, &handle, &index);
        return index;
    }
    int panel = -1;
};

// ---- Loading ---------------------------------------------------------------------------

struct LoadFailure {
    const char *fault;
    std::string file;
    // Handed to LoadPanel. 1 names the file's one top-level widget, and another number is a fault
    // in itself.
    int panelNumber;
    // True where the message must give the place as name:line:. False for faults that belong to no
    // line, such as a missing file, an absent panel or a file that is too large.
    bool hasLine;
    // Text the message must contain. It names the cause, so a file refused for some other reason
    // does not pass the row.
    const char *says;
};

// Generated files past the loader's budget, in the build folder, named after the test too:
// tests that make the same file run side by side, each in a process of its own.
std::string Generated(const char *name, const std::string &text) {
    // current_test_info is null while no test is running, hence the fallback name. Two tests ask
    // for deep.ui, and they get two separate files because the test's name is part of the path.
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = std::string(TOOLKIT_OUTPUT) + "/" + (test ? test->name() : "none") +
                             "-" + name;
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.data(), static_cast<qint64>(text.size()));
    // The QFile is a local, so it is flushed and closed as the function returns. A caller that has
    // the path can load the complete text at once.
    return path;
}
const char kHead[] = "<?xml version=\"1.0\"?>\n<ui version=\"4.0\">\n"
                     "<widget class=\"RecPanel\" name=\"P\">\n";
const char kTail[] = "</widget>\n</ui>\n";
// 30 000 nested widgets: what used to end the process on a stack overflow.
std::string DeepFile() {
    std::string text = kHead;
    // 30 000 is over the limit of 20 000 elements too, but the nesting limit of 128 is met long
    // before that many have been read. The message expected from this file is therefore the one
    // about depth.
    for (int i = 0; i < 30000; ++i) text += "<widget class=\"QWidget\">\n";
    for (int i = 0; i < 30000; ++i) text += "</widget>\n";
    return Generated("deep.ui", text + kTail);
}
// 25 000 labels side by side are over the limit of 20 000 elements, yet the file is just three
// levels deep (ui, panel, label), so the nesting limit cannot be what refuses it.
std::string WideFile() {
    std::string text = kHead;
    for (int i = 0; i < 25000; ++i) text += "<widget class=\"QLabel\"/>\n";
    return Generated("wide.ui", text + kTail);
}
// One XML comment of 5 << 20, that is 5 242 880, characters makes the file large while it holds
// only two elements. Neither the element limit nor the nesting limit can then be the cause of the
// refusal, which leaves the size.
std::string HugeFile() {
    return Generated("huge.ui", kHead + std::string("<!--") + std::string(5 << 20, 'x') +
                                    "-->\n" + kTail);
}
// Either widget would be a good panel alone; having a second one is the fault. kHead opens a panel
// that kTail closes, so this file is written out in full instead.
std::string TwoPanelsFile() {
    return Generated("two-panels.ui",
                     "<?xml version=\"1.0\"?>\n<ui version=\"4.0\">\n"
                     "<widget class=\"RecPanel\" name=\"First\"/>\n"
                     "<widget class=\"RecPanel\" name=\"Second\"/>\n</ui>\n");
}

// Runs a table of faulty files through LoadPanel and holds the failure to one form: a negative
// handle and exactly one line on standard error that names the file and the cause. To cover a new
// fault, add a row.
TEST(LoadPanelTest, EveryFaultyFileGivesNegativeHandleAndOneLine) {
    const LoadFailure rows[] = {
        {"missing file", Fixture("does-not-exist.ui"), 1, false, "not found"},
        {"malformed XML", Fixture("malformed.ui"), 1, true, "malformed XML"},
        {"unknown widget class", Fixture("unknown_class.ui"), 1, true, "RecKnob"},
        {"callback not in the table", Fixture("unknown_callback.ui"), 1, true, "NoSuchFunction"},
        {"panel callback on a control", Fixture("wrong_kind_callback.ui"), 1, true,
         "panel callback"},
        {"no top-level widget", Fixture("no_panel.ui"), 1, false, "no panel 1"},
        {"top level is not a panel", Fixture("not_a_panel.ui"), 1, true, "QWidget"},
        {"control number used twice", Fixture("duplicate_control.ui"), 1, true, "twice"},
        {"panel number other than 1", Fixture("panel.ui"), 2, false, "no panel 2"},
        {"two top-level widgets", TwoPanelsFile(), 1, true, "second top-level widget"},
        {"unknown layout class",
         Generated("unknown-layout.ui", kHead + std::string("<widget class=\"QWidget\">"
                                                            "<layout class=\"QFlowLayout\"/>"
                                                            "</widget>\n") + kTail),
         1, true, "QFlowLayout"},
        {"tab stop that names no widget",
         Generated("unknown-tabstop.ui",
                   kHead + std::string("<widget class=\"QLabel\" name=\"a\"/>\n") + "</widget>\n" +
                       "<tabstops><tabstop>a</tabstop><tabstop>gone</tabstop></tabstops>\n</ui>\n"),
         1, true, "\"gone\" is not a widget"},
        {"tab stop named twice",
         Generated("twice-tabstop.ui",
                   kHead + std::string("<widget class=\"QLabel\" name=\"a\"/>\n") + "</widget>\n" +
                       "<tabstops><tabstop>a</tabstop><tabstop>a</tabstop></tabstops>\n</ui>\n"),
         1, true, "named twice"},
        {"nesting past the budget", DeepFile(), 1, true, "nested more than 128 deep"},
        {"elements past the budget", WideFile(), 1, true, "more than 20000 elements"},
        {"size past the budget", HugeFile(), 1, false, "over the budget"},
    };
    for (const LoadFailure &row : rows) {
        SCOPED_TRACE(row.fault);
        // The capture is wrapped around the load alone, so the count of lines below sees what the
        // loader wrote and nothing from the test.
        testing::internal::CaptureStderr();
        const int handle = LoadPanel(0, row.file.c_str(), row.panelNumber);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LT(handle, 0);
        // Counts line ends, so a message without its final line break fails the row just as a
        // second message would.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Cuts the folder off: /out/x-deep.ui becomes x-deep.ui. For a path without a slash, rfind
        // gives npos, and npos + 1 wraps to 0, which keeps the whole string.
        const std::string base = row.file.substr(row.file.rfind('/') + 1);
        EXPECT_NE(err.find(base), std::string::npos) << err;
        EXPECT_NE(err.find(row.says), std::string::npos) << err;
        if (row.hasLine) {
            // The place must read as the name, a colon, digits, a colon and a space. Which line
            // number it is does not matter to this check.
            EXPECT_TRUE(std::regex_search(err, std::regex(base + ":[0-9]+: "))) << err;
        }
    }
}

// Loads the files in a separate process, because a crash on one of them would take the test
// program down with it. The panel program returns 2 when it is refused a panel, so a normal exit
// with 2 tells an orderly refusal from a death by stack overflow.
TEST(LoadPanelTest, FilesPastTheBudgetEndAProgramWithItsCodeNotASignal) {
    for (const std::string &file : {DeepFile(), WideFile(), HugeFile(), TwoPanelsFile()}) {
        SCOPED_TRACE(file);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child starts the user interface before it loads the file. The offscreen platform
        // lets it do so on a machine without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(TOOLKIT_PANEL_PROGRAM, {QString::fromStdString(file)});
        // 30 000 ms is a ceiling for a child that hangs, not a delay. The exit status and code
        // mean something only after the child has ended, so the test stops here if it has not.
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_TRUE(err.contains("LoadPanel: ")) << err.toStdString();
    }
}

// Within the budget, a file as deep as the program's own nesting and then some still loads.
TEST(LoadPanelTest, NestingWithinTheBudgetLoads) {
    // Each of the 25 turns adds three nested elements, widget, layout and item, which makes 75.
    // With ui and the panel above them and the RecLed, its property and the number inside them,
    // the file is 80 elements deep, under the limit of 128.
    std::string text = kHead;
    for (int i = 0; i < 25; ++i) text += "<widget class=\"QWidget\"><layout class=\"QVBoxLayout\"><item>\n";
    text += "<widget class=\"RecLed\"><property name=\"control\" stdset=\"0\"><number>3</number>"
            "</property></widget>\n";
    for (int i = 0; i < 25; ++i) text += "</item></layout></widget>\n";
    const int p = LoadPanel(0, Generated("nested.ui", text + kTail).c_str(), 1);
    ASSERT_GE(p, 0);
    // Setting control 3 proves that the innermost widget was built and given its number, which a
    // valid handle alone would not show.
    EXPECT_EQ(SetCtrlVal(p, 3, 1), 0);
}

TEST(LoadPanelTest, TabStopsOfTheFileSetTheTabOrder) {
    // Created left to right, the file asks for the reverse.
    const std::string file = Generated(
        "tabstops.ui",
        kHead + std::string("<widget class=\"QWidget\" name=\"c\"><layout class=\"QHBoxLayout\">"
                            "<item><widget class=\"RecCommandButton\" name=\"first\"><property name=\"control\" "
                            "stdset=\"0\"><number>1</number></property></widget></item>"
                            "<item><widget class=\"RecCommandButton\" name=\"second\"><property name=\"control\" "
                            "stdset=\"0\"><number>2</number></property></widget></item>"
                            "<item><widget class=\"RecCommandButton\" name=\"third\"><property name=\"control\" "
                            "stdset=\"0\"><number>3</number></property></widget></item>"
                            "</layout></widget>\n</widget>\n"
                            "<tabstops><tabstop>third</tabstop><tabstop>second</tabstop>"
                            "<tabstop>first</tabstop></tabstops>\n</ui>\n"));
    const int handle = LoadPanel(0, file.c_str(), 1);
    ASSERT_GE(handle, 0);
    QWidget *panel = toolkit::FindPanel(handle);
    auto *third = panel->findChild<QWidget *>("third");
    auto *second = panel->findChild<QWidget *>("second");
    auto *first = panel->findChild<QWidget *>("first");
    ASSERT_TRUE(third && second && first);
    // Qt's focus chain also holds widgets that Tab does not stop at, such as the plain container
    // c, so the walk skips them. The chain is a ring: the loop ends as long as one widget in it
    // accepts focus by Tab.
    auto nextStop = [](QWidget *w) {
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    EXPECT_EQ(nextStop(third), second);
    EXPECT_EQ(nextStop(second), first);
}

// The file is a good one, so the refusal can come from the parent alone; 0 is the value the other
// loads pass. The failure must also leave a message on standard error.
TEST(LoadPanelTest, NonZeroParentIsRefused) {
    testing::internal::CaptureStderr();
    EXPECT_LT(LoadPanel(1, Fixture("panel.ui").c_str(), 1), 0);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

// The window title tells which copy was opened. A name found in both places is taken from beside
// the executable, and the working folder is the fallback, so the test has to be run in the folder
// that holds only-working.ui.
TEST(LoadPanelTest, RelativeNameFoundBesideExecutableBeforeWorkingFolder) {
    // relative.ui exists in both folders with different titles; only-working.ui only here.
    const int both = LoadPanel(0, "relative.ui", 1);
    ASSERT_GE(both, 0);
    EXPECT_EQ(toolkit::FindPanel(both)->windowTitle().toStdString(), "beside the executable");
    const int working = LoadPanel(0, "only-working.ui", 1);
    ASSERT_GE(working, 0);
    EXPECT_EQ(toolkit::FindPanel(working)->windowTitle().toStdString(), "in the working folder");
}

// Loading shows nothing, but the controls already exist and hold the file's values. A program can
// thus read and set them before DisplayPanel; the entry gives 1000 here without an event having
// been processed.
TEST(LoadPanelTest, LoadedPanelIsHiddenWithItsControls) {
    const int p = LoadPanel(0, Fixture("panel.ui").c_str(), 1);
    ASSERT_GE(p, 0);
    EXPECT_EQ(IsPanelVisible(p), 0);
    for (int control : {kCursorGraph, kPlainGraph, kButton, kEntry, kDisplay, kLed})
        EXPECT_NE(toolkit::FindPanel(p)->control(control), nullptr) << control;
    double tone = 0;
    EXPECT_EQ(GetCtrlVal(p, kEntry, &tone), 0);
    EXPECT_EQ(tone, 1000.0);
}

// Compares the widgets, layouts and menus built from designer.ui with what that file asks for. The
// numbers and names expected below are the fixture's, so the two have to change together.
TEST(LoadPanelTest, DesignerPropertiesLayoutsAndMenusAreBuiltAsWritten) {
    const int p = LoadPanel(0, Fixture("designer.ui").c_str(), 1);
    ASSERT_GE(p, 0);
    toolkit::Panel *panel = toolkit::FindPanel(p);
    EXPECT_EQ(panel->windowTitle().toStdString(), "Designer & properties");
    EXPECT_EQ(panel->size(), QSize(640, 480));

    // qobject_cast gives null for a layout of another class, so the assertion that follows checks
    // the kind of layout as well as its presence.
    auto *column = qobject_cast<QVBoxLayout *>(panel->centralWidget()->layout());
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->spacing(), 7);
    EXPECT_EQ(column->stretch(0), 2);
    EXPECT_EQ(column->stretch(1), 1);
    const QMargins margins = column->contentsMargins();
    EXPECT_EQ(margins.left(), 3);
    EXPECT_GT(margins.right(), 0);  // not given: the style's
    // The third entry of the column must be a spacer. spacerItem() is null when an entry holds a
    // widget or a layout, so the assertion has to come before the size is read.
    QSpacerItem *gap = column->itemAt(2)->spacerItem();
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->sizeHint(), QSize(10, 33));
    EXPECT_TRUE(gap->expandingDirections() & Qt::Vertical);

    auto *box = panel->findChild<QGroupBox *>("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title().toStdString(), "Readings");
    auto *form = qobject_cast<QFormLayout *>(box->layout());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->verticalSpacing(), 5);
    auto *label = panel->findChild<QLabel *>("levelLabel");
    // A form layout finds its items by row and role. Row 0 has a label beside its field, and row 1
    // has one widget across both columns.
    EXPECT_EQ(form->itemAt(0, QFormLayout::LabelRole)->widget(), label);
    EXPECT_EQ(form->itemAt(0, QFormLayout::FieldRole)->widget(), panel->control(1));
    EXPECT_EQ(form->itemAt(1, QFormLayout::SpanningRole)->widget(), panel->control(2));
    // The buddy is the widget that receives the focus from the label's mnemonic. It has to be the
    // very object that control number 1 leads to.
    EXPECT_EQ(label->buddy(), panel->control(1));
    EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);

    auto *split = panel->findChild<QSplitter *>("split");
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->orientation(), Qt::Horizontal);
    EXPECT_EQ(split->count(), 2);
    auto *scroll = panel->findChild<QScrollArea *>("scroll");
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(scroll->widget(), nullptr);
    EXPECT_EQ(scroll->widget()->objectName().toStdString(), "scrollContents");
    auto *grid = qobject_cast<QGridLayout *>(scroll->widget()->layout());
    ASSERT_NE(grid, nullptr);
    auto *rule = panel->findChild<QFrame *>("rule");
    int row = 0, col = 0, rowSpan = 0, colSpan = 0;
    // getItemPosition takes the item's index in the layout, not the widget, hence the lookup
    // inside the call. The rule is expected in row 1 and column 2, two rows high and one column
    // wide.
    grid->getItemPosition(grid->indexOf(rule), &row, &col, &rowSpan, &colSpan);
    EXPECT_EQ(std::vector<int>({row, col, rowSpan, colSpan}), std::vector<int>({1, 2, 2, 1}));
    EXPECT_EQ(rule->frameShape(), QFrame::VLine);

    ASSERT_NE(panel->menuBar(), nullptr);
    EXPECT_NE(panel->findChild<QStatusBar *>("statusbar"), nullptr);
    // QMainWindow makes an empty status bar of its own when statusBar() is called and there is
    // none. Checking the name shows that the file's bar is the one installed.
    EXPECT_EQ(panel->statusBar()->objectName().toStdString(), "statusbar");
    // A menu bar lists one action for each of its menus, and menu() on that action gives the menu.
    // A submenu hangs in its parent in the same way, which is how Recent is reached further down.
    const QList<QAction *> menus = panel->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    const QList<QAction *> items = menus[0]->menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text().toStdString(), "&Open…");
    EXPECT_EQ(items[0]->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(items[0]->shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_TRUE(items[1]->isSeparator());
    ASSERT_NE(items[2]->menu(), nullptr);
    EXPECT_EQ(items[2]->menu()->title().toStdString(), "&Recent");
}

// ---- Events ----------------------------------------------------------------------------

TEST_F(PanelTest, ButtonClickRaisesLeftClickThenCommit) {
    QTest::mouseClick(widget(kButton), Qt::LeftButton);
    // One click gives two callbacks in this order. Code that carries out a command has to look for
    // EVENT_COMMIT, or it would act on the left click as well.
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kButton, EVENT_LEFT_CLICK},
                                          {'c', panel, kButton, EVENT_COMMIT}}));
}

// The first two presses go through Qt as mouse events and the third through UserClick, where
// button 2 is the right one; both ways must end in the same callback. No commit follows a click on
// this graph, unlike on the button.
TEST_F(PanelTest, LeftAndRightPressesOnGraphRaiseThreeAndFive) {
    QTest::mouseClick(widget(kPlainGraph), Qt::LeftButton);
    QTest::mouseClick(widget(kPlainGraph), Qt::RightButton);
    EXPECT_EQ(UserClick(panel, kPlainGraph, 2), 0);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kPlainGraph, EVENT_LEFT_CLICK},
                                          {'c', panel, kPlainGraph, EVENT_RIGHT_CLICK},
                                          {'c', panel, kPlainGraph, EVENT_RIGHT_CLICK}}));
}

TEST_F(PanelTest, QuickSecondPressIsAClickToo) {
    // What a double click delivers to a widget: the second press comes as a double click.
    QWidget *w = widget(kPlainGraph);
    const QPointF at = QRectF(w->rect()).center();
    const QEvent::Type sequence[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                     QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease};
    for (QEvent::Type type : sequence) {
        // The held buttons in a Qt mouse event describe the state after it, so a release no longer
        // includes the button that was let go.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }
    // Two presses make two clicks: the double-click event counts as a plain press, and the
    // releases add nothing.
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kPlainGraph, EVENT_LEFT_CLICK},
                                          {'c', panel, kPlainGraph, EVENT_LEFT_CLICK}}));
}

// The toolkit reports the close box and does no more. A panel callback that ignores EVENT_CLOSE
// therefore leaves the window open.
TEST_F(PanelTest, CloseBoxRaisesCloseAndLeavesThePanelToTheCallback) {
    EXPECT_EQ(UserClosePanel(panel), 0);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'p', panel, 0, EVENT_CLOSE}}));
    EXPECT_EQ(IsPanelVisible(panel), 1);  // the callback did not hide it
}

// The item is looked up by the name of its callback, and the call has to carry the handle of the
// panel whose menu it is. A name that no item is bound to gives a negative code.
TEST_F(PanelTest, MenuItemRaisesMenuCallbackWithItsPanel) {
    EXPECT_EQ(UserChooseMenuItem(panel, "OnMenu"), 0);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'m', panel, 1, 0}}));
    EXPECT_LT(UserChooseMenuItem(panel, "NotBound"), 0);
}

// Callbacks tell of what the user does. If changes by the program raised them too, a callback that
// sets its own control would set itself off again. Events are processed before the check so that a
// callback merely put in a queue is caught as well.
TEST_F(PanelTest, ChangesMadeByTheProgramRaiseNothing) {
    const std::vector<double> y = Ramp(1024);
    const int handle = plot(kCursorGraph, y);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(SetGraphCursorIndex(panel, kCursorGraph, 1, handle, 300), 0);
    EXPECT_EQ(SetCtrlVal(panel, kEntry, 1234.5), 0);
    EXPECT_EQ(SetCtrlVal(panel, kDisplay, -3.25), 0);
    EXPECT_EQ(SetCtrlVal(panel, kLed, 1), 0);
    EXPECT_EQ(SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, 0, 4096), 0);
    EXPECT_EQ(DeleteGraphPlot(panel, kCursorGraph, ALL_PLOTS, DRAW_NOW), 0);
    ProcessPendingEvents();
    EXPECT_TRUE(g_calls.empty()) << g_calls.size();
}

TEST_F(PanelTest, UserEditOfEntryRaisesOneCommit) {
    // The entry is made of several widgets, and the keys have to go to the line edit inside it, as
    // they would from a keyboard.
    auto *edit = widget(kEntry)->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // With the text selected, typing replaces the old value. Otherwise the digits would be
    // inserted into the text already there.
    edit->selectAll();
    QTest::keyClicks(edit, "2000");
    QTest::keyClick(edit, Qt::Key_Return);
    // Four digits and Enter make one commit, so typing by itself raises nothing.
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kEntry, EVENT_COMMIT}}));
    double tone = 0;
    GetCtrlVal(panel, kEntry, &tone);
    EXPECT_EQ(tone, 2000.0);
}

// A command given while the entry still has the focus must find the number just typed. Several
// ways to give a command are tried, and the hook reads the entry inside the command's own
// callback, which is where a program would read it.
TEST_F(PanelTest, CommandFromTheKeyboardSeesTheValueTyped) {
    auto *button = qobject_cast<QPushButton *>(widget(kButton));
    ASSERT_NE(button, nullptr);
    // choose gives the command, and command is the call it must cause. The hook compares the whole
    // Call, which keeps the entry's own commit apart from the button's: both have the same kind
    // and event.
    struct Row {
        const char *path;
        std::function<void()> choose;
        Call command;
    } rows[] = {
        // A mnemonic clicks the button and leaves the focus in the entry.
        {"mnemonic", [&] { button->click(); }, {'c', panel, kButton, EVENT_COMMIT}},
        {"shortcut", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_G,
                                           Qt::ControlModifier); },
         {'m', panel, 1, 0}},
        {"menu", [&] { UserChooseMenuItem(panel, "OnMenu"); }, {'m', panel, 1, 0}},
    };
    // The turns type 1300, 2300 and 3300, so a value left in the entry by an earlier turn cannot
    // pass for the new one.
    double typed = 300.0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        typed += 1000.0;
        auto *edit = widget(kEntry)->findChild<QLineEdit *>();
        // Keyboard focus belongs to the active window, so the panel is activated first and the
        // test does not depend on what the platform does by itself.
        QApplication::setActiveWindow(toolkit::FindPanel(panel));
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::number(typed));
        ASSERT_TRUE(edit->hasFocus());
        g_calls.clear();
        // A read that fails leaves the variable alone, so -1 afterwards means that the command's
        // callback did not run or could not read the typed text.
        double seen = -1;
        g_hook = [&](const Call &call) {
            if (call == row.command) GetCtrlVal(panel, kEntry, &seen);
        };
        row.choose();
        ProcessPendingEvents();
        g_hook = nullptr;
        EXPECT_EQ(seen, typed);
        // The entry's own commit comes first, as after Enter.
        EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kEntry, EVENT_COMMIT}, row.command}));
    }
    // Nothing typed: the command alone.
    g_calls.clear();
    button->click();
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kButton, EVENT_COMMIT}}));
}

TEST_F(PanelTest, MnemonicCommitsInsideTheKeyEventWithTheButtonShownPressed) {
    auto *button = qobject_cast<QPushButton *>(widget(kButton));
    ASSERT_NE(button, nullptr);
    // Qt's own mnemonic commits about 100 ms later, from a timer; here nothing runs the event
    // loop between the key and the check.
    ASSERT_EQ(UserPressShortcut(panel, "Alt+G"), 0);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kButton, EVENT_COMMIT}}));
    // Seen pressed a moment after the key, then up again without a second commit.
    EXPECT_TRUE(button->isDown());
    // qWaitFor runs the event loop while it waits, and the button needs that to come up again. The
    // 2000 ms are a limit; the wait ends as soon as the button is up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button->isDown(); }, 2000));
    ProcessPendingEvents();
    EXPECT_EQ(g_calls.size(), 1u);
    // A disabled button takes no command from its key.
    button->setEnabled(false);
    g_calls.clear();
    UserPressShortcut(panel, "Alt+G");
    ProcessPendingEvents();
    EXPECT_TRUE(g_calls.empty());
    button->setEnabled(true);
}

// The graph is clicked from inside the button's commit. That click has to be put off: the hook
// finds its own call still last in g_calls, the depth stays at 1, and the graph's call arrives
// after the button's callback has returned.
TEST_F(PanelTest, EventDuringACallbackWaitsUntilItReturns) {
    bool nested = false;
    g_hook = [&](const Call &call) {
        // The flag lets the click happen once, so a further commit of the button could not start
        // another round.
        if (call.control == kButton && call.event == EVENT_COMMIT && !nested) {
            nested = true;
            UserClick(panel, kPlainGraph, 1);  // arrives while this callback runs
            EXPECT_EQ(g_calls.back(), call);
        }
    };
    QTest::mouseClick(widget(kButton), Qt::LeftButton);
    ProcessPendingEvents();
    EXPECT_EQ(g_maxDepth, 1);
    EXPECT_EQ(g_calls.back(), (Call{'c', panel, kPlainGraph, EVENT_LEFT_CLICK}));
}

// ---- The user's view of a graph ----------------------------------------------------------

struct XRange {
    int mode;
    double min, max;
};
// The mode starts at -1 and the range at 0 to 0, so that a failed read does not look like a
// result. The zoom and pan tests rely on the read giving the view as the user has left it, not the
// range the program last set.
XRange ReadX(int panel, int control) {
    XRange r{-1, 0, 0};
    GetAxisScalingMode(panel, control, AXIS_X, &r.mode, &r.min, &r.max);
    return r;
}

// Press, a few moves with the button held, release: what a hand does.
void Drag(QWidget *w, Qt::MouseButton button, QPointF from, QPointF to) {
    // For a press and a release, button is the one that changed and held is the state afterwards;
    // the release therefore passes NoButton as held.
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    };
    send(QEvent::MouseButtonPress, from, button);
    for (int step = 1; step <= 5; ++step) {
        // Five equal steps. For a drag by (100, 7) the first move is at (20, 1.4) from the start
        // and the last is at the end point, so the release brings no further movement.
        const QPointF at = from + (to - from) * (step / 5.0);
        // A move has no button that caused it, hence NoButton, and the pressed one goes into the
        // state. That differs from a press or release, so the send helper is not used here.
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, button,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Tells clicks from the other calls. A cursor drag raises commits, and those must not be counted
// as clicks.
bool AnyClick(const std::vector<Call> &calls) {
    return std::any_of(calls.begin(), calls.end(), [](const Call &c) {
        return c.event == EVENT_LEFT_CLICK || c.event == EVENT_RIGHT_CLICK;
    });
}

// Puts the mouse over a point, turns the wheel and checks three things: the new span, that the
// same value is still under the mouse, and that no callback came. One notch scales the span by
// 0.8, so 2048 becomes 1638.4, two notches give 1310.72, and one notch out takes 1024 to 1280.
TEST_F(PanelTest, WheelZoomsAtTheMouseAndRaisesNoEvent) {
    toolkit::Graph *g = graph(kPlainGraph);
    const struct Row {
        const char *name;
        double from;    // the span before, from 0
        double across;  // where the mouse is, as a fraction of the plotting area's width
        int delta;      // eighths of a degree, 120 a notch
        // In the last row a notch out from 2000 would give 2500, and the program's range of 2048
        // is the limit. The limit is on the width and not the place: the value near 1000 stays
        // under the mouse, which puts the left edge near -24.
        double span;    // after
    } rows[] = {
        {"one notch in, left quarter", 2048, 0.25, 120, 2048 * 0.8},
        {"two notches in, centre", 2048, 0.5, 240, 2048 * 0.8 * 0.8},
        {"one notch out, right edge", 1024, 1.0, -120, 1024 / 0.8},
        {"out no wider than the program's range", 2000, 0.5, -120, 2048},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, 0.0, 2048.0);
        // Zooms about 0 by the ratio of the spans: a row with 1024 uses a factor of 0.5 and starts
        // from a view of 0 to 1024. SetAxisScalingMode before it restores the same program's range
        // for each row.
        g->userZoom(0.0, row.from / 2048.0);  // the view narrower than the program set it
        // Pixels are turned into values by the axis as it was last laid out, so the graph is drawn
        // before the position is worked out and once more before the result is checked.
        g->redrawNow();
        const QRect area = g->axisRect()->rect();
        // The width less 1 keeps a fraction of 1.0 on the last pixel of the plotting area. With
        // the full width the mouse would be one pixel outside it.
        const QPointF at(area.left() + row.across * (area.width() - 1), area.center().y());
        const double under = g->xAxis->pixelToCoord(at.x());
        QWheelEvent wheel(at, g->mapToGlobal(at), QPoint(), QPoint(0, row.delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(g, &wheel);
        const XRange r = ReadX(panel, kPlainGraph);
        EXPECT_EQ(r.mode, SCALE_MANUAL);
        EXPECT_NEAR(r.max - r.min, row.span, 1e-9 * row.span);
        g->redrawNow();
        EXPECT_NEAR(g->xAxis->pixelToCoord(at.x()), under, 1e-9 * 2048) << "moved under the mouse";
    }
    EXPECT_TRUE(g_calls.empty());
}

// A drag moves the view with the mouse and raises no callback. The exception is the left button on
// the graph with a cursor, which the second half checks, together with a press that moves too
// little to be a drag.
TEST_F(PanelTest, DragPansTheViewAndIsNoClick) {
    plot(kCursorGraph, Ramp(1024));
    const struct Row {
        const char *name;
        int control;
        Qt::MouseButton button;
    } rows[] = {
        {"waveform, left", kPlainGraph, Qt::LeftButton},
        {"waveform, right", kPlainGraph, Qt::RightButton},
        {"spectrum, right", kCursorGraph, Qt::RightButton},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        toolkit::Graph *g = graph(row.control);
        SetAxisScalingMode(panel, row.control, AXIS_X, SCALE_MANUAL, 0.0, 1000.0);
        g->redrawNow();
        const QRect area = g->axisRect()->rect();
        // 100 pixels across are far more than Qt's usual drag distance. The 7 pixels down are
        // there because a hand does not move in a straight line, and they must not affect the X
        // axis.
        const QPointF from(area.center()), to = from + QPointF(100, 7);
        const double grabbed = g->xAxis->pixelToCoord(from.x());
        g_calls.clear();
        Drag(g, row.button, from, to);
        const XRange r = ReadX(panel, row.control);
        EXPECT_NEAR(r.max - r.min, 1000.0, 1e-9);
        g->redrawNow();
        // The value that was under the mouse at the press has to be under it at the release.
        EXPECT_NEAR(g->xAxis->pixelToCoord(to.x()), grabbed, 1e-9 * 1000) << "not under the mouse";
        // GoogleTest evaluates the streamed text only when the expectation fails, and in that case
        // the list has a first element, so reading g_calls[0] is in order here.
        EXPECT_TRUE(g_calls.empty()) << g_calls.size() << " events, first " << g_calls[0];
    }
    // The left button on the spectrum is its cursor's, as before: the press is a click, then
    // the cursor follows the drag with its commits; the view stays.
    toolkit::Graph *spectrum = graph(kCursorGraph);
    SetAxisScalingMode(panel, kCursorGraph, AXIS_X, SCALE_MANUAL, 0.0, 1023.0);
    spectrum->redrawNow();
    const QRect area = spectrum->axisRect()->rect();
    g_calls.clear();
    // The drag ends at the centre, which is about point 511 on an axis from 0 to 1023. The check
    // for an index above 300 therefore leaves a wide margin but still fails if the cursor stayed
    // near its start.
    Drag(spectrum, Qt::LeftButton, QPointF(area.left() + 10, area.center().y()),
         QPointF(area.center()));
    EXPECT_EQ(ReadX(panel, kCursorGraph).min, 0.0);
    EXPECT_GT(cursor(), 300);
    ASSERT_GE(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], (Call{'c', panel, kCursorGraph, EVENT_LEFT_CLICK}));
    EXPECT_FALSE(AnyClick(std::vector<Call>(g_calls.begin() + 1, g_calls.end())));
    for (size_t i = 1; i < g_calls.size(); ++i)
        EXPECT_EQ(g_calls[i], (Call{'c', panel, kCursorGraph, EVENT_COMMIT}));
    // A hand that shakes less than the drag distance still clicks, once, on release.
    g_calls.clear();
    QWidget *wave = widget(kPlainGraph);
    Drag(wave, Qt::RightButton, QPointF(wave->rect().center()),
         QPointF(wave->rect().center()) + QPointF(2, 1));
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kPlainGraph, EVENT_RIGHT_CLICK}}));
}

// The rows build on each other, as a key acts on the view the row before it left. Plus halves the
// span about the centre (0 to 2048 becomes 512 to 1536), an arrow shifts by a quarter of the span
// (2048 / 4 = 512), and 0 fits the 2048 points, which are numbered 0 to 2047.
TEST_F(PanelTest, KeysZoomPanAndResetTheViewAndArrowsStillMoveTheCursor) {
    QApplication::setActiveWindow(toolkit::FindPanel(panel));
    plot(kPlainGraph, Ramp(2048));
    const int spectrum = plot(kCursorGraph, Ramp(1024));
    SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, 0.0, 2048.0);
    QWidget *wave = widget(kPlainGraph);
    const struct Row {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double min, max;
    } waveRows[] = {
        {"+ zooms in at the centre", Qt::Key_Plus, Qt::ShiftModifier, 512, 1536},
        {"- zooms out", Qt::Key_Minus, Qt::NoModifier, 0, 2048},
        {"Ctrl+Right pans a quarter", Qt::Key_Right, Qt::ControlModifier, 512, 2560},
        {"Left pans back, no cursor here", Qt::Key_Left, Qt::NoModifier, 0, 2048},
        {"= zooms in as + does", Qt::Key_Equal, Qt::NoModifier, 512, 1536},
        {"0 shows the whole plot", Qt::Key_0, Qt::NoModifier, 0, 2047},
    };
    for (const Row &row : waveRows) {
        SCOPED_TRACE(row.name);
        QTest::keyClick(wave, row.key, row.modifiers);
        const XRange r = ReadX(panel, kPlainGraph);
        // An exact comparison is right here: the views come from halves and quarters of whole
        // numbers, which a double holds without rounding.
        EXPECT_EQ(r.min, row.min);
        EXPECT_EQ(r.max, row.max);
    }
    EXPECT_TRUE(g_calls.empty());

    QWidget *spectrumGraph = widget(kCursorGraph);
    SetGraphCursorIndex(panel, kCursorGraph, 1, spectrum, 100);
    // Where there is a cursor, a plain arrow moves it and Ctrl with an arrow moves the view. On
    // the graph without one the plain arrow pans, as the table above has it.
    QTest::keyClick(spectrumGraph, Qt::Key_Right);
    EXPECT_EQ(cursor(), 101);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kCursorGraph, EVENT_COMMIT}}));
    g_calls.clear();
    QTest::keyClick(spectrumGraph, Qt::Key_Right, Qt::ControlModifier);
    // A quarter of the spectrum's span of 1023, so the view now starts at 255.75.
    EXPECT_EQ(ReadX(panel, kCursorGraph).min, 1023.0 / 4);
    QTest::keyClick(spectrumGraph, Qt::Key_0);
    const XRange whole = ReadX(panel, kCursorGraph);
    EXPECT_EQ(whole.min, 0.0);
    EXPECT_EQ(whole.max, 1023.0);
    QTest::keyClick(spectrumGraph, Qt::Key_Plus);  // at the cursor, which is in view
    const XRange in = ReadX(panel, kCursorGraph);
    // Plus halves the distance from the cursor to either edge. With the cursor at 101 in a view of
    // 0 to 1023, the new view runs from 50.5 to 562.
    EXPECT_EQ(in.min, 101 - 101 * 0.5);
    EXPECT_EQ(in.max, 101 + (1023 - 101) * 0.5);
    EXPECT_EQ(cursor(), 101);
    EXPECT_TRUE(g_calls.empty()) << "a change of view is no commit";
}

// Holding a key down must not take the axis to a range that cannot be drawn. Without a lower
// limit, sixty halvings would shrink a span of 2048 to 2 to the power -49; the view stops at
// kMinUserSpan instead, and on the way out at the program's range.
TEST_F(PanelTest, ViewKeysStopAtTheNarrowestSpanAndStayDrawable) {
    plot(kPlainGraph, Ramp(2048));
    QWidget *wave = widget(kPlainGraph);
    for (int i = 0; i < 60; ++i) QTest::keyClick(wave, Qt::Key_Plus);
    XRange r = ReadX(panel, kPlainGraph);
    EXPECT_NEAR(r.max - r.min, toolkit::Graph::kMinUserSpan, 1e-9);
    for (int i = 0; i < 200; ++i) QTest::keyClick(wave, Qt::Key_Minus);
    r = ReadX(panel, kPlainGraph);
    EXPECT_EQ(r.max - r.min, 2048.0) << "wider than the program's range and the plot";
    graph(kPlainGraph)->redrawNow();
    QTest::keyClick(wave, Qt::Key_0);
    r = ReadX(panel, kPlainGraph);
    EXPECT_EQ(r.min, 0.0);
    EXPECT_EQ(r.max, 2047.0);
    // A view the program made narrower than that is never widened by zooming in.
    SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, 100.0, 102.0);
    QTest::keyClick(wave, Qt::Key_Plus);
    r = ReadX(panel, kPlainGraph);
    EXPECT_EQ(r.min, 100.0);
    EXPECT_EQ(r.max, 102.0);
    // With nothing drawn, 0 returns to the range the program set.
    DeleteGraphPlot(panel, kPlainGraph, ALL_PLOTS, DRAW_NOW);
    SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, 0.0, 4096.0);
    // Zooms in first so that the 0 key has something to undo. Without this step the maximum would
    // read 4096 whether the key worked or not.
    QTest::keyClick(wave, Qt::Key_Plus);
    QTest::keyClick(wave, Qt::Key_0);
    r = ReadX(panel, kPlainGraph);
    EXPECT_EQ(r.max, 4096.0);
}

// Pixels of a colour in one column or row of a picture.
int CountInColumn(const QImage &image, int x, QColor colour, int top, int bottom) {
    int n = 0;
    // The comparison adds 1 for a pixel of exactly this colour, so pixels blended by smoothing are
    // not counted. Both the top and the bottom row belong to the range.
    for (int y = top; y <= bottom; ++y) n += QColor(image.pixel(x, y)) == colour;
    return n;
}

// Compares pictures of a graph with and without the focus. A mark in the palette's highlight
// colour has to fill more than nine tenths of the pixel column at x = 1, and none of it may be
// there while another control has the focus.
TEST_F(PanelTest, EveryGraphTakesTheFocusAndShowsIt) {
    QApplication::setActiveWindow(toolkit::FindPanel(panel));
    for (int control : {kPlainGraph, kCursorGraph}) {
        SCOPED_TRACE(control);
        toolkit::Graph *g = graph(control);
        EXPECT_EQ(g->focusPolicy(), Qt::StrongFocus);
        // Parks the focus on the button so that the first picture shows the graph without it,
        // whatever the turn before left focused.
        widget(kButton)->setFocus(Qt::TabFocusReason);
        const QImage without = g->grab().toImage();
        g->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(g->hasFocus());
        const QImage with = g->grab().toImage();
        const QColor mark = g->palette().color(QPalette::Highlight);
        const int h = with.height();
        EXPECT_GT(CountInColumn(with, 1, mark, 0, h - 1), h * 9 / 10);
        EXPECT_EQ(CountInColumn(without, 1, mark, 0, h - 1), 0);
    }
}

TEST_F(PanelTest, CursorIsACrosshairWithALabelEvenAtTheLeftEdge) {
    // A harmonic's mark is a circle with its number above; the cursor must not read as one,
    // also where its upright line falls on the axis.
    const int handle = plot(kCursorGraph, std::vector<double>(1024, -50.0));
    // A circle at the very point where the cursor stands for index 0, the case in which the two
    // are most easily taken for one another.
    PlotPoint(panel, kCursorGraph, 0, -50.0, POINT_CIRCLE, COLOR_DK_BLUE);
    toolkit::Graph *g = graph(kCursorGraph);
    const QColor colour(0x00, 0x8a, 0x5e);  // the default cursor colour
    // Both ends and the middle of the plot. At the ends the upright line falls on the border of
    // the plotting area, so only the level line and the label are checked there.
    for (int index : {0, 512, 1023}) {
        SCOPED_TRACE(index);
        SetGraphCursorIndex(panel, kCursorGraph, 1, handle, index);
        g->redrawNow();
        const QImage image = g->grab().toImage();
        const QRect area = g->axisRect()->rect();
        // The plot is flat at -50, so the cursor's level line lies at this height for each of the
        // three indexes.
        const int y = static_cast<int>(std::lround(g->yAxis->coordToPixel(-50.0)));
        int across = 0;
        // Rounding can put the line one row higher than computed, so a column counts if either of
        // the two rows has the cursor's colour. The outermost columns are left out because the
        // border of the area lies there.
        for (int x = area.left() + 1; x < area.right(); ++x)
            across += QColor(image.pixel(x, y)) == colour || QColor(image.pixel(x, y - 1)) == colour;
        EXPECT_GT(across, area.width() / 3) << "no level line through the point";
        // The label: a solid patch of the cursor's colour at the top of the plotting area.
        int patch = 0;
        // Searches the top 20 rows over the whole width, because the label's place along the axis
        // depends on where the cursor is.
        for (int py = area.top(); py < area.top() + 20; ++py)
            for (int px = area.left(); px <= area.right(); ++px)
                patch += QColor(image.pixel(px, py)) == colour;
        EXPECT_GT(patch, 100) << "no label";
        if (index == 512) {
            const int x = static_cast<int>(std::lround(g->xAxis->coordToPixel(512)));
            int upright = 0;
            // Takes the best of three neighbouring columns, since the line's position was rounded
            // to a pixel. The search starts 20 rows down so that the label is not counted as part
            // of the line.
            for (int px = x - 1; px <= x + 1; ++px)
                upright = std::max(upright, CountInColumn(image, px, colour, area.top() + 20,
                                                          area.bottom()));
            EXPECT_GT(upright, (area.height() - 20) / 3) << "no full-height line";
        }
    }
}

// ---- Cursor ----------------------------------------------------------------------------

TEST_F(PanelTest, UserMoveLandsOnThePointAndCommits) {
    const int handle = plot(kCursorGraph, Ramp(1024));
    // Covers points next to the ends, the ends themselves and inner ones. The last step jumps from
    // the last point back to the first.
    for (int index : {1, 46, 511, 1022, 1023, 0}) {
        SCOPED_TRACE(index);
        g_calls.clear();
        ASSERT_EQ(UserMoveCursor(panel, kCursorGraph, index), 0);
        int onPlot = 0, at = -1;
        EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), 0);
        EXPECT_EQ(onPlot, handle);
        EXPECT_EQ(at, index);
        // Asks for a commit somewhere among the calls and leaves open how many calls one move may
        // raise. The list was emptied at the top of the turn, so the commit belongs to this move.
        EXPECT_NE(std::find(g_calls.begin(), g_calls.end(),
                            Call{'c', panel, kCursorGraph, EVENT_COMMIT}),
                  g_calls.end());
    }
}

TEST_F(PanelTest, MousePressSnapsToNearestPointInsideThePlot) {
    plot(kCursorGraph, Ramp(1024));
    toolkit::Graph *g = graph(kCursorGraph);
    g->redrawNow();
    const QRect area = g->axisRect()->rect();
    for (int px : {area.left() + 1, area.left() + area.width() / 3, area.right() - 1}) {
        SCOPED_TRACE(px);
        QTest::mousePress(g, Qt::LeftButton, Qt::NoModifier, QPoint(px, area.center().y()));
        QTest::mouseRelease(g, Qt::LeftButton, Qt::NoModifier, QPoint(px, area.center().y()));
        // Points sit at 0, 1, 2 and so on along the axis, so the nearest one is floor(x + 0.5): a
        // press at 340.6 selects point 341. The clamp covers a pixel that lies just outside the
        // first or last point.
        const double x = std::clamp(g->xAxis->pixelToCoord(px), 0.0, 1023.0);
        EXPECT_EQ(cursor(), static_cast<int>(std::floor(x + 0.5)));
    }
    // Beyond the last point (the axis runs to 1023 and the plot has only 100 points).
    DeleteGraphPlot(panel, kCursorGraph, ALL_PLOTS, DRAW_NOW);
    plot(kCursorGraph, Ramp(100));
    QTest::mouseClick(g, Qt::LeftButton, Qt::NoModifier, QPoint(area.right() - 1, area.center().y()));
    EXPECT_EQ(cursor(), 99);
}

// A step that moves the cursor commits once, and a key that cannot move it commits nothing: Left
// at point 0 leaves the count at 3. End goes straight to the last point, 1023.
TEST_F(PanelTest, ArrowKeysStepTheCursorAndCommitEachMove) {
    const int handle = plot(kCursorGraph, Ramp(1024));
    SetGraphCursorIndex(panel, kCursorGraph, 1, handle, 1);
    QTest::keyClick(widget(kCursorGraph), Qt::Key_Right);
    EXPECT_EQ(cursor(), 2);
    QTest::keyClick(widget(kCursorGraph), Qt::Key_Left);
    QTest::keyClick(widget(kCursorGraph), Qt::Key_Left);
    EXPECT_EQ(cursor(), 0);
    EXPECT_EQ(g_calls.size(), 3u);
    QTest::keyClick(widget(kCursorGraph), Qt::Key_Left);  // already at the first point
    EXPECT_EQ(cursor(), 0);
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(UserPressKey(panel, kCursorGraph, Qt::Key_End), 0);
    EXPECT_EQ(cursor(), 1023);
    for (const Call &c : g_calls) EXPECT_EQ(c, (Call{'c', panel, kCursorGraph, EVENT_COMMIT}));
}

// An index outside the plot is brought to the nearer end and the call still succeeds. INT_MIN and
// INT_MAX are among the rows because arithmetic on the index before the clamp could overflow.
TEST_F(PanelTest, ProgramIndexOutOfRangeIsClamped) {
    const int handle = plot(kCursorGraph, Ramp(1024));
    const std::pair<int, int> rows[] = {
        {500, 500}, {-5, 0}, {1024, 1023}, {5000, 1023}, {INT_MIN, 0}, {INT_MAX, 1023}};
    for (auto [asked, expected] : rows) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(SetGraphCursorIndex(panel, kCursorGraph, 1, handle, asked), 0);
        EXPECT_EQ(cursor(), expected);
    }
    EXPECT_TRUE(g_calls.empty());
}

// The index outlives the plot it was set on. With no plot, the read gives UI_ERR_NO_PLOT, a handle
// of -1 and the index still held; the next plot takes that index over, so drawing a new
// measurement keeps the user's place.
TEST_F(PanelTest, CursorGoesOntoTheNewPlotAtTheSameIndex) {
    int onPlot = 0, at = 0;
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), UI_ERR_NO_PLOT);
    EXPECT_EQ(onPlot, -1);
    EXPECT_EQ(at, 0);

    const int first = plot(kCursorGraph, Ramp(1024));
    SetGraphCursorIndex(panel, kCursorGraph, 1, first, 700);
    DeleteGraphPlot(panel, kCursorGraph, ALL_PLOTS, DRAW_NOW);
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), UI_ERR_NO_PLOT);
    EXPECT_EQ(at, 700);

    const int second = plot(kCursorGraph, Ramp(1024));
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), 0);
    EXPECT_EQ(onPlot, second);
    EXPECT_EQ(at, 700);
    EXPECT_EQ(SetGraphCursorIndex(panel, kCursorGraph, 1, first, 3), UI_ERR_NO_PLOT);  // gone
    EXPECT_EQ(cursor(), 700);

    DeleteGraphPlot(panel, kCursorGraph, ALL_PLOTS, DRAW_NOW);
    // Index 700 does not exist in a plot of 100 points, so the cursor goes to the last one, 99.
    const int shorter = plot(kCursorGraph, Ramp(100));
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), 0);
    EXPECT_EQ(onPlot, shorter);
    EXPECT_EQ(at, 99);
    EXPECT_TRUE(g_calls.empty());
}

// With no plot to sit on, the index set waits for the next plot, as the one a plot left does.
TEST_F(PanelTest, CursorIndexSetWithoutAPlotWaitsForTheNext) {
    int onPlot = 0, at = 0;
    // -1 is the handle a read gives when there is no plot, so a program can hand what it read
    // straight back to the setter.
    EXPECT_EQ(SetGraphCursorIndex(panel, kCursorGraph, 1, -1, 300), 0);
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), UI_ERR_NO_PLOT);
    EXPECT_EQ(onPlot, -1);
    EXPECT_EQ(at, 300);
    const int line = plot(kCursorGraph, Ramp(1024));
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), 0);
    EXPECT_EQ(onPlot, line);
    EXPECT_EQ(at, 300);
    // Once a plot carries it, -1 names no plot.
    EXPECT_EQ(SetGraphCursorIndex(panel, kCursorGraph, 1, -1, 5), UI_ERR_NO_PLOT);
    EXPECT_EQ(cursor(), 300);

    DeleteGraphPlot(panel, kCursorGraph, ALL_PLOTS, DRAW_NOW);
    // The lower limit is known without a plot, so -7 becomes 0 at once. The upper one is not: 5000
    // is accepted and comes down to 1023 when a plot of 1024 points arrives.
    EXPECT_EQ(SetGraphCursorIndex(panel, kCursorGraph, 1, -1, -7), 0);
    GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(SetGraphCursorIndex(panel, kCursorGraph, 1, -1, 5000), 0);
    plot(kCursorGraph, Ramp(1024));
    EXPECT_EQ(cursor(), 1023);
    EXPECT_EQ(SetGraphCursorIndex(panel, kPlainGraph, 1, -1, 5), UI_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(g_calls.empty());
}

// The cursor is at 800 on the first plot when that plot is deleted. It passes to the remaining
// one, which has 512 points, and so ends at 511. The deleted handle names nothing afterwards, and
// using it again is an error.
TEST_F(PanelTest, DeletingTheCursorsPlotMovesItToTheFirstPlotLeft) {
    const int a = plot(kCursorGraph, Ramp(1024));
    const int b = plot(kCursorGraph, Ramp(512));
    SetGraphCursorIndex(panel, kCursorGraph, 1, a, 800);
    EXPECT_EQ(DeleteGraphPlot(panel, kCursorGraph, a, DRAW_NOW), 0);
    int onPlot = 0, at = 0;
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), 0);
    EXPECT_EQ(onPlot, b);
    EXPECT_EQ(at, 511);
    EXPECT_EQ(DeleteGraphPlot(panel, kCursorGraph, a, DRAW_NOW), UI_ERR_NO_PLOT);
}

// kCursorGraph has no plot here, yet the second and third read must answer UI_ERR_BAD_ARGUMENT and
// not UI_ERR_NO_PLOT: a bad cursor number or a null output is reported ahead of the missing plot.
TEST_F(PanelTest, CursorOperationsRefuseGraphWithoutCursorAndOtherCursorNumbers) {
    int onPlot = 0, at = 0;
    EXPECT_EQ(GetGraphCursorIndex(panel, kPlainGraph, 1, &onPlot, &at), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 2, &onPlot, &at), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, nullptr, &at), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(UserMoveCursor(panel, kPlainGraph, 3), UI_ERR_WRONG_CONTROL);
}

// ---- Plots -----------------------------------------------------------------------------

TEST_F(PanelTest, PlotKeepsItsOwnCopy) {
    std::vector<double> y = Ramp(2048, 3.0);
    // Negative zero and NaN are the values that a careless copy or comparison loses: -0.0 equals
    // 0.0, and NaN equals nothing, itself included. That is why the copies are compared by their
    // bytes at the end.
    y[17] = -0.0;
    y[18] = std::nan("");
    const std::vector<double> original = y;
    ASSERT_GT(plot(kPlainGraph, y, POINT_NONE), 0);
    std::fill(y.begin(), y.end(), 42.0);  // the caller windows its array in place
    std::vector<double> shown;
    ASSERT_EQ(GetPlotYData(panel, kPlainGraph, 0, &shown), 0);
    ASSERT_EQ(shown.size(), original.size());
    EXPECT_EQ(std::memcmp(shown.data(), original.data(), original.size() * sizeof(double)), 0);
}

// GetPlotYData takes the position in drawing order, not the handle, so position 1 is the second
// plot, with 20 points. Once ALL_PLOTS are deleted, position 0 is empty as well.
TEST_F(PanelTest, PlotsAccumulateUntilDeleted) {
    plot(kPlainGraph, Ramp(10));
    plot(kPlainGraph, Ramp(20));
    EXPECT_EQ(GetPlotCount(panel, kPlainGraph), 2);
    std::vector<double> y;
    GetPlotYData(panel, kPlainGraph, 1, &y);
    EXPECT_EQ(y.size(), 20u);
    EXPECT_EQ(DeleteGraphPlot(panel, kPlainGraph, ALL_PLOTS, DRAW_NOW), 0);
    EXPECT_EQ(GetPlotCount(panel, kPlainGraph), 0);
    EXPECT_EQ(GetPlotYData(panel, kPlainGraph, 0, &y), UI_ERR_NO_PLOT);
}

// Each row breaks one argument of a call that is otherwise valid, so a refusal can be put down to
// that argument. The count at the end shows that a refused plot leaves nothing on the graph.
TEST_F(PanelTest, PlotArgumentsOutsideWhatIsDrawnAreRefused) {
    const std::vector<double> y = Ramp(8);
    struct Row {
        const char *fault;
        const void *data;
        int count, type, pointStyle, frequency, colour;
    } rows[] = {
        {"null array", nullptr, 8, DATA_DOUBLE, POINT_NONE, 1, COLOR_RED},
        {"no points", y.data(), 0, DATA_DOUBLE, POINT_NONE, 1, COLOR_RED},
        {"negative count", y.data(), -3, DATA_DOUBLE, POINT_NONE, 1, COLOR_RED},
        {"not doubles", y.data(), 8, 3, POINT_NONE, 1, COLOR_RED},
        {"unknown point style", y.data(), 8, DATA_DOUBLE, 7, 1, COLOR_RED},
        {"point frequency 0", y.data(), 8, DATA_DOUBLE, POINT_DOT, 0, COLOR_RED},
        {"colour beyond 0xFFFFFF", y.data(), 8, DATA_DOUBLE, POINT_NONE, 1, 0x1000000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_LT(PlotY(panel, kPlainGraph, row.data, row.count, row.type, PLOT_THIN_LINE,
                        row.pointStyle, LINE_SOLID, row.frequency, row.colour),
                  0);
    }
    EXPECT_EQ(GetPlotCount(panel, kPlainGraph), 0);
}

// ---- Axes ------------------------------------------------------------------------------

double Parse(const std::string &label) { return std::stod(label); }

TEST_F(PanelTest, GainMakesLabelsReadMilliseconds) {
    const double gain = 1000.0 / 44100.0;
    ASSERT_EQ(SetCtrlAttribute(panel, kPlainGraph, ATTR_XAXIS_GAIN, gain), 0);
    double back = 0;
    ASSERT_EQ(GetCtrlAttribute(panel, kPlainGraph, ATTR_XAXIS_GAIN, &back), 0);
    EXPECT_EQ(back, gain);

    std::vector<std::string> labels;
    SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, 0.0, 2048.0);
    ASSERT_EQ(GetXAxisTickLabels(panel, kPlainGraph, &labels), 0);
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "10", "20", "30", "40"}));

    // Around index 2048 the labels read about 46.4 ms.
    SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, 2047.0, 2049.0);
    ASSERT_EQ(GetXAxisTickLabels(panel, kPlainGraph, &labels), 0);
    ASSERT_FALSE(labels.empty());
    constexpr double kTolerance = 0.006;  // ms: half the step of the labels there
    bool near = false;
    // The view is 2 samples wide, about 0.045 ms. A label is rounded to the digits it shows, so
    // one at the edge may read slightly outside the range, and the tolerance allows for that.
    for (const std::string &l : labels) {
        EXPECT_GE(Parse(l), 2047.0 * gain - kTolerance) << l;
        EXPECT_LE(Parse(l), 2049.0 * gain + kTolerance) << l;
        near = near || std::fabs(Parse(l) - 2048.0 * gain) <= kTolerance;
    }
    EXPECT_TRUE(near);
}

// A range is read back bit for bit as it was set, also when it is reversed, empty or too small to
// draw. A program that zooms by arithmetic on what it reads therefore loses nothing; what can be
// drawn is a separate matter, tested with DrawableRange below.
TEST_F(PanelTest, AxisRangeReadsBackExactlyAsSet) {
    const double rows[][2] = {{0.0, 2048.0},  {-5.5, 1e300}, {10.0, 0.0},   {3.0, 3.0},
                              {-0.0, 0.0},    {0.0, 4.9e-324}, {1e-300, 2e-300}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r[0] << " .. " << r[1]);
        ASSERT_EQ(SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, r[0], r[1]), 0);
        int mode = -1;
        double min = 1, max = 1;
        ASSERT_EQ(GetAxisScalingMode(panel, kPlainGraph, AXIS_X, &mode, &min, &max), 0);
        EXPECT_EQ(mode, SCALE_MANUAL);
        // The bytes are compared because == takes -0.0 and 0.0 for equal, and the sign of zero has
        // to survive too.
        EXPECT_EQ(std::memcmp(&min, &r[0], sizeof min), 0);
        EXPECT_EQ(std::memcmp(&max, &r[1], sizeof max), 0);
    }
    // NaN and infinities come back as they went in too.
    SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, std::nan(""), -INFINITY);
    int mode = -1;
    double min = 0, max = 0;
    GetAxisScalingMode(panel, kPlainGraph, AXIS_X, &mode, &min, &max);
    EXPECT_TRUE(std::isnan(min));
    EXPECT_EQ(max, -INFINITY);
}

// In automatic mode the limits passed in, 5 and 6, have no effect. The read gives the extent of
// the plot, 0 to 2047 for 2048 points, and the mode stays automatic.
TEST_F(PanelTest, AutoScalingShowsThePlotAndKeepsItsMode) {
    plot(kPlainGraph, Ramp(2048));
    ASSERT_EQ(SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_AUTO, 5.0, 6.0), 0);
    int mode = -1;
    double min = 0, max = 0;
    GetAxisScalingMode(panel, kPlainGraph, AXIS_X, &mode, &min, &max);
    EXPECT_EQ(mode, SCALE_AUTO);
    EXPECT_EQ(min, 0.0);
    EXPECT_EQ(max, 2047.0);
    // A mode the toolkit does not know and an axis it does not scale are refused; the other
    // arguments of both calls are valid.
    EXPECT_LT(SetAxisScalingMode(panel, kPlainGraph, AXIS_X, 7, 0.0, 1.0), 0);
    EXPECT_LT(SetAxisScalingMode(panel, kPlainGraph, 1, SCALE_MANUAL, 0.0, 1.0), 0);
}

// Doubling is exact for a double, so after each step the maximum must equal 2048 times a power of
// two without tolerance. Rounding, a clamp or a narrower type along the way would show at some
// step, and the assertion stops at the first one.
TEST_F(PanelTest, DoublingTheMaximumSixtyTimesReadsPowersOfTwo) {
    SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, 0.0, 2048.0);
    for (int step = 1; step <= 60; ++step) {
        int mode = 0;
        double min = 0, max = 0;
        GetAxisScalingMode(panel, kPlainGraph, AXIS_X, &mode, &min, &max);
        SetAxisScalingMode(panel, kPlainGraph, AXIS_X, mode, min, max * 2.0);
        GetAxisScalingMode(panel, kPlainGraph, AXIS_X, &mode, &min, &max);
        ASSERT_EQ(max, std::ldexp(2048.0, step)) << step;
    }
}

// Takes 7 gains with 12 ranges, 84 combinations, through labelling and drawing. The danger is a
// tick loop that does not end because its step is zero, NaN or lost in rounding: near 1e17
// neighbouring doubles are 16 apart, so adding 1 changes nothing.
TEST_F(PanelTest, DegenerateRangesAndGainsDrawWithoutHanging) {
    plot(kPlainGraph, Ramp(2048));
    const double huge = DBL_MAX, tiny = DBL_TRUE_MIN;
    const double ranges[][2] = {{NAN, NAN},     {INFINITY, -INFINITY}, {-INFINITY, INFINITY},
                                {5.0, 5.0},     {10.0, 0.0},           {0.0, tiny},
                                {-huge, huge},  {0.0, huge},           {huge, huge},
                                {1e17, 1e17 + 64.0}, {NAN, 1.0},       {0.0, NAN}};
    const double gains[] = {1000.0 / 44100.0, 0.0, NAN, INFINITY, -1.0, 1e-300, 1e300};
    const std::string image = std::string(TOOLKIT_OUTPUT) + "/degenerate.png";
    for (double gain : gains) {
        SetCtrlAttribute(panel, kPlainGraph, ATTR_XAXIS_GAIN, gain);
        for (const auto &r : ranges) {
            SCOPED_TRACE(testing::Message() << "gain " << gain << ", " << r[0] << " .. " << r[1]);
            ASSERT_EQ(SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, r[0], r[1]), 0);
            std::vector<std::string> labels;
            ASSERT_EQ(GetXAxisTickLabels(panel, kPlainGraph, &labels), 0);
            // A ceiling on the number of labels. A count beyond it would mean that the tick step
            // had collapsed against the range.
            EXPECT_LE(labels.size(), 20u);
            // Saving the image draws the whole panel inside the call, so a hang or an error
            // belongs to the combination named in the trace.
            ASSERT_EQ(SavePanelImage(panel, image.c_str()), 0);
        }
    }
}

// Goes out a hundred steps, in two hundred and out a hundred again. The maximum starts at 2048,
// which is 2 to the power 11, and passes 2 to the 111 and 2 to the -89 before it must be exactly
// 2048 once more.
TEST_F(PanelTest, HundredZoomStepsEachWayDrawAndReadBackExactly) {
    SetCtrlAttribute(panel, kPlainGraph, ATTR_XAXIS_GAIN, 1000.0 / 44100.0);
    SetAxisScalingMode(panel, kPlainGraph, AXIS_X, SCALE_MANUAL, 0.0, 2048.0);
    plot(kPlainGraph, Ramp(2048));
    const std::string image = std::string(TOOLKIT_OUTPUT) + "/zoom.png";
    // Each step works as a program's zoom command would: read the range, scale the maximum, set it
    // with the mode that was read. Labels and picture are made once after the steps, when the
    // range is at its extreme.
    auto zoom = [&](double factor, int steps) {
        for (int i = 0; i < steps; ++i) {
            int mode = 0;
            double min = 0, max = 0;
            GetAxisScalingMode(panel, kPlainGraph, AXIS_X, &mode, &min, &max);
            SetAxisScalingMode(panel, kPlainGraph, AXIS_X, mode, min, max * factor);
        }
        std::vector<std::string> labels;
        GetXAxisTickLabels(panel, kPlainGraph, &labels);
        EXPECT_EQ(SavePanelImage(panel, image.c_str()), 0);
    };
    int mode = 0;
    double min = 0, max = 0;
    zoom(2.0, 100);
    GetAxisScalingMode(panel, kPlainGraph, AXIS_X, &mode, &min, &max);
    EXPECT_EQ(max, std::ldexp(2048.0, 100));
    zoom(0.5, 200);
    GetAxisScalingMode(panel, kPlainGraph, AXIS_X, &mode, &min, &max);
    EXPECT_EQ(max, std::ldexp(2048.0, -100));
    zoom(2.0, 100);
    GetAxisScalingMode(panel, kPlainGraph, AXIS_X, &mode, &min, &max);
    EXPECT_EQ(max, 2048.0);
}

// Whatever limits it is given, DrawableRange has to answer with finite ones in ascending order and
// some width between them. At DBL_MAX there is no larger finite number, so such a range cannot be
// widened upwards. A reversed range is turned round: 10 to 0 is drawn as 0 to 10.
TEST(DrawableRangeTest, AlwaysFiniteOrderedAndNotEmpty) {
    const double rows[][2] = {{NAN, NAN}, {INFINITY, -INFINITY}, {1.0, 1.0}, {2.0, -2.0},
                              {DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}, {0.0, DBL_TRUE_MIN}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r[0] << " .. " << r[1]);
        const QCPRange drawn = toolkit::DrawableRange(r[0], r[1]);
        EXPECT_TRUE(std::isfinite(drawn.lower) && std::isfinite(drawn.upper));
        EXPECT_GT(drawn.upper, drawn.lower);
        EXPECT_TRUE(QCPRange::validRange(drawn));
    }
    const QCPRange inverted = toolkit::DrawableRange(10.0, 0.0);
    EXPECT_EQ(inverted.lower, 0.0);
    EXPECT_EQ(inverted.upper, 10.0);
}

// ---- Numeric controls and indicators ----------------------------------------------------

TEST_F(PanelTest, EntryShowsABinFrequencyInFull) {
    std::string text;
    GetCtrlText(panel, kEntry, &text);
    EXPECT_EQ(text, "1000 Hz");
    // This number needs eight decimals to be written in full. An entry that rounded for display
    // would show a different text and could read back a different value.
    ASSERT_EQ(SetCtrlVal(panel, kEntry, 990.52734375), 0);
    GetCtrlText(panel, kEntry, &text);
    EXPECT_EQ(text, "990.52734375 Hz");
    double value = 0;
    GetCtrlVal(panel, kEntry, &value);
    EXPECT_EQ(value, 990.52734375);
}

// What is typed stays as typed: no keystroke is dropped and nothing is clamped, fixed up or
// replaced by the last good value; the program reads the text as shown, pending input included.
TEST_F(PanelTest, TypedEntryTextIsKeptAndReadAsShown) {
    struct Row {
        const char *typed;
        int status;    // of GetCtrlVal(double *)
        double value;  // when read
    };
    const Row rows[] = {
        {"30000", UI_ERR_BAD_VALUE, 0},  // above the maximum: not 3000, not clamped
        {"1e3", 0, 1000.0},              // an exponent, not "13"
        {"-5", UI_ERR_BAD_VALUE, 0},
        {"", UI_ERR_BAD_VALUE, 0},
        {"abc", UI_ERR_BAD_VALUE, 0},
        {"inf", UI_ERR_BAD_VALUE, 0},
        {"nan", UI_ERR_BAD_VALUE, 0},
        {"22050.5", UI_ERR_BAD_VALUE, 0},
        {"22050", 0, 22050.0},
        {"0", 0, 0.0},
        {" 2.5e-1 Hz", 0, 0.25},  // the suffix as shown
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed);
        ASSERT_EQ(UserTypeText(panel, kEntry, row.typed), 0);
        // A refused read must not touch the variable, and -1 is a value that no row expects to
        // read.
        double value = -1;
        EXPECT_EQ(GetCtrlVal(panel, kEntry, &value), row.status);
        EXPECT_EQ(value, row.status == 0 ? row.value : -1.0) << "read a value it does not hold";
        char text[32] = "x";
        // Reading the entry as text succeeds even where reading it as a number does not, so a
        // program can tell the user what was typed.
        EXPECT_EQ(GetCtrlVal(panel, kEntry, text, sizeof text), 0);
        EXPECT_STREQ(text, row.typed);
        std::string shown;
        GetCtrlText(panel, kEntry, &shown);
        EXPECT_EQ(shown, row.typed);
    }
    // Leaving the field commits it, and keeps the text too.
    UserTypeText(panel, kEntry, "30000");
    g_calls.clear();
    widget(kButton)->setFocus();
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kEntry, EVENT_COMMIT}}));
    std::string shown;
    GetCtrlText(panel, kEntry, &shown);
    EXPECT_EQ(shown, "30000");
}

// Enter commits even when nothing changed; leaving the field commits only changed text; an
// arrow steps from the value shown (typed or not) by the step and commits.
TEST_F(PanelTest, EntryCommitsOnEnterArrowsAndLeavingWithChanges) {
    constexpr int kReturn = Qt::Key_Return;
    // The whole list is compared, so a case that commits must do it exactly once and raise nothing
    // else.
    const std::vector<Call> commit = {{'c', panel, kEntry, EVENT_COMMIT}};
    ASSERT_EQ(SetCtrlVal(panel, kEntry, 1000.0), 0);
    g_calls.clear();
    ASSERT_EQ(UserPressKey(panel, kEntry, kReturn), 0);
    EXPECT_EQ(g_calls, commit) << "Enter on an unchanged value";
    g_calls.clear();
    UserPressKey(panel, kEntry, kReturn);
    EXPECT_EQ(g_calls, commit) << "Enter again";

    g_calls.clear();
    widget(kButton)->setFocus();
    EXPECT_TRUE(g_calls.empty()) << "leaving with nothing changed";

    g_calls.clear();
    UserTypeText(panel, kEntry, "1e3");
    UserPressKey(panel, kEntry, kReturn);
    EXPECT_EQ(g_calls, commit) << "Enter on the same value typed otherwise";
    g_calls.clear();
    widget(kButton)->setFocus();
    EXPECT_TRUE(g_calls.empty()) << "Enter had committed it";

    struct Row {
        const char *typed;
        int key;
        const char *shown;
    };
    // The rows run in order, and the one with abc depends on the row before it: that step ended at
    // 999.25, and one up gives 1000.25. For 30000 the step starts from the limit, 22050 - 1 =
    // 22049. At 22050 there is no step up, so the typed text stays, without its unit.
    const Row rows[] = {
        {"1000.25", Qt::Key_Up, "1001.25 Hz"},  // from the typed value, by the step of 1
        {"1000.25", Qt::Key_Down, "999.25 Hz"},
        {"abc", Qt::Key_Up, "1000.25 Hz"},  // no number: from the value stepped to last
        {"30000", Qt::Key_Down, "22049 Hz"},  // from the limit
        {"22050", Qt::Key_Up, "22050"},       // at the limit: nothing to step
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed);
        UserTypeText(panel, kEntry, row.typed);
        g_calls.clear();
        UserPressKey(panel, kEntry, row.key);
        std::string shown;
        GetCtrlText(panel, kEntry, &shown);
        EXPECT_EQ(shown, row.shown);
        // Text that is still as it was typed means that no step was taken, and then there must be
        // no commit either.
        if (std::strcmp(row.shown, row.typed) == 0)
            EXPECT_TRUE(g_calls.empty());
        else
            EXPECT_EQ(g_calls, commit);
    }
}

// Designer writes the value after the limits, but a file edited by hand may not.
TEST_F(PanelTest, EntryLimitsSetAfterItsValueHoldIt) {
    // Uses the entry widget without a panel, to control the order in which value and limits
    // arrive. The value 50 is pulled down to the new maximum of 10 and then up to the new minimum
    // of 20.
    toolkit::NumericEntry entry;
    entry.setValue(50.0);
    entry.setMaximum(10.0);
    double value = -1;
    EXPECT_EQ(entry.number(&value), 0);
    EXPECT_EQ(value, 10.0);
    entry.setMinimum(20.0);
    EXPECT_EQ(entry.number(&value), 0);
    EXPECT_EQ(value, 20.0);
    entry.setMaximum(std::nan(""));
    // The minimum of 20 was above the maximum of 10 when it was set, and the maximum now reads 20:
    // the limits do not stay crossed, and NaN does not become a limit.
    EXPECT_EQ(entry.maximum(), 20.0);
}

// A number set by the program is clamped to the limits of 0 and 22050, infinity included, whereas
// typed text outside them is kept and refused when it is read. NaN has no place in any order, so
// it cannot be clamped: setting it is an error and the value before it stays.
TEST_F(PanelTest, EntryKeepsToItsLimitsAndRefusesNaN) {
    const std::pair<double, double> rows[] = {
        {30000.0, 22050.0}, {-1.0, 0.0}, {INFINITY, 22050.0}, {22050.0, 22050.0}};
    for (auto [set, expected] : rows) {
        SCOPED_TRACE(set);
        SetCtrlVal(panel, kEntry, set);
        double value = -1;
        GetCtrlVal(panel, kEntry, &value);
        EXPECT_EQ(value, expected);
    }
    EXPECT_EQ(SetCtrlVal(panel, kEntry, std::nan("")), UI_ERR_BAD_ARGUMENT);
    double value = -1;
    GetCtrlVal(panel, kEntry, &value);
    EXPECT_EQ(value, 22050.0);
}

TEST_F(PanelTest, DisplayHoldsAnyDoubleAndIntReadsNeverCastBlindly) {
    struct Row {
        double value;
        const char *text;
        int intStatus;
        int asInt;
    } rows[] = {
        {-INFINITY, "-inf dB", UI_ERR_BAD_ARGUMENT, 0}, {NAN, "NaN dB", UI_ERR_BAD_ARGUMENT, 0},
        {1e12, "1000000000000.00 dB", UI_ERR_BAD_ARGUMENT, 0}, {2.9, "2.90 dB", 0, 2},
        {-2.9, "-2.90 dB", 0, -2}, {-0.000002, "0.00 dB", 0, 0}, {-0.0, "0.00 dB", 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_EQ(SetCtrlVal(panel, kDisplay, row.value), 0);
        std::string text;
        GetCtrlText(panel, kDisplay, &text);
        EXPECT_EQ(text, row.text);
        double back = 0;
        GetCtrlVal(panel, kDisplay, &back);
        // Compared by bytes so that NaN matches itself and -0.0 is told from 0.0.
        EXPECT_EQ(std::memcmp(&back, &row.value, sizeof back), 0);
        int asInt = 0;
        EXPECT_EQ(GetCtrlVal(panel, kDisplay, &asInt), row.intStatus);
        if (row.intStatus == 0) {
            EXPECT_EQ(asInt, row.asInt);
        }
    }
}

TEST_F(PanelTest, LedTakesIntAndReadsBack) {
    int on = -1;
    GetCtrlVal(panel, kLed, &on);
    EXPECT_EQ(on, 0);
    SetCtrlVal(panel, kLed, 1);
    GetCtrlVal(panel, kLed, &on);
    EXPECT_EQ(on, 1);
    std::string text;
    GetCtrlText(panel, kLed, &text);
    EXPECT_EQ(text, "on");
    SetCtrlVal(panel, kLed, 0);
    GetCtrlVal(panel, kLed, &on);
    EXPECT_EQ(on, 0);
}

// Counts paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false passes the event on, so the watched widget still paints itself; true would
    // swallow the paint.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A display with nothing to read shows a dash, never a number that looks like a reading; the
// number it holds is kept, and the next number set is shown.
TEST_F(PanelTest, DisplayWithNoValueShowsADashAndKeepsItsNumber) {
    using Step = std::function<int()>;
    // The rows run in order on one display, and each one expects the state left by those before
    // it. The number 2.9 stays underneath the dash, and switching the attribute off brings it
    // back.
    struct Row {
        const char *step;
        Step act;
        const char *text;  // shown
        double held;       // GetCtrlVal
        double noValue;    // GetCtrlAttribute
    };
    const Row rows[] = {
        {"a number", [&] { return SetCtrlVal(panel, kDisplay, 2.9); }, "2.90 dB", 2.9, 0.0},
        {"no value", [&] { return SetCtrlAttribute(panel, kDisplay, ATTR_NO_VALUE, 1.0); },
         "\u2014", 2.9, 1.0},
        {"no value again", [&] { return SetCtrlAttribute(panel, kDisplay, ATTR_NO_VALUE, 1.0); },
         "\u2014", 2.9, 1.0},
        {"the number shown again", [&] {
             return SetCtrlAttribute(panel, kDisplay, ATTR_NO_VALUE, 0.0);
         }, "2.90 dB", 2.9, 0.0},
        {"no value for minus infinity", [&] {
             SetCtrlVal(panel, kDisplay, -INFINITY);
             return SetCtrlAttribute(panel, kDisplay, ATTR_NO_VALUE, 1.0);
         }, "\u2014", -INFINITY, 1.0},
        {"the next number clears it", [&] { return SetCtrlVal(panel, kDisplay, -3.25); },
         "-3.25 dB", -3.25, 0.0},
        {"NaN is no answer", [&] {
             const int status = SetCtrlAttribute(panel, kDisplay, ATTR_NO_VALUE, NAN);
             // The loop expects 0 from a step, so the refusal wanted here is turned into 0 and
             // another answer into -100.
             return status == UI_ERR_BAD_ARGUMENT ? 0 : -100;
         }, "-3.25 dB", -3.25, 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.step);
        ASSERT_EQ(row.act(), 0);
        std::string text;
        GetCtrlText(panel, kDisplay, &text);
        EXPECT_EQ(text, row.text);
        double held = 0.0, noValue = -1.0;
        GetCtrlVal(panel, kDisplay, &held);
        EXPECT_EQ(held, row.held);
        EXPECT_EQ(GetCtrlAttribute(panel, kDisplay, ATTR_NO_VALUE, &noValue), 0);
        EXPECT_EQ(noValue, row.noValue);
    }
    PaintCounter counter;
    widget(kDisplay)->installEventFilter(&counter);
    SetCtrlAttribute(panel, kDisplay, ATTR_NO_VALUE, 1.0);  // no event loop runs in between
    EXPECT_GE(counter.paints, 1);
    widget(kDisplay)->removeEventFilter(&counter);
}

// An attribute fits certain kinds of control: ATTR_NO_VALUE the numeric display, ATTR_XAXIS_GAIN a
// graph and ATTR_DIMMED a button. Three errors are kept apart: a known attribute on another kind
// of control, an attribute the toolkit does not know, and a control number the panel does not
// have.
TEST_F(PanelTest, AttributesApplyToTheirKindsOnly) {
    double value = 0.0;
    for (int control : {kEntry, kLed, kCursorGraph, kButton, kStatus}) {
        SCOPED_TRACE(control);
        EXPECT_EQ(SetCtrlAttribute(panel, control, ATTR_NO_VALUE, 1.0), UI_ERR_WRONG_CONTROL);
        EXPECT_EQ(GetCtrlAttribute(panel, control, ATTR_NO_VALUE, &value), UI_ERR_WRONG_CONTROL);
    }
    EXPECT_EQ(SetCtrlAttribute(panel, kDisplay, ATTR_XAXIS_GAIN, 2.0), UI_ERR_WRONG_CONTROL);
    EXPECT_EQ(SetCtrlAttribute(panel, kDisplay, 9999, 1.0), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(GetCtrlAttribute(panel, kDisplay, ATTR_NO_VALUE, nullptr), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(SetCtrlAttribute(panel, kPlainGraph, ATTR_XAXIS_GAIN, 0.5), 0);
    EXPECT_EQ(GetCtrlAttribute(panel, kPlainGraph, ATTR_XAXIS_GAIN, &value), 0);
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(SetCtrlAttribute(panel, 99, ATTR_NO_VALUE, 1.0), UI_ERR_BAD_CONTROL);
    for (int control : {kEntry, kLed, kCursorGraph, kDisplay, kStatus}) {
        SCOPED_TRACE(control);
        EXPECT_EQ(SetCtrlAttribute(panel, control, ATTR_DIMMED, 1.0), UI_ERR_WRONG_CONTROL);
    }
}

// A dimmed button takes neither a click nor its mnemonic, and says so when asked.
TEST_F(PanelTest, DimmedButtonTakesNoCommand) {
    auto *button = qobject_cast<QPushButton *>(widget(kButton));
    ASSERT_NE(button, nullptr);
    double dimmed = -1;
    ASSERT_EQ(GetCtrlAttribute(panel, kButton, ATTR_DIMMED, &dimmed), 0);
    EXPECT_EQ(dimmed, 0.0);
    ASSERT_EQ(SetCtrlAttribute(panel, kButton, ATTR_DIMMED, 1.0), 0);
    GetCtrlAttribute(panel, kButton, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1.0);
    EXPECT_FALSE(button->isEnabled());
    g_calls.clear();
    UserClick(panel, kButton, 1);
    UserPressShortcut(panel, "Alt+G");
    ProcessPendingEvents();
    // Only commits are ruled out while the button is dimmed; whether the press itself is reported
    // is left open. The full sequence is checked below, once the button works again.
    for (const Call &call : g_calls) EXPECT_NE(call.event, EVENT_COMMIT) << "a dimmed button committed";
    EXPECT_EQ(SetCtrlAttribute(panel, kButton, ATTR_DIMMED, std::nan("")), UI_ERR_BAD_ARGUMENT);
    ASSERT_EQ(SetCtrlAttribute(panel, kButton, ATTR_DIMMED, 0.0), 0);
    g_calls.clear();
    UserClick(panel, kButton, 1);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'c', panel, kButton, EVENT_LEFT_CLICK},
                                          {'c', panel, kButton, EVENT_COMMIT}}));
}

// The file's items are found by the callback they are bound to, and can then be disabled.
TEST_F(PanelTest, MenuItemFoundByItsCallbackName) {
    const int item = FindMenuItem(panel, "OnMenu");
    ASSERT_GT(item, 0);
    // The id found by name serves the same calls as one from NewMenuItem. That it is above 0 was
    // asserted first, because the errors are negative and must not be passed on as an item.
    ASSERT_EQ(SetMenuItemEnabled(panel, item, 0), 0);
    std::vector<MenuItemInfo> items;
    ASSERT_EQ(GetMenuItems(panel, "Menu", &items), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, item);
    EXPECT_FALSE(items[0].enabled);
    g_calls.clear();
    // Choosing a disabled item is an error with a code of its own, different from the one
    // FindMenuItem gives for an unknown name, and the callback does not run.
    EXPECT_EQ(UserChooseMenuItem(panel, "OnMenu"), UI_ERR_WRONG_CONTROL);
    EXPECT_TRUE(g_calls.empty());
    SetMenuItemEnabled(panel, item, 1);
    EXPECT_EQ(UserChooseMenuItem(panel, "OnMenu"), 0);

    EXPECT_EQ(FindMenuItem(panel, "NotBound"), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FindMenuItem(panel, ""), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FindMenuItem(panel, nullptr), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(FindMenuItem(9999, "OnMenu"), UI_ERR_BAD_PANEL);
    // A control's callback names no menu item.
    EXPECT_EQ(FindMenuItem(panel, "OnControl"), UI_ERR_BAD_ARGUMENT);
}

// A program may compute for a while after setting a value without running the event loop, and the
// screen would then go on showing the old one. A paint counted with no event processing in between
// proves that the drawing happens inside the call.
TEST_F(PanelTest, SetCtrlValIsDrawnBeforeItReturns) {
    for (int control : {kLed, kDisplay, kEntry}) {
        SCOPED_TRACE(control);
        PaintCounter counter;
        widget(control)->installEventFilter(&counter);
        SetCtrlVal(panel, control, 1);  // no event loop runs in between
        EXPECT_GE(counter.paints, 1);
        widget(control)->removeEventFilter(&counter);
    }
    PaintCounter counter;
    widget(kStatus)->installEventFilter(&counter);
    SetCtrlVal(panel, kStatus, "Capturing…");
    EXPECT_GE(counter.paints, 1);
    widget(kStatus)->removeEventFilter(&counter);
}

// Each call has one thing wrong with it, so the code tells which: the panel handle, the control
// number, the kind of control or another argument.
TEST_F(PanelTest, OperationsOnTheWrongControlOrHandleFail) {
    double d = 0;
    const std::vector<double> y = Ramp(4);
    EXPECT_EQ(SetCtrlVal(panel, kCursorGraph, 1.0), UI_ERR_WRONG_CONTROL);
    EXPECT_EQ(GetCtrlVal(panel, kButton, &d), UI_ERR_WRONG_CONTROL);
    EXPECT_EQ(PlotY(panel, kLed, y.data(), 4, DATA_DOUBLE, 0, 0, 0, 1, 0), UI_ERR_WRONG_CONTROL);
    EXPECT_EQ(SetCtrlAttribute(panel, kPlainGraph, 9999, 1.0), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(GetCtrlVal(panel, 99, &d), UI_ERR_BAD_CONTROL);
    EXPECT_EQ(GetCtrlVal(9999, kLed, &d), UI_ERR_BAD_PANEL);
    EXPECT_EQ(GetCtrlVal(panel, kLed, static_cast<double *>(nullptr)), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(DisplayPanel(-1), UI_ERR_BAD_PANEL);
    EXPECT_EQ(HidePanel(9999), UI_ERR_BAD_PANEL);
}


// ---- Text, marks, extra plots ----------------------------------------------------------

TEST_F(PanelTest, TextMessageShowsTheTextAsGivenAndCopiesItBackBounded) {
    char text[64] = {};
    ASSERT_EQ(GetCtrlVal(panel, kStatus, text, sizeof text), 0);
    EXPECT_STREQ(text, "Nothing measured yet");  // from the file
    // Texts that a label might alter: one with a line break, one that looks like markup, an empty
    // one and one with letters outside ASCII. Each has to be the same when read back and when
    // asked for as shown.
    const char *rows[] = {"Capture: 8192 samples at 05:12:03, no underrun",
                          "Loopback failed: start: Device unavailable\nplayback stopped",
                          "<b>not markup</b> & 50 %", "", "Température 20 °C"};
    for (const char *row : rows) {
        SCOPED_TRACE(row);
        ASSERT_EQ(SetCtrlVal(panel, kStatus, row), 0);
        ASSERT_EQ(GetCtrlVal(panel, kStatus, text, sizeof text), 0);
        EXPECT_STREQ(text, row);
        std::string shown;
        GetCtrlText(panel, kStatus, &shown);
        EXPECT_EQ(shown, row);
    }
    auto *label = qobject_cast<QLabel *>(widget(kStatus));
    ASSERT_NE(label, nullptr);
    // By default QLabel guesses whether a text is markup. The plain format keeps tags and
    // ampersands in a message as they are, and wrapping and selection let a long message be read
    // in full and copied.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);

    SetCtrlVal(panel, kStatus, "0123456789");
    // Five bytes hold four characters and the terminator, so 0123 comes back. The buffer is filled
    // with x first, so a missing terminator would not go unnoticed.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    ASSERT_EQ(GetCtrlVal(panel, kStatus, small, sizeof small), 0);
    EXPECT_STREQ(small, "0123");
    EXPECT_EQ(GetCtrlVal(panel, kStatus, small, 0), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(GetCtrlVal(panel, kStatus, static_cast<char *>(nullptr), 4), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(SetCtrlVal(panel, kStatus, static_cast<const char *>(nullptr)), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(SetCtrlVal(panel, kDisplay, "text"), UI_ERR_WRONG_CONTROL);
    EXPECT_EQ(GetCtrlVal(panel, kEntry, text, sizeof text), 0);
    EXPECT_STREQ(text, "1000 Hz");
    double number = 0;
    EXPECT_EQ(GetCtrlVal(panel, kStatus, &number), UI_ERR_WRONG_CONTROL);
    EXPECT_TRUE(g_calls.empty());
}

// Pixels of the graph drawn in the banner's red.
int BannerPixels(QWidget *graph) {
    const QImage image = graph->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Wide bounds instead of one exact colour: strong in red, weak in green and blue.
            // Blended pixels at the edges of the banner can count too, while a blue plot does not.
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++count;
        }
    return count;
}

TEST_F(PanelTest, GraphMarkIsDrawnAbovePlotsUntilCleared) {
    // A red plot filling the area would hide a banner drawn beneath it: plot in blue.
    std::vector<double> y(1024, 0.0);
    PlotY(panel, kCursorGraph, y.data(), 1024, DATA_DOUBLE, PLOT_THIN_LINE, POINT_NONE,
          LINE_SOLID, 1, COLOR_BLUE);
    // Establishes that nothing else on the graph passes for the banner, so that the later counts
    // are the banner's alone.
    EXPECT_EQ(BannerPixels(widget(kCursorGraph)), 0);
    ASSERT_EQ(SetGraphMark(panel, kCursorGraph, "Measurement failed"), 0);
    std::string mark;
    ASSERT_EQ(GetGraphMark(panel, kCursorGraph, &mark), 0);
    EXPECT_EQ(mark, "Measurement failed");
    const int drawn = BannerPixels(widget(kCursorGraph));
    EXPECT_GT(drawn, 1000);
    // Plots come and go under it.
    DeleteGraphPlot(panel, kCursorGraph, ALL_PLOTS, DRAW_NOW);
    PlotY(panel, kCursorGraph, y.data(), 1024, DATA_DOUBLE, PLOT_THIN_LINE, POINT_NONE,
          LINE_SOLID, 1, COLOR_BLUE);
    GetGraphMark(panel, kCursorGraph, &mark);
    EXPECT_EQ(mark, "Measurement failed");
    // The same count as before the new plot shows that the banner still lies on top. Beneath the
    // plot it would lose the pixels the blue line covers.
    EXPECT_EQ(BannerPixels(widget(kCursorGraph)), drawn);
    // An empty text and null both clear the mark. The cast gives the two list entries one type,
    // const char *, without which the loop's list could not be deduced. The mark is set anew in
    // each turn so that there is something to clear.
    for (const char *clear : {"", static_cast<const char *>(nullptr)}) {
        SetGraphMark(panel, kCursorGraph, "again");
        ASSERT_EQ(SetGraphMark(panel, kCursorGraph, clear), 0);
        GetGraphMark(panel, kCursorGraph, &mark);
        EXPECT_EQ(mark, "");
        EXPECT_EQ(BannerPixels(widget(kCursorGraph)), 0);
    }
    EXPECT_EQ(SetGraphMark(panel, kLed, "x"), UI_ERR_WRONG_CONTROL);
}

// The cursor stays with the line it was set on: a reference drawn later neither takes it over nor
// disturbs it when deleted. The second round matters because it starts with an index left behind
// by plots that are gone.
TEST_F(PanelTest, ReferencePlotAfterTheSpectrumLeavesTheCursorOnTheSpectrum) {
    const std::vector<double> spectrum = Ramp(1024), reference(1024, -60.0);
    for (int round = 0; round < 2; ++round) {  // as each new measurement redraws both
        SCOPED_TRACE(round);
        DeleteGraphPlot(panel, kCursorGraph, ALL_PLOTS, DRAW_NOW);
        const int first = PlotY(panel, kCursorGraph, spectrum.data(), 1024, DATA_DOUBLE,
                                PLOT_THIN_LINE, POINT_DOT, LINE_SOLID, 1, COLOR_RED);
        const int second = PlotY(panel, kCursorGraph, reference.data(), 1024, DATA_DOUBLE,
                                 PLOT_THIN_LINE, POINT_NONE, LINE_DASH, 1, COLOR_BLUE);
        ASSERT_GT(first, 0);
        ASSERT_GT(second, first);
        SetGraphCursorIndex(panel, kCursorGraph, 1, first, 200);
        ASSERT_EQ(UserMoveCursor(panel, kCursorGraph, 300), 0);
        int onPlot = 0, at = 0;
        ASSERT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), 0);
        EXPECT_EQ(onPlot, first);
        EXPECT_EQ(at, 300);
        PlotInfo info;
        ASSERT_EQ(GetPlotInfo(panel, kCursorGraph, 1, &info), 0);
        EXPECT_EQ(info.handle, second);
        EXPECT_EQ(info.kind, PlotKind::Line);
        EXPECT_EQ(info.color, COLOR_BLUE);
        EXPECT_EQ(info.lineStyle, LINE_DASH);
        EXPECT_EQ(info.points, 1024);
        // Deleting the reference leaves the cursor where it is.
        EXPECT_EQ(DeleteGraphPlot(panel, kCursorGraph, second, DRAW_NOW), 0);
        GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at);
        EXPECT_EQ(onPlot, first);
        EXPECT_EQ(at, 300);
    }
    // Two points are enough for a valid plot, so the line style 9 is the one thing left to refuse.
    const double y[2] = {0, 0};
    EXPECT_EQ(PlotY(panel, kCursorGraph, y, 2, DATA_DOUBLE, PLOT_THIN_LINE, POINT_NONE, 9, 1,
                    COLOR_RED),
              UI_ERR_BAD_ARGUMENT);
}

// Points and texts have handles and are counted and deleted like lines, but the cursor passes them
// over. It therefore reads as being on no plot until a line is drawn, and then goes to the line
// although both marks were there first.
TEST_F(PanelTest, MarkersAndTextsAreKeptAndNeverCarryTheCursor) {
    const int point = PlotPoint(panel, kCursorGraph, 92.0, -40.5, POINT_CIRCLE, COLOR_DK_GREEN);
    const int text = PlotText(panel, kCursorGraph, 92.0, -40.5, "H2", COLOR_DK_GREEN);
    ASSERT_GT(point, 0);
    ASSERT_GT(text, point);
    int onPlot = 0, at = 0;
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), UI_ERR_NO_PLOT);
    EXPECT_EQ(SetGraphCursorIndex(panel, kCursorGraph, 1, point, 0), UI_ERR_NO_PLOT);
    const int line = plot(kCursorGraph, Ramp(1024));
    ASSERT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), 0);
    EXPECT_EQ(onPlot, line);

    PlotInfo info;
    ASSERT_EQ(GetPlotInfo(panel, kCursorGraph, 0, &info), 0);
    EXPECT_EQ(info.kind, PlotKind::Point);
    EXPECT_EQ(info.pointStyle, POINT_CIRCLE);
    EXPECT_EQ(info.x, 92.0);
    EXPECT_EQ(info.y, -40.5);
    ASSERT_EQ(GetPlotInfo(panel, kCursorGraph, 1, &info), 0);
    EXPECT_EQ(info.kind, PlotKind::Text);
    EXPECT_EQ(info.text, "H2");
    EXPECT_EQ(info.color, COLOR_DK_GREEN);
    EXPECT_EQ(GetPlotCount(panel, kCursorGraph), 3);

    // Deleting the line moves the cursor to no marker: it waits for the next line.
    DeleteGraphPlot(panel, kCursorGraph, line, DRAW_NOW);
    EXPECT_EQ(GetGraphCursorIndex(panel, kCursorGraph, 1, &onPlot, &at), UI_ERR_NO_PLOT);
    EXPECT_EQ(DeleteGraphPlot(panel, kCursorGraph, text, DRAW_NOW), 0);
    EXPECT_EQ(DeleteGraphPlot(panel, kCursorGraph, point, DRAW_NOW), 0);
    EXPECT_EQ(GetPlotCount(panel, kCursorGraph), 0);

    // One argument is wrong in each row. POINT_NONE is accepted for a line, which still has its
    // stroke, but not for a single point, of which nothing would be left to see.
    struct Row {
        const char *fault;
        double x, y;
        int style, colour;
    } rows[] = {{"NaN x", NAN, 0, POINT_DOT, 0}, {"infinite y", 0, INFINITY, POINT_DOT, 0},
                {"no point style", 0, 0, POINT_NONE, 0}, {"colour", 0, 0, POINT_DOT, -1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(PlotPoint(panel, kCursorGraph, row.x, row.y, row.style, row.colour),
                  UI_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(PlotText(panel, kCursorGraph, 0, 0, nullptr, 0), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(PlotText(panel, kCursorGraph, NAN, 0, "x", 0), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(GetPlotCount(panel, kCursorGraph), 0);
}

// ---- Menus built by the program --------------------------------------------------------

struct MenuCall {
    int item;
    // The pointer that was given to NewMenuItem. It is compared by address and not read through.
    void *data;
    int panel;
};
// Kept apart from g_calls because these calls carry a data pointer, for which Call has no field.
// The fixture does not empty this list, so the test does.
std::vector<MenuCall> g_menuCalls;
void OnAddedItem(int, int item, void *data, int panel) {
    g_menuCalls.push_back({item, data, panel});
}

TEST_F(PanelTest, AddedMenuItemsCallBackWithTheirIdAndDataAndCanBeDiscarded) {
    g_menuCalls.clear();
    // Only the two addresses matter: each item is given one, and the callback has to bring the
    // right one back.
    int data[2] = {};
    const int a = NewMenuItem(panel, "&Devices", "Input: default", &OnAddedItem, &data[0]);
    const int b = NewMenuItem(panel, "Devices", "Input: USB", &OnAddedItem, &data[1]);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    std::vector<MenuItemInfo> items;
    ASSERT_EQ(GetMenuItems(panel, "Devices", &items), 0);
    ASSERT_EQ(items.size(), 2u);  // both in one menu: "&Devices" and "Devices" are the same
    EXPECT_EQ(items[0].id, a);
    EXPECT_EQ(items[1].text, "Input: USB");

    ASSERT_EQ(SetMenuItemChecked(panel, a, 1), 0);
    // The items are chosen in the reverse of the order they were added in, so a mix-up of ids or
    // data pointers cannot go unnoticed.
    ASSERT_EQ(UserChooseMenuItemId(panel, b), 0);
    ASSERT_EQ(UserChooseMenuItemId(panel, a), 0);
    ASSERT_EQ(g_menuCalls.size(), 2u);
    EXPECT_EQ(g_menuCalls[0].item, b);
    EXPECT_EQ(g_menuCalls[0].data, &data[1]);
    EXPECT_EQ(g_menuCalls[0].panel, panel);
    EXPECT_EQ(g_menuCalls[1].item, a);
    // Choosing does not move the mark; the program does.
    GetMenuItems(panel, "Devices", &items);
    EXPECT_TRUE(items[0].checked);
    EXPECT_FALSE(items[1].checked);

    ASSERT_EQ(SetMenuItemEnabled(panel, b, 0), 0);
    // A disabled item is refused with an error and its callback is not run, which the unchanged
    // count on the next line confirms.
    EXPECT_EQ(UserChooseMenuItemId(panel, b), UI_ERR_WRONG_CONTROL);
    EXPECT_EQ(g_menuCalls.size(), 2u);

    // Items added to the file's menu go after its own, which stay when discarding.
    const int c = NewMenuItem(panel, "Menu", "Extra", &OnAddedItem, nullptr);
    ASSERT_GT(c, 0);
    ASSERT_EQ(DiscardMenuItems(panel, "Menu"), 0);
    ASSERT_EQ(GetMenuItems(panel, "Menu", &items), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "&Item");
    EXPECT_EQ(UserChooseMenuItem(panel, "OnMenu"), 0);
    EXPECT_EQ(g_calls, (std::vector<Call>{{'m', panel, 1, 0}}));

    ASSERT_EQ(DiscardMenuItems(panel, "Devices"), 0);
    GetMenuItems(panel, "Devices", &items);
    EXPECT_TRUE(items.empty());
    // Ids of discarded items are refused and not silently accepted, so a program that kept an old
    // id hears of it.
    EXPECT_EQ(UserChooseMenuItemId(panel, a), UI_ERR_BAD_CONTROL);
    EXPECT_EQ(SetMenuItemChecked(panel, a, 1), UI_ERR_BAD_CONTROL);
    const int again = NewMenuItem(panel, "Devices", "Input: default", &OnAddedItem, nullptr);
    EXPECT_GT(again, c);  // ids are never reused: a stale id cannot reach a new item
    // A menu that does not exist has nothing to discard, and that counts as success. A program can
    // clear and rebuild a menu without asking first whether it is there.
    EXPECT_EQ(DiscardMenuItems(panel, "No such menu"), 0);
    EXPECT_EQ(NewMenuItem(panel, "", "x", &OnAddedItem, nullptr), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(NewMenuItem(9999, "M", "x", &OnAddedItem, nullptr), UI_ERR_BAD_PANEL);
    DiscardMenuItems(panel, "Devices");
}

// ---- Settings and dialogs ----------------------------------------------------------------

TEST(SettingsTest, ValuesSurviveInTheUsersConfigFolder) {
    // Starts with an x so that the empty string below must have been written by GetSetting. 0
    // means that the key has no value, and even then the buffer is left as a valid string.
    char value[64] = {'x'};
    EXPECT_EQ(GetSetting("test/never-set", value, sizeof value), 0);
    EXPECT_STREQ(value, "");
    ASSERT_EQ(SetSetting("test/folder", "/tmp/measurements ü"), 0);
    ASSERT_EQ(GetSetting("test/folder", value, sizeof value), 1);
    EXPECT_STREQ(value, "/tmp/measurements ü");
    // Five bytes hold /tmp and the terminator. A value cut short still counts as found, so the
    // answer 1 does not promise that the text is complete.
    char small[5];
    ASSERT_EQ(GetSetting("test/folder", small, sizeof small), 1);
    EXPECT_STREQ(small, "/tmp");
    // Written to the private folder the tests point XDG_CONFIG_HOME at, where the next run
    // reads it.
    const QString file = QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME")) +
                         "/record-tool/record.ini";
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_TRUE(ini.readAll().contains("folder=")) << file.toStdString();
    // Null pointers and a buffer of size 0, which has no room even for the terminator, are refused
    // as bad arguments.
    EXPECT_EQ(GetSetting(nullptr, value, 4), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(GetSetting("k", value, 0), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(SetSetting("k", nullptr), UI_ERR_BAD_ARGUMENT);
}

// Acts on the file dialog once it is up.
void WhenDialogShows(std::function<void(QFileDialog *)> act) {
    // The popup runs its own event loop and does not return to the test until it is closed, so the
    // action is put on a timer beforehand and runs inside that loop. If no file dialog is up after
    // 50 ms, it tries again. act is captured by value, but what it refers to must live until the
    // popup returns.
    QTimer::singleShot(50, [act] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            WhenDialogShows(act);
            return;
        }
        act(dialog);
    });
}

TEST(DirSelectPopupTest, ChosenFolderComesBackCancelGivesZero) {
    const QString folder = QString(TOOLKIT_OUTPUT) + "/chosen folder";
    QDir().mkpath(folder);
    char path[4096] = {};
    std::snprintf(path, sizeof path, "%s", TOOLKIT_OUTPUT);
    QString title;
    WhenDialogShows([&](QFileDialog *dialog) {
        title = dialog->windowTitle();
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        dialog->setDirectory(folder);  // as a double click on it would
        // QFileDialog declares accept() protected, while its base QDialog has it public, hence the
        // cast. The function is virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
    ASSERT_EQ(DirSelectPopup("Folder for measurements", 1, path, sizeof path), 1);
    EXPECT_EQ(title, "Folder for measurements");
    // The canonical form resolves links and dots, so two spellings of the same folder compare
    // equal.
    EXPECT_EQ(QDir(path).canonicalPath().toStdString(), QDir(folder).canonicalPath().toStdString());

    WhenDialogShows([](QFileDialog *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    EXPECT_EQ(DirSelectPopup("Folder", 0, path, sizeof path), 0);

    // Four bytes cannot hold the chosen folder. A path cut short would name some other folder, so
    // this call fails, where reading a setting or a control's text shortens it.
    char tiny[4] = "";
    WhenDialogShows([&](QFileDialog *dialog) {
        dialog->setDirectory(folder);  // as a double click on it would
        static_cast<QDialog *>(dialog)->accept();
    });
    EXPECT_EQ(DirSelectPopup("Folder", 0, tiny, sizeof tiny), UI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(DirSelectPopup(nullptr, 0, path, sizeof path), UI_ERR_BAD_ARGUMENT);
}

// ---- Panels and the event loop ----------------------------------------------------------

TEST_F(PanelTest, PanelShownLaterStandsInFront) {
    const int other = LoadPanel(0, Fixture("panel.ui").c_str(), 1);
    ASSERT_GE(other, 0);
    DisplayPanel(other);
    std::vector<int> shown = VisiblePanels();
    ASSERT_GE(shown.size(), 2u);
    // VisiblePanels lists the panels from back to front, so the one in front is the last.
    EXPECT_EQ(shown.back(), other);
    // Displaying a panel that is already visible brings it to the front, and the one that was
    // there moves to second place.
    DisplayPanel(panel);
    shown = VisiblePanels();
    EXPECT_EQ(shown.back(), panel);
    EXPECT_EQ(shown[shown.size() - 2], other);
    HidePanel(other);
    EXPECT_EQ(IsPanelVisible(other), 0);
    shown = VisiblePanels();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), other), 0);
}

// Works with panels that have not been drawn yet, so it does without the fixture, which processes
// events before the test body. The first panel is shown at once and later ones wait for its frame.
// To the program a waiting panel already counts as visible, which is why IsPanelVisible says 1
// while the panel is still deferred.
TEST(PanelOrderTest, PanelShownBeforeTheFirstFrameComesInFrontRightAfterIt) {
    const int first = LoadPanel(0, Fixture("panel.ui").c_str(), 1);
    const int second = LoadPanel(0, Fixture("beside.ui").c_str(), 1);
    const int third = LoadPanel(0, Fixture("working.ui").c_str(), 1);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    ASSERT_EQ(DisplayPanel(first), 0);
    ASSERT_EQ(DisplayPanel(second), 0);  // waits for the first panel's frame
    ASSERT_EQ(DisplayPanel(third), 0);
    ASSERT_EQ(HidePanel(third), 0);      // hidden before its turn: never shown
    EXPECT_TRUE(toolkit::PanelDeferred(second));  // not built yet
    EXPECT_EQ(IsPanelVisible(second), 1);
    EXPECT_EQ(IsPanelVisible(third), 0);
    ProcessPendingEvents();  // the first frame, then the panel that waited
    EXPECT_TRUE(toolkit::FindPanel(second)->isVisible());
    EXPECT_FALSE(toolkit::FindPanel(third)->isVisible());
    const std::vector<int> shown = VisiblePanels();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back(), second);
    EXPECT_EQ(shown[shown.size() - 2], first);
    // Hides what this test left open, as there is no fixture to do it and a later test in the same
    // process may look at the visible panels.
    for (int p : {first, second}) HidePanel(p);
}

// ---- Deferred calls ------------------------------------------------------------------

std::vector<std::string> g_deferred;  // what the deferred calls saw, in the order they ran
// data points to the panel's handle, which must still exist when the call runs; the tests keep it
// in a local and process events before they return. The note records whether the panel had drawn
// its first frame and, from g_depth, whether a callback was running at the time.
void NoteDeferred(void *data) {
    auto *panelHandle = static_cast<int *>(data);
    const toolkit::Panel *p = toolkit::FindPanel(*panelHandle);
    g_deferred.push_back(std::string(p && p->framed ? "after the frame" : "before the frame") +
                         (g_depth > 0 ? ", inside a callback" : ""));
}

// One call is posted before the panel is shown and one after it. Both have to wait for the frame,
// and neither may run a second time when events are processed again later.
TEST(DeferredCallTest, RunsAfterTheFirstFrameInOrderOnceEach) {
    int shown = LoadPanel(0, Fixture("panel.ui").c_str(), 1);
    ASSERT_GE(shown, 0);
    g_deferred.clear();
    ASSERT_EQ(PostDeferredCall(NoteDeferred, &shown), 0);  // before the panel is shown
    ASSERT_EQ(DisplayPanel(shown), 0);
    ASSERT_EQ(PostDeferredCall(NoteDeferred, &shown), 0);
    EXPECT_TRUE(g_deferred.empty()) << "ran at once";
    ProcessPendingEvents();
    EXPECT_EQ(g_deferred, (std::vector<std::string>{"after the frame", "after the frame"}));
    ProcessPendingEvents();
    QTest::qWait(1100);  // past the fallback: nothing runs twice
    EXPECT_EQ(g_deferred.size(), 2u);
    HidePanel(shown);
    EXPECT_EQ(PostDeferredCall(nullptr, nullptr), UI_ERR_BAD_ARGUMENT);
}

TEST(DeferredCallTest, RunsBeforeACommandThatCameFirst) {
    int shown = LoadPanel(0, Fixture("panel.ui").c_str(), 1);
    ASSERT_GE(shown, 0);
    g_deferred.clear();
    g_calls.clear();
    std::vector<std::string> seenByCommand;
    // The command copies the notes made by the time it is called. That shows the order of the two
    // without any timing.
    g_hook = [&](const Call &call) {
        if (call.event == EVENT_COMMIT) seenByCommand = g_deferred;
    };
    ASSERT_EQ(DisplayPanel(shown), 0);
    ASSERT_EQ(PostDeferredCall(NoteDeferred, &shown), 0);
    // The user's click before the first frame is out: the deferred work runs first, in the
    // callbacks' turn, and the command finds it done.
    ASSERT_EQ(UserClick(shown, kButton, 1), 0);
    ProcessPendingEvents();
    g_hook = nullptr;
    // The click arrived before the first frame, so the deferred call could not wait for it. The
    // note has no mention of a callback, so the call ran ahead of the command and not within it.
    EXPECT_EQ(seenByCommand, (std::vector<std::string>{"before the frame"}));
    EXPECT_EQ(g_deferred.size(), 1u) << "ran again";
    EXPECT_EQ(g_maxDepth, 1);
    HidePanel(shown);
}

// A deferred call must not start inside another callback, even when that callback runs the event
// loop itself. It is still held back while the nested loop turns and runs after the callback has
// returned, which the note without a mention of a callback confirms.
TEST(DeferredCallTest, PostedInsideACallbackWaitsUntilItReturns) {
    int shown = LoadPanel(0, Fixture("panel.ui").c_str(), 1);
    ASSERT_GE(shown, 0);
    DisplayPanel(shown);
    ProcessPendingEvents();
    g_deferred.clear();
    bool posted = false;
    g_hook = [&](const Call &call) {
        // The left click comes first and is passed over, and the flag keeps a further commit from
        // posting a second call.
        if (call.event != EVENT_COMMIT || posted) return;
        posted = true;
        PostDeferredCall(NoteDeferred, &shown);
        ProcessPendingEvents();  // a nested loop, as a message box runs
        EXPECT_TRUE(g_deferred.empty()) << "ran inside the callback";
    };
    UserClick(shown, kButton, 1);
    ProcessPendingEvents();
    g_hook = nullptr;
    EXPECT_EQ(g_deferred, (std::vector<std::string>{"after the frame"}));
    HidePanel(shown);
}

TEST_F(PanelTest, RunUserInterfaceReturnsOnceTheQuittingCallbackHasReturned) {
    // Without a running loop there is nothing to quit, and the call says so. It is made first,
    // while no loop has been started.
    EXPECT_EQ(QuitUserInterface(0), UI_ERR_NOT_RUNNING);
    bool finished = false;
    g_hook = [&](const Call &call) {
        if (call.event != EVENT_COMMIT) return;
        EXPECT_EQ(QuitUserInterface(7), 0);
        QTest::qWait(50);  // the loop must not end while this callback still runs
        finished = true;
    };
    // RunUserInterface blocks until something quits it, so the click is queued beforehand and
    // carried out once the loop runs.
    QTimer::singleShot(0, [&] { UserClick(panel, kButton, 1); });
    // The 7 handed to QuitUserInterface is the loop's result. finished is set by the last
    // statement of the callback, so finding it true here shows that the loop waited for the
    // callback to return.
    EXPECT_EQ(RunUserInterface(), 7);
    EXPECT_TRUE(finished);
}

}  // namespace

// The tests need a main of their own because the toolkit has to be started with the callback table
// before a panel can be loaded. InitGoogleTest comes first and takes its own options out of argv,
// so InitUserInterface does not get to see them.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
    // Settings go to the build folder, never to the user's own.
    const std::string config = std::string(TOOLKIT_OUTPUT) + "/config";
    // Has to happen before anything asks for the settings folder. The last argument replaces a
    // value from the user's environment, and the child processes started by the loader test
    // inherit the new one.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (InitUserInterface(argc, argv, kTable) < 0) return 2;
    return RUN_ALL_TESTS();
}
