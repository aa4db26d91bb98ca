#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "rules/text_format.h"

namespace rules {

class LinePass;

// One line as a rule sees it: `line` as read without trailing blanks, and `key`, for
// matching only. Only the pass makes one, and both texts are followed by slack
// (text_format.h).
class RuleLine {
 public:
  std::string_view line;
  std::string_view key;

 private:
  friend class LinePass;
  RuleLine(std::string_view line_as_read, std::string_view key_of_line)
      : line(line_as_read), key(key_of_line) {}
};

// What a rule writes in place of a line. Any text converts to one; only KeyReplacements can
// mark a text as followed by slack (text_format.h), which lets the pass copy it in blocks.
class LineText {
 public:
  LineText(std::string_view text) : text_(text) {}
  operator std::string_view() const { return text_; }  // so that any rule can be a LineRule

  std::string_view text() const { return text_; }
  bool followed_by_slack() const { return followed_by_slack_; }

 private:
  friend class KeyReplacements;
  LineText(std::string_view text, bool followed_by_slack)
      : text_(text), followed_by_slack_(followed_by_slack) {}

  std::string_view text_;
  bool followed_by_slack_ = false;
};

// Called once per line in file order; returns the text to write in its place (current.line
// to keep it), so no line can be dropped. It may write whole lines of its own ahead of it
// with output.WriteLine. What it returns is written after it returns, so it must outlive
// the call: until the next line is read, as current's texts do, or longer, as a literal or
// the rule's captures do.
template <typename Rule>
concept LineRuleFor = std::is_invocable_r_v<LineText, const Rule&, const RuleLine&, LineWriter&>;

// Any rule, type-erased: for tests that pick their rule at run time.
using LineRule = std::function<std::string_view(const RuleLine& current, LineWriter& output)>;

template <LineRuleFor Rule>
void RewriteLines(LineReader& reader, LineWriter& writer, const Rule& rule);

// The pass's own work, out of the rules' reach: it reads past the ends of texts, as the slack
// contract lets it, and keeps the reader's Cursor (both in text_format.h).
class LinePass {
  template <LineRuleFor Rule>
  friend void RewriteLines(LineReader& reader, LineWriter& writer, const Rule& rule);

  template <LineRuleFor Rule>
  static void Run(LineReader& reader, LineWriter& writer, const Rule& rule) {
    // Room for the key of the longest line and the slack: a string resized for each line
    // costs more than the rest of the key's making. On the stack, so that its address takes
    // no register: with one fewer the reader's cursor stays in one.
    char key_buffer[kLongestLine + kSlack];
    // The first block is read for every key, an empty one too (KeyReplacements::Choose, the
    // block copy): set before the first line, which may leave it unwritten.
    std::memset(key_buffer, 0, kSlack);
    LineReader::Cursor cursor = reader.Start();
    do {
      std::string_view read;
      if (!LineReader::TakeCommonLine(cursor, read)) read = reader.TakeAnyLine(cursor);
      const std::string_view line = TrimTrailingBlanks(read);
      const std::string_view key = MakeKey(line, key_buffer);
      WriteReturned(writer, rule(RuleLine(line, key), writer), line, key);
    } while (LineReader::CommonMoreInput(cursor) || reader.AnyMoreInput(cursor));
  }

  // A text marked as followed by slack, or one that begins where the line or the key begins
  // and is no longer, can be copied in whole blocks: a copy of varying length costs a
  // mispredicted branch a line. Anything else may end anywhere, so it is copied exactly.
  static void WriteReturned(LineWriter& writer, const LineText& returned, std::string_view line,
                            std::string_view key) {
    const std::string_view text = returned.text();
    if (returned.followed_by_slack()) return writer.WriteLineWithSlack(text);
    // The same bytes, but through the pass's own view: the compiler then sees no block read
    // from the rule's text, which may be a literal shorter than a block.
    if (StartsAndEndsIn(text, line)) return writer.WriteLineWithSlack(line.substr(0, text.size()));
    if (StartsAndEndsIn(text, key)) return writer.WriteLineWithSlack(key.substr(0, text.size()));
    writer.WriteLine(text);
  }
  static bool StartsAndEndsIn(std::string_view part, std::string_view whole) {
    return part.data() == whole.data() && part.size() <= whole.size();
  }
};

// Every line of `reader` through `rule` into `writer` (not flushed). A template, so that a
// rule whose body is in sight is inlined: called through std::function, the call and the
// state it makes the compiler reload cost a good part of the pass (bench/README.md).
template <LineRuleFor Rule>
void RewriteLines(LineReader& reader, LineWriter& writer, const Rule& rule) {
  LinePass::Run(reader, writer, rule);
}

}  // namespace rules
