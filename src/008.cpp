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
//
// The file follows the data: main, the steps it runs, input, output, old
// numbers, and last the two kernels that find candidates and read digits.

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
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The size of the blocks the document is read in, which the build passes to
// the tests as well, and the highest new number (test builds lower it).
#ifndef RENUMBER_FOOTNOTES_BLOCK_SIZE
#define RENUMBER_FOOTNOTES_BLOCK_SIZE (1 << 20)
#endif
#ifndef RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT
#define RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT 4294967295u
#endif

// The steps, in the order main runs them.
static void give_closed_descriptors_dev_null();
static bool open_document(const char *path);
static bool renumber_body();
static void copy_separator_line();
static void collect_footnotes();
static void write_listing();
static int finish();

// Input.
static const char *window_begin();
static const char *window_end();
static void consume_to(const char *handled_end);
static bool at_document_end();
static std::uint64_t document_offset(const char *byte);
static bool read_block();
static bool read_line(std::string_view &line);
static std::unique_ptr<char[], void (*)(void *)> aligned_buffer(
    std::size_t size);
static bool reading_failed();
static bool document_changed();
static const char *document_name();

// Output.
static bool output_is(const struct stat &file);
static bool output_failed();
static void put(const char *bytes, std::size_t length);
static void put_short(const char *bytes, std::size_t length);
static inline void put_number(std::uint32_t number);
static void write_all_output();
static void write_whole_lines();
static void keep_whole_lines_only();
static std::uint64_t output_mark();
static std::uint64_t output_written();
static std::uint64_t output_kept_end();
static void print_failure(const char *what, const char *why);
static void print_diagnostic(std::string_view what, std::string_view number);
[[noreturn]] static void stop_run(const char *why);
[[noreturn]] static void run_out_of_memory();

// Old numbers.
enum class Lookup { find, make, fetch };
static inline std::uint32_t *entry_of(
    std::string_view run, std::uint64_t value, Lookup how);
static std::string_view without_leading_zeros(std::string_view digits);
static inline void fetch_slots_ahead(const char *from, const char *end,
    std::uint64_t from_offset, bool definitions);

// Kernels.
static const char *find_candidate(const char *from, const char *end);
static inline const char *read_digits(
    const char *from, const char *end, std::uint64_t &value);
static const char *continue_digits(
    const char *from, const char *end, std::uint64_t &value);

int main(int argc, char *argv[])
{
	give_closed_descriptors_dev_null();
	if (argc < 2) {
		std::fputs("usage: renumber-footnotes FILE\n", stderr);
		return 2;
	}
	std::set_new_handler(run_out_of_memory);
	if (!open_document(argv[1]))
		return 1;
	if (renumber_body())
		copy_separator_line();
	collect_footnotes();
	write_listing();
	return finish();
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

// The steps share the footnote count: the distinct old numbers cited so
// far, and so the highest new number given. The body pass raises it; the
// footnote pass and the listing read it. The notes table, which the
// footnote pass fills and the listing writes, has an entry for each new
// number: where its text starts in `note_texts` and its length, 0 while it
// has none.
static std::uint32_t footnote_count;
static std::string note_texts;
static std::vector<std::pair<std::size_t, std::size_t>> notes;

// The body pass: a reference whose digits a block's end cut waits at the
// window's start with `waiting_digits` of them read, worth
// `waiting_value`. A line that a read error cuts is dropped, and with it
// the new numbers first given in it: `new_number_marks` holds the output
// mark of each new number given since the output was last written, the
// first of them `marked_from`.
static std::size_t waiting_digits;
static std::uint64_t waiting_value;
static std::vector<std::uint64_t> new_number_marks;
static std::uint32_t marked_from = 1;

static const char *renumber_reference(
    const char *at, const char *end, const char *&copied);
static std::optional<bool> separator_at(const char *at, const char *end);
static std::uint32_t give_new_number();
static void forget_numbers_of_dropped_output();

// Body pass: each reference's digits become its new number. Ends at the
// separator line, which is left unread at the window's start, and returns
// true; or at the end of the input.
static bool renumber_body()
{
	do {
		const char *copied = window_begin(), *end = window_end();
		const char *at;
		for (const char *scan = copied;;) {
			at = find_candidate(scan, end);
			if (at == end)
				break;
			if (*at == '[') {
				scan = renumber_reference(at, end, copied);
				if (scan == nullptr)
					break;
				continue;
			}
			// A '@' that begins a line (the window keeps the byte
			// before it).
			std::optional<bool> separator =
			    at[-1] == '\n' ? separator_at(at, end) : false;
			if (!separator)
				break;
			if (*separator) {
				put(copied,
				    static_cast<std::size_t>(at - copied));
				consume_to(at);
				return true;
			}
			scan = at + 1;
		}
		// All before `at` is done; the rest waits for the next block.
		put(copied, static_cast<std::size_t>(at - copied));
		consume_to(at);
	} while (read_block() || window_begin() < window_end());
	if (reading_failed())
		forget_numbers_of_dropped_output();
	return false;
}

// The candidate '[' at `at`, in a block that ends at `end`: renumbers the
// reference it starts, if it does, with the text from `copied` before it.
// Returns where the scan goes on, or nullptr when the digits reach the end
// of a block that is not the document's last.
static const char *renumber_reference(
    const char *at, const char *end, const char *&copied)
{
	std::uint64_t value;
	const char *digits_end;
	if (at == window_begin() && waiting_digits > 0) {
		value = waiting_value;
		digits_end =
		    continue_digits(at + 1 + waiting_digits, end, value);
	} else {
		digits_end = read_digits(at + 1, end, value);
	}
	waiting_digits = 0;
	if (digits_end == end && !at_document_end()) {
		waiting_digits = static_cast<std::size_t>(digits_end - at - 1);
		waiting_value = value;
		return nullptr;
	}
	if (digits_end == at + 1 || digits_end == end || *digits_end != ']')
		return digits_end;
	fetch_slots_ahead(digits_end, end, document_offset(digits_end), false);
	put_short(copied, static_cast<std::size_t>(at + 1 - copied));
	std::uint32_t &entry =
	    *entry_of(std::string_view(at + 1,
			  static_cast<std::size_t>(digits_end - at - 1)),
		value, Lookup::make);
	if (entry == 0)
		entry = give_new_number();
	put_number(entry);
	copied = digits_end;
	return digits_end;
}

// Whether the line that begins at `at`, in a block that ends at `end`, is
// the separator line; empty until more of the document is read. A line
// shorter than the marker is not: the input ends every line.
static constexpr std::string_view marker = "@footnote:";

static std::optional<bool> separator_at(const char *at, const char *end)
{
	std::size_t seen =
	    std::min(marker.size(), static_cast<std::size_t>(end - at));
	if (std::string_view(at, seen) != marker.substr(0, seen))
		return false;
	if (seen == marker.size())
		return true;
	if (at_document_end())
		return false;
	return std::nullopt;
}

// The next new number, marked at the output's end, where it is put.
static std::uint32_t give_new_number()
{
	if (footnote_count == RENUMBER_FOOTNOTES_FOOTNOTE_LIMIT)
		stop_run("too many footnotes");
	// Marks in output already written are final and need no keeping.
	if (!new_number_marks.empty() &&
	    new_number_marks.front() < output_written()) {
		auto written = std::lower_bound(new_number_marks.begin(),
		    new_number_marks.end(), output_written());
		marked_from += static_cast<std::uint32_t>(
		    written - new_number_marks.begin());
		new_number_marks.erase(new_number_marks.begin(), written);
	}
	new_number_marks.push_back(output_mark());
	return ++footnote_count;
}

// After a read error has dropped the end of the output, the numbers first
// given there were never cited.
static void forget_numbers_of_dropped_output()
{
	auto kept = std::lower_bound(new_number_marks.begin(),
	    new_number_marks.end(), output_kept_end());
	footnote_count = marked_from - 1 +
	    static_cast<std::uint32_t>(kept - new_number_marks.begin());
}

// The separator line, as read; references on it are not renumbered.
static void copy_separator_line()
{
	for (;;) {
		const char *begin = window_begin(), *end = window_end();
		const char *newline = static_cast<const char *>(std::memchr(
		    begin, '\n', static_cast<std::size_t>(end - begin)));
		if (newline != nullptr) {
			put(begin,
			    static_cast<std::size_t>(newline + 1 - begin));
			consume_to(newline + 1);
			return;
		}
		put(begin, static_cast<std::size_t>(end - begin));
		consume_to(end);
		if (!read_block())
			return;
	}
}

// Footnote pass: the texts of cited footnotes are kept for the listing,
// blank lines are echoed, anything else is dropped.
static void collect_footnotes()
{
	notes.resize(footnote_count);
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
		fetch_slots_ahead(window_begin(), window_end(),
		    document_offset(window_begin()), true);
		const std::uint32_t *entry = entry_of(run, value, Lookup::find);
		if (entry == nullptr || *entry == 0) {
			print_diagnostic("unreferenced footnote ",
			    without_leading_zeros(run));
			continue;
		}
		std::string_view text(
		    end + 1, static_cast<std::size_t>(line_end - end - 1));
		notes[*entry - 1] = {note_texts.size(), text.size()};
		note_texts.append(text);
	}
}

// The listing, in the order of the new numbers.
static void write_listing()
{
	// The texts lie in the order they were defined, which is seldom
	// this one: the one needed `fetch_lead` numbers on is fetched ahead.
	constexpr std::size_t fetch_lead = 16;
	for (std::size_t k = 1; k <= notes.size(); k++) {
		if (k - 1 + fetch_lead < notes.size())
			__builtin_prefetch(note_texts.data() +
			    notes[k - 1 + fetch_lead].first);
		auto [start, length] = notes[k - 1];
		if (length == 0) {
			char number[16];
			auto rendered =
			    std::to_chars(number, number + sizeof number, k);
			print_diagnostic("missing footnote ",
			    std::string_view(number, rendered.ptr));
		}
		put("[", 1);
		put_number(static_cast<std::uint32_t>(k));
		put("]", 1);
		put(note_texts.data() + start, length);
		put("\n", 1);
	}
}

// Writes what is left and says how the run went.
static int finish()
{
	write_all_output();
	if (output_failed() || reading_failed())
		return 1;
	if (document_changed()) {
		print_failure(document_name(), "changed while it was read");
		return 1;
	}
	return 0;
}

// Input. The document's bytes read and not yet handled are the window
// in[in_start, in_end), preceded by the byte before it, so that a scan can
// tell whether a '@' begins a line (before the document's first byte, a
// '\n'). The passes read the window in place and move `in_start` past
// what they have handled; only read_block changes the rest. At the end of
// the document, read_block ends its last line with a '\n' if it has none,
// so that every line read is whole.
static constexpr std::size_t block_size = RENUMBER_FOOTNOTES_BLOCK_SIZE;
// The kernels may read this much past the window's end (masking what they
// find there), and short copies may take it: both buffers have it spare.
static constexpr std::size_t slack = 16;
static const char *doc_path;
static int doc_fd = -1;
static bool reads_may_block, at_end, read_failed;
static std::unique_ptr<char[], void (*)(void *)> in{nullptr, std::free};
static std::size_t in_capacity, in_start, in_end;
// Reads land on this boundary, and so does the output's start: the kernel
// copies to and from memory aligned so much faster that reads one byte off
// made prose 1.5 times slower (measured).
static constexpr std::size_t cache_line = 64;
static_assert(block_size % cache_line == 0);
// For a regular file: its status when opened, and the bytes read from it
// since.
static bool doc_is_regular;
static struct stat doc_opened;
static std::uint64_t doc_bytes_read;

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
		if (output_is(status)) {
			print_failure(path, "input file is output file");
			return false;
		}
		// A read from a regular file does not wait for a writer.
		doc_is_regular = S_ISREG(status.st_mode);
		doc_opened = status;
	}
	reads_may_block = !doc_is_regular;
	in_capacity = cache_line + block_size;
	in = aligned_buffer(in_capacity + slack);
	in_start = in_end = cache_line;
	in[in_start - 1] = '\n';
	return true;
}

// Makes room after the window for the next read, keeping the window and
// the byte before it. They are moved only to the buffer's front, where the
// read then starts on a cache line, when the move costs at most as much as
// the bytes handled since the last one, so that a long window is not moved
// again for every read; to a buffer twice as large when they fill half of
// this one.
static void make_room_for_reading()
{
	std::size_t kept = in_end - in_start + 1;
	std::unique_ptr<char[], void (*)(void *)> smaller{nullptr, std::free};
	if (kept > in_capacity / 2) {
		smaller = std::move(in);
		in_capacity *= 2;
		in = aligned_buffer(in_capacity + slack);
	} else if (in_start - 1 < kept && in_capacity - in_end >= cache_line) {
		return;
	}
	const char *kept_bytes = &(smaller ? smaller : in)[in_start - 1];
	std::size_t read_at = (kept + cache_line - 1) / cache_line * cache_line;
	std::memmove(&in[read_at - kept], kept_bytes, kept);
	in_start = read_at - kept + 1;
	in_end = read_at;
}

// Reads more of the document after the window, which is kept. False at the
// end of the document, after a read error, and once output has failed. Whole
// lines handled are written before a read that may wait; after a read error the
// window and the unfinished line of output are dropped, and the error is told.
static bool read_block()
{
	if (reads_may_block)
		write_whole_lines();
	if (output_failed())
		at_end = true;
	if (at_end)
		return false;
	make_room_for_reading();
	for (;;) {
		ssize_t got = read(doc_fd, &in[in_end], in_capacity - in_end);
		if (got > 0) {
			in_end += static_cast<std::size_t>(got);
			doc_bytes_read += static_cast<std::uint64_t>(got);
			return true;
		}
		if (got == 0)
			break;
		if (errno == EINTR)
			continue;
		int error = errno;
		keep_whole_lines_only();
		write_all_output();
		print_failure(doc_path, std::strerror(error));
		at_end = read_failed = true;
		in_start = in_end;
		return false;
	}
	at_end = true;
	if (in[in_end - 1] == '\n')
		return false;
	in[in_end++] = '\n';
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

// The passes have handled the window up to `handled_end`.
static void consume_to(const char *handled_end)
{
	in_start = static_cast<std::size_t>(handled_end - &in[0]);
}

// Whether the window ends where the document ends.
static bool at_document_end()
{
	return at_end;
}

static std::uint64_t document_offset(const char *byte)
{
	return doc_bytes_read - static_cast<std::uint64_t>(&in[in_end] - byte);
}

// The position of the first '\n' in in[from, in_end), or `in_end`.
static std::size_t find_newline(std::size_t from)
{
	const void *found = std::memchr(&in[from], '\n', in_end - from);
	return found == nullptr
	    ? in_end
	    : static_cast<std::size_t>(
		  static_cast<const char *>(found) - &in[0]);
}

// A buffer of `size` bytes that starts on a cache line, left uninitialised
// so that pages a small document never reaches are never touched.
static std::unique_ptr<char[], void (*)(void *)> aligned_buffer(
    std::size_t size)
{
	void *bytes = std::aligned_alloc(
	    cache_line, (size + cache_line - 1) / cache_line * cache_line);
	if (bytes == nullptr)
		run_out_of_memory();
	return {static_cast<char *>(bytes), std::free};
}

// The next line of the document, without its '\n'; false when there is
// none.
static bool read_line(std::string_view &line)
{
	std::size_t searched = 0; // bytes from `in_start` on without '\n'
	for (;;) {
		std::size_t newline = find_newline(in_start + searched);
		if (newline < in_end) {
			line =
			    std::string_view(&in[in_start], newline - in_start);
			in_start = newline + 1;
			return true;
		}
		searched = in_end - in_start;
		if (!read_block())
			return false;
	}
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
// fewer or more bytes than it had then, or another size or modification
// time now.
static bool document_changed()
{
	struct stat now = {};
	if (!doc_is_regular || read_failed || output_failed() ||
	    fstat(doc_fd, &now) != 0)
		return false;
	return doc_bytes_read !=
	    static_cast<std::uint64_t>(doc_opened.st_size) ||
	    now.st_size != doc_opened.st_size ||
	    now.st_mtim.tv_sec != doc_opened.st_mtim.tv_sec ||
	    now.st_mtim.tv_nsec != doc_opened.st_mtim.tv_nsec;
}

// Output. `out` holds `out_length` bytes not yet written, after
// `out_written` bytes written; after a failed write nothing more is
// written and the run winds down. Everything is put out through the
// functions of this section.
static constexpr std::size_t out_capacity = block_size;
static std::unique_ptr<char[], void (*)(void *)> out =
    aligned_buffer(out_capacity + slack);
static std::size_t out_length;
static std::uint64_t out_written;
static bool out_failed;
// Whether the bytes written so far end inside a line.
static bool written_line_unfinished;
// The output mark at which keep_whole_lines_only cut the output, before
// any line end it added.
static std::uint64_t out_kept_end;

static bool output_failed()
{
	return out_failed;
}

static bool output_is(const struct stat &file)
{
	struct stat status = {};
	return fstat(1, &status) == 0 && S_ISREG(status.st_mode) &&
	    status.st_dev == file.st_dev && status.st_ino == file.st_ino;
}

// Where the output has got to, counted in bytes put out from the start.
static std::uint64_t output_mark()
{
	return out_written + out_length;
}

static std::uint64_t output_written()
{
	return out_written;
}

static std::uint64_t output_kept_end()
{
	return out_kept_end;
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
			print_failure("write error", std::strerror(errno));
			out_failed = true;
		}
	}
	std::memmove(&out[0], &out[length], out_length - length);
	out_length -= length;
	out_written += length;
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

static void write_whole_lines()
{
	write_output(whole_lines_length());
}

// Drops the unfinished line at the end of the output; a line already
// written in part is ended instead.
static void keep_whole_lines_only()
{
	out_length = whole_lines_length();
	out_kept_end = output_mark();
	if (out_length == 0 && written_line_unfinished)
		put("\n", 1);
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

// `put` for runs that are mostly short, such as the text between two
// references, from a buffer with `slack` bytes to spare past their end:
// they are copied as a fixed `slack` bytes, one move with no call and no
// branch on the length (measured: 1.18 to 1.29 times faster on dense
// references).
static void put_short(const char *bytes, std::size_t length)
{
	if (length <= slack && out_capacity - out_length >= slack) {
		std::memcpy(&out[out_length], bytes, slack);
		out_length += length;
	} else {
		put(bytes, length);
	}
}

// New numbers up to `rendered_cap`, enough for most documents, are
// rendered once, when first put out, and copied as a fixed 8 bytes from
// then on: the digits, then their count in the last byte. Entry k - 1
// holds number k. Measured: 1.29 times faster on dense references than
// rendering each time.
static constexpr std::uint32_t rendered_cap = 1 << 16;
static std::vector<std::array<char, 8>> rendered_numbers;

static void render_number(std::uint32_t number);

// Kept in line, with read_digits and the digit fetch of the prefetch:
// measured, the three together make a million large numbers 1.2 to 1.4
// times faster, though any one or two alone change nothing.
[[gnu::always_inline]] static inline void put_number(std::uint32_t number)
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
	constexpr std::size_t longest = 10; // digits of 2^32 - 1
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

// Ends the run at once, as a read error would end reading: the whole lines
// handled so far are written, then the failure.
static void stop_run(const char *why)
{
	keep_whole_lines_only();
	write_all_output();
	print_failure(document_name(), why);
	_exit(1);
}

// Called when an allocation fails, in place of throwing.
static void run_out_of_memory()
{
	stop_run(std::strerror(ENOMEM));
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
static std::vector<std::uint32_t> number_map(1024);
static std::span<std::pair<std::uint64_t, std::uint32_t>> hashed_numbers;
static std::size_t hashed_count;
static std::uint64_t hash_seed;
static std::map<std::string, std::uint32_t, std::less<>> long_numbers;

static std::uint32_t *hashed_entry(std::uint64_t value, Lookup how);
static std::uint32_t *long_number_entry(std::string_view digits, Lookup how);

// The entry of the old number written as `run`, leading zeros and all,
// whose value is `value` if the run has at most `max_digits_in_64_bits`
// digits: found (a number never cited may have none, nullptr, or an entry
// of 0), made if need be, or only fetched into the caches ahead of its
// use (nullptr). This is the one place that chooses the table. Kept in
// line, since the body pass calls it for every reference and most numbers
// are small.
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
	// The direct map is seldom far out of the caches.
	if (how == Lookup::fetch)
		return nullptr;
	if (index >= number_map.size()) {
		if (how == Lookup::find)
			return nullptr;
		number_map.resize(index + 1);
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
	while (hashed_numbers[slot].second != 0 &&
	    hashed_numbers[slot].first != value)
		slot = (slot + 1) & mask;
	return slot;
}

// Doubles the table (the first time, makes it and seeds the hash), which
// is kept at most half full. The slots are zeroed pages straight from the
// kernel, asked to back them with huge pages: lookups all over a large
// table then miss the TLB less (measured on a million distinct numbers of
// 8 to 12 digits: 1.2 times faster than a calloc'd table, which also
// peaked 16 MiB higher).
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
	void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (pages == MAP_FAILED)
		run_out_of_memory();
	madvise(pages, bytes, MADV_HUGEPAGE);
	hashed_numbers = {static_cast<decltype(old.data())>(pages), slots};
	for (auto &number : old)
		if (number.second != 0)
			hashed_numbers[slot_of(number.first)] = number;
	if (!old.empty())
		munmap(old.data(), old.size_bytes());
}

static std::uint32_t *hashed_entry(std::uint64_t value, Lookup how)
{
	if (how == Lookup::fetch) {
		if (!hashed_numbers.empty())
			__builtin_prefetch(&hashed_numbers[home_slot(value)]);
		return nullptr;
	}
	if (how == Lookup::find)
		return hashed_numbers.empty()
		    ? nullptr
		    : &hashed_numbers[slot_of(value)].second;
	if (2 * (hashed_count + 1) > hashed_numbers.size())
		grow_hashed_table();
	auto &number = hashed_numbers[slot_of(value)];
	if (number.second == 0) {
		number.first = value;
		hashed_count++;
	}
	return &number.second;
}

static std::uint32_t *long_number_entry(std::string_view digits, Lookup how)
{
	if (how == Lookup::fetch)
		return nullptr;
	if (how == Lookup::make)
		return &long_numbers[std::string(digits)];
	auto found = long_numbers.find(digits);
	return found == long_numbers.end() ? nullptr : &found->second;
}

// Prefetching. A large hashed table lies mostly outside the caches, so both
// passes ask for the slots of the numbers `fetch_lead` references (or
// definition lines) ahead of the one at hand, once the table has
// `fetch_min_slots` slots (1 MiB). Measured on a million distinct numbers
// of 8 to 12 digits: 1.34 to 1.64 times faster; elsewhere no change.
// `fetched_to` is the document offset up to which numbers have been asked
// for, `fetched_ahead` how many of them are not yet reached.
static constexpr std::size_t fetch_lead = 16, fetch_min_slots = 1 << 16;
static std::uint64_t fetched_to;
static std::size_t fetched_ahead;
static bool fetching_definitions;

static void fetch_more_slots(const char *from, const char *end,
    std::uint64_t from_offset, bool definitions);

// One more number is reached at `from`: asks for the slots of the numbers
// in the references (or definition lines) after it in [from, end), whose
// document offset is `from_offset`.
static inline void fetch_slots_ahead(const char *from, const char *end,
    std::uint64_t from_offset, bool definitions)
{
	if (hashed_numbers.size() >= fetch_min_slots)
		fetch_more_slots(from, end, from_offset, definitions);
}

// Fetches the entry of the number whose digits start at `from`; returns
// the end of the digits. Kept in line (see put_number): as a call, the
// footnote pass's fetches gained nothing.
[[gnu::always_inline]] static inline const char *fetch_entry_of_digits_at(
    const char *from, const char *end)
{
	std::uint64_t value;
	const char *digits_end = read_digits(from, end, value);
	entry_of(
	    std::string_view(from, static_cast<std::size_t>(digits_end - from)),
	    value, Lookup::fetch);
	return digits_end;
}

static void fetch_more_slots(const char *from, const char *end,
    std::uint64_t from_offset, bool definitions)
{
	if (fetched_to < from_offset || fetching_definitions != definitions) {
		fetched_to = from_offset;
		fetched_ahead = 0;
		fetching_definitions = definitions;
	} else if (fetched_ahead > 0) {
		fetched_ahead--;
	}
	const char *next = from + (fetched_to - from_offset);
	for (; fetched_ahead < fetch_lead && next < end; fetched_ahead++) {
		if (definitions) {
			const void *newline = std::memchr(
			    next, '\n', static_cast<std::size_t>(end - next));
			if (newline == nullptr)
				break;
			if (*next == '[')
				fetch_entry_of_digits_at(next + 1, end);
			next = static_cast<const char *>(newline) + 1;
		} else {
			const void *bracket = std::memchr(
			    next, '[', static_cast<std::size_t>(end - next));
			if (bracket == nullptr)
				break;
			next = fetch_entry_of_digits_at(
			    static_cast<const char *>(bracket) + 1, end);
		}
	}
	fetched_to = from_offset + static_cast<std::uint64_t>(next - from);
}

// Kernels: pure functions over bytes in [from, end), which may read up to
// `slack` bytes past `end` but take nothing from there.

// The first '[' or '@' in [from, end), or `end`.
#if defined(__SSE2__) && !defined(RENUMBER_FOOTNOTES_PORTABLE)
// Sixteen bytes at a time with SSE2, which every x86-64 processor has
// (measured: 1.11 to 1.18 times faster on dense references than the
// portable search below, which the tests run too).
static const char *find_candidate(const char *from, const char *end)
{
	const __m128i bracket = _mm_set1_epi8('['),
		      at_sign = _mm_set1_epi8('@');
	for (; from < end; from += 16) {
		__m128i bytes =
		    _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
		unsigned found = static_cast<unsigned>(_mm_movemask_epi8(
		    _mm_or_si128(_mm_cmpeq_epi8(bytes, bracket),
			_mm_cmpeq_epi8(bytes, at_sign))));
		if (end - from < 16)
			found &= (1u << (end - from)) - 1;
		if (found != 0)
			return from + std::countr_zero(found);
	}
	return end;
}
#else
// Eight bytes at a time in a 64-bit word, in either byte order.
static const char *find_candidate(const char *from, const char *end)
{
	constexpr std::uint64_t ones = 0x0101010101010101;
	constexpr std::uint64_t low_bits = 0x7f7f7f7f7f7f7f7f;
	// The high bit of each byte that is zero in `x`, and of no other.
	auto zero_bytes = [](std::uint64_t x) {
		return ~(((x & low_bits) + low_bits) | x | low_bits);
	};
	constexpr bool little = std::endian::native == std::endian::little;
	for (; from < end; from += 8) {
		std::uint64_t word;
		std::memcpy(&word, from, 8);
		std::uint64_t found = zero_bytes(word ^ '[' * ones) |
		    zero_bytes(word ^ '@' * ones);
		if (end - from < 8) {
			unsigned past = 8 * static_cast<unsigned>(end - from);
			found &= little ? ~(~std::uint64_t{0} << past)
					: ~(~std::uint64_t{0} >> past);
		}
		if (found != 0)
			return from +
			    (little ? std::countr_zero(found)
				    : std::countl_zero(found)) /
			    8;
	}
	return end;
}
#endif

// The end of the digits that start at `from`, with their value in `value`
// while there are at most `max_digits_in_64_bits` of them.
[[gnu::always_inline]] static inline const char *read_digits(
    const char *from, const char *end, std::uint64_t &value)
{
	value = 0;
	// Up to eight digits at once, within one 64-bit word (SWAR, SIMD
	// within a register), without a branch on their count: most numbers
	// are short, and a loop's exit would often be mispredicted (measured:
	// 1.02 to 1.09 times faster on dense references).
	if constexpr (std::endian::native == std::endian::little) {
		if (end - from >= 8) {
			std::uint64_t bytes;
			std::memcpy(&bytes, from, 8);
			// Digits become 0 to 9; a byte that is no digit gets
			// its high bit set, in this or the sum (which bytes
			// after it may spoil).
			std::uint64_t digits = bytes - 0x3030303030303030;
			std::uint64_t others =
			    (digits | (digits + 0x7676767676767676)) &
			    0x8080808080808080;
			int count = std::countr_zero(others) / 8;
			if (count == 0)
				return from;
			// Shifted so that the digits fill the top bytes, the
			// first highest, and the bytes below are zeros in
			// front. Then each multiply-and-shift joins
			// neighbours: digit pairs (10 * a + b), pairs of
			// pairs (100 * ab + cd), and the two halves
			// (10000 * abcd + efgh).
			digits <<= 64 - 8 * count;
			digits = (digits * (10 * 256 + 1)) >> 8;
			digits = ((digits & 0x00ff00ff00ff00ff) *
				     (100 * 65536 + 1)) >>
			    16;
			value = ((digits & 0x0000ffff0000ffff) *
				    (10000 * 4294967296 + 1)) >>
			    32;
			if (count < 8)
				return from + count;
			from += 8;
		}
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
