#include "rules/rewrite_pass.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"

namespace rules {
namespace {

// The rewrite's own names, fixed: under the directory lock only one run can own them, and
// the next run reads the state of an interrupted one off which of them exist. While the new
// text has its temporary name the commit point has not been passed; after it, only the
// backup-to-be is left.
const std::string kNewText = std::string(kRuleFile) + ".ruletwister-new";
const std::string kNewBackup = std::string(kBackupFile) + ".ruletwister-new";
const std::string kBackup(kBackupFile);

[[noreturn]] void Refuse(const std::string& why, const std::string& name) {
  throw platform::Failure(why, name);
}

// Older backups in every spelling: each will be replaced or removed, so none may be a
// directory or the very file that is read.
std::vector<std::string> StaleBackups(const platform::InputFile& rule_file) {
  std::vector<std::string> stale = platform::FindAllSpellings(kBackupFile);
  for (const std::string& name : stale) {
    if (platform::KindOf(name) == platform::EntryKind::kDirectory)
      Refuse("a directory stands in the backup's place", name);
    if (rule_file.IsNamed(name)) Refuse("the backup is the rule file itself", name);
  }
  return stale;
}

// The backup-to-be becomes the backup, and older spellings of it go. On a file system that
// ignores case, an older spelling may now name the new backup itself: that one stays.
// `installed` tells a caller that is interrupted where the former rule file stands.
void InstallBackup(const std::vector<std::string>& stale, bool& installed) {
  platform::RemoveThroughInterpreter(kBackup);
  platform::ReplaceName(kNewBackup, kBackup);
  installed = true;
  for (const std::string& name : stale)
    if (name != kBackup && !platform::SameEntry(name, kBackup)) platform::RemoveFile(name);
  platform::SyncDirectory();
}

// Whether the backup-to-be left before a commit point is provably a second name or a copy,
// maybe cut short, of the rule file: only then may it go.
bool IsOwnBackupOf(const std::string& rule_file) {
  if (platform::SameEntry(kNewBackup, rule_file)) return true;
  if (platform::KindOf(kNewBackup) != platform::EntryKind::kFile) return false;
  platform::InputFile copy(kNewBackup);
  platform::InputFile original(rule_file);
  std::vector<char> copied(1 << 16);
  std::vector<char> read(1 << 16);
  for (;;) {
    const std::size_t size = copy.Read(copied.data(), copied.size());
    if (size == 0) return true;
    for (std::size_t have = 0; have < size;) {
      const std::size_t more = original.Read(read.data() + have, size - have);
      if (more == 0) return false;
      have += more;
    }
    if (!std::equal(copied.begin(), copied.begin() + static_cast<std::ptrdiff_t>(size),
                    read.begin()))
      return false;
  }
}

// Puts the directory in the state that an interrupted run would have left had it finished
// (past its commit point) or never started (before it).
void FinishInterruptedRewrite() {
  const bool new_text = platform::KindOf(kNewText) != platform::EntryKind::kMissing;
  const bool new_backup = platform::KindOf(kNewBackup) != platform::EntryKind::kMissing;
  const std::string rule_file = platform::FindFile(kRuleFile);
  if (new_text) {
    if (platform::KindOf(kNewText) != platform::EntryKind::kFile ||
        platform::InputFile(kNewText).IsNamed(rule_file))
      Refuse("not a file this program left", kNewText);
    // The backup-to-be first: alone, it would mean the commit point was passed.
    if (new_backup) {
      if (!IsOwnBackupOf(rule_file)) Refuse("not a file this program left", kNewBackup);
      platform::RemoveFile(kNewBackup);
    }
    platform::RemoveFile(kNewText);
    platform::SyncDirectory();
  } else if (new_backup) {
    bool installed = false;
    InstallBackup(StaleBackups(platform::InputFile(rule_file)), installed);
  }
}

// Rethrows `failed` with a line for the user, as a Failure if it was none.
[[noreturn]] void RethrowWithNote(const std::exception_ptr& failed, const std::string& note) {
  try {
    std::rethrow_exception(failed);
  } catch (platform::Failure& failure) {
    failure.set_note(note);
    throw;
  } catch (const std::exception& other) {
    platform::Failure failure(other.what(), "rewrite");
    failure.set_note(note);
    throw failure;
  }
}

// Removes what the steps before the commit point made, the backup-to-be first, and only
// what is provably this run's. Whether everything went shows in the names left.
bool RollBack(bool new_text_made, const std::string& rule_file) noexcept {
  try {
    if (platform::KindOf(kNewBackup) != platform::EntryKind::kMissing && IsOwnBackupOf(rule_file))
      platform::RemoveFile(kNewBackup);
    if (new_text_made) platform::RemoveFile(kNewText);
    return platform::KindOf(kNewBackup) == platform::EntryKind::kMissing &&
           platform::KindOf(kNewText) == platform::EntryKind::kMissing;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The new text is complete and durable under a name of its own, and the rule file has a
// second name, before one rename puts the new text in the rule file's place: the rule file
// exists and is whole at every moment, old until that rename, new after it.
void ReplaceRuleFile(const TextPass& pass) {
  const platform::DirectoryLock lock;
  FinishInterruptedRewrite();

  const std::string rule_file = platform::FindFile(kRuleFile);
  // Closed before the commit point: Windows replaces a file more readily when it is not open.
  std::optional<platform::InputFile> original(std::in_place, rule_file);
  const std::vector<std::string> stale = StaleBackups(*original);
  bool new_text_made = false;
  try {
    platform::NewFile replacement(kNewText, *original);
    new_text_made = true;
    {
      LineReader reader(
          [&](char* buffer, std::size_t size) { return original->Read(buffer, size); });
      LineWriter writer([&](const char* data, std::size_t size) { replacement.Write(data, size); });
      pass(reader, writer);
      writer.Flush();
    }
    replacement.Finish();
    platform::LinkOrCopy(*original, kNewBackup);
    original.reset();
    platform::SyncDirectory();
    platform::CheckTermination();
    // From the commit point on, the run ends by saying how it went.
    platform::HoldTermination();
    platform::ReplaceName(kNewText, rule_file);
  } catch (...) {
    if (!RollBack(new_text_made, rule_file))
      RethrowWithNote(std::current_exception(),
                      rule_file + " is as it was; the next run removes what this one left.");
    throw;
  }

  bool installed = false;
  try {
    InstallBackup(stale, installed);
  } catch (...) {
    const std::exception_ptr failed = std::current_exception();
    const std::string& former = installed ? kBackup : kNewBackup;
    try {
      platform::ReplaceName(former, rule_file);
    } catch (...) {
      RethrowWithNote(failed, rule_file + " as it was is now " + former +
                                  (installed ? "." : "; the next run renames it."));
    }
    throw;
  }
}

}  // namespace rules
