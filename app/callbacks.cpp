// Every callback the panel files may name, found by its name.
#include "app/Record.h"

namespace record {
namespace {
constexpr CallbackBinding kCallbacks[] = {
    {"Close", &Close},
    {"Quit", &Quit},
    {"Exit", &Exit},
    {"Help", &Help},
    {"About", &About},
    {"Record", &Record},
    {"Record_play", &Record_play},
    {"Zoom", &Zoom},
    {"Frequenza", &Frequenza},
    {"GoToPeak", &GoToPeak},
    {"GoToPeakMenu", &GoToPeakMenu},
};
}  // namespace

std::span<const CallbackBinding> CallbackTable() { return kCallbacks; }
}  // namespace record
