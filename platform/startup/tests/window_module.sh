#!/bin/sh
# The window is a module of its own:
#   headless RECORD  "record measure" loads no window library (Qt Gui, Widgets, the plots);
#   missing RECORD   without the module beside it, the program says so and ends with an
#                    error of its own, never a crash.
mode="$1"
record="$2"
case "$mode" in
headless)
    loaded=$(env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files "$record" measure --help 2>&1 >/dev/null |
        grep -o 'file=[^ ]*' | sort -u)
    window=$(echo "$loaded" | grep -E 'Qt6(Gui|Widgets|PrintSupport)|QCustomPlot|record_window')
    if [ -n "$window" ]; then
        echo "record measure loaded window libraries:"
        echo "$window"
        exit 1
    fi
    echo "record measure: $(echo "$loaded" | wc -l) libraries, none of the window's"
    ;;
missing)
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cp "$record" "$dir/record"
    err=$(env -u DISPLAY QT_QPA_PLATFORM=offscreen "$dir/record" 2>&1 >/dev/null)
    status=$?
    # 128 + N is a death by signal N; the program's own -1 reads 255.
    if [ "$status" -eq 0 ] || { [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; }; then
        echo "without its window module record ended with status $status: $err"
        exit 1
    fi
    case "$err" in
    *"cannot load the window from $dir/"*) echo "record without its window: $err" ;;
    *) echo "record did not say why it could not start: $err"; exit 1 ;;
    esac
    ;;
*) echo "usage: $0 headless|missing RECORD"; exit 2 ;;
esac
