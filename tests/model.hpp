// The document format read the plain way, to check the tool against:
// split into lines, each line renumbered alone.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace rf
{

struct Expected {
	std::string out, err, both;
};

// Old numbers compare by value: digits without leading zeros.
inline std::string value_of(const std::string &digits)
{
	size_t first = digits.find_first_not_of('0');
	return first == std::string::npos ? "0" : digits.substr(first);
}

inline bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// The format read the simple way: split into lines, each renumbered alone.
inline Expected model(const std::string &doc)
{
	Expected x;
	auto say_out = [&](const std::string &s) {
		x.out += s + "\n";
		x.both += s + "\n";
	};
	auto say_err = [&](const std::string &s) {
		x.err += s + "\n";
		x.both += s + "\n";
	};
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < doc.size()) {
		size_t nl = doc.find('\n', start);
		if (nl == std::string::npos)
			nl = doc.size();
		lines.push_back(doc.substr(start, nl - start));
		start = nl + 1;
	}
	std::map<std::string, int> new_number;
	size_t i = 0;
	for (; i < lines.size(); i++) {
		const std::string &line = lines[i];
		if (line.compare(0, 10, "@footnote:") == 0) {
			say_out(line);
			i++;
			break;
		}
		// Rebuilt as it is read, so that a long line takes no longer
		// than its bytes.
		std::string edited;
		size_t p = 0, copied = 0;
		while ((p = line.find('[', p)) != std::string::npos) {
			size_t e = p + 1;
			while (e < line.size() && is_digit(line[e]))
				e++;
			if (e == line.size())
				break;
			if (e == p + 1 || line[e] != ']') {
				p = e;
				continue;
			}
			std::string v = value_of(line.substr(p + 1, e - p - 1));
			if (!new_number.count(v)) {
				int k = static_cast<int>(new_number.size()) + 1;
				new_number[v] = k;
			}
			edited.append(line, copied, p + 1 - copied);
			edited += std::to_string(new_number[v]);
			copied = p = e;
		}
		edited.append(line, copied);
		say_out(edited);
	}
	std::vector<std::string> notes(new_number.size());
	for (; i < lines.size(); i++) {
		const std::string &line = lines[i];
		if (line.empty()) {
			say_out("");
			continue;
		}
		if (line[0] != '[')
			continue;
		size_t e = 1;
		while (e < line.size() && is_digit(line[e]))
			e++;
		if (e == 1 || e == line.size() || line[e] != ']')
			continue;
		std::string v = value_of(line.substr(1, e - 1));
		if (!new_number.count(v)) {
			say_err("unreferenced footnote " + v);
			continue;
		}
		notes[static_cast<size_t>(new_number[v] - 1)] =
		    line.substr(e + 1);
	}
	for (size_t k = 1; k <= notes.size(); k++) {
		if (notes[k - 1].empty())
			say_err("missing footnote " + std::to_string(k));
		say_out("[" + std::to_string(k) + "]" + notes[k - 1]);
	}
	return x;
}

} // namespace rf
