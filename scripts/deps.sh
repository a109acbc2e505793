#!/usr/bin/env bash
# Installs the Debian packages the project needs; does nothing when all are there.
set -eu
pkgs=(g++ cmake make git pybind11-dev libcurl4-openssl-dev python3-pytest)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
# Another install (the other set-up command, an unattended upgrade) may hold
# the package manager's locks: wait for them instead of failing at once.
wait_s=600
lock=(-o "DPkg::Lock::Timeout=$wait_s")
# apt-get update does not wait for the lists lock by itself: try again.
deadline=$((SECONDS + wait_s))
until out="$($SUDO apt-get "${lock[@]}" update -qq 2>&1)"; do
  if ! grep -q "Could not get lock" <<<"$out" || [ "$SECONDS" -ge "$deadline" ]; then
    printf '%s\n' "$out" >&2
    exit 1
  fi
  sleep 2
done
DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${lock[@]}" install -y -qq "${missing[@]}" >/dev/null
