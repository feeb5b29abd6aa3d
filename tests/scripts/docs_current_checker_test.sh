#!/usr/bin/env bash
# Tests docs_current_test.sh on a tree of its own: docs just generated pass,
# a hand-written page beside them passes, and an edited or a missing
# generated page fails with the difference and the way out.
#
# Usage: docs_current_checker_test.sh DOCGEN_BINARY ROOT
set -uo pipefail
docgen=$1
root=$2
checker="$root/tests/scripts/docs_current_test.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

mkdir -p "$work/tests/scripts"
ln -s "$root/examples" "$work/examples"
"$docgen" "$work/docs" "$work/examples" || fail "the generator failed"

if ! out=$("$checker" "$docgen" "$work" 2>&1); then fail "fresh docs refused: $out"; fi

printf '# Hand-written\n' >"$work/docs/legacy-protocol.md"
if ! out=$("$checker" "$docgen" "$work" 2>&1); then fail "a hand-written page refused: $out"; fi

printf 'edited by hand\n' >>"$work/docs/resources/app.md"
if out=$("$checker" "$docgen" "$work" 2>&1); then
  fail "an edited page passed"
else
  grep -q '^-edited by hand' <<<"$out" || fail "the difference is not shown: $out"
  grep -q 'run make docs' <<<"$out" || fail "no hint to run make docs: $out"
fi

"$docgen" "$work/docs" "$work/examples"
rm "$work/docs/data-sources/team.md"
if out=$("$checker" "$docgen" "$work" 2>&1); then fail "a missing page passed"; fi

exit $((failures > 0))
