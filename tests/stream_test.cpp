// Output as it goes: a handled line is visible before the tool waits for
// the rest of the document.
#include <gtest/gtest.h>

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
	std::string fifo = dir.path + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	int out_fd, err_fd, in_fd;
	pid_t pid = rf::start({fifo}, {}, out_fd, err_fd, in_fd);
	close(in_fd);
	int writer = open(fifo.c_str(), O_WRONLY);
	ASSERT_GE(writer, 0);
	auto send = [&](const std::string &s) {
		ASSERT_EQ(write(writer, s.data(), s.size()),
		    static_cast<ssize_t>(s.size()));
	};
	std::string out, err;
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

} // namespace
