#!/bin/sh
# "record measure" starts with no display at all: it ends by itself, with no signal and no
# word about a display.
record="$1"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$record" measure --help 2>&1 >/dev/null)
status=$?
if [ "$status" -ge 128 ]; then
    echo "record measure ended by signal $((status - 128)): $err"
    exit 1
fi
case "$err" in
*display*|*"user interface"*) echo "record measure asked for a display: $err"; exit 1 ;;
esac
echo "record measure: exit $status without a display"
