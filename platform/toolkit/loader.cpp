// Resource files are Qt Designer .ui files. A first pass over the XML checks what the loader
// would otherwise accept silently (unknown classes, unbound callback names), with line numbers;
// then QUiLoader builds the panel from our own control classes.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QUiLoader>
#include <QXmlStreamReader>

#include <cstdio>
#include <optional>
#include <set>
#include <variant>

#include "platform/toolkit/graph.h"
#include "platform/toolkit/internal.h"

namespace toolkit {
namespace {

constexpr char kPanelClass[] = "RecPanel";

// Our controls, by the class names that resource files use.
const std::set<QString> &ControlClasses() {
    static const std::set<QString> names{"RecCommandButton", "RecNumericEntry",
                                         "RecNumericDisplay", "RecLed", "RecGraph",
                                         "RecTextMessage"};
    return names;
}

// Plain Qt classes allowed for layout and text around the controls.
const std::set<QString> &DecorClasses() {
    static const std::set<QString> names{"QWidget",  "QFrame",    "QLabel",      "QGroupBox",
                                         "QMenuBar", "QMenu",     "QStatusBar",  "QTextBrowser",
                                         "Line",     "QSplitter", "QScrollArea"};
    return names;
}

enum class Kind { Panel, Control, Menu, None };

const char *KindName(Kind kind) {
    switch (kind) {
    case Kind::Panel: return "panel";
    case Kind::Control: return "control";
    case Kind::Menu: return "menu";
    case Kind::None: break;
    }
    return "no";
}

Kind KindOf(const CallbackBinding &binding) {
    if (std::holds_alternative<CtrlCallbackPtr>(binding.function)) return Kind::Control;
    if (std::holds_alternative<PanelCallbackPtr>(binding.function)) return Kind::Panel;
    return Kind::Menu;
}

const CallbackBinding *FindCallback(const QString &name) {
    for (const CallbackBinding &b : Callbacks())
        if (b.name && name == QLatin1String(b.name)) return &b;
    return nullptr;
}

void Fail(const QString &file, qint64 line, const QString &what) {
    const QByteArray text =
        (line > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(what)
                  : QStringLiteral("%1: %2").arg(file, what))
            .toLocal8Bit();
    std::fprintf(stderr, "LoadPanel: %s\n", text.constData());
}

// The checks that QUiLoader does not make. Returns false after one line on stderr.
bool CheckResource(const QByteArray &bytes, const QString &file, int panelNumber) {
    struct Scope {
        QString element;  // "widget" or "action"
        QString className;
        Kind kind;
        bool hasNumber = false;
        qint64 line = 0;
    };
    std::vector<Scope> scopes;
    std::set<int> numbers;
    int topLevelWidgets = 0;
    QString property;  // name of the dynamic property being read
    qint64 propertyLine = 0;

    QXmlStreamReader xml(bytes);
    if (xml.readNextStartElement() && xml.name() != QLatin1String("ui")) {
        Fail(file, xml.lineNumber(), "not a user-interface file (root element is not <ui>)");
        return false;
    }
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = xml.name().toString();
            if (name == QLatin1String("widget") || name == QLatin1String("action")) {
                Scope scope{name, xml.attributes().value("class").toString(), Kind::None};
                scope.line = xml.lineNumber();
                const bool topLevel =
                    name == QLatin1String("widget") &&
                    std::none_of(scopes.begin(), scopes.end(),
                                 [](const Scope &s) { return s.element == "widget"; });
                if (name == QLatin1String("action")) {
                    scope.kind = Kind::Menu;
                } else if (topLevel) {
                    ++topLevelWidgets;
                    if (scope.className != QLatin1String(kPanelClass)) {
                        Fail(file, scope.line,
                             QStringLiteral("panel class \"%1\" is not %2")
                                 .arg(scope.className, kPanelClass));
                        return false;
                    }
                    scope.kind = Kind::Panel;
                } else if (ControlClasses().count(scope.className)) {
                    scope.kind = Kind::Control;
                } else if (!DecorClasses().count(scope.className)) {
                    Fail(file, scope.line,
                         QStringLiteral("unknown widget class \"%1\"").arg(scope.className));
                    return false;
                }
                scopes.push_back(scope);
            } else if (name == QLatin1String("property") && !scopes.empty()) {
                property = xml.attributes().value("name").toString();
                propertyLine = xml.lineNumber();
            } else if ((property == QLatin1String(kCallbackProperty) ||
                        property == QLatin1String(kControlProperty)) &&
                       !scopes.empty()) {
                Scope &owner = scopes.back();
                const QString value = xml.readElementText();
                if (property == QLatin1String(kCallbackProperty)) {
                    const CallbackBinding *binding = FindCallback(value);
                    if (!binding) {
                        Fail(file, propertyLine,
                             QStringLiteral("callback \"%1\" is not in the program's table")
                                 .arg(value));
                        return false;
                    }
                    if (owner.kind == Kind::None) {
                        Fail(file, propertyLine,
                             QStringLiteral("a %1 cannot have a callback").arg(owner.className));
                        return false;
                    }
                    if (KindOf(*binding) != owner.kind) {
                        Fail(file, propertyLine,
                             QStringLiteral("callback \"%1\" is a %2 callback, a %3 needs a %4 "
                                            "callback")
                                 .arg(value, KindName(KindOf(*binding)),
                                      owner.kind == Kind::Menu ? QStringLiteral("menu item")
                                                               : owner.className,
                                      KindName(owner.kind)));
                        return false;
                    }
                } else if (property == QLatin1String(kControlProperty) &&
                           owner.kind == Kind::Control) {
                    bool ok = false;
                    const int number = value.trimmed().toInt(&ok);
                    if (!ok || number < 1) {
                        Fail(file, propertyLine,
                             QStringLiteral("control number \"%1\" is not a positive integer")
                                 .arg(value));
                        return false;
                    }
                    if (!numbers.insert(number).second) {
                        Fail(file, propertyLine,
                             QStringLiteral("control number %1 is used twice").arg(number));
                        return false;
                    }
                    owner.hasNumber = true;
                }
                property.clear();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const QString name = xml.name().toString();
            if (name == QLatin1String("property")) {
                property.clear();
            } else if ((name == QLatin1String("widget") || name == QLatin1String("action")) &&
                       !scopes.empty()) {
                const Scope &scope = scopes.back();
                if (scope.kind == Kind::Control && !scope.hasNumber) {
                    Fail(file, scope.line,
                         QStringLiteral("%1 has no \"%2\" number").arg(scope.className,
                                                                       kControlProperty));
                    return false;
                }
                scopes.pop_back();
            }
        }
    }
    if (xml.hasError()) {
        Fail(file, xml.lineNumber(), QStringLiteral("malformed XML: %1").arg(xml.errorString()));
        return false;
    }
    if (topLevelWidgets == 0 || panelNumber != 1) {
        Fail(file, 0, QStringLiteral("no panel %1 in the file").arg(panelNumber));
        return false;
    }
    return true;
}

class ResourceLoader : public QUiLoader {
public:
    QWidget *createWidget(const QString &className, QWidget *parent,
                          const QString &name) override {
        QWidget *widget = nullptr;
        if (className == QLatin1String(kPanelClass))
            widget = new Panel(parent);
        else if (className == QLatin1String("RecCommandButton"))
            widget = new CommandButton(parent);
        else if (className == QLatin1String("RecNumericEntry"))
            widget = new NumericEntry(parent);
        else if (className == QLatin1String("RecNumericDisplay"))
            widget = new NumericDisplay(parent);
        else if (className == QLatin1String("RecLed"))
            widget = new Led(parent);
        else if (className == QLatin1String("RecGraph"))
            widget = new Graph(parent);
        else if (className == QLatin1String("RecTextMessage"))
            widget = new TextMessage(parent);
        else
            return QUiLoader::createWidget(className, parent, name);
        widget->setObjectName(name);
        return widget;
    }
};

std::optional<QString> ResolveFile(const char *fileName) {
    const QString name = QString::fromLocal8Bit(fileName);
    if (QFileInfo(name).isAbsolute()) return QFileInfo::exists(name) ? std::optional(name) : std::nullopt;
    const QString besideExecutable = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    if (QFileInfo::exists(besideExecutable)) return besideExecutable;
    if (QFileInfo::exists(name)) return QDir::current().absoluteFilePath(name);
    return std::nullopt;
}

// Gives every event of the controls beneath it to the control: left and right presses
// anywhere on a control (its inner line edit too) are clicks on that control.
class ClickRelay : public QObject {
public:
    ClickRelay(Panel *panel) : QObject(panel), panel_(panel) {}
    void watch(QWidget *widget, int control) {
        targets_[widget] = control;
        widget->installEventFilter(this);
        for (QWidget *child : widget->findChildren<QWidget *>()) {
            targets_[child] = control;
            child->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonDblClick) {
            auto it = targets_.find(watched);
            if (it != targets_.end()) {
                const auto *mouse = static_cast<QMouseEvent *>(event);
                if (mouse->button() == Qt::LeftButton)
                    panel_->raiseControlEvent(it->second, EVENT_LEFT_CLICK);
                else if (mouse->button() == Qt::RightButton)
                    panel_->raiseControlEvent(it->second, EVENT_RIGHT_CLICK);
            }
        }
        return false;
    }

private:
    Panel *panel_;
    std::map<QObject *, int> targets_;
};

template <typename Fn> Fn Resolve(const QObject *object) {
    const QString name = object->property(kCallbackProperty).toString();
    if (name.isEmpty()) return nullptr;
    const CallbackBinding *binding = FindCallback(name);
    return binding ? std::get<Fn>(binding->function) : nullptr;  // kind checked before
}

void BindControls(Panel *panel) {
    auto *relay = new ClickRelay(panel);
    for (QWidget *widget : panel->findChildren<QWidget *>()) {
        const QVariant number = widget->property(kControlProperty);
        if (!number.isValid()) continue;
        const bool ours = dynamic_cast<CommandButton *>(widget) ||
                          dynamic_cast<NumericEntry *>(widget) ||
                          dynamic_cast<NumericDisplay *>(widget) || dynamic_cast<Led *>(widget) ||
                          dynamic_cast<Graph *>(widget) || dynamic_cast<TextMessage *>(widget);
        if (!ours) continue;
        const int control = number.toInt();
        panel->controls[control] = {widget, Resolve<CtrlCallbackPtr>(widget)};
        relay->watch(widget, control);

        if (auto *button = dynamic_cast<CommandButton *>(widget)) {
            QObject::connect(button, &QPushButton::clicked, panel,
                             [panel, control] { panel->raiseControlEvent(control, EVENT_COMMIT); });
        } else if (auto *entry = dynamic_cast<NumericEntry *>(widget)) {
            entry->onUserCommit = [panel, control] {
                panel->raiseControlEvent(control, EVENT_COMMIT);
            };
        } else if (auto *display = dynamic_cast<NumericDisplay *>(widget)) {
            display->applyResourceProperties();
        } else if (auto *led = dynamic_cast<Led *>(widget)) {
            led->applyResourceProperties();
        } else if (auto *graph = dynamic_cast<Graph *>(widget)) {
            graph->applyResourceProperties();
            graph->onUserCursorMove = [panel, control] {
                panel->raiseControlEvent(control, EVENT_COMMIT);
            };
        }
    }
    for (QAction *action : panel->findChildren<QAction *>()) {
        auto callback = Resolve<MenuCallbackPtr>(action);
        if (!callback) continue;
        Panel::MenuEntry entry;
        entry.action = action;
        entry.callback = callback;
        entry.callbackName = action->property(kCallbackProperty).toString();
        entry.checked = action->isChecked();
        panel->addMenuEntry(entry);
    }
    panel->callback = Resolve<PanelCallbackPtr>(panel);
    if (panel->property("closeOnEscape").toBool()) {
        // Esc does what the close box does: there is none without a window manager.
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
        QObject::connect(escape, &QShortcut::activated, panel, &QWidget::close);
    }
}

}  // namespace

std::unique_ptr<Panel> LoadPanelFile(const char *fileName, int panelNumber) {
    if (!fileName || !*fileName) {
        Fail(QStringLiteral("(no file name)"), 0, QStringLiteral("no file name given"));
        return nullptr;
    }
    const std::optional<QString> path = ResolveFile(fileName);
    if (!path) {
        const QString name = QString::fromLocal8Bit(fileName);
        Fail(name, 0,
             QFileInfo(name).isAbsolute()
                 ? QStringLiteral("file not found")
                 : QStringLiteral("file not found beside the program (%1) nor in the working "
                                  "folder (%2)")
                       .arg(QCoreApplication::applicationDirPath(), QDir::currentPath()));
        return nullptr;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(*path, 0, QStringLiteral("cannot be read: %1").arg(file.errorString()));
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    if (!CheckResource(bytes, *path, panelNumber)) return nullptr;

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    ResourceLoader loader;
    loader.clearPluginPaths();  // every class is ours or Qt's own: no Designer plugins to scan
    std::unique_ptr<QWidget> root(loader.load(&buffer, nullptr));
    if (!root) {
        Fail(*path, 0, QStringLiteral("cannot be built: %1").arg(loader.errorString()));
        return nullptr;
    }
    auto *panel = dynamic_cast<Panel *>(root.get());
    if (!panel) {
        Fail(*path, 0, QStringLiteral("panel 1 is not a %1").arg(kPanelClass));
        return nullptr;
    }
    root.release();
    std::unique_ptr<Panel> owned(panel);
    BindControls(panel);
    return owned;
}

}  // namespace toolkit
