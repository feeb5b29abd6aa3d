#!/usr/bin/env bash
# Tests the checksums and signature step of scripts/dist (`scripts/dist sums`)
# on a small folder of zips, with a throw-away GnuPG key made here: a user
# who runs `sha256sum -c` and `gpg --verify` as README says finds every zip
# covered and signed, and a changed zip or changed sums fail; no signature is
# left that belongs to other sums; a key that cannot sign fails the step.
set -uo pipefail

dist="$(cd "$(dirname "$0")/../.." && pwd)/scripts/dist"
work=$(mktemp -d)
export GNUPGHOME="$work/gnupg"
trap 'gpgconf --kill gpg-agent 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$GNUPGHOME"
unset QV_SIGNING_KEY
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
  --quick-gen-key "Release test <release-test@example.invalid>" ed25519 sign 1d 2>/dev/null || {
  echo "gpg could not make the test key" >&2
  exit 1
}
key=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')

# The folder as scripts/dist leaves it: two zips and a file that is not one.
fixture() {
  rm -rf "$work/dist"
  mkdir -p "$work/dist"
  printf 'PK linux' >"$work/dist/quorvane-provider-stratova_1.0.0_linux_amd64.zip"
  printf 'PK windows' >"$work/dist/quorvane-provider-stratova_1.0.0_windows_amd64.zip"
  printf 'notes' >"$work/dist/notes.txt"
}
verify() {  # what gpg says of the signature of the folder's sums
  gpg --batch --status-fd 1 --verify "$work/dist/SHA256SUMS.asc" "$work/dist/SHA256SUMS" 2>/dev/null
}

# Signed: every zip and nothing else is listed, the sums check, the signature
# is a good one by the named key, ASCII-armoured.
fixture
if ! QV_SIGNING_KEY=$key "$dist" sums "$work/dist"; then fail "signing with the test key failed"; fi
listed=$(awk '{ print $2 }' "$work/dist/SHA256SUMS" 2>/dev/null | tr '\n' ' ')
[ "$listed" = "quorvane-provider-stratova_1.0.0_linux_amd64.zip quorvane-provider-stratova_1.0.0_windows_amd64.zip " ] ||
  fail "SHA256SUMS lists '$listed', not the two zips"
(cd "$work/dist" && sha256sum --check --strict --quiet SHA256SUMS) || fail "sha256sum -c failed on fresh sums"
head -n 1 "$work/dist/SHA256SUMS.asc" 2>/dev/null | grep -q -- '-----BEGIN PGP SIGNATURE-----' ||
  fail "SHA256SUMS.asc is not an ASCII-armoured signature"
verify | grep -q "^\[GNUPG:\] VALIDSIG $key " || fail "gpg --verify found no good signature by the test key"

# A changed zip fails the sums; changed sums fail the signature.
printf 'PK linux, changed' >"$work/dist/quorvane-provider-stratova_1.0.0_linux_amd64.zip"
if (cd "$work/dist" && sha256sum --check --quiet SHA256SUMS >/dev/null 2>&1); then fail "a changed zip passed sha256sum -c"; fi
fixture
QV_SIGNING_KEY=$key "$dist" sums "$work/dist" || fail "signing the fixture again failed"
sed -i 's/^./0/' "$work/dist/SHA256SUMS"
if verify | grep -q '^\[GNUPG:\] GOODSIG'; then fail "changed sums kept a good signature"; fi

# Unsigned after a signed run: the old signature is gone with the old sums.
fixture
QV_SIGNING_KEY=$key "$dist" sums "$work/dist" || fail "signing the fixture again failed"
"$dist" sums "$work/dist" || fail "the unsigned sums failed"
[ -f "$work/dist/SHA256SUMS" ] || fail "the unsigned run wrote no SHA256SUMS"
[ ! -e "$work/dist/SHA256SUMS.asc" ] || fail "the unsigned run left the signature of the earlier sums"

# A key the keyring does not hold fails the step and leaves no signature.
fixture
if QV_SIGNING_KEY=no-such-key@example.invalid "$dist" sums "$work/dist" 2>/dev/null; then
  fail "an unknown signing key did not fail the step"
fi
[ ! -e "$work/dist/SHA256SUMS.asc" ] || fail "an unknown signing key left a signature"

# A folder without zips has nothing to sum.
rm -f "$work/dist"/*.zip
if "$dist" sums "$work/dist" 2>/dev/null; then fail "a folder without zips passed"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "dist signing: all cases pass"
