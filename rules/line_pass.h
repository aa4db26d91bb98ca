#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "rules/text_format.h"

#ifndef EXP_LOCAL
#define EXP_LOCAL 1
#endif
namespace rules {

class LinePass;

// One line as a rule sees it: `line` as read without trailing blanks, and `key`, for
// matching only. Only the pass makes one, and both texts are followed by kSlack bytes
// that may be read.
class RuleLine {
 public:
  std::string_view line;
  std::string_view key;

 private:
  friend class LinePass;
  RuleLine(std::string_view line_as_read, std::string_view key_of_line)
      : line(line_as_read), key(key_of_line) {}
};

// What a rule writes in place of a line. Any text converts to one; only this layer can
// mark a text as followed by kSlack readable bytes, which lets the pass copy it in blocks.
class LineText {
 public:
  LineText(std::string_view text) : text_(text) {}  // NOLINT: any text is a line's text
  operator std::string_view() const { return text_; }  // NOLINT: for rules held as LineRule

 private:
  friend class LinePass;
  friend class KeyReplacements;
  LineText(std::string_view text, bool followed_by_slack)
      : text_(text), followed_by_slack_(followed_by_slack) {}

  std::string_view text_;
  bool followed_by_slack_ = false;
};

// Called once per line in file order; returns the text to write in its place (current.line
// to keep it), so no line can be dropped. It may write whole lines of its own ahead of it
// with output.WriteLine. What it returns must stay valid until it returns.
template <typename Rule>
concept LineRuleFor =
    std::is_invocable_r_v<LineText, const Rule&, const RuleLine&, LineWriter&>;

// Any rule, type-erased: for tests that pick their rule at run time.
using LineRule = std::function<std::string_view(const RuleLine& current, LineWriter& output)>;

template <LineRuleFor Rule>
void RewriteLines(LineReader& reader, LineWriter& writer, const Rule& rule);

// What only the pass may do with a rule's text, as it reads past the text's end.
class LinePass {
  template <LineRuleFor Rule>
  friend void RewriteLines(LineReader& reader, LineWriter& writer, const Rule& rule);

  // A text that begins where the line or the key begins and is no longer lies in bytes
  // followed by the slack, so it can be copied in whole blocks: a copy of varying length
  // costs a mispredicted branch a line. Anything else may end anywhere, so it is copied
  // exactly.
  static void WriteReturned(LineWriter& writer, const LineText& returned, std::string_view line,
                            std::string_view key) {
    const std::string_view text = returned.text_;
    if (returned.followed_by_slack_ || StartsAndEndsIn(text, line) || StartsAndEndsIn(text, key)) {
      writer.WriteLineWithSlack(text);
    } else {
      writer.WriteLine(text);
    }
  }
  template <class Rule>
  static void Run(LineReader& reader, LineWriter& writer, const Rule& rule, char* key_buffer) {
    const char* const buffer = reader.buffer_;
    const char* next = buffer + reader.pos_;
    const char* end = buffer + reader.end_;
    for (;;) {
      std::string_view raw;
      const char* const stop = FindSpecialByte(next);
      if (end - stop >= 2 && stop[0] == kCarriageReturn && stop[1] == kLineFeed &&
          (stop == next || stop[-1] != kLineFeed) &&
          static_cast<std::size_t>(stop - next) <= kLongestLine) {
        raw = std::string_view(next, stop - next);
        next = stop + 2;
      } else {
        reader.pos_ = next - buffer;
        raw = reader.ReadAnyLine();
        next = buffer + reader.pos_;
        end = buffer + reader.end_;
      }
      const std::string_view line = TrimTrailingBlanks(raw);
      const std::string_view key = MakeKey(line, key_buffer);
      WriteReturned(writer, rule(MakeRuleLine(line, key), writer), line, key);
      if (next < end && *next != kEndOfData) continue;
      reader.pos_ = next - buffer;
      if (!reader.AnyMoreInput()) break;
      next = buffer + reader.pos_;
      end = buffer + reader.end_;
    }
  }
  static RuleLine MakeRuleLine(std::string_view line, std::string_view key) {
    return RuleLine(line, key);
  }
  static bool StartsAndEndsIn(std::string_view part, std::string_view whole) {
    return part.data() == whole.data() && part.size() <= whole.size();
  }
};

// Every line of `reader` through `rule` into `writer` (not flushed). A template, so that a
// rule whose body is in sight is inlined: called through std::function, the call and the
// state it makes the compiler reload took a sixth of the pass.
template <LineRuleFor Rule>
void RewriteLines(LineReader& reader, LineWriter& writer, const Rule& rule) {
  // Room for the key of the longest line and the slack: a string resized for each line costs
  // more than the rest of the key's making.
  const std::unique_ptr<char[]> key_buffer(new char[kLongestLine + kSlack]);
#if EXP_LOCAL
  LinePass::Run(reader, writer, rule, key_buffer.get());
#else
  do {
    const std::string_view line = TrimTrailingBlanks(reader.ReadLine());
    const std::string_view key = MakeKey(line, key_buffer.get());
    LinePass::WriteReturned(writer, rule(LinePass::MakeRuleLine(line, key), writer), line, key);
  } while (reader.MoreInput());
#endif
}

}  // namespace rules
