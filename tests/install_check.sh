#!/bin/sh
# Builds the default (Release) configuration apart, installs it under a
# prefix and under DESTDIR, the second under umask 077, and runs each
# installed tool on the example. Every folder and file installed is
# readable by everyone whatever the umask: folders 0755, files 0644, the
# program 0755. Then the uninstall target takes away each install, under
# DESTDIR too, and with it every folder the install made below the
# prefix, and nothing that was there before.
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=$work/expected.txt
fail() {
	echo "install: $*"
	exit 1
}

cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null

check() { # an installed tree, its prefix inside it
	tool=$1$2/bin/renumber-footnotes
	page=$1$2/share/man/man1/renumber-footnotes.1.gz
	[ -x "$tool" ] || fail "no executable at $tool"
	gzip -dc "$page" | cmp - "$src/man/renumber-footnotes.1" ||
		fail "no manual page at $page"
	"$tool" "$src/examples/essay.txt" >"$work/out.txt" 2>&1
	cmp "$work/out.txt" "$expected" || fail "$tool: wrong output"
	# What the install made, below the folders that were there before.
	(cd "$1$2" && find . -mindepth 1 -printf '%M %p\n' | sort -k2) >"$work/modes.txt"
	cat >"$work/modes-expected.txt" <<-MODES
		drwxr-xr-x ./bin
		-rwxr-xr-x ./bin/renumber-footnotes
		drwxr-xr-x ./share
		drwxr-xr-x ./share/doc
		drwxr-xr-x ./share/doc/renumber-footnotes
		-rw-r--r-- ./share/doc/renumber-footnotes/changelog.gz
		-rw-r--r-- ./share/doc/renumber-footnotes/copyright
		drwxr-xr-x ./share/man
		drwxr-xr-x ./share/man/man1
		-rw-r--r-- ./share/man/man1/renumber-footnotes.1.gz
	MODES
	diff "$work/modes-expected.txt" "$work/modes.txt" ||
		fail "$1$2: the installed tree is not as above"
}
"$work/build/renumber-footnotes" "$src/examples/essay.txt" >"$expected" 2>&1
grep -q '^\[1\] Ann Moss' "$expected"

mkdir "$work/prefix"
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
check "$work/prefix" ""

(umask 077 && DESTDIR=$work/stage cmake --install "$work/build" --prefix /opt/rf >/dev/null)
check "$work/stage" /opt/rf
# The prefix too, which the install made there.
for d in "$work/stage" "$work/stage/opt" "$work/stage/opt/rf"; do
	[ "$(stat -c %a "$d")" = 755 ] || fail "$d is not 0755 after an install under umask 077"
done

uninstall() { # DESTDIR (may be empty)
	DESTDIR=$1 cmake --build "$work/build" --target uninstall >"$work/uninstall.log" 2>&1 || {
		cat "$work/uninstall.log"
		fail "the uninstall failed"
	}
}
left() { # folder, what must be left in it (find's paths, one a line)
	[ -d "$1" ] || fail "the uninstall removed $1"
	(cd "$1" && find . -mindepth 1 | sort) >"$work/left.txt"
	printf '%s' "$2" | diff - "$work/left.txt" ||
		fail "$1: other than the above is left after the uninstall"
}

# The last install, under DESTDIR into a fresh prefix: all below the
# prefix goes; the prefix, and the folders the install made above it, stay.
uninstall "$work/stage"
left "$work/stage" "./opt
./opt/rf
"
# The prefix again, over its first install: all that either made goes.
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
check "$work/prefix" ""
uninstall ""
left "$work/prefix" ""
# Into a prefix that has folders of its own, one empty, one with another
# program's manual page: those stay as they were.
mkdir -p "$work/shared/share/doc" "$work/shared/share/man/man1"
shared_before="./share
./share/doc
./share/man
./share/man/man1
./share/man/man1/other.1
"
echo other >"$work/shared/share/man/man1/other.1"
cmake --install "$work/build" --prefix "$work/shared" >/dev/null
"$work/shared/bin/renumber-footnotes" "$src/examples/essay.txt" 2>&1 |
	cmp - "$expected" || fail "$work/shared: wrong output"
uninstall ""
left "$work/shared" "$shared_before"
[ "$(cat "$work/shared/share/man/man1/other.1")" = other ] ||
	fail "the uninstall changed another program's file"
# Once more, with nothing left to take away: nothing changes.
uninstall ""
left "$work/shared" "$shared_before"
# A build that has installed nothing has nothing to uninstall, and says so.
cmake -S "$src" -B "$work/unused" -DCMAKE_BUILD_TYPE=Release >/dev/null
if cmake --build "$work/unused" --target uninstall >"$work/unused.log" 2>&1; then
	fail "the uninstall of a build that installed nothing succeeded"
fi
grep -q 'Nothing to uninstall' "$work/unused.log" ||
	fail "the uninstall of a build that installed nothing does not say so"
echo "install under a prefix and DESTDIR, under umask 022 and 077, and uninstall: ok"
