#include "rules/ini_lines.h"

namespace rules {
namespace {

constexpr std::string_view kWhiteSpace = " \t\v\f";

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) + 1 - first);
}

std::optional<std::string_view> SectionName(std::string_view line) {
  const std::string_view text = TrimWhiteSpace(line);
  const std::size_t close = text.find(']');
  if (!text.starts_with('[') || close == std::string_view::npos) return std::nullopt;
  return TrimWhiteSpace(text.substr(1, close - 1));
}

std::string_view EntryKey(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return TrimWhiteSpace(line.substr(0, equals));
}

std::string_view EntryValue(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view value = line.substr(equals + 1);
  return TrimWhiteSpace(value.substr(0, value.find(';')));
}

}  // namespace rules
