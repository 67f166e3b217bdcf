// renumber-footnotes: renumber a document's bracketed footnote references
// 1, 2, 3, ... in order of first citation and rebuild its footnote list.
//
// The document is read once, forward, in blocks. The body pass searches
// the whole lines of the window for '[' and for '@' at a line's start; the
// line a block's end cuts waits for the next block, so that no read error
// takes back a number given in a line shorter than a block. The footnote
// section is taken a line at a time.
//
// Output gathers in a buffer that holds any line shorter than a block, so
// that a failure inside such a line drops it whole. It is written before
// each read that may wait, at half a block, before each diagnostic and at
// the end, so that the two streams keep their order; a write error ends the
// run at once.
//
// The file follows main: start-up, output, input, digits, old numbers and
// their new ones, the body pass, the footnote pass and the listing. A fast
// path's comment says what a benchmark document (bench/run, on one
// processor) loses without it.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// The search for candidates takes 16 or 32 bytes at a time on x86, eight
// elsewhere; test builds may keep to SSE2, or to the portable search.
#if defined(__SSE2__) && !defined(RENUMBER_FOOTNOTES_PORTABLE)
#define RENUMBER_FOOTNOTES_SSE2 1
#include <immintrin.h>
#else
#define RENUMBER_FOOTNOTES_SSE2 0
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The block size, which the build passes to the tests; the highest new
// number and the first that the rendered table does not hold (test builds
// lower both).
#ifndef RENUMBER_FOOTNOTES_BLOCK_SIZE
#define RENUMBER_FOOTNOTES_BLOCK_SIZE (1 << 20)
#endif
#ifndef RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT
#define RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT 4294967295u
#endif
#ifndef RENUMBER_FOOTNOTES_RENDERED_END
#define RENUMBER_FOOTNOTES_RENDERED_END 10000000u
#endif
// The sizes at which the tables change, which the tests are passed too.
#ifndef RENUMBER_FOOTNOTES_DIRECT_MAP_END
#define RENUMBER_FOOTNOTES_DIRECT_MAP_END (1 << 20)
#define RENUMBER_FOOTNOTES_FIRST_TABLE_SIZE 1024
#define RENUMBER_FOOTNOTES_NOTES_SPAN 4096
#endif
static constexpr std::size_t block_size = RENUMBER_FOOTNOTES_BLOCK_SIZE;
static constexpr std::uint32_t footnote_limit =
    RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT;

static constexpr std::string_view marker = "@footnote:";
static_assert(block_size >= marker.size(),
    "a line that fills a block is long enough to tell the separator");

// The search reads whole chunks, the last reaching up to 63 bytes past what
// it searches, and fixed copies read past what they copy: every buffer has
// `slack` bytes to spare past its end.
static constexpr std::size_t chunk_size = 64;
static constexpr std::size_t slack = chunk_size;
// The window's rest is moved before a read in steps of this many bytes.
static constexpr std::size_t cache_line = 64;
static_assert(block_size % cache_line == 0);

static void put_placeholders_on_closed_descriptors();
static void open_output();
static bool open_document(const char *path);
static bool renumber_body();
enum class Pass { copy, drop };
static bool pass_line(Pass how);
static void collect_footnotes();
static void release_input();
static void write_listing();
static int finish();
[[noreturn]] static void run_out_of_memory();

int main(int argc, char *argv[])
{
	put_placeholders_on_closed_descriptors();
	if (argc < 2) {
		std::fputs("usage: renumber-footnotes FILE\n"
			   "For standard input, give /dev/stdin as FILE. "
			   "The manual: man renumber-footnotes\n",
		    stderr);
		return 2;
	}
	std::set_new_handler(run_out_of_memory);
	if (!open_document(argv[1]))
		return 1;
	open_output();
	if (renumber_body())
		pass_line(Pass::copy); // the separator line, as read
	collect_footnotes();
	release_input();
	write_listing();
	return finish();
}

// Start-up. A closed standard descriptor would be taken by the document.
// Each gets the reading end of a pipe nobody writes: reads find nothing,
// writes fail, and its inode tells it from any file the document may be.
static bool placeholder[3];

static void put_placeholders_on_closed_descriptors()
{
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) >= 0)
			continue;
		// The lowest free descriptors: `fd` first.
		int ends[2];
		if (pipe(ends) != 0 || ends[0] != fd)
			_exit(1);
		close(ends[1]);
		placeholder[fd] = true;
	}
}

// Whether the file opened is a placeholder (/dev/stdin, with standard input
// closed).
static bool is_placeholder(const struct stat &file)
{
	for (int fd = 0; fd <= 2; fd++) {
		struct stat status = {};
		if (placeholder[fd] && fstat(fd, &status) == 0 &&
		    status.st_dev == file.st_dev &&
		    status.st_ino == file.st_ino)
			return true;
	}
	return false;
}

// The path of the document, which failures name.
static const char *doc_path;

// The length of [from, from + length) up to and with its last '\n', or 0.
static std::size_t lines_length(const char *from, std::size_t length)
{
	auto newline = static_cast<const char *>(memrchr(from, '\n', length));
	return newline ? static_cast<std::size_t>(newline + 1 - from) : 0;
}

// Output. `out` holds `out_length` bytes not yet written. A line becomes at
// most `growth` times as long (a reference's three bytes may become twelve),
// so the buffer holds the output of a line shorter than a block, with
// `out_room` to spare for the step that puts out most at once.
static constexpr std::size_t growth = 4;
static constexpr std::size_t out_room = 4096;
static constexpr std::size_t out_capacity = growth * block_size + out_room;
static std::unique_ptr<char[], void (*)(void *)> out{nullptr, std::free};
static std::size_t out_length;
// Whether a failure is being told (a write error then does not end the
// run); whether a write has failed.
static bool failing, out_failed;
// Whether the bytes written end inside a line; whether the line at the
// output's end is one of a block or more, which is written in part.
static bool written_line_unfinished, line_in_part;
// The bytes at out's start that a failure does not drop.
static std::size_t out_kept;

// A failure of the run, in the one form "renumber-footnotes: WHAT: WHY".
static void print_failure(const char *what, const char *why)
{
	std::fprintf(stderr, "renumber-footnotes: %s: %s\n", what, why);
}

static int write_fully(const char *bytes, std::size_t length)
{
	for (std::size_t written = 0; written < length;) {
		ssize_t n = write(1, &bytes[written], length - written);
		if (n >= 0)
			written += static_cast<std::size_t>(n);
		else if (errno != EINTR)
			return errno;
	}
	return 0;
}

// Writes out[0, length) and keeps the rest. A write error ends the run,
// unless a failure is being told, which then follows it.
static void write_output(std::size_t length)
{
	std::size_t kept = out_length - length;
	out_length = kept;
	out_kept -= std::min(out_kept, length);
	if (length > 0 && !out_failed) {
		written_line_unfinished = out[length - 1] != '\n';
		if (int error = write_fully(&out[0], length)) {
			print_failure("write error", std::strerror(error));
			if (!failing)
				_exit(1);
			out_failed = true;
		}
	}
	std::memmove(&out[0], &out[length], kept);
}

static void write_all_output()
{
	write_output(out_length);
}

// Writes the buffer's whole lines and keeps the line at its end, which a
// failure may still drop; a line handled in part, or one that fills the
// buffer, is written as far as it goes.
static void write_lines()
{
	std::size_t whole =
	    line_in_part ? 0 : lines_length(out.get(), out_length);
	write_output(whole > 0 ? whole : out_length);
}

static bool output_ends_inside_a_line()
{
	return out_length > 0 ? out[out_length - 1] != '\n'
			      : written_line_unfinished;
}

// Makes room for `need` bytes, at most `out_room`, after the output's end.
static char *room_for(std::size_t need)
{
	while (out_capacity - out_length < need)
		write_lines();
	return &out[out_length];
}

static void put(const char *bytes, std::size_t length)
{
	while (length > out_capacity - out_length) {
		std::size_t part = out_capacity - out_length;
		std::memcpy(&out[out_length], bytes, part);
		out_length += part;
		bytes += part;
		length -= part;
		write_lines();
	}
	std::memcpy(&out[out_length], bytes, length);
	out_length += length;
}

// Every failure that ends the reading ends the output at the last whole
// line or the part of a line kept, ends that line, and is then told.
static void fail(const char *why)
{
	failing = true;
	out_length = std::max(lines_length(out.get(), out_length), out_kept);
	if (output_ends_inside_a_line())
		put("\n", 1);
	write_all_output();
	print_failure(doc_path, why);
	failing = false;
}

// Ends the run at once: the output as after a read error, then nothing.
[[noreturn]] static void stop_run(const char *why)
{
	fail(why);
	_exit(1);
}

// Called when an allocation fails, in place of throwing.
static void run_out_of_memory()
{
	stop_run(std::strerror(ENOMEM));
}

// `size` bytes and `slack` more, uninitialised, so that pages a small
// document never reaches are never touched.
static std::unique_ptr<char[], void (*)(void *)> buffer(std::size_t size)
{
	void *bytes = std::malloc(size + slack);
	if (bytes == nullptr)
		run_out_of_memory();
	return {static_cast<char *>(bytes), std::free};
}

static void open_output()
{
	out = buffer(out_capacity);
}

// A diagnostic goes out after the output before it; not at all once
// standard output has failed.
static void print_diagnostic(std::string_view what, std::string_view number)
{
	write_all_output();
	if (out_failed)
		return;
	// One write, so that nothing comes between its parts.
	std::string line(what);
	line.append(number);
	line += '\n';
	std::fwrite(line.data(), 1, line.size(), stderr);
}

// Input. The bytes read and not yet handled are the window in[in_start,
// in_end), after the byte before it (a '\n' before the document's first),
// which tells whether a '@' begins a line, and before `slack` zeros. The
// passes move `in_start` past what they handle; only read_block changes the
// rest.
static int doc_fd = -1;
static bool doc_ended, read_failed;
static std::unique_ptr<char[], void (*)(void *)> in{nullptr, std::free};
static std::size_t in_capacity, in_start, in_end;
// A regular file's reads never wait for a writer; its status when opened.
static bool doc_is_regular;
static struct stat doc_opened;

// Opens the document, unless standard output is the document itself, which
// the output would overwrite or, appended, feed until the disk is full.
static bool open_document(const char *path)
{
	doc_path = path;
	doc_fd = open(path, O_RDONLY | O_CLOEXEC);
	if (doc_fd < 0) {
		print_failure(path, std::strerror(errno));
		return false;
	}
	struct stat status = {};
	if (fstat(doc_fd, &status) == 0) {
		if (is_placeholder(status)) {
			print_failure(path, std::strerror(EBADF));
			return false;
		}
		struct stat output = {};
		if (fstat(1, &output) == 0 && S_ISREG(output.st_mode) &&
		    output.st_dev == status.st_dev &&
		    output.st_ino == status.st_ino) {
			print_failure(path, "input file is output file");
			return false;
		}
		doc_is_regular = S_ISREG(status.st_mode);
		doc_opened = status;
	}
	in_capacity = cache_line + block_size;
	// One byte more for the '\n' that may end the document's last line.
	in = buffer(in_capacity + 1);
	in_start = in_end = cache_line;
	in[in_start - 1] = '\n';
	return true;
}

// The passes have handled the window up to `handled_end`.
static void consume_to(const char *handled_end)
{
	in_start = static_cast<std::size_t>(handled_end - &in[0]);
}

// Makes room after the window for the next read, keeping the window and the
// byte before it. They move to the buffer's front only when that costs at
// most the bytes handled since the last move, so that a long window is not
// moved for every read; to a buffer twice as large when they fill half.
static void make_room_for_reading()
{
	std::size_t kept = in_end - in_start + 1;
	std::unique_ptr<char[], void (*)(void *)> smaller{nullptr, std::free};
	if (kept > in_capacity / 2) {
		if (in_capacity > SIZE_MAX / 2 - slack)
			run_out_of_memory();
		smaller = std::move(in);
		in_capacity *= 2;
		in = buffer(in_capacity + 1);
	} else if (in_start - 1 < kept && in_capacity - in_end >= cache_line) {
		return;
	}
	const char *kept_bytes = &(smaller ? smaller : in)[in_start - 1];
	std::size_t read_at = std::max(
	    cache_line, (kept + cache_line - 1) / cache_line * cache_line);
	std::memmove(&in[read_at - kept], kept_bytes, kept);
	in_start = read_at - kept + 1;
	in_end = read_at;
	std::memset(&in[in_end], 0, slack);
}

// Reads on after the window; false on a read error. At the document's end,
// a last line without '\n' gets one, so that every line is whole.
static bool read_block()
{
	make_room_for_reading();
	ssize_t got;
	do {
		got = read(doc_fd, &in[in_end], in_capacity - in_end);
	} while (got < 0 && errno == EINTR);
	if (got < 0)
		return false;
	in_end += static_cast<std::size_t>(got);
	if (got == 0) {
		doc_ended = true;
		if (in[in_end - 1] != '\n')
			in[in_end++] = '\n';
	}
	std::memset(&in[in_end], 0, slack);
	return true;
}

// The one way the passes read on; false at the document's end and after a
// read error, which drops the window's rest. What has been handled is
// written before a read that may wait, and before any once it holds half a
// block; a line handled in part is kept from a read error's drop, since its
// numbers have been given.
static bool read_on()
{
	if (doc_ended || read_failed)
		return false;
	if (!doc_is_regular)
		write_all_output();
	else if (out_length >= block_size / 2)
		write_lines();
	if (output_ends_inside_a_line())
		out_kept = out_length;
	if (read_block())
		return true;
	read_failed = true;
	fail(std::strerror(errno));
	return false;
}

// The first '\n' in the window, or nullptr; `searched` bytes at its start
// are known to hold none, and then all.
static const char *line_end_in_window(std::size_t &searched)
{
	const char *begin = &in[in_start], *end = &in[in_end];
	const void *newline = std::memchr(begin + searched, '\n',
	    static_cast<std::size_t>(end - begin) - searched);
	searched = static_cast<std::size_t>(end - begin);
	return static_cast<const char *>(newline);
}

// The window's buffer is given back before the listing.
static void release_input()
{
	in.reset();
	in_capacity = in_start = in_end = 0;
}

// Whether a regular file read to its end now has another size, modification
// or status change time (which every write sets, and nothing sets back).
// The bytes read are no guide: files of /proc hold more than their size.
static bool document_changed()
{
	struct stat now = {};
	if (!doc_is_regular || read_failed || fstat(doc_fd, &now) != 0)
		return false;
	return now.st_size != doc_opened.st_size ||
	    now.st_mtim.tv_sec != doc_opened.st_mtim.tv_sec ||
	    now.st_mtim.tv_nsec != doc_opened.st_mtim.tv_nsec ||
	    now.st_ctim.tv_sec != doc_opened.st_ctim.tv_sec ||
	    now.st_ctim.tv_nsec != doc_opened.st_ctim.tv_nsec;
}

// Reading digits. A reference is '[', one or more ASCII digits and ']'.
// The byte after every span searched is no digit (a '\n' or the zeros past
// the window), so digits never run past it.

// The `T` stored at `at`, aligned or not.
template <class T>
static inline T load(const char *at)
{
	T value;
	std::memcpy(&value, at, sizeof value);
	return value;
}

// The count of the digits that start the eight bytes at `from`, 0 to 8, and
// in `value` their value: SWAR, with no branch on the count, which mixed
// lengths mispredict (dense text with numbers up to 20,000 takes 1.3 times
// the processor time with a branch).
static_assert(slack >= 8, "eight digits are read from any byte of a window");
static inline std::size_t eight_digits(const char *from, std::uint64_t &value)
{
	auto bytes = load<std::uint64_t>(from);
	if constexpr (std::endian::native == std::endian::big)
		bytes = __builtin_bswap64(bytes);
	// Digits become 0 to 9; a byte that is no digit gets its high bit
	// set, in this or the sum (which bytes after it may spoil).
	std::uint64_t digits = bytes - 0x3030303030303030;
	std::uint64_t others =
	    (digits | (digits + 0x7676767676767676)) >> 7 & 0x0101010101010101;
	auto bits = static_cast<unsigned>(std::countr_zero(others));
	// Shifted so that the digits fill the top bytes, zeros in front (with
	// none, no shift and no value); each multiply-and-shift then joins
	// neighbours: 10 * a + b, 100 * ab + cd, 10000 * abcd + efgh.
	digits <<= (0 - bits) & 63;
	digits = (digits * (10 * 256 + 1)) >> 8;
	digits = ((digits & 0x00ff00ff00ff00ff) * (100 * 65536 + 1)) >> 16;
	value =
	    ((digits & 0x0000ffff0000ffff) * (10000 * 4294967296 + 1)) >> 32;
	return bits / 8;
}

// The digits at `from`: their count and, up to `max_digits_in_64_bits` of
// them, their value.
static constexpr std::size_t max_digits_in_64_bits = 19; // 10^19 < 2^64
struct Digits {
	std::size_t count;
	std::uint64_t value;
};

static constexpr std::array<std::uint64_t, 9> powers_of_ten = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Reads on the digits at `from` past the `digits.count` read, the last
// eight of them a whole word.
static void more_digits(const char *from, Digits &digits)
{
	for (std::size_t more = 8; more == 8;) {
		std::uint64_t value;
		more = eight_digits(from + digits.count, value);
		if (more == 0)
			break;
		digits.value = digits.value * powers_of_ten[more] + value;
		digits.count += more;
	}
}

static Digits digits_at(const char *from)
{
	Digits digits;
	digits.count = eight_digits(from, digits.value);
	if (digits.count == 8)
		more_digits(from, digits);
	return digits;
}

// Whether `at`, with `digits` after it, starts a reference in a span that
// ends at `end`.
static bool is_reference(const char *at, Digits digits, const char *end)
{
	const char *close = at + 1 + digits.count;
	return *at == '[' && digits.count != 0 && close < end && *close == ']';
}

// Old numbers and their new ones. Only the body pass gives new numbers, in
// the order of first citation; the footnote pass looks them up.
static std::uint32_t footnote_count;

// The next new number, in decimal, counted on as each is given (a million
// footnotes take 1.07 times as long rendering each); while it has at most
// seven digits, its first eight bytes are its rendered entry.
static char next_number[16] = "1\0\0\0\0\0\0\1";
static std::size_t next_number_digits = 1;
static_assert(
    std::numeric_limits<std::uint32_t>::digits10 + 1 < sizeof next_number);

// Adds one to the `count` decimal digits at `digits`.
static void count_on(char *digits, std::size_t &count)
{
	std::size_t at = count;
	for (; at > 0 && digits[at - 1] == '9'; at--)
		digits[at - 1] = '0';
	if (at == 0) {
		digits[0] = '1';
		digits[count++] = '0';
	} else {
		digits[at - 1]++;
	}
}

// Gives the next new number, ending the run past the last.
static std::uint32_t give_number()
{
	if (footnote_count == footnote_limit)
		stop_run("too many footnotes");
	count_on(next_number, next_number_digits);
	if (next_number_digits < 8)
		next_number[7] = static_cast<char>(next_number_digits);
	return ++footnote_count;
}

// Where new numbers are kept. An old number below `direct_map_end` whose
// new number is below `rendered_end` indexes `rendered`, whose entry holds
// the new number as it is put out: its digits, zeros, and their count in
// the last byte (0 while it has none), so that the common reference costs
// one load and one test. Other old numbers that fit 64 bits are keys in
// the open-addressing `hashed_numbers`, longer ones in `long_numbers`
// without leading zeros, so that memory follows the document. The hash is
// seeded at random and the tree is balanced, so no document makes either
// slow.
static constexpr std::uint64_t direct_map_end =
    RENUMBER_FOOTNOTES_DIRECT_MAP_END;
static constexpr std::size_t first_table_size =
    RENUMBER_FOOTNOTES_FIRST_TABLE_SIZE;

// Zeroed memory for a table, whose pages a small document never reaches are
// not taken; huge pages from 4 MiB, where granted (a million footnotes take
// 1.15 times as long on small pages).
static void *map_table(std::size_t bytes)
{
	void *at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (at == MAP_FAILED)
		run_out_of_memory();
#ifdef MADV_HUGEPAGE
	if (bytes >= (4 << 20))
		madvise(at, bytes, MADV_HUGEPAGE);
#endif
	return at;
}

// Gives back a table that map_table made.
template <class Entry>
static void unmap_table(std::span<Entry> table)
{
	if (!table.empty())
		munmap(table.data(), table.size_bytes());
}

static constexpr std::uint32_t rendered_end = RENUMBER_FOOTNOTES_RENDERED_END;
static_assert(rendered_end <= 10000000, "a rendered entry holds 7 digits");
static std::span<std::uint64_t> rendered;

// The bytes a rendered entry puts out.
static std::size_t rendered_length(std::uint64_t entry)
{
	return static_cast<std::size_t>(
	    std::endian::native == std::endian::little ? entry >> 56
						       : entry & 0xff);
}

// The rendered entry of `number`, below `rendered_end`, without a loop: its
// quotient and remainder by 10,000, then hundreds, tens and units by
// multiplies (dense text of seven- and eight-digit numbers takes 1.09 times
// as long with to_chars).

static std::uint64_t render(std::uint32_t number)
{
	std::uint64_t halves =
	    number / 10000 | std::uint64_t{number % 10000} << 32;
	std::uint64_t hundreds = (halves * 10486) >> 20 & 0x0000007f0000007f;
	std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
	std::uint64_t tens = (pairs * 103) >> 10 & 0x000f000f000f000f;
	std::uint64_t digits = tens | (pairs - tens * 10) << 8;
	unsigned count = 1;
	for (std::uint32_t power :
	    {10u, 100u, 1000u, 10000u, 100000u, 1000000u})
		count += number >= power;
	std::uint64_t entry = (digits >> (8 * (8 - count))) +
	    (0x3030303030303030 >> (8 * (8 - count))) +
	    (std::uint64_t{count} << 56);
	if constexpr (std::endian::native == std::endian::big)
		entry = __builtin_bswap64(entry);
	return entry;
}

// A slot of 12 bytes, not 16 (the million large numbers take 1.16 times the
// memory with 16).
struct HashedNumber {
	std::uint32_t low, high, number;
	std::uint64_t value() const
	{
		return low | std::uint64_t{high} << 32;
	}
};
static_assert(sizeof(HashedNumber) == 12);
static std::span<HashedNumber> hashed_numbers;
static std::size_t hashed_count;
static std::uint64_t hash_seed;
static std::map<std::string, std::uint32_t, std::less<>> long_numbers;

// An old number's digits as the diagnostics show them and the tree keeps
// them.
static std::string_view without_leading_zeros(std::string_view digits)
{
	std::size_t first = digits.find_first_not_of('0');
	return digits.substr(
	    first == std::string_view::npos ? digits.size() - 1 : first);
}

static std::size_t home_slot(std::uint64_t value)
{
	std::uint64_t h = (value ^ hash_seed) * 0x9e3779b97f4a7c15;
	h = (h ^ h >> 31) * 0xbf58476d1ce4e5b9;
	return static_cast<std::size_t>(h ^ h >> 29) &
	    (hashed_numbers.size() - 1);
}

// The slot of `value`: its own, or the empty one where it would go.
static HashedNumber &slot_of(std::uint64_t value)
{
	std::size_t mask = hashed_numbers.size() - 1;
	std::size_t slot = home_slot(value);
	while (hashed_numbers[slot].number != 0 &&
	    hashed_numbers[slot].value() != value)
		slot = (slot + 1) & mask;
	return hashed_numbers[slot];
}

// Makes the table four times larger while it is small, twice after, keeping
// it at most half full; the first time, makes it and seeds the hash.
static void grow_hashed_table()
{
	if (hashed_numbers.empty() &&
	    getrandom(&hash_seed, sizeof hash_seed, GRND_NONBLOCK) !=
		sizeof hash_seed)
		hash_seed = reinterpret_cast<std::uintptr_t>(&hash_seed) ^
		    static_cast<std::uint64_t>(getpid()) << 32;
	auto old = hashed_numbers;
	std::size_t slots =
	    old.size() < (1 << 20) ? 4 * old.size() : 2 * old.size();
	slots = std::max(slots, first_table_size);
	hashed_numbers = {
	    static_cast<HashedNumber *>(map_table(slots * sizeof old[0])),
	    slots};
	for (const HashedNumber &number : old)
		if (number.number != 0)
			slot_of(number.value()) = number;
	unmap_table(old);
}

// Once the hashed table holds 2 MiB, mostly outside the caches, the passes
// ask for slots ahead of their lookups. In line by force: GCC takes a
// function whose only effect is a prefetch for one without effects, and
// drops its calls.
static constexpr std::size_t prefetch_min_bytes = 2 << 20;

// Asks for the slot of the old number `digits`, if the hashed table would
// hold it.
[[gnu::always_inline]] static inline void ask_for_slot(Digits digits)
{
	if (digits.count <= max_digits_in_64_bits &&
	    digits.value >= direct_map_end)
		__builtin_prefetch(&hashed_numbers[home_slot(digits.value)]);
}

// Whether a first citation of `value` now gives it a rendered entry: until
// the new numbers pass the rendered ones, every cited old number below
// `direct_map_end` has one.
static bool is_rendered(std::uint64_t value)
{
	return value < direct_map_end && footnote_count + 1 < rendered_end;
}

// Gives `value`, which is_rendered, its new number at its first citation,
// and returns its entry.
static std::uint64_t first_citation(std::uint64_t value)
{
	if (value >= rendered.size()) {
		auto old = rendered;
		std::size_t size = std::max(first_table_size,
		    std::bit_ceil(static_cast<std::size_t>(value) + 1));
		rendered = {static_cast<std::uint64_t *>(
				map_table(size * sizeof old[0])),
		    size};
		std::copy(old.begin(), old.end(), rendered.begin());
		unmap_table(old);
	}
	std::uint64_t &entry = rendered[static_cast<std::size_t>(value)];
	std::memcpy(&entry, next_number, sizeof entry);
	give_number();
	return entry;
}

// The new number of a rendered entry.
static std::uint32_t number_rendered(std::uint64_t entry)
{
	std::uint64_t number;
	eight_digits(reinterpret_cast<const char *>(&entry), number);
	return static_cast<std::uint32_t>(number);
}

// Whether an old number is only to be found, or given a new number too.
enum class Lookup { find, make };

// The new number of the old number written as `run`, whose value is `value`
// up to `max_digits_in_64_bits` digits; 0 if it has none and is only to be
// found. The one place that chooses the table.
static std::uint32_t new_number(
    std::string_view run, std::uint64_t value, Lookup how)
{
	if (run.size() > max_digits_in_64_bits) [[unlikely]] {
		run = without_leading_zeros(run);
		if (run.size() > max_digits_in_64_bits) {
			auto found = long_numbers.find(run);
			if (found != long_numbers.end())
				return found->second;
			if (how == Lookup::find)
				return 0;
			std::uint32_t number = give_number();
			long_numbers.emplace(run, number);
			return number;
		}
		value = digits_at(run.data()).value;
	}
	if (value < rendered.size() &&
	    rendered[static_cast<std::size_t>(value)] != 0)
		return number_rendered(
		    rendered[static_cast<std::size_t>(value)]);
	HashedNumber *slot = nullptr;
	if (!hashed_numbers.empty()) {
		slot = &slot_of(value);
		if (slot->number != 0)
			return slot->number;
	}
	if (how == Lookup::find)
		return 0;
	if (is_rendered(value))
		return number_rendered(first_citation(value));
	std::uint32_t number = give_number();
	if (2 * (hashed_count + 1) > hashed_numbers.size()) {
		grow_hashed_table();
		slot = &slot_of(value);
	}
	*slot = {static_cast<std::uint32_t>(value),
	    static_cast<std::uint32_t>(value >> 32), number};
	hashed_count++;
	return number;
}

// The body pass.

// The candidates in a chunk: bit i set where chunk[i] is '[', and where it
// is '@', which matters only at a line's start and is tested once a chunk.
static_assert(chunk_size == 64, "a chunk's candidates fill a 64-bit mask");
static_assert(slack >= chunk_size, "a window's last chunk is read whole");
struct Candidates {
	std::uint64_t brackets, ats;
};

#if RENUMBER_FOOTNOTES_SSE2
// Sixteen bytes at a time, as every x86-64 processor can (with the portable
// search, prose takes 1.28 times as long as with AVX2, dense text 1.22).
static inline Candidates candidates_sse2(const char *chunk)
{
	Candidates found = {0, 0};
	for (unsigned i = 0; i < chunk_size; i += 16) {
		__m128i bytes = _mm_loadu_si128(
		    reinterpret_cast<const __m128i *>(chunk + i));
		auto brackets = static_cast<std::uint32_t>(_mm_movemask_epi8(
		    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('['))));
		auto ats = static_cast<std::uint32_t>(_mm_movemask_epi8(
		    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('@'))));
		found.brackets |= std::uint64_t{brackets} << i;
		found.ats |= std::uint64_t{ats} << i;
	}
	return found;
}

// Thirty-two bytes at a time, where the processor has AVX2 (with SSE2,
// prose takes 1.07 times as long, the mixed dense text 1.05).
[[maybe_unused]] __attribute__((target("avx2"))) static inline Candidates
candidates_avx2(const char *chunk)
{
	Candidates found = {0, 0};
	for (unsigned i = 0; i < chunk_size; i += 32) {
		__m256i bytes = _mm256_loadu_si256(
		    reinterpret_cast<const __m256i *>(chunk + i));
		auto brackets = static_cast<std::uint32_t>(_mm256_movemask_epi8(
		    _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('['))));
		auto ats = static_cast<std::uint32_t>(_mm256_movemask_epi8(
		    _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('@'))));
		found.brackets |= std::uint64_t{brackets} << i;
		found.ats |= std::uint64_t{ats} << i;
	}
	return found;
}
#else
// Eight bytes at a time in a 64-bit word, in either byte order.
static inline Candidates candidates_portable(const char *chunk)
{
	constexpr std::uint64_t ones = 0x0101010101010101;
	constexpr std::uint64_t low_bits = 0x7f7f7f7f7f7f7f7f;
	// Bit j of the result is set where byte j of `word` is `byte`.
	auto where = [](std::uint64_t word, char byte) {
		std::uint64_t x =
		    word ^ static_cast<std::uint64_t>(byte) * ones;
		std::uint64_t high =
		    ~(((x & low_bits) + low_bits) | x | low_bits);
		// The high bit of byte j, bit 8j + 7, moves to bit 56 + j.
		return ((high >> 7) * 0x0102040810204080) >> 56;
	};
	Candidates found = {0, 0};
	for (unsigned i = 0; i < chunk_size; i += 8) {
		auto word = load<std::uint64_t>(chunk + i);
		if constexpr (std::endian::native == std::endian::big)
			word = __builtin_bswap64(word);
		found.brackets |= where(word, '[') << i;
		found.ats |= where(word, '@') << i;
	}
	return found;
}
#endif

// The body pass stops at a span's end or at the separator line, which it
// leaves at the window's start.
enum class Stop { span_end, separator };

// The separator line's start among the '@' of `ats` in `chunk`, or nullptr.
static const char *separator_in(
    const char *chunk, std::uint64_t ats, const char *end)
{
	for (; ats != 0; ats &= ats - 1) {
		const char *at = chunk + std::countr_zero(ats);
		if (at[-1] == '\n' &&
		    static_cast<std::size_t>(end - at) >= marker.size() &&
		    std::memcmp(at, marker.data(), marker.size()) == 0)
			return at;
	}
	return nullptr;
}

// Copies [from, to) to `at`, as one fixed copy where it is at most
// `text_copy` bytes, reading and writing past it; returns the copy's end.
static constexpr std::size_t text_copy = 16;
static_assert(text_copy <= slack, "a text's copy reads past its end");
static inline char *copy_text(char *at, const char *from, const char *to)
{
	auto length = static_cast<std::size_t>(to - from);
	std::memcpy(at, from, text_copy);
	if (length > text_copy)
		std::memcpy(
		    at + text_copy, from + text_copy, length - text_copy);
	return at + length;
}

// What one chunk's references may put out past the text before it: its
// text, eight bytes a reference and the last copy's overrun. Text longer
// than `long_text` is put out first.
static constexpr std::size_t chunk_room =
    chunk_size + 8 * (chunk_size / 3 + 1) + text_copy;
static constexpr std::size_t long_text = 2048;
static_assert(long_text + chunk_room <= out_room);
static_assert(long_text + chunk_size + text_copy + 10 <= out_room);

// A reference that the window's end cuts, in a line handled in part, waits
// at the window's start with this many of its digits read.
static std::optional<std::size_t> cut_digits_read;

// A candidate '[' at `at`, with `digits` read, that is no reference of a
// rendered number: another reference, one the span's end cuts, or neither.
// Puts out a reference and the text from `copied` before it; returns where
// the text not put out begins, nullptr where the span stops.
static const char *other_candidate(
    const char *at, Digits digits, const char *end, const char *copied)
{
	if (digits.count == 8 && at[9] >= '0' && at[9] <= '9')
		more_digits(at + 1, digits);
	const char *close = at + 1 + digits.count;
	if (is_reference(at, digits, end)) {
		std::uint32_t number =
		    new_number(std::string_view(at + 1, digits.count),
			digits.value, Lookup::make);
		constexpr std::size_t longest = 10; // digits of 2^32 - 1
		char *to = room_for(static_cast<std::size_t>(at + 1 - copied) +
		    text_copy + longest);
		to = copy_text(to, copied, at + 1);
		if (number < rendered_end) {
			std::uint64_t entry = render(number);
			std::memcpy(to, &entry, sizeof entry);
			to += rendered_length(entry);
		} else {
			to = std::to_chars(to, to + longest, number).ptr;
		}
		out_length = static_cast<std::size_t>(to - out.get());
		return close;
	}
	if (close != end)
		return copied;
	// Only a line handled in part ends within its digits.
	put(copied, static_cast<std::size_t>(at - copied));
	consume_to(at);
	cut_digits_read = digits.count;
	return nullptr;
}

// The body pass asks for the slots of references `prefetch_chunks` chunks
// on (the million large numbers take 1.11 times as long without), in line
// by force as ask_for_slot is.
static constexpr std::size_t prefetch_chunks = 3;
template <Candidates (*candidates)(const char *)>
[[gnu::always_inline]] static inline void prefetch_slots(const char *chunk)
{
	for (std::uint64_t ahead = candidates(chunk).brackets; ahead != 0;
	     ahead &= ahead - 1)
		ask_for_slot(digits_at(chunk + std::countr_zero(ahead) + 1));
}

// Renumbers the references of the window up to `end` and puts out the text,
// stopping at the separator line or a reference that `end` cuts. The common
// reference, of at most eight digits and rendered, goes through a cursor
// and the table held in registers, with room made once a chunk. Each search
// gets a loop of its own with it in line.
template <Candidates (*candidates)(const char *), bool prefetch>
[[gnu::always_inline]] static inline Stop renumber_span_with(const char *end)
{
	const char *copied = &in[in_start];
	char *const base = out.get();
	char *at_out = &base[out_length];
	const std::uint64_t *table = rendered.data();
	std::uint64_t table_size = rendered.size();
	for (const char *chunk = copied; chunk < end; chunk += chunk_size) {
		Candidates found = candidates(chunk);
		auto left = static_cast<std::size_t>(end - chunk);
		if (left < chunk_size) {
			std::uint64_t inside = ~(~std::uint64_t{0} << left);
			found.brackets &= inside;
			found.ats &= inside;
		}
		const char *separator = nullptr;
		if (found.ats != 0) [[unlikely]] {
			separator = separator_in(chunk, found.ats, end);
			if (separator != nullptr)
				found.brackets &=
				    ~(~std::uint64_t{0} << (separator - chunk));
		}
		// Room for the text before the chunk, and for the chunk.
		auto make_room = [&] {
			std::ptrdiff_t before =
			    std::max<std::ptrdiff_t>(chunk - copied, 0);
			at_out = room_for(
			    static_cast<std::size_t>(before) + chunk_room);
		};
		if (prefetch && chunk + prefetch_chunks * chunk_size < end)
			prefetch_slots<candidates>(
			    chunk + prefetch_chunks * chunk_size);
		if (found.brackets != 0) {
			out_length = static_cast<std::size_t>(at_out - base);
			if (chunk - copied >
			    static_cast<std::ptrdiff_t>(long_text)) {
				put(copied,
				    static_cast<std::size_t>(chunk - copied));
				copied = chunk;
			}
			make_room();
		}
		for (; found.brackets != 0;
		     found.brackets &= found.brackets - 1) {
			const char *at =
			    chunk + std::countr_zero(found.brackets);
			Digits digits;
			digits.count = eight_digits(at + 1, digits.value);
			std::uint64_t entry = 0;
			if (digits.count != 0 && at[1 + digits.count] == ']') {
				if (digits.value < table_size)
					entry = table[digits.value];
				if (entry == 0 && is_rendered(digits.value))
				    [[unlikely]] {
					out_length = static_cast<std::size_t>(
					    at_out - base);
					entry = first_citation(digits.value);
					table = rendered.data();
					table_size = rendered.size();
				}
			}
			if (entry != 0) [[likely]] {
				at_out = copy_text(at_out, copied, at + 1);
				std::memcpy(at_out, &entry, 8);
				at_out += rendered_length(entry);
				copied = at + 1 + digits.count;
				continue;
			}
			out_length = static_cast<std::size_t>(at_out - base);
			copied = other_candidate(at, digits, end, copied);
			if (copied == nullptr)
				return Stop::span_end;
			make_room();
			table = rendered.data();
			table_size = rendered.size();
		}
		if (separator != nullptr) {
			out_length = static_cast<std::size_t>(at_out - base);
			put(copied,
			    static_cast<std::size_t>(separator - copied));
			consume_to(separator);
			return Stop::separator;
		}
	}
	out_length = static_cast<std::size_t>(at_out - base);
	put(copied, static_cast<std::size_t>(end - copied));
	consume_to(end);
	return Stop::span_end;
}

// Each search and each side of the prefetch gets a loop of its own (with
// the prefetch's test in the common one, dense text takes 1.07 times as
// long).
#if RENUMBER_FOOTNOTES_SSE2
template <bool prefetch>
static Stop renumber_span_sse2(const char *end)
{
	return renumber_span_with<candidates_sse2, prefetch>(end);
}

template <bool prefetch>
[[maybe_unused]] __attribute__((target("avx2"))) static Stop renumber_span_avx2(
    const char *end)
{
	return renumber_span_with<candidates_avx2, prefetch>(end);
}

// The widest search the processor has, chosen once.
static Stop renumber_span(const char *end)
{
	using Span = Stop (*)(const char *);
#ifdef RENUMBER_FOOTNOTES_NO_AVX2
	static const std::array<Span, 2> spans = {
	    renumber_span_sse2<false>, renumber_span_sse2<true>};
#else
	static const std::array<Span, 2> spans = [] {
		__builtin_cpu_init();
		return __builtin_cpu_supports("avx2")
		    ? std::array<Span, 2>{renumber_span_avx2<false>,
			  renumber_span_avx2<true>}
		    : std::array<Span, 2>{
			  renumber_span_sse2<false>, renumber_span_sse2<true>};
	}();
#endif
	return spans[hashed_numbers.size_bytes() >= prefetch_min_bytes](end);
}
#else
static Stop renumber_span(const char *end)
{
	return hashed_numbers.size_bytes() >= prefetch_min_bytes
	    ? renumber_span_with<candidates_portable, true>(end)
	    : renumber_span_with<candidates_portable, false>(end);
}
#endif

// Reads on the digits of the reference cut at the window's start: true
// while they still reach the window's end.
static bool reference_still_cut()
{
	const char *digits = &in[in_start] + 1;
	Digits more = {*cut_digits_read, 0};
	more_digits(digits, more);
	if (digits + more.count < &in[in_end]) {
		cut_digits_read.reset();
		return false;
	}
	cut_digits_read = more.count;
	return true;
}

// Body pass: each reference's digits become its new number. The window's
// whole lines are handled, and a line of a block or more as far as it
// goes. True at the separator line, left at the window's start; false at
// the end of the input.
static bool renumber_body()
{
	std::size_t searched = 0; // bytes at the window's start without '\n'
	do {
		if (cut_digits_read && reference_still_cut()) {
			searched = static_cast<std::size_t>(
			    &in[in_end] - &in[in_start]);
			continue;
		}
		// The window's whole lines: up to the last '\n' in it.
		if (std::size_t lines = lines_length(&in[in_start] + searched,
			in_end - in_start - searched)) {
			line_in_part = false;
			if (renumber_span(&in[in_start] + searched + lines) ==
			    Stop::separator)
				return true;
		}
		// A line that fills a block is handled as far as it goes.
		if (static_cast<std::size_t>(&in[in_end] - &in[in_start]) >=
		    block_size) {
			line_in_part = true;
			if (renumber_span(&in[in_end]) == Stop::separator)
				return true;
		}
		searched =
		    static_cast<std::size_t>(&in[in_end] - &in[in_start]);
	} while (read_on());
	return false;
}

// Takes the line at the window's start as it is read: copies it, whole or
// in part once it fills a block, or drops it; false if the input ends
// first.
static bool pass_line(Pass how)
{
	std::size_t searched = 0;
	do {
		const char *newline = line_end_in_window(searched);
		const char *end =
		    newline != nullptr ? newline + 1 : &in[in_end];
		if (how == Pass::drop || newline != nullptr ||
		    searched >= block_size) {
			if (how == Pass::copy) {
				line_in_part = newline == nullptr;
				put(&in[in_start],
				    static_cast<std::size_t>(
					end - &in[in_start]));
			}
			consume_to(end);
			searched = 0;
		}
		if (newline != nullptr)
			return true;
	} while (read_on());
	return false;
}

// The notes table. Texts come in the order of definition and are listed in
// that of the new numbers; so that neither is a random access over all of
// them, each is appended to the bucket of its new number's range, of at
// most `most_note_buckets`, and the listing takes a bucket at a time (with
// one bucket, a million footnotes take 1.29 times as long and 1.22 times
// the memory).
//
// A bucket is a chain of chunks: the next chunk's address (nullptr at the
// last), then records, the last a new number of 0. A record is a new
// number, its text's length (a byte, or `long_note` and then eight bytes)
// and the text. Chunks are cut from blocks that are never moved, with
// `slack` to spare; a record too long for one gets a chunk of its own.
struct NoteBucket {
	// The first chunk, and the last, whose records end at `at` and which
	// ends at `end`; nullptr while there is none.
	char *first = nullptr, *chunk = nullptr, *at = nullptr, *end = nullptr;
};
static std::vector<NoteBucket> notes;
static constexpr std::size_t most_note_buckets = 256;
static constexpr std::size_t least_notes_span = RENUMBER_FOOTNOTES_NOTES_SPAN;
static_assert(std::has_single_bit(least_notes_span));
static unsigned notes_span_bits;
static constexpr std::size_t note_chunk_size = 16 << 10;
static constexpr std::size_t note_block_size = 1 << 20;
static constexpr std::size_t later_note_block_size = (2 << 20) - slack;
static_assert(note_block_size % note_chunk_size == 0);
static constexpr unsigned char long_note = 255;
static constexpr std::size_t link_size = sizeof(char *);
static constexpr std::size_t number_size = sizeof(std::uint32_t);
static std::vector<std::unique_ptr<char[], void (*)(void *)>> note_blocks;
static char *note_room, *note_room_end;

// A table of `footnote_count` new numbers with no text.
static void make_notes_table()
{
	std::uint64_t spread =
	    (std::uint64_t{footnote_count} + most_note_buckets - 1) /
	    most_note_buckets;
	std::size_t span = std::max<std::size_t>(
	    least_notes_span, std::bit_ceil(static_cast<std::size_t>(spread)));
	notes_span_bits = static_cast<unsigned>(std::countr_zero(span));
	notes.resize(static_cast<std::size_t>(
	    (std::uint64_t{footnote_count} + span - 1) >> notes_span_bits));
}

// A chunk of `size` bytes, kept to the end of the run.
static char *take_note_chunk(std::size_t size)
{
	if (size <= static_cast<std::size_t>(note_room_end - note_room)) {
		char *chunk = note_room;
		note_room += size;
		return chunk;
	}
	std::size_t usual =
	    note_room == nullptr ? note_block_size : later_note_block_size;
	std::size_t block = std::max(size, usual);
	void *bytes = std::malloc(block + slack);
	if (bytes == nullptr)
		run_out_of_memory();
	note_blocks.emplace_back(static_cast<char *>(bytes), std::free);
	char *chunk = note_blocks.back().get();
	if (block == usual) {
		note_room = chunk + size;
		note_room_end = chunk + block;
	}
	return chunk;
}

// Ends `bucket` with `chunk`, of `bytes` and no records yet.
static void link_note_chunk(NoteBucket &bucket, char *chunk, std::size_t bytes)
{
	assert(bytes >= link_size + number_size);
	std::memset(chunk, 0, link_size + number_size);
	if (bucket.chunk == nullptr)
		bucket.first = chunk;
	else
		std::memcpy(bucket.chunk, &chunk, link_size);
	bucket.chunk = chunk;
	bucket.at = chunk + link_size;
	bucket.end = chunk + bytes;
}

// Keeps `text` as the text of new number `number`. A record of more than
// `own_chunk_record` bytes gets a chunk of its own, exactly its size, and
// the rest of the chunk at hand follows it (texts of 8 KiB took 1.37 times
// their memory in chunks that held one each).
static constexpr std::size_t own_chunk_record = note_chunk_size / 8;
static void keep_note(std::uint32_t number, std::string_view text)
{
	std::size_t length = text.size();
	std::size_t size = number_size + (length < long_note ? 1 : 9) + length;
	assert(number >= 1 && number <= footnote_count);
	NoteBucket &bucket = notes[(number - 1) >> notes_span_bits];
	char *rest = nullptr, *rest_end = nullptr;
	if (size > own_chunk_record) {
		if (bucket.at != nullptr) {
			rest = bucket.at + number_size;
			rest_end = bucket.end;
		}
		std::size_t bytes = link_size + size + number_size;
		link_note_chunk(bucket, take_note_chunk(bytes), bytes);
	} else if (size + number_size >
	    static_cast<std::size_t>(bucket.end - bucket.at)) {
		link_note_chunk(
		    bucket, take_note_chunk(note_chunk_size), note_chunk_size);
	}
	char *at = bucket.at;
	std::memcpy(at, &number, number_size);
	at += number_size;
	if (length < long_note) {
		*at++ = static_cast<char>(length);
	} else {
		*at++ = static_cast<char>(long_note);
		std::uint64_t long_length = length;
		std::memcpy(at, &long_length, 8);
		at += 8;
	}
	std::memcpy(at, text.data(), length);
	at += length;
	constexpr std::uint32_t last = 0;
	std::memcpy(at, &last, number_size);
	bucket.at = at;
	if (rest != nullptr &&
	    rest_end - rest > static_cast<std::ptrdiff_t>(
				  link_size + number_size + own_chunk_record))
		link_note_chunk(
		    bucket, rest, static_cast<std::size_t>(rest_end - rest));
}

// The text of the record at `record`; the next record follows it.
static std::string_view kept_note(const char *record)
{
	const char *kept = record + number_size;
	auto length = static_cast<unsigned char>(*kept++);
	if (length < long_note)
		return {kept, length};
	return {kept + 8, static_cast<std::size_t>(load<std::uint64_t>(kept))};
}

// Takes the footnote line [at, line_end), with `digits` after its first
// byte: a cited footnote's text is kept, a blank line echoed, anything else
// dropped.
static void take_footnote_line(
    const char *at, const char *line_end, Digits digits)
{
	if (at == line_end) {
		put("\n", 1);
		return;
	}
	if (!is_reference(at, digits, line_end))
		return;
	std::string_view run(at + 1, digits.count);
	std::uint32_t number = new_number(run, digits.value, Lookup::find);
	if (number == 0) {
		print_diagnostic(
		    "unreferenced footnote ", without_leading_zeros(run));
		return;
	}
	const char *text = at + 2 + digits.count;
	keep_note(number,
	    std::string_view(text, static_cast<std::size_t>(line_end - text)));
}

// What becomes of the line at the window's start, which fills a block and
// has no end yet: held whole if it defines a cited number, undecided while
// its digits reach the window's end, else dropped as it is read (`told`
// then gets an uncited number it defines).
enum class LongLine { undecided, held, dropped };

static LongLine long_line(std::string &told)
{
	const char *at = &in[in_start], *end = &in[in_end];
	told.clear();
	if (*at != '[')
		return LongLine::dropped;
	Digits digits = digits_at(at + 1);
	if (at + 1 + digits.count == end)
		return LongLine::undecided;
	if (!is_reference(at, digits, end))
		return LongLine::dropped;
	std::string_view run(at + 1, digits.count);
	if (new_number(run, digits.value, Lookup::find) != 0)
		return LongLine::held;
	told = without_leading_zeros(run);
	return LongLine::dropped;
}

// The footnote pass takes whole lines `batch_lines` at a time, their digits
// read first; once the hashed table holds 2 MiB, it asks for their slots
// before it takes them (the million large numbers take 1.25 times as long
// without).
static constexpr std::size_t batch_lines = 16;
struct FootnoteLine {
	const char *end;
	Digits digits;
};

// Reads the window's whole lines from its start, the first ending at
// `newline`, into `lines`, as many as fit; returns their count.
static std::size_t read_batch(
    const char *newline, std::array<FootnoteLine, batch_lines> &lines)
{
	std::size_t count = 0;
	for (const char *at = &in[in_start];;) {
		lines[count++] = {newline, digits_at(at + 1)};
		at = newline + 1;
		if (count == batch_lines)
			return count;
		newline = static_cast<const char *>(std::memchr(
		    at, '\n', static_cast<std::size_t>(&in[in_end] - at)));
		if (newline == nullptr)
			return count;
	}
}

// Footnote pass: each line as its end is read; a dropped line of a block or
// more streams past.
static void collect_footnotes()
{
	make_notes_table();
	const bool ask_ahead =
	    hashed_numbers.size_bytes() >= prefetch_min_bytes;
	std::size_t searched = 0; // bytes at the window's start without '\n'
	bool held = false;
	std::string told;
	for (;;) {
		while (const char *newline = line_end_in_window(searched)) {
			std::array<FootnoteLine, batch_lines> lines;
			std::size_t count = read_batch(newline, lines);
			if (ask_ahead) [[unlikely]] {
				for (std::size_t i = 0; i < count; i++)
					ask_for_slot(lines[i].digits);
			}
			for (std::size_t i = 0; i < count; i++) {
				take_footnote_line(&in[in_start], lines[i].end,
				    lines[i].digits);
				consume_to(lines[i].end + 1);
			}
			searched = count < batch_lines ? in_end - in_start : 0;
			held = false;
		}
		if (!held && searched >= block_size) {
			LongLine line = long_line(told);
			if (line == LongLine::dropped) {
				if (!pass_line(Pass::drop))
					return;
				if (!told.empty())
					print_diagnostic(
					    "unreferenced footnote ", told);
				searched = 0;
				continue;
			}
			held = line == LongLine::held;
		}
		if (!read_on())
			return;
	}
}

// Puts out the listing's line of `opening` and `text`, with fixed copies
// where short (a million footnotes take 1.1 times as long without), after
// writing a block held before it.
static void put_listed(std::string_view opening, std::string_view text)
{
	if (out_length >= block_size)
		write_all_output();
	if (text.size() > long_text) {
		put(opening.data(), opening.size());
		put(text.data(), text.size());
		put("\n", 1);
		return;
	}
	char *to = room_for(opening.size() + text.size() + 1 + text_copy);
	std::memcpy(to, opening.data(), text_copy);
	to = copy_text(
	    to + opening.size(), text.data(), text.data() + text.size());
	*to++ = '\n';
	out_length = static_cast<std::size_t>(to - out.get());
}

// The listing, a bucket of the notes table at a time; "[k]" is counted on,
// not rendered for each k.
static void write_listing()
{
	static constexpr char no_text[text_copy] = "";
	char opening[text_copy] = "[1]";
	std::size_t digits = 1;
	// The records of the bucket at hand, by new number from its first;
	// nullptr where a number has none.
	const std::size_t span = std::size_t{1} << notes_span_bits;
	std::vector<const char *> in_bucket(
	    std::min<std::size_t>(span, footnote_count));
	// Counted in 64 bits, so that k passes the highest new number.
	std::uint64_t k = 1;
	for (const NoteBucket &bucket : notes) {
		const std::uint64_t first = k;
		for (const char *chunk = bucket.first; chunk != nullptr;
		     chunk = load<const char *>(chunk)) {
			const char *record = chunk + link_size;
			for (std::uint32_t number;
			     (number = load<std::uint32_t>(record)) != 0;) {
				assert(number >= first &&
				    number - first < in_bucket.size());
				in_bucket[static_cast<std::size_t>(
				    number - first)] = record;
				std::string_view text = kept_note(record);
				record = text.data() + text.size();
			}
		}
		const std::uint64_t last =
		    std::min<std::uint64_t>(first + span - 1, footnote_count);
		for (; k <= last; k++) {
			std::string_view text(no_text, 0);
			const char *&record =
			    in_bucket[static_cast<std::size_t>(k - first)];
			if (record != nullptr) {
				text = kept_note(record);
				record = nullptr;
			}
			if (text.empty())
				print_diagnostic("missing footnote ",
				    std::string_view(opening + 1, digits));
			put_listed(std::string_view(opening, 2 + digits), text);
			count_on(opening + 1, digits);
			opening[digits + 1] = ']';
		}
	}
}

// Writes what is left and says how the run went.
static int finish()
{
	write_all_output();
	if (out_failed || read_failed)
		return 1;
	if (document_changed()) {
		print_failure(doc_path, "changed while it was read");
		return 1;
	}
	return 0;
}
