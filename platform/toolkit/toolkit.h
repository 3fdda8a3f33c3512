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

// Event codes delivered to callbacks.
inline constexpr int EVENT_COMMIT = 1;
inline constexpr int EVENT_LEFT_CLICK = 3;
inline constexpr int EVENT_RIGHT_CLICK = 5;
inline constexpr int EVENT_CLOSE = 11;

// Control attributes.
inline constexpr int ATTR_XAXIS_GAIN = 1124;  // x-axis labels show x times this gain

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
inline constexpr int LINE_SOLID = 0;
inline constexpr int COLOR_RED = 0xFF0000;  // 0xRRGGBB
inline constexpr int DRAW_LATER = 0;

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
int LoadPanel(int parentPanel, const char *fileName, int panelNumber);
int DisplayPanel(int panel);
int HidePanel(int panel);
// Returns the code given to QuitUserInterface.
int RunUserInterface(void);
int QuitUserInterface(int returnCode);

int GetCtrlVal(int panel, int control, double *value);
int GetCtrlVal(int panel, int control, int *value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, int value);
int SetCtrlAttribute(int panel, int control, int attribute, double value);
int GetCtrlAttribute(int panel, int control, int attribute, double *value);

// The x axis only (AXIS_X). The range read back is exactly the range set; the graph draws a
// sanitised range when the one set is empty, inverted, infinite or NaN.
int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max);
int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max);
int DeleteGraphPlot(int panel, int control, int plotHandle, int drawMode);
int PlotY(int panel, int control, const void *yArray, int numberOfPoints, int yDataType,
          int plotStyle, int pointStyle, int lineStyle, int pointFrequency, int color);
// Cursor 1 sits on a point of the graph's first plot. With no plot, GetGraphCursorIndex gives
// plot handle -1, the index kept, and UI_ERR_NO_PLOT. SetGraphCursorIndex clamps the index into
// the plot and raises no event.
int GetGraphCursorIndex(int panel, int control, int cursorNumber, int *plotHandle,
                        int *pointIndex);
int SetGraphCursorIndex(int panel, int control, int cursorNumber, int plotHandle,
                        int pointIndex);
