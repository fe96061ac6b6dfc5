#!/usr/bin/env bash
# Builds the utility and the emulator, installs them into build/stage, and runs
# the installed demo from there against the bundled emulated TZ4410, in the
# work directory build/demo-board (its flash, configuration and input files
# stay there for commands of your own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target lx410FWxx xhc410emu xhc410emu-capture documents >/dev/null
cmake --install "$build" --prefix "$build/stage" >/dev/null
exec "$build/stage/share/doc/lx410fwxx/examples/run.sh" "$build/demo-board"
