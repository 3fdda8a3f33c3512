#!/usr/bin/env bash
# The help panel names every item of the main panel's File and Spectrum menus and every figure
# of the measurements group, so that none is left unexplained.
# Usage: help_topics.sh RECORD_UIR HELP_UIR
set -uo pipefail
record_uir=$1
help_uir=$2
# The help's text as shown: entities undone, tags and the mnemonic marks of menu texts left out.
text=$(sed -e 's/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g' "$help_uir" | sed -e 's/<[^>]*>//g; s/&nbsp;/ /g')
failures=0
expect() {
  if grep -qF -- "$1" <<<"$text"; then
    echo "ok: $2 \"$1\""
  else
    echo "FAIL: the help does not mention $2 \"$1\"" >&2
    failures=$((failures + 1))
  fi
}
# The actions of the File and Spectrum menus, as their texts read without the mnemonic mark.
for action in $(sed -n '/name="fileMenu"\|name="spectrumMenu"/,/<\/widget>/s/.*<addaction name="\(action[A-Za-z]*\)".*/\1/p' "$record_uir"); do
  label=$(sed -n "/<action name=\"$action\">/,/<\/action>/s/.*<property name=\"text\"><string>\(.*\)<\/string>.*/\1/p" "$record_uir" |
    sed -e 's/&amp;amp;//g; s/&amp;//g; s/…$//')
  [ -n "$label" ] && expect "$label" "the menu item"
done
for figure in Fundamental THD THD+N SNR "DC offset" dBc gain delay drift "21.6 to 22 028 Hz"; do
  expect "$figure" "the figure"
done
[ "$failures" -eq 0 ]
