#!/bin/sh
# Unpacks what `make package` made and checks that each package holds what a player needs
# and nothing else, and that the program in it runs: the .deb's here, the .zip's under wine.
#
# Usage: package_check.sh DEB ZIP SCRATCH_DIRECTORY   (from the source directory; wine
# takes WINEPREFIX from the environment)
set -eu

deb=$1
zip=$2
rm -rf "$3"
mkdir -p "$3"
scratch=$(cd "$3" && pwd)

fail() {
  echo "FAIL: $1"
  exit 1
}

# The .deb: the program and its manual page, the libraries they need declared.
version=$(dpkg-deb -f "$deb" Version)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
expected=$(printf '%s\n' ./usr/bin/ruletwister ./usr/share/man/man1/ruletwister.1)
[ "$files" = "$expected" ] || fail "$deb holds other files than $expected: $files"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libtinfo6; do
  echo "$depends" | tr ',' '\n' | awk '{ print $1 }' | grep -Fqx "$library" ||
    fail "$deb does not depend on $library: $depends"
done
dpkg-deb -x "$deb" "$scratch/deb"
cmp docs/ruletwister.1 "$scratch/deb/usr/share/man/man1/ruletwister.1" ||
  fail "the manual page in $deb is not docs/ruletwister.1"
answer=$("$scratch/deb/usr/bin/ruletwister" --version)
[ "$answer" = "ruletwister $version" ] ||
  fail "the program in $deb answers --version with '$answer', not version $version"
echo "ok: $deb holds the program $version and its manual page; depends on $depends"

# The .zip: one folder with ruletwister.exe and README.txt, the latter in CR LF lines.
folder=$(basename "$zip" .zip)
entries=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(printf '%s\n' "$folder/README.txt" "$folder/ruletwister.exe")
[ "$entries" = "$expected" ] || fail "$zip holds other files than $expected: $entries"
unzip -q "$zip" -d "$scratch/zip"
readme=$scratch/zip/$folder/README.txt
[ "$(tail -c 2 "$readme" | od -An -c | tr -d ' ')" = '\r\n' ] ||
  fail "README.txt does not end with CR LF"
awk '{ line = $0; if (!sub(/\r$/, "", line) || index(line, "\r") || length(line) >= 80) bad = NR }
     END { if (bad) { print "line " bad; exit 1 } }' "$readme" ||
  fail "README.txt has a line without CR LF, with a lone CR, or of 80 columns or more"

exe=$scratch/zip/$folder/ruletwister.exe
answer=$(cd "$scratch" && WINEDEBUG=-all wine "$exe" --version </dev/null | tr -d '\r')
[ "$answer" = "ruletwister $version" ] ||
  fail "ruletwister.exe under wine answers --version with '$answer', not version $version"
# A whole dialogue, redirected, in a copy of the sample game directory: Allied, then Esc at
# the menu.
mkdir "$scratch/game"
cp demo/RULES.INI demo/GAME.DAT "$scratch/game"
printf 'a\033' >"$scratch/keys"
(cd "$scratch/game" && WINEDEBUG=-all wine "$exe" <"$scratch/keys" >"$scratch/dialogue") ||
  fail "ruletwister.exe under wine ended with status $?"
head -c 60 "$scratch/dialogue" | grep -q "Ruletwister v$version" ||
  fail "ruletwister.exe under wine shows no banner: $(head -c 200 "$scratch/dialogue")"
[ "$(tail -c 8 "$scratch/dialogue")" = "Select: " ] ||
  fail "ruletwister.exe under wine did not reach the menu: $(cat "$scratch/dialogue")"
cmp demo/RULES.INI "$scratch/game/RULES.INI" || fail "Esc at the menu changed RULES.INI"
echo "ok: $zip holds ruletwister.exe $version and a CR LF README.txt; the program runs under wine"

rm -rf "$scratch"
