// The document is never harmed: output onto the document itself is
// refused, and closed standard descriptors never end up on it.
#include <gtest/gtest.h>

#include <iterator>

#include "documents.hpp"
#include "run_tool.hpp"

namespace
{

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// Larger than the tool's buffers, so that output gets written while the
// document is still being read.
std::string several_mib_document()
{
	// Some 5.5 MiB.
	std::string doc = rf::prose(120000, 300) + "@footnote:\n";
	for (int i = 0; i < 300; i++)
		doc += "[" + std::to_string(i) + "] Note.\n";
	return doc;
}

// Runs `script` under sh with $0 the tool and $1 the document.
rf::Run shell(const std::string &script, const std::string &doc)
{
	rf::Options opt;
	opt.program = "/bin/sh";
	return rf::run({"-c", script, rf::tool_path(), doc}, opt);
}

TEST(Safety, OutputOntoTheDocumentIsRefused)
{
	struct {
		const char *name, *script;
		bool emptied_by_shell;
	} rows[] = {
	    {"append", "\"$0\" \"$1\" >>\"$1\"", false},
	    {"read-write", "\"$0\" \"$1\" 1<>\"$1\"", false},
	    {"hard link",
		"ln \"$1\" \"$1.link\" && \"$0\" \"$1\" >>\"$1.link\"", false},
	    {"standard input", "\"$0\" /dev/stdin <\"$1\" >>\"$1\"", false},
	    {"truncated by the shell", "\"$0\" \"$1\" >\"$1\"", true},
	};
	const std::string doc = several_mib_document();
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::TempDir dir;
		std::string path = dir.file("doc.txt", doc);
		rf::Run r = shell(row.script, path);
		std::string named = std::string(row.name) == "standard input"
		    ? "/dev/stdin"
		    : path;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err,
		    "renumber-footnotes: " + named +
			": input file is output file\n");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(read_file(path), row.emptied_by_shell ? "" : doc);
	}
}

TEST(Safety, OutputOntoOtherFilesIsNotRefused)
{
	rf::TempDir dir;
	std::string path = dir.file("doc.txt", "A[5]\n@footnote:\n[5] five\n");
	dir.file("out.txt", "before\n");
	rf::Run r = shell("cd \"${1%/*}\" && \"$0\" \"$1\" >>out.txt && "
			  "\"$0\" /dev/null >/dev/null && cat out.txt",
	    path);
	EXPECT_EQ(r.out, "before\nA[1]\n@footnote:\n[1] five\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(path), "A[5]\n@footnote:\n[5] five\n");
}

TEST(Safety, ClosedStandardDescriptorsNeverReachTheDocument)
{
	const std::string doc = "A[5] B[6]\n@footnote:\n[5] five\n[9] nine\n";
	// The tool is the shell's last command, so the shell's status is
	// the tool's.
	struct {
		const char *name, *script, *out, *err;
		int status;
	} rows[] = {
	    {"standard output closed", "\"$0\" \"$1\" >&-", "",
		"renumber-footnotes: write error: Bad file descriptor\n", 1},
	    {"standard error closed", "\"$0\" \"$1\" 2>&-",
		"A[1] B[2]\n@footnote:\n[1] five\n[2]\n", "", 0},
	    {"both closed", "\"$0\" \"$1\" >&- 2>&-", "", "", 1},
	    {"standard error closed, output fails",
		"\"$0\" \"$1\" >/dev/full 2>&-", "", "", 1},
	    {"standard input closed", "\"$0\" \"$1\" <&-",
		"A[1] B[2]\n@footnote:\n[1] five\n[2]\n",
		"unreferenced footnote 9\nmissing footnote 2\n", 0},
	    // The document is then the placeholder the tool put on the
	    // closed descriptor, not a file.
	    {"/dev/stdin as the document, standard input closed",
		"\"$0\" /dev/stdin <&-", "",
		"renumber-footnotes: /dev/stdin: Bad file descriptor\n", 1},
	    {"/dev/stderr as the document, standard error closed",
		"\"$0\" /dev/stderr 2>&-", "", "", 1},
	    {"/dev/stdout as the document, standard output closed",
		"\"$0\" /dev/stdout >&-", "",
		"renumber-footnotes: /dev/stdout: Bad file descriptor\n", 1},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.name);
		rf::TempDir dir;
		std::string path = dir.file("doc.txt", doc);
		rf::Run r = shell(row.script, path);
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
		EXPECT_EQ(read_file(path), doc);
	}
}

} // namespace
