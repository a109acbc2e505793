#!/usr/bin/env bash
# Configures (once) and builds the extension modules into $BUILD_DIR/python;
# records the interpreter they are built for in $BUILD_DIR/python-path.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
PY="$(bash scripts/find-python.sh)"
BUILD_DIR="${BUILD_DIR:-build}"
# Two builds of one tree at once (the two set-up commands side by side)
# take turns instead of writing the same files together.
mkdir -p "$BUILD_DIR"
exec 9>"$BUILD_DIR/.build.lock"
flock 9
werror=OFF; [ "${CI:-}" = "true" ] && werror=ON
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] || ! grep -q "^Python_EXECUTABLE:FILEPATH=$PY\$" "$BUILD_DIR/CMakeCache.txt" \
   || ! grep -q "^CRITIX_WERROR:BOOL=$werror\$" "$BUILD_DIR/CMakeCache.txt"; then
  cmake -S . -B "$BUILD_DIR" -DPython_EXECUTABLE="$PY" -DCRITIX_WERROR="$werror" >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" -- --no-print-directory >/dev/null
# The interpreter the modules were built for, so that scripts/env.sh need not
# look for it again on every command.
if [ "$(cat "$BUILD_DIR/python-path" 2>/dev/null)" != "$PY" ]; then
  printf '%s\n' "$PY" > "$BUILD_DIR/python-path.tmp"
  mv -f "$BUILD_DIR/python-path.tmp" "$BUILD_DIR/python-path"
fi
