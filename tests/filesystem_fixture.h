#pragma once

// What the file-system tables share: a mounted file system for each test, game directories
// on it, whole runs of the program there, and what a run must leave.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/mounted_file_system.h"
#include "tests/pty_harness.h"

namespace filesystem_tests {

using mounted::Kind;
inline constexpr Kind kKinds[] = {Kind::kTmp, Kind::kExfat, Kind::kFat, Kind::kNtfs};

// The marker that `make filesystems` looks for to say what went untested.
inline constexpr std::string_view kNotTested = "FILE SYSTEM NOT TESTED";

// Mounts the test's file system in SetUp and unmounts it in TearDown. Where nothing can be
// mounted the test is skipped with kNotTested in its message; a mount that fails where it
// must work fails the test.
class OnFileSystem {
 protected:
  void MountFor(Kind kind);
  void UnmountAll() { file_system_.reset(); }
  mounted::MountedFileSystem& file_system() { return *file_system_; }

 private:
  std::unique_ptr<mounted::MountedFileSystem> file_system_;
};

// The current directory while it lives; the former one comes back, so that nothing holds
// the file system when it is unmounted.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& directory);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path former_;
};

// The names in `directory`, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& directory);

// Whether DOS takes both for one name: a to z folded to upper case, nothing else.
bool SameDosName(std::string_view a, std::string_view b);

// The files a rewrite must leave beside GAME.DAT: RULES.INI with `rules` and one backup,
// in whatever spelling, with `backup`.
testing::AssertionResult HoldsRulesAndBackup(const std::filesystem::path& directory,
                                             const std::string& rules, const std::string& backup);

// The keys of one whole run: the side, the mode, and the answers the mode asks for (Y or N
// for each of F1's questions, the choice for F2, none for F3).
struct Dialogue {
  const char* side_key;  // "a" or "s"
  std::string_view mode_key;
  std::string answers;
};

// What the run's rule makes of `rules`, worked out in memory.
std::string Rewritten(const Dialogue& dialogue, const std::string& rules);

// The real program in `directory` on the pseudo-terminal harness.
std::unique_ptr<pty::Session> StartProgram(const std::filesystem::path& directory);
// Types the dialogue up to its last key and waits until the program waits for that one.
testing::AssertionResult BringUp(pty::Session& session, const Dialogue& dialogue);
std::string_view LastKey(const Dialogue& dialogue);

struct ProgramRun {
  bool succeeded = false;  // said so and ended with code 0
  std::string transcript;  // the screen, for failure messages
};

// Waits for the end of a run whose last key went out.
ProgramRun Outcome(pty::Session& session);
// A whole run: started, brought up, the last key typed, its outcome.
ProgramRun RunProgram(const std::filesystem::path& directory, const Dialogue& dialogue);

// A small rule file with what each mode changes for either side; its last line has no
// line end, as the game's own. Sections that no mode changes make it `size` bytes at least.
std::string RuleFixture(std::size_t size = 0);

}  // namespace filesystem_tests
