#pragma once

#include <exception>
#include <string>

namespace platform {

// A failed operation: the system's text for what went wrong and where it happened.
// Every failure travels as this exception to the one trap, in app::RunProgram.
class Failure : public std::exception {
 public:
  Failure(std::string text, std::string place)
      : text_(std::move(text)), place_(std::move(place)), what_(text_ + " at " + place_) {}
  const std::string& text() const { return text_; }
  const std::string& place() const { return place_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string text_;
  std::string place_;
  std::string what_;
};

// Throws the failure the system reported for the last call (errno / GetLastError).
[[noreturn]] void ThrowSystemFailure(const std::string& place);

}  // namespace platform
