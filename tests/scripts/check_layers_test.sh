#!/usr/bin/env bash
# Tests scripts/check-layers on a small tree of its own: a clean tree passes,
# and each planted fault fails with the line that names it.
set -uo pipefail

checker="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree every case starts from: three layers, a fake, a harness, an e2e test.
make_tree() {
  local t=$1
  mkdir -p "$t/scripts" "$t/src/base" "$t/src/framework" "$t/src/stratova" "$t/tests/support" "$t/tests/e2e"
  cat >"$t/scripts/layers.txt" <<'TABLE'
# a comment
grpc:
base:
framework: base
stratova:  base framework
main:      stratova
fakes:     base
harness:   framework fakes
base_test:
framework_test: fakes
e2e:       harness
TABLE
  printf '#pragma once\n' >"$t/src/base/log.h"
  printf '#include "base/log.h"\n#include <string>\n' >"$t/src/base/log.cpp"
  printf '#pragma once\n' >"$t/src/framework/value_internal.h"
  printf '#pragma once\n#include "base/log.h"\n#include "value_internal.h"\n' >"$t/src/framework/value.h"
  printf '#include "framework/value.h"\n#include "support/fake_log.h"\n#include <gtest/gtest.h>\n' \
    >"$t/src/framework/value_test.cpp"
  printf '#pragma once\n' >"$t/src/stratova/provider.h"
  printf '#include "stratova/provider.h"\n#include "framework/value.h"\n#include "base/log.h"\n' \
    >"$t/src/stratova/provider.cpp"
  printf '#include "stratova/provider.h"\n' >"$t/src/main.cpp"
  printf '#pragma once\n#include "base/log.h"\n' >"$t/tests/support/fake_log.h"
  printf '#pragma once\n#include "framework/value.h"\n#include "support/fake_log.h"\n' \
    >"$t/tests/support/step_runner.h"
  printf '#include "support/step_runner.h"\n' >"$t/tests/e2e/app_test.cpp"
}

# name | change planted in the tree (run inside it) | the line the checker must print
cases=$(cat <<'CASES'
an upward include|echo '#include "stratova/provider.h"' >>src/framework/value.h|src/framework/value.h:4: framework may not include "stratova/provider.h" (stratova); scripts/layers.txt allows framework: base
a gRPC header below the adapter|echo '#include <grpcpp/grpcpp.h>' >src/framework/codec.cpp|src/framework/codec.cpp:1: framework may not include <grpcpp/grpcpp.h> (grpc); scripts/layers.txt allows framework: base
generated protocol code below the adapter|echo '  #  include "qvplugin5.grpc.pb.h"' >src/stratova/schema.cpp|src/stratova/schema.cpp:1: stratova may not include "qvplugin5.grpc.pb.h" (grpc); scripts/layers.txt allows stratova: base framework
a unit test using the e2e harness|echo '#include "support/step_runner.h"' >>src/framework/value_test.cpp|src/framework/value_test.cpp:4: framework_test may not include "support/step_runner.h" (harness); scripts/layers.txt allows framework_test: base framework fakes
a unit test of a lower layer using the fakes|echo '#include "support/fake_log.h"' >src/base/log_test.cpp|src/base/log_test.cpp:1: base_test may not include "support/fake_log.h" (fakes); scripts/layers.txt allows base_test: base
a fake using the harness|echo '#include "support/step_runner.h"' >tests/support/fake_platform.cpp|tests/support/fake_platform.cpp:1: fakes may not include "support/step_runner.h" (harness); scripts/layers.txt allows fakes: base
a header of no part|echo '#include "nowhere/thing.h"' >>src/base/log.cpp|src/base/log.cpp:3: "nowhere/thing.h" is in no part of scripts/layers.txt
a new folder without a row|mkdir src/extra && echo '#include "base/log.h"' >src/extra/a.cpp|src/extra/a.cpp: part extra has no row in scripts/layers.txt
a file outside every part|mkdir tests/other && echo '' >tests/other/a.cpp|tests/other/a.cpp: belongs to no part of scripts/layers.txt
a row naming a part it does not use|sed -i 's/^stratova: .*/stratova: base framework grpc/' scripts/layers.txt|scripts/layers.txt: stratova names grpc, but no file of stratova includes it; drop it from the row
a row naming a part above it|sed -i 's/^framework: .*/framework: base stratova/' scripts/layers.txt|scripts/layers.txt:4: framework names stratova, which has no row above it
CASES
)

failed=0

make_tree "$work/clean"
if ! out=$("$checker" "$work/clean" 2>&1) || [ -n "$out" ]; then
  echo "FAIL: the clean tree: expected success without output, got:"
  echo "$out"
  failed=1
fi

# A commented-out include and one in a comment block's text are not includes.
make_tree "$work/comments"
printf '// #include "stratova/provider.h"\n' >>"$work/comments/src/framework/value.h"
if ! out=$("$checker" "$work/comments" 2>&1); then
  echo "FAIL: a commented-out include: expected success, got:"
  echo "$out"
  failed=1
fi

n=0
while IFS='|' read -r name plant expected; do
  n=$((n + 1))
  tree="$work/case$n"
  make_tree "$tree"
  (cd "$tree" && eval "$plant")
  out=$("$checker" "$tree" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || ! grep -qxF -- "$expected" <<<"$out"; then
    echo "FAIL: $name: expected status 1 and the line"
    echo "  $expected"
    echo "got status $status and:"
    sed 's/^/  /' <<<"$out"
    failed=1
  fi
done <<<"$cases"

[ "$failed" -eq 0 ] && echo "check-layers: $((n + 2)) cases pass"
exit "$failed"
