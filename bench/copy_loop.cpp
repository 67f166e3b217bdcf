// Usage: copy_loop FILE
// The floor for a filter that must see every byte: read() FILE in 1 MiB
// blocks and write() each block to standard output unchanged. The buffer
// starts on a cache line, where the kernel copies fastest.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

int main(int argc, char *argv[])
{
	if (argc < 2)
		return 2;
	int fd = open(argv[1], O_RDONLY);
	if (fd < 0)
		return 1;
	constexpr size_t block = 1 << 20;
	std::unique_ptr<char, void (*)(void *)> buffer(
	    static_cast<char *>(std::aligned_alloc(64, block)), std::free);
	if (!buffer)
		return 1;
	for (;;) {
		ssize_t got = read(fd, buffer.get(), block);
		if (got == 0)
			return 0;
		if (got < 0)
			return 1;
		for (ssize_t done = 0; done < got;) {
			ssize_t n = write(1, buffer.get() + done,
			    static_cast<size_t>(got - done));
			if (n < 0)
				return 1;
			done += n;
		}
	}
}
