# Sourced by the other scripts: the interpreter, the package root and the
# folder through which Debian's pytest reaches the 3.12 interpreter.
# The interpreter is the one the build resolved and recorded in
# $BUILD_DIR/python-path (finding it again through a version-manager shim
# costs more than the command it starts); without a record, or with $PYTHON
# set, find-python.sh looks for it.
BUILD_DIR="${BUILD_DIR:-build}"
CRITIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PY=""
if [ -z "${PYTHON:-}" ] && [ -f "$CRITIX_ROOT/$BUILD_DIR/python-path" ]; then
  read -r PY < "$CRITIX_ROOT/$BUILD_DIR/python-path" || true
  [ -n "$PY" ] && [ -x "$PY" ] || PY=""
fi
[ -n "$PY" ] || PY="$(bash "$CRITIX_ROOT/scripts/find-python.sh")"
CRITIX_PKG_ROOT="$CRITIX_ROOT/$BUILD_DIR/python"
unset CRITIX_ROOT
export PY BUILD_DIR CRITIX_PKG_ROOT
