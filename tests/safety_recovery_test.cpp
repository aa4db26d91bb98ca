// Every state an interrupted run can leave, times what the player may do before the next run,
// times what may stand under the rewrite's scratch names: the next run either finishes cleanly
// or refuses with the entry named and nothing changed, and once the player has done what the
// refusal said, a run finishes cleanly.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/cause_lines.h"
#include "platform/failure.h"
#include "rules/rewrite_pass.h"
#include "tests/file_names.h"
#include "tests/safety_helpers.h"

namespace safety_tests {
namespace {

using file_names::kBackup;
using file_names::kNewBackup;
using file_names::kNewText;
using file_names::kRuleFile;
using file_names::Listing;

const std::string kInstalled = "[TENT]\r\nCost=300\r\n";  // as the game installs it
const std::string kEdited = "[TENT]\r\nCost=5\r\n";
const std::string kOlderBackup = "[OLD]\r\n";
const std::string kElsewhere = "[ELSEWHERE]\r\nCost=7\r\n";
constexpr std::string_view kMark = "; run";

// What each run here does: one line ahead of the first, so that every run shows.
std::string Rewritten(const std::string& text) { return std::string(kMark) + "\r\n" + text; }

void MarkFirstLine() {
  bool first = true;
  rules::RewriteRuleFile([&first](const rules::RuleLine& current, rules::LineWriter& output) {
    if (std::exchange(first, false)) output.WriteLine(kMark);
    return current.line;
  });
}

// A file cut short by a kill, at a line end so that each run's outcome is easy to tell.
std::string FirstHalf(const std::string& text) { return text.substr(0, text.find("\r\n") + 2); }

// What a run killed at some point left: the rule file before or after its commit point, and
// its scratch files.
struct KilledRun {
  const char* name;
  bool committed;        // the rule file holds the new text
  const char* new_text;  // "whole", "part" or nullptr
  const char* backup;    // "link", "copy", "part" or nullptr
};

void PrintTo(const KilledRun& state, std::ostream* out) { *out << state.name; }

void LeaveKilledRun(const KilledRun& state) {
  WriteFile(kRuleFile, state.committed ? Rewritten(kInstalled) : kInstalled);
  WriteFile(kBackup, kOlderBackup);
  if (state.new_text != nullptr) {
    const std::string whole = Rewritten(kInstalled);
    WriteFile(kNewText, std::string(state.new_text) == "whole" ? whole : FirstHalf(whole), 0600);
  }
  if (state.backup == nullptr) return;
  const std::string kind = state.backup;
  if (kind == "link" && !state.committed) {
    ASSERT_EQ(link(kRuleFile.c_str(), kNewBackup.c_str()), 0);
  } else {
    WriteFile(kNewBackup, kind == "part" ? FirstHalf(kInstalled) : kInstalled);
  }
}

enum class PlayerAction {
  kNothing,
  kEditByRename,  // as sed -i and most editors save
  kReinstall,     // the installed file copied over the rule file's own bytes
  kDeleteBackup,
  kLinkToScratch,  // the rule file replaced by a link to a scratch file
  kLinkElsewhere,  // ... or to a file in another directory
};

constexpr PlayerAction kActions[] = {PlayerAction::kNothing,       PlayerAction::kEditByRename,
                                     PlayerAction::kReinstall,     PlayerAction::kDeleteBackup,
                                     PlayerAction::kLinkToScratch, PlayerAction::kLinkElsewhere};

const char* NameOf(PlayerAction action) {
  switch (action) {
    case PlayerAction::kNothing: return "nothing";
    case PlayerAction::kEditByRename: return "edit by rename";
    case PlayerAction::kReinstall: return "reinstall";
    case PlayerAction::kDeleteBackup: return "delete RULES.BAK";
    case PlayerAction::kLinkToScratch: return "link to a scratch file";
    case PlayerAction::kLinkElsewhere: return "link elsewhere";
  }
  return "?";
}

bool IsPlainFile(const std::string& name) {
  struct stat status {};
  return lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A scratch name that holds a plain file, the backup-to-be first; empty when neither does.
std::string PlainScratchFile() {
  for (const std::string* name : {&kNewBackup, &kNewText})
    if (IsPlainFile(*name)) return *name;
  return {};
}

void ReplaceWithLink(const std::string& target) {
  ASSERT_EQ(unlink(kRuleFile.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), kRuleFile.c_str()), 0);
}

void Do(PlayerAction action, const std::string& elsewhere) {
  switch (action) {
    case PlayerAction::kNothing: return;
    case PlayerAction::kEditByRename:
      WriteFile(kRuleFile + ".edited", kEdited);
      ASSERT_EQ(rename((kRuleFile + ".edited").c_str(), kRuleFile.c_str()), 0);
      return;
    case PlayerAction::kReinstall: {
      FILE* file = std::fopen(kRuleFile.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fwrite(kInstalled.data(), 1, kInstalled.size(), file);
      ASSERT_EQ(std::fclose(file), 0);
      return;
    }
    case PlayerAction::kDeleteBackup: ASSERT_EQ(unlink(kBackup.c_str()), 0); return;
    case PlayerAction::kLinkToScratch: return ReplaceWithLink(PlainScratchFile());
    case PlayerAction::kLinkElsewhere: return ReplaceWithLink(elsewhere);
  }
}

// What stands under one of the scratch names instead of what the killed run left there.
struct Intruder {
  const char* name;
  const std::string* at;  // nullptr: nothing but what the killed run left
  const char* kind;       // "directory", "link" or "fifo"
};

const Intruder kIntruders[] = {
    {"none", nullptr, ""},
    {"directory as the new text", &kNewText, "directory"},
    {"link as the new text", &kNewText, "link"},
    {"FIFO as the new text", &kNewText, "fifo"},
    {"directory as the backup-to-be", &kNewBackup, "directory"},
    {"link as the backup-to-be", &kNewBackup, "link"},
    {"FIFO as the backup-to-be", &kNewBackup, "fifo"},
};

void Place(const Intruder& intruder, const std::string& elsewhere) {
  if (intruder.at == nullptr) return;
  const std::string& name = *intruder.at;
  unlink(name.c_str());
  const std::string kind = intruder.kind;
  if (kind == "directory") {
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    WriteFile(name + "/KEEP.ME", "kept");
  } else if (kind == "link") {
    ASSERT_EQ(symlink(elsewhere.c_str(), name.c_str()), 0);
  } else {
    ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
  }
}

// Does what a refusal's note says. Returns false when the note says nothing to do.
bool FollowNote(const std::string& note, std::vector<std::string>& moved) {
  const std::string entry = note.substr(0, note.find(' '));
  if (note.find("; move it away, then run again.") != std::string::npos) {
    const std::string away = "MOVED-" + std::to_string(moved.size());
    moved.push_back(away);
    return rename(entry.c_str(), away.c_str()) == 0;
  }
  const std::string link_to = " is a link to ";
  const std::size_t at = note.find(link_to);
  if (at != std::string::npos && note.ends_with("; put that file in its place.")) {
    const std::size_t start = at + link_to.size();
    const std::string target = note.substr(start, note.find(';') - start);
    return rename(target.c_str(), entry.c_str()) == 0;
  }
  return false;
}

// The text the rule file shows, links followed.
std::string RuleFileText() { return ReadBytes(kRuleFile); }

class RecoveryTable : public testing::TestWithParam<KilledRun> {};

TEST_P(RecoveryTable, NextRunFinishesOrRefusesWithTheEntryNamed) {
  const ScratchDirectory other_directory;
  const std::string elsewhere = (other_directory.path() / kRuleFile).string();
  for (const PlayerAction action : kActions) {
    for (const Intruder& intruder : kIntruders) {
      SCOPED_TRACE(std::string("then ") + NameOf(action) + ", " + intruder.name);
      WriteFile(elsewhere, kElsewhere);
      GameDirectory directory;
      LeaveKilledRun(GetParam());
      Place(intruder, elsewhere);
      // A link to what is no file at all leads nowhere, which is no state of interest here.
      if (action == PlayerAction::kLinkToScratch && PlainScratchFile().empty()) continue;
      Do(action, elsewhere);
      if (HasFatalFailure()) return;

      std::vector<std::string> moved;
      int refusals = 0;
      for (;; ++refusals) {
        ASSERT_LT(refusals, 3) << "refused again and again: " << ListDirectory();
        const Snapshot before = TakeSnapshot();
        const std::string text_before = RuleFileText();
        try {
          MarkFirstLine();
        } catch (const platform::Failure& failure) {
          // What the player reads: the line that says why.
          const std::string line = app::CauseLine(failure);
          SCOPED_TRACE("refused: " + line);
          EXPECT_EQ(TakeSnapshot(), before) << "a refused run changed something";
          EXPECT_LT(line.size(), 80u);
          EXPECT_TRUE(FollowNote(line, moved)) << "nothing the line says can be done";
          if (HasFailure()) return;
          continue;
        }
        // Done: the rule file and its backup, and what the player moved away.
        std::vector<std::string> expected_others = moved;
        EXPECT_EQ(OtherEntries({kRuleFile, kBackup}), expected_others) << ListDirectory();
        EXPECT_EQ(KindOfEntry(kRuleFile), "file");
        EXPECT_EQ(KindOfEntry(kBackup), "file");
        EXPECT_EQ(RuleFileText(), Rewritten(text_before));
        EXPECT_EQ(ReadBytes(kBackup), text_before);
        EXPECT_EQ(ReadBytes(elsewhere), kElsewhere);
        break;
      }
      // An intruder is refused, and so is a rule file that leads to a scratch file.
      const bool must_refuse = intruder.at != nullptr || action == PlayerAction::kLinkToScratch;
      EXPECT_EQ(refusals > 0, must_refuse);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, RecoveryTable,
    testing::Values(KilledRun{"PartOfTheNewText", false, "part", nullptr},
                    KilledRun{"WholeNewText", false, "whole", nullptr},
                    KilledRun{"NewTextAndLinkedBackup", false, "whole", "link"},
                    KilledRun{"NewTextAndPartOfACopy", false, "whole", "part"},
                    KilledRun{"NewTextAndWholeCopy", false, "whole", "copy"},
                    KilledRun{"CommittedWithLinkedBackup", true, nullptr, "link"},
                    KilledRun{"CommittedWithCopy", true, nullptr, "copy"},
                    KilledRun{"CommittedWithPartOfACopy", true, nullptr, "part"}),
    [](const testing::TestParamInfo<KilledRun>& info) { return std::string(info.param.name); });

// Not a test of its own: the recovery that the test below traces.
TEST(DurableRecoveryTest, RecoveryUnderStrace) {
  if (!RunningUnderStrace()) GTEST_SKIP() << "runs only under the test below";
  MarkFirstLine();
}

// A power cut between the two removals must not leave the backup-to-be alone, which would
// stand for a passed commit point: its removal reaches the disk before the new text's
// begins. And the new text's removal reaches it before this run writes a new text of its
// own under that name.
TEST(DurableRecoveryTest, EachRemovalIsSyncedBeforeTheNext) {
  const ScratchDirectory logs;
  const std::string log = (logs.path() / "trace").string();
  GameDirectory directory;
  LeaveKilledRun({"NewTextAndLinkedBackup", false, "whole", "link"});
  ASSERT_EQ(RunUnderStrace({{"unlink,unlinkat,fsync,openat", ""}},
                           "DurableRecoveryTest.RecoveryUnderStrace", log, true),
            0);
  const std::string trace = ReadBytes(log);
  const std::string folder = std::filesystem::canonical(".").string();
  const std::string synced = "</" + folder.substr(1) + ">)";
  const std::size_t backup_gone = trace.find("unlink(\"" + kNewBackup + "\")");
  const std::size_t new_text_gone = trace.find("unlink(\"" + kNewText + "\")", backup_gone);
  const std::size_t new_text_made =
      trace.find("\"" + kNewText + "\", O_WRONLY|O_CREAT", new_text_gone);
  ASSERT_NE(backup_gone, std::string::npos) << trace;
  ASSERT_NE(new_text_gone, std::string::npos) << trace;
  ASSERT_NE(new_text_made, std::string::npos) << trace;
  EXPECT_NE(trace.substr(backup_gone, new_text_gone - backup_gone).find(synced), std::string::npos)
      << trace;
  EXPECT_NE(trace.substr(new_text_gone, new_text_made - new_text_gone).find(synced),
            std::string::npos)
      << trace;
  EXPECT_EQ(ListDirectory(), Listing({kBackup, kRuleFile}));
}

}  // namespace
}  // namespace safety_tests
