#!/usr/bin/env bash
# Prints how long a local directory listing of 100,000 entries takes.
# Usage: bash bench/opendir.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: opendir.sh BUILD_DIR}"
prog="$build/bench/qx_opendir_bench"
if [ ! -x "$prog" ]; then
  cmake --build "$build" --target qx_opendir_bench >/dev/null
fi
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(df -T "${TMPDIR:-/tmp}" | awk 'NR==2 {print $2}') temp folder"
"$prog" 100000
