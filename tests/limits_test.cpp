// The edges of what the tool holds: the usage it gives, the footnote
// count's end met on a full device, a closed descriptor with no room for
// its placeholder, and the sizes at which its tables change.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "documents.hpp"
#include "model.hpp"
#include "run_tool.hpp"

namespace
{

constexpr size_t block = RENUMBER_FOOTNOTES_BLOCK_SIZE;
constexpr std::uint64_t direct_map_end = RENUMBER_FOOTNOTES_DIRECT_MAP_END;

const std::string usage =
    "usage: renumber-footnotes FILE\n"
    "For standard input, give /dev/stdin as FILE. The manual: man "
    "renumber-footnotes\n";

// Standard output is never where the usage goes, so neither a full device
// nor a closed descriptor there changes it.
TEST(Limits, UsageWhateverStandardOutputIs)
{
	struct {
		const char *name;
		rf::Stdout to;
	} rows[] = {
	    {"a full device", rf::Stdout::dev_full},
	    {"closed", rf::Stdout::closed},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Options opt;
		opt.stdout_to = row.to;
		rf::Run r = rf::run({}, opt);
		EXPECT_EQ(r.err, usage);
		EXPECT_EQ(r.status, 2);
	}
}

const std::string write_error =
    "renumber-footnotes: write error: No space left on device\n";

// The tool with few footnotes, standard output on a full device.
rf::Run run_few_on_full_device(const std::string &path)
{
	rf::Options opt;
	opt.program = FEW_FOOTNOTES_TOOL_PATH;
	opt.stdout_to = rf::Stdout::dev_full;
	return rf::run({path}, opt);
}

// The whole document fits in the first block, so nothing is written
// before the count ends: the output then written fails, and the limit is
// told after the write error. Diagnostics of the document are not told
// once output has failed.
TEST(HostBuild, FootnoteLimitBeforeTheFirstWriteOnAFullDevice)
{
	const size_t limit = TEST_FOOTNOTE_LIMIT;
	const std::string over = rf::see_lines(1, limit + 1);
	if (over.size() > block)
		GTEST_SKIP() << "references to " << limit + 1
			     << " numbers need more than a block of " << block
			     << " bytes, and the first write fails before "
				"the limit (WriteErrorBeforeTheFootnoteLimit)";
	struct {
		const char *name;
		std::string doc;
		bool too_many;
	} rows[] = {
	    {"as many as the count holds",
		rf::see_lines(1, limit) + "@footnote:\n[1] one\n[5000] stray\n",
		false},
	    {"one more", over, true},
	    {"one more, with a footnote section after it",
		over + "@footnote:\n[1] one\n[5000] stray\n", true},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::TempDir dir;
		std::string path = dir.file("doc.txt", row.doc);
		rf::Run r = run_few_on_full_device(path);
		EXPECT_EQ(r.err,
		    write_error +
			(row.too_many ? "renumber-footnotes: " + path +
				    ": too many footnotes\n"
				      : ""));
		EXPECT_EQ(r.status, 1);
	}
}

// The first write fails blocks before the reference that needs one more
// number than the count holds: reading ends with the block at hand, and
// the limit is never reached, so the write error is all that is told.
TEST(HostBuild, WriteErrorBeforeTheFootnoteLimit)
{
	const size_t limit = TEST_FOOTNOTE_LIMIT;
	std::string repeated;
	while (repeated.size() < 3 * block)
		repeated += rf::see_lines(1, 1);
	struct {
		const char *name;
		std::string doc;
	} rows[] = {
	    {"after lines of filler",
		rf::filler_lines(3 * block) + rf::see_lines(1, limit + 1)},
	    {"after a number cited again and again",
		rf::see_lines(1, limit - 1) + repeated +
		    rf::see_lines(limit, limit + 1) + "@footnote:\n[1] one\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::TempDir dir;
		rf::Run r =
		    run_few_on_full_device(dir.file("doc.txt", row.doc));
		EXPECT_EQ(r.err, write_error);
		EXPECT_EQ(r.status, 1);
	}
}

// A standard descriptor closed at the start gets the reading end of a
// pipe; with standard output closed and no descriptor past 2 allowed, the
// pipe cannot be made, and the run ends at once with status 1 and nothing
// told, before the document is looked at. Run without the sanitizers,
// whose runtime, with a descriptor that low closed and no other free,
// loops for ever as it starts.
TEST(HostBuild, ClosedStandardOutputWithNoRoomForItsPlaceholder)
{
	const std::string doc = "A[5] B[6]\n@footnote:\n[5] five\n[9] nine\n";
	struct {
		const char *name, *file;
	} rows[] = {
	    {"a document", "doc.txt"},
	    {"an empty document", "empty.txt"},
	    {"a document that does not exist", "missing.txt"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::TempDir dir;
		dir.file("doc.txt", doc);
		dir.file("empty.txt", "");
		rf::Options opt;
		opt.program = UNSANITIZED_TOOL_PATH;
		opt.stdout_to = rf::Stdout::closed;
		opt.limits[RLIMIT_NOFILE] = 3;
		rf::Run r = rf::run({dir.path + "/" + row.file}, opt);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 1);
		std::ifstream in(dir.path + "/doc.txt", std::ios::binary);
		EXPECT_EQ(
		    std::string(std::istreambuf_iterator<char>(in), {}), doc);
	}
}

// A placeholder's pipe keeps only its reading end: with standard input
// closed and one descriptor past 2 allowed, that one is left for the
// document. Run without the sanitizers, whose leak check at the end needs
// descriptors of its own.
TEST(HostBuild, ClosedStandardInputWithRoomForTheDocumentAlone)
{
	const std::string doc = "A[5] B[6]\n@footnote:\n[5] five\n[9] nine\n";
	struct {
		const char *name;
		rf::Stdout to;
		std::string out, err;
		int status;
	} rows[] = {
	    {"standard input closed", rf::Stdout::pipe,
		"A[1] B[2]\n@footnote:\n[1] five\n[2]\n",
		"unreferenced footnote 9\nmissing footnote 2\n", 0},
	    {"standard input and output closed", rf::Stdout::closed, "",
		"renumber-footnotes: write error: Bad file descriptor\n", 1},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Options opt;
		opt.program = UNSANITIZED_TOOL_PATH;
		opt.stdin_closed = true;
		opt.stdout_to = row.to;
		opt.limits[RLIMIT_NOFILE] = 4;
		rf::Run r = rf::run_doc(doc, opt);
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
	}
}

void expect_as_model(const std::string &doc)
{
	rf::Expected x = rf::model(doc);
	rf::Run r = rf::run_doc(doc);
	EXPECT_TRUE(r.out == x.out) << "standard output differs";
	EXPECT_TRUE(r.err == x.err)
	    << "standard error differs: " << r.err.substr(0, 300);
	EXPECT_EQ(r.status, 0);
}

// With 40,000 numbers of 2^20 and more, the hashed table is large enough
// for the footnote pass to look ahead for the numbers of the definitions
// to come; the lines between them, blank or not definitions, must be gone
// past, or the pass would never end.
TEST(Limits, FootnotePassMovesPastLinesThatAreNotDefinitions)
{
	const size_t n = 40000;
	std::string body, section = "@footnote:\n";
	for (size_t i = 0; i < n; i++)
		body += "See [" + std::to_string((1u << 20) + 3 * i) + "].\n";
	for (size_t i = n; i-- > 0;) {
		std::string old = std::to_string((1u << 20) + 3 * i);
		section += "[" + old + "] note " + std::to_string(i) + "\n\n";
		if (i % 97 == 0)
			section += "not a definition\n[" + old + "\n[" + old +
			    "x] y\n[]\n [" + old + "] indented\n[" +
			    std::to_string((1u << 20) + 3 * i + 1) +
			    "] stray\n\n\n";
	}
	expect_as_model(body + section);
}

// `count` distinct numbers from `first` on, one a line, each `step` more
// than the one before; then the first and the last two again, a new
// small one among them; then a footnote section that defines every
// third, last first, and one never cited.
std::string distinct_numbers(
    size_t count, std::uint64_t first, std::uint64_t step)
{
	auto old = [&](size_t i) { return std::to_string(first + i * step); };
	std::string doc;
	for (size_t i = 0; i < count; i++)
		doc += "[" + old(i) + "]\n";
	doc += "Again [" + old(0) + "] [" + old(count - 1) + "] [7] [" +
	    old(count - 2) + "]\n@footnote:\n[" + old(count) + "] stray\n";
	for (size_t i = count; i-- > 0;)
		if (i % 3 == 0 || i + 2 >= count)
			doc += "[" + old(i) + "] n" + std::to_string(i) + "\n";
	return doc + "[7] seven\n";
}

// Small numbers, then `large` (each as written), then small numbers old
// and new and `large` again, and a footnote section that defines them as
// `defined` writes them.
std::string around(const std::vector<std::string> &large,
    const std::vector<std::string> &defined)
{
	std::string doc = "Small [5] and [3] and [5].\n";
	for (auto &n : large)
		doc += "Large [" + n + "].\n";
	doc += "Again [5] [7] [3]";
	for (auto &n : large)
		doc += " [" + n + "]";
	doc += " [9] [8]\n@footnote:\n[3] three\n[9] nine\n";
	for (auto &n : defined)
		doc += "[" + n + "] large " + n + "\n";
	return doc + "[11] eleven\n[7] seven\n";
}

std::string around(const std::vector<std::string> &large)
{
	return around(large, large);
}

// `count` distinct footnotes: old numbers 2, 4, 6..., so that they run
// from below 2^16 to above it; then the last ones and the first again, and
// a footnote section that defines all but every 1000th, last first, one
// of them twice.
std::string many_footnotes(size_t count)
{
	auto old = [](size_t i) { return std::to_string(2 * (i + 1)); };
	std::string doc;
	for (size_t i = 0; i < count; i++)
		doc += "A[" + old(i) + "]\n";
	doc += "Again [" + old(count - 1) + "] [" + old(count - 2) + "] [" +
	    old(0) + "]\n@footnote:\n[" + old(count - 1) + "] first\n";
	for (size_t i = count; i-- > 0;)
		if (i % 1000 != 999)
			doc += "[" + old(i) + "] n" + std::to_string(i) + "\n";
	return doc;
}

// The number 2^18 - 1, then 50 small numbers in some 250 bytes, then
// `hashed_numbers` numbers from the direct map's end on as
// distinct_numbers gives them: a large rendered table, and hashed numbers
// met while the hashed table is still empty.
std::string hashed_after_a_large_direct_map(size_t hashed_numbers)
{
	std::string doc = "[" + std::to_string((1 << 18) - 1) + "]\n";
	for (int i = 1; i <= 50; i++)
		doc += "[" + std::to_string(i) + "]\n";
	return doc + distinct_numbers(hashed_numbers, direct_map_end, 7);
}

// Each row reaches, or stops just short of, a size at which one of the
// tool's tables changes how it keeps numbers, as the build gives them;
// the two sides must read as the plain model does.
TEST(Limits, EachSideOfEveryTableSize)
{
	constexpr std::uint64_t first = RENUMBER_FOOTNOTES_FIRST_TABLE_SIZE;
	constexpr std::uint64_t map_end = direct_map_end;
	auto n = [](std::uint64_t v) { return std::to_string(v); };
	struct {
		const char *name;
		std::string doc;
	} rows[] = {
	    // The rendered table starts with `first` entries and grows to
	    // the power of two past the largest number cited; from 4 MiB
	    // (2^19 entries) it asks for huge pages.
	    {"rendered table's first size", around({n(first - 1)})},
	    {"rendered table past its first size",
		around({n(first - 1), n(first), "0" + n(first)})},
	    {"rendered table of 2^18 entries", around({n((1 << 18) - 1)})},
	    {"rendered table of 2^19 entries",
		around({n(1 << 18), n((1 << 18) - 1)},
		    {n((1 << 18) + 1), "0" + n(1 << 18)})},
	    // Numbers from the direct map's end on are hashed.
	    {"direct map's last number", around({n(map_end - 1)})},
	    {"first hashed number", around({n(map_end)})},
	    {"either side of the direct map's end",
		around({n(map_end), n(map_end - 1), "0" + n(map_end),
			   n(map_end + 1)},
		    {"00" + n(map_end), n(map_end + 1), n(map_end - 1)})},
	    // The hashed table starts with `first` slots, is kept at most
	    // half full, and grows four times while small.
	    {"hashed table full", distinct_numbers(first / 2, map_end, 7)},
	    {"hashed table grown once",
		distinct_numbers(first / 2 + 1, map_end, 7)},
	    {"hashed table full again",
		distinct_numbers(2 * first, map_end, 7)},
	    {"hashed table grown twice",
		distinct_numbers(2 * first + 1, map_end, 7)},
	    {"hashed table grown thrice",
		distinct_numbers(8 * first + 1, map_end, 7)},
	    {"hashed numbers after a large rendered table",
		hashed_after_a_large_direct_map(16385)},
	    // Many footnotes, small and hashed.
	    {"65536 footnotes", many_footnotes(65536)},
	    {"65537 footnotes", many_footnotes(65537)},
	    {"65537 footnotes of hashed numbers",
		distinct_numbers(65537, 1u << 31, 3)},
	    // 19 digits fit 64 bits; longer runs are kept by their digits
	    // without leading zeros.
	    {"19 and 20 digits",
		around({"9999999999999999999", "10000000000000000000",
			   "18446744073709551615", "18446744073709551616"},
		    {"09999999999999999999", "010000000000000000000",
			"18446744073709551616", "18446744073709551615"})},
	    {"leading zeros across 19 and 20 digits",
		around({"0000000000000000001", "00000000000000000001",
			   "01234567890123456789", "1234567890123456789",
			   "012345678901234567890", "00000000000000000000", "0",
			   "12345678901234567890"},
		    {"1", "000001234567890123456789", "0000000000000000000",
			"0012345678901234567890", "099999999999999999999"})},
	    // The notes are kept in buckets of at least
	    // RENUMBER_FOOTNOTES_NOTES_SPAN new numbers.
	    {"a bucket of notes",
		many_footnotes(RENUMBER_FOOTNOTES_NOTES_SPAN)},
	    {"a bucket of notes and one more",
		many_footnotes(RENUMBER_FOOTNOTES_NOTES_SPAN + 1)},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		expect_as_model(row.doc);
	}
}

} // namespace
