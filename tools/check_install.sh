#!/bin/sh
# Checks both ways of installing tarnwick, each built afresh from a copy of
# the sources in a scratch directory, so neither the working tree nor its
# build directories (and their install_manifest.txt) are touched:
#
# - from source, as the README says: cmake builds, cmake --install puts the
#   binary, the compressed manual page, the bash completion, the copyright
#   file, the README and the examples in place (here under a DESTDIR) and
#   the binary runs; the uninstall target then removes all of it;
# - the Debian package, built with dpkg-buildpackage -us -uc -b: lintian
#   finds no error and no warning in it or in its source package, and it
#   holds the binary (linked dynamically, its dependencies found by
#   dpkg-shlibdeps; it runs), the manual page, the bash completion, the
#   copyright file, the changelog, the README and the examples, and nothing
#   else; it recommends bash-completion. The build leaves
#   nothing in the source tree but what dpkg-buildpackage always leaves,
#   all of it ignored by git.
#
# Also checks that CMakeLists.txt, debian/changelog, the manual page and
# the binary name the same version.
#
# Argument: the source directory (default: the one holding this script).
# Exit status 77 (skipped) when the Debian packaging tools are absent, once
# the install from source has been checked; tools/deps.sh --package
# installs them.
set -eu
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The temporary files of the tools run here too (lintian leaves some behind).
mkdir "$stage/tmp"
TMPDIR=$stage/tmp
export TMPDIR
copy=$stage/tarnwick
mkdir "$copy"
jobs=$(nproc 2>/dev/null || echo 2)

fail() {
  echo "$*"
  exit 1
}

# Shows the end of the log $1 and fails with the message $2.
fail_log() {
  tail -n 60 "$1"
  fail "$2 (the last lines of its output are above)"
}

# The files under $1, directories and git's data left out, as paths
# relative to it.
list_files() {
  (cd "$1" && find . -path ./.git -prune -o ! -type d -print | sed 's|^\./||' | LC_ALL=C sort)
}

# Runs the tarnwick binary $1 on a small merge in a scratch directory, and
# checks what --version names.
check_binary() {
  run=$(mktemp -d "$stage/run.XXXXXX")
  printf '{"b":1,"a":{"x":1}}' > "$run/s.json"
  printf '{"a":{"y":2}}' > "$run/d.json"
  (cd "$run" && "$1" merge + s.json d.json o.json) || fail "$1: merge failed"
  expected=$(printf '{\n\t"a": {\n\t\t"x": 1,\n\t\t"y": 2\n\t},\n\t"b": 1\n}')
  [ "$(cat "$run/o.json")" = "$expected" ] || fail "$1: wrong output"
  [ "$("$1" --version 2>&1)" = "tarnwick $version" ] ||
    fail "$1 --version: '$("$1" --version 2>&1)', not 'tarnwick $version'"
}

# The sources: what git tracks or would track, or without git the whole
# tree but for version control data and build directories.
if (cd "$src" && git rev-parse --is-inside-work-tree) >/dev/null 2>&1; then
  # Files deleted from the working tree but not from the index are passed over.
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    tar -c --null -T - --ignore-failed-read -f - 2>/dev/null) | tar -x -C "$copy"
else
  (cd "$src" && tar -c --exclude=./.git --exclude=./build --exclude='./build-*' \
    --exclude='./obj-*' -f - .) | tar -x -C "$copy"
fi
if [ ! -f "$copy/CMakeLists.txt" ] || [ ! -x "$copy/debian/rules" ]; then fail "no sources copied from $src"; fi
list_files "$copy" > "$stage/sources.before"

# One version: the project's, in the changelog, the manual page and the binary.
version=$(sed -n 's/^project(tarnwick VERSION \([^ )]*\).*/\1/p' "$copy/CMakeLists.txt")
[ -n "$version" ] || fail "CMakeLists.txt: no project version"
changelog_version=$(sed -n '1s/^tarnwick (\([^)]*\)).*/\1/p' "$copy/debian/changelog")
[ "$changelog_version" = "$version" ] ||
  fail "debian/changelog names version '$changelog_version', CMakeLists.txt '$version'"
page_version=$(sed -n 's/^\.TH .*"tarnwick \([^"]*\)".*/\1/p' "$copy/doc/tarnwick.1")
[ "$page_version" = "$version" ] ||
  fail "doc/tarnwick.1 names version '$page_version', CMakeLists.txt '$version'"

# ---- From source: build, install (under a DESTDIR), uninstall ----
build=$stage/build
root=$stage/root
log=$stage/source.log
cmake -S "$copy" -B "$build" > "$log" 2>&1 || fail_log "$log" "cmake -S . -B build failed"
cmake --build "$build" -j"$jobs" >> "$log" 2>&1 || fail_log "$log" "cmake --build build failed"
DESTDIR=$root cmake --install "$build" --strip >> "$log" 2>&1 ||
  fail_log "$log" "cmake --install build --strip failed"
# The examples, as paths under the documentation directory.
examples=$(cd "$copy" && find examples -type f | LC_ALL=C sort)
installed=$( (printf '%s\n' local/bin/tarnwick local/share/bash-completion/completions/tarnwick \
  local/share/doc/tarnwick/README.md local/share/doc/tarnwick/copyright local/share/man/man1/tarnwick.1.gz
  echo "$examples" | sed 's|^|local/share/doc/tarnwick/|') | LC_ALL=C sort)
[ "$(list_files "$root/usr")" = "$installed" ] ||
  fail "cmake --install put in place under /usr:
$(list_files "$root/usr")
instead of:
$installed"
[ "$(LC_ALL=C sort "$build/install_manifest.txt")" = "$(echo "$installed" | sed 's|^|/usr/|')" ] ||
  fail "install_manifest.txt lists: $(cat "$build/install_manifest.txt")"
check_binary "$root/usr/local/bin/tarnwick"
gzip -dc "$root/usr/local/share/man/man1/tarnwick.1.gz" | cmp -s - "$copy/doc/tarnwick.1" ||
  fail "install: the manual page is not doc/tarnwick.1"
cmp -s "$root/usr/local/share/doc/tarnwick/README.md" "$copy/README.md" || fail "install: README.md differs"
diff -r "$root/usr/local/share/doc/tarnwick/examples" "$copy/examples" > /dev/null ||
  fail "install: the examples differ from examples/"

DESTDIR=$root cmake --build "$build" --target uninstall >> "$log" 2>&1 ||
  fail_log "$log" "cmake --build build --target uninstall failed"
[ -z "$(list_files "$root")" ] || fail "uninstall left behind: $(list_files "$root")"
[ ! -e "$root/usr/local/share/doc/tarnwick" ] || fail "uninstall left share/doc/tarnwick behind"
echo "install from source and uninstall: ok"

# ---- The Debian package ----
for tool in dpkg-buildpackage dpkg-source dpkg-deb dh lintian readelf; do
  command -v $tool > /dev/null || {
    echo "the Debian package not checked: no $tool (tools/deps.sh --package installs the packaging tools)"
    exit 77
  }
done

# The source package first, from the tree as it is copied, for lintian.
log=$stage/package.log
(cd "$stage" && dpkg-source -b tarnwick) > "$log" 2>&1 || fail_log "$log" "dpkg-source -b failed"
(cd "$copy" && dpkg-buildpackage -us -uc -b -Jauto) >> "$log" 2>&1 ||
  fail_log "$log" "dpkg-buildpackage -us -uc -b failed"
arch=$(dpkg --print-architecture)
deb=$stage/tarnwick_${version}_$arch.deb
[ -f "$deb" ] || fail "dpkg-buildpackage made no $(basename "$deb"): $(ls "$stage")"

# What the build left in the source tree: only what dpkg-buildpackage
# always leaves (the packages themselves go to the parent directory), and
# git ignores it.
list_files "$copy" > "$stage/sources.after"
LC_ALL=C comm -13 "$stage/sources.before" "$stage/sources.after" > "$stage/added"
left=$(grep -v -e '^obj-[^/]*/' -e '^debian/\.debhelper/' -e '^debian/tarnwick/' -e '^debian/tmp/' \
  -e '^debian/files$' -e '^debian/[^/]*\.substvars$' -e '^debian/[^/]*\.debhelper\.log$' \
  -e '^debian/debhelper-build-stamp$' "$stage/added" || true)
[ -z "$left" ] || fail "dpkg-buildpackage wrote into the source tree: $left"
if command -v git > /dev/null && (cd "$copy" && git init -q . && git config core.excludesFile /dev/null) 2>/dev/null; then
  unignored=$(cd "$copy" && git check-ignore --stdin --verbose --non-matching < "$stage/added" | sed -n 's/^::\t//p')
  [ -z "$unignored" ] || fail "what dpkg-buildpackage leaves in the tree is not in .gitignore: $unignored"
fi

# lintian on the source and the binary packages: errors and warnings fail,
# information tags are shown.
changes=$stage/tarnwick_${version}_$arch.changes
if lintian --fail-on error,warning -I "$stage/tarnwick_$version.dsc" "$changes" > "$stage/lintian" 2>&1; then
  lintian_ok=1
else
  lintian_ok=0
fi
grep -v 'running with root privileges is not recommended' "$stage/lintian" > "$stage/lintian.tags" || true
if [ -s "$stage/lintian.tags" ]; then
  echo "lintian:"
  cat "$stage/lintian.tags"
else
  echo "lintian: no tags"
fi
[ $lintian_ok -eq 1 ] || fail "lintian: errors or warnings (above)"

# The package's contents, unpacked the way dpkg installs them.
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
# The README is compressed as Debian's policy has it for documentation
# (dh_compress); the examples are not.
expected=$( (printf '%s\n' ./usr/bin/tarnwick ./usr/share/bash-completion/completions/tarnwick \
  ./usr/share/doc/tarnwick/README.md.gz ./usr/share/doc/tarnwick/changelog.gz \
  ./usr/share/doc/tarnwick/copyright ./usr/share/man/man1/tarnwick.1.gz
  echo "$examples" | sed 's|^|./usr/share/doc/tarnwick/|') | LC_ALL=C sort)
[ "$contents" = "$expected" ] || fail "the package holds:
$contents
instead of:
$expected"
pkg=$stage/pkgroot
dpkg-deb -x "$deb" "$pkg"
binary=$pkg/usr/bin/tarnwick
check_binary "$binary"
readelf -lW "$binary" | grep -q 'Requesting program interpreter' ||
  fail "package: the binary is not dynamically linked"
readelf -dW "$binary" | grep -q 'NEEDED.*\[libstdc++\.so\.' ||
  fail "package: the binary does not load the shared C++ library"
if readelf -SW "$binary" | grep -q -e '\.symtab' -e '\.debug_'; then
  fail "package: the binary is not stripped"
fi
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
  *libc6*libstdc++6* | *libstdc++6*libc6*) ;;
  *) fail "package: Depends lacks the shared libraries: '$depends'" ;;
esac
gzip -dc "$pkg/usr/share/man/man1/tarnwick.1.gz" | cmp -s - "$copy/doc/tarnwick.1" ||
  fail "package: the manual page is not doc/tarnwick.1"
cmp -s "$pkg/usr/share/bash-completion/completions/tarnwick" "$copy/completion/tarnwick.bash" ||
  fail "package: the bash completion is not completion/tarnwick.bash"
cmp -s "$pkg/usr/share/doc/tarnwick/copyright" "$copy/debian/copyright" ||
  fail "package: the copyright file is not debian/copyright"
grep -q '^License: MIT' "$pkg/usr/share/doc/tarnwick/copyright" ||
  fail "package: the copyright file names no licence"
[ "$(gzip -dc "$pkg/usr/share/doc/tarnwick/changelog.gz" | head -n 1)" = "$(head -n 1 "$copy/debian/changelog")" ] ||
  fail "package: the changelog is not debian/changelog"
gzip -dc "$pkg/usr/share/doc/tarnwick/README.md.gz" | cmp -s - "$copy/README.md" ||
  fail "package: the README is not README.md"
diff -r "$pkg/usr/share/doc/tarnwick/examples" "$copy/examples" > /dev/null ||
  fail "package: the examples differ from examples/"
[ "$(dpkg-deb -f "$deb" Recommends)" = "bash-completion" ] ||
  fail "package: Recommends is '$(dpkg-deb -f "$deb" Recommends)', not bash-completion"
description=$(dpkg-deb -f "$deb" Description)
[ "$(echo "$description" | wc -l)" -ge 3 ] || fail "package: no long description: $description"
echo "Debian package: ok ($(basename "$deb"), Depends: $depends)"
