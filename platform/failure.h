#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace platform {

// What went wrong, as far as a player can do something about it. The error trap turns it
// into one line that names the subject and says what to do (app/cause_lines.cpp).
enum class Cause {
  kUnknown,            // nothing more than the system's text and the place
  kMissing,            // subject: a file that is not there
  kFolderNotWritable,  // subject: the folder
  kReadOnlyDisk,       // subject: the folder
  kDiskFull,           // subject: the folder
  kQuotaExceeded,      // subject: the folder
  kUnchangeable,       // subject: a file marked immutable, append-only or read-only
  kInUse,              // subject: a file that another program holds open
  kUnreadable,         // subject: a file that is there but may not be read
  kNotPlainFile,       // subject: an entry under one of the program's own names
  kDirectoryInTheWay,  // subject: a directory where a backup will be replaced
  kLinkToScratch,      // subject: the rule file; detail: the scratch name it leads to
  kOtherUsersEntry,    // subject: an entry this user cannot remove; detail: its owner
  kEmptyRuleFile,      // subject: the rule file
  kLineTooLong,        // subject: the rule file; line_number()
  kLockHeld,           // subject: the folder
};

// A failed operation: the system's text for what went wrong and where it happened, and
// what of it a player can be told. Every failure travels as this exception to the one trap
// in app::RunProgram.
class Failure : public std::exception {
 public:
  Failure(const std::string& text, std::string place, Cause cause = Cause::kUnknown,
          std::string subject = {})
      : place_(std::move(place)),
        what_(text + " at " + place_),
        cause_(cause),
        subject_(std::move(subject)) {}
  const std::string& place() const { return place_; }
  const char* what() const noexcept override { return what_.c_str(); }

  Cause cause() const { return cause_; }
  const std::string& subject() const { return subject_; }
  // Filled in by a caller that knows the name where the failing code did not.
  void set_subject(std::string subject) { subject_ = std::move(subject); }
  const std::string& detail() const { return detail_; }
  void set_detail(std::string detail) { detail_ = std::move(detail); }
  std::size_t line_number() const { return line_number_; }
  void set_line_number(std::size_t line) { line_number_ = line; }

  // A line for the user beside the failure message, when the failure left something they
  // must know about (what was changed, where the former text now is); empty otherwise.
  const std::string& note() const { return note_; }
  void set_note(std::string note) { note_ = std::move(note); }

 private:
  std::string place_;
  std::string what_;
  Cause cause_;
  std::string subject_;
  std::string detail_;
  std::size_t line_number_ = 0;
  std::string note_;
};

// Throws the failure the system reported for the last call (errno / GetLastError).
[[noreturn]] void ThrowSystemFailure(const std::string& place);

}  // namespace platform
