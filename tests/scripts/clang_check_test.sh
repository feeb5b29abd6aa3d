#!/usr/bin/env bash
# Tests scripts/clang-check, the launcher that has clang's thread-safety
# analysis judge every compiled source: code that breaks the annotations of
# base/mutex.h fails the compile step with clang's message, code that keeps
# them compiles, and generated code is left alone.
#
# Usage: clang_check_test.sh CLANG COMPILER
set -uo pipefail

clang=$1 compiler=$2
repo="$(cd "$(dirname "$0")/../.." && pwd)"
launcher="$repo/scripts/clang-check"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/base" "$work/build/gen"

# A counter whose member is guarded, with one member function per case.
header='#include <condition_variable>
#include "base/mutex.h"
class Counter {
 public:
  void Run();
 private:
  base::Mutex mu_;
  std::condition_variable cv_;
  int count_ QV_GUARDED_BY(mu_) = 0;
};
void Counter::Run() {'

# name | where the source lives | body of Run() | expected status | a line the output must hold
cases=$(cat <<'CASES'
a write under the lock|src/base|base::MutexLock lock(mu_); ++count_;|0|
a write without the lock|src/base|++count_;|1|writing variable 'count_' requires holding mutex 'mu_' exclusively
a wait whose condition does not say it runs locked|src/base|base::MutexLock lock(mu_); lock.Await(cv_, [this] { return count_ > 0; });|1|reading variable 'count_' requires holding mutex 'mu_'
a wait whose condition says it runs locked|src/base|base::MutexLock lock(mu_); lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return count_ > 0; });|0|
generated code|build/gen|++count_;|0|
CASES
)

failed=0
n=0
while IFS='|' read -r name dir body status expected; do
  n=$((n + 1))
  source="$work/$dir/case$n.cpp"
  printf '%s\n  %s\n}\n' "$header" "$body" >"$source"
  rm -f "$work/case$n.o"
  out=$("$launcher" "$clang" "$work" "$work/build" "$compiler" -I"$repo/src" -std=c++20 \
          -Wall -Wextra -Werror -MD -MT "case$n.o" -MF "$work/case$n.o.d" \
          -o "$work/case$n.o" -c "$source" 2>&1)
  got=$?
  problem=""
  if [ "$got" -ne "$status" ]; then problem="status $got, expected $status"; fi
  if [ -n "$expected" ] && ! grep -qF -- "$expected" <<<"$out"; then problem="no line with: $expected"; fi
  # An object file exactly when the check passed: a failed check must not
  # leave one behind that the next build would take as done.
  if [ "$status" -eq 0 ] && [ ! -f "$work/case$n.o" ]; then problem="no object file"; fi
  if [ "$status" -ne 0 ] && [ -f "$work/case$n.o" ]; then problem="an object file left behind"; fi
  if [ -n "$problem" ]; then
    echo "FAIL: $name: $problem; output:"
    sed 's/^/  /' <<<"$out"
    failed=1
  fi
done <<<"$cases"

[ "$failed" -eq 0 ] && echo "clang-check: $n cases pass"
exit "$failed"
