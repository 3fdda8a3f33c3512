// Start-up, the panel registry, the event loop and the operations on controls.
#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>

#include "platform/toolkit/graph.h"
#include "platform/toolkit/internal.h"

namespace toolkit {
namespace {

struct Runtime {
    int argc = 0;  // QApplication keeps a reference to it
    std::vector<char *> argv;
    std::unique_ptr<QApplication> app;
    std::span<const CallbackBinding> callbacks;
    std::map<int, std::unique_ptr<Panel>> panels;
    // Panels read and checked but not built yet: each is built when first needed, so that a
    // panel the user may never open (help) costs nothing at start-up.
    struct Unbuilt {
        QByteArray bytes;
        QString path;
    };
    std::map<int, Unbuilt> unbuilt;
    // While a shown panel's first frame is not out, a panel shown that is not built yet waits
    // (in zOrder already): it is built and shown right after that frame, so that the first
    // panel of a program is not delayed by the next ones.
    std::vector<int> deferred;
    std::vector<int> zOrder;  // shown panels, back to front
    int nextPanel = 1;
    int nextPlot = 1;
    QEventLoop *loop = nullptr;
    int quitCode = 0;
    bool inCallback = false;
    // Turns that came while a callback ran: a user's command, or deferred calls (no command).
    struct Turn {
        std::function<void()> command;
        bool fromUser;
    };
    std::deque<Turn> waiting;
    // PostDeferredCall's, in the order posted, until the first frames are out.
    struct Later {
        void (*fn)(void *);
        void *data;
    };
    std::deque<Later> later;
};

// Lives until the process ends. Destroying widgets from an exit handler runs into Qt's own
// statics already gone (accessibility, the platform plugin), so the panels and the application
// object are left to the end of the process, like the panels of the program itself.
Runtime *g_runtime = nullptr;

std::string BaseName(const char *path) {
    if (!path) return "record";
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The connection that found the display usable. It stays open until Qt has its own: an X
// server that no other client uses (a bare Xvfb) resets itself when its last client leaves,
// and Qt's connection would wait for that reset (about 40 ms).
struct DisplayCheck {
    xcb_connection_t *connection = nullptr;
    ~DisplayCheck() {
        if (connection) xcb_disconnect(connection);
    }
};

// Qt's X11 plugin aborts the process when it cannot connect; find that out first.
bool DisplayUsable(int argc, char *argv[], std::string *why, DisplayCheck *check) {
    std::string platform;
    if (const char *env = std::getenv("QT_QPA_PLATFORM")) platform = env;
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-platform") == 0 && argv[i + 1])
            platform = argv[i + 1];
    // A list ("xcb;offscreen") has fallbacks of its own; other plugins are their own matter.
    if (platform.find(';') != std::string::npos) return true;
    const std::string plugin = platform.substr(0, platform.find(':'));
    if (!plugin.empty() && plugin != "xcb") return true;

    const char *display = std::getenv("DISPLAY");
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-display") == 0) display = argv[i + 1];
    if (!display || !*display) {
        *why = "no display (DISPLAY is not set)";
        return false;
    }
    check->connection = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(check->connection)) {
        *why = std::string("cannot open display \"") + display + "\"";
        return false;
    }
    return true;
}


int SetValue(int panel, int control, double value) {
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    status = c->setNumber(value);
    // The program may hold the event loop next (a measurement waits for its sound): paint now.
    if (status == 0) c->widget()->repaint();
    return status;
}

// A command chosen from the keyboard (a mnemonic, a shortcut, a menu) leaves the focus where it
// was: an entry still holding the user's typing would be read at its old value. Commit it
// first, as Enter would, so that every callback sees what the user typed.
void CommitFocusedEntry() {
    static bool committing = false;
    if (committing) return;
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto *entry = qobject_cast<NumericEntry *>(w)) {
            committing = true;
            entry->commitPending();  // raises the entry's own commit when the text changed
            committing = false;
            return;
        }
        if (w->isWindow()) return;
    }
}

void ShowDeferred();
void RunDeferredCallsIfDue();

// A shown panel whose first frame is not out yet.
bool FrameDue() {
    for (const auto &[handle, panel] : g_runtime->panels)
        if (panel->isVisible() && !panel->framed) return true;
    return false;
}

// Sees a panel's first frame out: then the panels that waited for it are shown. For the
// benchmarks it also reports the frame and where the panel's named widgets are (PaintReport).
class FirstFrame : public QObject {
public:
    explicit FirstFrame(QWidget *panel) : QObject(panel) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Paint || done_) return false;
        done_ = true;
        // The children paint in the same frame, after the panel itself: act once it is out.
        auto *panel = static_cast<QWidget *>(watched);
        QTimer::singleShot(0, this, [this, panel] {
            if (PaintReporting()) {
                const QByteArray title = panel->windowTitle().toUtf8();
                QByteArray lines = "painted " + title + "\n";
                // For a driver of real input: the native window, and centres inside it in the
                // display's own pixels (the window manager may still move the window).
                lines += "window " + title + "\t" + QByteArray::number(panel->winId()) + "\n";
                const double scale = panel->devicePixelRatioF();
                for (QWidget *w : panel->findChildren<QWidget *>()) {
                    if (w->objectName().isEmpty() || !w->isVisible()) continue;
                    const QPoint centre = w->mapTo(panel, w->rect().center());
                    lines += "widget " + title + "\t" + w->objectName().toUtf8() + "\t" +
                             QByteArray::number(std::lround(centre.x() * scale)) + " " +
                             QByteArray::number(std::lround(centre.y() * scale)) + "\n";
                }
                PaintReport(lines);
            }
            panel->removeEventFilter(this);
            static_cast<Panel *>(panel)->framed = true;
            if (!FrameDue()) ShowDeferred();
            RunDeferredCallsIfDue();  // once the panels that waited have painted too
        });
        return false;
    }

private:
    bool done_ = false;
};

// Placed, shown and raised: the on-screen part of DisplayPanel.
void ShowNow(Panel *p) {
    if (!p->placed) {
        // Centred on the screen at its first showing; later the user's place is kept.
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            const QSize size = p->size().boundedTo(area.size());
            p->resize(size);
            p->move(area.x() + (area.width() - size.width()) / 2,
                    area.y() + (area.height() - size.height()) / 2);
        }
        p->placed = true;
        p->installEventFilter(new FirstFrame(p));
    }
    p->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        p->raise();  // the offscreen plugin has no stacking and says so on every call
        p->activateWindow();
    }
}

void ShowDeferred() {
    if (!g_runtime || g_runtime->deferred.empty()) return;
    const std::vector<int> waiting = std::move(g_runtime->deferred);
    g_runtime->deferred.clear();
    // The waiting panels are built and shown, and every shown panel is raised again in the
    // order the program showed them, so the stacking is the one it asked for.
    for (int handle : std::vector<int>(g_runtime->zOrder)) {
        const bool waited = std::find(waiting.begin(), waiting.end(), handle) != waiting.end();
        Panel *p = FindPanel(handle);
        if (p && (waited || p->isVisible())) ShowNow(p);
    }
}

bool IsDeferred(int handle) {
    const auto &d = g_runtime->deferred;
    return std::find(d.begin(), d.end(), handle) != d.end();
}

// Every deferred call, in order. Inside a callback's turn.
void RunDeferredCallsNow() {
    while (g_runtime && !g_runtime->later.empty()) {
        const Runtime::Later call = g_runtime->later.front();
        g_runtime->later.pop_front();
        call.fn(call.data);
    }
}

// One turn of the callbacks: the deferred calls still pending, then the command, if any. A
// turn asked for while another runs waits for it.
void RunTurn(std::function<void()> command, bool fromUser) {
    if (!g_runtime) return;
    if (g_runtime->inCallback) {
        g_runtime->waiting.push_back({std::move(command), fromUser});
        return;
    }
    if (fromUser) CommitFocusedEntry();
    g_runtime->inCallback = true;
    // Start-up work deferred past the first frames comes first: the user's first command
    // finds the program as if that work had been done before the window appeared.
    RunDeferredCallsNow();
    if (command) command();
    g_runtime->inCallback = false;
    if (!g_runtime->waiting.empty()) {
        // Later, from the event loop, so that each sees the state the last one left.
        QTimer::singleShot(0, [] {
            if (!g_runtime || g_runtime->waiting.empty()) return;
            Runtime::Turn next = std::move(g_runtime->waiting.front());
            g_runtime->waiting.pop_front();
            RunTurn(std::move(next.command), next.fromUser);
        });
    }
}

void RunDeferredCallsIfDue() {
    if (!g_runtime || g_runtime->later.empty()) return;
    if (FrameDue() || !g_runtime->deferred.empty()) return;  // a first frame will call again
    RunTurn(nullptr, false);
}

}  // namespace

namespace {
int PaintReportFd() {
    static const int fd = [] {
        const char *env = std::getenv("TOOLKIT_PAINT_REPORT_FD");
        return env && *env ? std::atoi(env) : -1;
    }();
    return fd;
}
}  // namespace

bool PaintReporting() { return PaintReportFd() >= 0; }

void PaintReport(const QByteArray &lines) {
    const int fd = PaintReportFd();
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, lines.constData(), lines.size());
}

bool Started() { return g_runtime != nullptr; }

Control *FindControl(int panel, int control, int *status) {
    if (!g_runtime) {
        *status = UI_ERR_NOT_STARTED;
        return nullptr;
    }
    Panel *p = FindPanel(panel);
    if (!p) {
        *status = UI_ERR_BAD_PANEL;
        return nullptr;
    }
    Control *c = p->controlOf(control);
    *status = c ? 0 : UI_ERR_BAD_CONTROL;
    return c;
}

Graph *FindGraph(int panel, int control, int *status) {
    Control *c = FindControl(panel, control, status);
    if (!c) return nullptr;
    auto *graph = dynamic_cast<Graph *>(c);
    if (!graph) *status = UI_ERR_WRONG_CONTROL;
    return graph;
}

std::span<const CallbackBinding> Callbacks() {
    return g_runtime ? g_runtime->callbacks : std::span<const CallbackBinding>{};
}

Panel *FindPanel(int handle) {
    if (!g_runtime) return nullptr;
    auto it = g_runtime->panels.find(handle);
    if (it != g_runtime->panels.end()) return it->second.get();
    auto later = g_runtime->unbuilt.find(handle);
    if (later == g_runtime->unbuilt.end()) return nullptr;
    std::unique_ptr<Panel> panel = BuildPanel(later->second.bytes, later->second.path);
    g_runtime->unbuilt.erase(later);
    if (!panel) return nullptr;  // said why; the file was checked, so only a fault of Qt's
    panel->handle = handle;
    Panel *built = (g_runtime->panels[handle] = std::move(panel)).get();
    if (IsDeferred(handle)) {
        // Needed before its turn: shown now, as DisplayPanel asked.
        auto &d = g_runtime->deferred;
        d.erase(std::remove(d.begin(), d.end(), handle), d.end());
        ShowNow(built);
    }
    return built;
}

bool PanelDeferred(int handle) { return g_runtime && IsDeferred(handle); }

bool PanelUnbuilt(int handle) { return g_runtime && g_runtime->unbuilt.count(handle) > 0; }

std::vector<int> ShownPanels() {
    std::vector<int> shown;
    if (!g_runtime) return shown;
    for (int handle : g_runtime->zOrder) {
        Panel *panel = FindPanel(handle);
        if (panel && panel->isVisible()) shown.push_back(handle);
    }
    return shown;
}

void RunCallback(std::function<void()> fn) { RunTurn(std::move(fn), true); }

int NextPlotHandle() { return g_runtime->nextPlot++; }

}  // namespace toolkit

using namespace toolkit;

int InitUserInterface(int argc, char *argv[], std::span<const CallbackBinding> callbacks) {
    const std::string program = BaseName(argc > 0 && argv ? argv[0] : nullptr);
    if (g_runtime || QCoreApplication::instance()) {
        std::fprintf(stderr, "%s: the user interface is already started\n", program.c_str());
        return UI_ERR_NOT_STARTED;
    }
    std::string why;
    DisplayCheck check;
    if (!DisplayUsable(argc, argv, &why, &check)) {
        std::fprintf(stderr,
                     "%s: cannot start the user interface: %s; run it in a desktop session or "
                     "under xvfb-run\n",
                     program.c_str(), why.c_str());
        return UI_ERR_NOT_STARTED;
    }
    g_runtime = new Runtime;
    g_runtime->callbacks = callbacks;
    for (int i = 0; i < argc && argv; ++i) g_runtime->argv.push_back(argv[i]);
    if (g_runtime->argv.empty()) g_runtime->argv.push_back(const_cast<char *>("record"));
    g_runtime->argv.push_back(nullptr);
    g_runtime->argc = static_cast<int>(g_runtime->argv.size()) - 1;
    g_runtime->app = std::make_unique<QApplication>(g_runtime->argc, g_runtime->argv.data());
    QApplication::setQuitOnLastWindowClosed(false);  // panels are hidden, never discarded
    return 0;
}

int InitHeadless(int argc, char *argv[]) {
    if (g_runtime || QCoreApplication::instance()) return UI_ERR_NOT_STARTED;
    static int count = 0;
    static std::vector<char *> args;
    for (int i = 0; i < argc && argv; ++i) args.push_back(argv[i]);
    if (args.empty()) args.push_back(const_cast<char *>("record"));
    args.push_back(nullptr);
    count = static_cast<int>(args.size()) - 1;
    new QCoreApplication(count, args.data());  // lives to the end of the process
    return 0;
}

int LoadPanel(int parentPanel, const char *fileName, int panelNumber) {
    if (!g_runtime) {
        std::fprintf(stderr, "LoadPanel: %s: the user interface is not started\n",
                     fileName ? fileName : "(no file name)");
        return UI_ERR_NOT_STARTED;
    }
    if (parentPanel != 0) {
        std::fprintf(stderr, "LoadPanel: %s: only top-level panels (parent 0) are supported\n",
                     fileName ? fileName : "(no file name)");
        return UI_ERR_LOAD;
    }
    QString path;
    std::optional<QByteArray> bytes = ReadPanelFile(fileName, panelNumber, &path);
    if (!bytes) return UI_ERR_LOAD;
    const int handle = g_runtime->nextPanel++;
    g_runtime->unbuilt[handle] = {std::move(*bytes), path};
    return handle;
}

int DisplayPanel(int panel) {
    if (!g_runtime) return UI_ERR_NOT_STARTED;
    auto &order = g_runtime->zOrder;
    if (PanelUnbuilt(panel) && FrameDue()) {
        if (!IsDeferred(panel)) g_runtime->deferred.push_back(panel);
        // Should no frame come (a panel hidden before it painted), it waits no longer.
        QTimer::singleShot(250, [] { ShowDeferred(); });
    } else {
        Panel *p = FindPanel(panel);
        if (!p) return UI_ERR_BAD_PANEL;
        ShowNow(p);
    }
    order.erase(std::remove(order.begin(), order.end(), panel), order.end());
    order.push_back(panel);
    return 0;
}

int PostDeferredCall(void (*fn)(void *data), void *data) {
    if (!g_runtime) return UI_ERR_NOT_STARTED;
    if (!fn) return UI_ERR_BAD_ARGUMENT;
    g_runtime->later.push_back({fn, data});
    // After the events pending now: by then the panels shown meanwhile are on screen, and a
    // first frame not out yet calls again. The second shot covers a frame that never comes
    // (a panel hidden before it painted, a window that is never exposed).
    QTimer::singleShot(0, [] { RunDeferredCallsIfDue(); });
    QTimer::singleShot(1000, [] {
        if (g_runtime && !g_runtime->later.empty()) RunTurn(nullptr, false);
    });
    return 0;
}

int HidePanel(int panel) {
    if (!g_runtime) return UI_ERR_NOT_STARTED;
    auto &order = g_runtime->zOrder;
    order.erase(std::remove(order.begin(), order.end(), panel), order.end());
    auto &d = g_runtime->deferred;
    d.erase(std::remove(d.begin(), d.end(), panel), d.end());
    if (PanelUnbuilt(panel)) return 0;  // never shown
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    p->hide();
    return 0;
}

int RunUserInterface(void) {
    if (!g_runtime) return UI_ERR_NOT_STARTED;
    if (g_runtime->loop) return UI_ERR_NOT_RUNNING;  // already running: no second loop
    QEventLoop loop;
    g_runtime->loop = &loop;
    g_runtime->quitCode = 0;
    loop.exec();
    g_runtime->loop = nullptr;
    return g_runtime->quitCode;
}

int QuitUserInterface(int returnCode) {
    if (!g_runtime) return UI_ERR_NOT_STARTED;
    if (!g_runtime->loop) return UI_ERR_NOT_RUNNING;
    g_runtime->quitCode = returnCode;
    g_runtime->loop->exit(returnCode);  // takes effect once the running callback returns
    return 0;
}

int GetCtrlVal(int panel, int control, double *value) {
    if (!value) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    return c ? c->number(value) : status;
}

int GetCtrlVal(int panel, int control, int *value) {
    if (!value) return UI_ERR_BAD_ARGUMENT;
    double number = 0.0;
    const int status = GetCtrlVal(panel, control, &number);
    if (status < 0) return status;
    // Truncated toward zero; a value that no int can hold is refused, not cast.
    const double truncated = std::trunc(number);
    if (!(truncated >= std::numeric_limits<int>::min() &&
          truncated <= std::numeric_limits<int>::max()))
        return UI_ERR_BAD_ARGUMENT;
    *value = static_cast<int>(truncated);
    return 0;
}

int SetCtrlVal(int panel, int control, double value) { return SetValue(panel, control, value); }

int SetCtrlVal(int panel, int control, int value) { return SetValue(panel, control, value); }

int SetCtrlVal(int panel, int control, const char *text) {
    if (!text) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    status = c->setText(QString::fromUtf8(text));
    if (status == 0) c->widget()->repaint();
    return status;
}

int GetCtrlVal(int panel, int control, char *text, int size) {
    if (!text || size < 1) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    QString shown;
    status = c->text(&shown);
    if (status < 0) return status;
    const QByteArray bytes = shown.toUtf8();
    const size_t n = std::min(static_cast<size_t>(bytes.size()), static_cast<size_t>(size) - 1);
    std::memcpy(text, bytes.constData(), n);
    text[n] = '\0';
    return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, double value) {
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    if (!KnownAttribute(attribute)) return UI_ERR_BAD_ARGUMENT;
    return c->setAttribute(attribute, value);  // each draws itself before it returns
}

int GetCtrlAttribute(int panel, int control, int attribute, double *value) {
    if (!value) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Control *c = FindControl(panel, control, &status);
    if (!c) return status;
    if (!KnownAttribute(attribute)) return UI_ERR_BAD_ARGUMENT;
    return c->attribute(attribute, value);
}

int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max) {
    if (!mode || !min || !max || axis != AXIS_X) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    graph->xScaling(mode, min, max);
    return 0;
}

int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max) {
    if (axis != AXIS_X) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    return graph->setXScaling(mode, min, max);
}

int DeleteGraphPlot(int panel, int control, int plotHandle, int drawMode) {
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    return graph->deletePlot(plotHandle, drawMode != DRAW_LATER);
}

int PlotY(int panel, int control, const void *yArray, int numberOfPoints, int yDataType,
          int plotStyle, int pointStyle, int lineStyle, int pointFrequency, int color) {
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    if (yDataType != DATA_DOUBLE) return UI_ERR_BAD_ARGUMENT;
    return graph->plotY(static_cast<const double *>(yArray), numberOfPoints, plotStyle,
                        pointStyle, lineStyle, pointFrequency, color);
}

int PlotPoint(int panel, int control, double x, double y, int pointStyle, int color) {
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    return graph->plotPoint(x, y, pointStyle, color);
}

int PlotText(int panel, int control, double x, double y, const char *text, int color) {
    if (!text) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    return graph->plotText(x, y, QString::fromUtf8(text), color);
}

int SetGraphMark(int panel, int control, const char *text) {
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    graph->setMark(text ? QString::fromUtf8(text) : QString());
    return 0;
}

int GetGraphCursorIndex(int panel, int control, int cursorNumber, int *plotHandle,
                        int *pointIndex) {
    if (!plotHandle || !pointIndex) return UI_ERR_BAD_ARGUMENT;
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    if (cursorNumber != 1 || !graph->hasCursor()) return UI_ERR_BAD_ARGUMENT;
    return graph->cursorIndex(plotHandle, pointIndex);
}

int SetGraphCursorIndex(int panel, int control, int cursorNumber, int plotHandle,
                        int pointIndex) {
    int status = 0;
    Graph *graph = FindGraph(panel, control, &status);
    if (!graph) return status;
    if (cursorNumber != 1 || !graph->hasCursor()) return UI_ERR_BAD_ARGUMENT;
    return graph->setCursorIndex(plotHandle, pointIndex);
}
