#pragma once

// Directories and files for tests that run the program or the pass on real files; portable,
// so that the POSIX and the Windows suites share them.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace test_files {

// A fresh directory under the system's temporary directory, removed with all it holds
// when it goes, read-only parts included.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view label = "ruletwister-test");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The same, and the current directory while it lives; the former one is restored.
class EnteredScratchDirectory {
 public:
  explicit EnteredScratchDirectory(std::string_view label = "ruletwister-test");
  ~EnteredScratchDirectory();
  EnteredScratchDirectory(const EnteredScratchDirectory&) = delete;
  EnteredScratchDirectory& operator=(const EnteredScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return scratch_.path(); }

 private:
  ScratchDirectory scratch_;
  std::filesystem::path former_;
};

// Lines ending in CR LF, as a DOS text file holds them.
std::string DosText(const std::vector<std::string>& lines);
std::string DosText(std::initializer_list<std::string_view> lines);

// A whole file, in binary; both throw when the file cannot be written or read.
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);
std::string ReadBytes(const std::filesystem::path& file);

}  // namespace test_files
