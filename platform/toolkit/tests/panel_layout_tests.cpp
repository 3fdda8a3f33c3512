// The program's main panel file at the window's minimum size, filled with the longest texts a
// measurement writes: no control may cover another, stick out of its parent or be given less
// room than it needs to show its text. A picture of it is left in the build folder. Runs on the
// display the environment gives (offscreen without one) and at any QT_SCALE_FACTOR.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/toolkit/inspect.h"
#include "platform/toolkit/internal.h"
#include "platform/toolkit/toolkit.h"

namespace {

int OnControl(int, int, int, void *, int, int) { return 0; }
int OnPanel(int, int, void *, int, int) { return 0; }
void OnMenu(int, int, void *, int) {}

// Every name the main panel file binds, with its kind; the functions do nothing.
const CallbackBinding kTable[] = {
    {"Close", &OnPanel},          {"Record", &OnControl},       {"Record_play", &OnControl},
    {"Zoom", &OnControl},         {"Frequenza", &OnControl},    {"GoToPeak", &OnControl},
    {"Open", &OnMenu},            {"Save", &OnMenu},            {"Reference", &OnMenu},
    {"ClearReference", &OnMenu},  {"Exit", &OnMenu},            {"GoToPeakMenu", &OnMenu},
    {"Help", &OnMenu},            {"About", &OnMenu},           {"Tone", &OnControl},
};

// The longest texts of a loopback, as the program writes them.
constexpr char kFigures[] =
    "Fundamental 990.527 Hz -0.00 dBFS\n"
    "THD    -100.24 dB  0.0010 %\n"
    "THD+N   -96.31 dB  0.0015 %\n"
    "SNR      98.56 dB  noise -98.57 dBFS\n"
    "DC offset -0.000001 FS\n"
    "dBc H2    none H3  -102.6 H4    none\n"
    "    H5  -106.7 H6    none H7  -109.0\n"
    "    H8    none H9  -112.2 H10 -112.2\n"
    "Gain -0.000 dB  drift -12.34 ppm\n"
    "Delay 14.92 ms (658 samples)\n"
    "Played tone (22028.467 Hz) not found.";
constexpr char kStatus[] =
    "Loopback of 22028.47 Hz at 13:20:27: 3 underruns and 2 overruns; the figures may be wrong.\n"
    "Input: the system default; output: the system default; through ALSA: a private test server "
    "(PulseAudio, 44100 Hz), not a sound card.";
constexpr char kPeakState[] =
    "At the cursor, 40.79 Hz; the largest peak is at 990.53 Hz: Ctrl+G.";

struct Shown {
    QWidget *widget;
    QString name;
    QRect inWindow;
};

bool Decoration(QWidget *w) {
    return qobject_cast<QLabel *>(w) || qobject_cast<QGroupBox *>(w);
}

// The panel's own controls and labels, not the parts Qt builds inside them.
std::vector<Shown> ShownControls(toolkit::Panel *panel) {
    std::vector<Shown> shown;
    QWidget *central = panel->centralWidget();
    for (QWidget *w : central->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->objectName().isEmpty()) continue;
        if (!dynamic_cast<toolkit::Control *>(w) && !Decoration(w)) continue;
        shown.push_back({w, w->objectName(), QRect(w->mapTo(panel, QPoint(0, 0)), w->size())});
    }
    return shown;
}

bool Contains(QWidget *ancestor, QWidget *w) {
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (p == ancestor) return true;
    return false;
}

// What a control needs to show all it holds at its present width.
void ExpectRoomFor(const Shown &c) {
    SCOPED_TRACE(c.name.toStdString());
    QWidget *w = c.widget;
    const QSize need = w->minimumSizeHint();
    if (need.isValid()) {
        EXPECT_GE(w->width(), need.width());
        EXPECT_GE(w->height(), need.height());
    }
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (label->wordWrap())
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "text cut off";
        else
            EXPECT_GE(label->width(), label->sizeHint().width()) << "text cut off";
    }
    QLineEdit *edit = qobject_cast<QLineEdit *>(w);
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(w)) edit = spin->findChild<QLineEdit *>();
    if (edit) {
        const int textWidth = edit->fontMetrics().horizontalAdvance(edit->text());
        EXPECT_LE(textWidth, edit->contentsRect().width() - 4) << "value cut off: "
                                                               << edit->text().toStdString();
    }
}

TEST(PanelLayoutTest, MinimumSizeHoldsEveryControlWholeAndApart) {
    const int panel = LoadPanel(0, RECORD_PANEL_FILE, 1);
    ASSERT_GE(panel, 0);
    toolkit::Panel *p = toolkit::FindPanel(panel);
    ASSERT_NE(p, nullptr);
    const QSize minimum = p->minimumSize();
    ASSERT_EQ(minimum, QSize(900, 600));
    DisplayPanel(panel);
    p->resize(minimum);
    SetCtrlVal(panel, 20, kFigures);
    SetCtrlVal(panel, 11, kStatus);
    SetCtrlVal(panel, 13, kPeakState);
    SetCtrlVal(panel, 10, 22028.466796875);  // the longest tone: five digits and nine decimals
    SetCtrlVal(panel, 8, 22028.47);
    SetCtrlVal(panel, 9, -339.71);
    ProcessPendingEvents();
    EXPECT_EQ(p->size(), minimum);

    const std::string scale = std::getenv("QT_SCALE_FACTOR") ? std::getenv("QT_SCALE_FACTOR") : "1";
    const std::string picture = std::string(TOOLKIT_OUTPUT) + "/panel-minimum-scale" + scale + ".png";
    EXPECT_TRUE(p->grab().save(QString::fromStdString(picture)));
    std::printf("picture: %s\n", picture.c_str());

    const std::vector<Shown> shown = ShownControls(p);
    ASSERT_GE(shown.size(), 15u);
    const QRect inside = QRect(p->centralWidget()->mapTo(p, QPoint(0, 0)),
                               p->centralWidget()->size());
    for (const Shown &c : shown) {
        SCOPED_TRACE(c.name.toStdString());
        // Within its parent, and so within every ancestor up to the panel's central area.
        const QWidget *parent = c.widget->parentWidget();
        EXPECT_TRUE(parent->rect().contains(c.widget->geometry()))
            << "sticks out of " << parent->objectName().toStdString();
        EXPECT_TRUE(inside.contains(c.inWindow));
        ExpectRoomFor(c);
    }
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const Shown &a = shown[i], &b = shown[j];
            if (Contains(a.widget, b.widget) || Contains(b.widget, a.widget)) continue;
            EXPECT_FALSE(a.inWindow.intersects(b.inWindow))
                << a.name.toStdString() << " and " << b.name.toStdString() << " overlap";
        }
}

// The names of the widgets that Tab visits from the first control of the panel, once round.
std::vector<std::string> TabRound(toolkit::Panel *panel, QWidget *first) {
    QApplication::setActiveWindow(panel);
    first->setFocus(Qt::TabFocusReason);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        QWidget *focus = QApplication::focusWidget();
        if (!focus) break;
        // A spin box's focus sits in its line edit: name the control.
        while (focus && !dynamic_cast<toolkit::Control *>(focus) && focus->parentWidget() &&
               dynamic_cast<toolkit::Control *>(focus->parentWidget()))
            focus = focus->parentWidget();
        const std::string name = focus->objectName().toStdString();
        if (!names.empty() && name == names.front()) break;
        names.push_back(name);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
    }
    return names;
}

TEST(PanelLayoutTest, TabFollowsThePanelAndReachesBothGraphs) {
    const int panel = LoadPanel(0, RECORD_PANEL_FILE, 1);
    ASSERT_GE(panel, 0);
    toolkit::Panel *p = toolkit::FindPanel(panel);
    DisplayPanel(panel);
    ProcessPendingEvents();
    // The row of commands, the graphs top to bottom, then the readouts' button.
    const std::vector<std::string> expected = {"captureButton", "loopbackButton", "toneEntry",
                                               "waveGraph",     "spectrumGraph",  "peakButton"};
    EXPECT_EQ(TabRound(p, p->findChild<QWidget *>("captureButton")), expected);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A virtual or real display when there is one; otherwise Qt's offscreen platform.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (InitUserInterface(argc, argv, kTable) < 0) return 2;
    return RUN_ALL_TESTS();
}
