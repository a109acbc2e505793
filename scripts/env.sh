# Sourced by the other scripts: the interpreter, the package root and the
# folder through which Debian's pytest reaches the 3.12 interpreter.
PY="$(bash "$(dirname "${BASH_SOURCE[0]}")/find-python.sh")"
BUILD_DIR="${BUILD_DIR:-build}"
CRITIX_PKG_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/$BUILD_DIR/python"
export PY BUILD_DIR CRITIX_PKG_ROOT
