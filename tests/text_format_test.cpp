/*
 * Checks how rule text is cut into lines, trimmed, turned into keys and written back. Tables pair
 * input bytes with the expected lines, and most inputs are run several times with reads of
 * different sizes, because a line end or a line split between two reads must give the same result
 * as one that arrives whole. The expected output is built from the expected lines, so one table
 * covers both reading and writing. Smaller suites take the writer, the length limit, the trimming
 * and the key building by themselves.
 */
#include "rules/text_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/failure.h"
#include "rules/rewrite_pass.h"
#include "tests/rule_test_helpers.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using rule_tests::DosText;
using rule_tests::PassBytes;

// A dropped NUL still starts a line, but Ctrl-Z does not: "A\r\n\0" gives "A" and an empty line,
// "A\r\n\x1a" only "A". A NUL also parts a CR from its LF, so "A\r\0\nB" has two line ends and an
// empty line between them.
struct FormatCase {
  std::string name;
  // A literal with a NUL needs the s suffix, or the string ends at the first NUL. Ctrl-Z is
  // written \032 before a letter such as B, because \x1aB would be read as one longer hex escape.
  std::string bytes;
  std::vector<std::string> lines;      // as the rule gets them; written back with CR LF each
  // The same lines in upper case and without leading blanks: "  owner=soviet" has the key
  // "OWNER=SOVIET". An empty list skips the check, so such a case says nothing about keys.
  std::vector<std::string> keys = {};  // checked when given
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const std::vector<FormatCase> kFormatCases = {
    {"CrLfLineEnds", "A\r\nB\r\n", {"A", "B"}},
    {"LastLineWithoutLineEnd", "A\r\nB", {"A", "B"}},
    {"CtrlZAfterLastLine", "A\r\nB\r\n\x1a", {"A", "B"}},
    {"CtrlZEndsTheData", "A\r\n\032B\r\n", {"A"}},
    {"CtrlZInsideALine", "AB\x1aXY\r\n", {"AB"}},
    {"CtrlZRightAfterCr", "A\r\032B", {"A"}},
    {"CrAlone", "A\rB\r", {"A", "B"}},
    {"CrBeforeCrLf", "A\r\r\nB\r\n", {"A", "", "B"}},
    {"EmptyLineBetween", "A\r\n\r\nB", {"A", "", "B"}},
    {"LfAlone", "A\nB\r\n", {"A", "B"}},
    {"LfCrIsTwoLineEnds", "A\n\rB\r\n", {"A", "", "B"}},
    {"LfOnlyFile", "A\nB\nC\n", {"A", "B", "C"}},
    {"LfOnlyFileWithoutLastLineEnd", "A\nB", {"A", "B"}},
    {"LfLfIsAnEmptyLine", "A\n\nB\n", {"A", "", "B"}},
    {"LfAfterCrLf", "A\r\n\nB\r\n", {"A", "", "B"}},
    {"CrLfAfterLf", "A\n\r\n", {"A", ""}},
    {"LfCrCr", "A\n\r\rB", {"A", "", "", "B"}},
    {"CrThenLfAfterANul", "A\r\0\nB"s, {"A", "", "B"}},
    {"MixedLineEnds", "A\r\nB\nC\rD\r\nE\nF", {"A", "B", "C", "D", "E", "F"}},
    {"LfBeforeCtrlZ", "A\n\x1a", {"A"}},
    {"NulAfterLastLf", "A\n\0"s, {"A", ""}},
    {"TrailingBlanksBeforeLf", "A  \n  B \n", {"A", "  B"}, {"A", "B"}},
    {"NulDropped", "A\0B\r\n"s, {"AB"}},
    {"NulsDroppedEverywhere", "\0A\0\r\n\0B\0"s, {"A", "B"}},
    {"NulAfterLastLineEnd", "A\r\n\0"s, {"A", ""}},
    {"NulsAfterLastLineEnd", "A\r\n\0\0\0"s, {"A", ""}},
    {"NulBeforeCtrlZ", "A\r\n\0\x1a"s, {"A", ""}},
    {"NulOnly", "\0"s, {""}},
    {"NulsOnly", "\0\0\0"s, {""}},
    {"TrailingBlanksRemoved", "A   \r\nB \r\n", {"A", "B"}, {"A", "B"}},
    {"TrailingTabKept", "cost=1\t\r\n", {"cost=1\t"}, {"COST=1\t"}},
    {"BlanksAroundTabTrimmedOnTheRight", " a \t \r\n", {" a \t"}, {"A \t"}},
    {"BlanksOnlyLine", "    \r\nB", {"", "B"}, {"", "B"}},
    {"LeadingBlanksKeptInLine", "  owner=soviet  \r\n", {"  owner=soviet"}, {"OWNER=SOVIET"}},
    {"HighBytesKept", "\x80\xe4=\xff\r\n", {"\x80\xe4=\xff"}, {"\x80\xe4=\xff"}},
    {"ControlBytesKept", "\x01\x1b\x7f\x09\r\n", {"\x01\x1b\x7f\x09"}},
    {"ControlBytesBeforeLf", "\t\x01\x19\x0b\n\x1bx\x0c\n", {"\t\x01\x19\x0b", "\x1bx\x0c"}},
    {"TabsOverSeveralBlocks", std::string(40, '\t') + "x\t\r\n" + std::string(70, '\t'),
     {std::string(40, '\t') + "x\t", std::string(70, '\t')}},
    {"LongLine", std::string(1000, 'x') + "\r\nB", {std::string(1000, 'x'), "B"}},
    {"LongLineWithNul", std::string(500, 'x') + "\0"s + std::string(500, 'y') + "\r\n",
     {std::string(500, 'x') + std::string(500, 'y')}},
};
// clang-format on

// How the bytes arrive: the most one read hands over (0: as much as the reader asks for).
const std::vector<std::size_t> kChunks = {0, 1, 2, 3, 5, 16};

class TextFormat : public testing::TestWithParam<std::tuple<FormatCase, std::size_t>> {};

// The output is compared with the lines and not with the input, as the two may differ: "A\nB" has
// to come out as "A\r\nB\r\n", with LF turned into CR LF and the last line end added.
TEST_P(TextFormat, HandsTheRuleItsLinesAndWritesThemWithCrLf) {
  const auto& [c, chunk] = GetParam();
  const rule_tests::PassRecord record = PassBytes(c.bytes, chunk);
  EXPECT_EQ(record.lines, c.lines);
  EXPECT_EQ(record.written, DosText(c.lines));
  if (!c.keys.empty()) {
    EXPECT_EQ(record.keys, c.keys);
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, TextFormat,
                         testing::Combine(testing::ValuesIn(kFormatCases),
                                          testing::ValuesIn(kChunks)),
                         [](const auto& info) {
                           // GoogleTest wants unique names made of letters, digits and
                           // underscores, so the chunk is added to tell the runs of one case
                           // apart, as in CrAlone_Chunk2.
                           return std::get<0>(info.param).name + "_Chunk" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The reader alone, with buffers shorter than a line: it keeps what it has of a line when it
// reads the next block.
TEST(LineReaderBuffers, ShorterThanALineGiveTheSameLines) {
  for (const FormatCase& c : kFormatCases) {
    for (const std::size_t buffer : {1, 2, 3, 16}) {
      rules::LineReader reader(rule_tests::SourceOf(c.bytes), buffer);
      std::vector<std::string> lines;
      std::string_view line;
      while (reader.NextLine(line)) lines.emplace_back(rules::TrimTrailingBlanks(line));
      // The table holds trimmed lines, hence the trimming in the loop above. Each view is also
      // copied into a string there, so the comparison does not depend on how long the reader keeps
      // a line valid.
      EXPECT_EQ(lines, c.lines) << c.name << ", buffer " << buffer;
    }
  }
}

// Reads handed out exactly in the pieces given, wherever they are asked for.
rules::ReadBytesAt ReadPieces(const std::vector<std::string>& pieces) {
  std::string whole;
  std::vector<std::uint64_t> ends;
  // Each entry is the offset just past its piece: "A\r", "\nB\r" and "\n" give 2, 5 and 6.
  for (const std::string& piece : pieces) ends.push_back((whole += piece).size());
  // Both locals are captured by copy, since the returned function outlives this call.
  return [whole, ends](char* buffer, std::size_t size, std::uint64_t offset) -> std::size_t {
    // The first end greater than the offset belongs to the piece that holds it. With ends 2, 5 and
    // 6, offset 2 finds 5, so at most three bytes are handed out. At offset 6 nothing is found,
    // and 0 tells the reader that the data is over.
    const auto end = std::upper_bound(ends.begin(), ends.end(), offset);
    if (end == ends.end()) return 0;
    // A piece larger than the buffer is not lost: the next call, at a later offset, finds the same
    // end and hands out the rest.
    const std::size_t count = std::min<std::size_t>(size, *end - offset);
    whole.copy(buffer, count, offset);
    return count;
  };
}

// An empty piece would never show up as a read, because it repeats the end before it and the
// search passes over both.
struct SplitCase {
  std::string name;
  std::vector<std::string> pieces;
  std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// When a read stops after a CR, the LF that opens the next read must still count as part of that
// line end, or an empty line would appear between A and B. In the last case the five blanks come
// in two reads and must all be trimmed.
const std::vector<SplitCase> kSplitCases = {
    {"CrLfAcrossReads", {"A\r", "\nB\r", "\n"}, {"A", "B"}},
    {"CrThenOtherByteAcrossReads", {"A\r", "B\r\n"}, {"A", "B"}},
    {"LfCrAcrossReads", {"A\n", "\rB\r\n"}, {"A", "", "B"}},
    {"LfAtStartOfRead", {"A", "\nB", "\n"}, {"A", "B"}},
    {"CrLfAcrossReadsInLfText", {"A\nB\r", "\nC\n"}, {"A", "B", "C"}},
    {"CtrlZAtStartOfRead", {"A\r\n", "\032B\r\n"}, {"A"}},
    {"NulAtStartOfLastRead", {"A\r\n", "\0"s}, {"A", ""}},
    {"LineOverSeveralReads", {"Cost", "=70", "0   ", "  \r", "\n"}, {"Cost=700"}},
};

class SplitReads : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitReads, JoinTheLineEndAndTheLine) {
  const SplitCase& c = GetParam();
  std::vector<std::string> lines;
  std::string written;
  rules::LineWriter writer([&](const char* data, std::size_t size) { written.append(data, size); });
  // The rule returns its line unchanged, so what differs between input and output comes from the
  // reading and writing alone.
  rules::RewriteLines(ReadPieces(c.pieces), writer,
                      [&](const rules::RuleLine& current, rules::LineWriter&) {
                        lines.emplace_back(current.line);
                        return current.line;
                      });
  // Flushing here makes the check independent of whether the pass has already emptied the writer's
  // buffer.
  writer.Flush();
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(written, DosText(c.lines));
}

INSTANTIATE_TEST_SUITE_P(Pieces, SplitReads, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                           return info.param.name;
                         });

// Input with no line at all fails on the first read, before the rule sees anything and
// before anything is written, with the cause that the player is told.
class NothingToRead : public testing::TestWithParam<std::tuple<std::string, std::size_t>> {};

TEST_P(NothingToRead, FailsOnTheFirstRead) {
  const auto& [bytes, chunk] = GetParam();
  int lines_seen = 0;
  std::string written;
  rules::LineWriter writer([&](const char* data, std::size_t size) { written.append(data, size); });
  try {
    rules::RewriteLines(rule_tests::SourceOf(bytes, chunk), writer,
                        [&](const rules::RuleLine& current, rules::LineWriter&) {
                          ++lines_seen;
                          return current.line;
                        });
    // This records a failure without throwing platform::Failure, so the handler below cannot
    // swallow it.
    ADD_FAILURE() << "no failure";
  } catch (const platform::Failure& failure) {
    EXPECT_EQ(failure.cause(), platform::Cause::kEmptyRuleFile);
    EXPECT_EQ(failure.subject(), "");
  }
  // Brings out whatever the writer may still hold, so that an empty result means that nothing was
  // handed to it, and not just that it was waiting in the buffer.
  writer.Flush();
  EXPECT_EQ(lines_seen, 0);
  EXPECT_EQ(written, "");
}

// A lone NUL is not in this list: it counts as one empty line, as the NulOnly case expects.
INSTANTIATE_TEST_SUITE_P(Bytes, NothingToRead,
                         testing::Combine(testing::Values(""s, "\x1a"s, "\032A\r\n"s),
                                          testing::ValuesIn(kChunks)));

struct LengthCase {
  std::string name;
  std::string bytes;
  std::size_t chunk;
  std::size_t too_long;  // the number of the line that is too long, or 0
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

std::string Text(std::size_t length) { return std::string(length, 'x'); }

// The limit counts a line without its line end, after NULs are dropped but before blanks are
// trimmed. So 30000 + 2767 bytes around a NUL make 32767 and pass, while 32760 bytes and 8 blanks
// make 32768 and fail. Lines are numbered from 1 and each kind of line end counts: "A\nB\rC\r\n\n"
// closes four lines, which makes the long one after it number 5.
const std::vector<LengthCase> kLengthCases = {
    {"LongestInOneRead", Text(32767) + "\r\nB\r\n", 0, 0},
    {"TooLongInOneRead", Text(32768) + "\r\nB\r\n", 0, 1},
    {"LongestAcrossReads", Text(32767) + "\r\nB\r\n", 4096, 0},
    {"TooLongAcrossReads", Text(32768) + "\r\nB\r\n", 4096, 1},
    {"LongestAtTheEnd", "A\r\n" + Text(32767), 0, 0},
    {"TooLongAtTheEnd", "A\r\n" + Text(32768), 0, 2},
    {"LongestAtTheEndAcrossReads", "A\r\n" + Text(32767), 1000, 0},
    {"TooLongAtTheEndAcrossReads", "A\r\n" + Text(32768), 1000, 2},
    {"LongestWithNulDropped", Text(30000) + "\0"s + Text(2767) + "\r\nB", 0, 0},
    {"TooLongWithNulDropped", Text(30000) + "\0"s + Text(2768) + "\r\nB", 0, 1},
    {"TooLongAfterLongest", Text(32767) + "\r\n" + Text(32768) + "\r\n", 0, 2},
    {"TooLongAfterEveryLineEnd", "A\nB\rC\r\n\n" + Text(200000) + "\r\n", 0, 5},
    {"TrailingBlanksCount", Text(32760) + std::string(8, ' ') + "\r\nB", 0, 1},
};

class LineLength : public testing::TestWithParam<LengthCase> {};

TEST_P(LineLength, TakesUpTo32767Bytes) {
  const LengthCase& c = GetParam();
  if (c.too_long == 0) {
    const rule_tests::PassRecord record = PassBytes(c.bytes, c.chunk);
    // This shortcut holds because the cases within the limit use only CR LF and have no trailing
    // blanks. A new one with a lone LF, or with other than two lines, would fail here although the
    // pass is right.
    std::string expected = c.bytes;
    std::erase(expected, '\0');
    if (!expected.ends_with("\r\n")) expected += "\r\n";
    EXPECT_EQ(record.written, expected);
    ASSERT_EQ(record.lines.size(), 2u);
    return;
  }
  try {
    PassBytes(c.bytes, c.chunk);
    ADD_FAILURE() << "no failure";
  } catch (const platform::Failure& failure) {
    EXPECT_EQ(failure.cause(), platform::Cause::kLineTooLong);
    EXPECT_EQ(failure.line_number(), c.too_long);
    EXPECT_EQ(failure.subject(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineLength, testing::ValuesIn(kLengthCases),
                         [](const testing::TestParamInfo<LengthCase>& info) {
                           return info.param.name;
                         });

// The table above spells the limit out in numbers; this ties them to the constant.
TEST(LineLengthLimit, IsTheLongestTextLine) { EXPECT_EQ(rules::kLongestLine, 32767u); }

// The writer adds CR LF to each line and nothing else, however its buffer falls.
class LineWriting : public testing::TestWithParam<std::size_t> {};

TEST_P(LineWriting, WritesEachLineWithCrLfAndNothingAtTheEnd) {
  std::string written;
  int writes = 0;
  rules::LineWriter writer(
      [&](const char* data, std::size_t size) {
        written.append(data, size);
        ++writes;
      },
      GetParam());
  // The line that ends in a blank shows that the writer does not trim: the blank is expected in
  // the output.
  const std::vector<std::string> lines = {"[TENT]", "", "Cost=0", Text(100), "\t\x80 ", "x"};
  for (const std::string& line : lines) writer.WriteLine(line);
  writer.Flush();
  const int writes_after_flush = writes;
  writer.Flush();
  // A second flush with an empty buffer must not call the sink at all. The text alone would not
  // show such a call, since appending zero bytes changes nothing.
  EXPECT_EQ(writes, writes_after_flush);
  EXPECT_EQ(written, "[TENT]\r\n\r\nCost=0\r\n" + Text(100) + "\r\n\t\x80 \r\nx\r\n");
}

// The sizes lie around the lengths of the lines. "[TENT]" takes 8 bytes with its CR LF, so buffers
// of 7, 8 and 9 are one short, exact and one over; the line of 100 bytes takes 102. A buffer of 1
// cannot even hold a whole line end.
INSTANTIATE_TEST_SUITE_P(BufferSizes, LineWriting,
                         testing::Values(1, 2, 7, 8, 9, 102, 103, rules::kBufferSize));

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class TrailingBlanks : public testing::TestWithParam<TrimCase> {};

// Only the space counts as a blank; a tab, a CR or the byte 0xA0 stops the trimming. "A \t " loses
// its last space and keeps the one before the tab.
TEST_P(TrailingBlanks, AreRemovedAndNothingElse) {
  EXPECT_EQ(rules::TrimTrailingBlanks(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Texts, TrailingBlanks,
                         testing::ValuesIn(std::vector<TrimCase>{
                             {"", ""},
                             {"   ", ""},
                             {"A", "A"},
                             {"A   ", "A"},
                             {"  A", "  A"},
                             {"  A  ", "  A"},
                             {"A\t", "A\t"},
                             {"A \t ", "A \t"},
                             {"A\r", "A\r"},
                             {"A\xa0", "A\xa0"},
                             {"A = B ", "A = B"},
                         }));

struct KeyCase {
  std::string line;
  std::string key;
};

class KeyBuilding : public testing::TestWithParam<KeyCase> {};

// Only leading spaces go: " \t cost=1" loses one space, then the tab stops the dropping and the
// space after it stays. The characters `, {, @ and [ are the neighbours of the letter ranges in
// ASCII and catch a range that is off by one.
TEST_P(KeyBuilding, UpperCasesLettersAndDropsLeadingBlanks) {
  // The string starts out filled, as when one buffer serves line after line; an empty line must
  // still give an empty key.
  std::string key = "what the last line left";
  EXPECT_EQ(rules::MakeKey(GetParam().line, key), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Lines, KeyBuilding,
                         testing::ValuesIn(std::vector<KeyCase>{
                             {"", ""},
                             {"   ", ""},
                             {"Cost=700", "COST=700"},
                             {"  [bio]", "[BIO]"},
                             {"owner = Soviet", "OWNER = SOVIET"},
                             {"\tcost=1", "\tCOST=1"},
                             {" \t cost=1", "\t COST=1"},
                             {"cost=1\t", "COST=1\t"},
                             {"`az{@AZ[", "`AZ{@AZ["},
                             {"\xe4\xf6\xfc=\xe0", "\xe4\xf6\xfc=\xe0"},
                             {"0123456789;,.=-", "0123456789;,.=-"},
                             {"x", "X"},
                         }));

// Every byte value: only a to z change.
TEST(KeyBuildingEveryByte, UpperCasesOnlyAToZ) {
  std::string key;
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    // Where char is signed, bytes from 0x80 up are negative here, so they fall outside the range
    // and are expected unchanged.
    const char upper = byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
    // The a in front keeps the space, value 32, from being a leading blank that is dropped. Both
    // letters also show that an odd byte does not stop the conversion around it.
    ASSERT_EQ(rules::MakeKey("a"s + byte + "z", key), "A"s + upper + "Z") << "byte " << value;
  }
}

// A line end, NUL or Ctrl-Z at every offset of a line, between bytes that lie close to them
// in value.
struct PlacedByteCase {
  std::string bytes;
  std::vector<std::string> lines;
};

// A part that holds a NUL has to come as a string or with the sv suffix, because a view made from
// a plain literal ends at the first NUL.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

// The Ctrl-Z input begins with a line "Z", because at offset 0 the data would otherwise start with
// Ctrl-Z, hold no line and make the pass fail.
std::vector<PlacedByteCase> PlacedByteCases() {
  // Holds neighbours of the special bytes, such as 0x0c and 0x0e beside CR, and the same bytes
  // with the high bit set, such as 0x8d. A space would not do here: at the end of a line it would
  // be trimmed, and the expected lines would be wrong.
  constexpr std::string_view kFiller = "x\x80\xff\x8d\x9a\x01\x0c\x0e\x19\x1b\x1aq\x8a\x09\x0b";
  const auto filler = [&](std::size_t length, std::size_t from) {
    std::string text;
    for (std::size_t at = 0; at < length; ++at) {
      // The start moves with the offset, so different bytes come to stand next to the placed one.
      // At offset 4 the text before it is 0x9a, 0x01, 0x0c, 0x0e.
      const char c = kFiller[(from + at) % kFiller.size()];
      text += c == '\x1a' ? 'y' : c;  // no Ctrl-Z in the text itself
    }
    return text;
  };
  std::vector<PlacedByteCase> cases;
  // The range passes 16 and 32, so with reads of 16 bytes the placed byte comes both last in one
  // read and first in the next. At offset 15 the CR and its LF are parted.
  for (std::size_t offset = 0; offset < 34; ++offset) {
    const std::string before = filler(offset, offset);
    const std::string after = filler(11, offset + 5);
    cases.push_back({Joined({before, "\r\n", after}), {before, after}});
    cases.push_back({Joined({before, "\r", after, "\r"}), {before, after}});
    cases.push_back({Joined({before, "\0"sv, after, "\r\n"}), {Joined({before, after})}});
    // Ctrl-Z right after a line end leaves no line behind it.
    cases.push_back(
        {Joined({"Z\r\n", before, "\x1a", after, "\r\n"}),
         offset == 0 ? std::vector<std::string>{"Z"} : std::vector<std::string>{"Z", before}});
    cases.push_back({Joined({before, "\n", after, "\n"}), {before, after}});
    cases.push_back({Joined({before, "\n\r", after}), {before, "", after}});
  }
  return cases;
}

TEST(TextFormatPlacedBytes, EndLinesWhereverTheyStand) {
  for (const PlacedByteCase& c : PlacedByteCases()) {
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{16}, std::size_t{7}}) {
      const rule_tests::PassRecord record = PassBytes(c.bytes, chunk);
      // PrintToString escapes control bytes, so the input can be read in the failure message.
      EXPECT_EQ(record.lines, c.lines) << testing::PrintToString(c.bytes) << ", chunk " << chunk;
      EXPECT_EQ(record.written, DosText(c.lines)) << testing::PrintToString(c.bytes);
    }
  }
}

}  // namespace
