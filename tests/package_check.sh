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

# The .deb: the program, its manual page, the licence and the changelog, the libraries they
# need declared, the program hardened, and nothing that lintian finds fault with.
version=$(dpkg-deb -f "$deb" Version)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
expected=$(printf '%s\n' ./usr/bin/ruletwister ./usr/share/doc/ruletwister/changelog.gz \
  ./usr/share/doc/ruletwister/copyright ./usr/share/lintian/overrides/ruletwister \
  ./usr/share/man/man1/ruletwister.1.gz)
[ "$files" = "$expected" ] || fail "$deb holds other files than $expected: $files"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libtinfo6; do
  echo "$depends" | tr ',' '\n' | awk '{ print $1 }' | grep -Fqx "$library" ||
    fail "$deb does not depend on $library: $depends"
done
dpkg-deb -x "$deb" "$scratch/deb"
doc=$scratch/deb/usr/share/doc/ruletwister
gzip -dc "$scratch/deb/usr/share/man/man1/ruletwister.1.gz" | cmp docs/ruletwister.1 - ||
  fail "the manual page in $deb is not docs/ruletwister.1"
gzip -dc "$doc/changelog.gz" | cmp docs/changelog - || fail "the changelog in $deb is not docs/changelog"
# The licence's text in the copyright file, indented, with a dot for each empty line.
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' \
  >"$scratch/licence"
sed -n '/^Permission is hereby granted/,$p' LICENSE | cmp "$scratch/licence" - ||
  fail "the copyright file in $deb does not carry the text of LICENSE"
holders=$(sed -n 's/^Copyright (c) //p' LICENSE)
grep -Fqx "Copyright: $holders" "$doc/copyright" ||
  fail "the copyright file in $deb does not name $holders"
program=$scratch/deb/usr/bin/ruletwister
readelf -d "$program" | grep -q 'FLAGS.*BIND_NOW' || fail "the program in $deb is not linked with bindnow"
readelf -lW "$program" | grep -q GNU_RELRO || fail "the program in $deb has no relro segment"
readelf -lW "$program" | grep -q 'DYN (Position-Independent' ||
  fail "the program in $deb is not position-independent"
readelf --dyn-syms -W "$program" | grep -q ' __stack_chk_fail' ||
  fail "the program in $deb is not built with the stack protector"
lintian --pedantic --display-info --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1 || true
if grep 'hardening-' "$scratch/lintian"; then fail "lintian finds the program in $deb not hardened"; fi
answer=$("$program" --version)
[ "$answer" = "ruletwister $version" ] ||
  fail "the program in $deb answers --version with '$answer', not version $version"
lintian --fail-on error,warning "$deb" || fail "lintian finds errors or warnings in $deb"
echo "ok: $deb holds the program $version, hardened, its manual page, licence and changelog; depends on $depends; lintian passes it"

# The .zip: ruletwister.exe, its readme and its licence at the top, the texts in CR LF lines,
# so that unpacking it into the game's folder puts the program beside RULES.INI; no name in
# it is one that the game's folder has.
entries=$(unzip -Z1 "$zip" | sort)
expected=$(printf '%s\n' ruletwister-license.txt ruletwister-readme.txt ruletwister.exe)
[ "$entries" = "$expected" ] || fail "$zip holds other entries than $expected: $entries"
unzip -q "$zip" -d "$scratch/zip"
for text in ruletwister-readme.txt:docs/windows-readme.txt ruletwister-license.txt:LICENSE; do
  name=${text%%:*}
  file=$scratch/zip/$name
  [ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$name does not end with CR LF"
  awk '{ line = $0; if (!sub(/\r$/, "", line) || index(line, "\r") || length(line) >= 80) bad = NR }
       END { if (bad) { print "line " bad; exit 1 } }' "$file" ||
    fail "$name has a line without CR LF, with a lone CR, or of 80 columns or more"
  tr -d '\r' <"$file" | cmp "${text#*:}" - || fail "$name is not ${text#*:}"
done

answer=$(cd "$scratch" && WINEDEBUG=-all wine "$scratch/zip/ruletwister.exe" --version </dev/null |
  tr -d '\r')
[ "$answer" = "ruletwister $version" ] ||
  fail "ruletwister.exe under wine answers --version with '$answer', not version $version"
# Unpacked into a copy of the sample game directory, with a README.TXT of the game's own, as
# a player would: the program stands beside RULES.INI and runs a whole dialogue there,
# redirected: Allied, then Esc at the menu.
game=$scratch/game
mkdir "$game"
cp demo/RULES.INI demo/GAME.DAT "$game"
printf "The game's own readme\r\n" >"$game/README.TXT"
cp "$game/README.TXT" "$scratch/game-readme"
unzip -n -q "$zip" -d "$game"
cmp "$scratch/game-readme" "$game/README.TXT" || fail "unpacking $zip changed the game's README.TXT"
[ -f "$game/ruletwister.exe" ] || fail "unpacking $zip into the game's folder left no ruletwister.exe there"
printf 'a\033' >"$scratch/keys"
(cd "$game" && WINEDEBUG=-all wine ruletwister.exe <"$scratch/keys" >"$scratch/dialogue") ||
  fail "ruletwister.exe under wine ended with status $?"
head -c 60 "$scratch/dialogue" | grep -q "Ruletwister v$version" ||
  fail "ruletwister.exe under wine shows no banner: $(head -c 200 "$scratch/dialogue")"
[ "$(tail -c 8 "$scratch/dialogue")" = "Select: " ] ||
  fail "ruletwister.exe unpacked into the game's folder did not reach the menu: $(cat "$scratch/dialogue")"
cmp demo/RULES.INI "$game/RULES.INI" || fail "Esc at the menu changed RULES.INI"
echo "ok: $zip holds ruletwister.exe $version and its CR LF readme and licence at its top; unpacked into a game's folder, the program runs there under wine"

rm -rf "$scratch"
