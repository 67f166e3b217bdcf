// Usage: peak_rss REPORT COMMAND...
// Runs COMMAND and writes its peak resident memory in KiB to REPORT.
//
// A process started straight from the benchmark would be charged the
// benchmark's own memory (the kernel keeps the larger of the old and new
// image's peak across exec), so the command is forked from this small
// process instead.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char *argv[])
{
	if (argc < 3)
		return 2;
	pid_t pid = fork();
	if (pid == 0) {
		execvp(argv[2], argv + 2);
		_exit(127);
	}
	int status = 0;
	rusage usage{};
	if (pid < 0 || wait4(pid, &status, 0, &usage) < 0)
		return 127;
	if (FILE *report = std::fopen(argv[1], "w")) {
		std::fprintf(report, "%ld\n", usage.ru_maxrss);
		std::fclose(report);
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
