#pragma once

#include <exception>
#include <string>

namespace platform {

// A failed operation: the system's text for what went wrong and where it happened.
// Every failure travels as this exception to the one trap in app::RunProgram.
class Failure : public std::exception {
 public:
  Failure(const std::string& text, std::string place)
      : place_(std::move(place)), what_(text + " at " + place_) {}
  const std::string& place() const { return place_; }
  const char* what() const noexcept override { return what_.c_str(); }

  // A line for the user beside the failure message, when the failure left something they
  // must know about; empty otherwise.
  const std::string& note() const { return note_; }
  void set_note(std::string note) { note_ = std::move(note); }

 private:
  std::string place_;
  std::string what_;
  std::string note_;
};

// Throws the failure the system reported for the last call (errno / GetLastError).
[[noreturn]] void ThrowSystemFailure(const std::string& place);

}  // namespace platform
