// with_cpu FEATURE COMMAND [ARG...]: runs COMMAND where the processor has
// FEATURE (sse2 or avx2), as the tool's own check finds it, or says why not
// and exits 77. The build runs it when it is configured, to learn which
// search kernels the tests can run here.
#include <cstdio>
#include <cstring>
#include <unistd.h>

static bool has(const char *feature)
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_cpu_init();
	if (std::strcmp(feature, "sse2") == 0)
		return __builtin_cpu_supports("sse2");
	if (std::strcmp(feature, "avx2") == 0)
		return __builtin_cpu_supports("avx2");
#endif
	(void)feature;
	return false;
}

int main(int argc, char *argv[])
{
	if (argc < 3) {
		std::fputs(
		    "usage: with_cpu FEATURE COMMAND [ARG...]\n", stderr);
		return 2;
	}
	if (!has(argv[1])) {
		std::printf("this processor has no %s: skipped\n", argv[1]);
		return 77;
	}
	execv(argv[2], argv + 2);
	std::perror(argv[2]);
	return 1;
}
