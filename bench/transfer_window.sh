#!/usr/bin/env bash
# The session window's transfers (driven offscreen) against qxsftp-cli and OpenSSH's sftp
# on the same data: a big file and a tree of 2,000 files of 4 KiB, up and down. Needs root
# (the OpenSSH test server).
# Usage: bash bench/transfer_window.sh BUILD_DIR [SIZE_MIB] [ROUNDS]
set -euo pipefail
build="${1:?usage: transfer_window.sh BUILD_DIR [SIZE_MIB] [ROUNDS]}"
cmake --build "$build" --target qx_transfer_window_bench >/dev/null
"$build/bench/qx_transfer_window_bench" "${2:-${QX_BENCH_SIZE_MIB:-1024}}" "${3:-${QX_BENCH_ROUNDS:-1}}"
