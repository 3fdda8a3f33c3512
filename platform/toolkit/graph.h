// The graph control ("RecGraph" in resource files): plots that keep their own copy of the data,
// an x axis whose labels read x times a gain, and an optional cursor 1 that sits on a point of
// the first plot.
#pragma once

#include <qcustomplot.h>

#include <functional>
#include <vector>

#include "platform/toolkit/internal.h"

namespace toolkit {

// Ticks chosen on the scaled axis (x times gain), so that labels are round numbers of the unit
// the gain converts to. Refuses ranges on which tick generation could loop or allocate without
// bound.
class GainTicker : public QCPAxisTicker {
public:
    void setGain(double gain) { gain_ = gain; }
    void generate(const QCPRange &range, const QLocale &locale, QChar formatChar, int precision,
                  QVector<double> &ticks, QVector<double> *subTicks,
                  QVector<QString> *tickLabels) override;

private:
    double gain_ = 1.0;
};

// A range that QCustomPlot can draw: finite, ordered, not empty, not absurdly large.
QCPRange DrawableRange(double min, double max);

class Graph : public QCustomPlot, public Control {
    Q_OBJECT
public:
    explicit Graph(QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    // Reads the file's properties and raises commit after each move of the cursor by the user.
    void bind(Panel *panel, int number) override;

    // Results are the run-time's codes (toolkit.h).
    int plotY(const double *y, int count, int plotStyle, int pointStyle, int lineStyle,
              int pointFrequency, int color);
    int plotPoint(double x, double y, int pointStyle, int color);
    int plotText(double x, double y, const QString &text, int color);
    int deletePlot(int plotHandle, bool redrawNow);
    void setMark(const QString &text);
    QString mark() const;
    int setXScaling(int mode, double min, double max);
    void xScaling(int *mode, double *min, double *max) const;
    void setXGain(double gain);
    double xGain() const { return gain_; }
    int setAttribute(int attribute, double value) override;  // ATTR_XAXIS_GAIN
    int attribute(int attribute, double *value) const override;

    bool hasCursor() const { return cursorEnabled_; }
    int cursorIndex(int *plotHandle, int *pointIndex) const;
    int setCursorIndex(int plotHandle, int pointIndex);

    enum class Kind { Line, Point, Text };
    struct Plot {
        int handle;
        Kind kind;
        QCPGraph *graph;        // lines and markers
        QCPItemText *label;     // texts
        int count;              // points
        int color, lineStyle, pointStyle;
    };
    int plotCount() const { return static_cast<int>(plots_.size()); }
    const Plot &plotAt(int plotIndex) const { return plots_[static_cast<size_t>(plotIndex)]; }
    int plotData(int plotIndex, std::vector<double> *y) const;
    QVector<QString> xTickLabels();
    // Where point pointIndex of the cursor's plot lies in widget coordinates; false when it is
    // not inside the plotting area.
    bool pointPosition(int pointIndex, QPointF *position);
    void redrawNow();

    // The user's view of the x axis. A zoom keeps the point at x where it is; the span stays
    // between kMinUserSpan points and the wider of the lines drawn and the range the program
    // last set. Both set manual scaling, which the program reads back.
    void userZoom(double x, double factor);
    void userPan(double dx);
    // The whole of the lines drawn, or the range the program last set when there is none.
    void userResetView();
    static constexpr double kMinUserSpan = 8.0;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void applyResourceProperties();
    const Plot *cursorPlot() const;
    const Plot *firstLine() const;
    int addPlot(Plot plot);
    void removePlot(const Plot &plot);
    void applyXRange();
    void updateCursorItems();
    void userPlaceCursor(double x, bool alwaysCommit);
    void userStepCursor(int step);
    void setUserRange(double min, double max);
    int widestLine() const;  // points of the longest line, 0 without one
    void pressed(QMouseEvent *event);
    // x of the view's centre, or of the cursor while it is in view.
    double keyZoomCentre() const;

    std::vector<Plot> plots_;
    int xMode_ = 0;
    double xMin_ = 0.0, xMax_ = 1.0;  // as set, returned exactly
    int programMode_ = 0;              // as the program last set them: what a reset returns to
    double programMin_ = 0.0, programMax_ = 1.0;
    double gain_ = 1.0;
    QSharedPointer<GainTicker> ticker_;

    bool cursorEnabled_ = false;
    int cursorHandle_ = -1;  // plot the cursor sits on, -1 for none
    int cursorIndex_ = 0;
    // A dashed crosshair through the point with a small label at the top: unlike the circles
    // and numbers that mark harmonics.
    QCPItemStraightLine *cursorLine_ = nullptr;
    QCPItemStraightLine *cursorLevel_ = nullptr;
    QCPItemText *cursorLabel_ = nullptr;
    QCPTextElement *title_ = nullptr;
    QCPItemText *mark_ = nullptr;
    std::function<void()> onUserCursorMove;
    std::function<void(int event)> onUserClick;

    // A press becomes a click when released where it was; moved further, it is a drag.
    Qt::MouseButton pressButton_ = Qt::NoButton;
    QPointF pressAt_;
    QCPRange pressRange_;
    bool dragged_ = false;
};

}  // namespace toolkit
