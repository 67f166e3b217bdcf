// Usage errors, documents that cannot be read, output that cannot be
// written: each is one line on standard error and a non-zero status.
#include <gtest/gtest.h>

#include "run_tool.hpp"

namespace
{

TEST(Failure, NoPathIsAUsageError)
{
	rf::Run r = rf::run({});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "usage: renumber-footnotes FILE\n");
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

TEST(Failure, DocumentWithoutReadPermission)
{
	rf::TempDir dir;
	std::string doc = dir.file("secret.txt", "A[1]\n");
	ASSERT_EQ(chmod(doc.c_str(), 0), 0);
	ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
	std::vector<std::string> args = {doc};
	rf::Options opt;
	if (geteuid() == 0) {
		// Root reads anything: run as nobody instead.
		if (access("/usr/bin/setpriv", X_OK) != 0)
			GTEST_SKIP() << "setpriv is needed to drop root";
		opt.program = "/usr/bin/setpriv";
		args = {"--reuid=65534", "--regid=65534", "--clear-groups",
		    rf::tool_path(), doc};
	}
	rf::Run r = rf::run(args, opt);
	if (r.err.find("setpriv") != std::string::npos || r.status == 126 ||
	    r.status == 127)
		GTEST_SKIP()
		    << "cannot run the tool as another user: " << r.err;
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

std::string big_document(size_t lines)
{
	std::string doc;
	for (size_t i = 0; i < lines; i++)
		doc += "A line of prose that cites [" + std::to_string(i % 50) +
		    "] and goes on.\n";
	return doc;
}

TEST(Failure, WriteErrors)
{
	struct {
		const char *name;
		rf::Stdout to;
		std::string reason;
	} rows[] = {
	    {"full device", rf::Stdout::dev_full, "No space left on device"},
	    {"closed descriptor", rf::Stdout::closed, "Bad file descriptor"},
	    {"reader gone, SIGPIPE ignored", rf::Stdout::broken_pipe,
		"Broken pipe"},
	};
	const std::string docs[] = {
	    "A[1]\n",                     // fails only when flushed at the end
	    "A[1]\n@footnote:\n[9] x\n",  // before a diagnostic
	    big_document(100000),         // fails in the middle of the body
	    "A[1] [2] [3]\n@footnote:\n", // with diagnostics to follow
	};
	for (auto &row : rows) {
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
	rf::Options opt;
	opt.stdout_to = rf::Stdout::broken_pipe;
	rf::Run r = rf::run_doc(big_document(1000), opt);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 128 + SIGPIPE);
}

} // namespace
