#!/usr/bin/env bash
# Builds the program and opens its window (under a virtual display when there is none).
# Any arguments go to the program: the first one is the start-up folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target veltrona
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/veltrona "$@"
fi
exec build/veltrona "$@"
