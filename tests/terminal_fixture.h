#pragma once

// Game directories for whole-program tests, and the dialogue texts the program shows.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/dialogue_texts.h"
#include "tests/folder_snapshot.h"
#include "tests/pty_harness.h"
#include "tests/test_files.h"

namespace fixture {

// A fresh directory that is removed with all it holds when the test ends.
class GameDirectory {
 public:
  GameDirectory() = default;
  // One named as a player's is, inside the scratch directory, for texts that name it.
  explicit GameDirectory(const std::string& name);
  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, std::string_view bytes) const;
  // A game directory the probe passes: this rule file and an empty GAME.DAT.
  void MakeGame(std::string_view rules) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  std::vector<std::string> Names() const;  // sorted

 private:
  test_files::ScratchDirectory scratch_{"ruletwister-pty"};
  std::filesystem::path path_ = scratch_.path();
};

// What the game directory holds, down to the identity of each file.
using DirectoryState = test_files::FolderSnapshot;
DirectoryState StateOf(const GameDirectory& directory);

using dialogue::DosText;

// A launch of the built program in `directory`.
pty::Launch LaunchIn(const GameDirectory& directory, std::string term = "xterm-256color");

// The program's built path.
std::filesystem::path Program();

// `launch` under strace, with `options` (its -o and -e settings) in force.
pty::Launch UnderStrace(pty::Launch launch, const std::vector<std::string>& options);

// `launch` as the user and group given, with no further groups: for a test run as root, a
// player without root's rights.
pty::Launch AsUser(pty::Launch launch, unsigned user, unsigned group);

// The text of F1, F2, F3 from different terminals.
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kF2 = "\x1bOQ";
inline constexpr std::string_view kF3 = "\x1bOR";
inline constexpr std::string_view kEsc = "\x1b";

using dialogue::kAborted;
using dialogue::kBanner;
using dialogue::kSelect;
using dialogue::kSidePrompt;
using dialogue::MenuLines;
using dialogue::NotFoundLines;
using dialogue::StartLines;

// Joins lists of lines.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts);

}  // namespace fixture
