#!/usr/bin/env bash
# Builds everything and runs every test: the back-end tests (CTest), the page's tests (Vitest) and the
# end-to-end tests in the real window. Starts what the tests need: a virtual display when there is
# none, and a private D-Bus session with gnome-keyring so no test touches a user's real keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

if [ "${VELTRONA_IN_TEST_SESSION:-}" != 1 ]; then
  export VELTRONA_IN_TEST_SESSION=1
  # Re-enter inside a private D-Bus session (and a virtual display when there is none).
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$@"
  fi
  exec dbus-run-session -- bash "$0" "$@"
fi

# A keyring for this session only, unlocked with a throw-away password.
export XDG_DATA_HOME="$(mktemp -d)"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'test-keyring\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

status=0
(cd build && ctest --output-on-failure -j"$(nproc)") || status=1
(cd frontend && npm test --silent) || status=1

# The back-end tests once more under AddressSanitizer and UBSan, in a build folder of their own, so a
# memory fault or undefined behaviour fails the run (a few minutes more). The real-window tests are
# not part of it, nor are the few back-end tests that open a window (they skip without a display):
# the toolkit's own allocations are not ours to judge. Its files are compiled in batches (a unity
# build): the heavy headers (Asio's coroutines, the JSON library, the test framework) are then parsed
# and instantiated once a batch rather than once a file, which takes about three quarters off this
# build; the build above still compiles every file on its own, so each file's includes stay checked.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DVELTRONA_SANITIZE=ON \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 >/dev/null
cmake --build build-asan -j"$(nproc)" --target veltrona_tests
env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 build-asan/tests/veltrona_tests --gtest_brief=1 || status=1

# The fuzz target of the JSON reader and the record readers (clang, libFuzzer and sanitizers), for a
# bounded time. New inputs go to build/fuzz/corpus; the seeds in the repository stay as they are.
cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz
mkdir -p build/fuzz/corpus
if ! build/fuzz/json_fuzz -max_total_time=30 -timeout=10 -rss_limit_mb=2048 build/fuzz/corpus tests/fuzz/seeds \
    >build/fuzz/run.log 2>&1; then
  tail -n 60 build/fuzz/run.log
  status=1
fi
exit $status
