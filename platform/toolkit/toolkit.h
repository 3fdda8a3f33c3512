// The user-interface run-time: panels loaded from resource files, controls, graphs with
// plots and cursors, menus, an event loop and three kinds of callback.
// No Qt type appears here; the program sees only these operations.
#pragma once

#include <span>
#include <variant>

// Results: 0 for success, one of these on failure.
inline constexpr int UI_ERR_NOT_STARTED = -1;    // InitUserInterface has not succeeded
inline constexpr int UI_ERR_BAD_PANEL = -2;      // no panel with that handle
inline constexpr int UI_ERR_BAD_CONTROL = -3;    // no control with that number on the panel
inline constexpr int UI_ERR_WRONG_CONTROL = -4;  // the operation does not apply to that control
inline constexpr int UI_ERR_BAD_ARGUMENT = -5;   // a value out of range, NaN, or a null pointer
inline constexpr int UI_ERR_NO_PLOT = -6;        // no plot with that handle, or no plot at all
inline constexpr int UI_ERR_LOAD = -7;           // a resource file could not be loaded
inline constexpr int UI_ERR_NOT_RUNNING = -8;    // QuitUserInterface outside RunUserInterface
inline constexpr int UI_ERR_SYSTEM = -9;         // the system refused (e.g. a file not written)
inline constexpr int UI_ERR_BAD_VALUE = -10;     // an entry's text is no number or out of its range

// Event codes delivered to callbacks.
inline constexpr int EVENT_COMMIT = 1;
inline constexpr int EVENT_LEFT_CLICK = 3;
inline constexpr int EVENT_RIGHT_CLICK = 5;
inline constexpr int EVENT_CLOSE = 11;

// Control attributes. An attribute that no kind of control has is refused with
// UI_ERR_BAD_ARGUMENT, one that this control does not have with UI_ERR_WRONG_CONTROL.
inline constexpr int ATTR_XAXIS_GAIN = 1124;  // graphs: x-axis labels show x times this gain
// Numeric displays: 1 shows a dash in place of the number (there is nothing to read), 0 shows
// the number again. The display keeps its number meanwhile (GetCtrlVal reads it); the next
// SetCtrlVal of a number shows that number.
inline constexpr int ATTR_NO_VALUE = 2001;
// Command buttons: 1 dims the button (drawn disabled, it takes no click, key or mnemonic), 0
// enables it again.
inline constexpr int ATTR_DIMMED = 2002;

// Axis codes and scaling modes.
inline constexpr int AXIS_X = 0;
inline constexpr int SCALE_MANUAL = 0;
inline constexpr int SCALE_AUTO = 1;

// Plot arguments.
inline constexpr int ALL_PLOTS = -1;
inline constexpr int DRAW_NOW = 1;
inline constexpr int DATA_DOUBLE = 4;
inline constexpr int PLOT_THIN_LINE = 0;
inline constexpr int POINT_NONE = 0;
inline constexpr int POINT_DOT = 24;
inline constexpr int POINT_CIRCLE = 25;        // PlotPoint only
inline constexpr int POINT_SOLID_CIRCLE = 26;  // PlotPoint only
inline constexpr int POINT_CROSS = 27;         // PlotPoint only
inline constexpr int LINE_SOLID = 0;
inline constexpr int LINE_DASH = 1;
inline constexpr int LINE_DOT = 2;
inline constexpr int DRAW_LATER = 0;

// Colours, 0xRRGGBB.
inline constexpr int COLOR_BLACK = 0x000000;
inline constexpr int COLOR_WHITE = 0xFFFFFF;
inline constexpr int COLOR_RED = 0xFF0000;
inline constexpr int COLOR_DK_RED = 0x800000;
inline constexpr int COLOR_GREEN = 0x00C000;
inline constexpr int COLOR_DK_GREEN = 0x006000;
inline constexpr int COLOR_BLUE = 0x0000FF;
inline constexpr int COLOR_DK_BLUE = 0x000080;
inline constexpr int COLOR_CYAN = 0x00C0C0;
inline constexpr int COLOR_MAGENTA = 0xC000C0;
inline constexpr int COLOR_YELLOW = 0xE0C000;
inline constexpr int COLOR_ORANGE = 0xFF8000;
inline constexpr int COLOR_GRAY = 0x808080;
inline constexpr int COLOR_DK_GRAY = 0x404040;
inline constexpr int COLOR_LT_GRAY = 0xC0C0C0;

// Callback kinds. Unused arguments are passed for the callee's sake and may be ignored.
using CtrlCallbackPtr = int (*)(int panel, int control, int event, void *callbackData,
                                int eventData1, int eventData2);
using PanelCallbackPtr = int (*)(int panel, int event, void *callbackData, int eventData1,
                                 int eventData2);
using MenuCallbackPtr = void (*)(int menuBar, int menuItem, void *callbackData, int panel);

// One entry of the table through which resource files name their callbacks.
struct CallbackBinding {
    const char *name;
    std::variant<CtrlCallbackPtr, PanelCallbackPtr, MenuCallbackPtr> function;
};

// Starts the run-time (one per process) with the program's callback table, which must
// outlive it. Returns 0, or a negative value after one line on stderr when no display
// can be used.
int InitUserInterface(int argc, char *argv[], std::span<const CallbackBinding> callbacks);

// parentPanel must be 0 (top level). Panel number 1 is the file's top-level widget. A relative
// file name is looked up beside the executable first, then in the working folder. The panel
// is loaded hidden; on failure the result is UI_ERR_LOAD after one line on stderr.
// Starts the run-time without a display, for work done from the command line: no panel can be
// loaded, but settings work. Returns 0, or UI_ERR_NOT_STARTED when a run-time is already up.
int InitHeadless(int argc, char *argv[]);

int LoadPanel(int parentPanel, const char *fileName, int panelNumber);
int DisplayPanel(int panel);
int HidePanel(int panel);
// Returns the code given to QuitUserInterface.
int RunUserInterface(void);
int QuitUserInterface(int returnCode);
// Work that need not delay the first sight of the window: fn(data) runs from the event loop
// once the events pending now are handled and the shown panels' first frames are out (at most
// about a second later should no frame come). Calls run in the order posted, one at a time
// like callbacks, and each before any callback that the user raises meanwhile, so that every
// callback finds that work done. Returns 0, UI_ERR_NOT_STARTED, or UI_ERR_BAD_ARGUMENT for a
// null fn.
int PostDeferredCall(void (*fn)(void *data), void *data);

int GetCtrlVal(int panel, int control, double *value);
int GetCtrlVal(int panel, int control, int *value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, int value);
// Text controls ("RecTextMessage": a status line or a multi-line readout). The text is shown
// as given (plain text, wrapped at the control's width, selectable). GetCtrlVal copies at most
// size - 1 bytes and always ends the copy with a NUL.
int SetCtrlVal(int panel, int control, const char *text);
int GetCtrlVal(int panel, int control, char *text, int size);
int SetCtrlAttribute(int panel, int control, int attribute, double value);
int GetCtrlAttribute(int panel, int control, int attribute, double *value);

// The x axis only (AXIS_X). The range read back is exactly the range set; the graph draws a
// sanitised range when the one set is empty, inverted, infinite or NaN.
int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max);
int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max);
int DeleteGraphPlot(int panel, int control, int plotHandle, int drawMode);
// Each plot call returns a plot handle (> 0) for DeleteGraphPlot, or a negative code.
// lineStyle: LINE_SOLID, LINE_DASH or LINE_DOT.
int PlotY(int panel, int control, const void *yArray, int numberOfPoints, int yDataType,
          int plotStyle, int pointStyle, int lineStyle, int pointFrequency, int color);
// One marker at (x, y) in the graph's data coordinates: POINT_DOT, POINT_CIRCLE,
// POINT_SOLID_CIRCLE or POINT_CROSS. Markers and texts never carry cursor 1.
int PlotPoint(int panel, int control, double x, double y, int pointStyle, int color);
// A text centred just above (x, y), e.g. a label beside a marker.
int PlotText(int panel, int control, double x, double y, const char *text, int color);
// A banner across the graph's plotting area, above its plots (e.g. "measurement failed");
// an empty text or null removes it. Plots and DeleteGraphPlot leave it in place.
int SetGraphMark(int panel, int control, const char *text);
// Cursor 1 sits on a point of the graph's first plot. With no plot, GetGraphCursorIndex gives
// plot handle -1, the index kept, and UI_ERR_NO_PLOT. SetGraphCursorIndex clamps the index into
// the plot and raises no event; with no plot, plot handle -1 keeps the index (0 if negative)
// for the next plot drawn.
int GetGraphCursorIndex(int panel, int control, int cursorNumber, int *plotHandle,
                        int *pointIndex);
int SetGraphCursorIndex(int panel, int control, int cursorNumber, int plotHandle,
                        int pointIndex);

// Menus built by the program. NewMenuItem adds an item at the end of the panel's menu with that
// title (the menu is added to the menu bar the first time) and returns the item's id (> 0),
// which its callback receives as menuItem together with callbackData. The check mark is the
// program's: choosing an item does not change it.
int NewMenuItem(int panel, const char *menuTitle, const char *itemText, MenuCallbackPtr callback,
                void *callbackData);
int SetMenuItemChecked(int panel, int menuItem, int checked);
int SetMenuItemEnabled(int panel, int menuItem, int enabled);
// The id of the resource file's menu item bound to that callback name, for SetMenuItemEnabled
// and SetMenuItemChecked; UI_ERR_BAD_ARGUMENT when no item is bound to it.
int FindMenuItem(int panel, const char *callbackName);
// Removes every item that NewMenuItem added to that menu (the items of the resource file stay).
int DiscardMenuItems(int panel, const char *menuTitle);

// Settings kept between runs, per user (under XDG_CONFIG_HOME on Linux). GetSetting returns 1
// and copies the value (truncated to size - 1 bytes, NUL-ended) when the key is set, 0 when it
// is not; SetSetting returns 0 once the value is written.
int GetSetting(const char *key, char *value, int size);
int SetSetting(const char *key, const char *value);

// Asks the user for a folder; path holds the folder to start in (or "") and receives the one
// chosen. forSaving lets the user make a new folder, or type the name of one that does not
// exist yet in a folder that does (it is not made). Returns 1 when chosen, 0 when cancelled,
// UI_ERR_BAD_ARGUMENT when the choice does not fit in size bytes.
int DirSelectPopup(const char *title, int forSaving, char *path, int size);
// A message with an OK button; returns once the user has closed it.
int MessagePopup(const char *title, const char *text);
// A question with Yes and No buttons (No the default); returns 1 for Yes, 0 for No or closed.
int ConfirmPopup(const char *title, const char *text);

// Renders the panel, as it would be painted, to a PNG file.
int SavePanelImage(int panel, const char *pngPath);
