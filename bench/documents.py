"""The benchmark documents: one name and one generator each, shared by
bench/run, which times the tool on them, and bench/hostile, which checks
the tool's exact output and peak memory on some of them.

Every document is generated deterministically as a stream of byte chunks
(none is held whole in memory).  Where the tool's exact output follows
from how the document is built, the document also generates that output
(standard output as chunks, standard error as bytes); the tool must exit
0 on each of them.

- prose: SIZE bytes of 70-byte lines of prose, a reference every few
  lines, 4999 footnotes, all defined.
- dense: the same with a reference every word or so.
- one-line: the dense text as one single body line.
- one-line-split: that line split into short lines again, at each "] ".
- prose-short: prose whose 999 footnotes have one to three digits, as a
  short paper's have.
- dense-mixed, one-line-mixed: dense and one-line with old numbers from 1
  to 20,000, about half of four digits and half of five.
- dense-large: dense text citing 20,000 numbers of seven and eight digits.
- million-footnotes: a million distinct footnotes cited out of order,
  ten to a line, and defined in order.
- million-large-numbers: the same with a million distinct numbers of 8
  to 12 digits.
- plain-line: one body line of SIZE bytes of text without a reference
  and without a final newline.
- countdown-line: one body line of SIZE bytes of references to 5000,
  4999, ..., 1 over and over, without a final newline or definitions.

The million documents do not depend on SIZE.
"""

import os
import random
from typing import Callable, Iterator, NamedTuple, Optional

Chunks = Iterator[bytes]


class Document(NamedTuple):
    name: str
    chunks: Callable[[int], Chunks]
    # The tool's standard output and standard error on the document, or
    # None where the document is only timed.
    expected: Optional[Callable[[int], tuple[Chunks, bytes]]] = None


WORDS = ("the of and to in that is was for on with as by at from this which "
         "reader notebook memory passage copied heading scholar paper book "
         "method index habit practice student century labour search").split()


def prose_line(rng, numbers):
    words = [rng.choice(WORDS) for _ in range(11)]
    if rng.random() < 0.3:
        words.insert(rng.randrange(len(words)), "[%d]" % rng.choice(numbers))
    return " ".join(words).capitalize() + "."


def dense_line(rng, numbers):
    out = []
    for _ in range(8):
        out.append(rng.choice(WORDS))
        out.append("[%d]" % rng.choice(numbers))
    return " ".join(out)


def random_text(size, body_line, one_line=False, numbers=range(1, 5000)):
    """Lines from body_line, citing NUMBERS, until SIZE bytes, then the
    footnote section defining each of them.  With one_line, the lines are
    joined by spaces into one body line."""
    rng = random.Random(1)
    sep = " " if one_line else "\n"
    written = 0
    while written < size:
        chunk = sep.join(body_line(rng, numbers) for _ in range(1000)) + sep
        written += len(chunk)
        yield chunk.encode()
    if one_line:
        yield b"\n"
    yield b"@footnote:\n"
    yield "".join("[%d] Footnote number %d, with a short text.\n" % (n, n)
                  for n in numbers).encode()


MIXED = range(1, 20001)


def seven_and_eight_digits():
    rng = random.Random(5)
    return sorted(set(rng.randrange(10 ** (rng.randint(7, 8) - 1), 10 ** 8)
                      for _ in range(20000)))


def one_line_split(size):
    # Each chunk of the single line ends with "] ", so no "] " spans two.
    chunks = random_text(size, dense_line, one_line=True)
    for chunk in chunks:
        if chunk == b"\n":
            yield chunk
            break
        yield chunk.replace(b"] ", b"]\n")
    yield from chunks


LINES_PER_CHUNK = 10000
REFERENCES_PER_LINE = 10


def citations(order):
    """Cites the numbers in order, ten to a line."""
    step = LINES_PER_CHUNK * REFERENCES_PER_LINE
    for i in range(0, len(order), step):
        yield b"".join(
            b"Cites " + b" ".join(b"[%d]" % k for k in order[j:j + REFERENCES_PER_LINE]) + b".\n"
            for j in range(i, min(i + step, len(order)), REFERENCES_PER_LINE))


def notes(numbers, texts):
    """Defines each number with the text "Note " and its number in texts."""
    for i in range(0, len(numbers), LINES_PER_CHUNK):
        yield b"".join(b"[%d] Note %d.\n" % pair for pair in
                       zip(numbers[i:i + LINES_PER_CHUNK], texts[i:i + LINES_PER_CHUNK]))


def small_numbers():
    """1 to a million, in a random order."""
    order = list(range(1, 1000001))
    random.Random(2).shuffle(order)
    return order


def large_numbers():
    """A million distinct numbers of 8 to 12 digits, in a random order."""
    rng = random.Random(4)
    numbers = set()
    while len(numbers) < 1000000:
        digits = rng.randint(8, 12)
        numbers.add(rng.randrange(10 ** (digits - 1), 10 ** digits))
    order = list(numbers)
    rng.shuffle(order)
    return order


def million(numbers):
    """The generators of a document that cites each of numbers() once, in
    that order, and defines them in increasing order.  The i-th cited
    becomes i, and the listing gives note i the text of the old number
    cited i-th."""
    def chunks(size):
        order = numbers()
        defined = sorted(order)
        yield from citations(order)
        yield b"@footnote:\n"
        yield from notes(defined, defined)

    def expected(size):
        def out():
            order = numbers()
            new = range(1, len(order) + 1)
            yield from citations(new)
            yield b"@footnote:\n"
            yield from notes(new, order)
        return out(), b""
    return chunks, expected


PLAIN_UNIT = b"a line that never ends, with [brackets ] and [x] but no reference "


def plain_line(size):
    count = size // len(PLAIN_UNIT)
    block = 1 << 14
    for i in range(0, count, block):
        yield PLAIN_UNIT * min(block, count - i)


def plain_line_expected(size):
    def out():
        yield from plain_line(size)
        yield b"\n"
    return out(), b""


COUNTDOWN = 5000


def countdown(size, renumbered):
    """References to COUNTDOWN, ..., 1 over and over, until SIZE bytes of
    them; renumbered, each old n as the tool numbers it, COUNTDOWN + 1 - n
    (the order in which they are first cited)."""
    cycle = [b"w [%d] " % n for n in range(COUNTDOWN, 0, -1)]
    out = [b"w [%d] " % (COUNTDOWN + 1 - n) for n in range(COUNTDOWN, 0, -1)]
    whole, length = b"".join(out if renumbered else cycle), len(b"".join(cycle))
    written = 0
    while written + length <= size:
        yield whole
        written += length
    cut = 0
    while written < size:
        written += len(cycle[cut])
        cut += 1
    yield b"".join((out if renumbered else cycle)[:cut])


def countdown_line(size):
    return countdown(size, False)


def countdown_line_expected(size):
    # Nothing is defined: every note is listed empty and reported missing.
    def out():
        yield from countdown(size, True)
        yield b"\n"
        yield b"".join(b"[%d]\n" % k for k in range(1, COUNTDOWN + 1))
    missing = b"".join(b"missing footnote %d\n" % k for k in range(1, COUNTDOWN + 1))
    return out(), missing


DOCUMENTS = {d.name: d for d in (
    Document("prose", lambda size: random_text(size, prose_line)),
    Document("dense", lambda size: random_text(size, dense_line)),
    Document("one-line", lambda size: random_text(size, dense_line, one_line=True)),
    Document("one-line-split", one_line_split),
    Document("prose-short", lambda size: random_text(size, prose_line, numbers=range(1, 1000))),
    Document("dense-mixed", lambda size: random_text(size, dense_line, numbers=MIXED)),
    Document("one-line-mixed",
             lambda size: random_text(size, dense_line, one_line=True, numbers=MIXED)),
    Document("dense-large",
             lambda size: random_text(size, dense_line, numbers=seven_and_eight_digits())),
    Document("million-footnotes", *million(small_numbers)),
    Document("million-large-numbers", *million(large_numbers)),
    Document("plain-line", plain_line, plain_line_expected),
    Document("countdown-line", countdown_line, countdown_line_expected),
)}


def write(name, size, path):
    """Writes the document to path, whole or not at all."""
    with open(path + ".tmp", "wb") as f:
        for chunk in DOCUMENTS[name].chunks(size):
            f.write(chunk)
    os.replace(path + ".tmp", path)


def same_as(path, chunks):
    """Whether the file at path holds exactly the bytes of chunks."""
    with open(path, "rb") as f:
        for chunk in chunks:
            if f.read(len(chunk)) != chunk:
                return False
        return f.read(1) == b""
