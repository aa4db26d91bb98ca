#pragma once

// A game folder for the Windows suite's rewrites, run in this process: the texts, the rule
// they are rewritten with, the command interpreter set for a test, and what the folder holds.

#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "rules/rewrite_pass.h"
#include "tests/test_files.h"

namespace windows_rewrite {

namespace fs = std::filesystem;

inline const std::string kRules = "[TENT]\r\nCost=100  \r\nPower=10\r\n";
inline const std::string kRewritten = "[TENT]\r\nCost=0\r\nPower=10\r\n";
inline const std::string kStaleBackup = "an older backup\r\n";

// The rule the tests rewrite with: the cost line becomes free. A second run changes nothing.
inline const rules::LineRule kFreeTent = [](const rules::RuleLine& current,
                                            rules::LineWriter&) -> std::string_view {
  return current.key == "COST=100" ? "Cost=0" : current.line;
};

// Sets COMSPEC for the test's length; no value removes it.
class ScopedComspec {
 public:
  explicit ScopedComspec(const std::optional<std::string>& value) {
    char buffer[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableA("COMSPEC", buffer, sizeof buffer);
    if (length > 0 && length < sizeof buffer) former_ = std::string(buffer, length);
    SetEnvironmentVariableA("COMSPEC", value ? value->c_str() : nullptr);
  }
  ~ScopedComspec() { SetEnvironmentVariableA("COMSPEC", former_ ? former_->c_str() : nullptr); }
  ScopedComspec(const ScopedComspec&) = delete;
  ScopedComspec& operator=(const ScopedComspec&) = delete;

 private:
  std::optional<std::string> former_;
};

inline std::string SystemCommandInterpreter() {
  char directory[MAX_PATH];
  const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
  return std::string(directory, length) + "\\cmd.exe";
}

// No value when there is no such file.
inline std::optional<std::string> ReadBytes(const std::string& name) {
  if (!fs::is_regular_file(name)) return std::nullopt;
  return test_files::ReadBytes(name);
}

inline std::set<std::string> DirectoryNames() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

inline bool IsReadOnly(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

inline void SetReadOnly(const std::string& name, bool read_only) {
  SetFileAttributesA(name.c_str(), read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

// Each name of the current folder with its text ("/" for a folder) and whether it is
// read-only: what a run that changed nothing leaves as it found it.
struct Entry {
  std::string text;
  bool read_only;
  bool operator==(const Entry&) const = default;
};
inline std::map<std::string, Entry> FolderContents() {
  std::map<std::string, Entry> contents;
  for (const std::string& name : DirectoryNames())
    contents[name] = {fs::is_directory(name) ? "/" : test_files::ReadBytes(name), IsReadOnly(name)};
  return contents;
}

// A game folder, the current directory while it lives, with the system's interpreter set;
// its name is short enough that the lines which name it hold it whole.
// Its read-only files lose the attribute at the end, so that the folder can go.
class GameFolder {
 public:
  GameFolder() = default;
  ~GameFolder() {
    for (const std::string& name : DirectoryNames())
      if (IsReadOnly(name)) SetReadOnly(name, false);
  }
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;
  const fs::path& path() const { return directory_.path(); }

 private:
  const test_files::EnteredScratchDirectory directory_{"game"};
  const ScopedComspec comspec_{SystemCommandInterpreter()};
};

// The folder's own name, as the lines that name a folder give it.
inline std::string FolderName() { return fs::current_path().filename().string(); }

}  // namespace windows_rewrite
