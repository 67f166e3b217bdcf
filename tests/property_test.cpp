// Properties over many generated documents: the tool agrees with a
// plain reading of the format, and renumbering its own output changes
// nothing.
#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "model.hpp"
#include "run_tool.hpp"

using namespace std::string_view_literals;

namespace
{

// Documents built from the format's own tokens, so that references,
// near-references, separators and definitions are common.
std::string generate(std::mt19937 &rng, bool with_separator)
{
	static const std::string_view tokens[] = {"[", "]", "[1]", "[2]",
	    "[07]", "[7]", "[0]", "[00]", "[12]", "[1024]",
	    "[99999999999999999999]", "[4294967296]", "[1048576]", "1", "9",
	    "0", " ", "x", "\r", "\0"sv, "\xff", "[[", "]]", "\n", "\n",
	    "\n[3] text\n", "\n[7]\n", "\n\n", "@footnote",
	    "\n@footnote:", "\n@footnote: [5]\n"};
	auto pick = [&](size_t n) {
		return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
	};
	std::string doc;
	auto add_tokens = [&](size_t count) {
		for (size_t i = 0; i < count; i++)
			doc += tokens[pick(std::size(tokens))];
	};
	add_tokens(pick(60));
	if (with_separator)
		doc += "\n@footnote:\n";
	add_tokens(pick(60));
	if (pick(2))
		doc += "\n";
	return doc;
}

TEST(Property, AgreesWithAPlainReadingOfTheFormat)
{
	std::mt19937 rng(20261223);
	for (int i = 0; i < 300; i++) {
		std::string doc = generate(rng, i % 4 != 0);
		SCOPED_TRACE(::testing::PrintToString(doc));
		rf::Expected x = rf::model(doc);
		rf::Run r = rf::run_doc(doc);
		ASSERT_EQ(r.out, x.out);
		ASSERT_EQ(r.err, x.err);
		ASSERT_EQ(r.status, 0);
		ASSERT_EQ(rf::run_doc_shared(doc), x.both);
	}
}

TEST(Property, RenumberingItsOwnOutputChangesNothing)
{
	std::mt19937 rng(7);
	for (int i = 0; i < 300; i++) {
		std::string doc = generate(rng, true);
		SCOPED_TRACE(::testing::PrintToString(doc));
		rf::Run first = rf::run_doc(doc);
		rf::Run second = rf::run_doc(first.out);
		ASSERT_EQ(second.out, first.out);
		ASSERT_EQ(second.status, 0);
	}
}

} // namespace
