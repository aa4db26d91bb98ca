#pragma once

#include <optional>
#include <string_view>

namespace rules {

// A line of the rule file as the game reads it. The game trims white space (blank, tab,
// vertical tab, form feed; a line holds no CR or LF) off both ends of a line, of a section's
// name, and of an entry's key and value.

std::string_view TrimWhiteSpace(std::string_view text);

// Whether two texts are the same but for the case of a to z.
bool SameInEitherCase(std::string_view a, std::string_view b);

// The name of the section that `line` opens, or nothing: a section line, with its leading
// white space removed, begins with '[' and holds a ']'. The name is what stands between the
// '[' and the first ']', trimmed; anything after the ']' is ignored.
std::optional<std::string_view> SectionName(std::string_view line);

// An entry's key: the text before the first '=', trimmed; empty for a line without '='.
std::string_view EntryKey(std::string_view line);

// An entry's value: the text after the first '=', up to a ';' that starts a comment,
// trimmed; empty for a line without '='.
std::string_view EntryValue(std::string_view line);

}  // namespace rules
