/*
 * Checks the path from raw engine output to parsed events: bytes arrive in arbitrary chunks, are
 * cut into lines and are then classified one line at a time. The splitter carries state from chunk
 * to chunk and needs a final finish() to release an unended line. The text helpers cover UTF-8
 * validity, blankness and bracket depth, and the parsing tests check that each bad line gets a
 * kind of its own instead of an exception.
 */
#include "engine/engine_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxate::wire {
namespace {

// Feeds the chunks in order, then ends the stream; returns the lines, an oversized one as
// "<dropped N>".
std::vector<std::string> split(const std::vector<std::string>& chunks) {
    // One splitter serves all chunks, because an unfinished line, or a carriage return whose line
    // feed may still follow, has to be remembered between calls.
    LineSplitter splitter;
    std::vector<std::string> lines;
    const auto collect = [&](const SplitLine& line) {
        // The text is copied inside the callback, so the result doesn't depend on how long the
        // splitter keeps its buffer.
        lines.push_back(line.oversized() ? "<dropped " + std::to_string(line.droppedBytes) + ">"
                                         : std::string(line.text));
    };
    for (const std::string& chunk : chunks)
        splitter.feed(chunk, collect);
    splitter.finish(collect);
    return lines;
}

struct SplitCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

class LineSplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitterTest, SplitsAtEveryKindOfLineEnding) {
    EXPECT_EQ(split(GetParam().chunks), GetParam().lines);
}

// A carriage return ends its line, and a line feed directly after it belongs to the same ending,
// even across chunks: "a\r" and then "\nb\r" give "a" and "b" with no empty line between. An empty
// chunk in between must not make the splitter forget the carriage return. The reverse order, line
// feed first, is two endings.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitterTest,
    ::testing::Values(SplitCase{"lf", {"a\nb\n"}, {"a", "b"}},
                      SplitCase{"cr", {"a\rb\r"}, {"a", "b"}},
                      SplitCase{"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
                      SplitCase{"crlfAcrossChunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
                      SplitCase{"crThenOtherChunk", {"a\r", "b\n"}, {"a", "b"}},
                      SplitCase{"crAloneAtEnd", {"a\r"}, {"a"}},
                      SplitCase{"lfcrIsTwoEndings", {"a\n\rb"}, {"a", "", "b"}},
                      SplitCase{"emptyLines", {"\n\n"}, {"", ""}},
                      SplitCase{"lineAcrossChunks", {"ab", "c", "d\ne"}, {"abcd", "e"}},
                      SplitCase{"lastLineWithoutEnding", {"a\nlast"}, {"a", "last"}},
                      SplitCase{"emptyChunksChangeNothing", {"a\r", "", "\nb"}, {"a", "b"}},
                      SplitCase{"nothing", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(LineSplitter, DropsALineThatOutgrowsTheLimitAndCarriesOn) {
    const std::string chunk(1024 * 1024, 'x');
    std::vector<std::string> chunks(17, chunk);
    chunks.push_back("tail\nnext\n");
    const std::vector<std::string> lines = split(chunks);
    ASSERT_EQ(lines.size(), 2u);
    // The count covers the whole line without its ending: 17 chunks of 1048576 bytes plus the 4 of
    // "tail" make 17825796. The line after it is read normally.
    EXPECT_EQ(lines[0], "<dropped " + std::to_string(17 * chunk.size() + 4) + ">");
    EXPECT_EQ(lines[1], "next");
}

// The limit itself is still allowed, and the line ending, sent here in its own chunk, doesn't
// count towards it.
TEST(LineSplitter, KeepsALineJustAtTheLimit) {
    const std::string line(kMaxLineBytes, 'y');
    const std::vector<std::string> lines = split({line.substr(0, 10), line.substr(10), "\n"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), kMaxLineBytes);
}

// With no ending to trigger the report, finish() has to deliver the dropped count.
TEST(LineSplitter, ReportsAnOversizedLastLineWithoutEnding) {
    EXPECT_EQ(split({std::string(kMaxLineBytes + 1, 'z')}),
              std::vector<std::string>{"<dropped " + std::to_string(kMaxLineBytes + 1) + ">"});
}

TEST(Utf8, AcceptsWellFormedAndRejectsEveryKindOfIllFormedText) {
    // The two escaped entries without further text are U+FFFF and U+10FFFF, the last code points
    // of three and four bytes. The final string is given its length because construction from the
    // literal alone would stop at the zero byte.
    const std::vector<std::string> good = {"",
                                           "ascii only, longer than eight bytes",
                                           "Привет",
                                           "€",
                                           "😀 emoji",
                                           "\xEF\xBF\xBF",
                                           "\xF4\x8F\xBF\xBF",
                                           std::string("nul\0inside", 10)};
    for (const std::string& text : good)
        EXPECT_TRUE(isValidUtf8(text)) << text;

    const std::vector<std::string> bad = {
        "\xFF",             // never a UTF-8 byte
        "abc\x80",          // stray continuation byte
        "\xC0\xAF",         // overlong slash
        "\xE0\x80\xAF",     // overlong, three bytes
        "\xED\xA0\x80",     // UTF-16 surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xD0",             // cut short at the end
        "\xE2\x82",         // cut short at the end
        "12345678\xD0x",    // bad sequence after the ASCII fast path
    };
    for (const std::string& text : bad)
        EXPECT_FALSE(isValidUtf8(text)) << ::testing::PrintToString(text);
}

TEST(Utf8, DescribesIllFormedBytesWithoutDecodingThem) {
    // Only the offending bytes are written as hexadecimal escapes; the well-formed Cyrillic
    // between them stays readable.
    EXPECT_EQ(describeInvalidUtf8("ok \xFF Привет \xD0"), "[не UTF-8] ok \\xff Привет \\xd0");
}

TEST(Blank, TreatsUnicodeWhiteSpaceAsBlank) {
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(" \t\v\f"));
    EXPECT_TRUE(isBlank("\xC2\xA0\xE3\x80\x80\xEF\xBB\xBF")); // NBSP, ideographic space, BOM
    EXPECT_FALSE(isBlank(" x "));
    EXPECT_FALSE(isBlank("\xC2\xA0."));
}

TEST(NestingDepth, CountsBracketsOutsideStrings) {
    EXPECT_EQ(nestingDepth(R"({"a":[1,{"b":2}]})", 64), 3);
    // Brackets inside a string don't count, and the escaped quote must not be taken for its end,
    // so only the outer brace remains.
    EXPECT_EQ(nestingDepth(R"({"a":"[[[[\"{{"})", 64), 1);
    // The result goes no further than one past the limit, 65 for 1000 brackets, which is enough to
    // tell that the text is too deep.
    EXPECT_EQ(nestingDepth(std::string(1000, '['), 64), 65);
}

struct ParseCase {
    const char* name;
    std::string line;
    LineKind kind;
};

class ParseLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLineTest, ClassifiesTheLine) {
    EXPECT_EQ(parseLine(GetParam().line).kind, GetParam().kind);
}

// An object needs no particular member to count as an event, so {} does. The 100 nested arrays are
// well-formed JSON, yet come out as notJson and not as notObject, because excessive depth is
// refused. The names double as test names, where the framework allows no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLineTest,
    ::testing::Values(
        ParseCase{"object", R"({"event":"state","state":"idle"})", LineKind::event},
        ParseCase{"objectWithSpaces", "  { \"event\" : \"x\" }  ", LineKind::event},
        ParseCase{"emptyObject", "{}", LineKind::event},
        ParseCase{"spaces", "   \t ", LineKind::blank}, ParseCase{"empty", "", LineKind::blank},
        ParseCase{"array", "[1,2]", LineKind::notObject},
        ParseCase{"number", "42", LineKind::notObject},
        ParseCase{"string", "\"text\"", LineKind::notObject},
        ParseCase{"null", "null", LineKind::notObject},
        ParseCase{"traceback", "Traceback (most recent call last):", LineKind::notJson},
        ParseCase{"unfinishedObject", R"({"event":"x")", LineKind::notJson},
        ParseCase{"twoObjects", "{}{}", LineKind::notJson},
        ParseCase{"tooDeep", std::string(100, '[') + std::string(100, ']'), LineKind::notJson},
        ParseCase{"invalidUtf8", "{\"event\":\"\xFF\"}", LineKind::notUtf8}),
    [](const auto& info) { return info.param.name; });

// A JSON type that sorted its members would write "a" before "event" and "z", so comparing the
// dumped text checks the order as well as the values.
TEST(ParseLine, KeepsMemberOrderAndTheValues) {
    const ParsedLine parsed = parseLine(R"({"event":"config","z":1,"a":{"y":true,"b":null}})");
    ASSERT_EQ(parsed.kind, LineKind::event);
    EXPECT_EQ(parsed.event.dump(), R"({"event":"config","z":1,"a":{"y":true,"b":null}})");
}

} // namespace
} // namespace voxate::wire
