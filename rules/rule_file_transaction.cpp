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

// Fails the run with nothing changed, for the entry `name` that stands in its way.
[[noreturn]] void Refuse(platform::Cause cause, const std::string& name, const std::string& why,
                         const std::string& detail = {}) {
  platform::Failure failure(why, name, cause, name);
  failure.set_detail(detail);
  throw failure;
}

// Which scratch names hold a file. Anything else under them is the user's, and so is a rule
// file that is a link to one of them: removing or renaming it would lose it. One that this
// user could not remove would make every later run fail the same way: it is refused now.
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
      Refuse(platform::Cause::kNotPlainFile, *name, "not a plain file");
    if (platform::LeadsTo(rule_file, *name))
      Refuse(platform::Cause::kLinkToScratch, rule_file, "a link to " + *name, *name);
    platform::CheckRemovable(*name);
    (name == &kNewText ? found.new_text : found.new_backup) = true;
  }
  return found;
}

// Older backups in every spelling: each will be replaced or removed, so none may be a
// directory or an entry this user cannot remove. One that is the rule file under a second
// name may go: by then the backup-to-be holds the text.
std::vector<std::string> StaleBackups() {
  std::vector<std::string> stale = platform::FindAllSpellings(kBackupFile);
  for (const std::string& name : stale) {
    if (platform::KindOf(name) == platform::EntryKind::kDirectory)
      Refuse(platform::Cause::kDirectoryInTheWay, name, "a directory in the backup's place");
    platform::CheckRemovable(name);
  }
  return stale;
}

// A change of names can report a failure and have taken effect all the same, as on a file
// system that dies right after it: the name that the change takes away tells. Where even
// that cannot be read, the failure stands.
bool NameGone(const std::string& name) noexcept {
  try {
    return platform::KindOf(name) == platform::EntryKind::kMissing;
  } catch (...) {
    return false;
  }
}

void Rename(const std::string& from, const std::string& to) {
  try {
    platform::ReplaceName(from, to);
  } catch (...) {
    if (!NameGone(from)) throw;
  }
}

void Remove(const std::string& name) {
  try {
    platform::RemoveFile(name);
  } catch (...) {
    if (!NameGone(name)) throw;
  }
}

// The backup-to-be becomes the backup. Older spellings go first: on a file system that
// ignores case, a spelling looked up after the rename may still answer for the entry that the
// rename replaced, so none is judged then. A crash between the two leaves the backup-to-be
// alone, which the next run installs.
void InstallBackup(const std::vector<std::string>& stale) {
  platform::RemoveThroughInterpreter(kBackup);
  for (const std::string& name : stale)
    if (name != kBackup) Remove(name);
  Rename(kNewBackup, kBackup);
  // A rename between two names of one file does nothing: the scratch name would stay for good.
  if (platform::KindOf(kNewBackup) != platform::EntryKind::kMissing) Remove(kNewBackup);
  platform::SyncDirectory();
}

// The backup-to-be first, as alone it would stand for a passed commit point, and each removal
// made durable before the next. Finished once begun.
void RemoveScratchFiles() {
  const platform::TerminationHold hold;
  for (const std::string* name : {&kNewBackup, &kNewText}) {
    if (platform::KindOf(*name) == platform::EntryKind::kMissing) continue;
    Remove(*name);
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
    InstallBackup(StaleBackups());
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

// What a failure before the commit point, or of the commit itself, left: the names tell,
// as they tell the next run's recovery. A rename can report a failure and have taken effect.
enum class Commit { kNotMade, kMade, kUnknown };

Commit CommitState() noexcept {
  try {
    return platform::KindOf(kNewText) == platform::EntryKind::kMissing ? Commit::kMade
                                                                       : Commit::kNotMade;
  } catch (...) {
    return Commit::kUnknown;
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

// After an undo past the commit point, what the note says of an older backup that the run
// found: replaced by the backup-to-be, removed, or, where that cannot be told, maybe gone.
// Nothing when it is still there.
std::string OlderBackupNote(const std::vector<std::string>& stale, bool installed) noexcept {
  try {
    if (stale.empty() || (!installed && !platform::FindAllSpellings(kBackupFile).empty()))
      return {};
    return ", but the older backup is gone.";
  } catch (...) {
    return ", but the older backup may be gone.";
  }
}

// Puts the former rule file back after a failure past the commit point. It stands under the
// backup-to-be's name until that name is renamed, under the backup's after: the names tell
// which, as they would tell the next run.
[[noreturn]] void UndoCommit(const std::exception_ptr& failed, const std::string& rule_file,
                             const std::vector<std::string>& stale) {
  std::string former;
  try {
    former = platform::KindOf(kNewBackup) == platform::EntryKind::kMissing ? kBackup : kNewBackup;
  } catch (...) {
    RethrowWithNote(
        failed, rule_file + " is new; its former text is " + kBackup + " or " + kNewBackup + ".");
  }
  const bool installed = former == kBackup;
  try {
    platform::ReplaceName(former, rule_file);
  } catch (...) {
    RethrowWithNote(failed, rule_file + " as it was is now " + former +
                                (installed ? "." : "; the next run renames it."));
  }
  // Else a power cut could bring the new text back after the player was told it is gone.
  // Where even that fails, the names are as the note says until the disk drops them.
  try {
    platform::SyncDirectory();
  } catch (...) {
  }
  if (const std::string gone = OlderBackupNote(stale, installed); !gone.empty())
    RethrowWithNote(failed, rule_file + " is as it was" + gone);
  std::rethrow_exception(failed);
}

// Writes the new text under its scratch name, makes it and the former text's second name
// durable, and renames the new text over the rule file. `committing` is set once that rename
// is under way: whether it took effect, the names tell.
void WriteAndCommit(const TextPass& pass, const std::string& rule_file,
                    std::optional<platform::InputFile>& original, bool& committing) {
  platform::NewFile replacement(kNewText, *original);
  {
    const ReadBytesAt source = [&](char* buffer, std::size_t size, std::uint64_t offset) {
      return original->ReadAt(buffer, size, offset);
    };
    LineWriter writer([&](const char* data, std::size_t size) { replacement.Write(data, size); });
    try {
      pass(source, writer);
    } catch (platform::Failure& failure) {
      if (failure.subject().empty()) failure.set_subject(rule_file);
      throw;
    }
    writer.Flush();
  }
  replacement.Finish();
  platform::LinkOrCopy(*original, kNewBackup);
  // Closed before the commit point: Windows replaces a file more readily when it is not open.
  original.reset();
  platform::SyncDirectory();
  platform::CheckTermination();
  // From the commit point on, the run ends by saying how it went.
  platform::HoldTermination();
  committing = true;
  platform::ReplaceName(kNewText, rule_file);
}

}  // namespace

// The new text is complete and durable under a name of its own, and the rule file has a
// second name, before one rename puts the new text in the rule file's place: the rule file
// exists and is whole at every moment, old until that rename, new after it.
void ReplaceRuleFile(const TextPass& pass, void (*on_lock_wait)()) {
  const platform::DirectoryLock lock(on_lock_wait);
  const std::string rule_file = platform::FindFile(kRuleFile);
  std::optional<platform::InputFile> original(std::in_place, rule_file);
  // In a shared folder the rename over another user's rule file would be refused at the
  // commit point, after everything else was done.
  platform::CheckRemovable(rule_file);
  FinishInterruptedRewrite(rule_file);
  platform::CheckTermination();  // one that came while the recovery ran
  const std::vector<std::string> stale = StaleBackups();
  bool committing = false;
  try {
    WriteAndCommit(pass, rule_file, original, committing);
  } catch (...) {
    const Commit state = committing ? CommitState() : Commit::kNotMade;
    if (state == Commit::kUnknown)
      RethrowWithNote(std::current_exception(),
                      rule_file + " may be as it was or rewritten; the next run tells which.");
    if (state == Commit::kNotMade) {
      if (!RollBack())
        RethrowWithNote(std::current_exception(),
                        rule_file + " is as it was; the next run removes what this one left.");
      throw;
    }
    // Made: the run goes on and finishes.
  }

  try {
    InstallBackup(stale);
  } catch (...) {
    UndoCommit(std::current_exception(), rule_file, stale);
  }
}

}  // namespace rules
