#!/bin/sh
# Builds the Debian source and binary packages with dpkg-buildpackage,
# from a copy of the source, the test suite included (dh_auto_test), and
# again from a copy in another folder under umask 077 without the tests;
# checks that neither build prints a warning (a compiler's, CMake's or
# any other "warning:", in any case), that the two give byte for byte
# the same .debs, that lintian has nothing to say, and that the shipped
# binary is optimised, stripped and hardened with no build path in it.
#
# usage: debian_check.sh SOURCE_DIR [OUT_DIR]
#
# With OUT_DIR, the first build's .changes and the files it names are
# left there (for .ci/package to install and test).
#
# The package is built with GCC (g++), Debian's compiler, whatever
# compiler the test suite itself was built with: in C++, glibc 2.36
# fortifies fprintf for GCC alone, so a Clang build checks only memcpy,
# which lintian does not count, and lintian reports
# hardening-no-fortify-functions.
set -eu
src=$(realpath "$1")
out=${2:+$(realpath -m "$2")}
for tool in g++ dpkg-buildpackage dh dpkg-deb lintian readelf gzip; do
	command -v $tool >/dev/null || {
		echo "$tool is not installed: the Debian package checks are skipped"
		echo "(apt-get install debhelper lintian, or apt-get build-dep ./)"
		exit 77
	}
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
	echo "debian check: $*"
	exit 1
}
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)

# Each copy holds the tracked files (all but build folders and the like
# where git is missing), unpacked with the modes its umask gives, as a
# checkout would have them; then built under that umask.
files() {
	if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
		git -C "$src" ls-files -z | tr '\0' '\n' |
			while IFS= read -r f; do [ -e "$src/$f" ] && printf '%s\n' "$f"; done
	else
		(cd "$src" && find . -path ./.git -prune -o -path './build*' -prune \
			-o -path './obj-*' -prune -o -path ./fuzz/out -prune \
			-o -path ./bench/data -prune -o ! -type d -print)
	fi
}
build() { # folder, umask, DEB_BUILD_OPTIONS, dpkg-buildpackage options...
	folder=$work/$1
	mask=$2
	options=$3
	shift 3
	(
		umask "$mask"
		mkdir -p "$folder"
		files >"$work/files"
		tar -C "$src" -cf - -T "$work/files" |
			tar -C "$folder" --no-same-permissions -xf -
		cd "$folder"
		CXX=g++ DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc "$@" \
			>"$work/build.log" 2>&1 || {
			tail -50 "$work/build.log"
			fail "dpkg-buildpackage $* failed in $folder"
		}
		# dh_auto_configure gives every CMake project variables that
		# keep CMake off the network and out of ~/.cmake, whether the
		# project reads them or not: this one calls neither FetchContent
		# nor export(PACKAGE), and CMake warns that they were not used.
		# That warning is left out where it names those variables alone:
		# one that debian/rules passes, and the build does not use, still
		# fails the check.
		awk 'BEGIN {
			split("CMAKE_EXPORT_NO_PACKAGE_REGISTRY CMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY " \
				"CMAKE_FIND_USE_PACKAGE_REGISTRY FETCHCONTENT_FULLY_DISCONNECTED", names)
			for (n in names) debhelpers[names[n]] = 1
		}
		{ line[NR] = $0 }
		END {
			for (i = 1; i <= NR; i++) {
				if (line[i] == "CMake Warning:" &&
					line[i + 1] == "  Manually-specified variables were not used by the project:" &&
					line[i + 2] == "") {
					for (j = i + 3; line[j] ~ /^    [^ ]+$/ && substr(line[j], 5) in debhelpers; j++)
						;
					if (j > i + 3 && line[j] !~ /^    /) {
						i = j - 1
						continue
					}
				}
				print line[i]
			}
		}' "$work/build.log" >"$work/checked.log"
		# Each warning with the lines that say where it was reached from:
		# a compiler's "warning:", CMake's "CMake Warning:" and
		# "CMake Warning (dev) at ...:", whatever the case.
		warning='\<warning\>( \([a-z]+\))?( at [^ ]+)?:'
		if grep -qiE "$warning" "$work/checked.log"; then
			grep -iE -B12 -A8 "$warning" "$work/checked.log" | head -200
			fail "dpkg-buildpackage $* in $folder printed $(grep -ciE "$warning" "$work/checked.log") warnings, the first of them above"
		fi
	)
}
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
build one/renumber-footnotes 022 "${DEB_BUILD_OPTIONS:-}" -J"$jobs"
grep -q '100% tests passed' "$work/build.log" ||
	fail "the package build did not run the test suite"
# The nocheck profile goes with the option of that name, or dh warns.
build private/elsewhere/src 077 "nocheck ${DEB_BUILD_OPTIONS:-}" -b -J"$jobs" -Pnocheck
deb=renumber-footnotes_${version}_$arch.deb
dbgsym=renumber-footnotes-dbgsym_${version}_$arch.deb
for f in "$deb" "$dbgsym"; do
	cmp "$work/one/$f" "$work/private/elsewhere/$f" ||
		fail "$f differs between a build under umask 022 with the tests and one under 077 in another folder without them"
done
deb=$work/one/$deb
# The listing is read from a file: grep -q, stopping at its first match,
# would leave dpkg-deb's tar writing to a closed pipe, and dpkg-deb then
# prints an error.
dpkg-deb -c "$deb" >"$work/contents.txt"
awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--)$/ && $6 != "./usr/bin/renumber-footnotes"' "$work/contents.txt" |
	grep . && fail "the above is neither a directory 0755 nor a file 0644"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/renumber-footnotes$' "$work/contents.txt" ||
	fail "the program is not 0755, owned by root"

# lintian, information and pedantic tags included, on the source and
# binary packages, says nothing but this pedantic tag:
#   package-does-not-install-examples [examples/]: examples/essay.txt is
#   the document the README tries the tool on; the package installs what
#   cmake --install does, and the manual page holds the examples.
# lintian leaves files (mldbm-elf-*) in its temporary folder: that is
# one inside the work folder, removed with it.
mkdir "$work/tmp"
TMPDIR=$work/tmp lintian -I --pedantic "$work/one/renumber-footnotes_${version}_$arch.changes" \
	>"$work/lintian.txt" 2>&1 || true
if grep -v -e '^running with root privileges is not recommended!$' \
	-e '^P: renumber-footnotes source: package-does-not-install-examples \[examples/\]$' \
	"$work/lintian.txt"; then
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
grep -q -- '-O3' "$work/one/renumber-footnotes/obj-"*/CMakeFiles/renumber-footnotes.dir/flags.make ||
	fail "the package's build is not optimised as a Release build"
strings "$bin" | grep -F "$work" && fail "a build path is in the binary"

# The documentation Debian asks for, compressed where it must be.
doc=$work/deb/usr/share/doc/renumber-footnotes
gzip -dc "$work/deb/usr/share/man/man1/renumber-footnotes.1.gz" |
	cmp - "$src/man/renumber-footnotes.1" || fail "wrong manual page"
gzip -dc "$doc/changelog.gz" | cmp - "$src/debian/changelog" || fail "wrong changelog"
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
	fail "the copyright file is not machine-readable"
dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= ' || fail "Depends lacks libc6"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "the package is not for $arch"

"$bin" "$src/examples/essay.txt" >"$work/out.txt" 2>&1
for built in "$work/one/renumber-footnotes/obj-"*/renumber-footnotes; do
	"$built" "$src/examples/essay.txt" 2>&1 |
		cmp - "$work/out.txt" || fail "the packaged tool gives other output than the one built"
done

if [ -n "$out" ]; then
	mkdir -p "$out"
	rm -f "$out"/renumber-footnotes*
	(cd "$work/one" && cp renumber-footnotes_* renumber-footnotes-dbgsym_* "$out/")
fi
echo "debian package: ok"
