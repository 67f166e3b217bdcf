// Runs the built tool as a black box and collects what it writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rf
{

struct Run {
	std::string out; // standard output
	std::string err; // standard error
	int status = -1; // exit status, or 128 + signal
	long max_rss_kib = 0;
};

enum class Stdout {
	pipe,
	shared_with_stderr,
	dev_full,
	closed,
	broken_pipe,
	file, // `Options::stdout_file`, created or emptied
	// A pipe of one page whose writing end is set O_NONBLOCK: once it is
	// full, a write fails with EAGAIN.
	nonblocking_pipe,
};

struct Options {
	std::string program; // run this instead, with the tool among `args`
	Stdout stdout_to = Stdout::pipe;
	bool ignore_sigpipe = false;
	std::map<std::string, std::string> env;
	std::string stdin_data;
	bool stdin_closed = false; // standard input closed, not a pipe
	std::string cwd;           // the child's working directory, if not ours
	std::string stdout_file;
	bool ignore_sigxfsz = false;
	// Resource limits set in the child (soft and hard) before exec, such
	// as RLIMIT_AS in bytes or RLIMIT_CPU in seconds.
	std::map<int, rlim_t> limits;
};

inline std::string tool_path()
{
	if (const char *p = std::getenv("RENUMBER_FOOTNOTES"))
		return p;
	return TOOL_PATH;
}

// Waits up to `timeout_ms` (-1: for ever) for `write_fd` to take bytes
// (if it is not -1) or for either pipe to have some, and reads what they
// have. A pipe the child has closed is closed and set to -1. True when
// `write_fd` can take bytes or is broken.
inline bool pump(int &out_fd, int &err_fd, std::string &out, std::string &err,
    int timeout_ms, int write_fd = -1)
{
	std::vector<pollfd> fds;
	if (write_fd >= 0)
		fds.push_back({write_fd, POLLOUT, 0});
	if (out_fd >= 0)
		fds.push_back({out_fd, POLLIN, 0});
	if (err_fd >= 0)
		fds.push_back({err_fd, POLLIN, 0});
	if (poll(fds.data(), fds.size(), timeout_ms) < 0) {
		if (errno == EINTR)
			return false;
		throw std::runtime_error("poll failed");
	}
	bool writable = false;
	for (auto &p : fds) {
		if (p.fd == write_fd) {
			writable = p.revents != 0;
			continue;
		}
		if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
			continue;
		char buf[65536];
		ssize_t n = read(p.fd, buf, sizeof buf);
		std::string &into = p.fd == out_fd ? out : err;
		if (n > 0) {
			into.append(buf, static_cast<size_t>(n));
		} else if (n == 0 || errno != EINTR) {
			close(p.fd);
			(p.fd == out_fd ? out_fd : err_fd) = -1;
		}
	}
	return writable;
}

// Drains both pipes (either may be -1) until the child closes them.
inline void drain(int out_fd, int err_fd, std::string &out, std::string &err)
{
	while (out_fd >= 0 || err_fd >= 0)
		pump(out_fd, err_fd, out, err, -1);
}

// Writes `data` to `fd`, a pipe or FIFO the tool reads, in pieces of at
// most `piece` bytes, reading what the tool writes meanwhile so that
// neither waits for the other. False if the reader went away first.
inline bool feed(int fd, std::string_view data, size_t piece, int &out_fd,
    int &err_fd, std::string &out, std::string &err)
{
	signal(SIGPIPE, SIG_IGN);
	int flags = fcntl(fd, F_GETFL);
	fcntl(fd, F_SETFL, flags | O_NONBLOCK);
	bool delivered = true;
	while (!data.empty()) {
		if (!pump(out_fd, err_fd, out, err, -1, fd))
			continue;
		ssize_t n =
		    write(fd, data.data(), std::min(piece, data.size()));
		if (n > 0) {
			data.remove_prefix(static_cast<size_t>(n));
		} else if (errno != EAGAIN && errno != EINTR) {
			delivered = false;
			break;
		}
	}
	fcntl(fd, F_SETFL, flags);
	return delivered;
}

// Waits until the reader of the pipe or FIFO `fd` has taken every byte
// written to it, reading what the tool writes meanwhile; false if that
// takes more than ten seconds.
inline bool until_read(
    int fd, int &out_fd, int &err_fd, std::string &out, std::string &err)
{
	for (int waited_ms = 0; waited_ms < 10000; waited_ms += 5) {
		int unread = 0;
		if (ioctl(fd, FIONREAD, &unread) != 0)
			throw std::runtime_error("FIONREAD failed");
		if (unread == 0)
			return true;
		if (out_fd < 0 && err_fd < 0)
			usleep(5000);
		else
			pump(out_fd, err_fd, out, err, 5);
	}
	return false;
}

inline int wait_status(pid_t pid, long *max_rss_kib = nullptr)
{
	int st = 0;
	rusage usage{};
	while (wait4(pid, &st, 0, &usage) < 0 && errno == EINTR) {
	}
	if (max_rss_kib)
		*max_rss_kib = usage.ru_maxrss;
	if (WIFEXITED(st))
		return WEXITSTATUS(st);
	if (WIFSIGNALED(st))
		return 128 + WTERMSIG(st);
	return -1;
}

// Starts the tool with `args` (the program name is added); the child's
// descriptors are set up as `opt` says.  Returns the pid; fills the pipe
// ends that the caller must read.
inline pid_t start(const std::vector<std::string> &args, const Options &opt,
    int &out_fd, int &err_fd, int &in_fd)
{
	int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1},
	    in_pipe[2] = {-1, -1};
	if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	if ((opt.stdout_to == Stdout::pipe ||
		opt.stdout_to == Stdout::broken_pipe ||
		opt.stdout_to == Stdout::nonblocking_pipe) &&
	    pipe2(out_pipe, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
	if (opt.stdout_to == Stdout::broken_pipe) {
		close(out_pipe[0]);
		out_pipe[0] = -1;
	}
	std::string tool = opt.program.empty() ? tool_path() : opt.program;
	std::vector<std::string> env_strings;
	for (char **e = environ; *e; e++)
		env_strings.emplace_back(*e);
	for (auto &[k, v] : opt.env)
		env_strings.push_back(k + "=" + v);
	std::vector<char *> argv, envp;
	argv.push_back(tool.data());
	for (auto &a : const_cast<std::vector<std::string> &>(args))
		argv.push_back(a.data());
	argv.push_back(nullptr);
	for (auto &e : env_strings)
		envp.push_back(e.data());
	envp.push_back(nullptr);

	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		dup2(in_pipe[0], 0);
		dup2(err_pipe[1], 2);
		switch (opt.stdout_to) {
		case Stdout::pipe:
		case Stdout::broken_pipe:
			dup2(out_pipe[1], 1);
			break;
		case Stdout::nonblocking_pipe:
			dup2(out_pipe[1], 1);
			if (fcntl(1, F_SETPIPE_SZ, 4096) < 0 ||
			    fcntl(1, F_SETFL, O_NONBLOCK) != 0)
				_exit(126);
			break;
		case Stdout::shared_with_stderr:
			dup2(err_pipe[1], 1);
			break;
		case Stdout::dev_full: {
			int fd = open("/dev/full", O_WRONLY);
			dup2(fd, 1);
			break;
		}
		case Stdout::closed:
			close(1);
			break;
		case Stdout::file: {
			int fd = open(opt.stdout_file.c_str(),
			    O_WRONLY | O_CREAT | O_TRUNC, 0600);
			if (fd < 0 || dup2(fd, 1) < 0)
				_exit(126);
			break;
		}
		}
		if (opt.stdin_closed)
			close(0);
		// Nothing past 2 is passed on, whatever the test was started
		// with: the descriptors the tool gets are the three alone.
		close_range(3, ~0u, 0);
		signal(SIGPIPE, opt.ignore_sigpipe ? SIG_IGN : SIG_DFL);
		signal(SIGXFSZ, opt.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
		for (auto &[resource, value] : opt.limits) {
			rlimit limit = {value, value};
			if (setrlimit(resource, &limit) != 0)
				_exit(126);
		}
		if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
			_exit(126);
		execve(argv[0], argv.data(), envp.data());
		_exit(127);
	}
	close(in_pipe[0]);
	close(err_pipe[1]);
	if (out_pipe[1] >= 0)
		close(out_pipe[1]);
	out_fd = out_pipe[0];
	err_fd = err_pipe[0];
	in_fd = in_pipe[1];
	return pid;
}

inline Run run(const std::vector<std::string> &args, const Options &opt = {})
{
	int out_fd, err_fd, in_fd;
	pid_t pid = start(args, opt, out_fd, err_fd, in_fd);
	// Standard input is small in every test; the tool never reads it.
	if (!opt.stdin_data.empty()) {
		signal(SIGPIPE, SIG_IGN);
		ssize_t n =
		    write(in_fd, opt.stdin_data.data(), opt.stdin_data.size());
		(void)n;
	}
	close(in_fd);
	Run r;
	drain(out_fd, err_fd, r.out, r.err);
	r.status = wait_status(pid, &r.max_rss_kib);
	return r;
}

// A private directory, removed with everything in it at the end of scope.
struct TempDir {
	std::string path;
	TempDir()
	{
		char tmpl[] = "/tmp/renumber-footnotes-test.XXXXXX";
		if (!mkdtemp(tmpl))
			throw std::runtime_error("mkdtemp failed");
		path = tmpl;
	}
	~TempDir()
	{
		std::string cmd = "chmod -R u+rwx '" + path +
		    "' 2>/dev/null; rm -rf '" + path + "'";
		if (std::system(cmd.c_str()) != 0) {
		}
	}
	std::string file(
	    const std::string &name, const std::string &bytes) const
	{
		std::string p = path + "/" + name;
		std::ofstream(p, std::ios::binary) << bytes;
		return p;
	}
};

// Options that make the tool's reads of the file `path` fail with EIO once
// `after` bytes of it have been read, by preloading a library into it.
// Tests that use them are in the suite HostPreload: the library is built
// for the host, and a static tool never loads it.
inline Options failing_reads(const std::string &path, size_t after)
{
	Options opt;
	opt.env["LD_PRELOAD"] = FAIL_READ_LIBRARY;
	opt.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
	opt.env["FAIL_READ_PATH"] = path;
	opt.env["FAIL_READ_AFTER"] = std::to_string(after);
	return opt;
}

// Starts the tool with `opt` on a FIFO in `dir`; returns the FIFO's
// writing end, or -1. The pid and the descriptors are -1 until the tool
// has started, so that a caller never holds an unset one.
inline int start_on_fifo(const TempDir &dir, const Options &opt, pid_t &pid,
    int &out_fd, int &err_fd)
{
	pid = -1;
	out_fd = -1;
	err_fd = -1;
	std::string fifo = dir.path + "/fifo";
	if (mkfifo(fifo.c_str(), 0600) != 0)
		return -1;
	int in_fd;
	pid = start({fifo}, opt, out_fd, err_fd, in_fd);
	close(in_fd);
	return open(fifo.c_str(), O_WRONLY);
}

// The tool's result on a document given as bytes.
inline Run run_doc(const std::string &doc, const Options &opt = {})
{
	TempDir dir;
	return run({dir.file("doc.txt", doc)}, opt);
}

// Standard output and standard error on one descriptor, in write order.
inline std::string run_doc_shared(const std::string &doc)
{
	Options opt;
	opt.stdout_to = Stdout::shared_with_stderr;
	return run_doc(doc, opt).err;
}

} // namespace rf
