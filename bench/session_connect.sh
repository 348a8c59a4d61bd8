#!/usr/bin/env bash
# Prints how responsive a session window stays while it connects to a server that never
# answers (the longest gap of a 10 ms timer on the GUI thread; the target is under 100 ms).
# Usage: bash bench/session_connect.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: session_connect.sh BUILD_DIR}"
prog="$build/bench/qx_session_connect_bench"
if [ ! -x "$prog" ]; then
  cmake --build "$build" --target qx_session_connect_bench >/dev/null
fi
QT_QPA_PLATFORM=offscreen "$prog" 3000
