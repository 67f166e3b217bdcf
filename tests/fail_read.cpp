// Preloaded into the tool to make reading its document fail: once
// FAIL_READ_AFTER bytes of the file FAIL_READ_PATH have been read, every
// further read of it fails with EIO; with FAIL_READ_ONCE set, only the
// first, and the reads after it read on.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" ssize_t read(int fd, void *buf, size_t count)
{
	using read_fn = ssize_t (*)(int, void *, size_t);
	static read_fn real_read =
	    reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
	static size_t delivered = 0;
	static bool failed = false;
	const char *path = std::getenv("FAIL_READ_PATH");
	const char *after = std::getenv("FAIL_READ_AFTER");
	struct stat target, actual;
	if (!path || !after || stat(path, &target) != 0 ||
	    fstat(fd, &actual) != 0 || target.st_dev != actual.st_dev ||
	    target.st_ino != actual.st_ino)
		return real_read(fd, buf, count);
	size_t limit = std::strtoul(after, nullptr, 10);
	if (failed && std::getenv("FAIL_READ_ONCE"))
		return real_read(fd, buf, count);
	if (delivered >= limit) {
		failed = true;
		errno = EIO;
		return -1;
	}
	if (count > limit - delivered)
		count = limit - delivered;
	ssize_t got = real_read(fd, buf, count);
	if (got > 0)
		delivered += static_cast<size_t>(got);
	return got;
}
