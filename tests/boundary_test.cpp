// The document is read in blocks of RENUMBER_FOOTNOTES_BLOCK_SIZE bytes,
// the build's block size, which the first read asks for in full:
// references, separator lines and line ends cut by a block's end, and
// bytes at the very end of the buffers.
#include <gtest/gtest.h>

#include <algorithm>

#include "documents.hpp"
#include "model.hpp"
#include "run_tool.hpp"

namespace
{

constexpr size_t first_block = RENUMBER_FOOTNOTES_BLOCK_SIZE;

using rf::filler;

void expect_as_model(const std::string &doc)
{
	rf::Expected x = rf::model(doc);
	rf::Run r = rf::run_doc(doc);
	EXPECT_TRUE(r.out == x.out) << "standard output differs";
	EXPECT_EQ(r.err, x.err);
	EXPECT_EQ(r.status, 0);
}

TEST(Boundary, EveryCutAroundTheFirstBlocksEnd)
{
	// Each piece starts a few bytes before the first block's end and
	// ends a few bytes after it, at every offset.
	const char *const pieces[] = {
	    "[1234567]",
	    "[12345678901234]",
	    "[123",
	    "\n@footnote:\n[7] seven\n",
	    "\n@footnote:\r\n[7] seven\r\n",
	    "\n@footnote",
	    "\n@footnote:[7] a long separator line [7]\n[7] seven\n",
	    "\r\n\r\n",
	    "\n\n@x",
	};
	for (const char *piece : pieces) {
		std::string p = piece;
		for (size_t before = 0; before <= p.size(); before++) {
			SCOPED_TRACE(::testing::PrintToString(p) +
			    " cut after " + std::to_string(before) + " bytes");
			std::string doc = "[7] " +
			    filler(first_block - before - 4) + p +
			    " and [3]\n" + filler(100) +
			    "\n@footnote:\n[3] three\n[7] seven\n";
			expect_as_model(doc);
		}
	}
}

TEST(Boundary, BytesAtTheEndOfTheBuffers)
{
	struct {
		const char *name;
		std::string doc;
	} rows[] = {
	    {"'\\n' as the block's last byte, '@' the next block's first",
		filler(first_block - 1) + "\n@footnote:\n[7] x\n"},
	    {"'@' as the block's last byte after '\\n'",
		filler(first_block - 2) + "\n@footnote:\n[7] x\n"},
	    {"a reference that ends the first block exactly",
		"[7]" + filler(first_block - 6) + "[8]"},
	    {"a document that ends in a reference at the buffer's end",
		filler(first_block - 3) + "[8]"},
	    {"a document that fills the buffer and one byte more",
		filler(first_block) + "["},
	    {"a digit run longer than the buffer, closed",
		"[" + std::string(3 * first_block, '1') + "] [" +
		    std::string(3 * first_block, '1') + "]\n@footnote:\n[" +
		    std::string(3 * first_block, '1') + "] x\n"},
	    {"a digit run longer than the buffer, left open",
		"[" + std::string(3 * first_block, '0') + "x [5]\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		expect_as_model(row.doc);
	}
}

TEST(Boundary, KnownThenNewNumberAroundTheFirstBlocksEnd)
{
	// A number given before, then one given here for the first time, at
	// every offset from the first block's end (where the output buffer,
	// as large as a block, fills too): the new one is rendered with less
	// room left than its digits may need.
	for (size_t before = 0; before <= 12; before++) {
		SCOPED_TRACE("[1][2] starts " + std::to_string(before) +
		    " bytes before the block's end");
		expect_as_model("[1]" + filler(first_block - before - 3) +
		    "[1][2] [3]\n" + filler(100) +
		    "\n@footnote:\n[1] one\n[2] two\n[3] three\n");
	}
}

TEST(Boundary, CutDefinitionLastAroundTheFirstBlocksEnd)
{
	// The footnote section's last line, "[12" without ']' or '\n', ends
	// the document around the first block's end; the bytes after it in
	// the buffer are left over from before (a ']' among them), and must
	// not close it.
	const std::string head = "A[1] [12]\n@footnote:\n";
	const std::string last = "\n[12";
	for (size_t total = first_block - 2; total <= first_block + 2;
	     total++) {
		SCOPED_TRACE(std::to_string(total) + " bytes");
		expect_as_model(
		    head + filler(total - head.size() - last.size()) + last);
	}
}

TEST(Boundary, ShortLastBlockAfterLinesOfAtSigns)
{
	// The document begins with lines "@", so the buffer's bytes just past
	// a short last block, left over from the first, are '@' after '\n':
	// the search must not find them.
	// Forty lines, or as many as fit in a smaller first block with room
	// to spare. The search reads whole chunks of 64 bytes, so the tails
	// go past one.
	std::string start;
	for (size_t i = 0; i < std::min<size_t>(40, first_block / 2 - 4); i++)
		start += "@\n";
	for (size_t tail : {1u, 2u, 7u, 15u, 16u, 17u, 40u, 63u, 64u, 65u}) {
		SCOPED_TRACE(std::to_string(tail) + " bytes in the last block");
		expect_as_model(start + filler(first_block - start.size()) +
		    std::string(tail - 1, 'y') + "\n");
	}
}

// The bytes of a buffer past a short last block are left over from the
// block before, and must not be read as part of it. A digit run that the
// document's end cuts waits at the window's start: its bytes move to the
// buffer's front, and the bytes after it are left over from the first
// block's start, as its end left them.
TEST(Boundary, StaleBytesPastAShortLastBlock)
{
	struct {
		const char *name;
		std::string first, last;
	} rows[] = {
	    // The second block is "abc]x[12": the ']' stays right after the
	    // moved "[12".
	    {"regression: a ']' left over closed a digit run that the "
	     "document's end cut",
		"", "abc]x[12"},
	    // Here the bytes after the moved digits are "9]": reading one
	    // byte past them closes a reference [129].
	    {"digits read one at a time, one byte too far", "abc9]\n", "[12"},
	    // Seven digits, with "9]" after them: a word of eight bytes read
	    // where seven are left takes the 9 and closes the reference.
	    {"digits read eight at a time with seven left", "abcdefgh9]\n",
		"[1234567"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		std::string doc = row.first +
		    filler(first_block - row.first.size()) + row.last;
		rf::Run r = rf::run_doc(doc);
		EXPECT_TRUE(r.out == doc + "\n") << "standard output differs";
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
	}
}

} // namespace
