#!/usr/bin/env bash
# The report's page in a real headless browser: it renders with its plots and table from the
# file alone. A screenshot of it stays in the test's folder.
#   report_page.sh RECORD OUT
set -euo pipefail
record=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "report_page: no chromium on PATH (scripts/install-deps.sh --for test installs it)" >&2; exit 1; }

"$record" report --stimulus "$out/stimulus.wav" >/dev/null
"$record" report --recording "$out/stimulus.wav" "$out/report" >/dev/null

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --user-data-dir="$out/profile"
  --window-size=900,2600 --screenshot="$out/report.png")
# Chromium will not start as root without its sandbox turned off; a user keeps it.
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
timeout 60 "$browser" "${flags[@]}" "file://$out/report/report.html" >"$out/browser.log" 2>&1 || {
  tail -n 20 "$out/browser.log" >&2
  exit 1
}
[ -s "$out/report.png" ] || { echo "report_page: no screenshot" >&2; exit 1; }

# The page is drawn: many colours, the response's red line and the table's borders.
colours=$(identify -format '%k' "$out/report.png")
red=$(convert "$out/report.png" txt:- | grep -ci '#C0392B' || true)
echo "report_page: $colours colours, $red pixels of the response's line ($out/report.png)"
[ "$colours" -gt 100 ] || { echo "report_page: the page looks blank" >&2; exit 1; }
[ "$red" -gt 200 ] || { echo "report_page: the response plot is not drawn" >&2; exit 1; }
