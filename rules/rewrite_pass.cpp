#include "rules/rewrite_pass.h"

#include <string>

namespace rules {
namespace {

void ForEachLine(const ReadBytesAt& source, const LineNote& each) {
  LineReader reader(source);
  std::string key;
  std::string_view read;
  while (reader.NextLine(read)) {
    const std::string_view line = TrimTrailingBlanks(read);
    each(RuleLine{line, MakeKey(line, key)});
  }
}

}  // namespace

void ReadLines(const ReadBytesAt& source, const LineNote& note) { ForEachLine(source, note); }

void RewriteLines(const ReadBytesAt& source, LineWriter& writer, const LineRule& rule) {
  ForEachLine(source, [&](const RuleLine& current) { writer.WriteLine(rule(current, writer)); });
}

void RewriteRuleFile(const LineRule& rule) {
  ReplaceRuleFile([&rule](const ReadBytesAt& source, LineWriter& writer) {
    RewriteLines(source, writer, rule);
  });
}

}  // namespace rules
