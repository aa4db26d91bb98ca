#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The name under which a file stands in the current directory, matched regardless of case
// as DOS matches names; the exact name wins. A missing file keeps the name asked for.
std::string FindFile(std::string_view name);

// Opens a file for reading and closes it at once: fails unless it is a readable plain file.
void ProbeFile(std::string_view name);

class InputFile {
 public:
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `size` bytes; 0 at the end of the file.
  std::size_t Read(char* buffer, std::size_t size);

 private:
  friend class ReplacementFile;
  std::intptr_t handle_;
  std::string name_;
};

// A new file beside `original`, created exclusively with the original's permissions, that
// is removed again when destroyed unless Keep() was called after it took its final name.
class ReplacementFile {
 public:
  explicit ReplacementFile(const InputFile& original);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void Write(const char* data, std::size_t size);
  // Makes the content durable and closes the file.
  void Finish();
  const std::string& name() const { return name_; }
  void Keep() { kept_ = true; }

 private:
  std::intptr_t handle_;
  std::string name_;
  std::uint64_t written_ = 0;  // bytes so far
  bool kept_ = false;
};

// Older backups of that name (any letter case) moved out of the way, so that a rewrite that
// fails later can put them back. One that cannot be moved stays in the way, and the
// rewrite fails on it.
class StaleBackups {
 public:
  explicit StaleBackups(std::string_view name);
  ~StaleBackups();
  StaleBackups(const StaleBackups&) = delete;
  StaleBackups& operator=(const StaleBackups&) = delete;
  // Deletes them once the new names stand; whether it could is not looked at.
  void Discard() noexcept;

 private:
  void PutBack() noexcept;
  std::vector<std::pair<std::string, std::string>> moved_;  // name, name aside
};

// Renames, failing when a file of the new name exists.
void RenameNoReplace(const std::string& from, std::string_view to);

// Best-effort rename back, for undoing a step of a failed rewrite.
void UndoRename(const std::string& renamed, const std::string& original) noexcept;

// Makes the directory's new names durable.
void SyncDirectory();

// Test seam: the Nth file operation counted from this call fails as if the system had
// refused it; 0 fails none.
void FailFileOperation(int n);
// File operations counted since the last FailFileOperation call.
int FileOperationsCounted();

}  // namespace platform
