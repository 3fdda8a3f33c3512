// Inside the run-time: the control classes that resource files name, the panel class and the
// registry of loaded panels. Qt types stay behind this header.
#pragma once

#include <QAction>
#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"

class QCloseEvent;
class QMenu;

namespace toolkit {

class Panel;
class Graph;

// Names of the dynamic properties that resource files put on their objects.
inline constexpr char kControlProperty[] = "control";    // int, the control number
inline constexpr char kCallbackProperty[] = "callback";  // string, a name of the callback table

// What every control class offers the run-time. A control refuses what it does not hold with
// UI_ERR_WRONG_CONTROL; changes made through it by the program raise no event.
class Control {
public:
    virtual ~Control() = default;
    virtual QWidget *widget() = 0;
    // Once loaded: read the resource file's own properties, connect the user's commits.
    virtual void bind(Panel *panel, int number);
    virtual int setNumber(double value);
    virtual int number(double *value) const;
    virtual int setText(const QString &text);
    virtual int text(QString *text) const;
    // The attributes of its kind (ATTR_ of toolkit.h); UI_ERR_WRONG_CONTROL for the others.
    virtual int setAttribute(int attribute, double value);
    virtual int attribute(int attribute, double *value) const;
    // What the control shows, for read-back; a null string when it shows no text of its own.
    virtual QString shownText() const;
    const struct ControlKind *kind = nullptr;  // set by the loader
};

// One kind of control: the class name that resource files use and how to make one.
struct ControlKind {
    const char *className;
    Control *(*create)(QWidget *parent);
    enum class Value { None, Number, Text } value;
};
// Every kind the loader accepts; nullptr for other names.
const ControlKind *FindControlKind(const QString &className);
inline constexpr char kPanelClass[] = "RecPanel";

// A top-level panel: the class name "RecPanel" in resource files.
class Panel : public QMainWindow {
    Q_OBJECT
public:
    explicit Panel(QWidget *parent = nullptr);

    struct ControlEntry {
        Control *control = nullptr;
        CtrlCallbackPtr callback = nullptr;
    };
    struct MenuEntry {
        QAction *action = nullptr;
        MenuCallbackPtr callback = nullptr;
        QString callbackName;  // empty for the program's own items
        int item = 0;          // id passed to the callback: file items 1.., then NewMenuItem's
        void *callbackData = nullptr;
        bool added = false;    // made by NewMenuItem
        QMenu *menu = nullptr; // the menu NewMenuItem put it in
        bool checked = false;  // the program's mark
    };

    int handle = -1;
    PanelCallbackPtr callback = nullptr;
    std::map<int, ControlEntry> controls;
    std::vector<MenuEntry> menuItems;
    int nextMenuItem = 1;
    bool placed = false;  // positioned on screen once, at its first showing
    bool framed = false;  // its first frame is out

    QWidget *control(int number) const;
    Control *controlOf(int number) const;
    MenuEntry *menuItem(int item);
    // Adds the entry and connects its action; returns its id.
    int addMenuEntry(MenuEntry entry);
    // The control's callback, if any, with this event.
    void raiseControlEvent(int control, int event);

protected:
    void closeEvent(QCloseEvent *event) override;
};

// A push button: a click raises commit. Its mnemonic clicks at once, not after Qt's animated
// press, and the button is drawn pressed for a moment from the key on.
class CommandButton : public QPushButton, public Control {
    Q_OBJECT
public:
    explicit CommandButton(QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    void bind(Panel *panel, int number) override;
    int setAttribute(int attribute, double value) override;  // ATTR_DIMMED
    int attribute(int attribute, double *value) const override;
    QString shownText() const override { return text(); }
    using QPushButton::text;

protected:
    bool event(QEvent *event) override;

private:
    void clickFromKey();
    QTimer *release_ = nullptr;
};

// Numeric entry: limits, decimals, step and suffix come from the resource file. What the user
// types stays as typed (nothing is dropped, fixed up or reverted) until the program sets a value;
// reading it back parses the text as shown and refuses, without clamping, text that is no number
// or lies outside the limits. Enter, an arrow's step and leaving the field with changed text
// commit. Values set or stepped to are shown with trailing zeros dropped, so that both 1000 and
// 990.52734375 read naturally.
class NumericEntry : public QAbstractSpinBox, public Control {
    Q_OBJECT
    Q_PROPERTY(double minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(double maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(double singleStep READ singleStep WRITE setSingleStep)
    Q_PROPERTY(int decimals READ decimals WRITE setDecimals)
    Q_PROPERTY(QString suffix READ suffix WRITE setSuffix)
    Q_PROPERTY(double value READ shownValue WRITE setValue)
public:
    explicit NumericEntry(QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    void bind(Panel *panel, int number) override;
    int setNumber(double value) override;  // clamped to the limits; NaN refused
    // UI_ERR_BAD_VALUE for text that is no number or lies outside the limits.
    int number(double *value) const override;
    int text(QString *text) const override;  // as typed
    QString shownText() const override { return QAbstractSpinBox::text(); }
    // Wide enough for every value at the full decimals.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void stepBy(int steps) override;
    // Commits text changed since the last commit, as leaving the field would.
    void commitPending();
    std::function<void()> onUserCommit;

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double singleStep() const { return step_; }
    int decimals() const { return decimals_; }
    QString suffix() const { return suffix_; }
    void setMinimum(double value);
    void setMaximum(double value);
    void setSingleStep(double value) { step_ = value; }
    void setDecimals(int value) { decimals_ = std::clamp(value, 0, 15); }
    void setSuffix(const QString &value);
    void setValue(double value);  // clamped, raises nothing
    double shownValue() const { return value_; }

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // The number the text shows, suffix and spaces aside; false for anything else.
    bool parse(double *value) const;
    // The value an arrow steps from: the text's number, or the last value when it holds none.
    double current() const;
    QString format(double value) const;
    void commit();
    double minimum_ = 0.0;
    double maximum_ = 99.99;
    double step_ = 1.0;
    int decimals_ = 2;
    QString suffix_;
    double value_ = 0.0;     // last value set or stepped to
    QString committed_;      // the text at the last commit or set
};

// Numeric display: holds any double exactly (infinities and NaN too) and shows it with the
// decimals and suffix of its "decimals" and "suffix" properties, or a dash while it is set to
// show no value (ATTR_NO_VALUE).
class NumericDisplay : public QLineEdit, public Control {
    Q_OBJECT
public:
    explicit NumericDisplay(QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    void bind(Panel *panel, int number) override;
    int setNumber(double value) override;
    int number(double *value) const override;
    int setAttribute(int attribute, double value) override;
    int attribute(int attribute, double *value) const override;
    QString shownText() const override { return QLineEdit::text(); }

private:
    void showValue(double value);
    double value_ = 0.0;
    bool noValue_ = false;
    int decimals_ = 2;
    QString suffix_;
};

// Text for a status line or readout: plain text, word wrap, selectable.
class TextMessage : public QLabel, public Control {
    Q_OBJECT
public:
    explicit TextMessage(QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    int setText(const QString &text) override;
    int text(QString *text) const override;
    QString shownText() const override { return QLabel::text(); }
};

// On/off indicator; its lit colour comes from the "onColor" property.
class Led : public QWidget, public Control {
    Q_OBJECT
public:
    explicit Led(QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    void bind(Panel *panel, int number) override;
    int setNumber(double value) override;  // on unless 0; NaN refused
    int number(double *value) const override;
    QString shownText() const override { return on_ ? QStringLiteral("on") : QStringLiteral("off"); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool on_ = false;
    QColor onColor_{0x20, 0xc0, 0x40};
};

// For benchmarks, with TOOLKIT_PAINT_REPORT_FD naming a descriptor: lines written there as
// frames go out ("painted TITLE", "window TITLE\tID", "widget TITLE\tNAME X Y" inside that
// window, "drawn NAME PLOTS", "event CONTROL EVENT" as a control's callback is asked for).
bool PaintReporting();
void PaintReport(const QByteArray &lines);

// Registry and dispatch (runtime.cpp).
bool Started();
std::span<const CallbackBinding> Callbacks();
// The panel, built now if it was not yet; nullptr for a handle never given.
Panel *FindPanel(int handle);
// True for a loaded panel not built yet.
bool PanelUnbuilt(int handle);
// True for a panel shown by the program that waits for another panel's first frame.
bool PanelDeferred(int handle);
// The control, or null with the reason in *status.
Control *FindControl(int panel, int control, int *status);
Graph *FindGraph(int panel, int control, int *status);
// Handles of the shown panels, back to front.
std::vector<int> ShownPanels();
// Runs fn as a callback: one at a time. A callback raised while another runs waits its turn.
void RunCallback(std::function<void()> fn);
int NextPlotHandle();

// Loading (loader.cpp), in two steps so that a panel can be built when first needed: the file
// read and checked (nullopt after one line on stderr; *path receives where it was found), then
// the panel built from it (nullptr after one line on stderr).
std::optional<QByteArray> ReadPanelFile(const char *fileName, int panelNumber, QString *path);
std::unique_ptr<Panel> BuildPanel(const QByteArray &bytes, const QString &path);
std::unique_ptr<Panel> LoadPanelFile(const char *fileName, int panelNumber);

// True for an attribute that some kind of control has.
bool KnownAttribute(int attribute);

// Qt's text of a finite or non-finite double with that many decimals.
QString FormatNumber(double value, int decimals);

}  // namespace toolkit
