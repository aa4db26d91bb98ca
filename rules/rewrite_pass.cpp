#include "rules/rewrite_pass.h"

#include <memory>
#include <string>

#include "platform/files.h"

namespace rules {
namespace {

// A rename that is undone when the scope is left before Keep().
class ScopedRename {
 public:
  ScopedRename(std::string from, std::string_view to) : from_(std::move(from)), to_(to) {
    platform::RenameNoReplace(from_, to_);
  }
  ~ScopedRename() {
    if (!kept_) platform::UndoRename(to_, from_);
  }
  ScopedRename(const ScopedRename&) = delete;
  ScopedRename& operator=(const ScopedRename&) = delete;
  void Keep() { kept_ = true; }

 private:
  std::string from_;
  std::string to_;
  bool kept_ = false;
};

}  // namespace

// The new text is complete and durable in a file of its own before any name changes, so
// every failure up to the last step can put the names back as they were.
void ReplaceRuleFile(const TextPass& pass) {
  const std::string rule_file = platform::FindFile(kRuleFile);
  platform::InputFile original(rule_file);
  platform::ReplacementFile replacement(original);
  {
    LineReader reader([&](char* buffer, std::size_t size) { return original.Read(buffer, size); });
    LineWriter writer([&](const char* data, std::size_t size) { replacement.Write(data, size); });
    pass(reader, writer);
    writer.Flush();
  }
  replacement.Finish();

  platform::StaleBackups stale_backups(kBackupFile);
  ScopedRename backup(rule_file, kBackupFile);
  ScopedRename install(replacement.name(), rule_file);
  platform::SyncDirectory();
  install.Keep();
  backup.Keep();
  replacement.Keep();
  stale_backups.Discard();
}

}  // namespace rules
