// Every callback the panel files may name, found by its name.
#include "app/Record.h"
#include "app/window/bundle_window.h"
#include "app/window/commands.h"
#include "app/window/reference.h"

namespace record {
namespace {
// A constant table pairs names with function addresses, and CallbackTable lends it out whole for
// the run-time's start to take.
constexpr CallbackBinding kCallbacks[] = {
    {"Close", &Close},
    {"Quit", &Quit},
    {"Exit", &Exit},
    {"Help", &Help},
    {"About", &About},
    {"Record", &Record},
    {"Record_play", &Record_play},
    {"Tone", &Tone},
    {"Zoom", &Zoom},
    {"Frequenza", &Frequenza},
    {"GoToPeak", &GoToPeak},
    {"GoToPeakMenu", &GoToPeakMenu},
    {"Save", &Save},
    {"Open", &Open},
    {"Reference", &Reference},
    {"ClearReference", &ClearReference},
};
}  // namespace

// The span copies no entries; the table has static storage, so the view stays valid for the whole
// run.
std::span<const CallbackBinding> CallbackTable() { return kCallbacks; }
}  // namespace record
