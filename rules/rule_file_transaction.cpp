#include "rules/rule_file_transaction.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"

namespace rules {
namespace {

// The scratch names are fixed: under the directory lock only one run can own them, and the
// next run reads the state of an interrupted one off which of them exist, and nothing else.
// While the new text has its scratch name the commit point has not been passed; after it,
// only the backup-to-be is left.
const std::string kNewText(kNewTextFile);
const std::string kNewBackup(kNewBackupFile);
const std::string kBackup(kBackupFile);

// Fails the run with nothing changed and a line that tells the user what to do about `name`.
[[noreturn]] void Refuse(const std::string& name, const std::string& why,
                         const std::string& advice) {
  platform::Failure failure(why, name);
  failure.set_note(advice);
  throw failure;
}

// Which scratch names hold a file. Anything else under them is the user's, and so is a rule
// file that is a link to one of them: removing or renaming it would lose it.
struct Leftovers {
  bool new_text = false;
  bool new_backup = false;
};

Leftovers FindLeftovers(const std::string& rule_file) {
  Leftovers found;
  for (const std::string* name : {&kNewText, &kNewBackup}) {
    const platform::EntryKind kind = platform::KindOf(*name);
    if (kind == platform::EntryKind::kMissing) continue;
    if (kind != platform::EntryKind::kFile)
      Refuse(*name, "not a plain file",
             *name + " is not a plain file; move it away, then run again.");
    if (platform::LeadsTo(rule_file, *name))
      Refuse(rule_file, "a link to " + *name,
             rule_file + " is a link to " + *name + "; put that file in its place.");
    (name == &kNewText ? found.new_text : found.new_backup) = true;
  }
  return found;
}

// Older backups in every spelling: each will be replaced or removed, so none may be a
// directory. One that is the rule file under a second name may go: by then the backup-to-be
// holds the text.
std::vector<std::string> StaleBackups() {
  std::vector<std::string> stale = platform::FindAllSpellings(kBackupFile);
  for (const std::string& name : stale)
    if (platform::KindOf(name) == platform::EntryKind::kDirectory)
      Refuse(name, "a directory in the backup's place",
             name + " is a directory; move it away, then run again.");
  return stale;
}

// The backup-to-be becomes the backup. Older spellings go first: on a file system that
// ignores case, a spelling looked up after the rename may still answer for the entry that the
// rename replaced, so none is judged then. A crash between the two leaves the backup-to-be
// alone, which the next run installs. `installed` tells a caller that is interrupted where
// the former rule file stands.
void InstallBackup(const std::vector<std::string>& stale, bool& installed) {
  platform::RemoveThroughInterpreter(kBackup);
  for (const std::string& name : stale)
    if (name != kBackup) platform::RemoveFile(name);
  platform::ReplaceName(kNewBackup, kBackup);
  installed = true;
  // A rename between two names of one file does nothing: the scratch name would stay for good.
  if (platform::KindOf(kNewBackup) != platform::EntryKind::kMissing)
    platform::RemoveFile(kNewBackup);
  platform::SyncDirectory();
}

// The backup-to-be first, as alone it would stand for a passed commit point, and each removal
// made durable before the next. Finished once begun.
void RemoveScratchFiles() {
  const platform::TerminationHold hold;
  for (const std::string* name : {&kNewBackup, &kNewText}) {
    if (platform::KindOf(*name) == platform::EntryKind::kMissing) continue;
    platform::RemoveFile(*name);
    platform::SyncDirectory();
  }
}

// Puts the directory in the state that an interrupted run would have left had it finished
// (past its commit point) or never started (before it).
void FinishInterruptedRewrite(const std::string& rule_file) {
  const Leftovers left = FindLeftovers(rule_file);
  if (left.new_text) {
    RemoveScratchFiles();
  } else if (left.new_backup) {
    const platform::TerminationHold hold;
    bool installed = false;
    InstallBackup(StaleBackups(), installed);
  }
}

// Rethrows `failed` with a line for the user, as a Failure if it was no exception of ours.
[[noreturn]] void RethrowWithNote(const std::exception_ptr& failed, const std::string& note) {
  try {
    std::rethrow_exception(failed);
  } catch (platform::Failure& failure) {
    failure.set_note(note);
    throw;
  } catch (platform::TerminationRequest& request) {
    request.note = note;
    throw;
  } catch (const std::exception& other) {
    platform::Failure failure(other.what(), "rewrite");
    failure.set_note(note);
    throw failure;
  }
}

// Whatever stands under the scratch names is this run's: it began with neither. Whether
// everything went shows in the names left.
bool RollBack() noexcept {
  try {
    RemoveScratchFiles();
    return true;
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
  const std::string rule_file = platform::FindFile(kRuleFile);
  // Closed before the commit point: Windows replaces a file more readily when it is not open.
  std::optional<platform::InputFile> original(std::in_place, rule_file);
  FinishInterruptedRewrite(rule_file);
  platform::CheckTermination();  // one that came while the recovery ran
  const std::vector<std::string> stale = StaleBackups();
  try {
    platform::NewFile replacement(kNewText, *original);
    {
      const ReadBytesAt source = [&](char* buffer, std::size_t size, std::uint64_t offset) {
        return original->ReadAt(buffer, size, offset);
      };
      LineWriter writer([&](const char* data, std::size_t size) { replacement.Write(data, size); });
      pass(source, writer);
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
    if (!RollBack())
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
