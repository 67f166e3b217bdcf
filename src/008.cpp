// renumber-footnotes: renumber a document's bracketed footnote references
// 1, 2, 3, ... in order of first citation and rebuild its footnote list.
//
// The document is read once, forward, in large blocks. Output gathers in a
// buffer that is written whenever the next read might block, before every
// diagnostic, when it is full, and at the end: the two streams interleave
// in the order of the writes, and a handled line is visible before the
// program waits for more input.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char *argv[])
{
	// A closed standard descriptor would be taken by the document, and
	// output or diagnostics would reach it: each one closed gets
	// /dev/null, opened so that any use of it fails.
	for (int fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) < 0 &&
		    open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) < 0)
			return 1;

	// Command line.
	if (argc < 2) {
		std::fputs("usage: renumber-footnotes FILE\n", stderr);
		return 2;
	}
	const char *path = argv[1];

	// Every failure is told in one form: "renumber-footnotes: WHAT: WHY".
	auto complain_that = [](std::string_view what, std::string_view why) {
		std::string message = "renumber-footnotes: ";
		message.append(what);
		message += ": ";
		message.append(why);
		message += '\n';
		std::fwrite(message.data(), 1, message.size(), stderr);
	};
	auto complain = [&](std::string_view what, int error) {
		complain_that(what, std::strerror(error));
	};

	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		complain(path, errno);
		return 1;
	}
	// Output onto the document itself would overwrite it as it is read,
	// or, appended, feed the tool its own output until the disk is full.
	struct stat doc_status {
	}, out_status{};
	if (fstat(fd, &doc_status) == 0 && fstat(1, &out_status) == 0 &&
	    S_ISREG(out_status.st_mode) &&
	    doc_status.st_dev == out_status.st_dev &&
	    doc_status.st_ino == out_status.st_ino) {
		complain_that(path, "input file is output file");
		return 1;
	}

	// Output gathers in `out`. The buffers are left uninitialised, so
	// pages that a small document never reaches are never touched. After
	// a failed write nothing more is written, and the run winds down.
	constexpr std::size_t out_capacity = 1 << 20;
	auto out = std::make_unique_for_overwrite<char[]>(out_capacity);
	std::size_t out_length = 0;
	bool out_failed = false;
	std::setvbuf(stdout, nullptr, _IONBF, 0);

	auto write_bytes = [&](const char *bytes, std::size_t length) {
		if (length > 0 && !out_failed &&
		    std::fwrite(bytes, 1, length, stdout) != length) {
			complain("write error", errno);
			out_failed = true;
		}
	};
	auto write_out = [&]() {
		write_bytes(out.get(), out_length);
		out_length = 0;
	};
	auto emit = [&](const char *bytes, std::size_t length) {
		if (length > out_capacity - out_length) {
			write_out();
			if (length > out_capacity) {
				write_bytes(bytes, length);
				return;
			}
		}
		std::memcpy(out.get() + out_length, bytes, length);
		out_length += length;
	};
	auto emit_number = [&](std::uint32_t number) {
		constexpr std::size_t longest = 10;
		if (out_capacity - out_length < longest)
			write_out();
		char *at = out.get() + out_length;
		at = std::to_chars(at, at + longest, number).ptr;
		out_length = static_cast<std::size_t>(at - out.get());
	};
	auto diagnose = [&](std::string_view what, std::string_view number) {
		write_out();
		if (out_failed)
			return;
		std::string message(what);
		message.append(number);
		message += '\n';
		std::fwrite(message.data(), 1, message.size(), stderr);
	};

	// Input: the next line starts at `line_start` in `in`, whose bytes up
	// to `filled` have been read; a line longer than `in` makes it grow.
	std::size_t in_capacity = 1 << 20;
	auto in = std::make_unique_for_overwrite<char[]>(in_capacity);
	std::size_t line_start = 0, newline_search = 0, filled = 0;
	bool at_end = false, read_failed = false;
	// A read from a regular file does not wait for a writer.
	bool reads_may_block = !S_ISREG(doc_status.st_mode);

	auto read_line = [&](std::string_view &line) {
		for (;;) {
			const char *base = in.get();
			const void *newline = std::memchr(base + newline_search,
			    '\n', filled - newline_search);
			if (newline != nullptr) {
				std::size_t end = static_cast<std::size_t>(
				    static_cast<const char *>(newline) - base);
				line = std::string_view(
				    base + line_start, end - line_start);
				line_start = newline_search = end + 1;
				return true;
			}
			newline_search = filled;
			if (at_end) {
				if (line_start == filled)
					return false;
				line = std::string_view(
				    base + line_start, filled - line_start);
				line_start = newline_search = filled;
				return true;
			}
			if (reads_may_block)
				write_out();
			if (out_failed)
				return false;
			if (line_start > 0) {
				std::memmove(in.get(), base + line_start,
				    filled - line_start);
				filled -= line_start;
				newline_search -= line_start;
				line_start = 0;
			}
			if (filled == in_capacity) {
				auto larger =
				    std::make_unique_for_overwrite<char[]>(
					2 * in_capacity);
				std::memcpy(larger.get(), in.get(), filled);
				in = std::move(larger);
				in_capacity *= 2;
			}
			ssize_t got =
			    read(fd, in.get() + filled, in_capacity - filled);
			if (got > 0) {
				filled += static_cast<std::size_t>(got);
			} else if (got == 0) {
				at_end = true;
			} else if (errno != EINTR) {
				// A line cut short is not handed on.
				int error = errno;
				write_out();
				complain(path, error);
				at_end = read_failed = true;
				line_start = newline_search = filled = 0;
				return false;
			}
		}
	};

	// Old numbers below `direct_cap` index `number_map` by value; larger
	// ones, of any length, are kept in `large_numbers` under their digits
	// without leading zeros, so memory follows the document, not the
	// numbers in it. An entry holds the new number, or 0 while there is
	// none. A tree rather than a hash table: no document can make its
	// lookups slow.
	constexpr std::uint32_t direct_cap = 1 << 20;
	std::vector<std::uint32_t> number_map(1024);
	std::map<std::string, std::uint32_t> large_numbers;
	std::uint32_t footnote_count = 0;

	// Reads the digit run at `from` in `line`: returns its end and sets
	// `value` to its value, or to `direct_cap` or more if it is larger.
	auto read_digits = [&](std::string_view line, std::size_t from,
			       std::uint32_t &value) {
		value = 0;
		std::size_t end = from;
		for (;
		     end < line.size() && line[end] >= '0' && line[end] <= '9';
		     end++)
			if (value < direct_cap)
				value = 10 * value +
				    static_cast<std::uint32_t>(line[end] - '0');
		return end;
	};
	auto without_leading_zeros = [](std::string_view digits) {
		while (digits.size() > 1 && digits[0] == '0')
			digits.remove_prefix(1);
		return digits;
	};
	// The entry of an old number; nullptr when it has none and `create`
	// is false.
	auto entry_of = [&](std::string_view digits, std::uint32_t value,
			    bool create) -> std::uint32_t * {
		if (value < direct_cap) {
			if (value >= number_map.size()) {
				if (!create)
					return nullptr;
				number_map.resize(value + std::size_t{1});
			}
			return &number_map[value];
		}
		std::string key(without_leading_zeros(digits));
		if (create)
			return &large_numbers[key];
		auto found = large_numbers.find(key);
		return found == large_numbers.end() ? nullptr : &found->second;
	};

	// Body pass: each reference's digits become its new number.
	std::string_view line;
	std::uint32_t value;
	while (read_line(line)) {
		if (!line.empty() && line[0] == '@' &&
		    line.substr(0, 10) == "@footnote:") {
			emit(line.data(), line.size());
			emit("\n", 1);
			break;
		}
		std::size_t copied = 0, at = 0;
		while ((at = line.find('[', at)) != std::string_view::npos) {
			std::size_t digits = at + 1;
			at = read_digits(line, digits, value);
			if (at == digits || at == line.size() ||
			    line[at] != ']')
				continue;
			std::uint32_t *entry = entry_of(
			    line.substr(digits, at - digits), value, true);
			if (*entry == 0)
				*entry = ++footnote_count;
			// References are often a few bytes apart: the text
			// before one is copied as a fixed 16 bytes when the
			// line and the buffer both have that many.
			std::size_t prefix = digits - copied;
			if (prefix <= 16 && copied + 16 <= line.size() &&
			    out_capacity - out_length >= 16) {
				std::memcpy(out.get() + out_length,
				    line.data() + copied, 16);
				out_length += prefix;
			} else {
				emit(line.data() + copied, prefix);
			}
			emit_number(*entry);
			copied = at;
		}
		emit(line.data() + copied, line.size() - copied);
		emit("\n", 1);
	}

	// Footnote pass: the texts of cited footnotes are kept for the
	// listing, blank lines are echoed, anything else is dropped.
	std::vector<std::string> notes(footnote_count);
	while (read_line(line)) {
		if (line.empty()) {
			emit("\n", 1);
			continue;
		}
		if (line[0] != '[')
			continue;
		std::size_t bracket = read_digits(line, 1, value);
		if (bracket == 1 || bracket == line.size() ||
		    line[bracket] != ']')
			continue;
		std::string_view digits = line.substr(1, bracket - 1);
		std::uint32_t *entry = entry_of(digits, value, false);
		if (entry == nullptr || *entry == 0) {
			diagnose("unreferenced footnote ",
			    without_leading_zeros(digits));
			continue;
		}
		notes[*entry - 1].assign(line.substr(bracket + 1));
	}
	close(fd);

	// Listing, in the order of the new numbers.
	for (std::uint32_t k = 1; k <= footnote_count && !out_failed; k++) {
		const std::string &text = notes[k - 1];
		if (text.empty()) {
			char number[16];
			auto [end, error] =
			    std::to_chars(number, number + sizeof number, k);
			diagnose(
			    "missing footnote ", std::string_view(number, end));
		}
		emit("[", 1);
		emit_number(k);
		emit("]", 1);
		emit(text.data(), text.size());
		emit("\n", 1);
	}
	write_out();

	return read_failed || out_failed ? 1 : 0;
}
