// Output as it goes: a handled line is visible before the tool waits for
// the rest of the document.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "documents.hpp"
#include "model.hpp"
#include "run_tool.hpp"

namespace
{

// Reads from `fd` until `got` ends with `expected`, or ten seconds pass.
bool read_until(int fd, std::string &got, const std::string &expected)
{
	while (got.size() < expected.size() ||
	    got.compare(
		got.size() - expected.size(), expected.size(), expected) != 0) {
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 10000) <= 0)
			return false;
		char buf[4096];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			return false;
		got.append(buf, static_cast<size_t>(n));
	}
	return true;
}

TEST(Stream, EachLineIsWrittenBeforeTheNextIsRead)
{
	rf::TempDir dir;
	pid_t pid;
	int out_fd, err_fd;
	int writer = rf::start_on_fifo(dir, {}, pid, out_fd, err_fd);
	ASSERT_GE(writer, 0);
	std::string out, err;
	// Reads what the tool writes meanwhile, which a long line may fill
	// the pipe with.
	auto send = [&](const std::string &s) {
		ASSERT_TRUE(
		    rf::feed(writer, s, s.size(), out_fd, err_fd, out, err));
	};
	send("See [7].\n");
	EXPECT_TRUE(read_until(out_fd, out, "See [1].\n")) << out;
	send("And [3] with a long line" + std::string(300000, '.') + "\n");
	EXPECT_TRUE(read_until(out_fd, out, "...\n"));
	send("@footnote: [7]\n");
	EXPECT_TRUE(read_until(out_fd, out, "@footnote: [7]\n")) << out;
	send("\n");
	EXPECT_TRUE(read_until(out_fd, out, "@footnote: [7]\n\n")) << out;
	send("[9] nine\n");
	EXPECT_TRUE(read_until(err_fd, err, "unreferenced footnote 9\n"))
	    << err;
	send("[7] Seven.");
	close(writer);
	rf::drain(out_fd, err_fd, out, err);
	EXPECT_EQ(out,
	    "See [1].\nAnd [2] with a long line" + std::string(300000, '.') +
		"\n@footnote: [7]\n\n[1] Seven.\n[2]\n");
	EXPECT_EQ(err, "unreferenced footnote 9\nmissing footnote 2\n");
	EXPECT_EQ(rf::wait_status(pid), 0);
}

// Sends each piece to the tool through a FIFO and waits until the tool
// has read it before sending the next, so that each piece comes in a read
// of its own.
rf::Run run_in_pieces(const std::vector<std::string> &pieces)
{
	rf::TempDir dir;
	pid_t pid;
	int out_fd, err_fd;
	int writer = rf::start_on_fifo(dir, {}, pid, out_fd, err_fd);
	if (writer < 0)
		throw std::runtime_error("cannot start the tool on a FIFO");
	rf::Run r;
	for (const std::string &piece : pieces) {
		EXPECT_TRUE(rf::feed(
		    writer, piece, 65536, out_fd, err_fd, r.out, r.err));
		EXPECT_TRUE(
		    rf::until_read(writer, out_fd, err_fd, r.out, r.err));
	}
	close(writer);
	rf::drain(out_fd, err_fd, r.out, r.err);
	r.status = rf::wait_status(pid);
	return r;
}

TEST(Stream, ReferencesSplitAcrossReads)
{
	const std::string long_line(RENUMBER_FOOTNOTES_BLOCK_SIZE * 3 / 2, 'x');
	struct {
		const char *name;
		std::vector<std::string> pieces;
		std::string out, err;
	} rows[] = {
	    {"in its digits", {"A[7] x[12", "3] y [7]\n@footnote:\n[123] n\n"},
		"A[1] x[2] y [1]\n@footnote:\n[1]\n[2] n\n",
		"missing footnote 1\n"},
	    {"after each byte", {"A[", "1", "2", "3", "]", " [", "4]\n"},
		"A[1] [2]\n[1]\n[2]\n",
		"missing footnote 1\nmissing footnote 2\n"},
	    {"a long number, after eight digits",
		{"[12345678", "901234] [1234567890123456789", "0]\n"},
		"[1] [2]\n[1]\n[2]\n",
		"missing footnote 1\nmissing footnote 2\n"},
	    {"at the end of a line longer than the block",
		{"[5]" + long_line + "[12", "3] z\n@footnote:\n[123] n\n"},
		"[1]" + long_line + "[2] z\n@footnote:\n[1]\n[2] n\n",
		"missing footnote 1\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Run r = run_in_pieces(row.pieces);
		EXPECT_TRUE(r.out == row.out) << "standard output differs";
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 0);
	}
}

// Regression: a body line that began with '@' waited for ten bytes, the
// separator's length, before it was written, however short it was.
TEST(Stream, RegressionLineBeginningWithAtWaitedForMoreBytes)
{
	rf::TempDir dir;
	pid_t pid;
	int out_fd, err_fd;
	int writer = rf::start_on_fifo(dir, {}, pid, out_fd, err_fd);
	ASSERT_GE(writer, 0);
	std::string out, err;
	for (auto [line, written] : {std::pair{"@\n", "@\n"},
		 {"@x [5]\n", "@x [1]\n"}, {"@footnote\n", "@footnote\n"},
		 {"plain [5]\n", "plain [1]\n"}}) {
		ASSERT_EQ(write(writer, line, strlen(line)),
		    static_cast<ssize_t>(strlen(line)));
		EXPECT_TRUE(read_until(out_fd, out, written))
		    << ::testing::PrintToString(out);
	}
	close(writer);
	rf::drain(out_fd, err_fd, out, err);
	EXPECT_EQ(out, "@\n@x [1]\n@footnote\nplain [1]\n[1]\n");
	EXPECT_EQ(err, "missing footnote 1\n");
	EXPECT_EQ(rf::wait_status(pid), 0);
}

// A terminal as the document: its end of file (VEOF at a line's start)
// ends one read, and the terminal reads on after it. Reading must end at
// the first, whichever pass meets it.
TEST(Stream, OneEndOfFileFromATerminalEndsReading)
{
	struct {
		const char *name;
		std::string doc, out, err;
	} rows[] = {
	    {"in the body pass", "A[7] B[3]\n", "A[1] B[2]\n[1]\n[2]\n",
		"missing footnote 1\nmissing footnote 2\n"},
	    {"in the footnote pass", "A[7]\n@footnote:\n[7] seven\n",
		"A[1]\n@footnote:\n[1] seven\n", ""},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		int master = posix_openpt(O_RDWR | O_NOCTTY);
		if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
			GTEST_SKIP()
			    << "no pseudo-terminal: " << strerror(errno);
		std::string terminal = ptsname(master);
		// Held open, so that the terminal's settings and input stay.
		int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
		ASSERT_GE(slave, 0);
		termios settings;
		ASSERT_EQ(tcgetattr(slave, &settings), 0);
		settings.c_lflag |= ICANON;
		settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
		ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
		std::string typed = row.doc + char(settings.c_cc[VEOF]);
		ASSERT_EQ(write(master, typed.data(), typed.size()),
		    static_cast<ssize_t>(typed.size()));
		int out_fd, err_fd, in_fd;
		pid_t pid = rf::start({terminal}, {}, out_fd, err_fd, in_fd);
		close(in_fd);
		rf::Run r;
		auto deadline =
		    std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while ((out_fd >= 0 || err_fd >= 0) &&
		    std::chrono::steady_clock::now() < deadline)
			rf::pump(out_fd, err_fd, r.out, r.err, 100);
		bool finished = out_fd < 0 && err_fd < 0;
		if (!finished)
			kill(pid, SIGKILL);
		r.status = rf::wait_status(pid);
		for (int fd : {out_fd, err_fd, slave, master})
			if (fd >= 0)
				close(fd);
		ASSERT_TRUE(finished) << "still reading after the end of file";
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 0);
	}
}

// Output that takes many buffers gives the bytes the plain reading does,
// with the diagnostics in their place.
TEST(Stream, ManyBuffersOfOutput)
{
	constexpr size_t block = RENUMBER_FOOTNOTES_BLOCK_SIZE;
	std::string long_line = "[9]" + rf::filler(3 * block) + "[8]\n";
	std::string many_footnotes, their_texts;
	// The listing alone takes more than a buffer.
	for (size_t k = block / 16; k > 0; k--) {
		many_footnotes += "[" + std::to_string(k) + "]\n";
		their_texts += "[" + std::to_string(k) + "] text " +
		    std::to_string(k) + "\n";
	}
	// Lines that the end of a block cuts and that wait for the next: one
	// of a hundredth of a block, then one of which more than half a block
	// waits, for which the window grows.
	std::string waiting_lines = rf::filler_lines(2 * block - block / 200) +
	    "[7]" + std::string(block / 100, 'y') + "[3]\n";
	waiting_lines += rf::filler_lines(2 * block + block / 10 * 4 -
			     waiting_lines.size()) +
	    "[5]" + std::string(block / 10 * 7, 'z') + "[2]\n" +
	    rf::prose(2 * block / 45, 50) + "@footnote:\n[3] three\n";
	// A line of many references, of many blocks, with what may follow a
	// '[' or a '@' put where a block's end cuts it: each at the next
	// block's start, less the bytes before the cut. The line is handled a
	// block at a time, to each block's end.
	struct Cut {
		const char *text;
		size_t before;
	};
	const Cut cuts[] = {
	    {"[12] cut after its '[' ", 1},
	    {"see [12] cut before its ']' ", 7},
	    {"see [12] ending a block ", 8},
	    {"see [1234567] seven digits cut ", 12},
	    {"see [12345678] eight digits cut ", 9},
	    {"see [x] no digits ", 5},
	    {"see [] ", 5},
	    {"see [12x no reference ", 7},
	    {"x\n@x [5] begins a block and a line ", 2},
	    {"[9999999] [10000000] [00000000000000000000042] [0] [007] near "
	     "the end ",
		60},
	};
	std::string cut_candidates;
	auto references_to = [&](size_t end) {
		for (size_t i = 0; cut_candidates.size() + 64 < end; i++)
			cut_candidates += "cites [" + std::to_string(i % 300) +
			    "] and [" + std::to_string(i % 7 * 41) + "], [" +
			    std::to_string(i % 1000 + 1) + "]. ";
		cut_candidates += std::string(end - cut_candidates.size(), 'x');
	};
	// (Builds with small blocks, in which nobody reads ahead, have none.)
	for (size_t k = 0; block >= 4096 && k < std::size(cuts); k++) {
		references_to((k + 1) * block - cuts[k].before);
		cut_candidates += cuts[k].text;
	}
	cut_candidates += "\n@footnote:\n[12] twelve\n[5] five\n[0] zero\n";
	struct {
		const char *name;
		std::string doc;
	} rows[] = {
	    {"lines, a missing footnote",
		rf::prose(4 * block / 45, 50) + "@footnote:\n"},
	    {"a line of three blocks", long_line + "@footnote:\n[8] eight\n"},
	    {"a long listing, a text unreferenced",
		many_footnotes + "@footnote:\n" + their_texts + "[0] zero\n"},
	    // The footnote section begins in a block read ahead.
	    {"footnote lines of several blocks after the body",
		rf::prose(3 * block / 45, 50) + "@footnote:\n" + their_texts +
		    their_texts + their_texts},
	    {"lines across blocks that wait for the next", waiting_lines},
	    {"candidates that a block's end cuts, in a line of many blocks",
		cut_candidates},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Expected x = rf::model(row.doc);
		rf::Run r = rf::run_doc(row.doc);
		EXPECT_TRUE(r.out == x.out) << "standard output differs";
		EXPECT_EQ(r.err, x.err);
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(rf::run_doc_shared(row.doc) == x.both)
		    << "the streams together differ";
	}
}

// Runs the tool on `doc` given through /dev/stdin, a pipe that holds one
// page, in writes of a page: a document of 32 MiB comes in some 8000
// reads. Work that starts again from a line's or a number's beginning on
// every read is then about 10^11 bytes, far more than the CPU limit
// allows, while one pass takes well under a second even under the
// sanitizers.
rf::Run run_through_a_narrow_pipe(const std::string &doc)
{
	rf::Options opt;
	opt.limits[RLIMIT_CPU] = 20;
	int out_fd, err_fd, in_fd;
	pid_t pid = rf::start({"/dev/stdin"}, opt, out_fd, err_fd, in_fd);
	rf::Run r;
	EXPECT_EQ(fcntl(in_fd, F_SETPIPE_SZ, 4096), 4096);
	EXPECT_TRUE(rf::feed(in_fd, doc, 4096, out_fd, err_fd, r.out, r.err));
	close(in_fd);
	rf::drain(out_fd, err_fd, r.out, r.err);
	r.status = rf::wait_status(pid);
	return r;
}

// Regression: a digit run that came through a pipe was scanned again from
// its start on every read.
TEST(Stream, RegressionDigitRunThroughAPipeWasScannedOnEveryRead)
{
	const std::string digits(32 << 20, '1');
	rf::Run r = run_through_a_narrow_pipe(
	    "[" + digits + "] [1]\n@footnote:\n[1] one\n");
	EXPECT_EQ(r.out, "[1] [2]\n@footnote:\n[1]\n[2] one\n");
	EXPECT_EQ(r.err, "missing footnote 1\n");
	EXPECT_EQ(r.status, 0);
}

TEST(Stream, LongLinesThroughAPipeAreReadOnce)
{
	// The footnote line is the longer: a search for its end that started
	// again from its start on every read would cost 64 times a 32 MiB
	// one, which is just within the limit.
	const std::string text(32 << 20, 'x'), longer(64 << 20, 'x');
	struct {
		const char *name;
		std::string doc, out;
	} rows[] = {
	    {"a body line", "[5]" + text + "[5]\n",
		"[1]" + text + "[1]\n[1]\n"},
	    {"a footnote line", "A[5]\n@footnote:\n[5] " + longer + "\n",
		"A[1]\n@footnote:\n[1] " + longer + "\n"},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::Run r = run_through_a_narrow_pipe(row.doc);
		EXPECT_TRUE(r.out == row.out) << "standard output differs";
		EXPECT_EQ(r.status, 0);
	}
}

} // namespace
