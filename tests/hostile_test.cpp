// Odd paths, inputs built to be awkward, and reads that fail part-way
// (the suite HostPreload).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "documents.hpp"
#include "model.hpp"
#include "run_tool.hpp"

namespace
{

TEST(Hostile, OddPaths)
{
	const std::string doc = "A[5] B[2]\n@footnote:\n[2] two\n[5] five\n";
	const std::string out = "A[1] B[2]\n@footnote:\n[1] five\n[2] two\n";
	for (std::string name : {"with spaces.txt", "new\nline.txt", "-n",
		 "--help", "*?[1].txt", "\xff\xfe.txt"}) {
		SCOPED_TRACE(name);
		rf::TempDir dir;
		dir.file(name, doc);
		rf::Options opt;
		opt.cwd = dir.path;
		rf::Run r = rf::run({name}, opt);
		EXPECT_EQ(r.out, out);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
	}
}

TEST(Hostile, DevStdinIsAPathLikeAnyOther)
{
	rf::Options opt;
	opt.stdin_data = "A[5] B[2]\n@footnote:\n[2] two\n[9] x\n";
	rf::Run r = rf::run({"/dev/stdin"}, opt);
	EXPECT_EQ(r.out, "A[1] B[2]\n@footnote:\n[1]\n[2] two\n");
	EXPECT_EQ(r.err, "unreferenced footnote 9\nmissing footnote 1\n");
	EXPECT_EQ(r.status, 0);
}

TEST(Hostile, AwkwardInputs)
{
	const std::string million_nines(1000000, '9');
	struct {
		const char *name;
		std::string doc, out, err;
	} rows[] = {
	    {"a million '['", std::string(1000000, '['),
		std::string(1000000, '[') + "\n", ""},
	    {"a million '[' then a reference",
		std::string(1000000, '[') + "7]\n@footnote:\n[7] x\n",
		std::string(1000000, '[') + "1]\n@footnote:\n[1] x\n", ""},
	    {"a million \"[1\" without ']'",
		[] {
			std::string s;
			for (int i = 0; i < 1000000; i++)
				s += "[1";
			return s;
		}(),
		[] {
			std::string s;
			for (int i = 0; i < 1000000; i++)
				s += "[1";
			return s + "\n";
		}(),
		""},
	    {"a million-digit number, defined with other leading zeros",
		"[00000" + million_nines + "] [" + million_nines +
		    "]\n@footnote:\n[000" + million_nines + "] big\n[" +
		    million_nines + "9] bigger\n",
		"[1] [1]\n@footnote:\n[1] big\n",
		"unreferenced footnote " + million_nines + "9\n"},
	    {"a million digits of zero",
		"[" + std::string(1000000, '0') + "] [0]\n@footnote:\n[00] z\n",
		"[1] [1]\n@footnote:\n[1] z\n", ""},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Run r = rf::run_doc(row.doc);
		EXPECT_TRUE(r.out == row.out) << "standard output differs";
		EXPECT_TRUE(r.err == row.err) << "standard error differs";
		EXPECT_EQ(r.status, 0);
	}
}

TEST(Hostile, LongLineWhoseNumbersShrink)
{
	// Every reference gets shorter: editing the line in place would
	// shift the rest of it each time, and never finish.
	std::string doc, out, err;
	for (int i = 0; i < 2000000; i++) {
		std::string old = std::to_string(i % 1000);
		doc += "w[" + std::string(7 - old.size(), '0') + old + "] ";
		out += "w[" + std::to_string(i % 1000 + 1) + "] ";
	}
	out += "\n";
	for (int k = 1; k <= 1000; k++) {
		out += "[" + std::to_string(k) + "]\n";
		err += "missing footnote " + std::to_string(k) + "\n";
	}
	rf::Run r = rf::run_doc(doc);
	EXPECT_TRUE(r.out == out) << "standard output differs";
	EXPECT_EQ(r.err, err);
	EXPECT_EQ(r.status, 0);
}

TEST(Hostile, ManyLargeNumbers)
{
	// Past the direct map, with long shared prefixes and leading zeros.
	std::string doc, out, listing;
	const std::string prefix(300, '7');
	for (int i = 20000; i >= 1; i--) {
		doc += "[" + prefix + std::to_string(i) + "] [0" + prefix +
		    std::to_string(i) + "]\n";
		out += "[" + std::to_string(20001 - i) + "] [" +
		    std::to_string(20001 - i) + "]\n";
	}
	doc += "@footnote:\n";
	out += "@footnote:\n";
	for (int i = 1; i <= 20000; i++)
		doc += "[00" + prefix + std::to_string(i) + "] n" +
		    std::to_string(i) + "\n";
	for (int k = 1; k <= 20000; k++)
		out += "[" + std::to_string(k) + "] n" +
		    std::to_string(20001 - k) + "\n";
	rf::Run r = rf::run_doc(doc);
	EXPECT_TRUE(r.out == out) << "standard output differs";
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Hostile, DenseReferencesAcrossBufferBoundaries)
{
	// Gaps of every length around the 16-byte copy, lines ending right
	// after a reference, and megabytes of output so that buffers fill.
	std::mt19937 rng(5);
	std::uniform_int_distribution<int> gap(0, 20), number(0, 3000);
	std::string doc;
	for (int i = 0; i < 60000; i++) {
		for (int refs = i % 6; refs > 0; refs--)
			doc += std::string(static_cast<size_t>(gap(rng)), 'x') +
			    "[" + std::to_string(number(rng)) + "]";
		doc += std::string(static_cast<size_t>(i % 3), '.') + "\n";
	}
	rf::Expected x = rf::model(doc);
	rf::Run r = rf::run_doc(doc);
	EXPECT_TRUE(r.out == x.out) << "standard output differs";
	EXPECT_TRUE(r.err == x.err) << "standard error differs";
	EXPECT_EQ(r.status, 0);
}

TEST(Hostile, MegabytesOfRandomBytes)
{
	std::mt19937 rng(1);
	std::uniform_int_distribution<int> byte(0, 255);
	for (int i = 0; i < 3; i++) {
		std::string doc(4 << 20, '\0');
		for (char &c : doc)
			c = static_cast<char>(byte(rng));
		if (i == 1)
			doc.insert(doc.size() / 2, "\n@footnote:\n");
		rf::Expected x = rf::model(doc);
		rf::Run r = rf::run_doc(doc);
		EXPECT_TRUE(r.out == x.out) << "standard output differs, " << i;
		EXPECT_EQ(r.err, x.err);
		EXPECT_EQ(r.status, 0);
	}
}

// Tests in the suite HostPreload make reads fail by preloading a library
// into the tool (rf::failing_reads).

// Runs the tool on the document `doc`, reading it failing with EIO once
// `after` bytes have been read; "ERROR" in `expected`, both streams on one
// descriptor, stands for the message the failure must give.
void expect_read_error(const std::string &doc, size_t after,
    const std::string &expected, bool fails_once = false)
{
	rf::TempDir dir;
	std::string path = dir.file("doc.txt", doc);
	rf::Options opt = rf::failing_reads(path, after);
	if (fails_once)
		opt.env["FAIL_READ_ONCE"] = "1";
	opt.stdout_to = rf::Stdout::shared_with_stderr;
	// Ends a tool that would go on for ever once reading has failed.
	opt.limits[RLIMIT_CPU] = 20;
	rf::Run r = rf::run({path}, opt);
	std::string both = expected;
	both.replace(both.find("ERROR"), 5,
	    "renumber-footnotes: " + path + ": Input/output error\n");
	EXPECT_TRUE(r.err == both)
	    << "streams differ; they begin "
	    << ::testing::PrintToString(r.err.substr(0, 200)) << " and end "
	    << ::testing::PrintToString(r.err.substr(
		   r.err.size() - std::min<size_t>(r.err.size(), 200)));
	EXPECT_EQ(r.status, 1);
}

// Reading the document fails with EIO once `after` bytes have been read.
TEST(HostPreload, ReadErrorPartWay)
{
	const std::string doc =
	    "A[7] B[3]\nC[5]\n@footnote:\n[3] three\n[7] seven\n";
	struct {
		size_t after;
		std::string both; // both streams on one descriptor
	} rows[] = {
	    {0, "ERROR"},
	    {10,
		"A[1] B[2]\nERRORmissing footnote 1\n[1]\nmissing footnote 2\n"
		"[2]\n"},
	    {12,
		"A[1] B[2]\nERRORmissing footnote 1\n[1]\nmissing footnote 2\n"
		"[2]\n"},
	    {43,
		"A[1] B[2]\nC[3]\n@footnote:\nERRORmissing footnote 1\n[1]\n"
		"[2] three\nmissing footnote 3\n[3]\n"},
	    {doc.size(),
		"A[1] B[2]\nC[3]\n@footnote:\nERROR[1] seven\n"
		"[2] three\nmissing footnote 3\n[3]\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.after);
		expect_read_error(doc, row.after, row.both);
	}
}

// Reading fails part way through a document of several blocks, which the
// tool reads ahead of the passes in builds with large blocks: what comes
// before the cut line is written, then the error, then the listing. So
// too when the reads after the failed one would give the rest: the tool
// does not read on.
TEST(HostPreload, ReadErrorInADocumentOfSeveralBlocks)
{
	constexpr size_t block = RENUMBER_FOOTNOTES_BLOCK_SIZE;
	// Cites [1] to [50] in order: renumbered, it is itself.
	const std::string doc =
	    rf::prose(4 * block / 45, 50, 1) + "@footnote:\n[1] one\n";
	for (size_t after :
	    {2 * block + block / 3, 3 * block, 3 * block + block / 7}) {
		SCOPED_TRACE(after);
		std::string whole =
		    doc.substr(0, doc.rfind('\n', after - 1) + 1);
		std::string listing;
		size_t cited = std::min<size_t>(50,
		    static_cast<size_t>(
			std::count(whole.begin(), whole.end(), '\n')));
		for (size_t k = 1; k <= cited; k++)
			listing += "missing footnote " + std::to_string(k) +
			    "\n[" + std::to_string(k) + "]\n";
		for (bool once : {false, true}) {
			SCOPED_TRACE(once ? "fails once" : "fails for good");
			expect_read_error(
			    doc, after, whole + "ERROR" + listing, once);
		}
	}
}

// A read error in a body line too long to hold back: the part already
// written stays, ended with a newline, and the listing follows.
TEST(HostPreload, ReadErrorInALongBodyLine)
{
	rf::TempDir dir;
	std::string doc = "[5]" + std::string(3 << 20, 'x') + "\n@footnote:\n";
	std::string path = dir.file("doc.txt", doc);
	rf::Run r = rf::run({path}, rf::failing_reads(path, 2 << 20));
	const std::string listing = "\n[1]\n";
	ASSERT_GE(r.out.size(), (1u << 20) + listing.size());
	EXPECT_LE(r.out.size(), (2u << 20) + listing.size());
	EXPECT_EQ(r.out.substr(0, 3), "[1]");
	std::string line = r.out.substr(3, r.out.size() - 3 - listing.size());
	EXPECT_EQ(line.find_first_not_of('x'), std::string::npos);
	EXPECT_EQ(r.out.substr(r.out.size() - listing.size()), listing);
	EXPECT_EQ(r.err,
	    "renumber-footnotes: " + path +
		": Input/output error\nmissing footnote 1\n");
	EXPECT_EQ(r.status, 1);
}

// Whole lines of `length` bytes in all, the first citing [7], which is
// then [1] throughout.
std::string whole_lines(size_t length)
{
	return rf::filler_lines(length).replace(0, 3, "[7]");
}

std::string cited_as_1(std::string text)
{
	return text.replace(0, 3, "[1]");
}

constexpr size_t output_buffer = RENUMBER_FOOTNOTES_BLOCK_SIZE;
constexpr size_t half = output_buffer / 2;

// A read error drops the line it cuts, and only that line; the lines
// before it are written whatever they are.
TEST(HostPreload, ReadErrorsDropTheLineTheyCut)
{
	constexpr size_t block = RENUMBER_FOOTNOTES_BLOCK_SIZE;
	const std::string long_text(3 << 20, 'z');
	const std::string long_line = std::string(2 * output_buffer, 'y') +
	    "\nafter [9]\n@footnote:\n[7] seven\n";
	const std::string listed_1 = "missing footnote 1\n[1]\n";
	struct {
		const char *name;
		std::string doc;
		size_t after;
		std::string both;
	} rows[] = {
	    {"regression: a read error that cut a body line still numbered "
	     "its references",
		"A[7]\n", 4, "ERROR"},
	    {"regression: the cut line's reference after a whole line",
		"A[3]\nB[7] and [3]\n", 9, "A[1]\nERROR" + listed_1},
	    {"regression: a long line held back at the half kept its "
	     "reference",
		whole_lines(half) + "[5]" + long_line, output_buffer + 1,
		cited_as_1(whole_lines(half)) + "ERROR" + listed_1},
	    {"regression: a whole line beginning with '@' was lost", "@\n", 2,
		"@\nERROR"},
	    {"regression: a whole line beginning with '@' and a reference "
	     "was lost",
		"A[1]\n@x [5]\nmore [6]\n@footnote:\n[5] five\n", 12,
		"A[1]\n@x [2]\nERRORmissing footnote 1\n[1]\nmissing "
		"footnote 2\n[2]\n"},
	    {"regression: a whole line of nine bytes beginning with '@' was "
	     "lost",
		"@footnot\n[3]", 9, "@footnot\nERROR"},
	    {"a cut line that may be the separator", "A[3]\n@footnote", 14,
		"A[1]\nERROR" + listed_1},
	    {"a short footnote line",
		"A[7] B[3]\n@footnote:\n[3] three\n[7] seven\n", 26,
		"A[1] B[2]\n@footnote:\nERRORmissing footnote 1\n[1]\nmissing "
		"footnote 2\n[2]\n"},
	    {"a 3 MiB footnote line",
		"A[7] B[3]\n@footnote:\n[7] seven\n[3] " + long_text + "\n",
		2 << 20,
		"A[1] B[2]\n@footnote:\nERROR[1] seven\nmissing footnote 2\n"
		"[2]\n"},
	    {"a short footnote line after a 3 MiB one",
		"A[7] B[3]\n@footnote:\n\n[3] " + long_text + "\n[7] seven\n",
		26 + long_text.size() + 6,
		"A[1] B[2]\n@footnote:\n\nERRORmissing footnote 1\n[1]\n[2] " +
		    long_text + "\n"},
	    // A long line of which less than a block has been read when the
	    // error comes is dropped whole, however much of it that is.
	    {"a long line held back, half the buffer unwritten",
		whole_lines(half) + long_line, output_buffer + 1,
		cited_as_1(whole_lines(half)) + "ERROR" + listed_1},
	    {"a long line held back, one byte less unwritten",
		whole_lines(half + 1) + long_line, output_buffer + 1,
		cited_as_1(whole_lines(half + 1)) + "ERROR" + listed_1},
	    // A line that fills a block is written in part, up to the '['
	    // whose digits the block's end cuts, or to the block's end.
	    {"regression: a new number whose digits a read error dropped "
	     "was listed",
		std::string(output_buffer - 1, 'a') + "[7]" +
		    std::string(100, 'a') + "\n",
		output_buffer + 50,
		std::string(output_buffer - 1, 'a') + "\nERROR"},
	    {"a new number whose '[' begins the dropped part",
		std::string(output_buffer, 'a') + "[7]" +
		    std::string(100, 'a') + "\n",
		output_buffer + 50,
		std::string(output_buffer, 'a') + "\nERROR"},
	    {"a long line written in part, then whole lines, then a cut line",
		std::string(2 * output_buffer, 'y') + "\nshort [5]\ncut [6]\n",
		2 * output_buffer + 13,
		std::string(2 * output_buffer, 'y') + "\nshort [1]\nERROR" +
		    listed_1},
	    {"whole lines that fill the output buffer, then a cut line",
		whole_lines(output_buffer) + "cut [9]\n", output_buffer + 4,
		cited_as_1(whole_lines(output_buffer)) + "ERROR" + listed_1},
	    {"whole lines one byte short of the output buffer",
		whole_lines(output_buffer - 1) + "cut [9]\n", output_buffer + 4,
		cited_as_1(whole_lines(output_buffer - 1)) + "ERROR" +
		    listed_1},
	    {"whole lines one byte past the output buffer",
		whole_lines(output_buffer + 1) + "cut [9]\n", output_buffer + 4,
		cited_as_1(whole_lines(output_buffer + 1)) + "ERROR" +
		    listed_1},
	    // The read error comes at the first block's end, where the output
	    // buffer is full or all but full with one line that began more
	    // than half a buffer ago: room made there would write that line
	    // in part, and the error would end it with '\n' instead of
	    // dropping it. Each row fills the buffer to its last byte.
	    {"a line that fills the output buffer exactly made room",
		"[7] x\n" + std::string(2 * output_buffer, 'y') +
		    "\n@footnote:\n[7] seven\n",
		output_buffer, "[1] x\nERROR" + listed_1},
	    {"a new number put with exactly its longest rendering free made "
	     "room",
		"[7] x\n" + std::string(output_buffer - 17, 'y') + "[8]" +
		    std::string(2 * output_buffer, 'y') +
		    "\n@footnote:\n[7] seven\n",
		output_buffer, "[1] x\nERROR" + listed_1},
	    {"a known number put with exactly 8 bytes free made room",
		"[7] x\n" + std::string(output_buffer - 15, 'y') + "[7]" +
		    std::string(2 * output_buffer, 'y') +
		    "\n@footnote:\n[7] seven\n",
		output_buffer, "[1] x\nERROR" + listed_1},
	    // A line that fills the first block is written in part, up to
	    // the '[' whose digits the block's end cuts; the new numbers after
	    // it, in less than a block read, are dropped with the rest.
	    {"the count of new numbers given after output was written",
		"[5]" + std::string(output_buffer - 4, 'a') + "[7] [8]" +
		    std::string(100, 'a') + "\n@footnote:\n[5] five\n",
		output_buffer + 50,
		"[1]" + std::string(output_buffer - 4, 'a') + "\nERROR" +
		    listed_1},
	    {"a separator line cut after its marker was read for ever",
		"A[1]\n@footnote: and more text\n[1] x\n", 17,
		"A[1]\nERROR" + listed_1},
	    // Like a body line, a separator line that fills a block is
	    // written in part.
	    {"a separator line that fills a block",
		"@footnote:" + std::string(3 * block, 's') + "\n[5] x\n", block,
		"@footnote:" + std::string(block - 10, 's') + "\nERROR"},
	    // A diagnostic writes the output before it: a line written whole
	    // is no line unfinished.
	    {"a read error just after a diagnostic emptied the output",
		"A[9] B[7]\n@footnote:\n[5] stray\n", 31,
		"A[1] B[2]\n@footnote:\nunreferenced footnote 5\nERROR" +
		    listed_1 + "missing footnote 2\n[2]\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		expect_read_error(row.doc, row.after, row.both);
	}
}

// The document comes through a FIFO in two pieces, the second sent once
// the first has been read, and reading fails once both have been read.
// The tool writes its whole lines before each read, so the second piece,
// one unfinished line of a block's length, starts in an empty output
// buffer and fills it, the number it cites put with 8 bytes free. Filling
// a block, the line is handled in part and written before the next read:
// the read error keeps it, ended with '\n'.
TEST(HostPreload, ReadErrorAfterAKnownNumberFillsTheOutputBuffer)
{
	// New numbers up to 65536 are rendered once and then copied.
	std::string all_cited;
	for (int k = 1; k <= 65536; k++)
		all_cited +=
		    "[" + std::to_string(k) + "]" + (k % 16 ? "" : "\n");
	std::string listing_of_all;
	for (int k = 1; k <= 65536; k++)
		listing_of_all += "missing footnote " + std::to_string(k) +
		    "\n[" + std::to_string(k) + "]\n";
	struct {
		const char *name;
		std::string cited, number, listing;
	} rows[] = {
	    {"one rendered before", "[1]\n", "1", "missing footnote 1\n[1]\n"},
	    {"the last one kept rendered", all_cited, "65536", listing_of_all},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		std::string line = std::string(output_buffer - 9, 'y') + "[" +
		    row.number + "]";
		line += std::string(output_buffer - line.size(), 'y');
		rf::TempDir dir;
		std::string fifo = dir.path + "/fifo";
		rf::Options opt =
		    rf::failing_reads(fifo, row.cited.size() + line.size());
		opt.stdout_to = rf::Stdout::shared_with_stderr;
		opt.limits[RLIMIT_CPU] = 20;
		pid_t pid;
		int out_fd, err_fd;
		int writer = rf::start_on_fifo(dir, opt, pid, out_fd, err_fd);
		ASSERT_GE(writer, 0);
		rf::Run r;
		for (const std::string &piece : {row.cited, line}) {
			EXPECT_TRUE(rf::feed(writer, piece, 65536, out_fd,
			    err_fd, r.out, r.err));
			EXPECT_TRUE(rf::until_read(
			    writer, out_fd, err_fd, r.out, r.err));
		}
		close(writer);
		rf::drain(out_fd, err_fd, r.out, r.err);
		r.status = rf::wait_status(pid);
		EXPECT_TRUE(r.err ==
		    row.cited + line + "\nrenumber-footnotes: " + fifo +
			": Input/output error\n" + row.listing)
		    << "streams differ; they begin "
		    << ::testing::PrintToString(r.err.substr(0, 200));
		EXPECT_EQ(r.status, 1);
	}
}

// A read error in a line longer than a block. Once the window holds a
// block of it, the line is handled in part and that part written, so the
// read error keeps it, ended with '\n', and the references in it count;
// while less of it has been read, it is dropped whole.
TEST(HostPreload, ReadErrorInALineWrittenInPart)
{
	const size_t whole = half - 1;
	const std::string doc = whole_lines(whole) + "[5]" +
	    std::string(2 * output_buffer, 'y') + "\n@footnote:\n";
	const std::string renumbered = cited_as_1(doc).replace(whole, 3, "[2]");
	for (size_t after : {output_buffer + 1, 2 * output_buffer}) {
		const bool in_part = after > output_buffer + half;
		SCOPED_TRACE(std::to_string(after - whole) +
		    " bytes of the long line read");
		rf::TempDir dir;
		std::string path = dir.file("doc.txt", doc);
		rf::Run r = rf::run({path}, rf::failing_reads(path, after));
		const std::string listing = in_part ? "\n[1]\n[2]\n" : "[1]\n";
		ASSERT_GT(r.out.size(), listing.size());
		size_t written = r.out.size() - listing.size();
		if (in_part) {
			EXPECT_GE(written, whole + output_buffer);
			EXPECT_LE(written, after);
		} else {
			EXPECT_EQ(written, whole);
		}
		EXPECT_TRUE(
		    r.out.compare(0, written, renumbered, 0, written) == 0)
		    << "the written part differs";
		EXPECT_EQ(r.out.substr(written), listing);
		EXPECT_EQ(r.err,
		    "renumber-footnotes: " + path +
			": Input/output error\nmissing footnote 1\n" +
			(in_part ? "missing footnote 2\n" : ""));
		EXPECT_EQ(r.status, 1);
	}
}

// A read error in a separator line of blocks. Once the window holds a
// block of it, the line is handled in part, so when the error comes less
// than a block of what has been read is unhandled: the part handled is
// written, ended with '\n', and the listing follows.
TEST(HostPreload, ReadErrorInASeparatorLineWrittenInPart)
{
	constexpr size_t block = RENUMBER_FOOTNOTES_BLOCK_SIZE;
	const std::string first = "a [5]\n";
	const std::string doc =
	    first + "@footnote:" + std::string(3 * block, 's') + "\n[5] x\n";
	const size_t after = 2 * block + block / 2;
	rf::TempDir dir;
	std::string path = dir.file("doc.txt", doc);
	rf::Run r = rf::run({path}, rf::failing_reads(path, after));
	const std::string listing = "\n[1]\n";
	ASSERT_GT(r.out.size(), first.size() + listing.size());
	EXPECT_EQ(r.out.substr(0, first.size()), "a [1]\n");
	size_t written = r.out.size() - first.size() - listing.size();
	EXPECT_GT(written, after - first.size() - block);
	EXPECT_LE(written, after - first.size());
	EXPECT_TRUE(r.out.compare(
			first.size(), written, doc, first.size(), written) == 0)
	    << "the written part differs";
	EXPECT_EQ(r.out.substr(r.out.size() - listing.size()), listing);
	EXPECT_EQ(r.err,
	    "renumber-footnotes: " + path +
		": Input/output error\nmissing footnote 1\n");
	EXPECT_EQ(r.status, 1);
}

// Regression rows for output written beside the reading (in builds with
// large blocks): a write that failed while the document was still read
// ends the run as a write error alone, as it did when the failure was
// known at once, even when a read fails before the failure is known.
TEST(HostPreload, ReadErrorAfterAFailedWriteIsNotTold)
{
	// Lines short enough to fill the output buffer in the second block
	// whatever the block size.
	std::string doc;
	while (doc.size() < 4 * output_buffer)
		doc += "[7] xxxxxxxxxxx\n";
	doc += "@footnote:\n[9] nine\n";
	for (size_t after : {output_buffer + half, 3 * output_buffer}) {
		SCOPED_TRACE(after);
		rf::TempDir dir;
		std::string path = dir.file("doc.txt", doc);
		rf::Options opt = rf::failing_reads(path, after);
		opt.stdout_to = rf::Stdout::dev_full;
		opt.limits[RLIMIT_CPU] = 20;
		rf::Run r = rf::run({path}, opt);
		EXPECT_EQ(r.err,
		    "renumber-footnotes: write error: No space left on "
		    "device\n");
		EXPECT_EQ(r.status, 1);
	}
}

// A million distinct numbers of 8 to 12 digits, in the table for large
// numbers and so through the fetching of its slots ahead in both passes,
// with leading zeros, cited in a random order and defined in another.
TEST(Hostile, MillionLargeNumbers)
{
	constexpr size_t count = 1000000;
	auto number = [](size_t i) {
		return std::to_string(10000000 + std::uint64_t{i} * 999983);
	};
	std::vector<size_t> cited(count);
	for (size_t i = 0; i < count; i++)
		cited[i] = i;
	std::shuffle(cited.begin(), cited.end(), std::mt19937(3));
	std::string doc, out;
	for (size_t k = 0; k < count; k++) {
		doc += "[" + number(cited[k]) + "] [0" + number(cited[k / 2]) +
		    "]\n";
		out += "[" + std::to_string(k + 1) + "] [" +
		    std::to_string(k / 2 + 1) + "]\n";
	}
	doc += "@footnote:\n";
	out += "@footnote:\n";
	for (size_t i = 0; i < count; i++)
		doc += "[" + number(i) + "] n" + std::to_string(i) + "\n";
	for (size_t k = 0; k < count; k++)
		out += "[" + std::to_string(k + 1) + "] n" +
		    std::to_string(cited[k]) + "\n";
	rf::Run r = rf::run_doc(doc);
	EXPECT_TRUE(r.out == out) << "standard output differs";
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

} // namespace
