// The footnote pass and the listing; both streams on one descriptor.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "run_tool.hpp"

namespace
{

struct Row {
	const char *name;
	std::string section; // the lines after "A[7] B[3]\n@footnote:\n"
	std::string listing; // standard output after the separator line
	std::string err;
};

TEST(Footnotes, DefinitionsAreCollectedUnderTheirNewNumbers)
{
	const std::string head = "A[7] B[3]\n@footnote:\n";
	const std::string head_out = "A[1] B[2]\n@footnote:\n";
	const Row rows[] = {
	    {"reordered", "[3] three\n[7] seven\n", "[1] seven\n[2] three\n",
		""},
	    {"unreferenced and missing", "[9] nine\n[3] three\n",
		"[1]\n[2] three\n",
		"unreferenced footnote 9\nmissing footnote 1\n"},
	    {"leading zeros", "[07] seven\n[0003] three\n",
		"[1] seven\n[2] three\n", ""},
	    {"empty text is missing", "[7]\n[3] three\n", "[1]\n[2] three\n",
		"missing footnote 1\n"},
	    {"text without a space", "[7]seven\n[3]three\n",
		"[1]seven\n[2]three\n", ""},
	    {"later definition replaces", "[7] one\n[3] three\n[7] two\n",
		"[1] two\n[2] three\n", ""},
	    {"later empty definition empties", "[7] seven\n[3] x\n[7]\n",
		"[1]\n[2] x\n", "missing footnote 1\n"},
	    {"text keeps brackets", "[7]]x\n[3] see also [3] and [7]\n",
		"[1]]x\n[2] see also [3] and [7]\n", ""},
	    {"unreferenced values, each time",
		"[009] x\n[0] y\n[0] z\n[7] seven\n[3] three\n",
		"[1] seven\n[2] three\n",
		"unreferenced footnote 9\nunreferenced footnote 0\n"
		"unreferenced footnote 0\n"},
	    {"beyond the map", "[7] s\n[3] t\n[123456789] u\n[5000] v\n",
		"[1] s\n[2] t\n",
		"unreferenced footnote 123456789\nunreferenced footnote "
		"5000\n"},
	    {"blank lines echoed first", "\n[7] seven\n\n[3] three\n",
		"\n\n[1] seven\n[2] three\n", ""},
	    {"malformed lines dropped",
		"[]text\n[x] text\n[7 text\n[\n[12\n [7] text\n   \n\r\n"
		"continued\n@footnote:\n[3] three\n[7] seven\n",
		"[1] seven\n[2] three\n", ""},
	    {"CR LF keeps CR in text", "[7]\r\n[3] three\r\n",
		"[1]\r\n[2] three\r\n", ""},
	    {"last line without newline", "[3] three\n[7] seven",
		"[1] seven\n[2] three\n", ""},
	    // Around the lengths where a text stops fitting the listing's
	    // copy, and where its length stops fitting one byte.
	    {"texts of 31 and 32 bytes",
		"[7]" + std::string(31, 'a') + "\n[3]" + std::string(32, 'b') +
		    "\n",
		"[1]" + std::string(31, 'a') + "\n[2]" + std::string(32, 'b') +
		    "\n",
		""},
	    {"texts of 254 and 255 bytes",
		"[7]" + std::string(254, 'a') + "\n[3]" +
		    std::string(255, 'b') + "\n",
		"[1]" + std::string(254, 'a') + "\n[2]" +
		    std::string(255, 'b') + "\n",
		""},
	    {"a text of 256 bytes after one of 1",
		"[7]a\n[3]" + std::string(256, 'b') + "\n",
		"[1]a\n[2]" + std::string(256, 'b') + "\n", ""},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Run r = rf::run_doc(head + row.section);
		EXPECT_EQ(r.out, head_out + row.listing);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 0);
	}
}

TEST(Footnotes, BodyWithoutReferencesListsNothing)
{
	rf::Run r = rf::run_doc("plain\n@footnote:\n[1] one\n\n[2] two\n");
	EXPECT_EQ(r.out, "plain\n@footnote:\n\n");
	EXPECT_EQ(r.err, "unreferenced footnote 1\nunreferenced footnote 2\n");
	EXPECT_EQ(r.status, 0);
}

TEST(Footnotes, StreamsInterleaveInWriteOrder)
{
	// Blank lines and "unreferenced" lines as read; each "missing" line
	// right before its own list line.
	std::string doc = "A[1] B[2] C[3]\n@footnote:\n\n[8] x\n\n[9] y\n"
			  "[2] two\n\n";
	EXPECT_EQ(rf::run_doc_shared(doc),
	    "A[1] B[2] C[3]\n@footnote:\n\nunreferenced footnote 8\n\n"
	    "unreferenced footnote 9\n\nmissing footnote 1\n[1]\n[2] two\n"
	    "missing footnote 3\n[3]\n");
}

TEST(Footnotes, ManyFootnotesKeepOrderOnOneDescriptor)
{
	// Enough output to cross internal buffers between diagnostics.
	std::string doc, expected;
	const int n = 5000;
	for (int i = n; i >= 1; i--)
		doc += "line citing [" + std::to_string(i) + "]\n";
	doc += "@footnote:\n";
	for (int i = 1; i <= n; i++) {
		if (i % 7)
			doc += "[" + std::to_string(i) + "] note " +
			    std::to_string(i) + "\n";
		if (i % 1000 == 0)
			doc += "[99999" + std::to_string(i) + "] stray\n";
	}
	for (int k = 1; k <= n; k++)
		expected += "line citing [" + std::to_string(k) + "]\n";
	expected += "@footnote:\n";
	for (int i = 1000; i <= n; i += 1000)
		expected +=
		    "unreferenced footnote 99999" + std::to_string(i) + "\n";
	for (int k = 1; k <= n; k++) {
		int old = n + 1 - k;
		if (old % 7 == 0)
			expected += "missing footnote " + std::to_string(k) +
			    "\n[" + std::to_string(k) + "]\n";
		else
			expected += "[" + std::to_string(k) + "] note " +
			    std::to_string(old) + "\n";
	}
	EXPECT_EQ(rf::run_doc_shared(doc), expected);
}

TEST(Footnotes, TextsThatFillSeveralBlocksAreListedWhole)
{
	// Some 4 MiB of texts, cited in reverse, with a text longer than a
	// block among them.
	std::string doc, expected;
	const int n = 30000;
	auto text = [](int i) {
		return i == n / 2 ? std::string(3 << 20, 'L')
				  : " note " + std::to_string(i) + " " +
			std::string(static_cast<std::size_t>(100 + i % 50),
			    static_cast<char>('a' + i % 26));
	};
	for (int i = n; i >= 1; i--)
		doc += "[" + std::to_string(i) + "]\n";
	doc += "@footnote:\n";
	for (int i = 1; i <= n; i++)
		doc += "[" + std::to_string(i) + "]" + text(i) + "\n";
	for (int k = 1; k <= n; k++)
		expected += "[" + std::to_string(k) + "]\n";
	expected += "@footnote:\n";
	for (int k = 1; k <= n; k++)
		expected +=
		    "[" + std::to_string(k) + "]" + text(n + 1 - k) + "\n";
	rf::Run r = rf::run_doc(doc);
	EXPECT_TRUE(r.out == expected);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Footnotes, OldNumbersOfAnySizeAreComparedByValue)
{
	std::string doc =
	    "[4294967296] [004294967296] [0] [4294967295] "
	    "[18446744073709551617] [1048576] [1048575] "
	    "[00000000000000000000000000000000000000000]\n"
	    "@footnote:\n"
	    "[4294967296] a\n[4294967295] b\n[0] c\n"
	    "[018446744073709551617] d\n[18446744073709551616] e\n"
	    "[1048576] f\n[1048575] g\n[1048577] h\n"
	    "[99999999999999999999999999999999999] i\n";
	rf::Run r = rf::run_doc(doc);
	EXPECT_EQ(r.out,
	    "[1] [1] [2] [3] [4] [5] [6] [2]\n@footnote:\n"
	    "[1] a\n[2] c\n[3] b\n[4] d\n[5] f\n[6] g\n");
	EXPECT_EQ(r.err,
	    "unreferenced footnote 18446744073709551616\n"
	    "unreferenced footnote 1048577\n"
	    "unreferenced footnote "
	    "99999999999999999999999999999999999\n");
	EXPECT_EQ(r.status, 0);
}

// The suite HostMemory measures the peak memory of the process it
// starts, which under an emulator would be the emulator's.
TEST(HostMemory, HugeOldNumberCostsNoHugeMap)
{
	// A direct map for this number would fill 16 GiB. The tool's own
	// peak is measured by a small process that starts it: one forked
	// from here would be charged this process's memory.
	rf::TempDir dir;
	std::string doc = dir.file("doc.txt",
	    "[4294967294] [4294967295]\n@footnote:\n"
	    "[4294967295] b\n[4294967294] a\n");
	std::string report = dir.path + "/rss.txt";
	rf::Options opt;
	opt.program = PEAK_RSS_PATH;
	rf::Run r = rf::run({report, rf::tool_path(), doc}, opt);
	long peak_kib = 0;
	std::ifstream(report) >> peak_kib;
	EXPECT_GT(peak_kib, 0);
	EXPECT_LT(peak_kib, 256 * 1024);
	EXPECT_EQ(r.out, "[1] [2]\n@footnote:\n[1] a\n[2] b\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

// The same 16 MB of footnote texts, cited out of order, as texts of 8 KiB,
// as texts of 3000 and 100 bytes in turn, and as texts of 1000 bytes: the
// long ones must not leave room unused where the tool keeps texts (they
// took 1.37 times the memory of their texts where each filled a piece of
// its own only in part, and the mixed ones twice as much where the short
// ones after a long one did not take the room it left).
TEST(HostMemory, TextsOfSomeKiBTakeNoMoreMemoryThanShortOnes)
{
	rf::TempDir dir;
	// Texts of `length` and `other` bytes in turn.
	auto peak_kib_of = [&](size_t length, size_t other) {
		const size_t n = 32000000 / (length + other);
		std::string doc, listing;
		for (size_t i = 0; i < n; i++)
			doc += "[" + std::to_string(i * 7 % n + 1) + "]\n";
		doc += "@footnote:\n";
		for (size_t i = 1; i <= n; i++)
			doc += "[" + std::to_string(i) + "] " +
			    std::string(i % 2 ? length : other, 'x') + "\n";
		std::string report = dir.path + "/rss.txt";
		rf::Options opt;
		opt.program = PEAK_RSS_PATH;
		rf::Run r = rf::run(
		    {report, rf::tool_path(), dir.file("doc.txt", doc)}, opt);
		EXPECT_EQ(r.out.size(), doc.size());
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		long peak_kib = 0;
		std::ifstream(report) >> peak_kib;
		return peak_kib;
	};
	long short_texts = peak_kib_of(1000, 1000);
	EXPECT_GT(short_texts, 0);
	EXPECT_LT(peak_kib_of(8300, 8300), short_texts * 11 / 10);
	EXPECT_LT(peak_kib_of(3000, 100), short_texts * 11 / 10) << "mixed";
}

TEST(Footnotes, NumbersAroundTheDirectMapsEnd)
{
	// 1048576 is the first number past the direct map; 10485760 has the
	// same first seven digits.
	std::string doc =
	    "[1048575] [1048576] [10485760] [1048577] [01048576]\n"
	    "@footnote:\n[10485760] c\n[1048576] b\n"
	    "[1048575] a\n[1048577] d\n";
	rf::Run r = rf::run_doc(doc);
	EXPECT_EQ(r.out,
	    "[1] [2] [3] [4] [2]\n@footnote:\n[1] a\n[2] b\n[3] c\n[4] d\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Footnotes, NumberNeverCitedAmongAsManyLargeOnesAsTheFirstTableHolds)
{
	// The table for large numbers starts with 1024 slots and must never
	// fill: looking up a number that is not in a full one would never
	// end.
	const int n = 1024;
	std::string body, defined, out = "", listing;
	for (int i = 0; i < n; i++) {
		std::string old = std::to_string(2000000000 + i);
		body += "[" + old + "]";
		defined += "[" + old + "] n\n";
		out += "[" + std::to_string(i + 1) + "]";
		listing += "[" + std::to_string(i + 1) + "] n\n";
	}
	rf::Options opt;
	opt.limits[RLIMIT_CPU] = 20;
	rf::Run r = rf::run_doc(
	    body + "\n@footnote:\n[9999999999] stray\n" + defined, opt);
	EXPECT_TRUE(r.out == out + "\n@footnote:\n" + listing)
	    << "standard output differs";
	EXPECT_EQ(r.err, "unreferenced footnote 9999999999\n");
	EXPECT_EQ(r.status, 0);
}

TEST(Footnotes, NumbersThatCollideUnderAPlainHash)
{
	// Multiples of 2^40, which a hash by low bits would put in one slot;
	// cited in one order and defined in the other. Each lookup would then
	// go through all the numbers before it: the hundredth of a second
	// that the run takes under the sanitizers would be most of a minute,
	// far past the CPU limit.
	const int n = 100000;
	std::string doc, out, listing;
	for (int i = 1; i <= n; i++) {
		doc += "[" + std::to_string(std::uint64_t(i) << 40) + "]\n";
		out += "[" + std::to_string(i) + "]\n";
	}
	doc += "@footnote:\n";
	out += "@footnote:\n";
	for (int i = n; i >= 1; i--)
		doc += "[" + std::to_string(std::uint64_t(i) << 40) + "] n" +
		    std::to_string(i) + "\n";
	for (int k = 1; k <= n; k++)
		out +=
		    "[" + std::to_string(k) + "] n" + std::to_string(k) + "\n";
	rf::Options opt;
	opt.limits[RLIMIT_CPU] = 5;
	opt.limits[RLIMIT_CORE] = 0;
	rf::Run r = rf::run_doc(doc, opt);
	EXPECT_TRUE(r.out == out) << "standard output differs";
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0) << "128 + a signal, if over 128";
}

} // namespace
