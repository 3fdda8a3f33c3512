/*
 * Implements the panel and its simple controls: button, number entry, number display, lamp and
 * text. A class name is looked up in one table that yields a factory, and bind then ties the new
 * control to its panel and number. User actions travel up through Panel::raiseControlEvent to the
 * program's callback, while the program's values come down through the virtual setters, which
 * return an error code where a kind has no such value. Callbacks may change or destroy what called
 * them, so what they need is copied into locals first.
 */
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QShortcutEvent>
#include <QLocale>
#include <QPainter>

#include <cmath>

#include "platform/toolkit/graph.h"
#include "platform/toolkit/internal.h"

namespace toolkit {

namespace {

// Gives each control's constructor the same plain function type, so that the table below can hold
// it as a pointer.
template <typename T> Control *Make(QWidget *parent) { return new T(parent); }

// The one list of control kinds: the loader, the run-time and the read-back all go by it.
constexpr ControlKind kKinds[] = {
    {"RecCommandButton", &Make<CommandButton>, ControlKind::Value::None},
    {"RecNumericEntry", &Make<NumericEntry>, ControlKind::Value::Number},
    {"RecNumericDisplay", &Make<NumericDisplay>, ControlKind::Value::Number},
    {"RecLed", &Make<Led>, ControlKind::Value::Number},
    {"RecTextMessage", &Make<TextMessage>, ControlKind::Value::Text},
    {"RecGraph", &Make<Graph>, ControlKind::Value::None},
};

}  // namespace

// Compares exactly, case included. The result points into the static table, so it stays valid for
// the whole run; an unknown name gives null.
const ControlKind *FindControlKind(const QString &className) {
    for (const ControlKind &kind : kKinds)
        if (className == QLatin1String(kind.className)) return &kind;
    return nullptr;
}

// Defaults for what a kind does not support: the call is refused and the out-parameter is left
// unwritten. Overrides of setAttribute and attribute hand the attributes they do not handle back
// to these.
void Control::bind(Panel *, int) {}
int Control::setNumber(double) { return UI_ERR_WRONG_CONTROL; }
int Control::number(double *) const { return UI_ERR_WRONG_CONTROL; }
int Control::setText(const QString &) { return UI_ERR_WRONG_CONTROL; }
int Control::text(QString *) const { return UI_ERR_WRONG_CONTROL; }
int Control::setAttribute(int, double) { return UI_ERR_WRONG_CONTROL; }
int Control::attribute(int, double *) const { return UI_ERR_WRONG_CONTROL; }

// Lists the attributes that the controls handle: the axis gain by Graph, no-value by
// NumericDisplay, dimmed by CommandButton. One added to a control belongs here too.
bool KnownAttribute(int attribute) {
    return attribute == ATTR_XAXIS_GAIN || attribute == ATTR_NO_VALUE || attribute == ATTR_DIMMED;
}
QString Control::shownText() const { return QString(); }

// Writes fixed notation in the C locale, so the decimal mark is a point whatever the user's
// settings. NaN and the infinities are answered first, as they have no digits to round.
QString FormatNumber(double value, int decimals) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    QString text = QLocale::c().toString(value, 'f', std::clamp(decimals, 0, 15));
    // A value that rounds to zero reads as zero: "-0.00" would suggest a sign it cannot show.
    if (text.startsWith(QLatin1Char('-')) &&
        text.mid(1).count(QLatin1Char('0')) + text.count(QLatin1Char('.')) == text.size() - 1) {
        // Example: -0.004 at two decimals gives "-0.00", whose three zeros and one point make 4,
        // the length without the sign, so the sign goes. "-0.01" counts only 3 and keeps it.
        text.remove(0, 1);
    }
    return text;
}

Panel::Panel(QWidget *parent) : QMainWindow(parent) {}

// Uses find rather than indexing, which would add an empty entry for an unknown number.
Control *Panel::controlOf(int number) const {
    auto it = controls.find(number);
    return it == controls.end() ? nullptr : it->second.control;
}

QWidget *Panel::control(int number) const {
    Control *c = controlOf(number);
    return c ? c->widget() : nullptr;
}

Panel::MenuEntry *Panel::menuItem(int item) {
    for (MenuEntry &entry : menuItems)
        if (entry.item == item) return &entry;
    return nullptr;
}

int Panel::addMenuEntry(MenuEntry entry) {
    // Numbers come from a running counter and not from the position in the list, so an entry's
    // number does not depend on its neighbours.
    entry.item = nextMenuItem++;
    menuItems.push_back(entry);
    const int item = entry.item;
    // Captures the number, not a pointer: the entry is looked up afresh at each trigger, and one
    // that has left the list is ignored.
    QObject::connect(entry.action, &QAction::triggered, this, [this, item] {
        MenuEntry *chosen = menuItem(item);
        if (!chosen) return;
        // Qt flips a checkable action as it triggers; the mark stays the program's to set.
        if (chosen->action->isCheckable()) chosen->action->setChecked(chosen->checked);
        // Copied out before the call, since the callback may alter the menu and leave the entry
        // pointer stale.
        const MenuCallbackPtr fn = chosen->callback;
        if (!fn) return;
        void *data = chosen->callbackData;
        const int panel = handle;
        RunCallback([=] { fn(panel, item, data, panel); });
    });
    return item;
}

// Control events meet here on their way to the program. A number that is unknown or has no
// callback is passed over silently.
void Panel::raiseControlEvent(int number, int event) {
    auto it = controls.find(number);
    if (it == controls.end() || !it->second.callback) return;
    // Reported before the callback runs, so the line is out even when the callback takes long.
    if (PaintReporting())
        PaintReport("event " + QByteArray::number(number) + " " + QByteArray::number(event) + "\n");
    const CtrlCallbackPtr callback = it->second.callback;
    const int panel = handle;
    RunCallback([=] { callback(panel, number, event, nullptr, 0, 0); });
}

void Panel::closeEvent(QCloseEvent *event) {
    if (!callback) {
        event->accept();  // an unbound close box just hides the panel
        return;
    }
    // The program decides: it hides the panel or ends the loop.
    event->ignore();
    // Locals again: the callback may end this panel, and the lambda then reads no member of it.
    const PanelCallbackPtr fn = callback;
    const int panel = handle;
    RunCallback([=] { fn(panel, EVENT_CLOSE, nullptr, 0, 0); });
}

namespace {
// How long a button clicked from the keyboard stays drawn pressed, counted from the key: about
// Qt's own animated click, which is seen but delays the command by as much.
constexpr int kKeyPressShownMs = 100;
}  // namespace

CommandButton::CommandButton(QWidget *parent) : QPushButton(parent) {
    setAutoDefault(false);
    // A child of the button, so the timer goes when the button goes and cannot fire for a deleted
    // one.
    release_ = new QTimer(this);
    release_->setSingleShot(true);
    connect(release_, &QTimer::timeout, this, [this] { setDown(false); });
}

// Takes over the button's own mnemonic, so that the click happens at once instead of after Qt's
// animation. Other events go on to Qt.
bool CommandButton::event(QEvent *event) {
    if (event->type() == QEvent::Shortcut) {
        const auto *shortcut = static_cast<QShortcutEvent *>(event);
        // An ambiguous mnemonic only moves the focus, as Qt does; that stays Qt's.
        if (!shortcut->isAmbiguous() && shortcut->key() == QPushButton::shortcut()) {
            clickFromKey();
            return true;
        }
    }
    return QPushButton::event(event);
}

void CommandButton::clickFromKey() {
    if (!isEnabled()) return;
    QElapsedTimer held;
    held.start();
    // Becomes null if the command deletes the button during click(); after that no member may be
    // touched.
    QPointer<CommandButton> self(this);
    setDown(true);
    repaint();  // seen pressed before the command, which may hold the loop for a while
    click();    // the commit runs now, inside the key's event
    if (!self) return;
    // click() leaves the button up without drawing it: keep it pressed until the moment is over.
    setDown(true);
    // The command's own time counts towards the moment: after 30 ms of work 70 ms remain, and
    // after 250 ms the timer is set to 0 and releases the button at the next turn of the event
    // loop.
    release_->start(std::max(0, kKeyPressShownMs - static_cast<int>(held.elapsed())));
}

// Any value other than zero dims the button, and NaN is refused because it says neither.
int CommandButton::setAttribute(int attribute, double value) {
    if (attribute != ATTR_DIMMED) return Control::setAttribute(attribute, value);
    if (std::isnan(value)) return UI_ERR_BAD_ARGUMENT;
    setEnabled(value == 0.0);
    repaint();  // as SetCtrlVal: seen although a long callback may hold the loop next
    return 0;
}

// Reads the effective state, so a button inside a disabled parent reads as dimmed too. The answer
// is 0 or 1, whatever non-zero value was set.
int CommandButton::attribute(int attribute, double *value) const {
    if (attribute != ATTR_DIMMED) return Control::attribute(attribute, value);
    *value = isEnabled() ? 0.0 : 1.0;
    return 0;
}

// With the panel as context object, Qt drops the connection as soon as either the panel or the
// button is destroyed.
void CommandButton::bind(Panel *panel, int number) {
    QObject::connect(this, &QPushButton::clicked, panel,
                     [panel, number] { panel->raiseControlEvent(number, EVENT_COMMIT); });
}

NumericEntry::NumericEntry(QWidget *parent) : QAbstractSpinBox(parent) {
    setLocale(QLocale::c());
    setAccelerated(true);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Puts the starting value into the text and into committed_, so that a first loss of focus
    // finds nothing to commit.
    setValue(value_);
}

// Reached from Enter, a step and a changed text on leaving the field. Values set by the program do
// not pass through it, so they raise no event.
void NumericEntry::bind(Panel *panel, int number) {
    onUserCommit = [panel, number] { panel->raiseControlEvent(number, EVENT_COMMIT); };
}

// Keeps minimum_ <= maximum_, which std::clamp in setValue requires. Example: with 0 to 10 and a
// value of 5, a minimum of 20 moves the maximum to 20 as well, and the value becomes 20.
void NumericEntry::setMinimum(double value) {
    if (std::isnan(value)) return;
    minimum_ = value;
    maximum_ = std::max(maximum_, value);
    if (value_ < minimum_) setValue(value_);
    updateGeometry();
}

// The mirror of setMinimum: a maximum below the minimum pulls the minimum down with it.
void NumericEntry::setMaximum(double value) {
    if (std::isnan(value)) return;
    maximum_ = value;
    minimum_ = std::min(minimum_, value);
    if (value_ > maximum_) setValue(value_);
    updateGeometry();
}

// Rebuilds the text from value_, so the new unit shows at once.
void NumericEntry::setSuffix(const QString &value) {
    suffix_ = value;
    setValue(value_);
    updateGeometry();
}

// value_ keeps full precision while the text is rounded to the decimals. committed_ is taken from
// the finished text, so a value set by the program does not count as an edit.
void NumericEntry::setValue(double value) {
    if (std::isnan(value)) return;
    value_ = std::clamp(value, minimum_, maximum_);
    lineEdit()->setText(format(value_));
    committed_ = lineEdit()->text();
}

int NumericEntry::setNumber(double value) {
    if (std::isnan(value)) return UI_ERR_BAD_ARGUMENT;
    setValue(value);
    return 0;
}

// Reads the text as it stands, with or without the unit: with the suffix " Hz", both "12.5 Hz" and
// "12.5" give 12.5. Empty or half-typed text fails and leaves *value unwritten.
bool NumericEntry::parse(double *value) const {
    QString text = lineEdit()->displayText().trimmed();
    const QString unit = suffix_.trimmed();
    if (!unit.isEmpty() && text.endsWith(unit)) text = text.chopped(unit.size()).trimmed();
    bool ok = false;
    const double number = QLocale::c().toDouble(text, &ok);
    // The conversion accepts words such as "inf" and "nan", which are no usable entry.
    if (!ok || !std::isfinite(number)) return false;
    *value = number;
    return true;
}

int NumericEntry::number(double *out) const {
    double value = 0.0;
    // Neither clamped nor replaced by the last good value: the program sees what the user sees.
    if (!parse(&value) || !(value >= minimum_ && value <= maximum_)) return UI_ERR_BAD_VALUE;
    *out = value;
    return 0;
}

int NumericEntry::text(QString *out) const {
    *out = lineEdit()->displayText();
    return 0;
}

// Unlike number(), falls back to the last value set, so that stepping works from unreadable text.
double NumericEntry::current() const {
    double value = 0.0;
    return parse(&value) ? value : value_;
}

void NumericEntry::stepBy(int steps) {
    // Steps from what is typed, even if uncommitted. Typed 50 in a range of 0 to 10 counts as 10,
    // so one step of 1 down gives 9.
    const double from = std::clamp(current(), minimum_, maximum_);
    setValue(from + steps * step_);
    selectAll();
    // After the new text is in place, because the callback may read it back through number().
    commit();
}

// Judged by the typed text: above the maximum only down is offered, below the minimum only up.
QAbstractSpinBox::StepEnabled NumericEntry::stepEnabled() const {
    const double value = current();
    StepEnabled enabled = StepNone;
    if (value < maximum_) enabled |= StepUpEnabled;
    if (value > minimum_) enabled |= StepDownEnabled;
    return enabled;
}

void NumericEntry::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QPointer<NumericEntry> self(this);
        commit();  // even unchanged: Enter is how the user asks for the value again
        // The callback may have deleted the entry, and Qt's handler must not run on it then.
        if (!self) return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void NumericEntry::focusOutEvent(QFocusEvent *event) {
    commitPending();
    QAbstractSpinBox::focusOutEvent(event);
}

// Compares texts, not numbers: passing through an untouched field raises nothing, but "5" retyped
// as "5.0" does.
void NumericEntry::commitPending() {
    if (lineEdit()->displayText() != committed_) commit();
}

void NumericEntry::commit() {
    // Updated before the callback, so that a loss of focus caused by it does not commit the same
    // text twice. value_ is not changed by a commit.
    committed_ = lineEdit()->displayText();
    if (onUserCommit) onUserCommit();
}

QString NumericEntry::format(double value) const {
    QString text = FormatNumber(value, decimals_);
    // Trailing zeros go only after a decimal point: "2.50" becomes "2.5" and "3.00" becomes "3",
    // but "100" stays whole.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text + suffix_;
}

// The style's frame and buttons around the widest text a value set can take.
QSize NumericEntry::sizeHint() const {
    // Measures both limits, since a negative minimum can be wider than the maximum: "-100.00"
    // against "20.00".
    const QFontMetrics metrics(font());
    int widest = 0;
    for (double limit : {minimum_, maximum_})
        widest = std::max(widest, metrics.horizontalAdvance(FormatNumber(limit, decimals_) + suffix_));
    return QAbstractSpinBox::sizeHint() + QSize(widest, 0);
}

// Adds the same extra width to the minimum size, so the layout is asked never to go below the
// widest limit.
QSize NumericEntry::minimumSizeHint() const {
    return QAbstractSpinBox::minimumSizeHint() + (sizeHint() - QAbstractSpinBox::sizeHint());
}

NumericDisplay::NumericDisplay(QWidget *parent) : QLineEdit(parent) {
    setReadOnly(true);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A click gives focus, for selecting and copying; the Tab key passes the field by.
    setFocusPolicy(Qt::ClickFocus);
    showValue(0.0);
}

// Reads the properties, so they must be set before this call. Without a numeric "decimals" the
// default stays.
void NumericDisplay::bind(Panel *, int) {
    bool ok = false;
    const int decimals = property("decimals").toInt(&ok);
    if (ok) decimals_ = std::clamp(decimals, 0, 15);
    suffix_ = property("suffix").toString();
    showValue(value_);
}

// A new number ends the no-value state, so the dash gives way to it.
int NumericDisplay::setNumber(double value) {
    noValue_ = false;
    showValue(value);
    return 0;
}

// Only the display changes. value_ survives behind the dash: number() still returns it, and
// setting the attribute to 0 shows it again.
int NumericDisplay::setAttribute(int attribute, double value) {
    if (attribute != ATTR_NO_VALUE) return Control::setAttribute(attribute, value);
    if (std::isnan(value)) return UI_ERR_BAD_ARGUMENT;
    noValue_ = value != 0.0;
    showValue(value_);
    repaint();  // as SetCtrlVal: seen although a long callback may hold the loop next
    return 0;
}

int NumericDisplay::attribute(int attribute, double *value) const {
    if (attribute != ATTR_NO_VALUE) return Control::attribute(attribute, value);
    *value = noValue_ ? 1.0 : 0.0;
    return 0;
}

int NumericDisplay::number(double *out) const {
    *out = value_;
    return 0;
}

void NumericDisplay::showValue(double value) {
    value_ = value;
    // A dash alone: no unit either, since there is no quantity to give it to.
    QLineEdit::setText(noValue_ ? QStringLiteral("\u2014") : FormatNumber(value, decimals_) + suffix_);
}

TextMessage::TextMessage(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);  // the program's text is shown as it is, never as markup
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

int TextMessage::setText(const QString &text) {
    QLabel::setText(text);
    return 0;
}

int TextMessage::text(QString *out) const {
    *out = QLabel::text();
    return 0;
}

Led::Led(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Led::bind(Panel *, int) {
    const QString colour = property("onColor").toString();
    // A missing or unknown colour name leaves the default colour in place.
    if (QColor::isValidColorName(colour)) onColor_ = QColor::fromString(colour);
    update();
}

// Any non-zero value lights the lamp, and number() then reads 1 and not the value given.
int Led::setNumber(double value) {
    if (std::isnan(value)) return UI_ERR_BAD_ARGUMENT;
    on_ = value != 0.0;
    return 0;
}

int Led::number(double *out) const {
    *out = on_ ? 1.0 : 0.0;
    return 0;
}

QSize Led::sizeHint() const { return {22, 22}; }

void Led::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the usual 22 by 22 pixels the lamp is 18 across with a margin of 2, which leaves room for
    // the outline. The highlight then lies 3 pixels up and left of the centre.
    const int side = std::min(width(), height()) - 4;
    const QRectF lamp((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QRadialGradient glow(lamp.center() - QPointF(side / 6.0, side / 6.0), side / 1.6);
    const QColor base = on_ ? onColor_ : QColor(0x3a, 0x3f, 0x46);
    glow.setColorAt(0.0, on_ ? base.lighter(160) : base.lighter(130));
    glow.setColorAt(1.0, base);
    painter.setPen(QPen(QColor(0x20, 0x24, 0x28), 1.2));
    painter.setBrush(glow);
    painter.drawEllipse(lamp);
}

}  // namespace toolkit
