// The yardstick for start-up: a minimal Qt Widgets program with one main window of the main
// panel's size and title, reporting its first frame the way the run-time does
// (TOOLKIT_PAINT_REPORT_FD). With --graphs it holds two plot widgets with a plot each, the
// memory that the main panel's two graphs need.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

class PaintReporter : public QObject {
public:
    explicit PaintReporter(int fd) : fd_(fd) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Paint || done_) return false;
        done_ = true;
        auto *window = static_cast<QWidget *>(watched);
        QTimer::singleShot(0, this, [this, window] {
            const QByteArray line = "painted " + window->windowTitle().toUtf8() + "\n";
            [[maybe_unused]] const ssize_t n = ::write(fd_, line.constData(), line.size());
        });
        return false;
    }

private:
    int fd_;
    bool done_ = false;
};

}  // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Sound Card Analyser");
    window.resize(1200, 760);
    if (argc > 1 && std::strcmp(argv[1], "--graphs") == 0) {
        auto *central = new QWidget;
        auto *column = new QVBoxLayout(central);
        for (int g = 0; g < 2; ++g) {
            auto *plot = new QCustomPlot;
            QVector<double> x(2048), y(2048);
            for (int i = 0; i < 2048; ++i) x[i] = i, y[i] = (i % 64) / 64.0;
            plot->addGraph()->setData(x, y, true);
            column->addWidget(plot);
        }
        window.setCentralWidget(central);
    }
    const char *fd = std::getenv("TOOLKIT_PAINT_REPORT_FD");
    PaintReporter reporter(fd && *fd ? std::atoi(fd) : -1);
    if (fd && *fd) window.installEventFilter(&reporter);
    window.show();
    return app.exec();
}
