#!/bin/sh
# Checks that an install puts the binary, the manual page and the bash
# completion in place, that the installed binary runs, and that the Debian
# package holds the same files. Argument: the build directory.
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
for f in bin/tarnwick share/man/man1/tarnwick.1 share/bash-completion/completions/tarnwick; do
  [ -f "$stage/usr/$f" ] || { echo "install: missing $f"; exit 1; }
done
# The installed binary merges in a scratch directory.
mkdir "$stage/run"
printf '{"b":1,"a":{"x":1}}' > "$stage/run/s.json"
printf '{"a":{"y":2}}' > "$stage/run/d.json"
(cd "$stage/run" && "$stage/usr/bin/tarnwick" merge + s.json d.json o.json)
expected=$(printf '{\n\t"a": {\n\t\t"x": 1,\n\t\t"y": 2\n\t},\n\t"b": 1\n}')
[ "$(cat "$stage/run/o.json")" = "$expected" ] || { echo "installed binary: wrong output"; exit 1; }
# The package.
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: package not checked"; exit 0; }
(cd "$build" && cpack -G DEB -B "$stage/pkg" >/dev/null)
deb=$(ls "$stage"/pkg/*.deb)
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/tarnwick ./usr/share/man/man1/tarnwick.1 ./usr/share/bash-completion/completions/tarnwick; do
  echo "$contents" | grep -q " $f\$" || { echo "package: missing $f"; exit 1; }
done
echo "install and package: ok ($deb)"
