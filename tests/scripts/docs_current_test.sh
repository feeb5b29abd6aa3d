#!/usr/bin/env bash
# Fails when the committed reference docs differ from what the generator
# writes now: the docs follow the schemas, never the other way round.
#
# Usage: docs_current_test.sh DOCGEN_BINARY ROOT
set -euo pipefail
docgen=$1
root=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$docgen" "$out" "$root/examples"
stale=0
while IFS= read -r file; do
  if ! diff -u "$root/docs/$file" "$out/$file"; then stale=1; fi
done < <(cd "$out" && find . -type f | LC_ALL=C sort | sed 's|^\./||')
if [ "$stale" -ne 0 ]; then
  echo "The reference docs under docs/ are not current: run make docs and commit the result."
  exit 1
fi
