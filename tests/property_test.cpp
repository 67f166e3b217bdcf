// Properties over many generated documents: the tool agrees with a
// plain reading of the format, and renumbering its own output changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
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

// Thousands of footnotes, around the counts at which the listing's
// table takes a second and a third range of new numbers, cited in one
// random order and defined in another: some never, some twice (the
// second text, maybe empty, in place of the first), with texts from
// empty to longer than the pieces the tool keeps texts in.
TEST(Property, ThousandsOfFootnotesDefinedOutOfOrderAgreeWithThePlainReading)
{
	std::mt19937 rng(20261225);
	auto pick = [&](size_t n) {
		return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
	};
	auto text = [&](size_t old) {
		static const size_t lengths[] = {
		    0, 1, 12, 253, 254, 255, 4000, 20000, 70000};
		size_t length = pick(50) == 0
		    ? lengths[pick(std::size(lengths))]
		    : pick(40);
		std::string t = " " + std::to_string(old) + ":";
		t.resize(t.size() + length, static_cast<char>('a' + pick(26)));
		return pick(30) == 0 ? std::string() : t;
	};
	for (size_t count : {4095u, 4096u, 4097u, 8193u, 12289u}) {
		SCOPED_TRACE(count);
		std::vector<size_t> cited(count), defined;
		for (size_t i = 0; i < count; i++)
			cited[i] = 1 + i * 7919 % 1000003;
		std::shuffle(cited.begin(), cited.end(), rng);
		std::string doc;
		for (size_t i = 0; i < count; i++)
			doc += (i % 9 ? " [" : "\n[") +
			    std::to_string(cited[i]) + "]";
		doc += "\n@footnote:\n";
		for (size_t old : cited) {
			size_t times = pick(20) == 0 ? 0 : pick(8) == 0 ? 2 : 1;
			defined.insert(defined.end(), times, old);
		}
		defined.push_back(1000004); // never cited
		std::shuffle(defined.begin(), defined.end(), rng);
		for (size_t old : defined)
			doc +=
			    "[" + std::to_string(old) + "]" + text(old) + "\n";
		rf::Expected x = rf::model(doc);
		rf::Run r = rf::run_doc(doc);
		ASSERT_TRUE(r.out == x.out);
		ASSERT_EQ(r.err, x.err);
		ASSERT_EQ(r.status, 0);
		ASSERT_TRUE(rf::run_doc_shared(doc) == x.both);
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
