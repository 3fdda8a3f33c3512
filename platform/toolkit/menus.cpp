// Menu items that the program adds, checks and discards while it runs.
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

#include "platform/toolkit/inspect.h"
#include "platform/toolkit/internal.h"

namespace toolkit {
namespace {

// "&File" and "File" name the same menu.
bool SameTitle(const QString &a, const QString &b) {
    // The titles are copied first because remove edits a string in place. Case still counts, so
    // "&File" matches "File" but not "file".
    return QString(a).remove(QLatin1Char('&')) == QString(b).remove(QLatin1Char('&'));
}

// Looks only at actions sitting directly on the menu bar, so a submenu is not found. With two
// matching titles the first in bar order wins, and no match gives null.
QMenu *FindMenu(Panel *panel, const QString &title) {
    for (QAction *action : panel->menuBar()->actions())
        if (action->menu() && SameTitle(action->menu()->title(), title)) return action->menu();
    return nullptr;
}

QMenu *FindOrAddMenu(Panel *panel, const QString &title) {
    if (QMenu *menu = FindMenu(panel, title)) return menu;
    auto *menu = new QMenu(title, panel->menuBar());
    // Help stays the last menu, where users look for it.
    const QList<QAction *> menus = panel->menuBar()->actions();
    // insertMenu appends when this stays null. On a bar of File, Help a new Edit goes before Help;
    // on a bar of File alone it goes last.
    QAction *before = nullptr;
    if (!menus.isEmpty() && menus.back()->menu() &&
        SameTitle(menus.back()->menu()->title(), QStringLiteral("Help")))
        before = menus.back();
    panel->menuBar()->insertMenu(before, menu);
    return menu;
}

// Writes *status on every path: 0 with an entry, an error code with null. Callers can therefore
// test the pointer and return the status unchanged.
Panel::MenuEntry *FindItem(int panel, int item, int *status) {
    Panel *p = Started() ? FindPanel(panel) : nullptr;
    if (!p) {
        *status = Started() ? UI_ERR_BAD_PANEL : UI_ERR_NOT_STARTED;
        return nullptr;
    }
    Panel::MenuEntry *entry = p->menuItem(item);
    *status = entry ? 0 : UI_ERR_BAD_CONTROL;
    return entry;
}

}  // namespace
}  // namespace toolkit

using namespace toolkit;

// An empty menu title is refused, but an empty item text is accepted. All checks come before
// FindOrAddMenu, so a refused call leaves no empty menu behind.
int NewMenuItem(int panel, const char *menuTitle, const char *itemText, MenuCallbackPtr callback,
                void *callbackData) {
    if (!menuTitle || !*menuTitle || !itemText) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    QMenu *menu = FindOrAddMenu(p, QString::fromUtf8(menuTitle));
    Panel::MenuEntry entry;
    entry.action = menu->addAction(QString::fromUtf8(itemText));
    entry.callback = callback;
    entry.callbackData = callbackData;
    // This flag lets DiscardMenuItems remove the entry and makes FindMenuItem pass over it.
    entry.added = true;
    entry.menu = menu;
    return p->addMenuEntry(entry);
}

int SetMenuItemChecked(int panel, int menuItem, int checked) {
    int status = 0;
    Panel::MenuEntry *entry = FindItem(panel, menuItem, &status);
    if (!entry) return status;
    entry->checked = checked != 0;
    // Checkable is set before checked, since a check mark has no effect on an action that cannot
    // carry one. The item stays checkable after it is unchecked.
    entry->action->setCheckable(true);
    entry->action->setChecked(entry->checked);
    return 0;
}

int SetMenuItemEnabled(int panel, int menuItem, int enabled) {
    int status = 0;
    Panel::MenuEntry *entry = FindItem(panel, menuItem, &status);
    if (!entry) return status;
    entry->action->setEnabled(enabled != 0);
    return 0;
}

int FindMenuItem(int panel, const char *callbackName) {
    if (!callbackName || !*callbackName) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    for (const Panel::MenuEntry &entry : p->menuItems)
        if (!entry.added && entry.callbackName == QString::fromUtf8(callbackName)) return entry.item;
    return UI_ERR_BAD_ARGUMENT;
}

// Removes only entries marked as added; other items stay, and so does the menu itself, even when
// left empty.
int DiscardMenuItems(int panel, const char *menuTitle) {
    if (!menuTitle) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    QMenu *menu = FindMenu(p, QString::fromUtf8(menuTitle));
    if (!menu) return 0;  // nothing was added there yet
    auto &items = p->menuItems;
    // erase returns the entry after the removed one, so the iterator advances only when nothing
    // was erased; otherwise neighbours would be skipped.
    for (auto it = items.begin(); it != items.end();) {
        if (it->added && it->menu == menu) {
            menu->removeAction(it->action);
            delete it->action;
            it = items.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

int UserChooseMenuItemId(int panel, int menuItem) {
    int status = 0;
    Panel::MenuEntry *entry = FindItem(panel, menuItem, &status);
    if (!entry) return status;
    // trigger reports no result, so a disabled item has to be turned away here for the caller to
    // learn of it.
    if (!entry->action->isEnabled()) return UI_ERR_WRONG_CONTROL;
    entry->action->trigger();
    return 0;
}

int GetMenuItems(int panel, const char *menuTitle, std::vector<MenuItemInfo> *items) {
    if (!menuTitle || !items) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    QMenu *menu = FindMenu(p, QString::fromUtf8(menuTitle));
    if (!menu) return UI_ERR_BAD_CONTROL;
    // Cleared only after every check has passed, so a failed call leaves the caller's list as it
    // was.
    items->clear();
    for (QAction *action : menu->actions()) {
        MenuItemInfo info;
        // An action without an entry is still listed, with id left at its initial value.
        for (const Panel::MenuEntry &entry : p->menuItems)
            if (entry.action == action) info.id = entry.item;
        info.text = action->text().toStdString();
        info.checked = action->isChecked();
        info.enabled = action->isEnabled();
        items->push_back(info);
    }
    return 0;
}
