#!/usr/bin/env bash
# install-deps.sh on a table of machine states, in its dry-run mode, with dpkg-query and apt
# answering from the row's list of installed packages. Each row states what must be
# installed and which test servers are unpacked privately; every row also checks that no
# sound server is installed, that apt is told never to remove, and that apt never runs for
# real.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
script=$here/../install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
# dpkg-query -W -f=FORMAT PACKAGE
grep -qxF "${!#}" "$FAKE_INSTALLED" || exit 1
echo 'install ok installed'
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_LOG"
[ "$1" = -s ] || { echo "fake apt-get: only simulations may run" >&2; exit 99; }
for p in "$@"; do
  case "$p" in -* | install) continue ;; esac
  grep -qxF "$p" "$FAKE_INSTALLED" || echo "Inst $p (1.0 Debian:12 [amd64])"
  # Debian 12: pulseaudio and pipewire-alsa conflict.
  if [ "$p" = pulseaudio ] && grep -qx pipewire-alsa "$FAKE_INSTALLED"; then echo "Remv pipewire-alsa [1.0]"; fi
  if [ "$p" = pipewire-alsa ] && grep -qx pulseaudio "$FAKE_INSTALLED"; then echo "Remv pulseaudio [1.0]"; fi
done
[ -z "${FAKE_REMOVES:-}" ] || echo "Remv $FAKE_REMOVES [1.0]"
EOF
cat >"$work/bin/apt-cache" <<'EOF'
#!/usr/bin/env bash
exit 0
EOF
chmod +x "$work/bin"/*

build="build-essential cmake pkg-config qt6-base-dev qt6-tools-dev libqt6opengl6-dev
  libqcustomplot-dev portaudio19-dev libasound2-dev libsndfile1-dev libgtest-dev libfftw3-dev
  libbenchmark-dev"
pulse_desktop="pulseaudio pulseaudio-utils libasound2-plugins"
pipewire_desktop="pipewire pipewire-bin pipewire-pulse pipewire-alsa wireplumber libpipewire-0.3-0
  libpipewire-0.3-modules libspa-0.2-modules libwireplumber-0.4-0"
test_tools="xvfb xauth xdotool imagemagick dbus-daemon clang chromium libxtst-dev openbox"
servers="pulseaudio pipewire pipewire-bin pipewire-pulse pipewire-alsa wireplumber"

failures=0
# row NAME PURPOSE INSTALLED EXPECTED_INSTALL EXPECTED_PRIVATE [ENV=VALUE ...]
#   EXPECTED_INSTALL: the packages apt is asked for ("" none, "refused" when apt would remove)
#   EXPECTED_PRIVATE: the server kinds unpacked privately for the tests
row() {
  local name=$1 purpose=$2 have=$3 want=$4 private=$5
  shift 5
  local case="$work/$name" out status=0
  mkdir -p "$case/cache"
  printf '%s\n' $have >"$case/installed"
  : >"$case/apt.log"
  out=$(env PATH="$work/bin:$PATH" FAKE_INSTALLED="$case/installed" FAKE_LOG="$case/apt.log" \
    RECORD_INSTALL_DRY_RUN=1 RECORD_TEST_SERVERS="$case/cache" WAYLAND_DISPLAY= "$@" \
    "$script" --for "$purpose" 2>&1) || status=$?
  local problems=()

  local line got
  line=$(grep 'would run: .*apt-get install' <<<"$out" || true)
  got=$(sed 's/.*--no-remove//' <<<"$line" | tr ' ' '\n' | grep . | sort | tr '\n' ' ' || true)
  if [ "$want" = refused ]; then
    [ "$status" -ne 0 ] || problems+=("should fail when apt would remove a package")
    [ -z "$line" ] || problems+=("installs although apt would remove: $line")
  else
    [ "$status" -eq 0 ] || problems+=("exit status $status")
    local expect
    expect=$(printf "%s\n" $want | grep . | sort | tr "\n" " " || true)
    [ "$got" = "$expect" ] || problems+=("installs '$got', expected '$expect'")
    if [ -n "$want" ] && ! grep -q -- '--no-remove' <<<"$line"; then
      problems+=("apt is not told --no-remove: $line")
    fi
    if [ -n "$want" ] && ! grep -q 'installing what is missing' <<<"$out"; then
      problems+=("does not say what it installs before apt runs")
    fi
  fi
  local s
  for s in $servers; do
    printf '%s\n' $got | grep -qxF "$s" && problems+=("installs the sound server package $s")
  done
  grep -qv '^apt-get -s ' "$case/apt.log" && problems+=("apt ran for real: $(grep -v '^apt-get -s ' "$case/apt.log")")

  local kind
  for kind in pulseaudio pipewire; do
    local says=0 expected=0
    grep -q "would unpack a private copy of $kind " <<<"$out" && says=1
    printf '%s\n' $private | grep -qxF "$kind" && expected=1
    [ "$says" = "$expected" ] || problems+=("private $kind: $says, expected $expected")
  done

  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name"
    printf '       %s\n' "${problems[@]}"
  fi
  sed 's/^/       | /' <<<"$out"
}

row pulseaudio-desktop-run     run  "$build $pulse_desktop"    ""                  ""
row pulseaudio-desktop-test    test "$build $pulse_desktop"    "$test_tools"       "pipewire"
row pipewire-desktop-run       run  "$build $pipewire_desktop" ""                  ""
row pipewire-desktop-test      test "$build $pipewire_desktop" \
  "$test_tools pulseaudio-utils libasound2-plugins"                                 "pulseaudio"
row fresh-machine-run          run  ""                         "$build"            ""
row fresh-machine-test         test "" \
  "$build $test_tools pulseaudio-utils libasound2-plugins"                          "pulseaudio pipewire"
row everything-there-test      test "$build $pulse_desktop $pipewire_desktop $test_tools" ""  ""
row wayland-session-run        run  "$build $pulse_desktop"    "qt6-wayland"       "" \
  WAYLAND_DISPLAY=wayland-0
row apt-would-remove-something run  ""                         refused             "" \
  FAKE_REMOVES=libfoo1

[ "$failures" -eq 0 ] || { echo "$failures of the machine states failed"; exit 1; }
