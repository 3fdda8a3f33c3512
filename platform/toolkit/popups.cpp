// What the program asks of the desktop: settings kept between runs, dialogs, images.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>

#include <algorithm>
#include <cstring>

#include "platform/toolkit/graph.h"
#include "platform/toolkit/internal.h"

namespace toolkit {
namespace {

QSettings Settings() {
    // Fixed names: the file stays the same whichever name the executable was started under.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("record-tool"),
                     QStringLiteral("record"));
}

// The front panel, so that a dialog sits over it.
QWidget *DialogParent() {
    const std::vector<int> shown = ShownPanels();
    return shown.empty() ? nullptr : FindPanel(shown.back());
}

}  // namespace
}  // namespace toolkit

using namespace toolkit;

int GetSetting(const char *key, char *value, int size) {
    if (!key || !*key || !value || size < 1) return UI_ERR_BAD_ARGUMENT;
    const QSettings settings = Settings();
    const QString name = QString::fromUtf8(key);
    if (!settings.contains(name)) {
        value[0] = '\0';
        return 0;
    }
    const QByteArray bytes = settings.value(name).toString().toUtf8();
    const size_t n = std::min(static_cast<size_t>(bytes.size()), static_cast<size_t>(size) - 1);
    std::memcpy(value, bytes.constData(), n);
    value[n] = '\0';
    return 1;
}

int SetSetting(const char *key, const char *value) {
    if (!key || !*key || !value) return UI_ERR_BAD_ARGUMENT;
    QSettings settings = Settings();
    settings.setValue(QString::fromUtf8(key), QString::fromUtf8(value));
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : UI_ERR_SYSTEM;
}

int DirSelectPopup(const char *title, int forSaving, char *path, int size) {
    if (!title || !path || size < 1) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    QFileDialog dialog(DialogParent(), QString::fromUtf8(title), QString::fromLocal8Bit(path));
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog: the same on every desktop, and one that a test can drive.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                      (forSaving ? QFileDialog::Options() : QFileDialog::ReadOnly));
    dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, forSaving ? QStringLiteral("&Save here")
                                                       : QStringLiteral("&Choose"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
    const QByteArray chosen = dialog.selectedFiles().front().toLocal8Bit();
    if (chosen.size() >= size) return UI_ERR_BAD_ARGUMENT;
    std::memcpy(path, chosen.constData(), static_cast<size_t>(chosen.size()) + 1);
    return 1;
}

int MessagePopup(const char *title, const char *text) {
    if (!title || !text) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(title), QString::fromUtf8(text),
                    QMessageBox::Ok, DialogParent());
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 0;
}

int SavePanelImage(int panel, const char *pngPath) {
    if (!pngPath) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    Panel *p = FindPanel(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    for (Graph *graph : p->findChildren<Graph *>())
        graph->replot(QCustomPlot::rpImmediateRefresh);  // a hidden graph defers its replots
    return p->grab().save(QString::fromLocal8Bit(pngPath), "PNG") ? 0 : UI_ERR_SYSTEM;
}
