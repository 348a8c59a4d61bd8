#!/usr/bin/env bash
# Prints how long the file panes take from the request to a painted list of a folder of
# 100,000 entries, locally and over OpenSSH on 127.0.0.1, the list model's memory, and
# OpenSSH's `sftp ls -l` of the same folder. Needs root (the OpenSSH test server).
# Usage: bash bench/panes.sh BUILD_DIR [ENTRIES] [ROUNDS]
set -euo pipefail
build="${1:?usage: panes.sh BUILD_DIR [ENTRIES] [ROUNDS]}"
cmake --build "$build" --target qx_panes_bench >/dev/null
"$build/bench/qx_panes_bench" "${2:-100000}" "${3:-5}"
