#!/bin/sh
# Builds the Debian package twice, from two copies of the source in
# different folders, with a plain `cmake -S -B` (no build type given), and
# checks that the two are byte for byte the same, that Debian's lintian
# finds nothing to report, and that the shipped binary is optimised,
# stripped and hardened with no build path in it.
set -eu
src=$1
for tool in dpkg-deb lintian readelf gzip; do
	command -v $tool >/dev/null || {
		echo "$tool is not installed: the Debian package checks are skipped"
		exit 77
	}
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "debian check: $*"; exit 1; }

# The copies are no git checkouts: take the last commit's date here.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
	SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null) ||
		SOURCE_DATE_EPOCH=1798000000
	export SOURCE_DATE_EPOCH
fi
for copy in one another/copy; do
	mkdir -p "$work/$copy"
	tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./fuzz/out \
		--exclude=./bench/data -cf - . | tar -C "$work/$copy" -xf -
	cmake -S "$work/$copy" -B "$work/$copy/b" >"$work/configure.log"
	grep -q 'No build type given: building Release' "$work/configure.log" ||
		fail "a plain configure did not default to Release"
	cmake --build "$work/$copy/b" >/dev/null
	grep -q -- '-O3' "$work/$copy/b/CMakeFiles/renumber-footnotes.dir/flags.make" ||
		fail "a plain build is not optimised"
	(cd "$work/$copy/b" && cpack -G DEB >/dev/null)
done
deb=$(ls "$work"/one/b/renumber-footnotes_1.0.0_*.deb)
cmp "$deb" "$work"/another/copy/b/renumber-footnotes_1.0.0_*.deb ||
	fail "two builds of one source give different packages"

# lintian: no error, no warning, and no hardening tag at any level.
lintian --info --display-info "$deb" >"$work/lintian.txt" 2>/dev/null || true
if grep -E '^(E|W):|hardening' "$work/lintian.txt"; then
	fail "lintian reports the above"
fi

dpkg-deb -x "$deb" "$work/deb"
bin=$work/deb/usr/bin/renumber-footnotes
readelf -h "$bin" | grep -q 'DYN (Position-Independent Executable' ||
	fail "not a position-independent executable"
readelf -d "$bin" | grep -q 'BIND_NOW' || fail "no BIND_NOW"
readelf -lW "$bin" | grep -q 'GNU_RELRO' || fail "no RELRO"
readelf -sW "$bin" | grep -q '__stack_chk_fail' || fail "no stack protector"
readelf -sW "$bin" | grep -v __stack_chk_fail | grep -q '__[a-z0-9_]*_chk' ||
	fail "no call is fortified"
readelf -SW "$bin" | grep -q '\.symtab' && fail "the binary is not stripped"
strings "$bin" | grep -F "$work" && fail "a build path is in the binary"

# The documentation Debian asks for, compressed where it must be.
doc=$work/deb/usr/share/doc/renumber-footnotes
gzip -dc "$work/deb/usr/share/man/man1/renumber-footnotes.1.gz" |
	cmp - "$src/man/renumber-footnotes.1" || fail "wrong manual page"
gzip -dc "$doc/changelog.gz" | cmp - "$src/debian/changelog" || fail "wrong changelog"
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
	fail "the copyright file is not machine-readable"
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "Depends lacks libc6"

"$bin" "$src/examples/essay.txt" >"$work/out.txt" 2>&1
"$work/one/b/renumber-footnotes" "$src/examples/essay.txt" 2>&1 |
	cmp - "$work/out.txt" || fail "the packaged tool gives other output"
echo "debian package: ok"
