// The causes a player meets on Windows, each made real under wine in a game folder of its
// own: the run fails with the line that names it and nothing changed or left, or goes
// through where nothing stands in its way; once the cause is gone, the next run succeeds.
// And the command interpreter that deletes the old backup: what it is handed, and that none
// of its words reach the player.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app/cause_lines.h"
#include "platform/failure.h"
#include "rules/rewrite_pass.h"
#include "tests/dialogue_texts.h"
#include "tests/file_names.h"
#include "tests/test_files.h"
#include "tests/windows_process.h"
#include "tests/windows_rewrite.h"

namespace {

namespace fs = std::filesystem;
namespace why = dialogue::why;

using file_names::kBackup;
using file_names::kLock;
using file_names::kRuleFile;
using test_files::WriteBytes;
using windows_process::OwnedHandle;
using windows_rewrite::DirectoryNames;
using windows_rewrite::FolderContents;
using windows_rewrite::FolderName;
using windows_rewrite::GameFolder;
using windows_rewrite::IsReadOnly;
using windows_rewrite::kFreeTent;
using windows_rewrite::kRewritten;
using windows_rewrite::kRules;
using windows_rewrite::kStaleBackup;
using windows_rewrite::ReadBytes;
using windows_rewrite::ScopedComspec;
using windows_rewrite::SetReadOnly;

// What stands in a run's way: the read-only attribute, or another program that holds the
// file open with the access and sharing it asked for, as the game (reading) or an editor
// (reading and writing) does.
enum class Obstacle { kReadOnly, kHeld };

constexpr DWORD kReading = GENERIC_READ;
constexpr DWORD kWriting = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kSharesReading = FILE_SHARE_READ;
constexpr DWORD kSharesWriting = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kSharesAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct CauseCase {
  const char* name;
  std::string file;
  Obstacle obstacle;
  DWORD access = 0;       // of the program that holds it
  DWORD share = 0;        // what that program shares
  std::string line = {};  // after "Fatal error!"; empty: the run goes through
};

void PrintTo(const CauseCase& test, std::ostream* out) { *out << test.name; }

const CauseCase kCauseCases[] = {
    // Its copies keep the attribute, and the next run meets them again.
    {"ReadOnlyRuleFile", kRuleFile, Obstacle::kReadOnly},
    // Beside a rule file that may be changed, a read-only backup is the player's protection.
    {"ReadOnlyBackup", kBackup, Obstacle::kReadOnly, 0, 0, why::WriteProtected(kBackup)},
    {"RuleFileReadSharingNothing", kRuleFile, Obstacle::kHeld, kReading, 0, why::InUse(kRuleFile)},
    {"RuleFileReadSharingReading", kRuleFile, Obstacle::kHeld, kReading, kSharesReading,
     why::InUse(kRuleFile)},
    {"RuleFileReadSharingWriting", kRuleFile, Obstacle::kHeld, kReading, kSharesWriting,
     why::InUse(kRuleFile)},
    // Shared deletion or not, a file that is open is not replaced (where deletes go the
    // classic way, as under wine).
    {"RuleFileReadSharingAll", kRuleFile, Obstacle::kHeld, kReading, kSharesAll,
     why::InUse(kRuleFile)},
    // No run reads a file while another program may write to it.
    {"RuleFileWrittenSharingAll", kRuleFile, Obstacle::kHeld, kWriting, kSharesAll,
     why::InUse(kRuleFile)},
    {"BackupReadSharingNothing", kBackup, Obstacle::kHeld, kReading, 0, why::InUse(kBackup)},
    {"BackupReadSharingReading", kBackup, Obstacle::kHeld, kReading, kSharesReading,
     why::InUse(kBackup)},
    {"BackupReadSharingWriting", kBackup, Obstacle::kHeld, kReading, kSharesWriting,
     why::InUse(kBackup)},
    {"BackupReadSharingAll", kBackup, Obstacle::kHeld, kReading, kSharesAll, why::InUse(kBackup)},
};

class CauseTable : public testing::TestWithParam<CauseCase> {};

TEST_P(CauseTable, NamedOnItsLineAndGoneWithIt) {
  const CauseCase& test = GetParam();
  const bool read_only_rule_file = test.obstacle == Obstacle::kReadOnly && test.file == kRuleFile;
  const GameFolder folder;
  WriteBytes(kRuleFile, kRules);
  WriteBytes(kBackup, kStaleBackup);
  if (test.obstacle == Obstacle::kReadOnly) SetReadOnly(test.file, true);
  const auto before = FolderContents();
  OwnedHandle holder;
  if (test.obstacle == Obstacle::kHeld) {
    holder = OwnedHandle(CreateFileA(test.file.c_str(), test.access, test.share, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());
  }

  std::optional<std::string> line;
  std::string note;
  try {
    rules::RewriteRuleFile(kFreeTent);
  } catch (const platform::Failure& failure) {
    line = app::CauseLine(failure);
    note = failure.note();
  }
  holder = OwnedHandle();  // the holder's end: what the run left can be read now

  if (test.line.empty()) {
    EXPECT_EQ(line, std::nullopt);
    EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
    EXPECT_EQ(ReadBytes(kBackup), kRules);
    EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
  } else {
    EXPECT_EQ(line, test.line);
    EXPECT_EQ(note, "") << "nothing was changed, so there is nothing to tell of";
    EXPECT_TRUE(FolderContents() == before);
  }
  EXPECT_EQ(IsReadOnly(kRuleFile), read_only_rule_file);
  EXPECT_EQ(IsReadOnly(kBackup), test.obstacle == Obstacle::kReadOnly);

  // The cause gone, as the player would remove it; a read-only rule file needs nothing.
  if (test.obstacle == Obstacle::kReadOnly && !read_only_rule_file) SetReadOnly(test.file, false);
  ASSERT_NO_THROW(rules::RewriteRuleFile(kFreeTent));
  EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
  EXPECT_EQ(ReadBytes(kBackup), test.line.empty() ? kRewritten : kRules);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
  EXPECT_EQ(IsReadOnly(kRuleFile), read_only_rule_file);
  EXPECT_EQ(IsReadOnly(kBackup), read_only_rule_file);
}

INSTANTIATE_TEST_SUITE_P(Windows, CauseTable, testing::ValuesIn(kCauseCases),
                         [](const testing::TestParamInfo<CauseCase>& info) {
                           return std::string(info.param.name);
                         });

// The folders of causes that take a file system of their own, which
// tests/windows_file_systems.sh mounts as root and names in these variables; elsewhere the
// tests below skip.
std::optional<fs::path> FolderFrom(const char* variable) {
  char value[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableA(variable, value, sizeof value);
  if (length == 0 || length >= sizeof value) return std::nullopt;
  return fs::path(std::string(value, length));
}

// The current directory while it lives.
class EnteredFolder {
 public:
  explicit EnteredFolder(const fs::path& folder) : former_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~EnteredFolder() { fs::current_path(former_); }
  EnteredFolder(const EnteredFolder&) = delete;
  EnteredFolder& operator=(const EnteredFolder&) = delete;

 private:
  fs::path former_;
};

// A run that fails with `line` and leaves the current folder as it was.
void ExpectRefusedWith(const std::string& line) {
  const auto before = FolderContents();
  try {
    rules::RewriteRuleFile(kFreeTent);
    ADD_FAILURE() << "the run went through";
  } catch (const platform::Failure& failure) {
    EXPECT_EQ(app::CauseLine(failure), line) << failure.what();
    EXPECT_EQ(failure.note(), "");
  }
  EXPECT_TRUE(FolderContents() == before);
}

void ExpectRewritten() {
  ASSERT_NO_THROW(rules::RewriteRuleFile(kFreeTent));
  EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
  EXPECT_EQ(ReadBytes(kBackup), kRules);
}

TEST(FileSystemCause, AFullDiskIsNamedAndTheRunAfterSpaceWasFreedSucceeds) {
  const std::optional<fs::path> full = FolderFrom("RULETWISTER_TEST_FULL_DISK");
  if (!full) GTEST_SKIP() << "FILE SYSTEM NOT TESTED: a full disk (mounted as root)";
  const EnteredFolder entered(*full);
  const ScopedComspec comspec(windows_rewrite::SystemCommandInterpreter());
  WriteBytes(kRuleFile, kRules);
  WriteBytes(kBackup, kStaleBackup);
  {
    const OwnedHandle filler(CreateFileA("FILLER", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(filler.valid());
    const std::string block(4096, 'x');
    for (std::size_t size = block.size(); size > 0; size /= 8) {
      DWORD written = 0;
      while (WriteFile(filler.get(), block.data(), static_cast<DWORD>(size), &written, nullptr) &&
             written == size) {
      }
    }
  }
  ExpectRefusedWith(why::DiskFull(FolderName()));
  fs::remove("FILLER");
  ExpectRewritten();
  fs::remove(kRuleFile);
  fs::remove(kBackup);
}

// wine answers a write to a read-only mount as a refusal of access, where a write-protected
// disk on Windows answers that it is one: the same files where they may be written are the
// cause removed.
TEST(FileSystemCause, AFolderThatMayNotBeWrittenIsNamedAndTheSameFilesWritableAreRewritten) {
  const std::optional<fs::path> read_only = FolderFrom("RULETWISTER_TEST_READ_ONLY");
  const std::optional<fs::path> writable = FolderFrom("RULETWISTER_TEST_READ_ONLY_SOURCE");
  if (!read_only || !writable) GTEST_SKIP() << "FILE SYSTEM NOT TESTED: a read-only mount";
  const ScopedComspec comspec(windows_rewrite::SystemCommandInterpreter());
  {
    const EnteredFolder entered(*writable);
    WriteBytes(kRuleFile, kRules);
    WriteBytes(kBackup, kStaleBackup);
  }
  {
    const EnteredFolder entered(*read_only);
    ExpectRefusedWith(why::NotWritable(FolderName()));
  }
  const EnteredFolder entered(*writable);
  ExpectRewritten();
  fs::remove(kRuleFile);
  fs::remove(kBackup);
}

// Sets an environment variable for the test's length.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableA(name_, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableA(name_, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

// The interpreter runs without a console, with the null device for its input and output, and
// inherits nothing: not the lock, not a handle that this process made inheritable. What it
// says goes nowhere, and the rename replaces the backup all the same.
TEST(Interpreter, GetsNothingOfTheProgramsAndSaysNothingToThePlayer) {
  const test_files::ScratchDirectory reports("ruletwister-interpreter");
  const std::string report = (reports.path() / "report").string();
  const ScopedVariable report_variable("RULETWISTER_TEST_INTERPRETER_REPORT", report);
  const GameFolder folder;
  const ScopedComspec comspec(windows_process::FakeInterpreterPath().string());
  WriteBytes(kRuleFile, kRules);
  WriteBytes(kBackup, kStaleBackup);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const std::string own = (reports.path() / "INHERITABLE").string();
  const OwnedHandle inherited(CreateFileA(own.c_str(), GENERIC_WRITE, 0, &inheritable,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(inherited.valid());

  ASSERT_NO_THROW(rules::RewriteRuleFile(kFreeTent));

  ASSERT_TRUE(fs::exists(report)) << "the interpreter was not started";
  const std::string said = test_files::ReadBytes(report);
  EXPECT_NE(said.find("input device\r\noutput device\r\nerrors device\r\nconsole no\r\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("holds "), std::string::npos) << said;
  EXPECT_NE(said.find(" /C IF EXIST " + kBackup + " DEL " + kBackup + "\r\n"), std::string::npos)
      << said;
  EXPECT_EQ(ReadBytes(kRuleFile), kRewritten);
  EXPECT_EQ(ReadBytes(kBackup), kRules);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{kBackup, kRuleFile}));
  EXPECT_FALSE(fs::exists(kLock));
}

}  // namespace
