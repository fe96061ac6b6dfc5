#!/usr/bin/env bash
# Builds the utility and the emulator, then runs the main job against the
# bundled emulated TZ4410: write, verify and list, with real 100 ms polling.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target lx410FWxx xhc410emu >/dev/null
cmake --install "$build" --prefix "$build/stage" >/dev/null

work=$build/demo
rm -rf "$work"
mkdir -p "$work"
cp "$root/demo/emu.conf" "$root/demo/board410.ini" "$root/demo/board.eui" "$work/"
bash "$root/demo/make_firmware.sh" "$work/K2026001.mem"
cd "$work"

failed=0
run() {
  echo "\$ lx410FWxx $*"
  local rc=0
  env LD_PRELOAD="$build/stage/lib/libxhc410emu.so" XHC410_EMU_CONFIG="$work/emu.conf" \
    "$build/stage/bin/lx410FWxx" "$@" || rc=$?
  echo "(exit code $rc)"
  echo
  [ "$rc" -eq 0 ] || failed=1
}

run /srom 0 /write K2026001.mem board410.ini board.eui /log
run /srom 0 /verify K2026001.mem board410.ini board.eui /log
run /srom 0
echo "The flash is in $work/rom.bin, the result log in $work/log.txt."
exit $failed
