#!/bin/sh
# Runs test binaries with a full temporary folder and checks that each fails its test
# with the reason rather than crashing. Usage: full_tmp.sh <binary> <gtest filter> ...
# The full folder is a tmpfs with no free inode, mounted in a private mount namespace
# on a fresh folder that TMPDIR then names (mounting over /tmp itself would hide a
# build folder that lies below it); that needs root, so the check is skipped (77)
# without it.
set -u
[ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare -m true 2>/dev/null || exit 77
full=$(mktemp -d) || exit 1
trap 'rmdir "$full"' EXIT
status=0
while [ "$#" -ge 2 ]; do
  binary="$1" filter="$2"
  shift 2
  out=$(unshare -m sh -c 'mount -t tmpfs -o size=16k,nr_inodes=1 tmpfs "$0" && exec env TMPDIR="$0" "$@"' \
    "$full" "$binary" --gtest_filter="$filter" 2>&1)
  rc=$?
  if [ "$rc" -ne 1 ] || ! printf '%s\n' "$out" | grep -q "cannot make a temporary folder $full/"; then
    printf '%s\n' "$out" | tail -20
    echo "$(basename "$binary") $filter: exit status $rc, expected a failed test that names the temporary folder"
    status=1
  fi
done
exit "$status"
