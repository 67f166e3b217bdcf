// renumber-footnotes: renumber a document's bracketed footnote references
// 1, 2, 3, ... in order of first citation and rebuild its footnote list.
//
// The document is read once, forward, in blocks. The body is never split
// into lines: the whole lines of each block are searched for '[', which
// may start a reference, and for '@', which may start the separator line
// where it begins a line. The unfinished line at a block's end waits for
// the next block, so a new number is given only in a line that has been
// read whole, and no read error can take it back. Only a line longer than
// a block is handled in part, and before the next read that part is kept
// to be written, whatever follows. The footnote section is read line by
// line, each line held whole.
//
// Output gathers in a buffer. It is written when full, before each read
// that may wait, before every diagnostic and at the end, so the two
// streams interleave in the order of the writes and what has been handled
// is visible before the program waits for more input. Where there is a
// second processor, a thread of its own writes each full buffer while the
// passes fill the next, and, until the body's end, another reads a large
// regular file a block ahead of them; where there is a third, it also
// lists the candidates of the block it has read, as far as it gets
// before the passes need it.
//
// The file follows the data: main, the steps it runs, input, output, old
// numbers, and last the two kernels that find candidates and read digits.
//
// Each fast path says what it gains: how much longer a benchmark document
// took without it, as the median of 11 rounds of both orders (bench/run
// --baseline), with the range, at commit 0501578 unless it names another,
// on an AMD EPYC with AVX-512 (15 virtual cores, shared with other work),
// Debian 12, g++ 12.2, -O3. A fast path is kept only for a gain of at
// least 3%. Between runs on that machine, the same build reads up to 4%
// apart.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// The search kernel: the widest the processor has, or the one a build
// forces with -DRENUMBER_FOOTNOTES_KERNEL=portable, sse2 or avx2
// (RENUMBER_FOOTNOTES_PORTABLE is portable). Only x86 has the others.
#define RENUMBER_FOOTNOTES_KERNEL_portable 1
#define RENUMBER_FOOTNOTES_KERNEL_sse2 2
#define RENUMBER_FOOTNOTES_KERNEL_avx2 3
#define RENUMBER_FOOTNOTES_KERNEL_ID(name) RENUMBER_FOOTNOTES_KERNEL_##name
#define RENUMBER_FOOTNOTES_KERNEL_OF(name) RENUMBER_FOOTNOTES_KERNEL_ID(name)
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define RENUMBER_FOOTNOTES_X86_KERNELS 1
#include <immintrin.h>
#else
#define RENUMBER_FOOTNOTES_X86_KERNELS 0
#endif
#if defined(RENUMBER_FOOTNOTES_PORTABLE) || !RENUMBER_FOOTNOTES_X86_KERNELS
#define RENUMBER_FOOTNOTES_KERNEL_CHOSEN RENUMBER_FOOTNOTES_KERNEL_portable
#if defined(RENUMBER_FOOTNOTES_KERNEL) && !defined(RENUMBER_FOOTNOTES_PORTABLE)
#if RENUMBER_FOOTNOTES_KERNEL_OF(RENUMBER_FOOTNOTES_KERNEL) != 1
#error "this processor has only the portable search kernel"
#endif
#endif
#elif defined(RENUMBER_FOOTNOTES_KERNEL)
#define RENUMBER_FOOTNOTES_KERNEL_CHOSEN                                       \
	RENUMBER_FOOTNOTES_KERNEL_OF(RENUMBER_FOOTNOTES_KERNEL)
#if RENUMBER_FOOTNOTES_KERNEL_CHOSEN == 0
#error "RENUMBER_FOOTNOTES_KERNEL is portable, sse2 or avx2"
#endif
#else
#define RENUMBER_FOOTNOTES_KERNEL_CHOSEN 0 // chosen at run time
#endif

#include <algorithm>
#include <array>
#include <atomic>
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
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The size of the blocks the document is read in, which the build passes to
// the tests as well, and the highest new number (test builds lower it).
#ifndef RENUMBER_FOOTNOTES_BLOCK_SIZE
#define RENUMBER_FOOTNOTES_BLOCK_SIZE (1 << 20)
#endif
#ifndef RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT
#define RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT 4294967295u
#endif

// The document is read in blocks of `block_size` bytes, and output gathers
// in a buffer as large.
static constexpr std::size_t block_size = RENUMBER_FOOTNOTES_BLOCK_SIZE;
// The kernels may read this much past the window's end (taking nothing
// from there), and short copies may take it: every buffer has it spare,
// and so do the blocks of footnote texts. The search reads whole chunks of
// `chunk_size` bytes, the last one reaching up to 63 bytes past the end.
static constexpr std::size_t chunk_size = 64;
static constexpr std::size_t slack = chunk_size;

// What main runs, and what the steps use before it is defined.
static void put_placeholders_on_closed_descriptors();
static bool open_document(const char *path);
static void open_output();
static bool renumber_body();
static void copy_separator_line();
static void set_body_aside();
static void collect_footnotes();
static void release_input();
static void write_listing();
static int finish();

static const char *window_begin();
static const char *window_end();
static const char *window_lines_end(std::size_t searched);
// A candidate that the reader found in a block it read ahead: its offset in
// the block and, for a whole reference of at most seven digits, their count
// and value as count << 24 | value; for any other, 0.
struct FoundCandidate {
	std::uint32_t offset;
	std::uint32_t digits;
	static std::uint32_t reference(std::size_t count, std::uint64_t value)
	{
		return static_cast<std::uint32_t>(count << 24 | value);
	}
	std::size_t count() const
	{
		return digits >> 24;
	}
	std::uint64_t value() const
	{
		return digits & 0xffffff;
	}
};
static_assert(block_size <= UINT32_MAX && 9999999 < 1 << 24);
// A list holds at most one candidate for every eight bytes of its block.
static constexpr std::size_t most_listed = block_size / 8;
static std::size_t list_candidates(
    const char *block, std::size_t &length, FoundCandidate *list);
// The block at the window's end whose candidates the reader listed, and
// those at or after a place in it; no block if none is listed.
struct ListedCandidates {
	const char *block, *end;
	std::span<const FoundCandidate> found;
};
static ListedCandidates listed_candidates(const char *from);
static void consume_to(const char *handled_end);
static bool read_on();
static bool reading_failed();
static bool document_changed();
static const char *document_name();

static bool output_failed();
static void put_line_in_part(bool in_part);
static void put(const char *bytes, std::size_t length);
static void put_short(const char *bytes, std::size_t length);
[[gnu::always_inline]] static inline void put_number(std::uint32_t number);
static void put_new_number(std::uint32_t number);
static void next_number_given(std::uint32_t number);
static void count_on(char *digits, std::size_t &count);
[[gnu::always_inline]] static inline const std::array<char, 8> *rendered_number(
    std::uint32_t number);
static void write_all_output();
static void keep_output();
static void await_writer();
static void stop_writer();
static void write_with_one_spare();
static void stop_reader();
static void print_failure(const char *what, const char *why);
static void print_diagnostic(std::string_view what, std::string_view number);
[[noreturn]] static void stop_run(const char *why);
[[noreturn]] static void run_out_of_memory();

// Tables that may grow large: from `large_table` bytes on, they are zeroed
// pages straight from the kernel (map_pages), given back whole when freed;
// below it, they come from the heap, so that a document with few footnotes
// maps none.
//
// They are not asked to be backed by huge pages. Where the kernel gives
// free memory back to the host it runs on after a while (free page
// reporting, as on this project's build machines), a fresh huge page is
// one the host must back again, and a run after a few idle seconds, as a
// first run is, took 1.9 to 3.5 times as long on the million footnotes
// and 2.4 to 2.8 times on the million large numbers with them, most of it
// in the kernel readying the huge pages (against f174abd, in four runs of
// bench/run --pause 3 with 5 rounds, two of them with the hashed table
// backed at once, below). Run straight after one another, when the host
// still backs the pages just freed, the same two took 1.05 to 1.28 and
// 1.03 to 1.22 times as long without them, in four runs of 21 rounds
// (fastest run 1.28 to 1.49), as pages then fault in one at a time and
// the TLB misses more. The other documents have no table that large.
static constexpr std::size_t large_table = 2 << 20;
enum class Backed { as_touched, at_once };
static void *map_pages(std::size_t bytes, Backed backed = Backed::as_touched);
static void unmap_pages(void *pages, std::size_t bytes);
template <class T>
struct LargeTableAllocator {
	using value_type = T;
	LargeTableAllocator() = default;
	template <class U>
	LargeTableAllocator(const LargeTableAllocator<U> &)
	{
	}
	T *allocate(std::size_t n)
	{
		if (n > SIZE_MAX / sizeof(T))
			run_out_of_memory();
		if (n * sizeof(T) < large_table)
			return std::allocator<T>().allocate(n);
		return static_cast<T *>(map_pages(n * sizeof(T)));
	}
	void deallocate(T *p, std::size_t n)
	{
		if (n * sizeof(T) < large_table)
			std::allocator<T>().deallocate(p, n);
		else
			unmap_pages(p, n * sizeof(T));
	}
	friend bool operator==(
	    const LargeTableAllocator &, const LargeTableAllocator &)
	{
		return true;
	}
};

enum class Lookup { find, make };
[[gnu::always_inline]] static inline std::uint32_t *entry_of(
    std::string_view run, std::uint64_t value, Lookup how);
static std::string_view without_leading_zeros(std::string_view digits);
[[gnu::always_inline]] static inline const std::array<char, 8> *known_reference(
    std::uint64_t value);
static void know_rendered(
    std::string_view run, std::uint64_t value, std::uint32_t number);
// How far ahead of the chunk at hand the body pass prefetches, in chunks.
static constexpr std::size_t prefetch_chunks = 3;
static bool references_prefetched();
[[gnu::always_inline]] static inline void prefetch_references(
    const char *chunk, std::uint64_t found, const char *end);
// How far ahead of the listed candidate at hand the body pass prefetches.
static constexpr std::size_t prefetch_listed_lead = 16;
[[gnu::always_inline]] static inline void prefetch_listed(
    const FoundCandidate &candidate, const char *block, const char *end);
static void prefetch_definitions_ahead(const char *from, const char *end);

[[maybe_unused]] static inline std::uint64_t candidates_portable(
    const char *chunk);
#if RENUMBER_FOOTNOTES_X86_KERNELS
[[maybe_unused]] static inline std::uint64_t candidates_sse2(const char *chunk);
[[maybe_unused]] __attribute__((target("avx2"))) static inline std::uint64_t
candidates_avx2(const char *chunk);
#endif
static inline std::uint64_t candidates_before(
    std::uint64_t found, const char *chunk, const char *end);
template <bool four_in_32_bits = false>
[[gnu::always_inline]] static inline std::size_t digits_in_word(
    const char *from, std::uint64_t &value);
[[gnu::always_inline]] static inline const char *read_digits(
    const char *from, const char *end, std::uint64_t &value);
static const char *continue_digits(
    const char *from, const char *end, std::uint64_t &value);

int main(int argc, char *argv[])
{
	put_placeholders_on_closed_descriptors();
	if (argc < 2) {
		std::fputs("usage: renumber-footnotes FILE\n", stderr);
		return 2;
	}
	std::set_new_handler(run_out_of_memory);
	if (!open_document(argv[1]))
		return 1;
	open_output();
	if (renumber_body())
		copy_separator_line();
	set_body_aside();
	collect_footnotes();
	release_input();
	write_listing();
	return finish();
}

// A closed standard descriptor would be taken by the document, and output
// or diagnostics would reach it. Each one closed gets the reading end of a
// pipe that nobody writes: reading it finds nothing, writing to it fails,
// and, as an inode of its own, it can be told from any file the document
// may be.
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

// Whether the file opened is one of the placeholders (/dev/stdin, say,
// with standard input closed).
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

// The steps share the footnote count: the distinct old numbers cited so
// far, and so the highest new number given, never taken back. The body
// pass raises it; the footnote pass and the listing read it. The notes
// table, which the footnote pass fills and the listing writes, holds the
// texts defined for the new numbers (kept as the footnote pass says).
static std::uint32_t footnote_count;
// A bucket of the table: the first chunk of its texts, and the last, whose
// records end at `at` and which ends at `end`; all nullptr while it has
// none.
struct NoteBucket {
	char *first = nullptr, *chunk = nullptr, *at = nullptr, *end = nullptr;
};
static std::vector<NoteBucket> notes;

// The body pass. A reference whose digits the window's end cuts, in a line
// handled in part, waits at the window's start, its '[' first, with
// `digits_read` of its digits read so far.
struct CutReference {
	std::size_t digits_read;
};
static std::optional<CutReference> cut_reference;

static constexpr std::string_view marker = "@footnote:";

enum class Stop { span_end, separator };
static Stop renumber_span(const char *end);
static bool reference_still_cut();

// Body pass: each reference's digits become its new number. The whole
// lines of the window are handled; the line they leave unfinished, while
// it holds less than a block, waits for more of the document. Ends at the
// separator line, which is left at the window's start, and returns true;
// or at the end of the input.
static bool renumber_body()
{
	std::size_t searched = 0; // bytes at the window's start without '\n'
	do {
		if (cut_reference && reference_still_cut()) {
			searched = static_cast<std::size_t>(
			    window_end() - window_begin());
			continue;
		}
		const char *lines_end = window_lines_end(searched);
		if (lines_end != nullptr) {
			put_line_in_part(false);
			if (renumber_span(lines_end) == Stop::separator)
				return true;
		}
		// A line that fills a block is handled as far as it goes.
		if (static_cast<std::size_t>(window_end() - window_begin()) >=
		    block_size) {
			put_line_in_part(true);
			if (renumber_span(window_end()) == Stop::separator)
				return true;
		}
		searched =
		    static_cast<std::size_t>(window_end() - window_begin());
	} while (read_on());
	return false;
}

// A place in the output buffer that a pass keeps in registers while it
// puts out many short runs: kept in memory, `out_length` would be stored
// and loaded again around every byte put, which, as a char, could be part
// of it as far as the compiler knows. It counts the bytes put through the
// cursor once the cursor is handed back; while it is lent, nothing else
// puts out, writes or cuts the output (debug builds check it).
struct OutCursor {
	char *at;
	// Up to here, two short copies have room.
	char *room_end;
};
static OutCursor take_output();
static void hand_back(OutCursor cursor);
[[gnu::always_inline]] static inline bool put_short_line(
    OutCursor &cursor, std::string_view first, std::string_view second);
[[gnu::always_inline]] static inline bool put_known_reference(
    OutCursor &cursor, std::string_view text, std::uint64_t value);
[[gnu::always_inline]] static inline bool put_first_citation(
    OutCursor &cursor, std::string_view text, std::uint64_t value);
static void renumber(std::string_view run, std::uint64_t value);

static std::optional<Stop> handle_candidate(
    const char *at, const char *end, const char *copied);
static Stop span_ended(const char *end, const char *copied, OutCursor cursor);
[[gnu::always_inline]] static inline void put_reference(OutCursor &cursor,
    const char *copied, const char *at, std::size_t count, std::uint64_t value);
[[gnu::always_inline]] static inline std::optional<Stop> take_candidate(
    const char *at, const char *end, const char *&copied, OutCursor &cursor);
template <std::uint64_t (*candidates)(const char *)>
[[gnu::always_inline]] static inline Stop renumber_listed_span_with(
    const char *end, ListedCandidates listed);
template <std::uint64_t (*candidates)(const char *)>
[[gnu::always_inline]] static inline std::optional<Stop> search_span_with(
    const char *from, const char *to, const char *end, const char *&copied,
    OutCursor &cursor);
[[gnu::always_inline]] static inline std::optional<Stop> take_listed(
    ListedCandidates listed, const char *end, const char *&copied,
    OutCursor &cursor);
template <std::uint64_t (*candidates)(const char *)>
[[gnu::always_inline]] static inline void prefetch_ahead_of(
    const char *chunk, const char *end);

// Once the body pass prefetches, asks for the slots of the references that
// start `prefetch_chunks` chunks on from `chunk`, in a span that ends at
// `end`. Kept in line (see prefetch_references).
template <std::uint64_t (*candidates)(const char *)>
[[gnu::always_inline]] static inline void prefetch_ahead_of(
    const char *chunk, const char *end)
{
	if (!references_prefetched()) [[likely]]
		return;
	const char *next = chunk + prefetch_chunks * chunk_size;
	if (next < end)
		prefetch_references(
		    next, candidates_before(candidates(next), next, end), end);
}

// Renumbers the references in window[0, end) and puts out the text, up to
// the separator line or, when `end` is the window's end, a reference that
// it cuts. Where a line begins, the window keeps the byte before it. The
// search kernel is a parameter, so that each kernel the build has gets a
// loop of its own with the kernel in line.
//
// The candidates of a chunk are found at once, as a mask, so that finding
// the next one does not wait for the digits of this one, and the common
// reference, of at most seven digits and cited before, is put out through
// a cursor held in registers (put_known_reference). Against the search from
// each reference's end of b7dfdd1, with every reference put out by
// `renumber`, dense references take 0.82 times the time (0.72 to 0.88),
// the one line 0.82 and the split line 0.81; prose 1.00 to 1.05 over runs,
// for the same count of instructions. The mask alone gains nothing: with
// every reference put out by put_short and `renumber` instead, on top of
// 00c663c, dense references took 1.32 times as long (1.02 to 1.66), the one
// line 1.28 and the split line 1.37; prose and the million documents 0.98 to
// 1.04. Every whole reference is put out here; what else a candidate may
// be is left to handle_candidate.
template <std::uint64_t (*candidates)(const char *)>
[[gnu::always_inline]] static inline Stop renumber_span_with(const char *end)
{
	const char *copied = window_begin();
	OutCursor cursor = take_output();
	for (const char *chunk = copied; chunk < end; chunk += chunk_size) {
		std::uint64_t found =
		    candidates_before(candidates(chunk), chunk, end);
		if (found == 0)
			continue;
		prefetch_ahead_of<candidates>(chunk, end);
		for (; found != 0; found &= found - 1) {
			const char *at = chunk + std::countr_zero(found);
			std::uint64_t value;
			std::size_t count = digits_in_word<true>(at + 1, value);
			const char *digits_end = at + 1 + count;
			if (count == 8) [[unlikely]]
				digits_end =
				    continue_digits(digits_end, end, value);
			if (*at == '[' && count != 0 && digits_end < end &&
			    *digits_end == ']') {
				std::string_view text(copied,
				    static_cast<std::size_t>(at + 1 - copied));
				// Eight digits or more go the general way: past
				// 19, their value is not their number.
				if (count == 8 ||
				    !put_known_reference(cursor, text, value)) {
					hand_back(cursor);
					put_short(text.data(), text.size());
					renumber(std::string_view(at + 1,
						     static_cast<std::size_t>(
							 digits_end - at - 1)),
					    value);
					cursor = take_output();
				}
				copied = digits_end;
				continue;
			}
			hand_back(cursor);
			if (std::optional<Stop> stop =
				handle_candidate(at, end, copied))
				return *stop;
			cursor = take_output();
		}
	}
	return span_ended(end, copied, cursor);
}

// The same for a span at whose end the reader has listed the candidates
// of the block it read, up to `listed.end` (input, below): they are taken
// from the list, and the bytes before and after that part are searched.
// The reader lists while the passes handle the block before, and stops
// when they need the block, so the two share the search and the digits'
// reading as their speeds allow. On top of f98b3bf (21 rounds), dense
// references took 0.785 times the time (0.68 to 0.92), the one line 0.838
// and the split line 0.817, for 1 MiB more memory; prose 0.96, the million
// documents 0.99 and 0.98, which then listed nothing once they prefetched.
// Listed, with the list's references prefetched `prefetch_listed_lead`
// candidates ahead (on top of 054d2c6, 21 rounds), a million footnotes
// took 0.96 times the time (0.92 to 1.01) and the million large numbers,
// whose references of eight digits or more are listed as candidates only,
// 0.99; the other documents 0.95 to 1.01 in 31 rounds. 8 and 32 ahead
// did no better than 16.
template <std::uint64_t (*candidates)(const char *)>
[[gnu::always_inline]] static inline Stop renumber_listed_span_with(
    const char *end, ListedCandidates listed)
{
	const char *copied = window_begin();
	OutCursor cursor = take_output();
	std::optional<Stop> stop = search_span_with<candidates>(
	    copied, std::min(end, listed.block), end, copied, cursor);
	if (!stop)
		stop = take_listed(listed, end, copied, cursor);
	if (!stop)
		stop = search_span_with<candidates>(
		    std::max(copied, listed.end), end, end, copied, cursor);
	if (stop)
		return *stop;
	return span_ended(end, copied, cursor);
}

// Puts out the rest of a span that has not stopped before its end.
static Stop span_ended(const char *end, const char *copied, OutCursor cursor)
{
	hand_back(cursor);
	put(copied, static_cast<std::size_t>(end - copied));
	consume_to(end);
	return Stop::span_end;
}

// Searches [from, to) for candidates and takes each (take_candidate), in a
// span that ends at `end`; tells where the span stops, if it stops there.
// It prefetches as renumber_span_with does: without that and the skip of a
// chunk with no candidate, as the compiler then lays the loop out, dense
// references took 1.08 times as long (15 rounds).
template <std::uint64_t (*candidates)(const char *)>
[[gnu::always_inline]] static inline std::optional<Stop> search_span_with(
    const char *from, const char *to, const char *end, const char *&copied,
    OutCursor &cursor)
{
	for (const char *chunk = from; chunk < to; chunk += chunk_size) {
		std::uint64_t found =
		    candidates_before(candidates(chunk), chunk, to);
		if (found == 0)
			continue;
		prefetch_ahead_of<candidates>(chunk, end);
		for (; found != 0; found &= found - 1) {
			const char *at = chunk + std::countr_zero(found);
			if (std::optional<Stop> stop =
				take_candidate(at, end, copied, cursor))
				return stop;
		}
	}
	return std::nullopt;
}

// Takes the candidates the reader listed, up to `end`, as search_span_with
// does those it finds, and prefetches as it does, from the list. Kept in
// line.
[[gnu::always_inline]] static inline std::optional<Stop> take_listed(
    ListedCandidates listed, const char *end, const char *&copied,
    OutCursor &cursor)
{
	const bool prefetched = references_prefetched();
	for (std::size_t i = 0; i < listed.found.size(); i++) {
		if (prefetched &&
		    i + prefetch_listed_lead < listed.found.size())
			prefetch_listed(listed.found[i + prefetch_listed_lead],
			    listed.block, end);
		const FoundCandidate &candidate = listed.found[i];
		const char *at = listed.block + candidate.offset;
		if (at >= end)
			break;
		if (candidate.digits == 0) {
			if (std::optional<Stop> stop =
				take_candidate(at, end, copied, cursor))
				return stop;
			continue;
		}
		// A whole reference of at most seven digits.
		std::size_t count = candidate.count();
		std::uint64_t value = candidate.value();
		assert(*at == '[' && at[1 + count] == ']');
		put_reference(cursor, copied, at, count, value);
		copied = at + 1 + count;
	}
	return std::nullopt;
}

// Puts out the text from `copied` to the reference at `at`, with its '[',
// and the new number of its `count` digits, whose value is `value` if
// there are at most 19. Kept in line.
[[gnu::always_inline]] static inline void put_reference(OutCursor &cursor,
    const char *copied, const char *at, std::size_t count, std::uint64_t value)
{
	std::string_view text(
	    copied, static_cast<std::size_t>(at + 1 - copied));
	// Eight digits or more go the general way: past 19, their value is
	// not their number.
	if (count >= 8 || !put_known_reference(cursor, text, value)) {
		hand_back(cursor);
		put_short(text.data(), text.size());
		renumber(std::string_view(at + 1, count), value);
		cursor = take_output();
	}
}

// The candidate at `at`, in a span that ends at `end`, with the text from
// `copied` before it not yet put out: a whole reference is put out, and
// `copied` moved to its ']'; anything else goes to handle_candidate, and
// where the span stops there, that is told. Kept in line.
[[gnu::always_inline]] static inline std::optional<Stop> take_candidate(
    const char *at, const char *end, const char *&copied, OutCursor &cursor)
{
	std::uint64_t value;
	std::size_t count = digits_in_word<true>(at + 1, value);
	const char *digits_end = at + 1 + count;
	if (count == 8) [[unlikely]]
		digits_end = continue_digits(digits_end, end, value);
	if (*at == '[' && count != 0 && digits_end < end &&
	    *digits_end == ']') {
		put_reference(cursor, copied, at,
		    static_cast<std::size_t>(digits_end - at - 1), value);
		copied = digits_end;
		return std::nullopt;
	}
	hand_back(cursor);
	std::optional<Stop> stop = handle_candidate(at, end, copied);
	if (!stop)
		cursor = take_output();
	return stop;
}

// A candidate at `at` that starts no whole reference: a '@' that may begin
// the separator line, a reference whose digits the span's end cuts, or
// neither. Puts out the text from `copied` before it and tells where the
// span stops, if it stops there; puts out nothing otherwise.
static std::optional<Stop> handle_candidate(
    const char *at, const char *end, const char *copied)
{
	if (*at == '@') {
		if (at[-1] != '\n' ||
		    static_cast<std::size_t>(end - at) < marker.size() ||
		    std::memcmp(at, marker.data(), marker.size()) != 0)
			return std::nullopt;
		put(copied, static_cast<std::size_t>(at - copied));
		consume_to(at);
		return Stop::separator;
	}
	std::uint64_t value;
	const char *digits_end = read_digits(at + 1, end, value);
	if (digits_end != end) {
		assert(digits_end == at + 1 || *digits_end != ']');
		return std::nullopt;
	}
	// Only a line handled in part ends within its digits.
	put(copied, static_cast<std::size_t>(at - copied));
	consume_to(at);
	cut_reference =
	    CutReference{static_cast<std::size_t>(digits_end - at - 1)};
	return Stop::span_end;
}

// A span without a list keeps the loop above, not the helpers of a listed
// one: through search_span_with, where nothing is listed (on two
// processors), dense references took 1.13 times as long.
#if RENUMBER_FOOTNOTES_KERNEL_CHOSEN == RENUMBER_FOOTNOTES_KERNEL_portable
static Stop renumber_span_portable(const char *end)
{
	return renumber_span_with<candidates_portable>(end);
}

static Stop renumber_listed_span_portable(
    const char *end, ListedCandidates listed)
{
	return renumber_listed_span_with<candidates_portable>(end, listed);
}

static Stop renumber_span(const char *end)
{
	ListedCandidates listed = listed_candidates(window_begin());
	if (listed.block != nullptr)
		return renumber_listed_span_portable(end, listed);
	return renumber_span_portable(end);
}
#else
[[maybe_unused]] static Stop renumber_span_sse2(const char *end)
{
	return renumber_span_with<candidates_sse2>(end);
}

[[maybe_unused]] static Stop renumber_listed_span_sse2(
    const char *end, ListedCandidates listed)
{
	return renumber_listed_span_with<candidates_sse2>(end, listed);
}

[[maybe_unused]] __attribute__((target("avx2"))) static Stop renumber_span_avx2(
    const char *end)
{
	return renumber_span_with<candidates_avx2>(end);
}

[[maybe_unused]] __attribute__((target("avx2"))) static Stop
renumber_listed_span_avx2(const char *end, ListedCandidates listed)
{
	return renumber_listed_span_with<candidates_avx2>(end, listed);
}

static Stop renumber_span(const char *end)
{
	struct Kernel {
		Stop (*span)(const char *);
		Stop (*listed_span)(const char *, ListedCandidates);
	};
#if RENUMBER_FOOTNOTES_KERNEL_CHOSEN == RENUMBER_FOOTNOTES_KERNEL_sse2
	constexpr Kernel kernel{renumber_span_sse2, renumber_listed_span_sse2};
#elif RENUMBER_FOOTNOTES_KERNEL_CHOSEN == RENUMBER_FOOTNOTES_KERNEL_avx2
	constexpr Kernel kernel{renumber_span_avx2, renumber_listed_span_avx2};
#else
	// The widest the processor has, checked once.
	static const Kernel kernel = [] {
		__builtin_cpu_init();
		if (__builtin_cpu_supports("avx2"))
			return Kernel{
			    renumber_span_avx2, renumber_listed_span_avx2};
		return Kernel{renumber_span_sse2, renumber_listed_span_sse2};
	}();
#endif
	ListedCandidates listed = listed_candidates(window_begin());
	if (listed.block != nullptr)
		return kernel.listed_span(end, listed);
	return kernel.span(end);
}
#endif

// Reads on the digits of the reference cut at the window's start, where
// they were cut: true while they still reach the window's end; once they
// end in the window, it is scanned as any other.
static bool reference_still_cut()
{
	const char *digits = window_begin() + 1, *end = window_end();
	std::uint64_t value = 0;
	const char *digits_end =
	    continue_digits(digits + cut_reference->digits_read, end, value);
	if (digits_end < end) {
		cut_reference.reset();
		return false;
	}
	cut_reference->digits_read =
	    static_cast<std::size_t>(digits_end - digits);
	return true;
}

// Puts out the new number of the old number written as `run`, giving it
// one if it has none.
static void renumber(std::string_view run, std::uint64_t value)
{
	std::uint32_t &entry = *entry_of(run, value, Lookup::make);
	if (entry == 0) {
		if (footnote_count == RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT)
			stop_run("too many footnotes");
		entry = ++footnote_count;
		put_new_number(entry);
	} else {
		put_number(entry);
	}
	know_rendered(run, value, entry);
}

static const char *line_end_in_window(std::size_t &searched);

// The separator line, as read; references on it are not renumbered. Like
// a body line, it is put out whole, or in part once it fills a block.
static void copy_separator_line()
{
	std::size_t searched = 0;
	do {
		const char *newline = line_end_in_window(searched);
		const char *end =
		    newline != nullptr ? newline + 1 : window_end();
		if (newline != nullptr || searched >= block_size) {
			put_line_in_part(newline == nullptr);
			put(window_begin(),
			    static_cast<std::size_t>(end - window_begin()));
			consume_to(end);
			searched = 0;
		}
		if (newline != nullptr)
			return;
	} while (read_on());
}

static void forget_rendered_numbers();

// The footnote pass holds every text until the listing, so what only the
// body pass needed is given back before it: the reader and its block, the
// writer and its buffers (the listing starts it again, with one) and the
// rendered numbers. Memory then peaks where it did before the threads.
static void set_body_aside()
{
	stop_reader();
	stop_writer();
	write_with_one_spare();
	forget_rendered_numbers();
}

static bool read_line(std::string_view &line);

// The notes table. The texts come in the order they are defined and are
// listed in that of their new numbers, seldom the same. Each text stored
// where its new number indexes, or listed from where it was kept, would
// be a random access over all of them; so the new numbers are cut into
// ranges of 2^`notes_span_bits` (at least `least_notes_span`), at most
// `most_note_buckets` of them, and each text is appended with its new
// number to the bucket of its range, a stream of its own. The listing then
// takes one bucket at a time, all in its memory: it indexes the bucket's texts
// by new number, the last one defined for a number in place of any before, and
// lists them. Against one table of 8-byte places, indexed by new number, and
// the texts kept in the order defined (on top of faccd92, 11 rounds): a million
// footnotes took 0.85 times the time (0.76 to 0.98), the million large
// numbers 0.94 (0.82 to 0.99); the other documents, with fewer than 4096
// footnotes, 0.91 to 1.02 in 21 rounds. Peak memory went from 29.3 to
// 25.6 MiB and from 61.3 to 58.5 MiB: each text is kept with 4 bytes of
// new number in place of 8 of place, and no table has every new number.
//
// A bucket is a chain of chunks, each the address of the next (nullptr
// at the last) and then its records, of which the last is a new number of
// 0. A record is its new number, its text's length (one byte below
// `long_note`, else that byte and then the length in eight) and the
// text. Chunks of `note_chunk_size` bytes are cut from blocks that are
// never moved, each with `slack` bytes to spare, so that short copies may
// read past a text; a record too long for one gets a chunk of its own.
// (Kept in such blocks rather than in one growing string, on top of
// 39f245e, a million footnotes took 0.90 times the time, 0.81 to 0.95 in
// 11 rounds, and the million large numbers 0.84, with no string to copy
// as it grows.)
// The first block, of `note_block_size` bytes, is from the heap and the
// next ones are of 2 MiB each with their slack, from the kernel, as is a
// long record's chunk from 2 MiB on (LargeTableAllocator).
static constexpr std::size_t most_note_buckets = 256;
static constexpr std::size_t least_notes_span = 4096;
static_assert(std::has_single_bit(least_notes_span));
static unsigned notes_span_bits;
static constexpr std::size_t note_chunk_size = 16 << 10;
static constexpr std::size_t note_block_size = 1 << 20;
static constexpr std::size_t later_note_block_size = large_table - slack;
static_assert(note_block_size % note_chunk_size == 0);
static constexpr unsigned char long_note = 255;
static constexpr std::size_t link_size = sizeof(char *);
static constexpr std::size_t number_size = sizeof(std::uint32_t);
struct NoteBlockDeleter {
	std::size_t bytes;
	void operator()(char *block) const
	{
		LargeTableAllocator<char>().deallocate(block, bytes);
	}
};
static std::vector<std::unique_ptr<char[], NoteBlockDeleter>> note_blocks;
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
	note_blocks.emplace_back(
	    LargeTableAllocator<char>().allocate(block + slack),
	    NoteBlockDeleter{block + slack});
	char *chunk = note_blocks.back().get();
	if (block == usual) {
		note_room = chunk + size;
		note_room_end = chunk + block;
	}
	return chunk;
}

// Ends `bucket` with `chunk`, of `bytes`, as yet without records.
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

// Keeps `text` as the text of new number `number`. A text of more than
// `own_chunk_record` bytes gets a chunk of its own, exactly its size, and
// the rest of the chunk at hand then follows it as a chunk of its own:
// kept where it could fit, footnotes of 8 KiB each took 1.37 times the
// memory of their texts, most chunks holding one.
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

// The text of the record at `record`, which the next record follows.
static std::string_view kept_note(const char *record)
{
	const char *kept = record + number_size;
	auto length = static_cast<unsigned char>(*kept++);
	if (length < long_note)
		return {kept, length};
	std::uint64_t long_length;
	std::memcpy(&long_length, kept, 8);
	return {kept + 8, static_cast<std::size_t>(long_length)};
}

// The new number of the record at `record`, 0 past a chunk's last.
static std::uint32_t number_of_record(const char *record)
{
	std::uint32_t number;
	std::memcpy(&number, record, number_size);
	return number;
}

// The chunk after `chunk` in its bucket, or nullptr.
static const char *next_chunk(const char *chunk)
{
	const char *next;
	std::memcpy(&next, chunk, link_size);
	return next;
}

// Footnote pass: the texts of cited footnotes are kept for the listing,
// blank lines are echoed, anything else is dropped.
static void collect_footnotes()
{
	make_notes_table();
	std::string_view line;
	while (read_line(line)) {
		if (line.empty()) {
			put("\n", 1);
			continue;
		}
		if (line[0] != '[')
			continue;
		std::uint64_t value;
		const char *line_end = line.data() + line.size();
		const char *end = read_digits(line.data() + 1, line_end, value);
		std::string_view run(line.data() + 1,
		    static_cast<std::size_t>(end - line.data() - 1));
		if (run.empty() || end == line_end || *end != ']')
			continue;
		prefetch_definitions_ahead(line_end, window_end());
		const std::uint32_t *entry = entry_of(run, value, Lookup::find);
		if (entry == nullptr || *entry == 0) {
			print_diagnostic("unreferenced footnote ",
			    without_leading_zeros(run));
			continue;
		}
		// Entries hold new numbers given, from 1 to footnote_count.
		keep_note(*entry,
		    std::string_view(
			end + 1, static_cast<std::size_t>(line_end - end - 1)));
	}
}

// The next line of the document, without its '\n'; false when there is
// none.
static bool read_line(std::string_view &line)
{
	std::size_t searched = 0;
	do {
		if (const char *newline = line_end_in_window(searched)) {
			line = std::string_view(window_begin(),
			    static_cast<std::size_t>(newline - window_begin()));
			consume_to(newline + 1);
			return true;
		}
	} while (read_on());
	return false;
}

// The first '\n' in the window, or nullptr; `searched` bytes at its start
// are known to hold none, and then all of it.
static const char *line_end_in_window(std::size_t &searched)
{
	const char *begin = window_begin(), *end = window_end();
	const void *newline = std::memchr(begin + searched, '\n',
	    static_cast<std::size_t>(end - begin) - searched);
	searched = static_cast<std::size_t>(end - begin);
	return static_cast<const char *>(newline);
}

// The listing, in the order of the new numbers, a bucket of the notes
// table at a time.
static void write_listing()
{
	static constexpr char no_text[slack] = "";
	// "[k]", counted on in decimal rather than rendered for each k past
	// those rendered once (measured on top of the texts in blocks: a
	// million footnotes took 0.86 times the time, 0.75 to 1.2 in 15
	// rounds; the million large numbers 0.97).
	char opening[slack] = "[1]";
	std::size_t digits = 1;
	// The records of the bucket at hand, by new number from its first;
	// nullptr where a number has none.
	const std::size_t span = std::size_t{1} << notes_span_bits;
	std::vector<const char *, LargeTableAllocator<const char *>> in_bucket(
	    std::min<std::size_t>(span, footnote_count));
	// Put out through the cursor (without it, on top of 9b7da15, a
	// million footnotes took 1.05 times as long, 0.97 to 1.26, and the
	// million large numbers 1.04).
	OutCursor cursor = take_output();
	// Counted in 64 bits, so that k passes the highest new number.
	std::uint64_t k = 1;
	for (const NoteBucket &bucket : notes) {
		const std::uint64_t first = k;
		for (const char *chunk = bucket.first; chunk != nullptr;
		     chunk = next_chunk(chunk)) {
			const char *record = chunk + link_size;
			for (std::uint32_t number;
			     (number = number_of_record(record)) != 0;) {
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
			if (text.empty()) {
				hand_back(cursor);
				print_diagnostic("missing footnote ",
				    std::string_view(opening + 1, digits));
				cursor = take_output();
			}
			if (!put_short_line(cursor,
				std::string_view(opening, 2 + digits), text)) {
				hand_back(cursor);
				put_short(opening, 2 + digits);
				put_short(text.data(), text.size());
				put("\n", 1);
				cursor = take_output();
			}
			count_on(opening + 1, digits);
			opening[digits + 1] = ']';
		}
	}
	hand_back(cursor);
}

// Writes what is left and says how the run went.
static int finish()
{
	write_all_output();
	stop_writer();
	if (output_failed() || reading_failed())
		return 1;
	if (document_changed()) {
		print_failure(document_name(), "changed while it was read");
		return 1;
	}
	return 0;
}

// Threads beside the passes. Where the program may run on a second
// processor, one reads the document ahead and one writes the output, each
// handed a buffer at a time while the passes handle another. A handover
// costs the two threads some tens of microseconds, more than reading or
// writing a small buffer (built with 64-byte blocks, the tool took ten
// times as long to put out 64 MiB through the writer), so they take
// buffers of `least_handed_over` bytes or more only.
enum class Helper { untried, running, unavailable };
static constexpr std::size_t least_handed_over = 256 << 10;

// The processors this program may run on.
static unsigned usable_processors()
{
#ifdef CPU_COUNT
	cpu_set_t usable;
	if (sched_getaffinity(0, sizeof usable, &usable) == 0)
		return static_cast<unsigned>(CPU_COUNT(&usable));
#endif
	return std::thread::hardware_concurrency();
}

static void *aligned_bytes(std::size_t size);

// Starts `run` on a thread of its own, with a buffer of `size` bytes for
// it in `buffer`; false, with neither, if either cannot be had. Its stack
// is small: the threads call little, and a stack of the usual size would
// take 8 MiB of the address space that a limit (ulimit -v) leaves the
// tables.
static bool start_helper(pthread_t &thread, void *(*run)(void *),
    std::unique_ptr<char[], void (*)(void *)> &buffer, std::size_t size)
{
	constexpr std::size_t stack = 256 << 10;
	buffer.reset(static_cast<char *>(aligned_bytes(size)));
	pthread_attr_t attributes;
	if (buffer == nullptr || pthread_attr_init(&attributes) != 0) {
		buffer.reset();
		return false;
	}
	bool started =
	    pthread_attr_setstacksize(&attributes,
		std::max(stack, static_cast<std::size_t>(PTHREAD_STACK_MIN))) ==
		0 &&
	    pthread_create(&thread, &attributes, run, nullptr) == 0;
	pthread_attr_destroy(&attributes);
	if (!started)
		buffer.reset();
	return started;
}

// Input. The document's bytes read and not yet handled are the window
// in[in_start, in_end), preceded by the byte before it, so that a scan can
// tell whether a '@' begins a line (before the document's first byte, a
// '\n'). The passes read the window in place and move `in_start` past
// what they have handled; only read_block changes the rest.
static_assert(block_size >= marker.size(),
    "a line that fills a block is long enough to tell the separator");
// Reads land on this boundary, and so does the output's start: the kernel
// copies to and from aligned memory faster (with every read 16 bytes off
// it, prose took 1.08 times as long, 0.87 to 1.19, and the one line 1.05).
static constexpr std::size_t cache_line = 64;
static_assert(block_size % cache_line == 0);
// Room before each read for the window's rest, which is moved there. With
// blocks as large as the threads beside the passes take, it lets the
// window be moved before a block read ahead, not the block after it (see
// the reader's comment); with small ones it is a cache line, so that every
// read then lands where it would without it.
static constexpr std::size_t read_room =
    block_size >= least_handed_over ? 4096 : cache_line;
static_assert(read_room % cache_line == 0);
static constexpr std::size_t window_capacity = read_room + block_size;
static const char *doc_path;
static int doc_fd = -1;
static bool doc_ended, read_failed;
static std::unique_ptr<char[], void (*)(void *)> in{nullptr, std::free};
static std::size_t in_capacity, in_start, in_end;
// For a regular file, whose reads never wait for a writer: its status when
// opened. For the prefetch: where the window ends in the document, the
// '\n' added at its end included.
static bool doc_is_regular;
static struct stat doc_opened;
static std::uint64_t window_end_offset;

static std::unique_ptr<char[], void (*)(void *)> aligned_buffer(
    std::size_t size);

// Opens the document, unless standard output is the document itself: the
// output would overwrite it as it is read, or, appended, feed the program
// its own output until the disk is full.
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
	in_capacity = window_capacity;
	// One byte more for the '\n' that may end the document's last line.
	in = aligned_buffer(in_capacity + 1);
	in_start = in_end = read_room;
	in[in_start - 1] = '\n';
	return true;
}

static const char *window_begin()
{
	return &in[in_start];
}

static const char *window_end()
{
	return &in[in_end];
}

static std::size_t lines_length(const char *from, std::size_t length);
// The window's bytes from `lines_known_from` on are a block read ahead,
// of which the reader has found the whole lines' length. With the passes
// searching each block again, as at c2bfe65, the one line, whose blocks
// hold no '\n', took 1.08 times as long (0.71 to 1.25, 21 rounds), and
// 1.11 in the medians of 61 runs of each; the other documents 0.99 to
// 1.01.
static std::optional<std::size_t> lines_known_from;
static std::size_t lines_known_length;
// The window's bytes from `listed_from` on are a block read ahead, whose
// candidates the reader listed in `window_candidates`, in order.
static std::optional<std::size_t> listed_from;
static std::unique_ptr<FoundCandidate[], void (*)(void *)> window_candidates{
    nullptr, std::free};
static std::size_t window_candidate_count, window_listed_length;

// Just past the last '\n' in the window after its first `searched` bytes,
// or nullptr if there is none. Debug builds check what the reader found.
static const char *window_lines_end(std::size_t searched)
{
	std::size_t from = in_start + searched;
	std::size_t length = lines_known_from == from
	    ? lines_known_length
	    : lines_length(&in[from], in_end - from);
	assert(length == lines_length(&in[from], in_end - from));
	return length == 0 ? nullptr : &in[from + length];
}

[[maybe_unused]] static bool listed_as_read(const char *block);

// Debug builds check the list against the block.
static ListedCandidates listed_candidates(const char *from)
{
	if (!listed_from)
		return {nullptr, nullptr, {}};
	const char *block = &in[*listed_from];
	assert(listed_as_read(block));
	std::span<const FoundCandidate> found(
	    window_candidates.get(), window_candidate_count);
	std::size_t offset =
	    from <= block ? 0 : static_cast<std::size_t>(from - block);
	auto first = std::lower_bound(found.begin(), found.end(), offset,
	    [](const FoundCandidate &candidate, std::size_t at) {
		    return candidate.offset < at;
	    });
	return {block, block + window_listed_length,
	    found.subspan(static_cast<std::size_t>(first - found.begin()))};
}

// Whether the window's list is what a list of the block at `block` to the
// window's end starts with, up to where the list ends.
static bool listed_as_read(const char *block)
{
	static std::vector<FoundCandidate> again(most_listed);
	auto length = static_cast<std::size_t>(window_end() - block);
	std::size_t count =
	    std::min(list_candidates(block, length, again.data()), most_listed);
	auto same = [](const FoundCandidate &a, const FoundCandidate &b) {
		return a.offset == b.offset && a.digits == b.digits;
	};
	return window_candidate_count <= count &&
	    std::equal(window_candidates.get(),
		window_candidates.get() + window_candidate_count, again.data(),
		same) &&
	    (window_candidate_count == count ||
		again[window_candidate_count].offset >= window_listed_length);
}

// The length of [from, from + length) up to and with its last '\n', or 0.
static std::size_t lines_length(const char *from, std::size_t length)
{
	const void *newline = memrchr(from, '\n', length);
	return newline == nullptr
	    ? 0
	    : static_cast<std::size_t>(
		  static_cast<const char *>(newline) - from) +
		1;
}

// The passes have handled the window up to `handled_end`.
static void consume_to(const char *handled_end)
{
	in_start = static_cast<std::size_t>(handled_end - &in[0]);
}

static std::uint64_t document_offset(const char *byte)
{
	return window_end_offset -
	    static_cast<std::uint64_t>(&in[in_end] - byte);
}

enum class Got { bytes, document_end, error };
static Got read_block();
static bool output_ends_inside_a_line();
static void fail(const char *why);

// The one way the passes read on; false when nothing more will come, which
// is at the document's end, after a read error and once output has failed:
// the window's rest is then dropped. Before a read that may wait, what has
// been handled is written, so that it is seen before the program waits;
// before any read, a line handled in part is kept from being dropped, so
// that its numbers are out of reach of a read error.
static bool read_on()
{
	if (doc_ended || read_failed || output_failed())
		return false;
	if (!doc_is_regular)
		write_all_output();
	else if (output_ends_inside_a_line())
		keep_output();
	if (output_failed())
		return false;
	if (read_block() != Got::error)
		return true;
	int error = errno;
	// A write that failed before it ends the run, as it would have, had
	// it been known.
	await_writer();
	if (output_failed())
		return false;
	read_failed = true;
	fail(std::strerror(error));
	return false;
}

static void make_room_for_reading();

// Reads the document on after the window, which is kept. At the document's
// end, its last line gets a '\n' if it has none, so that every line in the
// window is whole. The `slack` bytes past the window, which the kernels
// may read, are given a value.
static ssize_t read_document(char *to, std::size_t room);
static bool window_moved_before_block_read_ahead();
static void window_grown_by(std::size_t bytes);

static Got read_block()
{
	lines_known_from.reset();
	listed_from.reset();
	if (window_moved_before_block_read_ahead())
		return Got::bytes;
	make_room_for_reading();
	for (;;) {
		ssize_t got = read_document(&in[in_end], in_capacity - in_end);
		if (got > 0) {
			window_grown_by(static_cast<std::size_t>(got));
			return Got::bytes;
		}
		if (got == 0)
			break;
		if (errno != EINTR)
			return Got::error;
	}
	doc_ended = true;
	if (in[in_end - 1] != '\n') {
		in[in_end++] = '\n';
		window_end_offset++;
	}
	std::memset(&in[in_end], 0, slack);
	return Got::document_end;
}

// The window has `bytes` more, just read after it.
static void window_grown_by(std::size_t bytes)
{
	in_end += bytes;
	window_end_offset += bytes;
	std::memset(&in[in_end], 0, slack);
}

// Makes room after the window for the next read, keeping the window and
// the byte before it. They are moved only to the buffer's front, where the
// read then starts on a cache line, at `read_room` or after them, when the
// move costs at most as much as the bytes handled since the last one, so
// that a long window is not moved again for every read; to a buffer twice
// as large when they fill half of this one.
static void make_room_for_reading()
{
	std::size_t kept = in_end - in_start + 1;
	std::unique_ptr<char[], void (*)(void *)> smaller{nullptr, std::free};
	if (kept > in_capacity / 2) {
		if (in_capacity > SIZE_MAX / 2 - slack)
			run_out_of_memory();
		smaller = std::move(in);
		in_capacity *= 2;
		in = aligned_buffer(in_capacity + 1);
	} else if (in_start - 1 < kept && in_capacity - in_end >= cache_line) {
		return;
	}
	const char *kept_bytes = &(smaller ? smaller : in)[in_start - 1];
	std::size_t read_at = std::max(
	    read_room, (kept + cache_line - 1) / cache_line * cache_line);
	std::memmove(&in[read_at - kept], kept_bytes, kept);
	in_start = read_at - kept + 1;
	in_end = read_at;
}

// A buffer of `size` bytes and `slack` more, which starts on a cache line,
// left uninitialised so that pages a small document never reaches are
// never touched.
static std::unique_ptr<char[], void (*)(void *)> aligned_buffer(
    std::size_t size)
{
	void *bytes = aligned_bytes(size);
	if (bytes == nullptr)
		run_out_of_memory();
	return {static_cast<char *>(bytes), std::free};
}

// The same, to be freed with std::free; nullptr if there is no room.
static void *aligned_bytes(std::size_t size)
{
	return std::aligned_alloc(cache_line,
	    (size + slack + cache_line - 1) / cache_line * cache_line);
}

// Once a regular file has more than two blocks, a thread of its own reads
// the next block while the passes handle the window, and read_block takes
// the bytes from it: the same bytes, read error or end, in the same order,
// as its own reads would give, since the reads of a regular file never
// wait. `read_ahead_bytes`, a buffer the size of the window's, holds a
// block from `read_room` on, of which [ahead_at, ahead_end) are read and
// not yet taken. Once the reader has stopped, what it read is taken
// first, then what its last read gave if that was the end or an error
// (`ahead_outcome_kept`), and then the passes read themselves.
// Without it (the writer alone, as at 19fea49), in three runs of 21
// rounds at 912fcbd and c63e3e6, prose took 1.07 to 1.41 times as long,
// the one line 1.03 to 1.27, the split line 1.03 to 1.24 and a million
// footnotes 1.03 to 1.05; dense references 0.98 to 1.12 and the million
// large numbers 0.94 to 1.11, as the kernel's copies ran slower or faster.
// On two processors, with the writer on them too, prose took 1.13 times
// as long without it and the one line 1.23 (11 rounds).
static Helper reader_state;
static pthread_t reader;
static std::unique_ptr<char[], void (*)(void *)> read_ahead_bytes{
    nullptr, std::free};
static std::size_t ahead_at, ahead_end;
static bool reader_busy, reader_stops, ahead_outcome_kept;
// Handed to the reader by `reader_go`, back by `reader_got`: the count its
// read gave, and its errno.
static std::binary_semaphore reader_go{0}, reader_got{0};
static ssize_t ahead_got;
static int ahead_error;
static std::size_t ahead_lines_length;
// The reader's list of its block's candidates, `ahead_candidate_count` of
// them, or more than `most_listed` when it has not listed them, as when
// the block has too many. It lists where the program may run on three
// processors, one for each thread: on two, the one line took 1.23 times as
// long with the lists.
static std::unique_ptr<FoundCandidate[], void (*)(void *)> ahead_candidates{
    nullptr, std::free};
static std::size_t ahead_candidate_count, ahead_listed_length;
// Whether the reader lists the next block's candidates. Set while the
// passes wait for the reader, `reader_hurried` makes it list no more. Test
// builds may list whole blocks wherever the reader runs, the passes waiting for
// each list, so that tests on any machine see every block's end listed
// (-DRENUMBER_FOOTNOTES_WHOLE_LISTS), or, with it, stop listing a block
// where the passes may stop the reader once BYTES of it are listed, so
// that they see a list end where the passes search on
// (-DRENUMBER_FOOTNOTES_LISTED_PART=BYTES).
static bool reader_lists;
static std::atomic<bool> reader_hurried;
#ifdef RENUMBER_FOOTNOTES_WHOLE_LISTS
static constexpr bool whole_lists = true;
static constexpr unsigned least_listing_processors = 2;
#else
static constexpr bool whole_lists = false;
static constexpr unsigned least_listing_processors = 3;
#endif
#ifdef RENUMBER_FOOTNOTES_LISTED_PART
static constexpr std::ptrdiff_t listed_part = RENUMBER_FOOTNOTES_LISTED_PART;
#else
static constexpr std::ptrdiff_t listed_part = block_size;
#endif
static constexpr std::ptrdiff_t hurry_checked_every = 4096;
static void give_back_lists();

static void *read_on_their_own(void *)
{
	for (;;) {
		reader_go.acquire();
		if (reader_stops)
			return nullptr;
		ssize_t got;
		do {
			got = read(
			    doc_fd, &read_ahead_bytes[read_room], block_size);
		} while (got < 0 && errno == EINTR);
		ahead_error = got < 0 ? errno : 0;
		ahead_got = got;
		ahead_lines_length = 0;
		ahead_candidate_count = most_listed + 1;
		if (got > 0) {
			char *block = &read_ahead_bytes[read_room];
			auto length = static_cast<std::size_t>(got);
			ahead_lines_length = lines_length(block, length);
			if (reader_lists) {
				std::memset(block + length, 0, slack);
				ahead_listed_length = length;
				ahead_candidate_count =
				    list_candidates(block, ahead_listed_length,
					ahead_candidates.get());
			}
		}
		reader_got.release();
	}
}

// Lists the candidates of the block [block, block + length), which has
// `slack` bytes past it, in `list`: what the body pass's search would find
// in it, with the digits of each whole reference read. A candidate whose
// digits the block's end cuts, or of eight digits or more, is listed as
// any other; a '[' before no reference and no block end, not at all.
// Returns their count, or more than `most_listed` if there are more. The
// search kernel is a parameter, as in renumber_span_with.
template <std::uint64_t (*candidates)(const char *)>
[[gnu::always_inline]] static inline std::size_t list_candidates_with(
    const char *block, std::size_t &length, FoundCandidate *list)
{
	std::size_t listed = 0;
	const char *end = block + length;
	for (const char *chunk = block; chunk < end; chunk += chunk_size) {
		if ((chunk - block) % hurry_checked_every == 0 &&
		    (reader_hurried.load(std::memory_order_relaxed) ||
			chunk - block >= listed_part)) {
			length = static_cast<std::size_t>(chunk - block);
			break;
		}
		std::uint64_t found =
		    candidates_before(candidates(chunk), chunk, end);
		for (; found != 0; found &= found - 1) {
			const char *at = chunk + std::countr_zero(found);
			std::uint32_t digits = 0;
			if (*at == '[') {
				std::uint64_t value;
				std::size_t count =
				    digits_in_word<true>(at + 1, value);
				const char *digits_end = at + 1 + count;
				if (count < 8 && digits_end < end) {
					if (count == 0 || *digits_end != ']')
						continue;
					digits = FoundCandidate::reference(
					    count, value);
				}
			}
			if (listed == most_listed)
				return most_listed + 1;
			list[listed++] = {
			    static_cast<std::uint32_t>(at - block), digits};
		}
	}
	return listed;
}

#if RENUMBER_FOOTNOTES_KERNEL_CHOSEN == RENUMBER_FOOTNOTES_KERNEL_portable
static std::size_t list_candidates(
    const char *block, std::size_t &length, FoundCandidate *list)
{
	return list_candidates_with<candidates_portable>(block, length, list);
}
#else
[[maybe_unused]] static std::size_t list_candidates_sse2(
    const char *block, std::size_t &length, FoundCandidate *list)
{
	return list_candidates_with<candidates_sse2>(block, length, list);
}

[[maybe_unused]] __attribute__((target("avx2"))) static std::size_t
list_candidates_avx2(
    const char *block, std::size_t &length, FoundCandidate *list)
{
	return list_candidates_with<candidates_avx2>(block, length, list);
}

static std::size_t list_candidates(
    const char *block, std::size_t &length, FoundCandidate *list)
{
#if RENUMBER_FOOTNOTES_KERNEL_CHOSEN == RENUMBER_FOOTNOTES_KERNEL_sse2
	return list_candidates_sse2(block, length, list);
#elif RENUMBER_FOOTNOTES_KERNEL_CHOSEN == RENUMBER_FOOTNOTES_KERNEL_avx2
	return list_candidates_avx2(block, length, list);
#else
	static const auto list_with = [] {
		__builtin_cpu_init();
		if (__builtin_cpu_supports("avx2"))
			return list_candidates_avx2;
		return list_candidates_sse2;
	}();
	return list_with(block, length, list);
#endif
}
#endif

static void read_next_block_ahead()
{
	reader_busy = true;
	reader_lists = ahead_candidates != nullptr;
	reader_go.release();
}

// Whether the reader runs, starting it once a block has been read.
static bool reader_runs()
{
	if (reader_state != Helper::untried || window_end_offset == 0)
		return reader_state == Helper::running;
	reader_state = Helper::unavailable;
	if (!doc_is_regular || block_size < least_handed_over ||
	    doc_opened.st_size / 2 <= static_cast<off_t>(block_size) ||
	    usable_processors() < 2)
		return false;
	if (usable_processors() >= least_listing_processors) {
		for (auto *list : {&window_candidates, &ahead_candidates})
			list->reset(static_cast<FoundCandidate *>(
			    std::malloc(most_listed * sizeof(FoundCandidate))));
		if (window_candidates == nullptr || ahead_candidates == nullptr)
			give_back_lists();
	}
	if (!start_helper(reader, read_on_their_own, read_ahead_bytes,
		window_capacity + 1)) {
		give_back_lists();
		return false;
	}
	reader_state = Helper::running;
	read_next_block_ahead();
	return true;
}

// Waits for the read in flight, asking for one if there is none, and takes
// what it gave: true if bytes.
static bool take_read_in_flight()
{
	if (!reader_busy)
		read_next_block_ahead();
	reader_hurried.store(!whole_lists, std::memory_order_relaxed);
	reader_got.acquire();
	reader_hurried.store(false, std::memory_order_relaxed);
	reader_busy = false;
	if (ahead_got <= 0)
		return false;
	ahead_at = 0;
	ahead_end = static_cast<std::size_t>(ahead_got);
	return true;
}

// Moves the window's rest before the block read ahead, in the reader's
// buffer, which then holds the window, and gives the reader the window's
// old buffer for its next read: one copy of a short rest in place of one
// of the whole block. It does so while the window's buffer is the size of
// the reader's and its rest fits the room before a read; else
// read_document copies the block after the window. Copying every block,
// as at b80e4e9, dense references took 1.14 to 1.17 times as long, the
// split line 1.07 to 1.13 and the one line 1.02 to 1.04 (two runs, of 11
// and 21 rounds); prose, which waits for the writer, and the million
// documents read 0.98 to 1.01, with the passes' own time lower (prose
// 26 ms against 31).
static bool window_moved_before_block_read_ahead()
{
	std::size_t kept = in_end - in_start + 1;
	if (ahead_at != ahead_end || ahead_outcome_kept ||
	    in_capacity != window_capacity || kept > read_room ||
	    !reader_runs())
		return false;
	if (!take_read_in_flight()) {
		ahead_outcome_kept = true;
		return false;
	}
	std::memcpy(
	    &read_ahead_bytes[read_room - kept], &in[in_start - 1], kept);
	in.swap(read_ahead_bytes);
	in_start = read_room - kept + 1;
	in_end = read_room;
	lines_known_from = read_room;
	lines_known_length = ahead_lines_length;
	window_candidates.swap(ahead_candidates);
	if (ahead_candidate_count <= most_listed && ahead_listed_length > 0) {
		listed_from = read_room;
		window_candidate_count = ahead_candidate_count;
		window_listed_length = ahead_listed_length;
	}
	window_grown_by(ahead_end);
	ahead_at = ahead_end;
	read_next_block_ahead();
	return true;
}

// As read(2) of the document into `to`: from what the reader has read,
// while it runs or has left some.
static ssize_t read_document(char *to, std::size_t room)
{
	if (ahead_at == ahead_end) {
		if (reader_state != Helper::running)
			read_ahead_bytes.reset();
		if (ahead_outcome_kept) {
			ahead_outcome_kept = false;
			errno = ahead_error;
			return ahead_got;
		}
		if (!reader_runs())
			return read(doc_fd, to, room);
		if (!take_read_in_flight()) {
			errno = ahead_error;
			return ahead_got;
		}
	}
	std::size_t taken = std::min(room, ahead_end - ahead_at);
	std::memcpy(to, &read_ahead_bytes[read_room + ahead_at], taken);
	ahead_at += taken;
	if (ahead_at == ahead_end && reader_state == Helper::running)
		read_next_block_ahead();
	return static_cast<ssize_t>(taken);
}

// Ends reading ahead for good; what the reader has read is still taken.
static void stop_reader()
{
	Helper was = reader_state;
	reader_state = Helper::unavailable;
	if (was != Helper::running)
		return;
	if (reader_busy && !take_read_in_flight())
		ahead_outcome_kept = true;
	reader_stops = true;
	reader_go.release();
	pthread_join(reader, nullptr);
	give_back_lists();
}

static void give_back_lists()
{
	listed_from.reset();
	window_candidates.reset();
	ahead_candidates.reset();
}

// The document has been read: the window's buffer is given back before
// the listing, which may need a second output buffer.
static void release_input()
{
	in.reset();
	in_capacity = in_start = in_end = 0;
}

static bool reading_failed()
{
	return read_failed;
}

static const char *document_name()
{
	return doc_path;
}

// Whether a regular file read to its end is not the file that was opened:
// another size, modification time or status change time now. The last
// changes with every write and cannot be set back; the bytes read are no
// guide, since files such as those of /proc hold more than their size says.
static bool document_changed()
{
	struct stat now = {};
	if (!doc_is_regular || read_failed || output_failed() ||
	    fstat(doc_fd, &now) != 0)
		return false;
	return now.st_size != doc_opened.st_size ||
	    now.st_mtim.tv_sec != doc_opened.st_mtim.tv_sec ||
	    now.st_mtim.tv_nsec != doc_opened.st_mtim.tv_nsec ||
	    now.st_ctim.tv_sec != doc_opened.st_ctim.tv_sec ||
	    now.st_ctim.tv_nsec != doc_opened.st_ctim.tv_nsec;
}

// Output. `out` holds `out_length` bytes not yet written or handed to the
// writer; after a failed write nothing more is written and the run winds
// down. Everything is put out through the functions of this section.
//
// Unchanged text is copied into `out` too, not written from the window
// with the new numbers between its spans, which would keep each window
// from being read into until its spans were written. The copy is not what
// sets the pace: a build that skipped it altogether (its output wrong, so
// a bound on what writing from the window could gain) took 1.035 and
// 0.961 times the time on prose, writing to a file, in two runs of 21 and
// 11 rounds at 0a964f5, and dense references, whose runs it still copied,
// 0.99 in both.
static constexpr std::size_t out_capacity = block_size;
static std::unique_ptr<char[], void (*)(void *)> out{nullptr, std::free};
static std::size_t out_length;
static bool out_failed;
// Whether the bytes written so far end inside a line; whether the line at
// the output's end is one of a block or more, which may be written in
// part.
static bool written_line_unfinished, line_in_part;
// The bytes at out's start that a failure does not drop (keep_output).
static std::size_t out_kept;
// Whether an OutCursor is lent.
[[maybe_unused]] static bool output_lent;

static void open_output()
{
	out = aligned_buffer(out_capacity);
}

static bool output_failed()
{
	return out_failed;
}

static bool output_ends_inside_a_line()
{
	return out_length > 0 ? out[out_length - 1] != '\n'
			      : written_line_unfinished;
}

// Once the output takes more than one write, a thread of its own writes
// each full buffer while the passes fill another, so that the
// kernel's copy of the output runs beside the reading and the handling of
// what follows. Only the passes' thread tells how a write went, when it
// next writes or waits for the writer (await_writer), which it does before
// anything that could show the order: a read that may wait, a line on
// standard error and the end. With the passes writing themselves, as at
// a4bb568, prose took 1.09 times as long (0.84 to 1.29, 21 rounds, at
// 972a39a), dense references 1.21, the one line 1.25, the split line 1.15,
// a million footnotes 1.08 and the million large numbers 1.04. On one
// processor the thread made each document take 1.03 to 1.08 times as long
// (11 rounds), so there the passes write themselves.
//
// The writer's buffers, `writer_spares` of them, are handed over in turn:
// the passes wait for the oldest write only when all are in the queue.
// While the body is written there are two, so that a write that takes
// longer than filling a buffer, or the other way round, keeps neither
// thread waiting. With one, prose took 1.10 times as long in two runs of
// 21 rounds (0.84 to 1.39), on top of 4e50804 and at 35a45a9, and the
// other documents 0.97 to 1.08. The listing's writer has one, since the
// texts are held then and a second would raise peak memory.
enum class Wait { no, until_written };
static constexpr std::size_t most_spares = 2;
// A buffer of the writer's: the bytes it is handed to write, how many,
// and the write's errno or 0.
struct QueuedWrite {
	std::unique_ptr<char[], void (*)(void *)> bytes{nullptr, std::free};
	std::size_t length = 0;
	int error = 0;
};
static std::array<QueuedWrite, most_spares> queued;
static std::size_t writer_spares = most_spares;
static Helper writer_state;
static pthread_t writer;
// Counted from the writer's start: the writes handed over, and those
// whose outcome the passes have taken.
static std::uint64_t writes_handed, writes_taken;
static bool writer_stops;
// One release of `writer_has_bytes` a write handed over (or the end, with
// `writer_stops`), one of `writer_done` a write done.
static std::counting_semaphore<most_spares + 1> writer_has_bytes{0},
    writer_done{0};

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

// After a failed write, the writes queued behind it are not made: nothing
// more is written, and the failure is told once.
static void *write_on_their_own(void *)
{
	bool failed = false;
	for (std::uint64_t written = 0;; written++) {
		writer_has_bytes.acquire();
		if (writer_stops)
			return nullptr;
		QueuedWrite &next =
		    queued[static_cast<std::size_t>(written % writer_spares)];
		next.error =
		    failed ? 0 : write_fully(next.bytes.get(), next.length);
		failed = failed || next.error != 0;
		writer_done.release();
	}
}

static void give_back_writer_buffers()
{
	for (auto &q : queued)
		q.bytes.reset();
}

// Whether the writer runs, starting it if it has not been tried. Without a
// second processor, a buffer worth handing over, a thread or its buffers,
// the passes write themselves.
static bool writer_runs()
{
	if (writer_state != Helper::untried)
		return writer_state == Helper::running;
	writer_state = Helper::unavailable;
	if (out_capacity < least_handed_over || usable_processors() < 2)
		return false;
	for (std::size_t k = 1; k < writer_spares; k++) {
		queued[k].bytes.reset(
		    static_cast<char *>(aligned_bytes(out_capacity)));
		if (queued[k].bytes == nullptr) {
			give_back_writer_buffers();
			return false;
		}
	}
	if (!start_helper(
		writer, write_on_their_own, queued[0].bytes, out_capacity)) {
		give_back_writer_buffers();
		return false;
	}
	writer_state = Helper::running;
	return true;
}

static void note_write(int error)
{
	if (error == 0)
		return;
	print_failure("write error", std::strerror(error));
	out_failed = true;
}

// Waits for the oldest write handed over and takes its outcome.
static void take_write()
{
	writer_done.acquire();
	note_write(
	    queued[static_cast<std::size_t>(writes_taken++ % writer_spares)]
		.error);
}

// Waits for the writes handed over, if there are any, and takes their
// outcomes.
static void await_writer()
{
	while (writes_taken < writes_handed)
		take_write();
}

// Ends the writer and gives back its buffers; the next buffer handed over
// starts it again.
static void stop_writer()
{
	await_writer();
	if (writer_state != Helper::running)
		return;
	writer_stops = true;
	writer_has_bytes.release();
	pthread_join(writer, nullptr);
	writer_stops = false;
	give_back_writer_buffers();
	writes_handed = writes_taken = 0;
	writer_state = Helper::untried;
}

// From here on, the writer takes one buffer besides the passes' own.
static void write_with_one_spare()
{
	assert(writer_state != Helper::running);
	writer_spares = 1;
}

// Writes out[0, length) to standard output and keeps the rest: through
// the writer, unless `wait` asks for it written on return.
static void write_output(std::size_t length, Wait wait)
{
	assert(!output_lent);
	if (wait == Wait::until_written)
		await_writer();
	else if (writes_handed - writes_taken == writer_spares)
		take_write();
	std::size_t kept = out_length - length;
	out_length = kept;
	out_kept -= std::min(out_kept, length);
	if (length == 0 || out_failed) {
		std::memmove(&out[0], &out[length], kept);
		return;
	}
	written_line_unfinished = out[length - 1] != '\n';
	if (wait == Wait::no && writer_runs()) {
		assert(writes_handed - writes_taken < writer_spares);
		QueuedWrite &next = queued[static_cast<std::size_t>(
		    writes_handed % writer_spares)];
		std::memcpy(&next.bytes[0], &out[length], kept);
		std::swap(out, next.bytes);
		next.length = length;
		writes_handed++;
		writer_has_bytes.release();
		return;
	}
	note_write(write_fully(&out[0], length));
	std::memmove(&out[0], &out[length], kept);
}

// Writes all that has been put out, and waits for it.
static void write_all_output()
{
	write_output(out_length, Wait::until_written);
}

// All that has been put out is to be written whatever comes.
static void keep_output()
{
	out_kept = out_length;
}

// The length of out[] up to and with its last '\n', or 0.
static std::size_t whole_lines_length()
{
	assert(!output_lent);
	return lines_length(out.get(), out_length);
}

// The passes say when they put a line of a block or more, which they
// handle in part, and so write in part anyway.
static void put_line_in_part(bool in_part)
{
	line_in_part = in_part;
}

// Makes room in a full buffer: its whole lines are written and the line
// at its end kept, so that a failure that ends the run in that line can
// still drop it; a line as long as the buffer, or one handled in part, is
// written in part. For the latter the buffer is not searched for a line
// end, which it seldom holds (searching it made the one line take 1.02
// times as long, 0.89 to 1.03, and dense references too).
static void make_room()
{
	std::size_t whole = line_in_part ? 0 : whole_lines_length();
	write_output(whole > 0 ? whole : out_length, Wait::no);
}

static void put(const char *bytes, std::size_t length)
{
	assert(!output_lent);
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

// `put` for runs that are mostly short, such as the text between two
// references, from a buffer with `slack` bytes to spare past their end:
// they are copied as a fixed `short_copy` bytes, one move with no call and
// no branch on the length (without it, dense references took 1.37 times
// as long, 1.34 to 1.39).
static constexpr std::size_t short_copy = 16;
static_assert(short_copy <= slack, "short copies may read past the window");

static void put_short(const char *bytes, std::size_t length)
{
	assert(!output_lent);
	if (length <= short_copy && out_capacity - out_length >= short_copy) {
		std::memcpy(&out[out_length], bytes, short_copy);
		out_length += length;
	} else {
		put(bytes, length);
	}
}

// The room a cursor is lent with holds two short copies, or a short copy
// and a rendered number.
static_assert(sizeof(std::array<char, 8>) <= short_copy);

static OutCursor take_output()
{
	assert(!output_lent);
	output_lent = true;
	return {&out[out_length], &out[out_capacity - 2 * short_copy]};
}

static void hand_back(OutCursor cursor)
{
	assert(output_lent);
	output_lent = false;
	out_length = static_cast<std::size_t>(cursor.at - out.get());
}

// Puts out `first`, `second` and a '\n' through the cursor, as a short
// copy and one twice as long, if they fit in them and the buffer has room;
// false, putting out nothing, otherwise. Kept in line. Texts of 16 to 31
// bytes, such as the million large numbers', went the general way with a
// short copy alone, and took 1.09 times as long (0.84 to 1.47, 21 rounds,
// on top of e09aaeb); the million footnotes, with shorter texts, 0.99.
static_assert(2 * short_copy <= slack);
[[gnu::always_inline]] static inline bool put_short_line(
    OutCursor &cursor, std::string_view first, std::string_view second)
{
	if (first.size() > short_copy || second.size() >= 2 * short_copy ||
	    cursor.at + first.size() > cursor.room_end)
		return false;
	std::memcpy(cursor.at, first.data(), short_copy);
	cursor.at += first.size();
	std::memcpy(cursor.at, second.data(), 2 * short_copy);
	cursor.at += second.size();
	*cursor.at++ = '\n';
	return true;
}

// New numbers up to `rendered_cap`, enough for most documents, are
// rendered once, when given, and copied as a fixed 8 bytes from then on:
// the digits, then their count in the last byte. Entry k - 1 holds number
// k. Rendered each time instead, dense references took 1.51 times as long
// (1.38 to 1.68).
static constexpr std::uint32_t rendered_cap = 1 << 16;
static std::vector<std::array<char, 8>> rendered_numbers;

// The next new number to give, in decimal, counted on as each is given,
// so that no first citation renders its number. Against rendering each
// (on top of 640decd, 21 rounds), a million footnotes took 0.96 times the
// time (0.84 to 1.15), the million large numbers 0.96 (0.78 to 1.21).
// Room for a short copy; 10 digits at most.
static char next_number[short_copy] = "1";
static std::size_t next_number_digits = 1;
static_assert(std::numeric_limits<std::uint32_t>::digits10 + 1 < short_copy);

static void render_number(std::uint32_t number);

static void forget_rendered_numbers()
{
	std::vector<std::array<char, 8>>().swap(rendered_numbers);
}

// Kept in line, with read_digits and entry_of, the calls of every
// reference: with none of the three forced in line, the million large
// numbers took 1.04 and 1.07 times as long in two runs (0.90 to 1.54, 0.72
// to 1.45; 21 rounds in the second), the other documents 0.97 to 1.05.
[[gnu::always_inline]] static inline void put_number(std::uint32_t number)
{
	assert(!output_lent);
	const std::array<char, 8> *rendered = rendered_number(number);
	if (rendered != nullptr && out_capacity - out_length >= 8) {
		std::memcpy(
		    &out[out_length], rendered->data(), rendered->size());
		out_length += static_cast<std::size_t>((*rendered)[7]);
	} else {
		render_number(number);
	}
}

// Puts out new number `number`, just given, and counts on to the next.
static void put_new_number(std::uint32_t number)
{
	while (out_capacity - out_length < short_copy)
		make_room();
	std::memcpy(&out[out_length], next_number, short_copy);
	out_length += next_number_digits;
	next_number_given(number);
}

// New number `number`, whose digits `next_number` holds, has been given and
// put out: they are kept if it is to be rendered once, and counted on.
static void next_number_given(std::uint32_t number)
{
	if (number <= rendered_cap) {
		assert(number - 1 == rendered_numbers.size());
		std::array<char, 8> &rendered = rendered_numbers.emplace_back();
		std::memcpy(rendered.data(), next_number, rendered.size());
		rendered[7] = static_cast<char>(next_number_digits);
	}
	count_on(next_number, next_number_digits);
}

static void render_number(std::uint32_t number)
{
	constexpr std::size_t longest = 10; // digits of 2^32 - 1
	while (out_capacity - out_length < longest)
		make_room();
	char *start = &out[out_length];
	char *end = std::to_chars(start, start + longest, number).ptr;
	out_length = static_cast<std::size_t>(end - out.get());
}

// Adds one to the decimal number of `count` digits at `digits`, which a
// carry past the first makes one digit longer.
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

// The rendered digits of new number `number`, if it has them.
[[gnu::always_inline]] static inline const std::array<char, 8> *rendered_number(
    std::uint32_t number)
{
	return number - 1 < rendered_numbers.size()
	    ? &rendered_numbers[number - 1]
	    : nullptr;
}

// Puts out `text`, which ends with a reference's '[', and the new number of
// the old number `value`, if it is known rendered (known_reference), or
// else if it is cited for the first time and put_first_citation takes it:
// through the cursor while the buffer has room; false, putting out
// nothing, otherwise. Kept in line.
[[gnu::always_inline]] static inline bool put_known_reference(
    OutCursor &cursor, std::string_view text, std::uint64_t value)
{
	const std::array<char, 8> *rendered = known_reference(value);
	if (rendered == nullptr)
		return put_first_citation(cursor, text, value);
	if (text.size() <= short_copy && cursor.at <= cursor.room_end) {
		std::memcpy(cursor.at, text.data(), short_copy);
		cursor.at += text.size();
	} else {
		hand_back(cursor);
		put(text.data(), text.size());
		cursor = take_output();
		if (cursor.at > cursor.room_end) [[unlikely]] {
			hand_back(cursor);
			put(rendered->data(),
			    static_cast<std::size_t>((*rendered)[7]));
			cursor = take_output();
			return true;
		}
	}
	std::memcpy(cursor.at, rendered->data(), rendered->size());
	cursor.at += static_cast<std::size_t>((*rendered)[7]);
	return true;
}

// A failure of the run, in the one form "renumber-footnotes: WHAT: WHY".
static void print_failure(const char *what, const char *why)
{
	std::fprintf(stderr, "renumber-footnotes: %s: %s\n", what, why);
}

// A diagnostic about the document goes out after everything before it,
// and not at all once standard output has failed.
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

// How every failure that ends the reading ends the output: at the last
// whole line handled or the end of the part of a line kept, where a line
// written or kept in part is ended, and then the failure is told.
static void fail(const char *why)
{
	out_length = std::max(whole_lines_length(), out_kept);
	if (output_ends_inside_a_line())
		put("\n", 1);
	write_all_output();
	print_failure(document_name(), why);
}

// Ends the run at once: the output as after a read error, then nothing.
static void stop_run(const char *why)
{
	fail(why);
	_exit(1);
}

// Called when an allocation fails, in place of throwing.
static void run_out_of_memory()
{
	stop_run(std::strerror(ENOMEM));
}

// Zeroed pages straight from the kernel. It backs only the pages that the
// program touches, so memory follows what is used, or, for a table that
// is to be touched all over at once, all of them at once where it can.
static void *map_pages(std::size_t bytes, Backed backed)
{
	int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
	if (backed == Backed::at_once)
		flags |= MAP_POPULATE;
#else
	(void)backed;
#endif
	void *mapped =
	    mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
	if (mapped == MAP_FAILED)
		run_out_of_memory();
	return mapped;
}

static void unmap_pages(void *pages, std::size_t bytes)
{
	munmap(pages, bytes);
}

// Old numbers. An entry holds an old number's new number, or 0 while it has
// none; only the body pass makes entries, the footnote pass looks them up.
// Values below `direct_map_end` index `number_map`, which grows to the
// largest cited. The other values that fit 64 bits are keys in
// `hashed_numbers`, an open-addressing table in which each slot holds a
// value and its entry, so that a lookup touches one place in memory.
// Longer digit runs are keys in `long_numbers` under their digits without
// leading zeros, so memory follows the document, not the numbers in it.
// The hash is seeded at random and the tree's lookups are bounded, so no
// document can make either slow.
static constexpr std::size_t max_digits_in_64_bits = 19; // 10^19 < 2^64
static constexpr std::uint64_t direct_map_end = 1 << 20;
static std::vector<std::uint32_t, LargeTableAllocator<std::uint32_t>>
    number_map;
// A slot holds its value as two halves, so that it takes 12 bytes, not 16
// (against 16, on top of 2132afe, the million large numbers took 0.94
// times the time, 0.86 to 1.03 in 21 rounds, and 50.4 MiB of memory in
// place of 58.5).
struct HashedNumber {
	std::uint32_t low, high, entry;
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

static std::uint32_t *hashed_entry(std::uint64_t value, Lookup how);
static std::uint32_t *long_number_entry(std::string_view digits, Lookup how);

// The entry of the old number written as `run`, leading zeros and all,
// whose value is `value` if the run has at most `max_digits_in_64_bits`
// digits: found (a number never cited may have none, nullptr, or an entry
// of 0), or made if need be. This is the one place that chooses the table.
// Kept in line (see put_number).
[[gnu::always_inline]] static inline std::uint32_t *entry_of(
    std::string_view run, std::uint64_t value, Lookup how)
{
	if (run.size() > max_digits_in_64_bits) [[unlikely]] {
		run = without_leading_zeros(run);
		if (run.size() > max_digits_in_64_bits)
			return long_number_entry(run, how);
		value = 0;
		continue_digits(run.data(), run.data() + run.size(), value);
	}
	if (value >= direct_map_end)
		return hashed_entry(value, how);
	auto index = static_cast<std::size_t>(value);
	if (index >= number_map.size()) {
		if (how == Lookup::find)
			return nullptr;
		number_map.resize(std::max<std::size_t>(index + 1, 1024));
	}
	return &number_map[index];
}

// The digits of an old number as the diagnostics show it and the tree
// keeps it.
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
static std::size_t slot_of(std::uint64_t value)
{
	std::size_t mask = hashed_numbers.size() - 1;
	std::size_t slot = home_slot(value);
	while (hashed_numbers[slot].entry != 0 &&
	    hashed_numbers[slot].value() != value)
		slot = (slot + 1) & mask;
	return slot;
}

// Doubles the table (the first time, makes it and seeds the hash), which
// is kept at most half full. The slots are zeroed pages from map_pages,
// backed at once, since the table is filled all over: backed as touched,
// with each slot read before it is written, each page faulted twice (to
// the zero page, then to a page of its own), and backing them at once
// made the million large numbers take 0.88 times the time (0.78 to 0.99,
// 21 rounds, on top of d62c2b9).
static void grow_hashed_table()
{
	if (hashed_numbers.empty() &&
	    getrandom(&hash_seed, sizeof hash_seed, GRND_NONBLOCK) !=
		sizeof hash_seed)
		hash_seed = reinterpret_cast<std::uintptr_t>(&hash_seed) ^
		    static_cast<std::uint64_t>(getpid()) << 32;
	auto old = hashed_numbers;
	std::size_t slots = std::max<std::size_t>(1024, 2 * old.size());
	std::size_t bytes = slots * sizeof old[0];
	hashed_numbers = {static_cast<decltype(old.data())>(
			      map_pages(bytes, Backed::at_once)),
	    slots};
	for (auto &number : old)
		if (number.entry != 0)
			hashed_numbers[slot_of(number.value())] = number;
	if (!old.empty())
		unmap_pages(old.data(), old.size_bytes());
}

static std::uint32_t *hashed_entry(std::uint64_t value, Lookup how)
{
	if (how == Lookup::find)
		return hashed_numbers.empty()
		    ? nullptr
		    : &hashed_numbers[slot_of(value)].entry;
	if (2 * (hashed_count + 1) > hashed_numbers.size())
		grow_hashed_table();
	HashedNumber &number = hashed_numbers[slot_of(value)];
	if (number.entry == 0) {
		number.low = static_cast<std::uint32_t>(value);
		number.high = static_cast<std::uint32_t>(value >> 32);
		hashed_count++;
	}
	return &number.entry;
}

static std::uint32_t *long_number_entry(std::string_view digits, Lookup how)
{
	if (how == Lookup::make)
		return &long_numbers[std::string(digits)];
	auto found = long_numbers.find(digits);
	return found == long_numbers.end() ? nullptr : &found->second;
}

// Prefetching. A large hashed table lies mostly outside the caches, so both
// passes ask for the slots of the numbers ahead of the one at hand, once the
// table has `prefetch_min_slots` slots (768 KiB): the body pass for the
// references that start `prefetch_chunks` chunks on, the footnote pass for the
// number of the definition line `prefetch_lead` lines on. The body pass asks
// for the entries of the direct map too once it has `prefetch_min_entries`
// (1 MiB). Without the body pass's prefetch, on top of 00c663c, the million
// large numbers took 1.36 times as long (1.09 to 1.67) and a million footnotes
// cited out of order 1.28 (0.96 to 1.58); 2, 4, 6 and 8 chunks ahead did no
// better than 3. Without the footnote pass's, the million large numbers took
// 1.11 times as long (0.97 to 1.70); the other documents never fill such a
// table. Called, as functions of no effect but their prefetches, the prefetches
// of the body pass are dropped by the compiler: they are kept in line. For the
// footnote pass, `prefetched_to` is the document offset up to which lines have
// been looked at, and `ahead` how many numbers asked for are not yet reached.
static constexpr std::size_t prefetch_lead = 16, prefetch_min_slots = 1 << 16,
			     prefetch_min_entries = 1 << 18;
static std::uint64_t prefetched_to;
static std::size_t ahead;

// The common reference's lookup. While the direct map is too small to be
// prefetched, each old number below `known_map_end` that has a rendered new
// number indexes that rendering in `known_rendered` too, so that a
// reference to it is put out with one load from at most 512 KiB, not one
// from the direct map and then one from the rendered numbers. An entry is
// empty, 0 in its last byte, while its old number has none. With the two
// loads instead, at 1461591, dense references took 1.11 times as long
// (0.90 to 1.18), the one line 1.12 and the split line 1.09; the other
// documents 0.98 to 1.01.
static constexpr std::uint64_t known_map_end = 1 << 16;
static std::vector<std::array<char, 8>> known_rendered;

// The rendered new number of old number `value`, if it is known: the lookup
// of the common reference. Kept in line.
[[gnu::always_inline]] static inline const std::array<char, 8> *known_reference(
    std::uint64_t value)
{
	if (value >= known_rendered.size())
		return nullptr;
	const std::array<char, 8> &rendered =
	    known_rendered[static_cast<std::size_t>(value)];
	if (rendered[7] == 0)
		return nullptr;
	// What the direct map and the rendered numbers say.
	assert(number_map.size() < prefetch_min_entries &&
	    value < number_map.size() &&
	    rendered_number(number_map[static_cast<std::size_t>(value)]) !=
		nullptr &&
	    *rendered_number(number_map[static_cast<std::size_t>(value)]) ==
		rendered);
	return &rendered;
}

// The first citation of old number `value`, once the direct map is
// prefetched and `known_rendered` given up, as in a document that cites
// hundreds of thousands of footnotes: if the direct map holds the number,
// the citation's text is short and the buffer has room, gives the number
// its new number and puts out `text`, which ends with the reference's
// '[', and that new number through the cursor; false, doing nothing,
// otherwise. Against `renumber` for them (on top of d56692e), a million
// footnotes took 0.96 times the time (0.87 to 1.30, 31 rounds; 0.96 in
// 21 more); the million large numbers, none of whose references it takes,
// 1.01 to 1.02 in three runs, where the same build against itself read
// 1.00. Kept in line.
[[gnu::always_inline]] static inline bool put_first_citation(
    OutCursor &cursor, std::string_view text, std::uint64_t value)
{
	if (number_map.size() < prefetch_min_entries ||
	    value >= number_map.size() || text.size() > short_copy ||
	    cursor.at > cursor.room_end)
		return false;
	std::uint32_t &entry = number_map[static_cast<std::size_t>(value)];
	if (entry != 0 || footnote_count == RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT)
		return false;
	assert(known_rendered.empty());
	entry = ++footnote_count;
	std::memcpy(cursor.at, text.data(), short_copy);
	cursor.at += text.size();
	std::memcpy(cursor.at, next_number, short_copy);
	cursor.at += next_number_digits;
	next_number_given(entry);
	return true;
}

// Called once the old number written as `run`, whose value is `value` (see
// entry_of), has new number `number`, which is rendered if it is at most
// `rendered_cap`.
static void know_rendered(
    std::string_view run, std::uint64_t value, std::uint32_t number)
{
	if (number_map.size() >= prefetch_min_entries) {
		// The references are prefetched from now on, and each is
		// looked up where its prefetch went.
		std::vector<std::array<char, 8>>().swap(known_rendered);
		return;
	}
	const std::array<char, 8> *rendered = rendered_number(number);
	if (run.size() > max_digits_in_64_bits || value >= known_map_end ||
	    rendered == nullptr)
		return;
	auto index = static_cast<std::size_t>(value);
	if (index >= known_rendered.size())
		known_rendered.resize(std::max<std::size_t>(index + 1, 1024));
	known_rendered[index] = *rendered;
}

// Whether the body pass prefetches.
static bool references_prefetched()
{
	return hashed_numbers.size() >= prefetch_min_slots ||
	    number_map.size() >= prefetch_min_entries;
}

// Asks for the slot of old number `value`.
[[gnu::always_inline]] static inline void prefetch_slot(std::uint64_t value)
{
	if (value >= direct_map_end) {
		if (!hashed_numbers.empty())
			__builtin_prefetch(&hashed_numbers[home_slot(value)]);
	} else if (value < number_map.size()) {
		__builtin_prefetch(
		    &number_map[static_cast<std::size_t>(value)]);
	}
}

// The slot of the number of the reference that starts at the candidate at
// `at`, if one does, in a window that ends at `end`.
[[gnu::always_inline]] static inline void prefetch_reference(
    const char *at, const char *end)
{
	std::uint64_t value;
	const char *digits_end = read_digits(at + 1, end, value);
	if (*at == '[' && digits_end != at + 1 && digits_end < end &&
	    *digits_end == ']' &&
	    static_cast<std::size_t>(digits_end - at - 1) <=
		max_digits_in_64_bits)
		prefetch_slot(value);
}

// The slots of the numbers of the references that start at the candidates
// `found` of the chunk at `chunk`, in a window that ends at `end`.
[[gnu::always_inline]] static inline void prefetch_references(
    const char *chunk, std::uint64_t found, const char *end)
{
	for (; found != 0; found &= found - 1)
		prefetch_reference(chunk + std::countr_zero(found), end);
}

// The slot of the number of the reference listed as `candidate` of the
// block at `block`, in a span that ends at `end`: from the list, when it
// holds the digits' value.
[[gnu::always_inline]] static inline void prefetch_listed(
    const FoundCandidate &candidate, const char *block, const char *end)
{
	if (candidate.digits != 0)
		prefetch_slot(candidate.value());
	else if (block + candidate.offset < end)
		prefetch_reference(block + candidate.offset, end);
}

static const char *prefetch_next_definition(const char *from, const char *end);

// The footnote pass has reached one more definition line, which ends at
// `from`: asks for the slot of the next number not yet asked for, in
// [from, end).
static void prefetch_definitions_ahead(const char *from, const char *end)
{
	if (hashed_numbers.size() < prefetch_min_slots)
		return;
	std::uint64_t offset = document_offset(from);
	if (prefetched_to < offset) {
		prefetched_to = offset;
		ahead = 0;
	} else if (ahead > 0) {
		ahead--;
	}
	const char *next = from + (prefetched_to - offset);
	for (; ahead < prefetch_lead; ahead++) {
		const char *after = prefetch_next_definition(next, end);
		if (after == nullptr)
			break;
		next = after;
	}
	prefetched_to = document_offset(next);
}

// Prefetches the slot of the number that starts the first line after a
// line end in [from, end); returns where the search goes on, or nullptr
// if [from, end) holds no more.
static const char *prefetch_next_definition(const char *from, const char *end)
{
	for (;;) {
		const char *at = static_cast<const char *>(std::memchr(
		    from, '\n', static_cast<std::size_t>(end - from)));
		if (at == nullptr || ++at == end)
			return nullptr;
		std::uint64_t value;
		const char *digits_end = read_digits(at + 1, end, value);
		if (digits_end == end)
			return nullptr;
		if (*at != '[' || digits_end == at + 1 || *digits_end != ']' ||
		    static_cast<std::size_t>(digits_end - at - 1) >
			max_digits_in_64_bits) {
			from = digits_end;
			continue;
		}
		prefetch_slot(value);
		return digits_end;
	}
}

// Kernels: pure functions over bytes, which may read up to `slack` bytes
// past the end of what they are given but take nothing from there.

// The candidates in a chunk of `chunk_size` bytes: a mask with bit i set
// where chunk[i] is '[' or '@'. The body pass has a loop for each kernel
// the build has; one is chosen once, the widest the processor has.
static_assert(chunk_size == 64, "a chunk's candidates fill a 64-bit mask");

// Eight bytes at a time in a 64-bit word, in either byte order.
[[maybe_unused]] static inline std::uint64_t candidates_portable(
    const char *chunk)
{
	constexpr std::uint64_t ones = 0x0101010101010101;
	constexpr std::uint64_t low_bits = 0x7f7f7f7f7f7f7f7f;
	// The high bit of each byte that is zero in `x`, and of no other.
	auto zero_bytes = [](std::uint64_t x) {
		return ~(((x & low_bits) + low_bits) | x | low_bits);
	};
	std::uint64_t found = 0;
	for (unsigned i = 0; i < chunk_size; i += 8) {
		std::uint64_t word;
		std::memcpy(&word, chunk + i, 8);
		if constexpr (std::endian::native == std::endian::big)
			word = __builtin_bswap64(word);
		std::uint64_t high = zero_bytes(word ^ '[' * ones) |
		    zero_bytes(word ^ '@' * ones);
		// The high bit of byte j, bit 8j + 7, moves to bit 56 + j.
		found |= ((high >> 7) * 0x0102040810204080) >> 56 << i;
	}
	return found;
}

#if RENUMBER_FOOTNOTES_X86_KERNELS
// Sixteen bytes at a time with SSE2, which every x86-64 processor has
// (with the portable kernel instead, on top of 00c663c, prose took 1.19
// times as long, 1.03 to 1.41, dense references 1.22, the one line 1.12).
[[maybe_unused]] static inline std::uint64_t candidates_sse2(const char *chunk)
{
	std::uint64_t found = 0;
	for (unsigned i = 0; i < chunk_size; i += 16) {
		__m128i bytes = _mm_loadu_si128(
		    reinterpret_cast<const __m128i *>(chunk + i));
		auto sixteen = static_cast<std::uint32_t>(_mm_movemask_epi8(
		    _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('[')),
			_mm_cmpeq_epi8(bytes, _mm_set1_epi8('@')))));
		found |= std::uint64_t{sixteen} << i;
	}
	return found;
}

// Thirty-two bytes at a time with AVX2, where the processor has it (with
// the SSE2 kernel instead, on top of 00c663c, 31 rounds: prose took 1.04
// times as long, dense references 1.02, the one line 1.01). A kernel of
// AVX-512BW, one 64-byte compare for each byte sought, gained nothing over
// this one: 0.98 to 1.02.
[[maybe_unused]] __attribute__((target("avx2"))) static inline std::uint64_t
candidates_avx2(const char *chunk)
{
	std::uint64_t found = 0;
	for (unsigned i = 0; i < chunk_size; i += 32) {
		__m256i bytes = _mm256_loadu_si256(
		    reinterpret_cast<const __m256i *>(chunk + i));
		auto thirty_two = static_cast<std::uint32_t>(
		    _mm256_movemask_epi8(_mm256_or_si256(
			_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('[')),
			_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('@')))));
		found |= std::uint64_t{thirty_two} << i;
	}
	return found;
}
#endif

// The candidates of the chunk at `chunk` that lie before `end`.
static inline std::uint64_t candidates_before(
    std::uint64_t found, const char *chunk, const char *end)
{
	auto left = static_cast<std::size_t>(end - chunk);
	return left < chunk_size ? found & ~(~std::uint64_t{0} << left) : found;
}

// The count of the digits that start a word at `from`, 0 to 8, and in
// `value` the value of those digits, if any (SWAR, SIMD within a
// register): no branch on their count, which a loop's exit would often
// mispredict, since most numbers are short (a digit at a time instead,
// dense references took 1.14 times as long, 1.01 to 1.28, and the million
// large numbers 1.23). Reads eight bytes.
//
// With `four_in_32_bits`, for the body pass, a count of at most four, that
// of most references, is taken in 32 bits, with one multiply-and-shift
// fewer (without it, on top of 80f7bbc, dense references took 1.07 times
// as long, 0.92 to 1.20, the one line 1.06 and the split line 1.07; the
// other documents 0.99 to 1.01). The footnote pass and the prefetches read
// digits without it: there the branch on the count cost the million
// footnotes 1.02 times the time.
template <bool four_in_32_bits>
[[gnu::always_inline]] static inline std::size_t digits_in_word(
    const char *from, std::uint64_t &value)
{
	std::uint64_t bytes;
	std::memcpy(&bytes, from, 8);
	if constexpr (std::endian::native == std::endian::big)
		bytes = __builtin_bswap64(bytes);
	// Digits become 0 to 9; a byte that is no digit gets its high bit
	// set, in this or the sum (which bytes after it may spoil).
	std::uint64_t digits = bytes - 0x3030303030303030;
	std::uint64_t others =
	    (digits | (digits + 0x7676767676767676)) & 0x8080808080808080;
	auto count = static_cast<unsigned>(std::countr_zero(others)) / 8;
	// Shifted so that the digits fill the top bytes, the first highest,
	// and the bytes below are zeros in front (no digit: no shift, and no
	// value). Then each multiply-and-shift joins neighbours: digit pairs
	// (10 * a + b), pairs of pairs (100 * ab + cd), and the two halves
	// (10000 * abcd + efgh).
	if (four_in_32_bits && count <= 4) {
		auto four = static_cast<std::uint32_t>(digits);
		four <<= (0 - 8 * count) & 31;
		four = (four * (10 * 256 + 1)) >> 8;
		value = ((four & 0x00ff00ff) * (100 * 65536 + 1)) >> 16;
		return count;
	}
	digits <<= (0 - 8 * count) & 63;
	digits = (digits * (10 * 256 + 1)) >> 8;
	digits = ((digits & 0x00ff00ff00ff00ff) * (100 * 65536 + 1)) >> 16;
	value =
	    ((digits & 0x0000ffff0000ffff) * (10000 * 4294967296 + 1)) >> 32;
	return count;
}

// The end of the digits that start at `from`, with their value in `value`
// while there are at most `max_digits_in_64_bits` of them. Reads nothing
// at or past `end`.
[[gnu::always_inline]] static inline const char *read_digits(
    const char *from, const char *end, std::uint64_t &value)
{
	value = 0;
	if (end - from >= 8) {
		std::size_t count = digits_in_word(from, value);
		if (count == 0)
			value = 0;
		if (count < 8)
			return from + count;
		from += 8;
	}
	return continue_digits(from, end, value);
}

// Reads on a digit at a time, each taken onto `value`.
static const char *continue_digits(
    const char *from, const char *end, std::uint64_t &value)
{
	for (; from < end && *from >= '0' && *from <= '9'; from++)
		value = 10 * value + static_cast<std::uint64_t>(*from - '0');
	return from;
}
