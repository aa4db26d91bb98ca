#!/bin/sh
# Mounts, as root, the file systems that the Windows suite's FileSystemCause tests need (a
# small one that the test fills, and a read-only view of a folder), runs those tests under
# wine with the folders named in their variables, and unmounts whatever happens. Without
# root or mounts the tests skip, and this says so.
#
# Usage: windows_file_systems.sh WINE SUITE REPORT
set -u

wine=$1
suite=$2
report=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ruletwister-wine-disks.XXXXXX")
cleanup() {
  umount "$scratch/ReadOnly" 2>/dev/null
  umount "$scratch/Full" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
mkdir "$scratch/Full" "$scratch/ReadOnly" "$scratch/Writable"

# The path wine gives a folder of this system: its drive Z: is the root.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

mounted=0
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=256k tmpfs "$scratch/Full" &&
  mount --bind "$scratch/Writable" "$scratch/ReadOnly" &&
  mount -o remount,bind,ro "$scratch/ReadOnly"; then
  RULETWISTER_TEST_FULL_DISK=$(windows_path "$scratch/Full")
  RULETWISTER_TEST_READ_ONLY=$(windows_path "$scratch/ReadOnly")
  RULETWISTER_TEST_READ_ONLY_SOURCE=$(windows_path "$scratch/Writable")
  export RULETWISTER_TEST_FULL_DISK RULETWISTER_TEST_READ_ONLY RULETWISTER_TEST_READ_ONLY_SOURCE
  mounted=1
else
  echo "FILE SYSTEM NOT TESTED: a full disk and a read-only mount under wine need root and mounts"
fi

rm -f "$report"
"$wine" "$suite" --gtest_filter='FileSystemCause.*' "--gtest_output=xml:$report" &&
  grep -q '<testsuites tests="[1-9][0-9]*" failures="0"' "$report" || exit 1
# With the file systems there, none of the tests may have skipped.
if [ "$mounted" = 1 ] && grep -q 'result="skipped"' "$report"; then
  echo "FAIL: a FileSystemCause test skipped although its file system was mounted"
  exit 1
fi
