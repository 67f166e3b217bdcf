// The body pass: references renumbered, the separator line, bytes kept.
#include <gtest/gtest.h>

#include "run_tool.hpp"

using namespace std::string_literals;

namespace
{

// Runs the tool on small documents and compares the whole of its standard output, its standard
// error and its exit status with exact expected text. Tables of rows go through check(); tests
// that need many numbers, extra arguments or standard input run the tool themselves and compare
// the results in place. The rows share no state, since each one is a separate run with its own
// numbering from 1.
struct Row {
	const char *name;
	// The rows fill these by position, so their order matters: three strings swapped would still
	// compile.
	std::string doc, out, err;
	// The rows leave this at 0: a missing or unreferenced footnote is reported on standard error,
	// but the run still succeeds.
	int status = 0;
};

// EXPECT rather than ASSERT lets one bad row report all its differences and the rows after it
// still run; the trace tells which row it was.
void check(const Row &row)
{
	SCOPED_TRACE(row.name);
	rf::Run r = rf::run_doc(row.doc);
	EXPECT_EQ(r.out, row.out);
	EXPECT_EQ(r.err, row.err);
	EXPECT_EQ(r.status, row.status);
}

// Each body line alone, followed by an empty footnote section, so the
// listing shows which numbers were given (all of them missing).
TEST(Body, ReferencesAreRenumberedInOrderOfFirstCitation)
{
	struct Line {
		std::string in, out;
		// How many distinct numbers the line cites, which is also how many entries the empty
		// section lists as missing.
		int footnotes;
	};
	// Numbers are compared without leading zeros, so [12] and [012] share 1 and [0], a number like
	// others, gets 2. Brackets holding anything but ASCII digits stay as they are.
	const Line lines[] = {
	    {"[3] and [3][5]", "[1] and [1][2]", 2},
	    {"A[12] B[012] C[0]", "A[1] B[1] C[2]", 2},
	    {"[] [ 3] [3 ] [x] [3", "[] [ 3] [3 ] [x] [3", 0},
	    {"[[4]", "[[1]", 1},
	    {"[4[5]", "[4[1]", 1},
	    {"[2]]", "[1]]", 1},
	    {"[100] [200] [100]", "[1] [2] [1]", 2},
	    {"[0000000000000000000007] and [7]", "[1] and [1]", 1},
	    {"text without brackets", "text without brackets", 0},
	    {"", "", 0},
	    {"[", "[", 0},
	    {"[[[[]]]]", "[[[[]]]]", 0},
	    {"[12a] [1x]", "[12a] [1x]", 0},
	    {"[-1] [+1] [1.5] [1,000]", "[-1] [+1] [1.5] [1,000]", 0},
	    {"\xd9\xa3 [\xd9\xa3] \xef\xbc\xbb"
	     "3\xef\xbc\xbd",
		"\xd9\xa3 [\xd9\xa3] \xef\xbc\xbb"
		"3\xef\xbc\xbd",
		0},
	    {"[5000] [1023] [1024] [5000]", "[1] [2] [3] [1]", 3},
	    {"[00000012] [12] [0012]", "[1] [1] [1]", 1},
	    {"[65535] [65536] [65535] [65536]", "[1] [2] [1] [2]", 2},
	    {"[9] " + std::string(40, 'x') + " [9]",
		"[1] " + std::string(40, 'x') + " [1]", 1},
	};
	for (const Line &line : lines) {
		// For "[3] and [3][5]" with two footnotes, the expected output ends in "[1]\n[2]\n" after
		// the separator, and standard error names 1 and 2 as missing.
		std::string out = line.out + "\n@footnote:\n", err;
		for (int k = 1; k <= line.footnotes; k++) {
			out += "[" + std::to_string(k) + "]\n";
			err += "missing footnote " + std::to_string(k) + "\n";
		}
		// The row's name only points into line.in, which outlives the call.
		check({line.in.c_str(), line.in + "\n@footnote:\n", out, err});
	}
}

TEST(Body, NumbersAreSharedAcrossLinesAndGrowLongerWithinALine)
{
	// Ten distinct references make '[7]' become '[10]': later references
	// on the same line are still found.
	std::string in = "[11][12][13][14][15][16][17][18][19] x\n"
			 "[7] y [7][11] [8]\n";
	// The numbers 11 to 19 take 1 to 9, so 7 is the tenth and 8 the eleventh, while the second
	// [11] gives 1 again.
	std::string out = "[1][2][3][4][5][6][7][8][9] x\n"
			  "[10] y [10][1] [11]\n";
	rf::Run r = rf::run_doc(in);
	std::string expected_out = out, expected_err;
	for (int k = 1; k <= 11; k++) {
		expected_out += "[" + std::to_string(k) + "]\n";
		expected_err += "missing footnote " + std::to_string(k) + "\n";
	}
	EXPECT_EQ(r.out, expected_out);
	EXPECT_EQ(r.err, expected_err);
	EXPECT_EQ(r.status, 0);
}

TEST(Body, SeparatorLine)
{
	// Without a separator, "[9] nine" is a body line and defines nothing, so 1 is still missing.
	// After the first separator, a second one is dropped from the output, and the later "[4]x"
	// replaces "[4] four".
	const Row rows[] = {
	    {"empty document", "", "", ""},
	    {"only the separator", "@footnote:\n", "@footnote:\n", ""},
	    {"separator without newline", "@footnote:", "@footnote:\n", ""},
	    {"separator last, without newline", "A[4]\n@footnote:",
		"A[1]\n@footnote:\n[1]\n", "missing footnote 1\n"},
	    {"separator keeps its text and its references",
		"A[4]\n@footnote: see [3]\n[4] four\n",
		"A[1]\n@footnote: see [3]\n[1] four\n", ""},
	    {"only the first separator counts",
		"A[4]\n@footnote:\n[4] four\n@footnote:\n[4]x\n",
		"A[1]\n@footnote:\n[1]x\n", ""},
	    {"look-alikes are body lines",
		" @footnote: [5]\n@footnote [6]\n@Footnote: [7]\n"
		"@FOOTNOTE: [8]\n@footnote;[9]\n@footnote:\n",
		" @footnote: [1]\n@footnote [2]\n@Footnote: [3]\n"
		"@FOOTNOTE: [4]\n@footnote;[5]\n@footnote:\n"
		"[1]\n[2]\n[3]\n[4]\n[5]\n",
		"missing footnote 1\nmissing footnote 2\nmissing footnote "
		"3\nmissing footnote 4\nmissing footnote 5\n"},
	    {"CR LF separator", "A[4]\r\n@footnote:\r\n[4] four\r\n",
		"A[1]\r\n@footnote:\r\n[1] four\r\n", ""},
	    {"no separator: all body, listing still runs",
		"A[9] B[8]\n[9] nine\n", "A[1] B[2]\n[1] nine\n[1]\n[2]\n",
		"missing footnote 1\nmissing footnote 2\n"},
	    {"last line without newline", "A[4] end", "A[1] end\n[1]\n",
		"missing footnote 1\n"},
	};
	for (const Row &row : rows)
		check(row);
}

// Digits at the document's very end are read one at a time; numbers of
// 19 digits are the longest kept by value, 20 the shortest kept by their
// digits, in references and in definitions alike.
TEST(Body, DigitsAtTheEndAndAroundTheLongestValue)
{
	// C has 20 digits, but without its leading zero it is A's number and shares 1. E is 2 to the
	// 64 and F one less; they must stay distinct, which a value wrapped to 64 bits would not
	// ensure. Definitions come out in the order of their new numbers, and unreferenced ones are
	// reported under their old numbers.
	const Row rows[] = {
	    {"a reference twice at the end, no final newline", "[12] [12]",
		"[1] [1]\n[1]\n", "missing footnote 1\n"},
	    {"nine digits at the end, no final newline", "x [123456789]",
		"x [1]\n[1]\n", "missing footnote 1\n"},
	    {"digits left open at the end", "[7] [12345678",
		"[1] [12345678\n[1]\n", "missing footnote 1\n"},
	    {"a cut definition is the last line", "x[12]\n@footnote:\n[12",
		"x[1]\n@footnote:\n[1]\n", "missing footnote 1\n"},
	    {"19 and 20 digits",
		"A[1234567890123456789] B[12345678901234567890] "
		"C[01234567890123456789] D[9999999999999999999] "
		"E[18446744073709551616] F[18446744073709551615]\n"
		"@footnote:\n[12345678901234567890] twenty\n"
		"[1234567890123456789] nineteen\n[9999999999999999999] nines\n"
		"[018446744073709551616] two to the 64\n"
		"[18446744073709551615] largest 64-bit\n"
		"[1234567890123456788] u\n[12345678901234567891] v\n",
		"A[1] B[2] C[1] D[3] E[4] F[5]\n@footnote:\n[1] nineteen\n"
		"[2] twenty\n[3] nines\n[4] two to the 64\n"
		"[5] largest 64-bit\n",
		"unreferenced footnote 1234567890123456788\n"
		"unreferenced footnote 12345678901234567891\n"},
	};
	for (const Row &row : rows)
		check(row);
}

TEST(Body, EveryOtherByteIsKept)
{
	// The s suffix keeps the bytes after a NUL; a plain literal would end the string at the first
	// one.
	const Row rows[] = {
	    {"NUL bytes", "a\0b[3]\0\n@footnote:\n[3]\0x\n"s,
		"a\0b[1]\0\n@footnote:\n[1]\0x\n"s, ""},
	    {"invalid UTF-8", "\xff\xfe[3]\x80\n@footnote:\n[3] \xc3\n",
		"\xff\xfe[1]\x80\n@footnote:\n[1] \xc3\n", ""},
	    {"bare CR", "a\rb[3]\r\r\n\r\n@footnote:\n[3]\r\n",
		"a\rb[1]\r\r\n\r\n@footnote:\n[1]\r\n", ""},
	    {"empty lines", "\n\n[3]\n\n@footnote:\n[3] x\n",
		"\n\n[1]\n\n@footnote:\n[1] x\n", ""},
	};
	for (const Row &row : rows)
		check(row);
}

TEST(Body, ExtraArgumentsAreIgnored)
{
	rf::TempDir dir;
	std::string doc = dir.file("doc.txt", "A[5]\n@footnote:\n[5] five\n");
	// Only the first argument names a document: "--help" prints no usage, "-" does not stand for
	// standard input, and the missing path causes no error.
	rf::Run r = rf::run({doc, "--help", "-", dir.path + "/missing"});
	EXPECT_EQ(r.out, "A[1]\n@footnote:\n[1] five\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Body, StandardInputIsNeverRead)
{
	rf::Options opt;
	// Were this read as part of the document, a second reference would show up in the output and
	// in the listing.
	opt.stdin_data = "B[9]\n";
	rf::Run r = rf::run_doc("A[5]\n", opt);
	EXPECT_EQ(r.out, "A[1]\n[1]\n");
	EXPECT_EQ(r.err, "missing footnote 1\n");
}

} // namespace
