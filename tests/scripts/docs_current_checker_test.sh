#!/usr/bin/env bash
# Tests docs_current_test.sh on a tree of its own: docs just generated pass,
# a hand-written page beside them passes, and an edited or a missing
# generated page fails with the difference and the way out; the generator
# itself fails on a type without an example and on an example of no type.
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

# The examples follow the registry: a type without its example, and an example
# that names no type, fail the generator with the file's name.
cp -r "$root/examples" "$work/own-examples"
mv "$work/own-examples/domain.json" "$work/own-examples/domian.json"
mv "$work/own-examples/data-sources/team.json" "$work/own-examples/data-sources/teams.json"
if out=$("$docgen" "$work/docs" "$work/own-examples" 2>&1); then
  fail "examples that do not match the registry passed"
else
  for want in "domain.json is missing" "domian.json names no type" "data-sources/team.json is missing" \
      "data-sources/teams.json names no type"; do
    grep -q "$want" <<<"$out" || fail "no \"$want\": $out"
  done
fi

exit $((failures > 0))
