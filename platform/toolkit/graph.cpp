/*
 * Draws the program's plots, cursor and central mark with QCustomPlot, and turns mouse and keys
 * into clicks, cursor moves and changes of view. Each plot is an entry in plots_ with a handle and
 * its drawing object; the cursor is a plot handle with a point index, which is also its x
 * coordinate. Where a change can touch range and cursor, the order is state, applyXRange,
 * updateCursorItems, redraw, because the cursor label is placed by the visible range. The
 * program's drawing calls paint before they return, whereas the user's zooming and panning is
 * queued. The program's own range is kept beside the visible one, so that the view can return to
 * it.
 */
#include "platform/toolkit/graph.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "platform/toolkit/internal.h"

namespace toolkit {
namespace {

// Beyond this magnitude nothing useful can be shown on a screen-wide axis.
constexpr double kRangeLimit = 1e18;
// Narrowest range drawn: absolute (in x units) and relative to the range's magnitude.
constexpr double kMinSpan = 1e-6;
constexpr double kMinRelativeSpan = 1e-9;

// Tick generation divides the range by its tick step and allocates one entry per step; a
// range of this shape keeps both small.
bool TickableRange(double lower, double upper) {
    if (!std::isfinite(lower) || !std::isfinite(upper) || !(upper > lower)) return false;
    // The magnitude is bounded before the subtraction, so the span cannot overflow to infinity.
    const double magnitude = std::max(std::fabs(lower), std::fabs(upper));
    if (magnitude > 1e250) return false;
    const double span = upper - lower;
    // A double resolves about 2e-16 of its magnitude, so a span of 1e-12 of it still holds
    // thousands of distinct values and neighbouring ticks stay apart.
    return span >= 1e-280 && span >= magnitude * 1e-12;
}

// Red is the highest of the three bytes: 0x008a5e gives 0, 138, 94. The plotting calls check the
// range before they use it.
QColor FromRgb(int rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A property that is absent or not a number gives the fallback.
double NumberProperty(const QObject *object, const char *name, double fallback) {
    bool ok = false;
    const double value = object->property(name).toDouble(&ok);
    return ok ? value : fallback;
}

}  // namespace

// The axis itself counts points; only the labels are scaled. Ticks are chosen in scaled units, so
// that the labels come out round, and are then divided back to positions. Example: with gain 0.5 a
// view of 0 to 1000 is ticked as 0 to 500, and the label 100 stands at point 200.
void GainTicker::generate(const QCPRange &range, const QLocale &locale, QChar formatChar,
                          int precision, QVector<double> &ticks, QVector<double> *subTicks,
                          QVector<QString> *tickLabels) {
    // Zero or a non-finite gain counts as 1, since the ticks are divided by it below.
    const double gain = (std::isfinite(gain_) && gain_ != 0.0) ? gain_ : 1.0;
    double lower = range.lower * gain;
    double upper = range.upper * gain;
    if (gain < 0.0) std::swap(lower, upper);
    ticks.clear();
    if (subTicks) subTicks->clear();
    if (tickLabels) tickLabels->clear();
    // The lists are already cleared, so a range that cannot be ticked shows no ticks rather than
    // the former ones.
    if (!TickableRange(lower, upper)) return;

    QCPAxisTicker::generate(QCPRange(lower, upper), locale, formatChar, precision, ticks,
                            subTicks, tickLabels);
    for (double &t : ticks) t /= gain;
    if (subTicks)
        for (double &t : *subTicks) t /= gain;
    // Dividing by a negative gain turns the order round. With gain -1 and a view of 0 to 10, ticks
    // at -10, -5, 0 become 10, 5, 0; reversing all three lists restores rising positions and keeps
    // each label with its tick.
    if (gain < 0.0) {
        std::reverse(ticks.begin(), ticks.end());
        if (subTicks) std::reverse(subTicks->begin(), subTicks->end());
        if (tickLabels) std::reverse(tickLabels->begin(), tickLabels->end());
    }
}

// Turns any pair of numbers into a range the axis can show: NaN is replaced, infinities end at the
// limit, reversed ends are swapped and a range that is too narrow is widened. Example: 5 and 5
// give 5 to 5.000001.
QCPRange DrawableRange(double min, double max) {
    // Before the clamping, which would let a NaN through.
    if (std::isnan(min)) min = 0.0;
    if (std::isnan(max)) max = min + 1.0;
    min = std::clamp(min, -kRangeLimit, kRangeLimit);
    max = std::clamp(max, -kRangeLimit, kRangeLimit);
    if (max < min) std::swap(min, max);
    // Up to a magnitude of 1000 the absolute floor decides, beyond it the relative one. At 1e18
    // that is 1e9, far more than the spacing of doubles there, so the two ends stay distinct.
    const double span =
        std::max(kMinSpan, kMinRelativeSpan * std::max(std::fabs(min), std::fabs(max)));
    if (max - min < span) {
        max = min + span;
        // No room above the limit, so the range grows downwards instead: 1e18 and 1e18 give 1e18 -
        // 1e9 to 1e18.
        if (max > kRangeLimit) {
            max = kRangeLimit;
            min = max - span;
        }
    }
    return QCPRange(min, max);
}

Graph::Graph(QWidget *parent) : QCustomPlot(parent), ticker_(new GainTicker) {
    setInteractions(QCP::Interactions());  // the run-time decides what mouse and keys do
    setNoAntialiasingOnDrag(true);
    xAxis->setTicker(ticker_);
    xAxis->setNumberFormat("g");
    xAxis->setNumberPrecision(6);
    const QPen grid(QColor(0xd8, 0xdc, 0xe2), 0, Qt::DotLine);
    xAxis->grid()->setPen(grid);
    yAxis->grid()->setPen(grid);
    // The top and right axes carry neither ticks nor labels; they only close the frame around the
    // plotting area.
    xAxis2->setVisible(true);
    yAxis2->setVisible(true);
    xAxis2->setTicks(false);
    yAxis2->setTicks(false);
    xAxis2->setTickLabels(false);
    yAxis2->setTickLabels(false);
    axisRect()->setBackground(QBrush(QColor(0xfc, 0xfd, 0xff)));
    applyXRange();
    yAxis->setRange(DrawableRange(-1.0, 1.0));
}

// The resource properties must be on the widget before this call. The hooks are called by the
// user's gestures only, so a cursor placed through setCursorIndex raises no event.
void Graph::bind(Panel *panel, int number) {
    applyResourceProperties();
    onUserCursorMove = [panel, number] { panel->raiseControlEvent(number, EVENT_COMMIT); };
    onUserClick = [panel, number](int event) { panel->raiseControlEvent(number, event); };
}

void Graph::applyResourceProperties() {
    const QString title = property("title").toString();
    // Row 0 is inserted above the axis area. The check on title_ keeps a second call from stacking
    // another title.
    if (!title.isEmpty() && !title_) {
        plotLayout()->insertRow(0);
        title_ = new QCPTextElement(this, title, QFont(font().family(), font().pointSize(),
                                                       QFont::Bold));
        title_->setMargins(QMargins(0, 4, 0, 0));
        plotLayout()->addElement(0, 0, title_);
    }
    xAxis->setLabel(property("xTitle").toString());
    yAxis->setLabel(property("yTitle").toString());
    // The visible and the program's range start out equal and part when the user zooms or pans. A
    // missing property keeps the present limit.
    xMin_ = programMin_ = NumberProperty(this, "xMin", xMin_);
    xMax_ = programMax_ = NumberProperty(this, "xMax", xMax_);
    const QCPRange y =
        DrawableRange(NumberProperty(this, "yMin", -1.0), NumberProperty(this, "yMax", 1.0));
    yAxis->setRange(y);
    setXGain(NumberProperty(this, "xGain", 1.0));

    cursorEnabled_ = property("cursorEnabled").toBool();
    // The cursor's items are made once, and only for a graph with a cursor; updateCursorItems
    // therefore tests cursorEnabled_ before it touches them.
    if (cursorEnabled_ && !cursorLine_) {
        const QString named = property("cursorColor").toString();
        const QColor colour(QColor::isValidColorName(named) ? QColor::fromString(named)
                                                            : QColor(0x00, 0x8a, 0x5e));
        const QPen dashed(colour, 1.5, Qt::DashLine);
        cursorLine_ = new QCPItemStraightLine(this);
        cursorLevel_ = new QCPItemStraightLine(this);
        for (QCPItemStraightLine *line : {cursorLine_, cursorLevel_}) {
            line->setLayer(QStringLiteral("overlay"));  // over the plots and their marks
            line->setPen(dashed);
            line->setClipToAxisRect(true);
        }
        cursorLabel_ = new QCPItemText(this);
        cursorLabel_->setLayer(QStringLiteral("overlay"));
        cursorLabel_->setClipToAxisRect(true);
        cursorLabel_->position->setTypeX(QCPItemPosition::ptPlotCoords);
        // Sideways the label goes by plot coordinates and follows the point; vertically it goes by
        // a share of the plotting area, so it stays at the top whatever the y range.
        cursorLabel_->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        cursorLabel_->setText(QStringLiteral("cursor"));
        cursorLabel_->setColor(Qt::white);
        cursorLabel_->setBrush(QBrush(colour));
        cursorLabel_->setPadding(QMargins(4, 1, 4, 1));
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        cursorLabel_->setFont(small);
    }
    setFocusPolicy(Qt::StrongFocus);  // every graph: the cursor's keys, the view's keys
    applyXRange();
    updateCursorItems();
    replot(rpQueuedReplot);
}

// Adds a line whose point i lies at x = i and returns its handle or an error code. The arguments
// are all checked before anything is added, so a refused call leaves the graph as it was.
int Graph::plotY(const double *y, int count, int plotStyle, int pointStyle, int lineStyle,
                 int pointFrequency, int color) {
    if (!y || count < 1 || pointFrequency < 1) return UI_ERR_BAD_ARGUMENT;
    if (plotStyle != PLOT_THIN_LINE) return UI_ERR_BAD_ARGUMENT;
    if (lineStyle != LINE_SOLID && lineStyle != LINE_DASH && lineStyle != LINE_DOT)
        return UI_ERR_BAD_ARGUMENT;
    if (pointStyle != POINT_NONE && pointStyle != POINT_DOT) return UI_ERR_BAD_ARGUMENT;
    if (color < 0 || color > 0xFFFFFF) return UI_ERR_BAD_ARGUMENT;

    // The graph's own copy: the caller may change or free its array at once.
    QVector<double> keys(count), values(count);
    for (int i = 0; i < count; ++i) {
        keys[i] = i;
        values[i] = y[i];
    }
    QCPGraph *graph = addGraph(xAxis, yAxis);
    // The last argument says that the keys are already in rising order, which spares a sort.
    graph->setData(keys, values, true);
    const Qt::PenStyle pen = lineStyle == LINE_DASH  ? Qt::DashLine
                             : lineStyle == LINE_DOT ? Qt::DotLine
                                                     : Qt::SolidLine;
    graph->setPen(QPen(FromRgb(color), 1, pen));
    graph->setLineStyle(QCPGraph::lsLine);
    if (pointStyle == POINT_DOT) {
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 2.5));
        // The skip counts the points left out between two marks: a frequency of 1 skips none, a
        // frequency of 10 skips 9.
        graph->setScatterSkip(pointFrequency - 1);
    }
    // The leading 0 is only a placeholder; addPlot puts the real handle in.
    const int handle = addPlot({0, Kind::Line, graph, nullptr, count, color, lineStyle, pointStyle});
    if (cursorEnabled_ && cursorHandle_ < 0) {
        // A cursor left without a plot goes onto the new one at the same index.
        cursorHandle_ = handle;
        cursorIndex_ = std::clamp(cursorIndex_, 0, count - 1);
    }
    applyXRange();
    // After the range is set, since the label's side depends on the visible range.
    updateCursorItems();
    redrawNow();
    return handle;
}

// A point is a graph of one value without a line. It is not of the Line kind, so it neither widens
// the automatic range nor carries the cursor.
int Graph::plotPoint(double x, double y, int pointStyle, int color) {
    if (!std::isfinite(x) || !std::isfinite(y)) return UI_ERR_BAD_ARGUMENT;
    if (color < 0 || color > 0xFFFFFF) return UI_ERR_BAD_ARGUMENT;
    QCPScatterStyle::ScatterShape shape;
    double size = 7.0;
    switch (pointStyle) {
    case POINT_DOT: shape = QCPScatterStyle::ssDisc; size = 4.0; break;
    case POINT_CIRCLE: shape = QCPScatterStyle::ssCircle; break;
    case POINT_SOLID_CIRCLE: shape = QCPScatterStyle::ssDisc; break;
    case POINT_CROSS: shape = QCPScatterStyle::ssCross; break;
    default: return UI_ERR_BAD_ARGUMENT;
    }
    QCPGraph *graph = addGraph(xAxis, yAxis);
    graph->setData(QVector<double>{x}, QVector<double>{y}, true);
    graph->setLineStyle(QCPGraph::lsNone);
    // Only the disc shapes are filled; circle and cross are drawn by the pen alone.
    graph->setScatterStyle(QCPScatterStyle(shape, QPen(FromRgb(color), 1.5), 
                                           shape == QCPScatterStyle::ssDisc ? QBrush(FromRgb(color))
                                                                            : QBrush(Qt::NoBrush),
                                           size));
    const int handle = addPlot({0, Kind::Point, graph, nullptr, 1, color, LINE_SOLID, pointStyle});
    redrawNow();
    return handle;
}

int Graph::plotText(double x, double y, const QString &text, int color) {
    if (!std::isfinite(x) || !std::isfinite(y)) return UI_ERR_BAD_ARGUMENT;
    if (color < 0 || color > 0xFFFFFF) return UI_ERR_BAD_ARGUMENT;
    auto *label = new QCPItemText(this);
    label->setClipToAxisRect(true);
    label->position->setCoords(x, y);
    // The given point is the bottom centre of the text, which therefore stands above it.
    label->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    label->setPadding(QMargins(0, 0, 0, 6));  // clear of a marker drawn at the same point
    label->setText(text);
    label->setColor(FromRgb(color));
    const int handle = addPlot({0, Kind::Text, nullptr, label, 1, color, LINE_SOLID, POINT_NONE});
    redrawNow();
    return handle;
}

// Entries stay in the order they were added, which is the order plotData counts by. Handles are
// independent of that position.
int Graph::addPlot(Plot plot) {
    plot.handle = NextPlotHandle();
    plots_.push_back(plot);
    return plot.handle;
}

// QCustomPlot deletes what is removed here, so the entry's pointers are dead afterwards and the
// caller must drop the entry from plots_.
void Graph::removePlot(const Plot &plot) {
    if (plot.graph) removeGraph(plot.graph);
    if (plot.label) removeItem(plot.label);
}

// The line added first among those still present, or null without one.
const Graph::Plot *Graph::firstLine() const {
    for (const Plot &p : plots_)
        if (p.kind == Kind::Line) return &p;
    return nullptr;
}

int Graph::deletePlot(int plotHandle, bool redraw) {
    if (plotHandle == ALL_PLOTS) {
        for (const Plot &p : plots_) removePlot(p);
        plots_.clear();
    } else {
        auto it = std::find_if(plots_.begin(), plots_.end(),
                               [&](const Plot &p) { return p.handle == plotHandle; });
        // An unknown handle changes nothing, not even the redraw state.
        if (it == plots_.end()) return UI_ERR_NO_PLOT;
        removePlot(*it);
        plots_.erase(it);
    }
    if (cursorEnabled_ && !cursorPlot()) {
        // Stay on the first line left, or wait for the next one with the index kept.
        const Plot *line = firstLine();
        cursorHandle_ = line ? line->handle : -1;
        // updateCursorItems reads the data at this index without a check, so it must lie within
        // the new line: index 900 moved to a line of 512 points becomes 511.
        if (line) cursorIndex_ = std::clamp(cursorIndex_, 0, line->count - 1);
    }
    applyXRange();
    updateCursorItems();
    // Without an immediate redraw the replot is queued, so several deletions in a row share one.
    if (redraw)
        redrawNow();
    else
        replot(rpQueuedReplot);
    return 0;
}

// The mark is not an entry in plots_, so deleting all plots leaves it standing; only an empty text
// takes it away.
void Graph::setMark(const QString &text) {
    if (text.isEmpty()) {
        if (mark_) removeItem(mark_);
        // removeItem has deleted the item, and a null pointer makes the next text create a new
        // one.
        mark_ = nullptr;
        redrawNow();
        return;
    }
    if (!mark_) {
        mark_ = new QCPItemText(this);
        mark_->setLayer(QStringLiteral("overlay"));  // above every plot, drawn after them
        mark_->setClipToAxisRect(true);
        // Placed by shares of the plotting area, so it stays in the middle under any zoom.
        mark_->position->setType(QCPItemPosition::ptAxisRectRatio);
        mark_->position->setCoords(0.5, 0.5);
        mark_->setPositionAlignment(Qt::AlignCenter);
        mark_->setColor(Qt::white);
        mark_->setBrush(QBrush(QColor(0xc0, 0x20, 0x20, 0xe0)));
        mark_->setPen(QPen(QColor(0x80, 0x10, 0x10), 1));
        mark_->setPadding(QMargins(14, 6, 14, 6));
        QFont bold = font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.3);
        mark_->setFont(bold);
    }
    mark_->setText(text);
    redrawNow();
}

QString Graph::mark() const { return mark_ ? mark_->text() : QString(); }

// Sets both the visible and the program's range, which ends any zoom of the user's. The limits are
// stored as given and made drawable only on their way to the axis.
int Graph::setXScaling(int mode, double min, double max) {
    if (mode != SCALE_MANUAL && mode != SCALE_AUTO) return UI_ERR_BAD_ARGUMENT;
    xMode_ = programMode_ = mode;
    xMin_ = programMin_ = min;
    xMax_ = programMax_ = max;
    applyXRange();
    updateCursorItems();
    redrawNow();
    return 0;
}

void Graph::xScaling(int *mode, double *min, double *max) const {
    *mode = xMode_;
    // In automatic mode the limits are those the axis shows now; in manual mode they come back as
    // stored, even where the axis had to adjust them.
    if (xMode_ == SCALE_AUTO) {
        *min = xAxis->range().lower;
        *max = xAxis->range().upper;
    } else {
        *min = xMin_;
        *max = xMax_;
    }
}

// Changes the labels alone; range and cursor go on counting points. The value is kept as given, so
// it reads back unchanged even where the ticker uses 1 in its place.
void Graph::setXGain(double gain) {
    gain_ = gain;
    ticker_->setGain(gain);
    redrawNow();
}

int Graph::setAttribute(int attribute, double value) {
    if (attribute != ATTR_XAXIS_GAIN) return Control::setAttribute(attribute, value);
    setXGain(value);
    return 0;
}

int Graph::attribute(int attribute, double *value) const {
    if (attribute != ATTR_XAXIS_GAIN) return Control::attribute(attribute, value);
    *value = gain_;
    return 0;
}

void Graph::applyXRange() {
    if (xMode_ == SCALE_AUTO) {
        const int points = widestLine();
        // The last of n points lies at n - 1, so 1024 points span 0 to 1023. With no line, or a
        // line of a single point, the view is 0 to 1.
        xAxis->setRange(DrawableRange(0.0, points > 1 ? points - 1.0 : 1.0));
    } else {
        xAxis->setRange(DrawableRange(xMin_, xMax_));
    }
}

// Null while the cursor has no plot: its handle is -1 or belongs to a plot that was deleted.
const Graph::Plot *Graph::cursorPlot() const {
    for (const Plot &p : plots_)
        if (p.handle == cursorHandle_) return &p;
    return nullptr;
}

// Brings the cursor's items in line with its handle, its index and the visible range, so it is
// called after a change to any of them. It does not redraw.
void Graph::updateCursorItems() {
    if (!cursorEnabled_) return;
    const Plot *plot = cursorPlot();
    const bool shown = plot != nullptr;
    cursorLine_->setVisible(shown);
    cursorLabel_->setVisible(shown);
    cursorLevel_->setVisible(false);
    if (!shown) return;
    const double x = cursorIndex_;
    // A straight line runs on through both its points, so two points with the same x make it
    // vertical over the full height.
    cursorLine_->point1->setCoords(x, 0.0);
    cursorLine_->point2->setCoords(x, 1.0);
    // The label stays inside the plotting area: right of the line, or left of it near the end.
    const QCPRange view = xAxis->range();
    // In a view of 0 to 1000 the label changes sides once the cursor is past 800.
    const bool nearEnd = x > view.lower + 0.8 * view.size();
    cursorLabel_->position->setCoords(x, 0.0);
    // The alignment names the label's edge that sits on the line: right-aligned text therefore
    // lies to the left of it.
    cursorLabel_->setPositionAlignment(Qt::AlignTop | (nearEnd ? Qt::AlignRight : Qt::AlignLeft));
    const double y = (plot->graph->data()->constBegin() + cursorIndex_)->value;
    // A NaN or infinite value has no height to draw a level at; the vertical line and its label
    // still show.
    if (std::isfinite(y)) {
        const double level = std::clamp(y, -1e300, 1e300);
        cursorLevel_->point1->setCoords(0.0, level);
        cursorLevel_->point2->setCoords(1.0, level);
        cursorLevel_->setVisible(true);
    }
}

// Without a plot the index is still given, with -1 as the handle and an error as the result.
// setCursorIndex takes that pair back while there is still no plot.
int Graph::cursorIndex(int *plotHandle, int *pointIndex) const {
    *plotHandle = cursorPlot() ? cursorHandle_ : -1;
    *pointIndex = cursorIndex_;
    return cursorPlot() ? 0 : UI_ERR_NO_PLOT;
}

int Graph::setCursorIndex(int plotHandle, int pointIndex) {
    if (plotHandle == -1 && !cursorPlot()) {
        // No plot to sit on (e.g. digital silence draws none): the index waits for the next.
        cursorIndex_ = std::max(0, pointIndex);
        return 0;
    }
    // Handles of points and texts are refused as if unknown, since the cursor moves along lines
    // only.
    auto it = std::find_if(plots_.begin(), plots_.end(), [&](const Plot &p) {
        return p.handle == plotHandle && p.kind == Kind::Line;
    });
    if (it == plots_.end()) return UI_ERR_NO_PLOT;
    cursorHandle_ = plotHandle;
    // An index beyond the end is brought back and not refused: 5000 on a line of 2048 points
    // becomes 2047.
    cursorIndex_ = std::clamp(pointIndex, 0, it->count - 1);
    updateCursorItems();
    redrawNow();
    return 0;
}

// plotIndex is the position in drawing order, not a handle.
int Graph::plotData(int plotIndex, std::vector<double> *y) const {
    if (plotIndex < 0 || plotIndex >= plotCount()) return UI_ERR_NO_PLOT;
    const Plot &plot = plots_[static_cast<size_t>(plotIndex)];
    y->clear();
    // A text has no data, so its single value is the height of the point it is attached to.
    if (plot.label) {
        y->push_back(plot.label->position->value());
        return 0;
    }
    const QCPGraph *graph = plot.graph;
    y->reserve(static_cast<size_t>(graph->dataCount()));
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        y->push_back(it->value);
    return 0;
}

QVector<QString> Graph::xTickLabels() {
    // The labels are made during a replot, and one may still be queued, so the graph is brought up
    // to date first.
    replot(rpImmediateRefresh);
    return xAxis->tickVectorLabels();
}

// Gives a pixel position at the point's x and half the height of the plotting area. The cursor's
// plot is used, or else the first line; a point outside the view gives false and leaves *position
// unwritten.
bool Graph::pointPosition(int pointIndex, QPointF *position) {
    const Plot *plot = cursorPlot();
    if (!plot) plot = firstLine();
    if (!plot || pointIndex < 0 || pointIndex >= plot->count) return false;
    replot(rpImmediateRefresh);  // lays out the axis rect at the widget's present size
    const double x = xAxis->coordToPixel(pointIndex);
    const QRectF area = axisRect()->rect();  // points on its edges count as inside
    if (!std::isfinite(x) || x < area.left() || x > area.right()) return false;
    *position = QPointF(x, area.center().y());
    return true;
}

void Graph::redrawNow() {
    // The program may block the event loop right after drawing: paint before returning. A
    // hidden graph is drawn when it is shown.
    replot(isVisible() ? rpImmediateRefresh : rpQueuedReplot);
    // Comes after the replot, which for a visible graph has painted already, so the line means
    // that the plots are on the screen.
    if (isVisible() && PaintReporting())
        PaintReport("drawn " + objectName().toUtf8() + " " + QByteArray::number(plotCount()) +
                    "\n");
}

// Moves the cursor to the point nearest to a pixel. alwaysCommit is for a press, which reports
// even when the index stays the same; a drag reports only actual moves.
void Graph::userPlaceCursor(double pixelX, bool alwaysCommit) {
    const Plot *plot = cursorPlot();
    if (!plot) return;
    double x = xAxis->pixelToCoord(pixelX);
    // A NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(x)) return;
    x = std::clamp(x, 0.0, plot->count - 1.0);
    // Rounds to the nearest point, halves upwards: 12.4 gives 12 and 12.5 gives 13.
    const int index = static_cast<int>(std::floor(x + 0.5));
    const bool moved = index != cursorIndex_;
    cursorIndex_ = index;
    if (moved) {
        updateCursorItems();
        redrawNow();
    }
    // Last, so that a callback asking for the cursor finds the new index and a finished drawing.
    if ((moved || alwaysCommit) && onUserCursorMove) onUserCursorMove();
}

void Graph::userStepCursor(int step) {
    const Plot *plot = cursorPlot();
    if (!plot) return;
    // Stops at the ends instead of refusing the step: from index 3 a step of -10 lands on 0.
    const long target = std::clamp(static_cast<long>(cursorIndex_) + step, 0L,
                                   static_cast<long>(plot->count - 1));
    // Already at the end: no redraw and no event.
    if (target == cursorIndex_) return;
    cursorIndex_ = static_cast<int>(target);
    updateCursorItems();
    redrawNow();
    if (onUserCursorMove) onUserCursorMove();
}

void Graph::setUserRange(double min, double max) {
    if (!std::isfinite(min) || !std::isfinite(max) || !(max > min)) return;
    // Manual mode holds the user's view when further plots arrive. The program's own mode and
    // limits are not touched, so userResetView can go back to them.
    xMode_ = SCALE_MANUAL;
    xMin_ = min;
    xMax_ = max;
    applyXRange();
    updateCursorItems();
    replot(rpQueuedReplot);  // the user's own gesture: no callback holds the loop meanwhile
}

// Scales the view about x: a factor below 1 narrows it, one above 1 widens it. Unusable arguments
// are ignored.
void Graph::userZoom(double x, double factor) {
    if (!std::isfinite(x) || !(factor > 0.0) || !std::isfinite(factor)) return;
    const QCPRange view = xAxis->range();
    x = std::clamp(x, view.lower, view.upper);
    if (factor < 1.0 && view.size() <= kMinUserSpan) return;  // as narrow as it goes
    // Shortens the last step so that the view ends exactly at the narrowest span.
    if (view.size() * factor < kMinUserSpan) factor = kMinUserSpan / view.size();
    // As wide as the lines drawn or the program's own range, whichever is wider.
    const double widest = std::max(widestLine() - 1.0, programMax_ - programMin_);
    if (factor > 1.0 && view.size() >= widest) return;
    // Example: a widest span of 1023 and a view of 800 cut a factor of 2 down to 1023 / 800.
    if (factor > 1.0 && view.size() * factor > widest) factor = widest / view.size();
    // Both sides shrink or grow in proportion, so x keeps its place on the screen: a view of 0 to
    // 1000 halved about 250 becomes 125 to 625, with 250 still a quarter of the way in.
    setUserRange(x - (x - view.lower) * factor, x + (view.upper - x) * factor);
}

void Graph::userPan(double dx) {
    const QCPRange view = xAxis->range();
    setUserRange(view.lower + dx, view.upper + dx);
}

// The point count of the longest line; points and texts do not count, and without lines it is 0.
int Graph::widestLine() const {
    int points = 0;
    for (const Plot &p : plots_)
        if (p.kind == Kind::Line) points = std::max(points, p.count);
    return points;
}

// Shows the longest line whole, even if the program had chosen a narrower range. Only without a
// line of two points or more does the program's own mode and range return.
void Graph::userResetView() {
    const int points = widestLine();
    if (points > 1) {
        setUserRange(0.0, points - 1.0);
        return;
    }
    xMode_ = programMode_;
    xMin_ = programMin_;
    xMax_ = programMax_;
    applyXRange();
    updateCursorItems();
    replot(rpQueuedReplot);
}

// Zooming by key keeps the cursor in place while it is in view, and otherwise works about the
// middle.
double Graph::keyZoomCentre() const {
    const QCPRange view = xAxis->range();
    if (cursorPlot() && view.contains(cursorIndex_)) return cursorIndex_;
    return view.center();
}

// Notes where and with which button a gesture began; mouseMoveEvent and mouseReleaseEvent go by
// these values.
void Graph::pressed(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    pressButton_ = event->button();
    pressAt_ = event->position();
    pressRange_ = xAxis->range();
    dragged_ = false;
    if (cursorEnabled_ && event->button() == Qt::LeftButton) {
        // The left button is the cursor's: its press is the click, then the cursor's commit,
        // as on every control; what follows drags the cursor, not the view.
        if (onUserClick) onUserClick(EVENT_LEFT_CLICK);
        userPlaceCursor(event->position().x(), true);
    }
}

void Graph::mousePressEvent(QMouseEvent *event) {
    QCustomPlot::mousePressEvent(event);
    pressed(event);
}

void Graph::mouseDoubleClickEvent(QMouseEvent *event) {
    QCustomPlot::mouseDoubleClickEvent(event);
    pressed(event);  // the second press of a double click is a press like the first
}

void Graph::mouseMoveEvent(QMouseEvent *event) {
    QCustomPlot::mouseMoveEvent(event);
    // Follows only the button that began the gesture, and only while it is still held.
    if (pressButton_ == Qt::NoButton || !(event->buttons() & pressButton_)) return;
    const bool dragsCursor = cursorEnabled_ && pressButton_ == Qt::LeftButton;
    if (dragsCursor) userPlaceCursor(event->position().x(), false);  // follows from the start
    // Below the system's drag distance the press still counts as a click, so a slightly unsteady
    // hand does not move the view.
    if (!dragged_ && (event->position() - pressAt_).manhattanLength() <
                         QApplication::startDragDistance())
        return;
    dragged_ = true;
    if (dragsCursor) return;
    // The grabbed point follows the mouse: a shift in pixels at the scale of the press.
    const double width = axisRect()->width();
    if (width < 1.0) return;
    // Measured from the press and not from the last move, so rounding does not add up. Example: 50
    // pixels to the left on an area 500 wide move a view of 0 to 1000 to 100 to 1100.
    const double dx = (pressAt_.x() - event->position().x()) * pressRange_.size() / width;
    setUserRange(pressRange_.lower + dx, pressRange_.upper + dx);
}

void Graph::mouseReleaseEvent(QMouseEvent *event) {
    QCustomPlot::mouseReleaseEvent(event);
    if (event->button() != pressButton_) return;
    // With a cursor, the left button's click was already reported at the press and must not be
    // reported twice.
    const bool click = !dragged_ && !(cursorEnabled_ && pressButton_ == Qt::LeftButton);
    // Cleared before the hooks run, so that the gesture is over by the time the program's callback
    // starts.
    pressButton_ = Qt::NoButton;
    dragged_ = false;
    if (!click || !onUserClick) return;
    if (event->button() == Qt::LeftButton) onUserClick(EVENT_LEFT_CLICK);
    if (event->button() == Qt::RightButton) onUserClick(EVENT_RIGHT_CLICK);
}

void Graph::wheelEvent(QWheelEvent *event) {
    // One notch of a common wheel is 120 units. Finer devices send fractions, which zoom by a
    // correspondingly smaller step.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0.0) {
        QCustomPlot::wheelEvent(event);
        return;
    }
    constexpr double kZoomPerNotch = 0.8;
    // One notch forward narrows the view to 0.8 of its width, two to 0.64, and one back widens it
    // to 1.25. The point under the mouse stays where it is.
    userZoom(xAxis->pixelToCoord(event->position().x()), std::pow(kZoomPerNotch, notches));
    event->accept();
}

// Zoom, reset and panning come first and work on every graph; the second switch is for the cursor
// and is reached only where there is one.
void Graph::keyPressEvent(QKeyEvent *event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    const double span = xAxis->range().size();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: userZoom(keyZoomCentre(), 0.5); event->accept(); return;
    case Qt::Key_Minus: userZoom(keyZoomCentre(), 2.0); event->accept(); return;
    case Qt::Key_0: userResetView(); event->accept(); return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Ctrl pans; so do the plain arrows where there is no cursor for them to move.
        if (control || !cursorEnabled_) {
            // Moves by a quarter of the visible width: 0 to 1000 becomes 250 to 1250 with the
            // right arrow.
            userPan((event->key() == Qt::Key_Left ? -0.25 : 0.25) * span);
            event->accept();
            return;
        }
        break;
    default: break;
    }
    if (!cursorEnabled_) {
        QCustomPlot::keyPressEvent(event);
        return;
    }
    const Plot *plot = cursorPlot();
    // A step of the whole length reaches the end from any index, as userStepCursor stops there;
    // Home and End rely on this.
    const int last = plot ? plot->count - 1 : 0;
    switch (event->key()) {
    case Qt::Key_Left: userStepCursor(-1); break;
    case Qt::Key_Right: userStepCursor(1); break;
    // PageUp raises the index and PageDown lowers it, ten points at a time.
    case Qt::Key_PageDown: userStepCursor(-10); break;
    case Qt::Key_PageUp: userStepCursor(10); break;
    case Qt::Key_Home: userStepCursor(-last); break;
    case Qt::Key_End: userStepCursor(last); break;
    default: QCustomPlot::keyPressEvent(event); return;
    }
    // Taken even when the cursor is already at the end, so the key does not go on to the parent
    // widget.
    event->accept();
}

void Graph::paintEvent(QPaintEvent *event) {
    QCustomPlot::paintEvent(event);
    // Drawn over the finished plot at each paint, so gaining or losing focus needs no replot, only
    // the update() in the two focus handlers.
    if (!hasFocus()) return;
    // The focus mark: a frame in the style's highlight colour, inside the widget's edge.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 pixels wide and centred on its path, so a path 1 pixel inside the edge keeps
    // the whole stroke within the widget.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void Graph::focusInEvent(QFocusEvent *event) {
    QCustomPlot::focusInEvent(event);
    update();
}

void Graph::focusOutEvent(QFocusEvent *event) {
    QCustomPlot::focusOutEvent(event);
    update();
}

}  // namespace toolkit
