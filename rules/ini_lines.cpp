/*
 * Cuts lines of the rule file into section name, key and value by finding the first delimiter and
 * trimming what lies beside it. The results are views into the caller's text, so they last only as
 * long as that text does.
 */
#include "rules/ini_lines.h"

#include <algorithm>

namespace rules {
namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view WithoutLeadingWhiteSpace(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
  text = WithoutLeadingWhiteSpace(text);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool SameInEitherCase(std::string_view a, std::string_view b) {
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, upper, upper);
}

std::optional<std::string_view> SectionName(std::string_view line) {
  const std::string_view text = WithoutLeadingWhiteSpace(line);
  if (!text.starts_with('[')) return std::nullopt;
  // The text starts with '[', so close is at least 1 and close - 1 cannot wrap. "[]" gives an
  // empty name, which still differs from nullopt.
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimWhiteSpace(text.substr(1, close - 1));
}

std::string_view EntryKey(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  // A ';' is not looked for here: ";Cost=5" has the key ";Cost".
  return TrimWhiteSpace(line.substr(0, equals));
}

std::string_view EntryValue(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view value = line.substr(equals + 1);
  // Without a ';' find returns npos and substr keeps the whole value.
  return TrimWhiteSpace(value.substr(0, value.find(';')));
}

}  // namespace rules
