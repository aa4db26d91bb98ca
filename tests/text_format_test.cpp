#include "rules/text_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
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

struct FormatCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> lines;      // as the rule gets them; written back with CR LF each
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

// How the bytes arrive: the reader's buffer size and the most one read hands over.
struct Geometry {
  std::size_t reader_buffer;
  std::size_t chunk;  // 0: as much as the reader asks for
};

void PrintTo(const Geometry& g, std::ostream* os) {
  *os << "buffer " << g.reader_buffer << ", chunk " << g.chunk;
}

const std::vector<Geometry> kGeometries = {
    {rules::kBufferSize, 0},
    {rules::kBufferSize, 1},
    {rules::kBufferSize, 2},
    {1, 0},
    {2, 0},
    {3, 0},
    {16, 0},
    {16, 5},
};

class TextFormat : public testing::TestWithParam<std::tuple<FormatCase, Geometry>> {};

TEST_P(TextFormat, HandsTheRuleItsLinesAndWritesThemWithCrLf) {
  const auto& [c, geometry] = GetParam();
  const rule_tests::PassRecord record = PassBytes(c.bytes, geometry.reader_buffer, geometry.chunk);
  EXPECT_EQ(record.lines, c.lines);
  EXPECT_EQ(record.written, DosText(c.lines));
  if (!c.keys.empty()) {
    EXPECT_EQ(record.keys, c.keys);
  }
}

std::string CaseName(const testing::TestParamInfo<std::tuple<FormatCase, Geometry>>& info) {
  const Geometry& geometry = std::get<1>(info.param);
  return std::get<0>(info.param).name + "_Buffer" + std::to_string(geometry.reader_buffer) +
         "_Chunk" + std::to_string(geometry.chunk);
}

INSTANTIATE_TEST_SUITE_P(Bytes, TextFormat,
                         testing::Combine(testing::ValuesIn(kFormatCases),
                                          testing::ValuesIn(kGeometries)),
                         CaseName);

// Reads handed out exactly in the pieces given.
rules::ReadBytes ReadPieces(std::vector<std::string> pieces) {
  auto next = std::make_shared<std::size_t>(0);
  return [pieces = std::move(pieces), next](char* buffer, std::size_t size) -> std::size_t {
    if (*next == pieces.size()) return 0;
    const std::string& piece = pieces[(*next)++];
    EXPECT_LE(piece.size(), size);
    piece.copy(buffer, piece.size());
    return piece.size();
  };
}

struct SplitCase {
  std::string name;
  std::vector<std::string> pieces;
  std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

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
  rules::LineReader reader(ReadPieces(c.pieces), 8);
  rules::LineWriter writer([&](const char* data, std::size_t size) { written.append(data, size); });
  rules::RewriteLines(reader, writer, [&](const rules::RuleLine& current, rules::LineWriter&) {
    lines.emplace_back(current.line);
    return current.line;
  });
  writer.Flush();
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(written, DosText(c.lines));
}

INSTANTIATE_TEST_SUITE_P(Pieces, SplitReads, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                           return info.param.name;
                         });

// Input with no line at all fails on the first read, before the rule sees anything and
// before anything is written.
class NothingToRead : public testing::TestWithParam<std::tuple<std::string, Geometry>> {};

TEST_P(NothingToRead, FailsOnTheFirstRead) {
  const auto& [bytes, geometry] = GetParam();
  int lines_seen = 0;
  std::string written;
  rules::LineReader reader(rule_tests::ReadFrom(bytes, geometry.chunk), geometry.reader_buffer);
  rules::LineWriter writer([&](const char* data, std::size_t size) { written.append(data, size); });
  EXPECT_THROW(rules::RewriteLines(reader, writer,
                                   [&](const rules::RuleLine& current, rules::LineWriter&) {
                                     ++lines_seen;
                                     return current.line;
                                   }),
               platform::Failure);
  writer.Flush();
  EXPECT_EQ(lines_seen, 0);
  EXPECT_EQ(written, "");
}

INSTANTIATE_TEST_SUITE_P(Bytes, NothingToRead,
                         testing::Combine(testing::Values(""s, "\x1a"s, "\032A\r\n"s),
                                          testing::ValuesIn(kGeometries)));

struct LengthCase {
  std::string name;
  std::string bytes;
  std::size_t reader_buffer;
  bool accepted;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

std::string Text(std::size_t length) { return std::string(length, 'x'); }

const std::vector<LengthCase> kLengthCases = {
    {"LongestInOneBuffer", Text(32767) + "\r\nB\r\n", rules::kBufferSize, true},
    {"TooLongInOneBuffer", Text(32768) + "\r\nB\r\n", rules::kBufferSize, false},
    {"LongestAcrossRefills", Text(32767) + "\r\nB\r\n", 4096, true},
    {"TooLongAcrossRefills", Text(32768) + "\r\nB\r\n", 4096, false},
    {"LongestAtTheEnd", "A\r\n" + Text(32767), rules::kBufferSize, true},
    {"TooLongAtTheEnd", "A\r\n" + Text(32768), rules::kBufferSize, false},
    {"LongestAtTheEndAcrossRefills", "A\r\n" + Text(32767), 1000, true},
    {"TooLongAtTheEndAcrossRefills", "A\r\n" + Text(32768), 1000, false},
    {"LongestWithNulDropped", Text(30000) + "\0"s + Text(2767) + "\r\nB", rules::kBufferSize, true},
    {"TooLongWithNulDropped", Text(30000) + "\0"s + Text(2768) + "\r\nB", rules::kBufferSize,
     false},
    {"TooLongAfterLongest", Text(32767) + "\r\n" + Text(32768) + "\r\n", rules::kBufferSize, false},
};

class LineLength : public testing::TestWithParam<LengthCase> {};

TEST_P(LineLength, TakesUpTo32767Bytes) {
  const LengthCase& c = GetParam();
  if (c.accepted) {
    const rule_tests::PassRecord record = PassBytes(c.bytes, c.reader_buffer);
    std::string expected = c.bytes;
    std::erase(expected, '\0');
    if (!expected.ends_with("\r\n")) expected += "\r\n";
    EXPECT_EQ(record.written, expected);
    ASSERT_EQ(record.lines.size(), 2u);
  } else {
    EXPECT_THROW(PassBytes(c.bytes, c.reader_buffer), platform::Failure);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineLength, testing::ValuesIn(kLengthCases),
                         [](const testing::TestParamInfo<LengthCase>& info) {
                           return info.param.name;
                         });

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
  const std::vector<std::string> lines = {"[TENT]", "", "Cost=0", Text(100), "\t\x80 ", "x"};
  for (const std::string& line : lines) writer.WriteLine(line);
  writer.Flush();
  const int writes_after_flush = writes;
  writer.Flush();
  EXPECT_EQ(writes, writes_after_flush);
  EXPECT_EQ(written, "[TENT]\r\n\r\nCost=0\r\n" + Text(100) + "\r\n\t\x80 \r\nx\r\n");
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, LineWriting,
                         testing::Values(1, 2, 7, 8, 9, 102, 103, rules::kBufferSize));

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class TrailingBlanks : public testing::TestWithParam<TrimCase> {};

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

TEST_P(KeyBuilding, UpperCasesLettersAndDropsLeadingBlanks) {
  EXPECT_EQ(rule_tests::MakeKey(GetParam().line), GetParam().key);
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

// Keys of every byte value at every place of lines up to past two blocks, against the rule
// written out per character: only a to z change.
TEST(KeyBuildingEveryByte, UpperCasesOnlyAToZWherever) {
  constexpr std::string_view kNeighbours = "aZ\xe1{`z@\x80\xfa";
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    for (std::size_t length = 1; length <= 70; ++length) {  // past two 32-byte blocks
      for (const std::size_t blanks : {0, 1, 3}) {
        std::string line(blanks, ' ');
        std::string expected;
        for (std::size_t at = 0; at < length; ++at) {
          const char c = at % 3 == 1 ? byte : kNeighbours[at % kNeighbours.size()];
          line += c;
          expected += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        ASSERT_EQ(rule_tests::MakeKey(line), expected)
            << "byte " << value << ", length " << length << ", blanks " << blanks;
      }
    }
  }
}

// A line end, NUL or Ctrl-Z at every offset within a buffer, between bytes that lie close to
// them in value.
struct PlacedByteCase {
  std::string bytes;
  std::vector<std::string> lines;
};

std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

std::vector<PlacedByteCase> PlacedByteCases() {
  constexpr std::string_view kFiller = "x\x80\xff\x8d\x9a\x01\x0c\x0e\x19\x1b\x1aq\x8a\x09\x0b";
  const auto filler = [&](std::size_t length, std::size_t from) {
    std::string text;
    for (std::size_t at = 0; at < length; ++at) {
      const char c = kFiller[(from + at) % kFiller.size()];
      text += c == '\x1a' ? 'y' : c;  // no Ctrl-Z in the text itself
    }
    return text;
  };
  std::vector<PlacedByteCase> cases;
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
    for (const std::size_t buffer : {rules::kBufferSize, std::size_t{16}, std::size_t{7}}) {
      const rule_tests::PassRecord record = PassBytes(c.bytes, buffer);
      EXPECT_EQ(record.lines, c.lines) << testing::PrintToString(c.bytes) << ", buffer " << buffer;
      EXPECT_EQ(record.written, DosText(c.lines)) << testing::PrintToString(c.bytes);
    }
  }
}

// Whatever view a rule returns, the pass reads no byte outside it: in the sanitizer build a
// read past any of these texts fails the test. The heap copies are exactly as long as the
// text, so that the first byte after them is poisoned.
enum class Returned { Line, Key, LinePrefix, LineTail, KeyTail, HeapCopy, ShortLiteral, Empty };

struct ReturnedCase {
  const char* name;
  Returned returned;
};

void PrintTo(const ReturnedCase& c, std::ostream* os) { *os << c.name; }

constexpr char kShortLiteral[] = "Cost=0";

class ReturnedText : public testing::TestWithParam<ReturnedCase> {};

TEST_P(ReturnedText, IsReadOnlyWithinItsBounds) {
  std::vector<std::string> lines;
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string line;
    for (std::size_t at = 0; at < length; ++at) line += "aB=9;x"[at % 6];
    lines.push_back(line);
  }
  std::unique_ptr<char[]> heap_copy;
  std::vector<std::string> expected;
  const auto rule = [&](const rules::RuleLine& current, rules::LineWriter& output) {
    const std::string key = rule_tests::MakeKey(current.line);
    heap_copy.reset(new char[current.line.size()]);
    std::copy(current.line.begin(), current.line.end(), heap_copy.get());
    output.WriteLine(std::string_view(heap_copy.get(), current.line.size()));
    expected.emplace_back(current.line);
    std::string_view text;
    switch (GetParam().returned) {
      case Returned::Line: text = current.line; break;
      case Returned::Key: text = current.key; break;
      case Returned::LinePrefix: text = current.line.substr(0, current.line.size() / 2); break;
      case Returned::LineTail: text = current.line.substr(current.line.empty() ? 0 : 1); break;
      case Returned::KeyTail: text = current.key.substr(current.key.empty() ? 0 : 1); break;
      case Returned::HeapCopy: text = {heap_copy.get(), current.line.size()}; break;
      case Returned::ShortLiteral: text = kShortLiteral; break;
      case Returned::Empty: text = {}; break;
    }
    expected.emplace_back(GetParam().returned == Returned::Key ||
                                  GetParam().returned == Returned::KeyTail
                              ? std::string_view(key).substr(key.size() - text.size())
                              : text);
    return text;
  };
  const std::string written = rule_tests::RewriteBytes(DosText(lines), rule);
  EXPECT_EQ(rule_tests::SplitDosText(written), expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, ReturnedText,
                         testing::Values(ReturnedCase{"Line", Returned::Line},
                                         ReturnedCase{"Key", Returned::Key},
                                         ReturnedCase{"LinePrefix", Returned::LinePrefix},
                                         ReturnedCase{"LineTail", Returned::LineTail},
                                         ReturnedCase{"KeyTail", Returned::KeyTail},
                                         ReturnedCase{"HeapCopy", Returned::HeapCopy},
                                         ReturnedCase{"ShortLiteral", Returned::ShortLiteral},
                                         ReturnedCase{"Empty", Returned::Empty}),
                         [](const testing::TestParamInfo<ReturnedCase>& info) {
                           return info.param.name;
                         });

}  // namespace
