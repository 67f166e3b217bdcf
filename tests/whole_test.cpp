// A failure is told once, and footnote-section lines are dropped as they
// stream past: a write error ends the run at once, long lines of the
// footnote section are dropped or kept as short ones are, and new numbers
// past the rendered ones read as the plain model does. (A short line grown
// past a block is in HostBuild.TooManyFootnotes, and dropped lines longer
// than memory allows in HostBuild.LinesLongerThanMemoryAllows.)
#include <gtest/gtest.h>

#include <string>

#include "documents.hpp"
#include "model.hpp"
#include "run_tool.hpp"

namespace
{

constexpr size_t block = RENUMBER_FOOTNOTES_BLOCK_SIZE;

const std::string write_error =
    "renumber-footnotes: write error: No space left on device\n";

// Output fails on a full device once a block and a half of whole lines
// have been handled; what comes after in the document, a number that needs
// more memory than the run may have or one more number than the count
// holds, is never reached, and the write error is all that is told.
TEST(HostBuild, AWriteErrorEndsTheRunAtOnce)
{
	const std::string filler = rf::filler_lines(block + block / 2);
	struct {
		const char *name;
		const char *program;
		std::string doc;
		rlim_t address_space;
	} rows[] = {
	    {"then a number whose entry does not fit in memory",
		UNSANITIZED_TOOL_PATH, filler + "Cites [1048575].\n",
		rlim_t{16000} << 10},
	    {"then one more number than the count holds",
		FEW_FOOTNOTES_TOOL_PATH,
		filler + rf::see_lines(1, TEST_FOOTNOTE_LIMIT + 1), 0},
	    {"then a footnote section that reports", UNSANITIZED_TOOL_PATH,
		filler + "A [1].\n@footnote:\n[9] stray\n[8] stray\n", 0},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Options opt;
		opt.program = row.program;
		opt.stdout_to = rf::Stdout::dev_full;
		if (row.address_space != 0)
			opt.limits[RLIMIT_AS] = row.address_space;
		rf::Run r = rf::run_doc(row.doc, opt);
		EXPECT_EQ(r.err, write_error);
		EXPECT_EQ(r.status, 1);
	}
}

// Lines of the footnote section longer than a block: one that is no
// definition and one that defines a number nothing cites are dropped
// (the second told when its end is read, in its place among the blank
// lines), however long their digits; one that defines a cited number is
// kept whole.
TEST(Footnotes, LongLinesOfTheFootnoteSection)
{
	const std::string text(2 * block + block / 2, 't');
	const std::string zeros(block + 7, '0');
	struct {
		const char *name;
		std::string section, out, err;
	} rows[] = {
	    {"no definition", "\n" + text + "\n\n[1] one\n", "\n\n[1] one\n",
		""},
	    {"no reference at its start", "[" + text + "\n[1] one\n",
		"[1] one\n", ""},
	    {"digits not closed", "[12" + text + "\n[1] one\n", "[1] one\n",
		""},
	    {"a number nothing cites", "\n[9]" + text + "\n\n[1] one\n",
		"\n\n[1] one\n", "unreferenced footnote 9\n"},
	    {"a number nothing cites, in digits longer than a block",
		"[" + zeros + "9]" + text + "\n[1] one\n", "[1] one\n",
		"unreferenced footnote 9\n"},
	    {"digits longer than a block, not closed",
		"[" + zeros + "9" + text + "\n[1] one\n", "[1] one\n", ""},
	    {"a cited number", "[1]" + text + "\n", "[1]" + text + "\n", ""},
	    {"a cited number, in digits longer than a block",
		"[" + zeros + "1]" + text + "\n", "[1]" + text + "\n", ""},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Run r = rf::run_doc("A [1].\n@footnote:\n" + row.section);
		EXPECT_TRUE(r.out == "A [1].\n@footnote:\n" + row.out)
		    << "standard output differs";
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 0);
	}
}

// A read error inside a long line that is being dropped cuts the line,
// which is then not told as unreferenced.
TEST(HostPreload, ReadErrorInALongUnreferencedDefinition)
{
	const std::string head = "A [1].\n@footnote:\n";
	const std::string doc =
	    head + "[9]" + std::string(3 * block, 't') + "\n[1] one\n";
	rf::TempDir dir;
	std::string path = dir.file("doc.txt", doc);
	rf::Run r = rf::run({path}, rf::failing_reads(path, 2 * block));
	EXPECT_EQ(r.out, head + "[1]\n");
	EXPECT_EQ(r.err,
	    "renumber-footnotes: " + path +
		": Input/output error\nmissing footnote 1\n");
	EXPECT_EQ(r.status, 1);
}

// The host's builds with few footnotes render new numbers below 100 only:
// old numbers below 2^20 that get a new number from 100 on are kept as
// larger ones are, and every document reads as the plain model does.
TEST(HostBuild, NumbersPastTheRenderedOnesReadAsThePlainModel)
{
	std::string doc;
	for (size_t k = 0; k < 300; k++)
		doc += "[" + std::to_string(k * 37 % 301) + "] [" +
		    std::to_string((1u << 20) + k) + "] [0" +
		    std::to_string(k % 150) + "]\n";
	doc += "@footnote:\n";
	for (size_t k = 0; k < 320; k += 3)
		doc += "[" + std::to_string(k) + "] note " + std::to_string(k) +
		    "\n";
	rf::Expected x = rf::model(doc);
	rf::Options opt;
	opt.program = FEW_FOOTNOTES_TOOL_PATH;
	rf::Run r = rf::run_doc(doc, opt);
	EXPECT_TRUE(r.out == x.out) << "standard output differs";
	EXPECT_EQ(r.err, x.err);
	EXPECT_EQ(r.status, 0);
}

} // namespace
