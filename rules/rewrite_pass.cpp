/*
 * Runs a source's lines, stripped of trailing blanks, past a note or through a rule into a writer.
 * RewriteRuleFile hands the rewriting pass to ReplaceRuleFile, which supplies its source and
 * writer.
 */
#include "rules/rewrite_pass.h"

#include <string>

namespace rules {
void ReadLines(const ReadBytesAt& source, const LineNote& note) {
  LineReader reader(source);
  std::string_view read;
  while (reader.NextLine(read)) note(TrimTrailingBlanks(read));
}

void RewriteLines(const ReadBytesAt& source, LineWriter& writer, const LineRule& rule) {
  LineReader reader(source);
  // Outside the loop, so that one string serves as MakeKey's buffer for every line.
  std::string key;
  std::string_view read;
  while (reader.NextLine(read)) {
    const std::string_view line = TrimTrailingBlanks(read);
    writer.WriteLine(rule(RuleLine{line, MakeKey(line, key)}, writer));
  }
}

void RewriteRuleFile(const LineRule& rule, void (*on_lock_wait)()) {
  ReplaceRuleFile([&rule](const ReadBytesAt& source,
                          LineWriter& writer) { RewriteLines(source, writer, rule); },
                  on_lock_wait);
}

}  // namespace rules
