// Resource files are Qt Designer .ui files, read in three steps: the XML into a tree of
// elements, within a budget (size, nesting, element count) so that no file can exhaust the
// process; checks of what would otherwise be accepted silently (unknown classes, unbound
// callback names, control numbers), each with its line; then the widgets, built from the table
// of control kinds and a few plain Qt classes. Building them here rather than through Qt's
// UI loader spares its designer-plugin scan, which loads the Qt Quick stack.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHash>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QRect>
#include <QScrollArea>
#include <QShortcut>
#include <QSpacerItem>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBrowser>
#include <QXmlStreamReader>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include "platform/toolkit/graph.h"
#include "platform/toolkit/internal.h"

namespace toolkit {
namespace {

// The budget. The program's own files are a few hundred elements, under 20 deep, under 20 kB;
// a widget in a layout is three elements deep (widget, layout, item).
constexpr qint64 kMaxFileBytes = 4 << 20;
// Parse tests the number of open elements before it adds one, so with 128 open the next start tag
// is refused. The checks and the builder recurse along the same nesting, so this limit also bounds
// their use of the stack.
constexpr int kMaxDepth = 128;
// The root counts too: element 20000 is accepted and number 20001 ends the parse.
constexpr int kMaxElements = 20000;

// Plain Qt classes allowed for layout and text around the controls, and how to make them.
struct DecorKind {
    // Compared whole and case-sensitively with the "class" attribute of a widget element.
    const char *className;
    QWidget *(*create)(QWidget *parent);
};
// The parent may be null: makeLayout creates its widgets that way, and they get a parent once the
// layout is set on a widget.
template <typename T> QWidget *MakeDecor(QWidget *parent) { return new T(parent); }
QWidget *MakeLine(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);  // "orientation" turns it upright
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
QWidget *MakeMenu(QWidget *parent) { return new QMenu(parent); }
// Checker and Builder both look classes up here, so one entry makes a class known to both. Its
// widgets are checked as Kind::None and may not carry a callback. A class that must be told about
// its children, as QScrollArea and QSplitter are, also needs a branch in fillChildren.
constexpr DecorKind kDecor[] = {
    {"QWidget", &MakeDecor<QWidget>},         {"QFrame", &MakeDecor<QFrame>},
    {"QLabel", &MakeDecor<QLabel>},           {"QGroupBox", &MakeDecor<QGroupBox>},
    {"QMenuBar", &MakeDecor<QMenuBar>},       {"QMenu", &MakeMenu},
    {"QStatusBar", &MakeDecor<QStatusBar>},   {"QTextBrowser", &MakeDecor<QTextBrowser>},
    {"Line", &MakeLine},                      {"QSplitter", &MakeDecor<QSplitter>},
    {"QScrollArea", &MakeDecor<QScrollArea>},
};
const DecorKind *FindDecor(const QString &className) {
    for (const DecorKind &kind : kDecor)
        if (className == QLatin1String(kind.className)) return &kind;
    return nullptr;
}

// Keep in step with the chain of class names in makeLayout: a name listed only here would pass the
// checks and then fail while the panel is built.
const char *const kLayouts[] = {"QHBoxLayout", "QVBoxLayout", "QGridLayout", "QFormLayout"};

// ---- The XML as a tree -------------------------------------------------------------------

struct Element {
    QString name;
    QXmlStreamAttributes attributes;
    QString text;  // of a leaf
    qint64 line = 0;
    // Held by pointer so that an element keeps its address when this vector grows; Parse keeps raw
    // pointers to the elements still open.
    std::vector<std::unique_ptr<Element>> children;

    // An absent attribute gives an empty string, which toInt() turns into 0; place() relies on
    // that for cells without a row or column.
    QString attribute(const char *key) const { return attributes.value(key).toString(); }
    // The first direct child of that name, or null; deeper elements are not searched.
    const Element *child(const char *childName) const {
        for (const auto &c : children)
            if (c->name == QLatin1String(childName)) return c.get();
        return nullptr;
    }
    // An absent child reads as an empty string, so a <rect> without <x> gets x = 0.
    QString childText(const char *childName) const {
        const Element *c = child(childName);
        return c ? c->text : QString();
    }
};

class Loading {
public:
    explicit Loading(QString file) : file_(std::move(file)) {}

    // One line on stderr; always returns false.
    bool fail(qint64 line, const QString &what) const {
        const QByteArray text =
            (line > 0 ? QStringLiteral("%1:%2: %3").arg(file_).arg(line).arg(what)
                      : QStringLiteral("%1: %2").arg(file_, what))
                .toLocal8Bit();
        std::fprintf(stderr, "LoadPanel: %s\n", text.constData());
        return false;
    }
    const QString &file() const { return file_; }

private:
    QString file_;
};

// Reads the whole file into a tree without recursion, within the budget.
std::unique_ptr<Element> Parse(const QByteArray &bytes, const Loading &loading) {
    QXmlStreamReader xml(bytes);
    std::unique_ptr<Element> root;
    // The path from the root to the innermost open element, which is at the back. The tree owns
    // the elements; these pointers only say where the next child or piece of text belongs.
    std::vector<Element *> open;
    int elements = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Counted before anything is allocated for the element, so a file over the budget
            // stops here and the partial tree is freed on return.
            if (++elements > kMaxElements) {
                loading.fail(xml.lineNumber(), QStringLiteral("more than %1 elements: over the "
                                                              "budget of a panel file")
                                                   .arg(kMaxElements));
                return nullptr;
            }
            if (static_cast<int>(open.size()) >= kMaxDepth) {
                loading.fail(xml.lineNumber(), QStringLiteral("elements nested more than %1 "
                                                              "deep: over the budget of a panel "
                                                              "file")
                                                   .arg(kMaxDepth));
                return nullptr;
            }
            auto element = std::make_unique<Element>();
            element->name = xml.name().toString();
            element->attributes = xml.attributes();
            element->line = xml.lineNumber();
            // Taken before the move below, which leaves the unique_ptr empty.
            Element *raw = element.get();
            if (open.empty()) {
                if (element->name != QLatin1String("ui")) {
                    loading.fail(xml.lineNumber(),
                                 "not a user-interface file (root element is not <ui>)");
                    return nullptr;
                }
                root = std::move(element);
            } else {
                open.back()->children.push_back(std::move(element));
            }
            open.push_back(raw);
        } else if (token == QXmlStreamReader::EndElement) {
            // The reader reports an end tag only when it matches an open start tag, and a mismatch
            // is an error instead, so the stack is not empty here.
            open.pop_back();
        } else if (token == QXmlStreamReader::Characters && !open.empty() &&
                   open.back()->children.empty()) {
            // Appended because the reader may deliver one text in several pieces. Text after a
            // first child is dropped, but the white space before that child stays, so text has a
            // meaning only for elements without children.
            open.back()->text += xml.text();
        }
    }
    // atEnd() is also true after an error, so the loop ends the same way for a broken or truncated
    // file as for a complete one. Only this test tells them apart, and the tree read so far is
    // thrown away.
    if (xml.hasError()) {
        loading.fail(xml.lineNumber(), QStringLiteral("malformed XML: %1").arg(xml.errorString()));
        return nullptr;
    }
    if (!root) {
        loading.fail(0, "not a user-interface file (no <ui> element)");
        return nullptr;
    }
    return root;
}

// ---- Checks ------------------------------------------------------------------------------

enum class Kind { Panel, Control, Menu, None };

// Words for the messages of checkCallback. Kind::None is turned away there before its name is
// asked for, and KindOf never returns it.
const char *KindName(Kind kind) {
    switch (kind) {
    case Kind::Panel: return "panel";
    case Kind::Control: return "control";
    case Kind::Menu: return "menu";
    case Kind::None: break;
    }
    return "no";
}

// What is neither a control nor a panel callback counts as a menu callback. If the variant gained
// another alternative it would be taken for a menu callback too, and Resolve would then throw, so
// extend this function with it.
Kind KindOf(const CallbackBinding &binding) {
    if (std::holds_alternative<CtrlCallbackPtr>(binding.function)) return Kind::Control;
    if (std::holds_alternative<PanelCallbackPtr>(binding.function)) return Kind::Panel;
    return Kind::Menu;
}

// Entries without a name are skipped, and the first of two equal names wins. The checks and the
// later binding both search through here, so they agree on the entry.
const CallbackBinding *FindCallback(const QString &name) {
    for (const CallbackBinding &b : Callbacks())
        if (b.name && name == QLatin1String(b.name)) return &b;
    return nullptr;
}

// The text of a property element's value (<string>, <number>, ...).
QString ValueText(const Element &property) {
    // For <property name="control"><number>7</number></property> this is "7". Only the first child
    // counts; a property without children gives its own text.
    return property.children.empty() ? property.text : property.children.front()->text;
}

class Checker {
public:
    // Use one Checker per file: numbers_ collects the control numbers of the whole panel. The
    // Loading is kept by reference and has to outlive the Checker.
    explicit Checker(const Loading &loading) : loading_(loading) {}

    bool checkFile(const Element &ui, int panelNumber) {
        const Element *panel = nullptr;
        for (const auto &child : ui.children) {
            if (child->name != QLatin1String("widget")) continue;
            // Refused rather than ignored, since Builder takes the first top-level widget and
            // would silently leave out the second.
            if (panel)
                return loading_.fail(child->line,
                                     QStringLiteral("a second top-level widget \"%1\": a file "
                                                    "holds one panel")
                                         .arg(child->attribute("name")));
            panel = child.get();
        }
        // As a file holds one panel, 1 is the only number that can be found. Asking for panel 2 of
        // a good file and asking for panel 1 of a file without widgets end in the same message.
        if (!panel || panelNumber != 1)
            return loading_.fail(0, QStringLiteral("no panel %1 in the file").arg(panelNumber));
        if (panel->attribute("class") != QLatin1String(kPanelClass))
            return loading_.fail(panel->line, QStringLiteral("panel class \"%1\" is not %2")
                                                  .arg(panel->attribute("class"), kPanelClass));
        // The tab stops come second, so an error in the widgets themselves is the one reported.
        return checkObject(*panel, Kind::Panel) && checkTabStops(ui, *panel);
    }

private:
    // Designer's tab order names widgets of the panel, each once.
    bool checkTabStops(const Element &ui, const Element &panel) {
        const Element *stops = ui.child("tabstops");
        if (!stops) return true;
        std::set<QString> widgets, seen;
        // A walk with its own stack over the whole panel, through layouts and items as well. The
        // order of the visits does not matter, because only the set of widget names is wanted.
        std::vector<const Element *> open{&panel};
        while (!open.empty()) {
            const Element *e = open.back();
            open.pop_back();
            if (e->name == QLatin1String("widget")) widgets.insert(e->attribute("name"));
            for (const auto &c : e->children) open.push_back(c.get());
        }
        for (const auto &stop : stops->children) {
            if (stop->name != QLatin1String("tabstop")) continue;
            if (!widgets.count(stop->text))
                return loading_.fail(stop->line, QStringLiteral("tab stop \"%1\" is not a widget "
                                                                "of the panel")
                                                     .arg(stop->text));
            // insert() reports false for a name already there, so the stops A, B, A fail at the
            // third. Builder links neighbours in pairs, and the pair B, A would move A away from
            // the start of the order.
            if (!seen.insert(stop->text).second)
                return loading_.fail(stop->line,
                                     QStringLiteral("tab stop \"%1\" is named twice").arg(stop->text));
        }
        return true;
    }

    bool checkWidget(const Element &widget) {
        const QString className = widget.attribute("class");
        Kind kind = Kind::None;
        // Controls are tried before plain classes, in the same order as in makeWidget, so that
        // both treat a name alike.
        if (FindControlKind(className))
            kind = Kind::Control;
        else if (!FindDecor(className))
            return loading_.fail(widget.line,
                                 QStringLiteral("unknown widget class \"%1\"").arg(className));
        return checkObject(widget, kind);
    }

    // A panel, control, decoration or action: its properties, then what it contains.
    bool checkObject(const Element &object, Kind kind) {
        // Used only in messages; an action element has no class to name.
        const QString className =
            object.name == QLatin1String("action") ? QStringLiteral("menu item")
                                                   : object.attribute("class");
        // Set by checkProperty through the pointer. The verdict waits until the loop is over
        // because the number may stand anywhere among the children.
        bool numbered = false;
        for (const auto &child : object.children) {
            if (child->name == QLatin1String("property")) {
                if (!checkProperty(*child, className, kind, &numbered)) return false;
            } else if (!checkContent(*child)) {
                return false;
            }
        }
        // Without a number BindControls would pass the control over: it would be shown, but the
        // program could not reach it and it would raise no event.
        if (kind == Kind::Control && !numbered)
            return loading_.fail(object.line, QStringLiteral("%1 has no \"%2\" number")
                                                  .arg(className, kControlProperty));
        return true;
    }

    // Layouts, items and spacers hold widgets; actions are menu items.
    bool checkContent(const Element &element) {
        // Widgets and actions get their own checks; other elements are descended into. That is how
        // a widget is found inside layout, item, layout, item. Elements with unfamiliar names pass
        // as long as what they hold passes.
        if (element.name == QLatin1String("widget")) return checkWidget(element);
        if (element.name == QLatin1String("action")) return checkObject(element, Kind::Menu);
        if (element.name == QLatin1String("layout") &&
            std::none_of(std::begin(kLayouts), std::end(kLayouts), [&](const char *name) {
                return element.attribute("class") == QLatin1String(name);
            }))
            return loading_.fail(element.line, QStringLiteral("unknown layout class \"%1\"")
                                                   .arg(element.attribute("class")));
        for (const auto &child : element.children)
            if (!checkContent(*child)) return false;
        return true;
    }

    // Only the callback and the control number are checked. Other properties are accepted as they
    // are, and so is a control number on a plain widget, which BindControls ignores because the
    // widget is no Control.
    bool checkProperty(const Element &property, const QString &owner, Kind kind, bool *numbered) {
        const QString name = property.attribute("name");
        if (name == QLatin1String(kCallbackProperty))
            return checkCallback(ValueText(property), property.line, owner, kind);
        if (name == QLatin1String(kControlProperty) && kind == Kind::Control) {
            *numbered = true;
            return checkControlNumber(ValueText(property), property.line);
        }
        return true;
    }

    bool checkCallback(const QString &name, qint64 line, const QString &owner, Kind kind) {
        const CallbackBinding *binding = FindCallback(name);
        if (!binding)
            return loading_.fail(
                line, QStringLiteral("callback \"%1\" is not in the program's table").arg(name));
        if (kind == Kind::None)
            return loading_.fail(line, QStringLiteral("a %1 cannot have a callback").arg(owner));
        // Resolve takes the function out of the variant with std::get, which throws for another
        // alternative; this comparison is what rules that out. A menu callback on a RecGraph, for
        // example, is reported as "a menu callback, a RecGraph needs a control callback".
        if (KindOf(*binding) != kind)
            return loading_.fail(line, QStringLiteral("callback \"%1\" is a %2 callback, a %3 "
                                                      "needs a %4 callback")
                                           .arg(name, KindName(KindOf(*binding)), owner,
                                                KindName(kind)));
        return true;
    }

    bool checkControlNumber(const QString &text, qint64 line) {
        bool ok = false;
        const int number = text.trimmed().toInt(&ok);
        // toInt() also fails on overflow and on fractions, so "7.5" and "99999999999" are refused
        // like "0" and "-3", while " 7 " is accepted as 7.
        if (!ok || number < 1)
            return loading_.fail(
                line, QStringLiteral("control number \"%1\" is not a positive integer").arg(text));
        // Numbers are unique over the whole panel, however deep the controls are nested. They are
        // the keys of Panel::controls, where a second use would replace the first entry.
        if (!numbers_.insert(number).second)
            return loading_.fail(line,
                                 QStringLiteral("control number %1 is used twice").arg(number));
        return true;
    }

    const Loading &loading_;
    std::set<int> numbers_;
};

// ---- Building ----------------------------------------------------------------------------

// Designer writes enum values with their scope ("Qt::AlignRight|Qt::AlignVCenter").
QByteArray UnscopedKeys(const QString &text) {
    // The example becomes "AlignRight|AlignVCenter". Taking the last section after "::" also copes
    // with longer scopes and leaves a name without scope as it is.
    QStringList keys = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (QString &key : keys) key = key.trimmed().section(QStringLiteral("::"), -1);
    return keys.join(QLatin1Char('|')).toLatin1();
}

// Converts by the name of the value element. meta describes the declared property that will
// receive the value and is null for a dynamic one. An invalid result tells the caller to leave the
// property alone.
QVariant Value(const Element &property, const QMetaProperty *meta) {
    if (property.children.empty()) return property.text;
    const Element &v = *property.children.front();
    const QString &text = v.text;
    // Text that is no number becomes 0 here, without a message.
    if (v.name == QLatin1String("number")) return text.trimmed().toInt();
    if (v.name == QLatin1String("double")) return text.trimmed().toDouble();
    if (v.name == QLatin1String("bool")) return text.trimmed() == QLatin1String("true");
    if (v.name == QLatin1String("rect"))
        return QRect(v.childText("x").toInt(), v.childText("y").toInt(),
                     v.childText("width").toInt(), v.childText("height").toInt());
    if (v.name == QLatin1String("size"))
        return QSize(v.childText("width").toInt(), v.childText("height").toInt());
    // Names can be turned into a number only with the enumeration of the declared property.
    // Without it, enums fall through to the plain text below, which is what the "orientation"
    // branch of applyProperties reads.
    if ((v.name == QLatin1String("enum") || v.name == QLatin1String("set")) && meta &&
        meta->isEnumType()) {
        bool ok = false;
        const int value = meta->enumerator().keysToValue(UnscopedKeys(text).constData(), &ok);
        // An unknown key yields an invalid value, so the property keeps its default instead of
        // being set to 0.
        return ok ? QVariant(value) : QVariant();
    }
    return text;  // string, cstring, and enums of dynamic properties
}

class Builder {
public:
    // Made for a single build: the members gather what can only be settled once the widgets exist.
    explicit Builder(const Loading &loading) : loading_(loading) {}

    std::unique_ptr<Panel> build(const Element &ui) {
        // Not null, because the file has passed checkFile. The rest of the build counts on those
        // checks too, for instance that each widget class is known.
        const Element *top = ui.child("widget");
        auto panel = std::make_unique<Panel>();
        panel->setObjectName(top->attribute("name"));
        // Actions first: menus name them before they are defined.
        for (const auto &child : top->children)
            if (child->name == QLatin1String("action")) {
                auto *action = new QAction(panel.get());
                action->setObjectName(child->attribute("name"));
                applyProperties(action, *child);
                actions_[action->objectName()] = action;
            }
        applyProperties(panel.get(), *top);
        if (!fillChildren(panel.get(), *top)) return nullptr;
        // Margins and buddies wait until here because they need the finished tree: each layout in
        // its widget, and each buddy created even if it stands after its label in the file.
        applyMargins();
        for (const auto &[label, buddy] : buddies_)
            label->setBuddy(panel->findChild<QWidget *>(buddy));
        // The file's tab order, as Designer writes it; without one, Qt's order of creation.
        if (const Element *stops = ui.child("tabstops")) {
            // The stops are linked in pairs: A, B, C gives A to B, then B to C. The pairs have to
            // be made in this order, since each one builds on the place that the last gave its
            // first widget.
            QWidget *previous = nullptr;
            for (const auto &stop : stops->children) {
                QWidget *next = panel->findChild<QWidget *>(stop->text);
                if (previous && next) QWidget::setTabOrder(previous, next);
                if (next) previous = next;
            }
        }
        return panel;
    }

private:
    void applyProperties(QObject *object, const Element &element) {
        for (const auto &child : element.children) {
            if (child->name != QLatin1String("property")) continue;
            const QString name = child->attribute("name");
            const QByteArray key = name.toLatin1();
            // -1 for a property that the class does not declare; Value then gets a null meta and
            // keeps enum names as text.
            const int index = object->metaObject()->indexOfProperty(key.constData());
            const QMetaProperty meta = object->metaObject()->property(index);
            const QVariant value = Value(*child, index >= 0 ? &meta : nullptr);
            if (!value.isValid()) continue;
            auto *widget = qobject_cast<QWidget *>(object);
            if (name == QLatin1String("geometry") && widget && widget->isWindow()) {
                widget->resize(value.toRect().size());  // placed when first shown
            } else if (name == QLatin1String("shortcut") && qobject_cast<QAction *>(object)) {
                static_cast<QAction *>(object)->setShortcut(QKeySequence(value.toString()));
            } else if (name == QLatin1String("buddy") && qobject_cast<QLabel *>(object)) {
                // Only noted, since the widget named may not exist yet; build() makes the link at
                // the end.
                buddies_.push_back({static_cast<QLabel *>(object), value.toString()});
            } else if (name == QLatin1String("orientation") && object->inherits("QFrame") &&
                       !object->inherits("QSplitter")) {
                // A QFrame has no such property, so the value arrives as text and its ending
                // decides: "Qt::Vertical" gives an upright line. QSplitter is a QFrame as well but
                // declares its own orientation, hence the exception in the condition.
                static_cast<QFrame *>(object)->setFrameShape(
                    value.toString().endsWith(QLatin1String("Vertical")) ? QFrame::VLine
                                                                         : QFrame::HLine);
            } else {
                // For a name that the class does not declare, this creates a dynamic property.
                // That is how "control", "callback" and "closeOnEscape" reach BindControls.
                object->setProperty(key.constData(), value);
            }
        }
    }

    QWidget *makeWidget(const Element &element, QWidget *parent) {
        const QString className = element.attribute("class");
        QWidget *widget = nullptr;
        if (const ControlKind *kind = FindControlKind(className)) {
            Control *control = kind->create(parent);
            // Set before the properties and children, so the control knows its kind from the start
            // of its loading.
            control->kind = kind;
            widget = control->widget();
        } else if (const DecorKind *decor = FindDecor(className))
            widget = decor->create(parent);
        widget->setObjectName(element.attribute("name"));
        applyProperties(widget, element);
        // Children come after the widget's own name and properties. This call and makeWidget
        // recurse into each other, one round for each level of widgets.
        if (!fillChildren(widget, element)) return nullptr;
        return widget;
    }

    // The widgets, layout and menu entries that an element holds, placed in its widget.
    bool fillChildren(QWidget *widget, const Element &element) {
        auto *window = qobject_cast<QMainWindow *>(widget);
        auto *menuBar = qobject_cast<QMenuBar *>(widget);
        auto *menu = qobject_cast<QMenu *>(widget);
        for (const auto &child : element.children) {
            if (child->name == QLatin1String("widget")) {
                QWidget *made = makeWidget(*child, widget);
                if (!made) return false;
                // A main window has fixed places for its parts. Whatever is neither menu bar nor
                // status bar becomes the central widget, so a second plain widget would take the
                // place of the first.
                if (window) {
                    if (auto *bar = qobject_cast<QMenuBar *>(made))
                        window->setMenuBar(bar);
                    else if (auto *status = qobject_cast<QStatusBar *>(made))
                        window->setStatusBar(status);
                    else
                        window->setCentralWidget(made);
                } else if (auto *scroll = qobject_cast<QScrollArea *>(widget)) {
                    scroll->setWidget(made);
                } else if (auto *splitter = qobject_cast<QSplitter *>(widget)) {
                    splitter->addWidget(made);
                }
            } else if (child->name == QLatin1String("layout")) {
                QLayout *layout = makeLayout(*child);
                if (!layout) return false;
                // This also gives a parent to the widgets inside the layout and its nested
                // layouts, which makeLayout created without one.
                widget->setLayout(layout);
            } else if (child->name == QLatin1String("addaction")) {
                // Entries are added in file order, which becomes the order on screen. A submenu is
                // found only if its widget element comes before this one, as it must exist by now.
                const QString name = child->attribute("name");
                if (menuBar) {
                    if (auto *sub = widget->findChild<QMenu *>(name, Qt::FindDirectChildrenOnly))
                        menuBar->addMenu(sub);
                } else if (menu) {
                    // "separator" is a reserved name, tried before submenus and actions. A name
                    // that matches none of the three adds nothing.
                    if (name == QLatin1String("separator"))
                        menu->addSeparator();
                    else if (auto *sub = widget->findChild<QMenu *>(name))
                        menu->addMenu(sub);
                    else if (QAction *action = actions_.value(name))
                        menu->addAction(action);
                }
            }
        }
        return true;
    }

    QLayout *makeLayout(const Element &element) {
        const QString className = element.attribute("class");
        QLayout *layout = nullptr;
        if (className == QLatin1String("QHBoxLayout"))
            layout = new QHBoxLayout;
        else if (className == QLatin1String("QVBoxLayout"))
            layout = new QVBoxLayout;
        else if (className == QLatin1String("QGridLayout"))
            layout = new QGridLayout;
        else if (className == QLatin1String("QFormLayout"))
            layout = new QFormLayout;
        if (!layout) {
            loading_.fail(element.line, QStringLiteral("unknown layout class \"%1\"").arg(className));
            return nullptr;
        }
        layout->setObjectName(element.attribute("name"));
        applyLayoutProperties(layout, element);
        for (const auto &child : element.children) {
            // An item holds one thing, its first child; an empty item is skipped and takes no
            // place in the layout.
            if (child->name != QLatin1String("item") || child->children.empty()) continue;
            const Element &content = *child->children.front();
            QWidget *widget = nullptr;
            QLayout *inner = nullptr;
            QSpacerItem *spacer = nullptr;
            if (content.name == QLatin1String("widget")) {
                // No parent yet, because the layout itself does not sit in a widget until
                // fillChildren sets it.
                widget = makeWidget(content, nullptr);
                if (!widget) return nullptr;
            } else if (content.name == QLatin1String("layout")) {
                inner = makeLayout(content);
                if (!inner) return nullptr;
            } else if (content.name == QLatin1String("spacer")) {
                spacer = makeSpacer(content);
            } else {
                continue;
            }
            // Exactly one of the three pointers is set at this point.
            place(layout, *child, widget, inner, spacer);
        }
        if (auto *box = qobject_cast<QBoxLayout *>(layout)) {
            // "1,0,2" gives the first three entries the stretches 1, 0 and 2. This has to follow
            // the loop above, because a stretch belongs to an entry that is already there; surplus
            // numbers are ignored.
            const QStringList stretch = element.attribute("stretch").split(QLatin1Char(','),
                                                                           Qt::SkipEmptyParts);
            for (int i = 0; i < stretch.size() && i < box->count(); ++i)
                box->setStretch(i, stretch[i].toInt());
        }
        return layout;
    }

    void applyLayoutProperties(QLayout *layout, const Element &element) {
        Margins margins{layout, {}};
        for (const auto &child : element.children) {
            if (child->name != QLatin1String("property")) continue;
            const QString name = child->attribute("name");
            const int value = ValueText(*child).trimmed().toInt();
            // The order is that of Margins::given and of setContentsMargins: left, top, right,
            // bottom.
            const char *const sides[] = {"leftMargin", "topMargin", "rightMargin", "bottomMargin"};
            for (int side = 0; side < 4; ++side)
                if (name == QLatin1String(sides[side])) margins.given[side] = value;
            if (name == QLatin1String("spacing")) layout->setSpacing(value);
            if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
                if (name == QLatin1String("verticalSpacing")) grid->setVerticalSpacing(value);
                if (name == QLatin1String("horizontalSpacing")) grid->setHorizontalSpacing(value);
            } else if (auto *form = qobject_cast<QFormLayout *>(layout)) {
                if (name == QLatin1String("verticalSpacing")) form->setVerticalSpacing(value);
                if (name == QLatin1String("horizontalSpacing")) form->setHorizontalSpacing(value);
            }
        }
        if (std::any_of(std::begin(margins.given), std::end(margins.given),
                        [](const std::optional<int> &m) { return m.has_value(); }))
            margins_.push_back(margins);
    }

    // Margins not given keep the style's, known once the layout sits in its widget.
    void applyMargins() {
        for (const Margins &m : margins_) {
            // If only leftMargin is given, as 0, and the style has 9 on each side, the result is
            // 0, 9, 9, 9. A given 0 counts as given, which is why the sides are optionals rather
            // than plain numbers.
            const QMargins now = m.layout->contentsMargins();
            m.layout->setContentsMargins(m.given[0].value_or(now.left()),
                                         m.given[1].value_or(now.top()),
                                         m.given[2].value_or(now.right()),
                                         m.given[3].value_or(now.bottom()));
        }
    }

    static QSpacerItem *makeSpacer(const Element &element) {
        bool vertical = false;
        QSize hint(0, 0);
        // The policy along the spacer's direction. It stays Expanding when the file gives no
        // sizeType or one that is not known.
        QSizePolicy::Policy stretch = QSizePolicy::Expanding;
        for (const auto &child : element.children) {
            if (child->name != QLatin1String("property")) continue;
            const QString name = child->attribute("name");
            if (name == QLatin1String("orientation")) {
                vertical = ValueText(*child).endsWith(QLatin1String("Vertical"));
            } else if (name == QLatin1String("sizeHint")) {
                hint = Value(*child, nullptr).toSize();
            } else if (name == QLatin1String("sizeType")) {
                const QMetaEnum policies = QMetaEnum::fromType<QSizePolicy::Policy>();
                bool ok = false;
                const int value = policies.keyToValue(UnscopedKeys(ValueText(*child)), &ok);
                if (ok) stretch = static_cast<QSizePolicy::Policy>(value);
            }
        }
        // Only the direction of the spacer stretches. A vertical one with the hint 20 by 40 has a
        // minimum width of 20 and a height of 40 that follows the policy; a horizontal one is the
        // reverse.
        return vertical ? new QSpacerItem(hint.width(), hint.height(), QSizePolicy::Minimum, stretch)
                        : new QSpacerItem(hint.width(), hint.height(), stretch, QSizePolicy::Minimum);
    }

    static void place(QLayout *layout, const Element &item, QWidget *widget, QLayout *inner,
                      QSpacerItem *spacer) {
        const int row = item.attribute("row").toInt();
        const int column = item.attribute("column").toInt();
        // An absent span reads as 0, and max() makes it 1, the ordinary single cell.
        const int rowSpan = std::max(1, item.attribute("rowspan").toInt());
        const int columnSpan = std::max(1, item.attribute("colspan").toInt());
        if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
            if (widget) grid->addWidget(widget, row, column, rowSpan, columnSpan);
            if (inner) grid->addLayout(inner, row, column, rowSpan, columnSpan);
            if (spacer) grid->addItem(spacer, row, column, rowSpan, columnSpan);
        } else if (auto *form = qobject_cast<QFormLayout *>(layout)) {
            // A span over two columns takes the whole row; otherwise column 0 is the label and any
            // other column the field. A row span has no effect in a form.
            const QFormLayout::ItemRole role = columnSpan > 1 ? QFormLayout::SpanningRole
                                               : column == 0  ? QFormLayout::LabelRole
                                                              : QFormLayout::FieldRole;
            if (widget) form->setWidget(row, role, widget);
            if (inner) form->setLayout(row, role, inner);
            if (spacer) form->setItem(row, role, spacer);
        } else if (auto *box = qobject_cast<QBoxLayout *>(layout)) {
            // A box has no cells: entries follow the order of the file, and row and column are
            // ignored.
            if (widget) box->addWidget(widget);
            if (inner) box->addLayout(inner);
            if (spacer) box->addItem(spacer);
        }
    }

    const Loading &loading_;
    // Actions by object name, for the addaction elements. The panel owns them.
    QHash<QString, QAction *> actions_;
    struct Margins {
        QLayout *layout;
        std::optional<int> given[4];  // left, top, right, bottom
    };
    std::vector<Margins> margins_;
    std::vector<std::pair<QLabel *, QString>> buddies_;
};

// ---- Binding -----------------------------------------------------------------------------

std::optional<QString> ResolveFile(const char *fileName) {
    const QString name = QString::fromLocal8Bit(fileName);
    // An absolute path is taken as it is or not at all; the two folders below are searched only
    // for relative names.
    if (QFileInfo(name).isAbsolute()) return QFileInfo::exists(name) ? std::optional(name) : std::nullopt;
    // The program's folder comes first, so a file there wins over one of the same name in the
    // working folder.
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
    // Covers the children that exist at the time of the call; a widget added to the control later
    // is not watched.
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
        // Qt sends the second press of a double click as a double-click event in place of a press.
        // Without it, every other click of a quick series would be lost.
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
        // Never consumes the event: the widget still gets its press, to take the focus or move its
        // text cursor, after the callback was raised.
        return false;
    }

private:
    Panel *panel_;
    // The watched objects serve only as keys to compare with, and are not used through this map.
    std::map<QObject *, int> targets_;
};

// Fn has to fit the object: the callback type for controls, menu items or the panel. An object
// without a callback name gives null, which is an ordinary case.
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
        auto *control = dynamic_cast<Control *>(widget);
        // Passes over the plain widgets and the inner parts of controls. The cast goes sideways
        // from QWidget to Control, two separate bases of a control class, so it has to be a
        // dynamic_cast.
        if (!number.isValid() || !control) continue;
        const int n = number.toInt();
        // Entered before bind(), so the panel already knows the control and its callback while the
        // control connects itself.
        panel->controls[n] = {control, Resolve<CtrlCallbackPtr>(widget)};
        // A graph tells a click from a drag itself, on release.
        if (!dynamic_cast<Graph *>(widget)) relay->watch(widget, n);
        control->bind(panel, n);
    }
    // Menu items without a callback get no entry and so no id. The others are numbered by
    // addMenuEntry in the order in which they are found here.
    for (QAction *action : panel->findChildren<QAction *>()) {
        auto callback = Resolve<MenuCallbackPtr>(action);
        if (!callback) continue;
        Panel::MenuEntry entry;
        entry.action = action;
        entry.callback = callback;
        entry.callbackName = action->property(kCallbackProperty).toString();
        // The state from the file becomes the program's own mark to start with.
        entry.checked = action->isChecked();
        panel->addMenuEntry(entry);
    }
    panel->callback = Resolve<PanelCallbackPtr>(panel);
    // A property that the file does not set reads as false, so Esc closes a panel only on request.
    if (panel->property("closeOnEscape").toBool()) {
        // Esc does what the close box does: there is none without a window manager.
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
        QObject::connect(escape, &QShortcut::activated, panel, &QWidget::close);
    }
}

}  // namespace

// *path is written only on success. On failure one line has gone to stderr and the caller has
// nothing to release.
std::optional<QByteArray> ReadPanelFile(const char *fileName, int panelNumber, QString *path) {
    if (!fileName || !*fileName) {
        Loading(QStringLiteral("(no file name)")).fail(0, QStringLiteral("no file name given"));
        return std::nullopt;
    }
    const std::optional<QString> found = ResolveFile(fileName);
    if (!found) {
        const QString name = QString::fromLocal8Bit(fileName);
        Loading(name).fail(0, QFileInfo(name).isAbsolute()
                                  ? QStringLiteral("file not found")
                                  : QStringLiteral("file not found beside the program (%1) nor "
                                                   "in the working folder (%2)")
                                        .arg(QCoreApplication::applicationDirPath(),
                                             QDir::currentPath()));
        return std::nullopt;
    }
    // From here on messages name the file that was found, not the name that was asked for.
    const Loading loading(*found);
    // Only a regular file: opening a FIFO waits for a writer, and a device never ends.
    struct stat st{};
    const QByteArray local = QFile::encodeName(*found);
    // Two looks at the file: stat() keeps a device or FIFO from being opened at all, and fstat()
    // below checks what was really opened, in case the name was replaced in between. O_NONBLOCK
    // keeps the open from waiting if that replacement is a FIFO.
    const int fd = stat(local.constData(), &st) == 0 && S_ISREG(st.st_mode)
                       ? open(local.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                       : -1;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        loading.fail(0, QStringLiteral("is not a regular file (a FIFO, a device or a folder?)"));
        return std::nullopt;
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on each later return. If it
    // fails the descriptor is still ours, hence the close() in the branch.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        loading.fail(0, QStringLiteral("cannot be read: %1").arg(file.errorString()));
        return std::nullopt;
    }
    if (file.size() > kMaxFileBytes) {
        loading.fail(0, QStringLiteral("%1 bytes: over the budget of %2 bytes for a panel file")
                            .arg(file.size())
                            .arg(kMaxFileBytes));
        return std::nullopt;
    }
    QByteArray bytes = file.read(kMaxFileBytes + 1);  // a file that grows meanwhile stays bounded
    // The budget is 4194304 bytes and the read asks for one more, so a result of 4194305 bytes
    // shows that the file is too long without reading the rest.
    if (bytes.size() > kMaxFileBytes) {
        loading.fail(0, QStringLiteral("over the budget of %1 bytes for a panel file")
                            .arg(kMaxFileBytes));
        return std::nullopt;
    }
    // This tree serves only the checks and is dropped. The bytes are what is returned, so a panel
    // can be built later from exactly what was checked, even if the file has changed since.
    const std::unique_ptr<Element> ui = Parse(bytes, loading);
    if (!ui || !Checker(loading).checkFile(*ui, panelNumber)) return std::nullopt;
    *path = *found;
    return bytes;
}

// Expects bytes that ReadPanelFile has accepted, as Builder and Resolve do not repeat its checks.
// The path is used only in messages; the file is not opened again.
std::unique_ptr<Panel> BuildPanel(const QByteArray &bytes, const QString &path) {
    const Loading loading(path);
    const std::unique_ptr<Element> ui = Parse(bytes, loading);  // checked when it was read
    if (!ui) return nullptr;
    std::unique_ptr<Panel> panel = Builder(loading).build(*ui);
    if (!panel) return nullptr;
    // Last, because binding searches the finished panel for its controls and menu items and reads
    // the dynamic properties that the build set on them.
    BindControls(panel.get());
    return panel;
}

// Both steps at once, for a panel wanted immediately; null if either fails, with the reason
// already on stderr.
std::unique_ptr<Panel> LoadPanelFile(const char *fileName, int panelNumber) {
    QString path;
    const std::optional<QByteArray> bytes = ReadPanelFile(fileName, panelNumber, &path);
    return bytes ? BuildPanel(*bytes, path) : nullptr;
}

}  // namespace toolkit
