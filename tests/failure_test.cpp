// Usage errors, documents that cannot be read, output that cannot be
// written: each is one line on standard error and a non-zero status.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "documents.hpp"
#include "model.hpp"
#include "run_tool.hpp"

namespace
{

TEST(Failure, NoPathIsAUsageError)
{
	rf::Run r = rf::run({});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err,
	    "usage: renumber-footnotes FILE\n"
	    "For standard input, give /dev/stdin as FILE. The manual: man "
	    "renumber-footnotes\n");
	EXPECT_EQ(r.status, 2);
}

TEST(Failure, DocumentThatCannotBeOpened)
{
	rf::TempDir dir;
	std::string missing = dir.path + "/missing.txt";
	std::string loop = dir.path + "/loop";
	ASSERT_EQ(symlink((loop + "2").c_str(), loop.c_str()), 0);
	ASSERT_EQ(symlink(loop.c_str(), (loop + "2").c_str()), 0);
	struct {
		std::string path, reason;
	} rows[] = {
	    {missing, "No such file or directory"},
	    {"", "No such file or directory"},
	    {"-", "No such file or directory"},
	    {loop, "Too many levels of symbolic links"},
	    {dir.path + "/missing/doc", "No such file or directory"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.path);
		rf::Run r = rf::run({row.path});
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err,
		    "renumber-footnotes: " + row.path + ": " + row.reason +
			"\n");
		EXPECT_EQ(r.status, 1);
	}
}

// The tool run as user nobody (uid and gid 65534) with `args` after it.
rf::Run run_as_nobody(
    const std::string &tool, const std::vector<std::string> &args)
{
	rf::Options opt;
	opt.program = "/usr/bin/setpriv";
	std::vector<std::string> all = {
	    "--reuid=65534", "--regid=65534", "--clear-groups", tool};
	all.insert(all.end(), args.begin(), args.end());
	return rf::run(all, opt);
}

TEST(Failure, DocumentWithoutReadPermission)
{
	rf::TempDir dir;
	std::string doc = dir.file("secret.txt", "A[1]\n");
	ASSERT_EQ(chmod(doc.c_str(), 0), 0);
	ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
	rf::Run r;
	if (geteuid() == 0) {
		// Root reads anything: run as nobody instead, who may not
		// reach the tool where it was built (a clone in /root, say):
		// then a copy of it in the document's folder, if that runs.
		if (access("/usr/bin/setpriv", X_OK) != 0)
			GTEST_SKIP() << "setpriv is needed to drop root";
		std::string tool = rf::tool_path();
		auto runs = [](const rf::Run &usage) {
			return usage.status == 2 &&
			    usage.err ==
			    "usage: renumber-footnotes FILE\n"
			    "For standard input, give /dev/stdin as "
			    "FILE. The manual: man renumber-footnotes\n";
		};
		rf::Run usage = run_as_nobody(tool, {});
		if (!runs(usage)) {
			std::ifstream in(tool, std::ios::binary);
			std::string bytes(
			    std::istreambuf_iterator<char>(in), {});
			tool = dir.file("renumber-footnotes", bytes);
			ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
			usage = run_as_nobody(tool, {});
			if (!runs(usage))
				GTEST_SKIP()
				    << "user nobody cannot run the tool "
				       "or a copy of it: "
				    << usage.err;
		}
		r = run_as_nobody(tool, {doc});
	} else {
		r = rf::run({doc});
	}
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(
	    r.err, "renumber-footnotes: " + doc + ": Permission denied\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Failure, DirectoryAsDocumentIsAReadError)
{
	rf::TempDir dir;
	rf::Run r = rf::run({dir.path});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(
	    r.err, "renumber-footnotes: " + dir.path + ": Is a directory\n");
	EXPECT_EQ(r.status, 1);
}

// Standard output that cannot be written, and the reason the tool gives.
const struct {
	const char *name;
	rf::Stdout to;
	std::string reason;
} write_failures[] = {
    {"full device", rf::Stdout::dev_full, "No space left on device"},
    {"closed descriptor", rf::Stdout::closed, "Bad file descriptor"},
    {"reader gone, SIGPIPE ignored", rf::Stdout::broken_pipe, "Broken pipe"},
};

TEST(Failure, WriteErrors)
{
	const std::string docs[] = {
	    "A[1]\n",                     // fails only when flushed at the end
	    "A[1]\n@footnote:\n[9] x\n",  // before a diagnostic
	    rf::prose(100000, 50),        // fails in the middle of the body
	    "A[1] [2] [3]\n@footnote:\n", // with diagnostics to follow
	};
	for (auto &row : write_failures) {
		for (size_t i = 0; i < std::size(docs); i++) {
			SCOPED_TRACE(std::string(row.name) + ", document " +
			    std::to_string(i));
			rf::Options opt;
			opt.stdout_to = row.to;
			opt.ignore_sigpipe = true;
			rf::Run r = rf::run_doc(docs[i], opt);
			EXPECT_EQ(r.err,
			    "renumber-footnotes: write error: " + row.reason +
				"\n");
			EXPECT_EQ(r.status, 1);
		}
	}
}

TEST(Failure, NothingWrittenToAClosedDescriptorIsNoError)
{
	rf::Options opt;
	opt.stdout_to = rf::Stdout::closed;
	rf::Run r = rf::run_doc("", opt);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Failure, BrokenPipeWithDefaultSigpipeKillsQuietly)
{
	// Written at the end, and, the second, beside the reading.
	for (size_t lines : {size_t{1000}, size_t{100000}}) {
		SCOPED_TRACE(lines);
		rf::Options opt;
		opt.stdout_to = rf::Stdout::broken_pipe;
		rf::Run r = rf::run_doc(rf::prose(lines, 50), opt);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 128 + SIGPIPE);
	}
}

TEST(Failure, WriteThatStoresOnlyPart)
{
	// A file size limit of 1 KiB, SIGXFSZ ignored: the first write stores
	// 1024 bytes and says so, the next one fails.
	const std::string docs[] = {
	    rf::prose(60, 50),     // written at the end, in one piece
	    rf::prose(100000, 50), // written while the document is read
	};
	for (size_t i = 0; i < std::size(docs); i++) {
		SCOPED_TRACE("document " + std::to_string(i));
		rf::TempDir dir;
		rf::Options opt;
		opt.stdout_to = rf::Stdout::file;
		opt.stdout_file = dir.path + "/out.txt";
		opt.ignore_sigxfsz = true;
		opt.limits[RLIMIT_FSIZE] = 1024;
		rf::Run r = rf::run({dir.file("doc.txt", docs[i])}, opt);
		std::ifstream in(opt.stdout_file, std::ios::binary);
		std::string out(std::istreambuf_iterator<char>(in), {});
		EXPECT_EQ(out, rf::model(docs[i]).out.substr(0, 1024));
		EXPECT_EQ(
		    r.err, "renumber-footnotes: write error: File too large\n");
		EXPECT_EQ(r.status, 1);
	}
}

TEST(Failure, WriteErrorWhileTheInputNeverEnds)
{
	for (auto &row : write_failures) {
		SCOPED_TRACE(row.name);
		rf::Options opt;
		opt.stdout_to = row.to;
		opt.ignore_sigpipe = true;
		// Ends a tool that would read for ever.
		opt.limits[RLIMIT_CPU] = 20;
		rf::Run r = rf::run({"/dev/zero"}, opt);
		EXPECT_EQ(r.err,
		    "renumber-footnotes: write error: " + row.reason + "\n");
		EXPECT_EQ(r.status, 1);
	}
}

// Standard output a non-blocking pipe that nobody reads: once it is full,
// a write fails with EAGAIN, which is a write error like any other, not a
// reason to try again: the tool would spin until the CPU limit kills it.
TEST(Failure, WriteErrorOnAFullNonBlockingPipe)
{
	// Each gives more output than the pipe holds, a page however large.
	struct {
		const char *name;
		std::string doc;
	} rows[] = {
	    {"written at the end", rf::prose(20000, 50)},
	    {"written while the document is read", rf::prose(100000, 50)},
	    {"with diagnostics to follow",
		"A[1] [2] [3]\n" + rf::filler_lines(2 << 20) +
		    "@footnote:\n[9] nine\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::TempDir dir;
		rf::Options opt;
		opt.stdout_to = rf::Stdout::nonblocking_pipe;
		opt.limits[RLIMIT_CPU] = 5;
		opt.limits[RLIMIT_CORE] = 0;
		int out_fd, err_fd, in_fd;
		pid_t pid = rf::start(
		    {dir.file("doc.txt", row.doc)}, opt, out_fd, err_fd, in_fd);
		close(in_fd);
		// Standard output is held open, and never read, until the
		// tool has ended.
		rf::Run r;
		rf::drain(-1, err_fd, r.out, r.err);
		r.status = rf::wait_status(pid);
		close(out_fd);
		EXPECT_EQ(r.err,
		    "renumber-footnotes: write error: Resource temporarily "
		    "unavailable\n");
		EXPECT_EQ(r.status, 1) << "128 + a signal, if over 128";
	}
}

// Regression rows for the wait at a block's end: once output has failed,
// reading ends, and a candidate that waited for the next block must be
// settled by what is there, or the tool would wait for ever. The output
// buffer fills in the first block and is written, and fails, in the
// second, whose end cuts the candidate.
TEST(Failure, WriteErrorWhileACandidateWaitsForTheNextBlock)
{
	constexpr size_t block = RENUMBER_FOOTNOTES_BLOCK_SIZE;
	const std::string lines = rf::filler_lines(2 * block - 6);
	struct {
		const char *name;
		std::string doc;
	} rows[] = {
	    {"a digit run", lines + "[" + std::string(block, '7') + "]\n"},
	    {"the separator's marker", lines + "@footnote:\n[1] x\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Options opt;
		opt.stdout_to = rf::Stdout::dev_full;
		opt.limits[RLIMIT_CPU] = 20;
		rf::Run r = rf::run_doc(row.doc, opt);
		EXPECT_EQ(r.err,
		    "renumber-footnotes: write error: No space left on "
		    "device\n");
		EXPECT_EQ(r.status, 1);
	}
}

// What no allocation can hold ends the run at once: the whole lines
// before it are written, then the one message, and nothing else. Run
// without the sanitizers, under an address-space limit that the
// document's first lines fit in easily. The tests in the suite HostBuild
// run the host's other builds of the tool, whatever RENUMBER_FOOTNOTES
// says.
TEST(HostBuild, OutOfMemory)
{
	constexpr rlim_t limit = 32 << 20;
	const std::string lines = rf::prose(1000, 50);
	const std::string lines_out = rf::prose(1000, 50, 1);
	const std::string huge(40 << 20, '7');
	std::string large_numbers, large_numbers_out;
	for (size_t i = 0; i < 1000000; i++) {
		large_numbers += "[" +
		    std::to_string(10000000 + std::uint64_t{i} * 999983) +
		    "]\n";
		large_numbers_out += "[" + std::to_string(i + 1) + "]\n";
	}
	std::string redefined;
	for (size_t i = 0; i < 40000; i++)
		redefined += "[1] " + std::string(1000, 'n') + "\n";
	struct {
		const char *name;
		std::string doc;
		std::string out;
		bool lines_may_end_sooner;
	} rows[] = {
	    // A line longer than a block is handled, and written, in part.
	    {"a huge digit run in the body",
		lines + "See [" + huge + "] and [3].\n@footnote:\n[3] x\n",
		lines_out + "See \n", false},
	    {"a huge footnote line",
		lines + "@footnote:\n\n[3] " + huge + "\n[0] zero\n",
		lines_out + "@footnote:\n\n", false},
	    // Which line the table outgrows the limit in is the program's
	    // affair; each line before it is written.
	    {"a million large numbers", large_numbers, large_numbers_out, true},
	    // The texts of a footnote defined again and again are kept in
	    // memory that new gives: it runs out there.
	    {"a footnote's texts, defined 40,000 times",
		"A[1]\n@footnote:\n" + redefined, "A[1]\n@footnote:\n", false},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::TempDir dir;
		std::string path = dir.file("doc.txt", row.doc);
		rf::Options opt;
		opt.program = UNSANITIZED_TOOL_PATH;
		opt.limits[RLIMIT_AS] = limit;
		opt.limits[RLIMIT_CORE] = 0;
		rf::Run r = rf::run({path}, opt);
		if (row.lines_may_end_sooner) {
			EXPECT_LT(r.out.size(), row.out.size());
			EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
			EXPECT_TRUE(
			    row.out.compare(0, r.out.size(), r.out) == 0)
			    << "standard output differs";
		} else {
			EXPECT_EQ(r.out, row.out);
		}
		EXPECT_EQ(r.err,
		    "renumber-footnotes: " + path +
			": Cannot allocate memory\n");
		EXPECT_EQ(r.status, 1) << "128 + a signal, if over 128";
	}
}

// A line of many blocks is handled, and written, a block or so at a time,
// not held whole, and a footnote-section line that is dropped is dropped
// as it is read: they pass, without the sanitizers, under an address-space
// limit (ulimit -v 40000) that holds less than one of them.
TEST(HostBuild, LinesLongerThanMemoryAllows)
{
	if (RENUMBER_FOOTNOTES_BLOCK_SIZE < 4096)
		GTEST_SKIP() << "blocks of " << RENUMBER_FOOTNOTES_BLOCK_SIZE
			     << " bytes take millions of reads and writes "
				"for these lines: seconds, for what large "
				"blocks show as well";
	constexpr rlim_t limit = rlim_t{40000} << 10;
	const std::string text(64 << 20, 's');
	struct {
		const char *name;
		std::string doc, out, err;
	} rows[] = {
	    {"a separator line", "a [5]\n@footnote:" + text + "\n[5] x\n",
		"a [1]\n@footnote:" + text + "\n[1] x\n", ""},
	    {"a body line", "a [5]" + text + " [5]\n@footnote:\n[5] x\n",
		"a [1]" + text + " [1]\n@footnote:\n[1] x\n", ""},
	    {"footnote-section lines that are dropped",
		"a [1]\n@footnote:\n" + text + "\n[9]" + text + "\n[1] one\n",
		"a [1]\n@footnote:\n[1] one\n", "unreferenced footnote 9\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Options opt;
		opt.program = UNSANITIZED_TOOL_PATH;
		opt.limits[RLIMIT_AS] = limit;
		opt.limits[RLIMIT_CORE] = 0;
		rf::Run r = rf::run_doc(row.doc, opt);
		EXPECT_TRUE(r.out == row.out) << "standard output differs";
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 0);
	}
}

// The test build's footnote count ends at TEST_FOOTNOTE_LIMIT: that many
// distinct numbers work; the reference that needs one more ends the run
// before its line is written, even a line shorter than a block whose
// output has grown past a block.
TEST(HostBuild, TooManyFootnotes)
{
	const size_t limit = TEST_FOOTNOTE_LIMIT;
	std::string cited, cited_out;
	for (size_t k = 1; k <= limit; k++) {
		cited += "Note [" + std::to_string(7 * k) + "] here.\n";
		cited_out += "Note [" + std::to_string(k) + "] here.\n";
	}
	const std::string next = std::to_string(7 * (limit + 1));
	std::string listing = "[1] seven\n", missing;
	for (size_t k = 2; k <= limit; k++) {
		listing += "[" + std::to_string(k) + "]\n";
		missing += "missing footnote " + std::to_string(k) + "\n";
	}
	const std::string too_many = "too many footnotes";
	// 2^18 - 1 makes the rendered table large, and a first citation grows
	// it; `limit` - 1 numbers after it fill the count.
	std::string after_large = "Large [262143] here.\n",
		    after_large_out = "Large [1] here.\n";
	for (size_t k = 1; k < limit; k++) {
		after_large += "Note [" + std::to_string(7 * k) + "] here.\n";
		after_large_out +=
		    "Note [" + std::to_string(k + 1) + "] here.\n";
	}
	std::string grown;
	while (grown.size() + 3 + 7 < RENUMBER_FOOTNOTES_BLOCK_SIZE)
		grown += "[5]";
	grown += " [7777]\n";
	struct {
		const char *name;
		std::string doc, out, err;
	} rows[] = {
	    {"as many as the count holds",
		cited + "again [7] [" + std::to_string(7 * limit) +
		    "]\n@footnote:\n[7] seven\n",
		cited_out + "again [1] [" + std::to_string(limit) +
		    "]\n@footnote:\n" + listing,
		missing},
	    {"one more",
		cited + "again [7] and [" + next +
		    "] here\nmore\n@footnote:\n[7] seven\n",
		cited_out, too_many},
	    {"one more, with the direct map large",
		after_large + "again [7] and [" + next +
		    "] here\nmore\n@footnote:\n[7] seven\n",
		after_large_out, too_many},
	    // "[5]" put out as "[1000]", then the 1,001st number.
	    {"one more, at the end of a line grown past a block",
		rf::see_lines(limit + 1, 2 * limit - 1) + grown,
		rf::see_lines(1, limit - 1), too_many},
	    {"one more, at the end of a line grown past a block, then more",
		rf::see_lines(limit + 1, 2 * limit - 1) + grown +
		    rf::see_lines(1, 3),
		rf::see_lines(1, limit - 1), too_many},
	    {"one more in a definition's number only",
		cited + "@footnote:\n[7] seven\n[" + next + "] x\n",
		cited_out + "@footnote:\n" + listing,
		"unreferenced footnote " + next + "\n" + missing},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::TempDir dir;
		std::string path = dir.file("doc.txt", row.doc);
		rf::Options opt;
		opt.program = FEW_FOOTNOTES_TOOL_PATH;
		rf::Run r = rf::run({path}, opt);
		EXPECT_TRUE(r.out == row.out) << "standard output differs";
		std::string err = row.err == too_many
		    ? "renumber-footnotes: " + path + ": " + too_many + "\n"
		    : row.err;
		EXPECT_TRUE(r.err == err)
		    << "standard error differs: " << r.err.substr(0, 300);
		EXPECT_EQ(r.status, row.err == too_many ? 1 : 0);
		// The failure comes after the output it ends.
		if (row.err == too_many) {
			opt.stdout_to = rf::Stdout::shared_with_stderr;
			EXPECT_TRUE(rf::run({path}, opt).err == row.out + err)
			    << "the streams are out of order";
		}
	}
}

// A line too long to hold back is written in part; if the reference that
// needs one number too many comes after that part, the part stays, ended
// with '\n'.
TEST(HostBuild, TooManyFootnotesInALineWrittenInPart)
{
	const size_t limit = TEST_FOOTNOTE_LIMIT;
	std::string doc, out;
	for (size_t k = 1; k <= limit; k++) {
		doc += "[" + std::to_string(k) + "]\n";
		out += "[" + std::to_string(k) + "]\n";
	}
	const size_t long_length = 3 * RENUMBER_FOOTNOTES_BLOCK_SIZE;
	doc += "[7]" + std::string(long_length, 'x') + " [" +
	    std::to_string(limit + 1) + "]\n@footnote:\n";
	rf::TempDir dir;
	std::string path = dir.file("doc.txt", doc);
	rf::Options opt;
	opt.program = FEW_FOOTNOTES_TOOL_PATH;
	rf::Run r = rf::run({path}, opt);
	ASSERT_GT(r.out.size(), out.size() + 4);
	EXPECT_EQ(r.out.substr(0, out.size() + 3), out + "[7]");
	std::string part = r.out.substr(out.size() + 3);
	EXPECT_GT(part.size(), RENUMBER_FOOTNOTES_BLOCK_SIZE / 2);
	EXPECT_EQ(part.back(), '\n');
	part.pop_back();
	const std::string rest =
	    std::string(long_length, 'x') + " [" + std::to_string(limit + 1);
	EXPECT_TRUE(rest.compare(0, part.size(), part) == 0)
	    << "the part written differs";
	EXPECT_EQ(
	    r.err, "renumber-footnotes: " + path + ": too many footnotes\n");
	EXPECT_EQ(r.status, 1);
}

// Regression: a file whose reported size is not its length (0 in /proc,
// 4096 in /sys) was said to have changed while it was read.
TEST(Failure, RegressionFileLongerThanItsSizeSaidToHaveChanged)
{
	for (const char *path : {"/proc/version", "/proc/filesystems",
		 "/sys/kernel/mm/transparent_hugepage/enabled"}) {
		SCOPED_TRACE(path);
		std::ifstream in(path, std::ios::binary);
		std::string doc(std::istreambuf_iterator<char>(in), {});
		if (doc.empty())
			continue;
		rf::Expected x = rf::model(doc);
		rf::Run r = rf::run({path});
		EXPECT_EQ(r.out, x.out);
		EXPECT_EQ(r.err, x.err);
		EXPECT_EQ(r.status, 0);
	}
}

// The last lines of a long standard error, for a failure's message.
std::string tail_of(const std::string &err)
{
	size_t from = err.size() > 300 ? err.size() - 300 : 0;
	return "standard error ends " +
	    ::testing::PrintToString(err.substr(from));
}

// The document is changed while the tool is held on a full pipe with most
// of it unread, then the pipe is drained. A document whose output is the
// document itself: references in order, each footnote defined.
TEST(Failure, DocumentChangedWhileItIsRead)
{
	// Some 8.5 MiB.
	std::string doc = rf::prose(185000, 300, 1) + "@footnote:\n";
	for (int k = 1; k <= 300; k++)
		doc += "[" + std::to_string(k) + "] Note " + std::to_string(k) +
		    ".\n";
	const std::string appended = "[301] late\n";
	// Its output is itself, and more than a pipe holds; its body's part
	// of it much less: once the pipe holds more than the body, the
	// listing is being written, and the whole document has been read,
	// whatever the block size.
	const std::string short_body = rf::prose(300, 300, 1) + "@footnote:\n";
	std::string read_whole = short_body;
	for (int k = 1; k <= 300; k++)
		read_whole += "[" + std::to_string(k) + "] Note " +
		    std::to_string(k) + std::string(400, '.') + "\n";
	enum class Change {
		none,
		truncate,
		append,
		append_keeping_time,
		touch,
		touch_within_second
	};
	struct {
		const char *name;
		Change change;
	} rows[] = {
	    {"unchanged", Change::none},
	    {"truncated", Change::truncate},
	    {"appended to", Change::append},
	    {"appended to after its end was read, its time set back",
		Change::append_keeping_time},
	    {"modification time changed", Change::touch},
	    {"modification time changed within its second",
		Change::touch_within_second},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::TempDir dir;
		const std::string &original =
		    row.change == Change::append_keeping_time ? read_whole
							      : doc;
		std::string path = dir.file("doc.txt", original);
		int out_fd, err_fd, in_fd;
		pid_t pid = rf::start({path}, {}, out_fd, err_fd, in_fd);
		close(in_fd);
		// Once the tool has written, it has opened the document and
		// read some of it; with the pipe left full, it cannot read more
		// than its buffers hold.
		const int written_first =
		    row.change == Change::append_keeping_time
		    ? static_cast<int>(short_body.size())
		    : 0;
		int unread = 0;
		for (int waited_ms = 0;
		     unread <= written_first && waited_ms < 10000;
		     waited_ms += 5) {
			usleep(5000);
			ASSERT_EQ(ioctl(out_fd, FIONREAD, &unread), 0);
		}
		ASSERT_GT(unread, written_first) << "the tool wrote too little";
		switch (row.change) {
		case Change::none:
			break;
		case Change::truncate:
			ASSERT_EQ(truncate(path.c_str(), 0), 0);
			break;
		case Change::append:
			std::ofstream(path, std::ios::binary | std::ios::app)
			    << appended;
			break;
		case Change::append_keeping_time: {
			struct stat status;
			ASSERT_EQ(stat(path.c_str(), &status), 0);
			decltype(status.st_mtim) times[2] = {
			    status.st_atim, status.st_mtim};
			std::ofstream(path, std::ios::binary | std::ios::app)
			    << appended;
			ASSERT_EQ(
			    utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
			break;
		}
		case Change::touch:
		case Change::touch_within_second: {
			struct stat status;
			ASSERT_EQ(stat(path.c_str(), &status), 0);
			decltype(status.st_mtim) times[2] = {
			    status.st_atim, status.st_mtim};
			if (row.change == Change::touch)
				times[1].tv_sec -= 86400;
			else
				times[1].tv_nsec =
				    (times[1].tv_nsec + 1) % 1000000000;
			ASSERT_EQ(
			    utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
			break;
		}
		}
		rf::Run r;
		rf::drain(out_fd, err_fd, r.out, r.err);
		r.status = rf::wait_status(pid);
		const std::string changed = "renumber-footnotes: " + path +
		    ": changed while it was read\n";
		if (row.change == Change::truncate) {
			// The tool read the document up to some point, then
			// found its end: it writes what a document cut there
			// gives.
			size_t same = 0;
			while (same < r.out.size() && same < doc.size() &&
			    r.out[same] == doc[same])
				same++;
			ASSERT_GT(same, 0u);
			ASSERT_LT(same, doc.size() / 2)
			    << "most of the document was read before the "
			       "change";
			rf::Expected x = rf::model(doc.substr(0, same));
			if (x.out != r.out)
				x = rf::model(doc.substr(0, same - 1));
			EXPECT_TRUE(r.out == x.out)
			    << "standard output differs";
			EXPECT_TRUE(r.err == x.err + changed) << tail_of(r.err);
		} else if (row.change == Change::append) {
			rf::Expected x = rf::model(doc + appended);
			EXPECT_TRUE(r.out == x.out)
			    << "standard output differs";
			EXPECT_TRUE(r.err == x.err + changed) << tail_of(r.err);
		} else {
			EXPECT_TRUE(r.out == original)
			    << "standard output differs";
			EXPECT_EQ(
			    r.err, row.change == Change::none ? "" : changed);
		}
		EXPECT_EQ(r.status, row.change == Change::none ? 0 : 1);
	}
}

} // namespace
