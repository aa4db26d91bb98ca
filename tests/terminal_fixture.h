#pragma once

// Game directories for whole-program tests, and the dialogue texts the program shows.

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/pty_harness.h"

namespace fixture {

// A fresh directory that is removed with all it holds when the test ends.
class GameDirectory {
 public:
  GameDirectory();
  ~GameDirectory();
  GameDirectory(const GameDirectory&) = delete;
  GameDirectory& operator=(const GameDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, std::string_view bytes) const;
  // A game directory the probe passes: this rule file and an empty GAME.DAT.
  void MakeGame(std::string_view rules) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  std::vector<std::string> Names() const;  // sorted

 private:
  std::filesystem::path path_;
};

// What a directory holds, down to the identity of each file, so that a test can tell that a
// run left it alone (not even rewritten with the same bytes).
struct FileState {
  bool is_directory = false;
  std::string bytes;
  ino_t inode = 0;
  long long modified_ns = 0;
  bool operator==(const FileState&) const = default;
};
void PrintTo(const FileState& file, std::ostream* out);
using DirectoryState = std::map<std::string, FileState>;
DirectoryState StateOf(const GameDirectory& directory);

// Lines ending in CR LF, as a DOS text file holds them.
std::string DosText(std::initializer_list<std::string_view> lines);
std::string DosText(const std::vector<std::string>& lines);

// A launch of the built program in `directory`.
pty::Launch LaunchIn(const GameDirectory& directory, std::string term = "xterm-256color");

// The program's built path.
std::filesystem::path Program();

// The text of F1, F2, F3 from different terminals.
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kF2 = "\x1bOQ";
inline constexpr std::string_view kF3 = "\x1bOR";
inline constexpr std::string_view kEsc = "\x1b";

// The screen lines from the banner to the one before the side prompt.
std::vector<std::string> StartLines();
inline constexpr std::string_view kBanner = " C&C Red Alert - RULES.INI Ruletwister v1.0 ";
inline constexpr std::string_view kSidePrompt = "- Are you (A)llied or (S)oviet? ";
// The screen lines after the answered side prompt, up to the one before "Select: ".
std::vector<std::string> MenuLines();
inline constexpr std::string_view kSelect = "Select: ";
// The lines that a missing probed file leaves after the publication line.
std::vector<std::string> NotFoundLines(const std::string& file);
inline constexpr std::string_view kAborted = "*** Program aborted!";

// Joins lists of lines.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts);

}  // namespace fixture
