// A small program on a panel file, for the tests that need a process of their own: ends with
// 2 when the file is refused; otherwise prints where the entry is, then one line per command
// with the entry's value as the command read it, and ends after two commands.
#include <QWidget>

#include <cstdio>

#include "platform/toolkit/internal.h"
#include "platform/toolkit/toolkit.h"

namespace {

constexpr int kButton = 2, kEntry = 10;
int g_panel = 0, g_commands = 0;

void Report(const char *command) {
    double tone = -1;
    GetCtrlVal(g_panel, kEntry, &tone);
    std::printf("%s read %.10g\n", command, tone);
    std::fflush(stdout);
    if (++g_commands == 2) QuitUserInterface(0);
}
int OnControl(int, int control, int event, void *, int, int) {
    if (control == kButton && event == EVENT_COMMIT) Report("button");
    if (control == kEntry && event == EVENT_COMMIT) std::printf("entry committed\n");
    return 0;
}
int OnPanel(int, int, void *, int, int) { return QuitUserInterface(1); }
void OnMenu(int, int, void *, int) { Report("menu"); }

const CallbackBinding kTable[] = {
    {"OnControl", &OnControl}, {"OnPanel", &OnPanel}, {"OnMenu", &OnMenu}};

}  // namespace

int main(int argc, char *argv[]) {
    if (argc < 2 || InitUserInterface(argc, argv, kTable) < 0) return 2;
    g_panel = LoadPanel(0, argv[1], 1);
    if (g_panel < 0) return 2;
    DisplayPanel(g_panel);
    QWidget *entry = toolkit::FindPanel(g_panel)->control(kEntry);
    const QPoint centre = entry->mapTo(entry->window(), entry->rect().center());
    std::printf("entry at %d %d\n", centre.x(), centre.y());
    std::fflush(stdout);
    return RunUserInterface();
}
