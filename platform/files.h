#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_handle.h"

namespace platform {

// The name under which a file stands in the current directory, matched regardless of case
// as DOS matches names; the exact name wins. A missing file keeps the name asked for.
std::string FindFile(std::string_view name);

// Every name in the current directory that DOS would take for `name`, the exact one too.
std::vector<std::string> FindAllSpellings(std::string_view name);

// Opens a file for reading and closes it at once: fails unless it is a readable plain file.
void ProbeFile(std::string_view name);

// What a name in the current directory is, the name itself and not what a link points to.
// A symbolic link, a FIFO, a socket and a device are all kOther.
enum class EntryKind { kMissing, kFile, kDirectory, kOther };
EntryKind KindOf(const std::string& name);

// Whether `link` is a symbolic link that leads, maybe through further links, to the entry
// `name` of the current directory.
bool LeadsTo(const std::string& link, const std::string& name);

// The name of the lock file where the directory itself cannot be locked.
inline constexpr std::string_view kLockFile = "RULES.INI.ruletwister-lock";

// Holds the current directory for this process alone: a second holder waits, ten seconds
// at most (SetLockWait), then fails; `on_wait`, if given, is called once when the wait has
// lasted half a second. The system lets go when the process ends, however it ends. Where the
// file system locks no directory, a byte-range lock on kLockFile does the same, and where it
// has no locks at all the run goes on without one. Any holder removes a kLockFile that a
// killed holder left.
class DirectoryLock {
 public:
  explicit DirectoryLock(void (*on_wait)() = nullptr);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  OwnedHandle handle_;
  bool lock_file_ = false;  // handle_ holds kLockFile, which goes before the lock does
};

class InputFile {
 public:
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `size` bytes from `offset` on; 0 at the end of the file.
  std::size_t ReadAt(char* buffer, std::size_t size, std::uint64_t offset) const;

 private:
  friend class NewFile;
  friend void LinkOrCopy(const InputFile& original, const std::string& name);
  OwnedHandle handle_;
  std::string name_;
};

// A file created under a name that must not exist yet, with the owner, group and permission
// bits of `like` where the file system keeps them and the system lets this process set them;
// on Windows with the read-only attribute of `like`, given once ReplaceName gives the file
// its final name.
// Closed, not removed, when destroyed: which names stay is the rewrite's business.
class NewFile {
 public:
  NewFile(const std::string& name, const InputFile& like);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void Write(const char* data, std::size_t size);
  // Makes the content durable and closes the file.
  void Finish();

 private:
  OwnedHandle handle_;
  std::string name_;
  std::uint64_t written_ = 0;  // bytes so far, for the writeback hint where there is one
};

// Fails, with the entry named, when this user could not remove or replace the entry `name`
// of the current directory although the directory may be written: it is marked immutable
// or append-only, or a folder with the sticky bit, as shared ones are, keeps another user's
// entry from this one (the failure names its owner). On Windows: another program holds it
// open, or it is read-only beside a rule file that is not (a read-only rule file's attribute
// goes to its new file and its backup, and is no obstacle to the next run).
void CheckRemovable(const std::string& name);

// A second name for the file `original` was opened under, with its text on the disk: the
// file made durable and hard-linked, or where either cannot be done, a durable copy. Always
// a plain file: a rule file that is a symbolic link is copied, and on Windows a read-only
// one, whose second name could not be removed.
void LinkOrCopy(const InputFile& original, const std::string& name);

// Gives `from` the name `to` in one atomic step, replacing a file of that name, a read-only
// one too (CheckRemovable refuses those that may not be replaced).
void ReplaceName(const std::string& from, const std::string& to);

void RemoveFile(const std::string& name);

// Deletes `name` through the command interpreter that COMSPEC names, waited for, its result
// not looked at, as under DOS. Only Windows has one; elsewhere the rename that follows does
// the job alone, and this does nothing. An interpreter that cannot be started changes
// nothing either: the rename decides.
void RemoveThroughInterpreter(const std::string& name);

// Makes the directory's names durable, where the file system offers that.
void SyncDirectory();

// Test seam: the Nth and the Mth file operation counted from this call fail as if the
// system had refused them; 0 fails none.
void FailFileOperations(int n, int m = 0);
// Test seam: the Nth file operation counted from this call is carried out and then reported
// as failed, as by a file system that dies right after it. Only the operations that change
// names or make them durable (link, rename, remove, sync) can fail this way.
void FailAfterFileOperation(int n);
// Test seam: the process ends at once, with nothing cleaned up, before the Nth file
// operation counted from this call, as if it had been killed there.
void EndProcessAtFileOperation(int n, int exit_code);
// Test seam: the process raises `signal` at itself before the Nth file operation counted
// since the last FailFileOperations call, which stays in force.
void SignalAtFileOperation(int n, int signal);
// File operations counted since the last FailFileOperations call.
int FileOperationsCounted();
// Test seam: how long DirectoryLock waits for another holder before it fails; 10 s unless
// a test that does not test the wait itself sets it shorter.
void SetLockWait(std::chrono::milliseconds wait);

}  // namespace platform
