#pragma once

#include <cstdint>
#include <utility>

namespace platform {

// One open file or directory of the system's (a descriptor, a HANDLE), closed when its owner
// goes, however it goes: no path, failed or not, leaves one open.
class OwnedHandle {
 public:
  // What no open handle is: no descriptor is negative, and INVALID_HANDLE_VALUE is -1.
  static constexpr std::intptr_t kNone = -1;

  OwnedHandle() = default;
  explicit OwnedHandle(std::intptr_t handle) : handle_(handle) {}
  ~OwnedHandle() { Close(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }

  std::intptr_t get() const { return handle_; }
  bool is_open() const { return handle_ != kNone; }
  // Hands the handle to another owner, such as a stream that closes it itself.
  std::intptr_t Release() { return std::exchange(handle_, kNone); }

  // Closes it now; false when the system reported a failure, which for a file being written
  // may be the first news of a failed write. Closed either way.
  bool Close() noexcept;

 private:
  std::intptr_t handle_ = kNone;
};

}  // namespace platform
