#!/bin/sh
# Builds the Debian package three times, from copies of the source in
# different folders, the last under umask 077, with a plain `cmake -S -B`
# (no build type given), and checks that the three are byte for byte the
# same, that Debian's lintian has nothing at all to say, and that the
# shipped binary is optimised, stripped and hardened with no build path
# in it.
#
# The package is built with GCC (g++), Debian's compiler, whatever
# compiler the test suite itself was built with: in C++, glibc 2.36
# fortifies fprintf for GCC alone, so a Clang build checks only memcpy,
# which lintian does not count, and lintian reports
# hardening-no-fortify-functions.
set -eu
src=$1
for tool in g++ dpkg-deb lintian readelf gzip; do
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
# Each copy is unpacked (its files get the modes a checkout would), built
# and packaged under the umask given.
build() { # folder, umask
	(
		umask "$2"
		mkdir -p "$work/$1"
		tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./fuzz/out \
			--exclude=./bench/data -cf - . | tar -C "$work/$1" --no-same-permissions -xf -
		CXX=g++ cmake -S "$work/$1" -B "$work/$1/b" >"$work/configure.log"
		grep -q 'No build type given: building Release' "$work/configure.log" ||
			fail "a plain configure did not default to Release"
		grep -q 'CMAKE_CXX_COMPILER_ID "GNU"' "$work/$1"/b/CMakeFiles/*/CMakeCXXCompiler.cmake ||
			fail "g++ is not GCC"
		cmake --build "$work/$1/b" >/dev/null
		grep -q -- '-O3' "$work/$1/b/CMakeFiles/renumber-footnotes.dir/flags.make" ||
			fail "a plain build is not optimised"
		cd "$work/$1/b" && cpack -G DEB >/dev/null
	)
}
build one 022
build another/copy 022
build private 077
deb=$(ls "$work"/one/b/renumber-footnotes_1.0.0_*.deb)
cmp "$deb" "$work"/another/copy/b/renumber-footnotes_1.0.0_*.deb ||
	fail "two builds of one source give different packages"
cmp "$deb" "$work"/private/b/renumber-footnotes_1.0.0_*.deb ||
	fail "a build under umask 077 gives another package"
dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--)$/ && $6 != "./usr/bin/renumber-footnotes"' |
	grep . && fail "the above is neither a directory 0755 nor a file 0644"
dpkg-deb -c "$deb" | grep -q '^-rwxr-xr-x .* \./usr/bin/renumber-footnotes$' ||
	fail "the program is not 0755"

# lintian, information and pedantic tags included, says nothing (but
# that it would rather not run as root).
lintian -I --pedantic "$deb" >"$work/lintian.txt" 2>&1 || true
if grep -v '^running with root privileges is not recommended!$' "$work/lintian.txt"; then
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
readelf -SW "$bin" | grep -q '\.comment' && fail "the binary has a .comment section"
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
