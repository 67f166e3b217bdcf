// Parts that the tests build their documents from.
#pragma once

#include <cstddef>
#include <string>

namespace rf
{

// `length` bytes of text without '[', '@' or digits, in lines of 60 'x':
// every 61st byte is '\n'.
inline std::string filler(std::size_t length)
{
	std::string text;
	text.reserve(length);
	while (text.size() < length)
		text += text.size() % 61 == 60 ? '\n' : 'x';
	return text;
}

// filler(length) in whole lines: its last byte is '\n'.
inline std::string filler_lines(std::size_t length)
{
	std::string text = filler(length);
	if (!text.empty())
		text.back() = '\n';
	return text;
}

// `lines` lines of prose, line i citing [first + i % numbers]. With
// `first` 1, the body renumbered is itself.
inline std::string prose(
    std::size_t lines, std::size_t numbers, std::size_t first = 0)
{
	std::string text;
	for (std::size_t i = 0; i < lines; i++)
		text += "Prose that cites [" +
		    std::to_string(first + i % numbers) +
		    "] and goes on for a while.\n";
	return text;
}

// Lines "See [i] here." for i from `first` to `last`.
inline std::string see_lines(std::size_t first, std::size_t last)
{
	std::string text;
	for (std::size_t i = first; i <= last; i++)
		text += "See [" + std::to_string(i) + "] here.\n";
	return text;
}

} // namespace rf
