// Power cuts at every request of a rewrite, of the recovery from each state that a killed run
// leaves, and of an undo, for every choice of what the disk lost (tests/powercut_record.h);
// then the machine starts again and the next run goes.
//
// What must hold. The player has just saved RULES.INI: an earlier version of it is on the
// disk, and their text is written over it and not synced, as editors and cp leave a file.
// After every cut, for every choice of loss:
// 1. RULES.INI holds the player's text or the new text, whole. Until the run itself has made
//    the player's text durable (a sync of the player's file has reached the disk), a cut that
//    loses unsynced data may give back the earlier version instead: that cut would have
//    taken the player's save without any run, so the loss is the player's, not the run's.
// 2. After a cut that came after the run said it succeeded, nothing may be lost: RULES.INI
//    holds the new text and RULES.BAK the player's.
// 3. The next run on the state after the cut finishes and leaves RULES.INI and RULES.BAK
//    alone: the rewrite of what RULES.INI held, and that text as the backup.
// The recoveries start from what a killed run left, long since on the disk: there the
// player's text is the one the killed run left in RULES.INI, and no earlier version exists.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "rules/rewrite_pass.h"
#include "tests/powercut_mount.h"
#include "tests/rule_test_helpers.h"
#include "tests/safety_helpers.h"
#include "tests/test_files.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;

const std::string kRuleFile(rules::kRuleFile);
const std::string kBackup(rules::kBackupFile);
const std::string kNewText(rules::kNewTextFile);
const std::string kNewBackup(rules::kNewBackupFile);

// Small, but several lines of each kind.
constexpr std::size_t kRuleFileSize = 4096;

// Where a run starts.
enum class Start {
  kPlayersSave,             // RULES.INI just saved over an earlier version
  kNewText,                 // a run killed while it wrote N
  kNewTextAndLinkedBackup,  // ... after it linked K to RULES.INI
  kNewTextAndCopiedBackup,  // ... after it copied RULES.INI to K
  kBackupToBe,              // ... after its commit point, with K not yet RULES.BAK
};

struct Scenario {
  const char* name;
  Start start;
  bool fails_after_commit;  // a file operation after the commit point fails: an undo
  const char* older_backup = "RULES.BAK";
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario kScenarios[] = {
    {"Rewrite", Start::kPlayersSave, false},
    {"RewriteOverALowerCaseBackup", Start::kPlayersSave, false, "rules.bak"},
    {"RecoveryOfTheNewText", Start::kNewText, false},
    {"RecoveryOfTheNewTextAndALinkedBackup", Start::kNewTextAndLinkedBackup, false},
    {"RecoveryOfTheNewTextAndACopiedBackup", Start::kNewTextAndCopiedBackup, false},
    {"RecoveryOfTheBackupToBe", Start::kBackupToBe, false},
    {"Undo", Start::kPlayersSave, true},
};

struct Texts {
  std::string earlier;  // on the disk before the player's save
  std::string player;   // RULES.INI as the run finds it
  std::string rewritten;
  std::string older_backup;
  std::string killed_new_text;  // what a killed run left in N
  std::string killed_former;    // the text a killed run that passed its commit point replaced
};

Texts MakeTexts() {
  const safety_tests::RuleTexts texts = safety_tests::GenerateRuleTexts(kRuleFileSize);
  Texts made;
  made.earlier = "; as it was before the player's save\r\n" +
                 safety_tests::GenerateRuleTexts(kRuleFileSize / 2).old_text;
  made.player = texts.old_text;
  made.rewritten = texts.new_text;
  made.older_backup = "[OLD]\r\nCost=1\r\n";
  made.killed_new_text = "; a killed run's new text\r\n[UNIT0]\r\nCost=0\r\n";
  made.killed_former = "; what a killed run replaced\r\n[UNIT0]\r\nCost=5\r\n";
  return made;
}

std::string Rewritten(const std::string& text) {
  return rule_tests::RewriteBytes(text, safety_tests::CostRule());
}

class Sweep {
 public:
  explicit Sweep(const Scenario& scenario) : scenario_(scenario), texts_(MakeTexts()) {
    backing_ = scratch_.NewDirectory("backing");
    record_ = scratch_.NewDirectory("records") / "record";
  }

  const Texts& texts() const { return texts_; }
  const fs::path& backing() const { return backing_; }

  // The start on the disk, and the player's save on the mount.
  std::unique_ptr<PowerCutMount> MountAtTheStart() {
    WriteState({}, backing_);
    const auto put = [&](const std::string& name, const std::string& text) {
      test_files::WriteBytes(backing_ / name, text);
    };
    put(scenario_.older_backup, texts_.older_backup);
    switch (scenario_.start) {
      case Start::kPlayersSave: put(kRuleFile, texts_.earlier); break;
      case Start::kNewText:
      case Start::kNewTextAndLinkedBackup:
      case Start::kNewTextAndCopiedBackup:
        put(kRuleFile, texts_.player);
        put(kNewText, texts_.killed_new_text);
        if (scenario_.start == Start::kNewTextAndLinkedBackup)
          fs::create_hard_link(backing_ / kRuleFile, backing_ / kNewBackup);
        if (scenario_.start == Start::kNewTextAndCopiedBackup) put(kNewBackup, texts_.player);
        break;
      case Start::kBackupToBe:
        put(kRuleFile, texts_.player);
        put(kNewBackup, texts_.killed_former);
        break;
    }
    auto mount = Mount();
    if (scenario_.start == Start::kPlayersSave) {
      const std::string rule_file = (mount->root() / kRuleFile).string();
      const int fd = open(rule_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      const bool saved = fd >= 0 && write(fd, texts_.player.data(), texts_.player.size()) ==
                                        static_cast<ssize_t>(texts_.player.size());
      if (fd < 0 || close(fd) != 0 || !saved) throw std::runtime_error("cannot save " + rule_file);
    }
    struct stat status {};
    if (stat((mount->root() / kRuleFile).c_str(), &status) != 0)
      throw std::runtime_error("no " + kRuleFile + " on the mount");
    players_file_ = status.st_ino;
    return mount;
  }

  std::unique_ptr<PowerCutMount> Mount() {
    return std::make_unique<PowerCutMount>(backing_, scratch_.NewDirectory("mount"), record_);
  }

  // The pass, with a failure after the commit point where the scenario asks for one.
  int Pass() const {
    platform::FailFileOperations(fail_at_);
    return safety_tests::RunPassForExitCode();
  }
  void FailAt(int operation) { fail_at_ = operation; }

  // Checks every state the cut `run` can leave, and the next run on each.
  void Check(const RunOutcome& run, int requests, const Record& record) {
    ++cut_points_;
    const std::string at = std::string(scenario_.name) + ": cut at request " +
                           std::to_string(run.cut_at) + " of " + std::to_string(requests) + " (" +
                           record.cut_request + ")" +
                           (run.said_success ? ", after the success line, " : ", ");
    for (const LossChoice& choice : LossChoices(record)) {
      ++loss_choices_;
      const StateAfterCut state = MakeStateAfterCut(record, choice);
      const std::string wrong = WhatIsWrong(run, record, choice, state);
      if (wrong.empty()) continue;
      failures_.push_back(at + Describe(choice, record));
      failures_.back() += ": " + wrong;
    }
  }

  void Report(int requests, const std::string& trace) const {
    std::printf(
        "%s: %d requests (%s)\n%s: %d cut points, %d loss choices, %zu states after a cut; the"
        " earlier version back (the player's loss) %d times; %zu wrong\n",
        scenario_.name, requests, trace.c_str(), scenario_.name, cut_points_, loss_choices_,
        next_runs_.size(), players_losses_, failures_.size());
    std::string listed;
    for (const std::string& failure : failures_) listed += failure + "\n";
    EXPECT_TRUE(failures_.empty()) << failures_.size() << " states came out wrong:\n" << listed;
  }

  // What the text is, for a failure message.
  std::string What(const std::string* text) const {
    if (text == nullptr) return "no such file";
    const std::pair<const std::string*, const char*> known[] = {
        {&texts_.player, "the player's text"},
        {&texts_.rewritten, "the new text"},
        {&texts_.earlier, "the earlier version"},
        {&texts_.older_backup, "the older backup"},
        {&texts_.killed_new_text, "the killed run's new text"},
        {&texts_.killed_former, "the killed run's former text"},
    };
    for (const auto& [candidate, name] : known)
      if (*text == *candidate) return name;
    if (text->empty()) return "nothing (empty)";
    return std::to_string(text->size()) + " bytes of something else";
  }

 private:
  std::string WhatIsWrong(const RunOutcome& run, const Record& record, const LossChoice& choice,
                          const StateAfterCut& state) {
    const std::string* rule_file = TextOf(state, kRuleFile);
    const std::string* backup = TextOf(state, kBackup);
    if (run.said_success) {
      if (rule_file == nullptr || *rule_file != texts_.rewritten)
        return kRuleFile + " holds " + What(rule_file);
      if (backup == nullptr || *backup != texts_.player) return kBackup + " holds " + What(backup);
    } else if (rule_file != nullptr && *rule_file == texts_.earlier && choice.data_lost &&
               !PlayersTextDurable(record)) {
      ++players_losses_;
    } else if (rule_file == nullptr ||
               (*rule_file != texts_.player && *rule_file != texts_.rewritten)) {
      return kRuleFile + " holds " + What(rule_file);
    }
    return NextRunGoesWrong(state);
  }

  // Whether a sync of the player's file since their save has reached the disk.
  bool PlayersTextDurable(const Record& record) const {
    for (const FileRecord& file : record.files)
      if (file.id == players_file_) return file.durable == texts_.player;
    return false;
  }

  // The machine starts again on `state`: the next run must finish and leave the rewrite of
  // what RULES.INI held and that text as the backup, and nothing else. One run for each state.
  std::string NextRunGoesWrong(const StateAfterCut& state) {
    const std::string key = KeyOf(state);
    if (const auto known = next_runs_.find(key); known != next_runs_.end()) return known->second;
    std::string& wrong = next_runs_[key];
    const std::string* found = TextOf(state, kRuleFile);
    WriteState(state, backing_);
    {
      const auto mount = Mount();
      const RunOutcome next = RunWithCut(*mount, 0, safety_tests::RunPassForExitCode);
      if (!WIFEXITED(next.status) || WEXITSTATUS(next.status) != safety_tests::kPassSucceeded)
        wrong = "the next run ended with " + safety_tests::DescribeStatus(next.status);
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(backing_))
      names.insert(entry.path().filename().string());
    if (!wrong.empty()) return wrong += ", leaving " + Listed(names);
    if (names != std::set<std::string>{kBackup, kRuleFile})
      return wrong = "the next run left " + Listed(names);
    const std::string rule_file = test_files::ReadBytes(backing_ / kRuleFile);
    const std::string backup = test_files::ReadBytes(backing_ / kBackup);
    if (found == nullptr || rule_file != Rewritten(*found))
      return wrong = "after the next run " + kRuleFile + " holds " + What(&rule_file);
    if (backup != *found)
      return wrong = "after the next run " + kBackup + " holds " + What(&backup);
    return wrong;
  }

  static std::string Listed(const std::set<std::string>& names) {
    std::string listed;
    for (const std::string& name : names) listed += (listed.empty() ? "" : " ") + name;
    return listed.empty() ? "nothing" : listed;
  }

  const Scenario& scenario_;
  const Texts texts_;
  Scratch scratch_;
  fs::path backing_;
  fs::path record_;
  std::uint64_t players_file_ = 0;
  int fail_at_ = 0;
  int cut_points_ = 0;
  int loss_choices_ = 0;
  int players_losses_ = 0;
  std::map<std::string, std::string> next_runs_;  // by state: what went wrong, or ""
  std::vector<std::string> failures_;
};

class PowerCutSweep : public testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    if (const std::string why = WhyUntested(); !why.empty())
      GTEST_SKIP() << kNotTested << ": " << why;
  }
};

// The first file operation after the commit point: a run killed before it has the new text in
// RULES.INI. 0 when there is none.
int FirstOperationAfterTheCommit(Sweep& sweep) {
  for (int operation = 1;; ++operation) {
    int status = 0;
    {
      const auto mount = sweep.MountAtTheStart();
      status = RunWithCut(*mount, 0, [operation] {
                 platform::EndProcessAtFileOperation(operation, safety_tests::kChildCrashed);
                 return safety_tests::RunPassForExitCode();
               }).status;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != safety_tests::kChildCrashed) return 0;
    if (test_files::ReadBytes(sweep.backing() / kRuleFile) == sweep.texts().rewritten)
      return operation;
  }
}

TEST_P(PowerCutSweep, EveryCutLeavesAWholeRuleFileAndTheNextRunFinishes) {
  Sweep sweep(GetParam());
  if (GetParam().fails_after_commit) {
    const int operation = FirstOperationAfterTheCommit(sweep);
    ASSERT_GT(operation, 0) << "no file operation after the commit point";
    sweep.FailAt(operation);
  }

  // A whole run, uncut, to count its requests.
  RunOutcome whole;
  std::string trace;
  {
    const auto mount = sweep.MountAtTheStart();
    whole = RunWithCut(*mount, 0, [&sweep] { return sweep.Pass(); });
    trace = mount->Trace();
  }
  const int expected_exit =
      GetParam().fails_after_commit ? safety_tests::kPassFailed : safety_tests::kPassSucceeded;
  ASSERT_EQ(safety_tests::DescribeStatus(whole.status), "exit " + std::to_string(expected_exit));
  if (GetParam().fails_after_commit) {
    EXPECT_EQ(test_files::ReadBytes(sweep.backing() / kRuleFile), sweep.texts().player)
        << "the failure after the commit point did not put the player's text back";
  } else {
    EXPECT_EQ(test_files::ReadBytes(sweep.backing() / kRuleFile), sweep.texts().rewritten);
    EXPECT_EQ(test_files::ReadBytes(sweep.backing() / kBackup), sweep.texts().player);
  }

  // Then a cut at each request in turn, and one after the run.
  for (int cut_at = 1; cut_at <= whole.requests + 1; ++cut_at) {
    RunOutcome run;
    Record record;
    {
      const auto mount = sweep.MountAtTheStart();
      run = RunWithCut(*mount, cut_at, [&sweep] { return sweep.Pass(); });
      mount->Unmount();
      record = mount->TakeRecord();
    }
    sweep.Check(run, whole.requests, record);
  }
  sweep.Report(whole.requests, trace);
}

INSTANTIATE_TEST_SUITE_P(PowerCuts, PowerCutSweep, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace powercut
