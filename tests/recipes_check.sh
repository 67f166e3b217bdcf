#!/bin/sh
# Runs each recipe of the README and the manual page as written, and
# checks each before/after example of them against the tool.
#
# usage: recipes_check.sh SOURCE_DIR TOOL
#
# Every recipe is kept here once, word for word; the check first makes
# sure that the manual page, which holds them all, and the README, which
# holds those most users need, give it line for line (leading spaces
# aside), then runs it with `sh -c` in a fresh folder with
# TOOL first on PATH as `renumber-footnotes`. A recipe that is meant to
# fail a job is run on a document that must fail it and on one that must
# pass. Exit 0 when all hold, 1 with a message for each that does not.

set -u
if [ $# -ne 2 ]; then
    echo "usage: recipes_check.sh SOURCE_DIR TOOL" >&2
    exit 2
fi
src=$1
tool=$2
case $src in /*) ;; *) src=$(pwd)/$src ;; esac
case $tool in /*) ;; *) tool=$(pwd)/$tool ;; esac
[ -x "$tool" ] || { echo "recipes: no tool at $tool" >&2; exit 1; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
umask 022

mkdir "$work/bin" "$work/failing"
ln -s "$tool" "$work/bin/renumber-footnotes"
# A stand-in that fails part-way, as on a read error, to show that a
# recipe keeps the document when the tool fails.
cat >"$work/failing/renumber-footnotes" <<'EOF'
#!/bin/sh
printf 'partial\n'
echo "renumber-footnotes: $1: Input/output error" >&2
exit 1
EOF
chmod +x "$work/failing/renumber-footnotes"
PATH=$work/bin:$PATH
export PATH

failures=0
fail() {
    echo "recipes: $*" >&2
    failures=$((failures + 1))
}

# The documents, as lines without leading blanks, framed by newlines so
# that a recipe is found only as whole lines.
unindent() { sed 's/^[[:space:]]*//'; }
readme="
$(unindent <"$src/README.md")
"
if command -v groff >/dev/null 2>&1; then
    manual="
$(groff -man -Tutf8 -P-c -P-b -P-u -P-o "$src/man/renumber-footnotes.1" | unindent)
"
else
    manual=
    echo "recipes: groff is missing; the manual page is not searched for the recipes"
fi

# documented WHERE NAME TEXT: TEXT appears, as whole lines, in the README
# (WHERE holding r), in the manual page (m), or both (rm).
documented() {
    text="
$(printf '%s\n' "$3" | unindent)
"
    case $1 in *r*)
        case $readme in *"$text"*) ;; *) fail "$2: not in README.md as checked" ;; esac
    esac
    case $1 in *m*)
        [ -n "$manual" ] || return 0
        case $manual in *"$text"*) ;; *) fail "$2: not in the manual page as checked" ;; esac
    esac
}

# fresh: a new empty folder for one run, its path in $dir.
n=0
fresh() {
    n=$((n + 1))
    dir=$work/run$n
    mkdir "$dir"
}

# run RECIPE [PATH]: runs RECIPE with sh in $dir; sets $out, $err, $status.
run() {
    (
        cd "$dir" || exit 1
        if [ $# -gt 1 ]; then PATH=$2; fi
        sh -c "$1" >"$work/out" 2>"$work/err" </dev/null
    )
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

# expect NAME WHAT GOT WANT
expect() {
    [ "$3" = "$4" ] || fail "$1: got $2
$3
where the text gives
$4"
}

put() { printf '%s\n' "$2" >"$dir/$1"; }

# Documents used by several recipes.
essay=$(cat "$src/examples/essay.txt")
essay_renumbered=$(renumber-footnotes "$src/examples/essay.txt" 2>/dev/null)
[ -n "$essay_renumbered" ] || fail "the tool writes nothing for examples/essay.txt"
in_order='In order [1] and [2].
@footnote:
[1] One.
[2] Two.'
empty_note='Cited [1] and [2].
@footnote:
[1] One.
[2]'

# ---- before/after examples ----------------------------------------------

# example NAME WHERE BEFORE AFTER STDERR [STATUS]: the tool turns BEFORE
# into AFTER with STDERR, and both are documented.
example() {
    documented "$2" "$1 (before)" "$3"
    documented "$2" "$1 (after)" "$4"
    fresh
    put doc.txt "$3"
    run 'renumber-footnotes doc.txt'
    expect "$1" "the output" "$out" "$4"
    expect "$1" "the diagnostics" "$err" "$5"
    expect "$1" "the status" "$status" "${6:-0}"
}

first_before='Memory lives outside the head [5], and copying slows the reader [3].
Keep fewer notes [5].
@footnote:
[3] Ann Blair, Too Much to Know.
[5] Frances Yates, The Art of Memory.
[9] A note nobody cites.'
if [ -f "$src/examples/draft.txt" ]; then
    expect "examples/draft.txt" "the file" "$(cat "$src/examples/draft.txt")" "$first_before"
    case $readme in *'After (`renumber-footnotes examples/draft.txt`)'*)
        fresh
        run "renumber-footnotes '$src/examples/draft.txt'"
        expect "examples/draft.txt" "the output" "$out" 'Memory lives outside the head [1], and copying slows the reader [2].
Keep fewer notes [1].
@footnote:
[1] Frances Yates, The Art of Memory.
[2] Ann Blair, Too Much to Know.'
        expect "examples/draft.txt" "the diagnostics" "$err" 'unreferenced footnote 9'
    esac
else
    fail "examples/draft.txt is missing"
fi
example "the first example" rm 'Memory lives outside the head [5], and copying slows the reader [3].
Keep fewer notes [5].
@footnote:
[3] Ann Blair, Too Much to Know.
[5] Frances Yates, The Art of Memory.
[9] A note nobody cites.' 'Memory lives outside the head [1], and copying slows the reader [2].
Keep fewer notes [1].
@footnote:
[1] Frances Yates, The Art of Memory.
[2] Ann Blair, Too Much to Know.' 'unreferenced footnote 9'

grouped='Memory lives outside the head [5]; two agree [3, 9].
@footnote:
[3] Ann Blair, Too Much to Know.
[5] Frances Yates, The Art of Memory.
[9] Richard Yeo, Notebooks, English Virtuosi.'
example "grouped citations" m "$grouped" 'Memory lives outside the head [1]; two agree [3, 9].
@footnote:
[1] Frances Yates, The Art of Memory.' 'unreferenced footnote 3
unreferenced footnote 9'
# The fix the text gives: [3][9] becomes [2][3] and both notes stay.
fresh
put doc.txt "$(printf '%s\n' "$grouped" | sed 's/\[3, 9\]/[3][9]/')"
run 'renumber-footnotes doc.txt'
expect "grouped citations written apart" "the output" "$out" 'Memory lives outside the head [1]; two agree [2][3].
@footnote:
[1] Frances Yates, The Art of Memory.
[2] Ann Blair, Too Much to Know.
[3] Richard Yeo, Notebooks, English Virtuosi.'
expect "grouped citations written apart" "the diagnostics" "$err" ''
case $readme in *'`two agree [3][9]` becomes `two agree [2][3]`'*) ;;
*) fail "grouped citations written apart: not in README.md as checked" ;;
esac
fresh
put doc.txt 'Ranges [5-6] and lists [3; 7] are not references.
@footnote:
[3] Three.
[5] Five.
[6] Six.
[7] Seven.'
run 'renumber-footnotes doc.txt'
expect "ranged citations" "the output" "$out" 'Ranges [5-6] and lists [3; 7] are not references.
@footnote:'
expect "ranged citations" "the diagnostics" "$err" 'unreferenced footnote 3
unreferenced footnote 5
unreferenced footnote 6
unreferenced footnote 7'

separator_in_body='End the body with a line of its own [2]:

~~~
@footnote:
~~~

Then give one note a line [1].
@footnote:
[1] Each note on one line.
[2] The separator line.'
example "a separator line in a code block" m "$separator_in_body" 'End the body with a line of its own [1]:

~~~
@footnote:

[1] The separator line.' 'unreferenced footnote 1'
# Indented, the line is body text.
fresh
put doc.txt "$(printf '%s\n' "$separator_in_body" | sed '4s/^/    /')"
run 'renumber-footnotes doc.txt'
expect "an indented separator line" "the output" "$out" 'End the body with a line of its own [1]:

~~~
    @footnote:
~~~

Then give one note a line [2].
@footnote:
[1] The separator line.
[2] Each note on one line.'

example "brackets that are not footnotes" m 'Loop over a[0] to a[9] and read [the guide][2].

[2]: https://example.org/guide
@footnote:
[1] A real footnote.' 'Loop over a[1] to a[2] and read [the guide][3].

[3]: https://example.org/guide
@footnote:
[1]
[2]
[3]' 'unreferenced footnote 1
missing footnote 1
missing footnote 2
missing footnote 3'

# The README's shorter form of the last one.
fresh
put doc.txt 'Loop over a[0] to a[9].
@footnote:'
run 'renumber-footnotes doc.txt'
expect "array indices" "the output" "$out" 'Loop over a[1] to a[2].
@footnote:
[1]
[2]'
expect "array indices" "the diagnostics" "$err" 'missing footnote 1
missing footnote 2'

wrapped='Sleep helps memory [4].
@footnote:
[4] Walker, Why We Sleep,
    chapter 6.'
example "a wrapped footnote" '' "$wrapped" 'Sleep helps memory [1].
@footnote:
[1] Walker, Why We Sleep,' ''
documented rm "a wrapped footnote" '[4] Walker, Why We Sleep,
    chapter 6.'

# ---- the usage message ------------------------------------------------

usage_first='usage: renumber-footnotes FILE'
usage_second='For standard input, give /dev/stdin as FILE. The manual: man renumber-footnotes'
# The manual page, at 80 columns, names the second line rather than show it.
documented r "the usage message" "$usage_first
$usage_second"
documented m "the usage message" "$usage_first"
fresh
run 'renumber-footnotes'
expect "the usage message" "the status" "$status" 2
expect "the usage message" "its first line" "$(printf '%s\n' "$err" | sed -n 1p)" "$usage_first"
# The second line, where the tool prints one.
case $err in *"
"*) expect "the usage message" "its second line" "$(printf '%s\n' "$err" | sed 1d)" "$usage_second" ;;
esac
run 'renumber-footnotes --help'
expect "--help" "the diagnostics" "$err" 'renumber-footnotes: --help: No such file or directory'
expect "--help" "the status" "$status" 1

# ---- recipes ----------------------------------------------------------

# Rewriting with mv: the draft is replaced only when the tool succeeds,
# and a link, the mode and other hard links are not kept.
rewrite_mv='renumber-footnotes draft.txt > draft.tmp && mv draft.tmp draft.txt'
documented rm "rewriting with mv" "$rewrite_mv"
rewrite_cat='renumber-footnotes draft.txt > draft.tmp &&
    cat draft.tmp > draft.txt && rm draft.tmp'
documented m "rewriting with cat" "$rewrite_cat"

# linked_draft: draft.txt -> book/draft.txt, mode 0664, with a second
# hard link book/copy.txt, all holding the essay.
linked_draft() {
    fresh
    mkdir "$dir/book"
    put book/draft.txt "$essay"
    chmod 664 "$dir/book/draft.txt"
    ln "$dir/book/draft.txt" "$dir/book/copy.txt"
    ln -s book/draft.txt "$dir/draft.txt"
}
mode() { ls -ln "$1" | cut -c1-10; }
content() { cat "$1"; }

fresh
put draft.txt "$essay"
run "$rewrite_mv"
expect "rewriting with mv" "the status" "$status" 0
expect "rewriting with mv" "the draft" "$(content "$dir/draft.txt")" "$essay_renumbered"
[ ! -e "$dir/draft.tmp" ] || fail "rewriting with mv: draft.tmp is left"

linked_draft
run "$rewrite_mv"
[ -L "$dir/draft.txt" ] && fail "rewriting with mv: the link is kept, and the text says it is not"
expect "rewriting with mv" "the new draft's mode" "$(mode "$dir/draft.txt")" "-rw-r--r--"
expect "rewriting with mv" "the new draft" "$(content "$dir/draft.txt")" "$essay_renumbered"
expect "rewriting with mv" "the link's target" "$(content "$dir/book/draft.txt")" "$essay"
expect "rewriting with mv" "the other hard link" "$(content "$dir/book/copy.txt")" "$essay"

linked_draft
run "$rewrite_cat"
expect "rewriting with cat" "the status" "$status" 0
[ -L "$dir/draft.txt" ] || fail "rewriting with cat: the link is not kept"
expect "rewriting with cat" "the draft" "$(content "$dir/draft.txt")" "$essay_renumbered"
expect "rewriting with cat" "the other hard link" "$(content "$dir/book/copy.txt")" "$essay_renumbered"
expect "rewriting with cat" "the mode" "$(mode "$dir/book/draft.txt")" "-rw-rw-r--"
[ ! -e "$dir/draft.tmp" ] || fail "rewriting with cat: draft.tmp is left"

for recipe in "$rewrite_mv" "$rewrite_cat"; do
    linked_draft
    run "$recipe" "$work/failing:$PATH"
    [ "$status" -ne 0 ] || fail "a rewrite recipe succeeds when the tool fails: $recipe"
    [ -L "$dir/draft.txt" ] || fail "a rewrite recipe replaces the draft when the tool fails: $recipe"
    expect "a rewrite when the tool fails" "the draft" "$(content "$dir/book/draft.txt")" "$essay"
done

# Every line that can end the body.
find_separators="grep -n '^@footnote:' draft.txt"
documented rm "finding separator lines" "$find_separators"
fresh
put draft.txt "$separator_in_body"
run "$find_separators"
expect "finding separator lines" "the output" "$out" '4:@footnote:
8:@footnote:'

# A run that writes nothing shows what the tool would report.
dry_run='renumber-footnotes draft.txt >/dev/null'
documented rm "a run that writes nothing" "$dry_run"
fresh
put draft.txt "$first_before"
run "$dry_run"
expect "a run that writes nothing" "the output" "$out" ''
expect "a run that writes nothing" "the diagnostics" "$err" 'unreferenced footnote 9'
expect "a run that writes nothing" "the draft" "$(content "$dir/draft.txt")" "$first_before"

# The check for lines the tool drops without a word and for definitions
# that a later one of the same number replaces: each row a draft and
# what the check prints, with its status. Whatever a row says, a draft
# from which the tool's output, counted, shows a line dropped without a
# word must fail the check.
dropped_check=$(
    cat <<'EOF'
awk '!f { f = /^@footnote:/; next }
    /./ && !/^\[[0-9]+\]/ { drop(NR, ""); next }
    /./ { n = $0; sub(/\].*/, "", n); sub(/^\[0*/, "", n)
        if (n in d) drop(d[n], ", defined again on line " NR)
        d[n] = NR }
    function drop(l, s) { print FILENAME ":" l ": dropped" s; e = 1 }
    END { exit e }' draft.txt
EOF
)
documented rm "the check for dropped lines" "$dropped_check"
# drops_silently FILE: whether the tool's output has fewer lines than
# FILE less the unreferenced notes and plus the missing ones, that is,
# whether it drops a line without a word.
drops_silently() {
    in_lines=$(grep -c '' "$1")
    out_lines=$(renumber-footnotes "$1" 2>/dev/null | grep -c '')
    unreferenced=$(renumber-footnotes "$1" 2>&1 >/dev/null | grep -c '^unreferenced footnote ')
    missing=$(renumber-footnotes "$1" 2>&1 >/dev/null | grep -c '^missing footnote ')
    [ "$out_lines" -lt $((in_lines - unreferenced + missing)) ]
}
# dropped_row NAME DRAFT OUTPUT STATUS: DRAFT as printf's format.
dropped_row() {
    fresh
    printf "$2" >"$dir/draft.txt"
    run "$dropped_check"
    expect "the check for dropped lines, $1" "the output" "$out$err" "$3"
    expect "the check for dropped lines, $1" "the status" "$status" "$4"
    if drops_silently "$dir/draft.txt" && [ "$status" -eq 0 ]; then
        fail "the check for dropped lines, $1: passes a draft that loses a line"
    fi
}
# as_format TEXT: TEXT and a newline, as a format for printf.
as_format() {
    printf '%s' "$1" | sed 's/[%\\]/&&/g'
    printf '\\n'
}
dropped_row "the essay" "$(as_format "$essay")" '' 0
dropped_row "a draft in order, empty lines kept" \
    'Cited [2] [1].\n@footnote:\n\n[1] One.\n\n[2] Two.\n[3] Three.\n' '' 0
dropped_row "a last line without a newline" 'Cited [1].\n@footnote:\n[1] One.' '' 0
dropped_row "a wrapped footnote" "$(as_format "$wrapped")" \
    'draft.txt:4: dropped' 1
dropped_row "a separator line in a code block" \
    "$(as_format "$separator_in_body")" 'draft.txt:5: dropped
draft.txt:7: dropped
draft.txt:8: dropped' 1
dropped_row "an indented definition" 'Cited [1].\n@footnote:\n [1] Indented.\n' \
    'draft.txt:3: dropped' 1
dropped_row "a second separator line" 'Cited [1].\n@footnote:\n[1] One.\n@footnote:\n' \
    'draft.txt:4: dropped' 1
dropped_row "a line of spaces" 'Cited [1].\n@footnote:\n\n[1] One.\n   \n' \
    'draft.txt:5: dropped' 1
dropped_row "an empty line of a CR LF draft" 'Cited [1].\r\n@footnote:\r\n\r\n[1] One.\r\n' \
    'draft.txt:3: dropped' 1
dropped_row "a repeated definition" \
    'Cited [1].\n@footnote:\n[1] First text.\n[1] Second text.\n' \
    'draft.txt:3: dropped, defined again on line 4' 1
dropped_row "a repeated definition with a leading zero" \
    'Cited [1].\n@footnote:\n[1] First text.\n\n[01] Second text.\n' \
    'draft.txt:3: dropped, defined again on line 5' 1
dropped_row "numbers compared by value" \
    'Cited [0] [1] [10].\n@footnote:\n[00] Zero.\n[1] One.\n[10] Ten.\n[0] Zero again.\n[010] Ten again.\n' \
    'draft.txt:3: dropped, defined again on line 6
draft.txt:5: dropped, defined again on line 7' 1
dropped_row "a repeated definition that nobody cites" \
    'Cited [1].\n@footnote:\n[1] One.\n[9] Nine.\n[09] Nine again.\n' \
    'draft.txt:4: dropped, defined again on line 5' 1
dropped_row "an empty definition after a text" 'Cited [1].\n@footnote:\n[1] Text.\n[1]\n' \
    'draft.txt:3: dropped, defined again on line 4' 1
# The output the text gives, on a draft laid out as it says.
dropped_example='draft.txt:12: dropped, defined again on line 15
draft.txt:20: dropped'
documented rm "the check for dropped lines (its output)" "$dropped_example"
dropped_row "the draft the text describes" \
    'Cited [1] [2] [3] [4] [5] [6] [7].\n\n\n\n\n\n\n\n\n\n@footnote:\n[1] One.\n[2] Two.\n[3] Three.\n[1] One again.\n[4] Four.\n[5] Five.\n[6] Six.\n[7] Seven,\n    wrapped.\n' \
    "$dropped_example" 1
# What the text says the tool does with a repeated definition.
fresh
put doc.txt 'Cited [1].
@footnote:
[1] First text.
[01] Second text.'
run 'renumber-footnotes doc.txt'
expect "a repeated definition" "the output" "$out" 'Cited [1].
@footnote:
[1] Second text.'
expect "a repeated definition" "the diagnostics" "$err" ''
case $readme in *'`[1] First text.` … `[01] Second text.`'*) ;;
*) fail "a repeated definition: the README does not give the lines checked" ;;
esac

# References inside notes are not renumbered; the listing finds them.
notes_before='Memory lives outside the head [5],
copying slows the reader [3],
and notebooks outlived print [2].
@footnote:
[2] Richard Yeo, Notebooks, English Virtuosi.
[3] Ann Blair, Too Much to Know.
[5] Frances Yates, The Art of Memory; compare note [3].'
example "references inside notes" rm "$notes_before" 'Memory lives outside the head [1],
copying slows the reader [2],
and notebooks outlived print [3].
@footnote:
[1] Frances Yates, The Art of Memory; compare note [3].
[2] Ann Blair, Too Much to Know.
[3] Richard Yeo, Notebooks, English Virtuosi.' ''
list_note_references="awk 'f && /^\\[[0-9]+].*\\[[0-9]+]/; /^@footnote:/ { f = 1 }' draft.txt"
documented rm "listing references inside notes" "$list_note_references"
fresh
put draft.txt "$notes_before"
run "$list_note_references"
expect "listing references inside notes" "the output" "$out" \
    '[5] Frances Yates, The Art of Memory; compare note [3].'
expect "listing references inside notes" "the status" "$status" 0
# Body lines, the separator line and lines the tool drops are not notes.
fresh
put draft.txt '[1] A body line that begins like a note [2].
@footnote: [1] [2]
[1] One, see [2].
    [2] Two, see [1].
[2] Two.'
run "$list_note_references"
expect "listing references inside notes, among other lines" "the output" "$out" \
    '[1] One, see [2].'

# The pager, with both streams: less, its output not a terminal, copies.
pager='renumber-footnotes doc.txt 2>&1 | less'
documented m "the pager" "$pager"
if command -v less >/dev/null 2>&1; then
    fresh
    put doc.txt "$essay"
    run "$pager"
    expect "the pager" "what it shows" "$out" \
        "$(renumber-footnotes "$src/examples/essay.txt" 2>&1)"
    case $out in *"unreferenced footnote 41"*"missing footnote 11"*) ;;
    *) fail "the pager: the diagnostics are not among the text" ;;
    esac
else
    echo "recipes: less is missing; the pager is not run"
fi

# sed into the tool through /dev/stdin; with g, every [see N] of a line.
sed_pipe="sed 's/\\[see \\([0-9][0-9]*\\)\\]/[\\1]/g' draft.txt |
    renumber-footnotes /dev/stdin"
documented m "sed into the tool" "$sed_pipe"
see='See [see 4] and [see 2].
@footnote:
[2] Two.
[4] Four.'
fresh
put draft.txt "$see"
run "$sed_pipe"
expect "sed into the tool" "the output" "$out" 'See [1] and [2].
@footnote:
[1] Four.
[2] Two.'
expect "sed into the tool" "the diagnostics" "$err" ''
expect "sed into the tool" "the status" "$status" 0
# What the text says happens without the g.
run "$(printf '%s\n' "$sed_pipe" | sed 's|/g'"'"'|/'"'"'|')"
expect "sed without g" "the diagnostics" "$err" 'unreferenced footnote 2'

# The vi filter, through vim's Ex mode, where the leading ':' is allowed.
vi_filter=':%!renumber-footnotes /dev/stdin 2>footnotes.log'
documented m "the vi filter" "$vi_filter"
if command -v vim >/dev/null 2>&1; then
    fresh
    put doc.txt "$essay"
    (cd "$dir" && vim -u NONE -i NONE -N -n -es -c "$vi_filter" -c 'wq' doc.txt \
        </dev/null >/dev/null 2>&1)
    expect "the vi filter" "the buffer written" "$(content "$dir/doc.txt")" "$essay_renumbered"
    expect "the vi filter" "footnotes.log" "$(content "$dir/footnotes.log")" \
        "$(renumber-footnotes "$src/examples/essay.txt" 2>&1 >/dev/null)"
    # When the tool fails, the buffer holds what it wrote, and u undoes.
    fresh
    put doc.txt "$essay"
    (cd "$dir" && PATH=$work/failing:$PATH && vim -u NONE -i NONE -N -n -es \
        -c "$vi_filter" -c 'w! filtered.txt' -c 'u' -c 'wq' doc.txt \
        </dev/null >/dev/null 2>&1)
    expect "the vi filter, when the tool fails" "the buffer" "$(content "$dir/filtered.txt")" partial
    expect "the vi filter, after u" "the buffer" "$(content "$dir/doc.txt")" "$essay"
else
    echo "recipes: vim is missing; the vi filter is not run"
fi

# check_job NAME RECIPE MESSAGE: the recipe passes an ordered document
# silently, fails on one out of order with MESSAGE on standard output,
# and fails when the tool fails.
check_job() {
    fresh
    put doc.txt "$in_order"
    run "$2"
    expect "$1, on a document in order" "the status" "$status" 0
    expect "$1, on a document in order" "the output" "$out$err" ''
    fresh
    put doc.txt "$essay"
    run "$2"
    [ "$status" -ne 0 ] || fail "$1 passes a document out of order"
    expect "$1, on a document out of order" "the output" "$out" "$3"
    fresh
    put doc.txt "$in_order"
    run "$2" "$work/failing:$PATH"
    [ "$status" -ne 0 ] || fail "$1 passes when the tool fails"
}

ci_short='if ! renumber-footnotes doc.txt | cmp -s - doc.txt; then
    echo "doc.txt: footnotes out of order"; false
fi'
documented m "the one-line check" "$ci_short"
check_job "the one-line check" "$ci_short" "doc.txt: footnotes out of order"
# As the text says, it passes a cited footnote whose definition is empty.
fresh
put doc.txt "$empty_note"
run "$ci_short"
expect "the one-line check, on an empty definition" "the status" "$status" 0

ci_long='renumber-footnotes doc.txt >doc.check 2>doc.report &&
    cmp -s doc.check doc.txt && ! [ -s doc.report ] ||
    { cat doc.report; echo "doc.txt: footnotes need work"; false; }'
documented m "the check of both streams" "$ci_long"
check_job "the check of both streams" "$ci_long" \
    "$(renumber-footnotes "$src/examples/essay.txt" 2>&1 >/dev/null)
doc.txt: footnotes need work"
fresh
put doc.txt "$empty_note"
run "$ci_long"
expect "the check of both streams, on an empty definition" "the status" "$status" 1
expect "the check of both streams, on an empty definition" "its output" "$out" 'missing footnote 2
doc.txt: footnotes need work'

# The loop over several files: each rewritten on its own, each report
# line led by its file's name, a file the tool cannot read left alone.
loop='for f in chapters/*.txt; do
    if renumber-footnotes "$f" >"$f.tmp" 2>"$f.log"; then
        mv "$f.tmp" "$f"
    else
        rm -f "$f.tmp"
    fi
    sed "s|^|$f: |" "$f.log" >&2; rm -f "$f.log"
done'
documented m "the loop over several files" "$loop"
fresh
mkdir "$dir/chapters"
put chapters/1.txt 'First [4].
@footnote:
[4] Four.'
put chapters/2.txt 'Second [3].
@footnote:
[3] Three.
[9] Nine.'
ln -s nowhere.txt "$dir/chapters/3.txt"
run "$loop"
expect "the loop over several files" "the diagnostics" "$err" 'chapters/2.txt: unreferenced footnote 9
chapters/3.txt: renumber-footnotes: chapters/3.txt: No such file or directory'
expect "the loop over several files" "chapter 1" "$(content "$dir/chapters/1.txt")" 'First [1].
@footnote:
[1] Four.'
expect "the loop over several files" "chapter 2" "$(content "$dir/chapters/2.txt")" 'Second [1].
@footnote:
[1] Three.'
expect "the loop over several files" "what is left" "$(cd "$dir/chapters" && ls -A)" '1.txt
2.txt
3.txt'
[ -L "$dir/chapters/3.txt" ] || fail "the loop over several files replaces a file it cannot read"

# Where a missing footnote is cited.
find_missing="renumber-footnotes doc.txt 2>/dev/null | grep -n '\\[2\\]'"
documented rm "finding a missing footnote" "$find_missing"
fresh
put doc.txt "$empty_note"
run "$find_missing"
expect "finding a missing footnote" "the output" "$out" '1:Cited [1] and [2].
4:[2]'

# The format check in Contributing is the one .ci/run runs.
format_check='clang-format-14 --dry-run -Werror src/*.cpp tests/*.cpp tests/*.hpp bench/*.cpp'
documented r "the format check" "$format_check"
if [ -f "$src/.ci/run" ]; then
    grep -qxF "$format_check" "$src/.ci/run" ||
        fail "the format check: .ci/run no longer runs it as the README gives it"
fi

if [ "$failures" -ne 0 ]; then
    echo "recipes: $failures failed" >&2
    exit 1
fi
echo "recipes: all hold"
