// Read-back and simulated input. User acts are delivered as Qt input events to the widgets, so
// that they take the same path as the mouse and the keyboard.
#include "platform/toolkit/inspect.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "platform/toolkit/graph.h"
#include "platform/toolkit/internal.h"

using namespace toolkit;

// Qt's own entry for synthetic key input (the one its test library uses): offers the key to
// the shortcut map first, as the platform does for real keys.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject *o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods, const QString &text,
                                               bool autorep, ushort count);

namespace {

// Sends a press and its release to the same spot, one straight after the other. The graph takes a
// release where the press was as a click and a longer move as a drag, so both events must carry
// the same position. sendEvent delivers at once, so the widget's handlers have run by the time
// this returns.
void Press(QWidget *widget, QPointF at, Qt::MouseButton button) {
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // Qt's buttons state describes the moment after the event: the press lists its button as held,
    // the release lists none.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

}  // namespace

int GetPlotCount(int panel, int control) {
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    // The result is either a count or, when the lookup gives no graph, the status code it left, so
    // callers must tell the two apart.
    return graph ? graph->plotCount() : status;
}

int GetPlotYData(int panel, int control, int plotIndex, std::vector<double> *y) {
    if (!y) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    return graph ? graph->plotData(plotIndex, y) : status;
}

int GetXAxisTickLabels(int panel, int control, std::vector<std::string> *labels) {
    if (!labels) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    // Cleared only after the lookup succeeds, so a failed call leaves the caller's list as it was.
    labels->clear();
    for (const QString &label : graph->xTickLabels()) labels->push_back(label.toStdString());
    return 0;
}

int GetPlotInfo(int panel, int control, int plotIndex, PlotInfo *info) {
    if (!info) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    // plotAt indexes its vector without a check, so the range must be tested first. With three
    // plots, 0 to 2 pass, while -1 and 3 give UI_ERR_NO_PLOT.
    if (plotIndex < 0 || plotIndex >= graph->plotCount()) return UI_ERR_NO_PLOT;
    const Graph::Plot &plot = graph->plotAt(plotIndex);
    *info = PlotInfo{};
    info->handle = plot.handle;
    info->kind = plot.kind == Graph::Kind::Line    ? PlotKind::Line
                 : plot.kind == Graph::Kind::Point ? PlotKind::Point
                                                   : PlotKind::Text;
    info->color = plot.color;
    info->lineStyle = plot.lineStyle;
    info->pointStyle = plot.pointStyle;
    info->points = plot.count;
    // Only texts and single points have a position to report: a text's comes from its label, a
    // point's from the first entry of its graph data. A line keeps the x, y and text that the
    // reset above gave it.
    if (plot.label) {
        info->x = plot.label->position->key();
        info->y = plot.label->position->value();
        info->text = plot.label->text().toStdString();
    } else if (plot.kind == Graph::Kind::Point) {
        info->x = plot.graph->data()->constBegin()->key;
        info->y = plot.graph->data()->constBegin()->value;
    }
    return 0;
}

int GetCtrlClass(int panel, int control, std::string *className) {
    if (!className) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    // Any control will do here, not just graphs. One without a kind still succeeds and yields an
    // empty class name.
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    *className = c->kind ? c->kind->className : "";
    return 0;
}

int GetGraphTitles(int panel, int control, std::string *title, std::string *xTitle,
                   std::string *yTitle) {
    if (!title || !xTitle || !yTitle) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    *title = graph->property("title").toString().toStdString();
    *xTitle = graph->xAxis->label().toStdString();
    *yTitle = graph->yAxis->label().toStdString();
    return 0;
}

int GetGraphMark(int panel, int control, std::string *text) {
    if (!text) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    *text = graph->mark().toStdString();
    return 0;
}

int IsPanelVisible(int panel) {
    if (!Started()) return UI_ERR_NOT_STARTED;
    // Deferred and unbuilt panels are answered before FindPanel is asked, so their numbers give 1
    // or 0 instead of UI_ERR_BAD_PANEL.
    if (PanelDeferred(panel)) return 1;  // shown as far as the program is concerned
    if (PanelUnbuilt(panel)) return 0;
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    return p->isVisible() ? 1 : 0;
}

std::vector<int> VisiblePanels() { return ShownPanels(); }

int GetCtrlText(int panel, int control, std::string *text) {
    if (!text) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    const QString shown = c->shownText();
    // Null and empty differ: a null string means the control has no text to show and is an error,
    // while an empty one is returned as a valid "".
    if (shown.isNull()) return UI_ERR_WRONG_CONTROL;
    *text = shown.toStdString();
    return 0;
}

void ProcessPendingEvents() {
    if (!Started()) return;
    // Callbacks that waited their turn are posted again as they run: a few rounds drain them.
    for (int round = 0; round < 8; ++round) {
        // Eight rounds is also the limit: callbacks that keep posting themselves cannot hold the
        // caller here, and whatever is still queued waits for a later pass of the event loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

int PostUserAction(std::function<void()> action) {
    if (!Started()) return UI_ERR_NOT_STARTED;
    if (!action) return UI_ERR_BAD_ARGUMENT;
    // The action runs from the event loop after this call has returned, never inside it. An empty
    // function would throw when called there, which is why it is refused above.
    QTimer::singleShot(0, qApp, std::move(action));
    return 0;
}

int UserMoveCursor(int panel, int control, int pointIndex) {
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    if (!graph->hasCursor()) return UI_ERR_WRONG_CONTROL;
    QPointF at;
    if (!graph->pointPosition(pointIndex, &at)) return UI_ERR_BAD_ARGUMENT;  // not on screen
    // The cursor is moved by a click at the point's place on screen, not by setCursorIndex. A
    // result of 0 therefore means the click was delivered; read the cursor back to learn where it
    // landed.
    Press(graph, at, Qt::LeftButton);
    return 0;
}

int UserPressKey(int panel, int control, int qtKey) {
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    QWidget *widget = c->widget();
    widget->setFocus(Qt::OtherFocusReason);
    // The event carries no text and goes straight to the widget, past the shortcut map. Use
    // UserTypeText for characters and UserPressShortcut for shortcuts.
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    return 0;
}

int UserTypeText(int panel, int control, const char *text) {
    if (!text) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    auto *entry = dynamic_cast<NumericEntry *>(c);
    if (!entry) return UI_ERR_WRONG_CONTROL;
    entry->setFocus(Qt::OtherFocusReason);
    // With everything selected, the first key replaces the old contents. Empty text has no first
    // key, so a Backspace removes the selection instead.
    entry->selectAll();
    const auto key = [entry](int code, const QString &typed) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, typed);
        QApplication::sendEvent(entry, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, typed);
        QApplication::sendEvent(entry, &release);
    };
    const QString typed = QString::fromUtf8(text);
    if (typed.isEmpty()) key(Qt::Key_Backspace, QString());
    // Qt's codes for Latin letters and digits equal the upper-case character: "e" is sent as Key_E
    // with the text "e". No Enter follows, so a commit that needs one takes a separate
    // UserPressKey.
    for (const QChar ch : typed) key(ch.toUpper().unicode(), QString(ch));
    return 0;
}

int UserClick(int panel, int control, int button) {
    if (button != 1 && button != 2) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    QWidget *widget = c->widget();
    QPointF at = QRectF(widget->rect()).center();
    if (auto *graph = dynamic_cast<Graph *>(widget)) {
        graph->redrawNow();  // its plotting area at the present size
        // Titles and axis labels push the plotting area off the widget's centre. An area starting
        // at x 60 and 340 wide is clicked at 230, whereas the middle of a 410 wide widget is 205.
        at = QRectF(graph->axisRect()->rect()).center();
    }
    Press(widget, at, button == 1 ? Qt::LeftButton : Qt::RightButton);
    return 0;
}

int UserClosePanel(int panel) {
    if (!Started()) return UI_ERR_NOT_STARTED;
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    // The result of close is not passed on, so 0 does not prove that the panel closed.
    p->close();  // the close box's path: closeEvent decides
    return 0;
}

int UserPressShortcut(int panel, const char *keys) {
    if (!keys) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    const QKeySequence sequence(QString::fromUtf8(keys));
    if (sequence.isEmpty()) return UI_ERR_BAD_ARGUMENT;
    // Window shortcuts match only in the active window, so the panel is activated and events are
    // drained before the focus is read.
    QApplication::setActiveWindow(p);
    p->activateWindow();
    ProcessPendingEvents();
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination key = sequence[i];
        // Looked up again for each key, because an earlier one may have moved the focus. Without a
        // focused widget the panel itself gets the key.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : p;
        if (qt_sendShortcutOverrideEvent(target, 0, key.key(), key.keyboardModifiers(), QString(),
                                         false, 1))
            continue;  // a shortcut took it
        QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
        QApplication::sendEvent(target, &release);
    }
    return 0;
}

int UserChooseMenuItem(int panel, const char *callbackName) {
    if (!callbackName) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    for (const Panel::MenuEntry &entry : p->menuItems) {
        if (entry.callbackName != QLatin1String(callbackName)) continue;
        // The first entry with this callback name decides: if it is disabled, later ones with the
        // same name are not tried.
        if (!entry.action->isEnabled()) return UI_ERR_WRONG_CONTROL;
        // The callback may run inside trigger, so the loop is left right after it without touching
        // the menu list again.
        entry.action->trigger();
        return 0;
    }
    return UI_ERR_BAD_CONTROL;
}
