// renumber-footnotes: renumber a document's bracketed footnote references
// 1, 2, 3, ... in order of first citation and rebuild its footnote list.
//
// The document is read once, forward, in large blocks; output is buffered
// and written whenever the next read might block, before every diagnostic,
// and at the end, so that both streams interleave in the order of the
// writes and a handled line is visible before the program waits for more.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

int main(int argc, char *argv[])
{
	// Command line.
	if (argc < 2) {
		std::fputs("usage: renumber-footnotes FILE\n", stderr);
		return 2;
	}
	const char *path = argv[1];

	// Every failure is told in one form: "renumber-footnotes: WHAT: WHY".
	auto complain = [](std::string_view what, int error) {
		std::string message = "renumber-footnotes: ";
		message.append(what);
		message += ": ";
		message += std::strerror(error);
		message += '\n';
		std::fwrite(message.data(), 1, message.size(), stderr);
	};

	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		complain(path, errno);
		return 1;
	}

	// Output: bytes wait in `out` until the next read may block, a
	// diagnostic is due, or enough have gathered to be worth a write.
	constexpr std::size_t out_flush_size = 1 << 16;
	std::string out;
	out.reserve(2 * out_flush_size);
	bool out_failed = false;
	std::setvbuf(stdout, nullptr, _IONBF, 0);

	// After a failed write nothing more is written: the run winds down.
	auto write_out = [&]() {
		if (!out.empty() && !out_failed &&
		    std::fwrite(out.data(), 1, out.size(), stdout) !=
			out.size()) {
			complain("write error", errno);
			out_failed = true;
		}
		out.clear();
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

	// Input: lines are cut out of `in` between `line_start` and `filled`;
	// a line longer than the buffer makes it grow.
	std::vector<char> in(1 << 17);
	std::size_t line_start = 0, newline_search = 0, filled = 0;
	bool at_end = false, read_failed = false;

	auto read_line = [&](std::string_view &line) {
		for (;;) {
			const char *base = in.data();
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
			write_out();
			if (out_failed)
				return false;
			if (line_start > 0) {
				std::memmove(in.data(), base + line_start,
				    filled - line_start);
				filled -= line_start;
				newline_search -= line_start;
				line_start = 0;
			}
			if (filled == in.size())
				in.resize(2 * in.size());
			ssize_t got =
			    read(fd, in.data() + filled, in.size() - filled);
			if (got > 0) {
				filled += static_cast<std::size_t>(got);
			} else if (got == 0) {
				at_end = true;
			} else if (errno != EINTR) {
				// The line the error cut short is not handed
				// on.
				int error = errno;
				write_out();
				complain(path, error);
				at_end = read_failed = true;
				line_start = newline_search = filled = 0;
				return false;
			}
		}
	};

	// Old numbers index the direct map by value; those at or past its
	// cap, of any length, are kept sparsely under their digits without
	// leading zeros, so memory follows the document, not its numbers.
	constexpr std::uint32_t direct_cap = 1 << 20;
	std::vector<std::uint32_t> number_map(1024);
	std::unordered_map<std::string, std::uint32_t> large_numbers;
	std::uint32_t footnote_count = 0;

	auto canonical = [](std::string_view digits) {
		std::size_t first = digits.find_first_not_of('0');
		return first == std::string_view::npos ? std::string_view("0")
						       : digits.substr(first);
	};
	// Returns the map entry of an old number, or nullptr when it has
	// none and `create` is false.
	auto entry_of = [&](std::string_view digits,
			    bool create) -> std::uint32_t * {
		std::string_view number = canonical(digits);
		std::uint32_t value = direct_cap;
		if (number.size() <= 7)
			std::from_chars(number.data(),
			    number.data() + number.size(), value);
		if (value < direct_cap) {
			if (value >= number_map.size()) {
				if (!create)
					return nullptr;
				number_map.resize(value + std::size_t{1});
			}
			return &number_map[value];
		}
		if (create)
			return &large_numbers[std::string(number)];
		auto found = large_numbers.find(std::string(number));
		return found == large_numbers.end() ? nullptr : &found->second;
	};
	auto append_number = [&](std::uint32_t number) {
		char text[16];
		auto [end, ec] =
		    std::to_chars(text, text + sizeof text, number);
		out.append(text, end);
	};
	auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
	// Length of the digit run that starts at `from`, if a ']' closes it.
	auto closed_digit_run = [&](std::string_view line, std::size_t from) {
		std::size_t end = from;
		while (end < line.size() && is_digit(line[end]))
			end++;
		if (end == from || end == line.size() || line[end] != ']')
			return std::string_view::npos;
		return end - from;
	};

	// Body pass: every reference's digits become its new number.
	std::string_view line;
	while (read_line(line)) {
		if (line.substr(0, 10) == "@footnote:") {
			out.append(line);
			out += '\n';
			break;
		}
		std::size_t copied = 0, bracket = 0;
		while ((bracket = line.find('[', bracket)) !=
		    std::string_view::npos) {
			std::size_t digits_at = bracket + 1;
			std::size_t length = closed_digit_run(line, digits_at);
			if (length == std::string_view::npos) {
				bracket = digits_at;
				continue;
			}
			std::uint32_t *entry =
			    entry_of(line.substr(digits_at, length), true);
			if (*entry == 0)
				*entry = ++footnote_count;
			out.append(line.substr(copied, digits_at - copied));
			append_number(*entry);
			copied = bracket = digits_at + length;
			if (out.size() >= out_flush_size)
				write_out();
		}
		out.append(line.substr(copied));
		out += '\n';
		if (out.size() >= out_flush_size)
			write_out();
	}

	// Footnote pass: definitions of cited numbers are kept for the
	// listing; blank lines are echoed; anything else is dropped.
	std::vector<std::string> notes(footnote_count);
	while (read_line(line)) {
		if (line.empty()) {
			out += '\n';
			continue;
		}
		if (line[0] != '[')
			continue;
		std::size_t length = closed_digit_run(line, 1);
		if (length == std::string_view::npos)
			continue;
		std::string_view digits = line.substr(1, length);
		std::uint32_t *entry = entry_of(digits, false);
		if (entry == nullptr || *entry == 0) {
			diagnose("unreferenced footnote ", canonical(digits));
			continue;
		}
		notes[*entry - 1].assign(line.substr(length + 2));
	}
	close(fd);

	// Listing, in the order of the new numbers.
	for (std::uint32_t k = 1; k <= footnote_count && !out_failed; k++) {
		const std::string &text = notes[k - 1];
		if (text.empty()) {
			char number[16];
			auto [end, ec] =
			    std::to_chars(number, number + sizeof number, k);
			diagnose(
			    "missing footnote ", std::string_view(number, end));
		}
		out += '[';
		append_number(k);
		out += ']';
		out.append(text);
		out += '\n';
		if (out.size() >= out_flush_size)
			write_out();
	}
	write_out();

	return read_failed || out_failed ? 1 : 0;
}
