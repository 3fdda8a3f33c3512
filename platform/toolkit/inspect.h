// Read-back and simulated user input for tests and scripts; the program does not use these.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"

// Results are 0 (or a count) for success and the UI_ERR_ codes of toolkit.h for failure.

// Plots of a graph, oldest first; negative on a bad panel or control.
int GetPlotCount(int panel, int control);
// Copy of the y values of the graph's plot number plotIndex (0 = oldest); 0 or negative.
int GetPlotYData(int panel, int control, int plotIndex, std::vector<double> *y);
// The text a graph's x axis shows at its tick marks, left to right.
int GetXAxisTickLabels(int panel, int control, std::vector<std::string> *labels);
// What a graph holds for each plot handle, oldest first.
enum class PlotKind { Line, Point, Text };
struct PlotInfo {
    int handle = 0;
    PlotKind kind = PlotKind::Line;
    int color = 0;       // 0xRRGGBB
    int lineStyle = 0;   // LINE_ (lines)
    int pointStyle = 0;  // POINT_
    int points = 0;      // y values (1 for a marker or a text)
    double x = 0, y = 0; // position (markers and texts)
    std::string text;    // texts
};
int GetPlotInfo(int panel, int control, int plotIndex, PlotInfo *info);
// The class name that the resource file gave the control (e.g. "RecGraph").
int GetCtrlClass(int panel, int control, std::string *className);
// A graph's title and axis titles.
int GetGraphTitles(int panel, int control, std::string *title, std::string *xTitle,
                   std::string *yTitle);
// The graph's banner text, "" when none.
int GetGraphMark(int panel, int control, std::string *text);
// 1 when the panel is shown, 0 when hidden, negative on a bad handle.
int IsPanelVisible(int panel);
// Handles of the panels currently shown, from back to front.
std::vector<int> VisiblePanels();
// The text a numeric control shows.
int GetCtrlText(int panel, int control, std::string *text);
// Runs the event loop until no event is pending.
void ProcessPendingEvents();
// Runs action from the event loop, after the events already pending: lets a test act as the
// user while RunUserInterface runs. Negative before InitUserInterface.
int PostUserAction(std::function<void()> action);

// Act as the user would: each goes through the same path as real mouse and key input.
// UserMoveCursor presses the mouse on the point (a left click, then a commit if the cursor
// moved); negative when the point is outside the graph's visible x range.
int UserMoveCursor(int panel, int control, int pointIndex);   // drag cursor 1 onto a point
int UserPressKey(int panel, int control, int qtKey);          // e.g. arrow keys on a graph
int UserClick(int panel, int control, int button);            // 1 left, 2 right
// Focuses an entry, selects its text and types text over it key by key ("" erases it). Nothing
// is committed: Enter (UserPressKey), an arrow or leaving the field does that.
int UserTypeText(int panel, int control, const char *text);
int UserClosePanel(int panel);                                // the panel's close box
// Keys typed on the panel, made active first, as the user would: "F1", "Ctrl+Q", "Esc". They
// reach the focused widget and the panel's shortcuts as real keys do.
int UserPressShortcut(int panel, const char *keys);
int UserChooseMenuItem(int panel, const char *callbackName);  // the item bound to that name
int UserChooseMenuItemId(int panel, int menuItem);            // an item of NewMenuItem

// The items of a menu of the panel's menu bar, top to bottom (title as given, mnemonic marks
// kept); negative when there is no such menu.
struct MenuItemInfo {
    int id = 0;  // 0 for separators and items of the resource file not bound to a callback
    std::string text;
    bool checked = false;
    bool enabled = true;
};
int GetMenuItems(int panel, const char *menuTitle, std::vector<MenuItemInfo> *items);
