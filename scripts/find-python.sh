#!/usr/bin/env bash
# Prints the path of a working CPython 3.12: $PYTHON, else python3.12 on PATH,
# else pyenv's newest 3.12. A pyenv shim that is not enabled does not count.
set -u
works() { "$1" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 12) else 1)' >/dev/null 2>&1; }
resolve() { "$1" -c 'import sys; print(sys.executable)'; }
if [ -n "${PYTHON:-}" ]; then
  if works "$PYTHON"; then resolve "$PYTHON"; exit 0; fi
  echo "error: PYTHON=$PYTHON is not a working CPython 3.12" >&2; exit 1
fi
if command -v python3.12 >/dev/null 2>&1 && works python3.12; then resolve python3.12; exit 0; fi
if command -v pyenv >/dev/null 2>&1; then
  for v in $(pyenv versions --bare 2>/dev/null | grep -E '^3\.12(\.[0-9]+)?$' | sort -t. -k3,3nr); do
    p="$(pyenv prefix "$v" 2>/dev/null)/bin/python3.12"
    if [ -x "$p" ] && works "$p"; then echo "$p"; exit 0; fi
  done
fi
echo "error: no CPython 3.12 found (set PYTHON, put python3.12 on PATH, or install it with pyenv)" >&2
exit 1
