#!/bin/sh
# Builds the default (Release) configuration apart, installs it under a
# prefix and under DESTDIR, builds the Debian package, unpacks it, and runs
# each installed tool on the example. Where Debian's i686 cross compiler is
# installed, also checks that a package built with it is for i386.
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=$work/expected.txt

cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null

check() { # an installed tree, its prefix inside it
	tool=$1$2/bin/renumber-footnotes
	page=$1$2/share/man/man1/renumber-footnotes.1.gz
	[ -x "$tool" ] || { echo "no executable at $tool"; exit 1; }
	gzip -dc "$page" | cmp - "$src/man/renumber-footnotes.1" ||
		{ echo "no manual page at $page"; exit 1; }
	"$tool" "$src/examples/essay.txt" >"$work/out.txt" 2>&1
	cmp "$work/out.txt" "$expected" || { echo "$tool: wrong output"; exit 1; }
}
"$work/build/renumber-footnotes" "$src/examples/essay.txt" >"$expected" 2>&1
grep -q '^\[1\] Ann Moss' "$expected"

cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
check "$work/prefix" ""

DESTDIR=$work/stage cmake --install "$work/build" --prefix /opt/rf >/dev/null
check "$work/stage" /opt/rf

if ! command -v dpkg-deb >/dev/null; then
	echo "dpkg-deb is not installed: the Debian package is skipped"
	echo "install: ok"
	exit 0
fi
(cd "$work/build" && cpack -G DEB >/dev/null)
deb=$(ls "$work/build"/renumber-footnotes_*.deb)
case $(basename "$deb") in
renumber-footnotes_1.0.0_*.deb) ;;
*) echo "unexpected package name $deb"; exit 1 ;;
esac
dpkg-deb -f "$deb" Package Version Section Maintainer Description | grep -q '^Section: text'
dpkg-deb -x "$deb" "$work/deb"
check "$work/deb" /usr
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
	{ echo "a native package is not for this machine: $deb"; exit 1; }

if ! command -v i686-linux-gnu-g++ >/dev/null; then
	echo "i686-linux-gnu-g++ is not installed: the cross-built package is skipped"
	echo "install and package: ok"
	exit 0
fi
cmake -S "$src" -B "$work/i686" -DCMAKE_CXX_COMPILER=i686-linux-gnu-g++ >/dev/null
cmake --build "$work/i686" >/dev/null 2>&1
(cd "$work/i686" && cpack -G DEB >/dev/null 2>&1)
[ -f "$work/i686/renumber-footnotes_1.0.0_i386.deb" ] &&
	[ "$(dpkg-deb -f "$work/i686/renumber-footnotes_1.0.0_i386.deb" Architecture)" = i386 ] ||
	{ echo "the i686 build's package is not for i386:" "$work"/i686/*.deb; exit 1; }
echo "install and package, native and for i386: ok"
