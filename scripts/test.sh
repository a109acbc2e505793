#!/usr/bin/env bash
# Installs, builds and runs the whole test suite under CPython 3.12.
set -eu
cd "$(dirname "$0")/.."
bash scripts/build.sh
. scripts/env.sh
# Debian's pytest is pure Python; expose only it and its dependencies, not
# the whole dist-packages of the system interpreter.
shim="$BUILD_DIR/pytest-path"
mkdir -p "$shim"
for n in _pytest pytest pluggy iniconfig packaging attr attrs py.py py; do
  [ -e "/usr/lib/python3/dist-packages/$n" ] && ln -sfn "/usr/lib/python3/dist-packages/$n" "$shim/$n"
done
export PYTHONPATH="$CRITIX_PKG_ROOT:$PWD/$shim"
export CRITIX_TELEMETRY_OFF=1
if [ $# -eq 0 ]; then set -- tests; fi
exec "$PY" -m pytest -p no:cacheprovider "$@"
