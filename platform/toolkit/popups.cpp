// What the program asks of the desktop: settings kept between runs, dialogs, images.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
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

namespace toolkit {
namespace {

// Qt's folder dialog answers a typed name that does not exist with "Directory not found"; for
// saving, a new name in an existing folder is a choice too.
class FolderDialog : public QFileDialog {
public:
    FolderDialog(QWidget *parent, const QString &title, const QString &start, bool forSaving)
        : QFileDialog(parent, title, start), forSaving_(forSaving) {}
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (forSaving_ && chosen.size() == 1 && !QFileInfo::exists(chosen.front()) &&
            QFileInfo(QFileInfo(chosen.front()).absolutePath()).isDir()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }

private:
    bool forSaving_;
};

}  // namespace
}  // namespace toolkit

int DirSelectPopup(const char *title, int forSaving, char *path, int size) {
    if (!title || !path || size < 1) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    FolderDialog dialog(DialogParent(), QString::fromUtf8(title), QString::fromLocal8Bit(path), forSaving != 0);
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

int ConfirmPopup(const char *title, const char *text) {
    if (!title || !text) return UI_ERR_BAD_ARGUMENT;
    if (!Started()) return UI_ERR_NOT_STARTED;
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(title), QString::fromUtf8(text),
                    QMessageBox::Yes | QMessageBox::No, DialogParent());
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes ? 1 : 0;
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
