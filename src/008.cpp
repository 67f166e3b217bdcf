// renumber-footnotes: renumber a document's bracketed footnote references
// 1, 2, 3, ... in order of first citation and rebuild its footnote list.
//
// The document is read once, forward, in blocks. The body is never split
// into lines: each block is searched for '[', which may start a reference,
// and for '@', which may start the separator line where it begins a line.
// Only a candidate cut by the end of a block waits for the next one. The
// footnote section is read line by line, each line held whole.
//
// Output gathers in a buffer. It is written when full, before each read
// that may wait, before every diagnostic and at the end, so the two
// streams interleave in the order of the writes and what has been handled
// is visible before the program waits for more input. Only whole lines are
// written before a read: a line that a read error cuts short is dropped.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__) && !defined(RENUMBER_FOOTNOTES_PORTABLE)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

static void give_closed_descriptors_dev_null();
static std::uint32_t &entry_of(std::string_view digits);
static std::uint32_t new_number_of(std::string_view &digits);
static void fetch_slots_ahead_of(std::size_t from);
static void fetch_definitions_ahead_of(std::size_t from);
static void complain(const char *what, const char *why);
static void put(const char *bytes, std::size_t length);
static void put_short(const char *bytes, std::size_t length);
// Called for every reference, and short: kept in line.
[[gnu::always_inline]] static inline void put_number(std::uint32_t number);
static void write_all_output();
static void report(std::string_view what, std::string_view number);
static bool read_more();
static bool read_line(std::string_view &line);
static std::size_t find_byte(char byte, std::size_t from);
static std::size_t find_candidate(std::size_t from);
[[gnu::always_inline]] static inline std::size_t read_digits(
    std::size_t from, std::uint64_t &value);

// Output: `out` holds `out_length` bytes not yet written; after a failed
// write nothing more is written and the run winds down.
static constexpr std::size_t out_capacity = 1 << 20;
// Short runs of bytes are copied as a fixed number of bytes (one move
// instruction, no call and no branch on the length); both buffers keep
// that much room past their end, where the extra bytes land or are read.
static constexpr std::size_t short_copy = 16;
static std::unique_ptr<char[]> out;
static std::size_t out_length;
static bool out_failed;
// Whether the bytes written so far end inside a line.
static bool written_line_unfinished;

// Input: `in` holds the document's bytes read but not yet handled, from
// `in_start` to `in_end`; the byte before `in_start` is kept as well (a
// '\n' before the document's first byte), so that the scan can tell
// whether a '@' begins a line.
static const char *doc_path;
static int doc_fd;
static bool reads_may_block, at_end, read_failed;
static std::unique_ptr<char[]> in;
static std::size_t in_capacity = 1 << 20, in_start = 1, in_end = 1;
// How often the bytes in `in` have been moved to its front.
static std::size_t in_moves;

// Old numbers. Those below `direct_cap` index `number_map`; the rest that
// fit 64 bits (up to 19 digits) are keys in the open-addressing table
// `large_numbers`, each slot a key and its entry, so that a lookup touches
// one place in memory. Longer ones are kept in `huge_numbers` under their
// digits, so memory follows the document, not the numbers in it. An entry
// holds the new number, or 0 while it has none. The table's hash is
// seeded at random when the table is made, and the tree's lookups are
// bounded, so no document can make either slow.
static constexpr std::uint32_t direct_cap = 1 << 20;
static std::vector<std::uint32_t> number_map(1024);
static std::span<std::pair<std::uint64_t, std::uint32_t>> large_numbers;
static std::size_t large_count;
static std::uint64_t large_seed;
static std::map<std::string, std::uint32_t, std::less<>> huge_numbers;
// A large table is mostly out of the caches, so both passes ask for the
// slots of the `fetch_lead` numbers after the one at hand early.
static constexpr std::size_t fetch_lead = 16, fetch_min_slots = 1 << 16;

int main(int argc, char *argv[])
{
	give_closed_descriptors_dev_null();

	// Command line.
	if (argc < 2) {
		std::fputs("usage: renumber-footnotes FILE\n", stderr);
		return 2;
	}
	doc_path = argv[1];

	// The document, and output that must not land on it: onto the
	// document itself it would overwrite it as it is read, or, appended,
	// feed the program its own output until the disk is full.
	doc_fd = open(doc_path, O_RDONLY | O_CLOEXEC);
	if (doc_fd < 0) {
		complain(doc_path, std::strerror(errno));
		return 1;
	}
	struct stat doc_status = {};
	struct stat out_status = {};
	if (fstat(doc_fd, &doc_status) == 0 && fstat(1, &out_status) == 0 &&
	    S_ISREG(out_status.st_mode) &&
	    doc_status.st_dev == out_status.st_dev &&
	    doc_status.st_ino == out_status.st_ino) {
		complain(doc_path, "input file is output file");
		return 1;
	}
	// A read from a regular file does not wait for a writer.
	reads_may_block = !S_ISREG(doc_status.st_mode);
	// Left uninitialised, so that pages a small document never reaches
	// are never touched.
	out = std::make_unique_for_overwrite<char[]>(out_capacity + short_copy);
	in = std::make_unique_for_overwrite<char[]>(in_capacity + short_copy);
	in[0] = '\n';
	// The distinct old numbers cited so far, and so the highest new one.
	std::uint32_t footnote_count = 0;

	// Body pass: each reference's digits become its new number. `copied`
	// is the first byte not yet put out, `scan` where the search for the
	// next candidate goes on.
	bool found_separator = false;
	std::size_t copied = in_start, scan = in_start;
	for (;;) {
		std::size_t candidate = find_candidate(scan);
		std::size_t wait_from = in_end; // where the next block goes on
		if (candidate == in_end) {
			// The block is done.
		} else if (in[candidate] == '[') {
			// `value` holds while there are at most 19 digits.
			std::uint64_t value;
			std::size_t end = read_digits(candidate + 1, value);
			if (end == in_end && !at_end) {
				wait_from = candidate;
			} else {
				std::size_t length = end - candidate - 1;
				if (length > 0 && end < in_end &&
				    in[end] == ']') {
					if (large_numbers.size() >=
					    fetch_min_slots)
						fetch_slots_ahead_of(end);
					std::uint32_t &entry = length <= 19 &&
						value < number_map.size()
					    ? number_map[value]
					    : entry_of(std::string_view(
						  &in[candidate + 1], length));
					if (entry == 0)
						entry = ++footnote_count;
					put_short(&in[copied],
					    candidate + 1 - copied);
					put_number(entry);
					copied = end;
				}
				scan = end;
				continue;
			}
		} else if (in[candidate - 1] != '\n') {
			scan = candidate + 1;
			continue;
		} else if (candidate + 10 > in_end && !at_end) {
			wait_from = candidate;
		} else if (candidate + 10 <= in_end &&
		    std::memcmp(&in[candidate], "@footnote:", 10) == 0) {
			put(&in[copied], candidate - copied);
			in_start = candidate;
			found_separator = true;
			break;
		} else {
			scan = candidate + 1;
			continue;
		}
		put(&in[copied], wait_from - copied);
		in_start = wait_from;
		if (!read_more() && in_start == in_end)
			break;
		copied = scan = in_start;
	}
	if (!found_separator && in[in_start - 1] != '\n' && !read_failed)
		put("\n", 1);

	// The separator line, as read.
	if (found_separator) {
		for (;;) {
			std::size_t newline = find_byte('\n', in_start);
			if (newline < in_end) {
				put(&in[in_start], newline + 1 - in_start);
				in_start = newline + 1;
				break;
			}
			put(&in[in_start], in_end - in_start);
			in_start = in_end;
			if (!read_more()) {
				if (!read_failed)
					put("\n", 1);
				break;
			}
		}
	}

	// Footnote pass: the texts of cited footnotes are kept for the
	// listing, blank lines are echoed, anything else is dropped. The
	// texts are appended to `note_texts`; `notes` holds where each one
	// starts and its length, which is 0 while it has none.
	std::string note_texts;
	std::vector<std::pair<std::size_t, std::size_t>> notes(footnote_count);
	std::string_view line;
	while (read_line(line)) {
		if (line.empty()) {
			put("\n", 1);
			continue;
		}
		if (line[0] != '[')
			continue;
		std::size_t end = 1;
		while (
		    end < line.size() && line[end] >= '0' && line[end] <= '9')
			end++;
		if (end == 1 || end == line.size() || line[end] != ']')
			continue;
		std::string_view digits = line.substr(1, end - 1);
		std::uint32_t number = new_number_of(digits);
		if (number == 0) {
			report("unreferenced footnote ", digits);
			continue;
		}
		std::string_view text = line.substr(end + 1);
		notes[number - 1] = {note_texts.size(), text.size()};
		note_texts.append(text);
		if (large_numbers.size() >= fetch_min_slots)
			fetch_definitions_ahead_of(in_start);
	}
	close(doc_fd);

	// Listing, in the order of the new numbers.
	for (std::uint32_t k = 1; k <= footnote_count && !out_failed; k++) {
		// The texts lie in the order they were defined: the one needed
		// `fetch_lead` lines on is fetched ahead.
		if (k - 1 + fetch_lead < footnote_count)
			__builtin_prefetch(note_texts.data() +
			    notes[k - 1 + fetch_lead].first);
		auto [start, length] = notes[k - 1];
		if (length == 0) {
			char number[16];
			auto rendered =
			    std::to_chars(number, number + sizeof number, k);
			report("missing footnote ",
			    std::string_view(number, rendered.ptr));
		}
		put("[", 1);
		put_number(k);
		put("]", 1);
		put(note_texts.data() + start, length);
		put("\n", 1);
	}
	write_all_output();

	return read_failed || out_failed ? 1 : 0;
}

// A closed standard descriptor would be taken by the document, and output
// or diagnostics would reach it: each one closed gets /dev/null, opened so
// that any use of it fails.
static void give_closed_descriptors_dev_null()
{
	for (int fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) < 0 &&
		    open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) < 0)
			_exit(1);
}

// Every failure is told in one form: "renumber-footnotes: WHAT: WHY".
static void complain(const char *what, const char *why)
{
	std::fprintf(stderr, "renumber-footnotes: %s: %s\n", what, why);
}

// Writes out[0, length) to standard output and keeps the rest.
static void write_output(std::size_t length)
{
	if (length > 0 && !out_failed)
		written_line_unfinished = out[length - 1] != '\n';
	std::size_t written = 0;
	while (written < length && !out_failed) {
		ssize_t n = write(1, &out[written], length - written);
		if (n >= 0) {
			written += static_cast<std::size_t>(n);
		} else if (errno != EINTR) {
			complain("write error", std::strerror(errno));
			out_failed = true;
		}
	}
	std::memmove(&out[0], &out[length], out_length - length);
	out_length -= length;
}

// The length of out[] up to and with its last '\n', or 0.
static std::size_t whole_lines_length()
{
	const void *newline = memrchr(out.get(), '\n', out_length);
	return newline == nullptr
	    ? 0
	    : static_cast<std::size_t>(
		  static_cast<const char *>(newline) - out.get()) +
		1;
}

static void write_all_output()
{
	write_output(out_length);
}

// Makes room in a full buffer. The line at its end is kept back while it
// is short, so that a read error can still drop it; a long one is written
// in part.
static void make_room()
{
	std::size_t whole = whole_lines_length();
	if (out_length - whole > out_capacity / 2)
		whole = out_length;
	write_output(whole);
}

static void put(const char *bytes, std::size_t length)
{
	while (length > out_capacity - out_length) {
		std::size_t part = out_capacity - out_length;
		std::memcpy(&out[out_length], bytes, part);
		out_length += part;
		bytes += part;
		length -= part;
		make_room();
		if (out_failed)
			return;
	}
	std::memcpy(&out[out_length], bytes, length);
	out_length += length;
}

// `put` for runs that are mostly short, from a buffer that has
// `short_copy` bytes to spare past its end.
static void put_short(const char *bytes, std::size_t length)
{
	if (length <= short_copy && out_capacity - out_length >= short_copy) {
		std::memcpy(&out[out_length], bytes, short_copy);
		out_length += length;
	} else {
		put(bytes, length);
	}
}

// New numbers up to `rendered_cap`, enough for most documents, are
// rendered once, when first put out, and copied as a fixed 8 bytes from
// then on: the digits, then their count in the last byte. Entry k - 1
// holds number k.
static constexpr std::uint32_t rendered_cap = 1 << 16;
static std::vector<std::array<char, 8>> rendered_numbers;

static void render_number(std::uint32_t number);

static inline void put_number(std::uint32_t number)
{
	if (number - 1 < rendered_numbers.size() &&
	    out_capacity - out_length >= 8) {
		const std::array<char, 8> &rendered =
		    rendered_numbers[number - 1];
		std::memcpy(&out[out_length], rendered.data(), rendered.size());
		out_length += static_cast<std::size_t>(rendered[7]);
	} else {
		render_number(number);
	}
}

static void render_number(std::uint32_t number)
{
	constexpr std::size_t longest = 10;
	if (out_capacity - out_length < longest)
		make_room();
	char *start = &out[out_length];
	char *end = std::to_chars(start, start + longest, number).ptr;
	out_length = static_cast<std::size_t>(end - out.get());
	// New numbers are put out in order, so each is rendered once.
	if (number - 1 == rendered_numbers.size() && number <= rendered_cap) {
		std::array<char, 8> &rendered = rendered_numbers.emplace_back();
		std::memcpy(rendered.data(), start,
		    static_cast<std::size_t>(end - start));
		rendered[7] = static_cast<char>(end - start);
	}
}

// A diagnostic goes out after everything before it, and not at all once
// standard output has failed.
static void report(std::string_view what, std::string_view number)
{
	write_all_output();
	if (out_failed)
		return;
	std::string message(what);
	message.append(number);
	message += '\n';
	std::fwrite(message.data(), 1, message.size(), stderr);
}

// Reads more of the document after in[in_start, in_end), which is kept
// (moved to the front, with the byte before it). False at the end of the
// document, after a read error, and once output has failed; after a read
// error the bytes kept are dropped, and so is the line they belong to.
static bool read_more()
{
	if (reads_may_block)
		write_output(whole_lines_length());
	if (out_failed)
		at_end = true;
	if (at_end)
		return false;
	std::size_t kept_from = in_start - 1;
	std::memmove(&in[0], &in[kept_from], in_end - kept_from);
	in_start -= kept_from;
	in_end -= kept_from;
	in_moves++;
	if (in_end == in_capacity) {
		auto larger = std::make_unique_for_overwrite<char[]>(
		    2 * in_capacity + short_copy);
		std::memcpy(larger.get(), in.get(), in_end);
		in = std::move(larger);
		in_capacity *= 2;
	}
	for (;;) {
		ssize_t got = read(doc_fd, &in[in_end], in_capacity - in_end);
		if (got > 0) {
			in_end += static_cast<std::size_t>(got);
			return true;
		}
		if (got == 0) {
			at_end = true;
			return false;
		}
		if (errno == EINTR)
			continue;
		int error = errno;
		out_length = whole_lines_length();
		if (out_length == 0 && written_line_unfinished)
			put("\n", 1);
		write_all_output();
		complain(doc_path, std::strerror(error));
		at_end = read_failed = true;
		in_start = in_end;
		return false;
	}
}

// The next line of the document, without its '\n'; false when there is
// none.
static bool read_line(std::string_view &line)
{
	std::size_t searched = 0; // bytes from `in_start` on without '\n'
	for (;;) {
		std::size_t newline = find_byte('\n', in_start + searched);
		if (newline < in_end) {
			line =
			    std::string_view(&in[in_start], newline - in_start);
			in_start = newline + 1;
			return true;
		}
		searched = in_end - in_start;
		if (!read_more()) {
			line =
			    std::string_view(&in[in_start], in_end - in_start);
			in_start = in_end;
			return !line.empty();
		}
	}
}

// The position of the first `byte` in in[from, in_end), or `in_end`.
static std::size_t find_byte(char byte, std::size_t from)
{
	const void *found = std::memchr(&in[from], byte, in_end - from);
	return found == nullptr
	    ? in_end
	    : static_cast<std::size_t>(
		  static_cast<const char *>(found) - &in[0]);
}

// The position of the first '[' or '@' in in[from, in_end), or `in_end`.
#if defined(__SSE2__) && !defined(RENUMBER_FOOTNOTES_PORTABLE)
// Sixteen bytes at a time, SSE2 being part of every x86-64 processor. The
// last load may reach into the room past `in_end`, whose bytes are not
// the document's: their matches are masked off.
static std::size_t find_candidate(std::size_t from)
{
	const __m128i bracket = _mm_set1_epi8('['),
		      at_sign = _mm_set1_epi8('@');
	for (; from < in_end; from += 16) {
		__m128i bytes = _mm_loadu_si128(
		    reinterpret_cast<const __m128i *>(&in[from]));
		unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
		    _mm_or_si128(_mm_cmpeq_epi8(bytes, bracket),
			_mm_cmpeq_epi8(bytes, at_sign))));
		if (in_end - from < 16)
			mask &= (1u << (in_end - from)) - 1;
		if (mask != 0)
			return from +
			    static_cast<std::size_t>(std::countr_zero(mask));
	}
	return in_end;
}
#else
// Each byte is searched for with memchr, and its next position remembered
// until the scan passes it or the bytes move.
static std::size_t next_bracket, next_at_sign, searched_moves = ~in_moves;

static std::size_t find_candidate(std::size_t from)
{
	if (searched_moves != in_moves)
		next_bracket = next_at_sign = 0;
	searched_moves = in_moves;
	if (next_bracket < from)
		next_bracket = find_byte('[', from);
	if (next_at_sign < from)
		next_at_sign = find_byte('@', from);
	return std::min(next_bracket, next_at_sign);
}
#endif

// The end of the digits in in[from, in_end), with their value in `value`
// while there are at most 19 of them.
static inline std::size_t read_digits(std::size_t from, std::uint64_t &value)
{
	std::size_t end = from;
	value = 0;
	// Up to 8 digits at once, without a branch on their count: most
	// numbers are short, and a loop's exit would often be mispredicted.
	if constexpr (std::endian::native == std::endian::little) {
		if (from + 8 <= in_end) {
			std::uint64_t bytes;
			std::memcpy(&bytes, &in[from], 8);
			// Digits become 0 to 9; a byte that is no digit gets
			// its high bit set, in this or the sum (which bytes
			// after it may spoil).
			std::uint64_t digits = bytes - 0x3030303030303030;
			std::uint64_t others =
			    (digits | (digits + 0x7676767676767676)) &
			    0x8080808080808080;
			std::size_t count =
			    static_cast<std::size_t>(std::countr_zero(others)) /
			    8;
			if (count == 0)
				return from;
			// Shifted so that the digits fill the top bytes, the
			// first highest; the bytes below are zeros in front.
			digits <<= 64 - 8 * count;
			digits = (digits * 2561) >> 8;
			digits =
			    ((digits & 0x00ff00ff00ff00ff) * 6553601) >> 16;
			value =
			    ((digits & 0x0000ffff0000ffff) * 42949672960001) >>
			    32;
			if (count < 8)
				return from + count;
			end = from + 8;
		}
	}
	for (; end < in_end && in[end] >= '0' && in[end] <= '9'; end++)
		value = 10 * value + static_cast<std::uint64_t>(in[end] - '0');
	return end;
}

// Drops the leading zeros of `digits` and returns their value, which holds
// while there are at most 19 digits left.
static std::uint64_t value_of(std::string_view &digits)
{
	while (digits.size() > 1 && digits[0] == '0')
		digits.remove_prefix(1);
	std::uint64_t value = 0;
	for (char digit : digits.substr(0, 19))
		value = 10 * value + static_cast<std::uint64_t>(digit - '0');
	return value;
}

static std::size_t home_slot(std::uint64_t value)
{
	std::uint64_t h = (value ^ large_seed) * 0x9e3779b97f4a7c15;
	h = (h ^ h >> 31) * 0xbf58476d1ce4e5b9;
	return static_cast<std::size_t>(h ^ h >> 29) &
	    (large_numbers.size() - 1);
}

// The slot of `value` in the large table: its own, or the empty one where
// it would go.
static std::size_t large_slot(std::uint64_t value)
{
	std::size_t mask = large_numbers.size() - 1;
	std::size_t slot = home_slot(value);
	while (large_numbers[slot].second != 0 &&
	    large_numbers[slot].first != value)
		slot = (slot + 1) & mask;
	return slot;
}

// The table's slots are zeroed pages straight from the kernel, which may
// back them with huge pages: lookups all over a large table then miss the
// TLB less, and fetching ahead works.
static void grow_large_table()
{
	if (large_numbers.empty() &&
	    getrandom(&large_seed, sizeof large_seed, GRND_NONBLOCK) !=
		sizeof large_seed)
		large_seed = reinterpret_cast<std::uintptr_t>(&large_seed) ^
		    static_cast<std::uint64_t>(getpid()) << 32;
	auto old = large_numbers;
	std::size_t slots = std::max<std::size_t>(1024, 2 * old.size());
	std::size_t bytes = slots * sizeof old[0];
	void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (pages == MAP_FAILED)
		throw std::bad_alloc();
	madvise(pages, bytes, MADV_HUGEPAGE);
	large_numbers = {static_cast<decltype(old.data())>(pages), slots};
	for (auto &number : old)
		if (number.second != 0)
			large_numbers[large_slot(number.first)] = number;
	if (!old.empty())
		munmap(old.data(), old.size_bytes());
}

// The entry of the old number written as `digits`, made if need be.
static std::uint32_t &entry_of(std::string_view digits)
{
	std::uint64_t value = value_of(digits);
	if (digits.size() > 19)
		return huge_numbers[std::string(digits)];
	if (value < direct_cap) {
		if (value >= number_map.size())
			number_map.resize(value + 1);
		return number_map[value];
	}
	if (2 * (large_count + 1) > large_numbers.size())
		grow_large_table();
	auto &number = large_numbers[large_slot(value)];
	if (number.second == 0) {
		number.first = value;
		large_count++;
	}
	return number.second;
}

// The new number of the old number written as `digits`, or 0; drops the
// leading zeros of `digits`.
static std::uint32_t new_number_of(std::string_view &digits)
{
	std::uint64_t value = value_of(digits);
	if (digits.size() > 19) {
		auto found = huge_numbers.find(digits);
		return found == huge_numbers.end() ? 0 : found->second;
	}
	if (value < direct_cap)
		return value < number_map.size() ? number_map[value] : 0;
	return large_numbers.empty() ? 0
				     : large_numbers[large_slot(value)].second;
}

// Each pass keeps the slots of the numbers in the next `fetch_lead`
// references or definition lines asked for early, from `*_next` on in bytes
// already read: `*_asked` counts those asked for and not yet reached, and
// `*_moves` is `in_moves` when `*_next` was taken.
static std::size_t body_next, body_asked, body_moves;
static std::size_t notes_next, notes_asked, notes_moves;

// Starts again from `from` when the bytes have moved or the scan has
// passed `next`; one more has been reached.
static void fetch_from(
    std::size_t from, std::size_t &next, std::size_t &asked, std::size_t &moves)
{
	if (moves != in_moves || next < from) {
		next = from;
		moves = in_moves;
		asked = 0;
	}
	asked -= asked > 0;
}

// Asks for the slot of the number whose digits start at `from`, if it is
// in the large table; returns the end of the digits. Kept in line: as a
// call, it left the footnote pass's fetches no faster than none (measured).
[[gnu::always_inline]] static inline std::size_t fetch_slot_of_digits_at(
    std::size_t from)
{
	std::uint64_t value;
	std::size_t end = read_digits(from, value);
	if (end - from <= 19 && value >= direct_cap)
		__builtin_prefetch(&large_numbers[home_slot(value)]);
	return end;
}

static void fetch_slots_ahead_of(std::size_t from)
{
	fetch_from(from, body_next, body_asked, body_moves);
	for (; body_asked < fetch_lead; body_asked++) {
		std::size_t bracket = find_byte('[', body_next);
		if (bracket == in_end)
			break;
		body_next = fetch_slot_of_digits_at(bracket + 1);
	}
}

static void fetch_definitions_ahead_of(std::size_t from)
{
	fetch_from(from, notes_next, notes_asked, notes_moves);
	for (; notes_asked < fetch_lead; notes_asked++) {
		std::size_t newline = find_byte('\n', notes_next);
		if (newline == in_end)
			break;
		if (in[notes_next] == '[')
			fetch_slot_of_digits_at(notes_next + 1);
		notes_next = newline + 1;
	}
}
