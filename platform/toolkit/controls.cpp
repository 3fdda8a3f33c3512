#include <QCloseEvent>
#include <QLocale>
#include <QPainter>

#include <cmath>

#include "platform/toolkit/internal.h"

namespace toolkit {

QString FormatNumber(double value, int decimals) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    QString text = QLocale::c().toString(value, 'f', std::clamp(decimals, 0, 15));
    // A value that rounds to zero reads as zero: "-0.00" would suggest a sign it cannot show.
    if (text.startsWith(QLatin1Char('-')) &&
        text.mid(1).count(QLatin1Char('0')) + text.count(QLatin1Char('.')) == text.size() - 1) {
        text.remove(0, 1);
    }
    return text;
}

Panel::Panel(QWidget *parent) : QMainWindow(parent) {}

QWidget *Panel::control(int number) const {
    auto it = controls.find(number);
    return it == controls.end() ? nullptr : it->second.widget;
}

Panel::MenuEntry *Panel::menuItem(int item) {
    for (MenuEntry &entry : menuItems)
        if (entry.item == item) return &entry;
    return nullptr;
}

int Panel::addMenuEntry(MenuEntry entry) {
    entry.item = nextMenuItem++;
    menuItems.push_back(entry);
    const int item = entry.item;
    QObject::connect(entry.action, &QAction::triggered, this, [this, item] {
        MenuEntry *chosen = menuItem(item);
        if (!chosen) return;
        // Qt flips a checkable action as it triggers; the mark stays the program's to set.
        if (chosen->action->isCheckable()) chosen->action->setChecked(chosen->checked);
        const MenuCallbackPtr fn = chosen->callback;
        if (!fn) return;
        void *data = chosen->callbackData;
        const int panel = handle;
        RunCallback([=] { fn(panel, item, data, panel); });
    });
    return item;
}

void Panel::raiseControlEvent(int number, int event) {
    auto it = controls.find(number);
    if (it == controls.end() || !it->second.callback) return;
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
    const PanelCallbackPtr fn = callback;
    const int panel = handle;
    RunCallback([=] { fn(panel, EVENT_CLOSE, nullptr, 0, 0); });
}

CommandButton::CommandButton(QWidget *parent) : QPushButton(parent) {
    setAutoDefault(false);
}

NumericEntry::NumericEntry(QWidget *parent) : QDoubleSpinBox(parent) {
    setLocale(QLocale::c());
    setKeyboardTracking(false);  // one commit per finished edit, not per keystroke
    setAccelerated(true);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QDoubleSpinBox::valueChanged, this, [this](double) {
        if (!quiet_ && onUserCommit) onUserCommit();
    });
}

void NumericEntry::setValueQuietly(double value) {
    quiet_ = true;
    setValue(value);
    quiet_ = false;
}

QString NumericEntry::textFromValue(double value) const {
    QString text = FormatNumber(value, decimals());
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text;
}

NumericDisplay::NumericDisplay(QWidget *parent) : QLineEdit(parent) {
    setReadOnly(true);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFocusPolicy(Qt::ClickFocus);
    setNumber(0.0);
}

void NumericDisplay::applyResourceProperties() {
    bool ok = false;
    const int decimals = property("decimals").toInt(&ok);
    if (ok) decimals_ = std::clamp(decimals, 0, 15);
    suffix_ = property("suffix").toString();
    setNumber(value_);
}

void NumericDisplay::setNumber(double value) {
    value_ = value;
    setText(FormatNumber(value, decimals_) + suffix_);
}

TextMessage::TextMessage(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);  // the program's text is shown as it is, never as markup
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

Led::Led(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Led::applyResourceProperties() {
    const QString colour = property("onColor").toString();
    if (QColor::isValidColorName(colour)) onColor_ = QColor::fromString(colour);
    update();
}

void Led::setOn(bool on) { on_ = on; }

QSize Led::sizeHint() const { return {22, 22}; }

void Led::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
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
