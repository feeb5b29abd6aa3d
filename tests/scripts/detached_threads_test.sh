#!/usr/bin/env bash
# Threads nobody joins are started through platform::StartDetachedThread:
# `std::thread(...).detach()` crashes the Windows program now and then (see
# src/platform/thread.h), and only there, so nothing else would catch it.
# The POSIX files of src/platform may detach, and tests may.
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/../.." && pwd)"}
found=$(cd "$root" && grep -rn --include='*.cpp' --include='*.h' '^[^/]*\.detach()' src \
  | grep -v '^src/platform/[a-z_]*_posix\.cpp:' | grep -v '_test\.cpp:' || true)
if [ -n "$found" ]; then
  echo "detach a thread with platform::StartDetachedThread, not std::thread::detach:" >&2
  echo "$found" >&2
  exit 1
fi
