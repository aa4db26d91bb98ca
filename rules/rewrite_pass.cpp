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

// Whether `part` is the start of `whole`, so that the slack after `whole` follows it too.
bool IsStartOf(std::string_view part, std::string_view whole) {
  return part.data() == whole.data() && part.size() <= whole.size();
}

}  // namespace

void RewriteLines(LineReader& reader, LineWriter& writer, const LineRule& rule) {
  // Room for the key of the longest line and the slack: a string resized for each line costs
  // more than the rest of the key's making.
  const std::unique_ptr<char[]> key_buffer(new char[kLongestLine + kSlack]);
  do {
    const std::string_view line = TrimTrailingBlanks(reader.ReadLine());
    const std::string_view key = MakeKey(line, key_buffer.get());
    const std::string_view written = rule(RuleLine{line, key}, writer);
    if (IsStartOf(written, line) || IsStartOf(written, key)) {
      writer.WriteLineAsRead(written);
    } else {
      writer.WriteLine(written);
    }
  } while (reader.MoreInput());
}

// The new text is complete and durable in a file of its own before any name changes, so
// every failure up to the last step can put the names back as they were.
void RewriteRuleFile(const LineRule& rule) {
  const std::string rule_file = platform::FindFile(kRuleFile);
  platform::InputFile original(rule_file);
  platform::ReplacementFile replacement(original);
  {
    LineReader reader([&](char* buffer, std::size_t size) { return original.Read(buffer, size); });
    LineWriter writer([&](const char* data, std::size_t size) { replacement.Write(data, size); });
    RewriteLines(reader, writer, rule);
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
