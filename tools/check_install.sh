#!/bin/sh
# Checks that an install puts the binary, the compressed manual page, the
# bash completion and the copyright file in place and that the installed
# binary runs; then builds the Debian package and checks it the way a user
# gets it: unpacked with dpkg-deb -x into a scratch directory, its binary
# stripped and run, its manual page readable, its description in two parts.
# Argument: the build directory.
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
files="bin/tarnwick share/man/man1/tarnwick.1.gz share/bash-completion/completions/tarnwick
share/doc/tarnwick/copyright"

# Runs the tarnwick binary $1 on a small merge in a scratch directory.
check_binary() {
  run=$(mktemp -d "$stage/run.XXXXXX")
  printf '{"b":1,"a":{"x":1}}' > "$run/s.json"
  printf '{"a":{"y":2}}' > "$run/d.json"
  (cd "$run" && "$1" merge + s.json d.json o.json)
  expected=$(printf '{\n\t"a": {\n\t\t"x": 1,\n\t\t"y": 2\n\t},\n\t"b": 1\n}')
  [ "$(cat "$run/o.json")" = "$expected" ] || { echo "$1: wrong output"; exit 1; }
  version=$("$1" --version 2>&1)
  case $version in "tarnwick "[0-9]*) ;; *) echo "$1 --version: '$version'"; exit 1 ;; esac
}

cmake --install "$build" --prefix "$stage/usr" >/dev/null
for f in $files; do
  [ -f "$stage/usr/$f" ] || { echo "install: missing $f"; exit 1; }
done
check_binary "$stage/usr/bin/tarnwick"

# The package.
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: package not checked"; exit 0; }
(cd "$build" && cpack -G DEB -B "$stage/pkg" >/dev/null)
deb=$(ls "$stage"/pkg/*.deb)
mkdir "$stage/root"
dpkg-deb -x "$deb" "$stage/root"
for f in $files; do
  [ -f "$stage/root/usr/$f" ] || { echo "package: missing /usr/$f"; exit 1; }
done
check_binary "$stage/root/usr/bin/tarnwick"
if command -v readelf >/dev/null && readelf -S "$stage/root/usr/bin/tarnwick" | grep -q -e '\.symtab' -e '\.debug_'; then
  echo "package: the binary is not stripped"; exit 1
fi
gzip -t "$stage/root/usr/share/man/man1/tarnwick.1.gz"
gzip -dc "$stage/root/usr/share/man/man1/tarnwick.1.gz" | grep -q '^\.SH DIAGNOSTICS' ||
  { echo "package: the manual page lacks DIAGNOSTICS"; exit 1; }
grep -q '^License: MIT' "$stage/root/usr/share/doc/tarnwick/copyright" ||
  { echo "package: the copyright file names no licence"; exit 1; }
description=$(dpkg-deb -f "$deb" Description)
[ "$(echo "$description" | wc -l)" -ge 3 ] || { echo "package: no long description: $description"; exit 1; }
echo "install and package: ok ($deb, $(wc -c < "$stage/root/usr/bin/tarnwick") bytes of binary)"
