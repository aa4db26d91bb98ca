/*
 * Turns a platform failure into one line of advice for the player. CauseLine builds the lines that
 * need a second value itself and finds others in a table of the text around the subject. Both ways
 * end in Line, which measures the fixed text first and gives the name only the columns left over.
 */
#include "app/cause_lines.h"

#include <cstddef>
#include <string_view>

namespace app {
namespace {

using platform::Cause;

constexpr std::size_t kWidth = 79;

// Each line as the text before the subject and the text after it; the few with a second
// value say so where they are built.
struct CauseText {
  Cause cause;
  std::string_view before;
  std::string_view after;
};

// The search stops at the first match, so a second row for the same cause would have no effect.
// Longer wording here leaves fewer columns for the name.
constexpr CauseText kCauseTexts[] = {
    {Cause::kMissing, "", " is missing; put it back, then run again."},
    {Cause::kFolderNotWritable, "You may not write in ", "; get write access, then run again."},
    {Cause::kReadOnlyDisk, "", " is on a read-only disk; copy the game to another one."},
    {Cause::kDiskFull, "The disk of ", " is full; free some space, then run again."},
    {Cause::kQuotaExceeded, "Your disk quota for ", " is used up; free some space first."},
    {Cause::kUnchangeable, "", " is write-protected; remove the protection, then run again."},
    {Cause::kInUse, "", " is open in another program (the game?); close it first."},
    {Cause::kUnreadable, "", " is there, but you may not read it; get read access first."},
    {Cause::kNotPlainFile, "", " is not a plain file; move it away, then run again."},
    {Cause::kDirectoryInTheWay, "", " is a directory; move it away, then run again."},
    {Cause::kEmptyRuleFile, "", " is empty; put the game's rule file in its place."},
    {Cause::kLockHeld, "Another run or program holds ", "; let it end, then run again."},
};

// `name` shortened from the front so that `room` columns hold it; a path's end says most.
std::string Fitted(const std::string& name, std::size_t room) {
  constexpr std::string_view kCut = "...";
  if (name.size() <= room) return name;
  // No part of the name fits beside the dots here, and the subtraction below relies on `room`
  // being larger than the cut mark.
  if (room <= kCut.size()) return std::string(kCut.substr(0, room));
  // With a room of 10, a name of 15 bytes keeps its last 7 after the three dots.
  return std::string(kCut) + name.substr(name.size() - (room - kCut.size()));
}

std::string Line(std::string_view before, const std::string& subject, std::string_view after) {
  const std::size_t fixed = before.size() + after.size();
  // The sizes are unsigned, so fixed text of 79 bytes or more must give 0 instead of wrapping
  // round. The text for a full disk takes 12 + 42 bytes and leaves 25 for the name.
  const std::size_t room = fixed < kWidth ? kWidth - fixed : 0;
  return std::string(before) + Fitted(subject, room) + std::string(after);
}

}  // namespace

std::string CauseLine(const platform::Failure& failure) {
  const std::string& subject = failure.subject();
  switch (failure.cause()) {
    case Cause::kMissing: return {};
    case Cause::kUnknown: return Line("", failure.what(), ".");
    case Cause::kLinkToScratch:
      // The link's own name counts as fixed text here; only the name it points to is shortened.
      return Line(subject + " is a link to ", failure.detail(), "; put that file in its place.");
    case Cause::kOtherUsersEntry:
      return Line("", subject,
                  " belongs to " + failure.detail() + "; only they or root can remove it.");
    case Cause::kLineTooLong:
      return Line("Line " + std::to_string(failure.line_number()) + " of ", subject,
                  " is longer than 32767 bytes; shorten it, then run again.");
    default: break;
  }
  for (const CauseText& text : kCauseTexts)
    if (text.cause == failure.cause()) return Line(text.before, subject, text.after);
  // A cause with neither a case nor a row still gets a line, made from the failure's own text.
  return Line("", failure.what(), ".");
}

}  // namespace app
