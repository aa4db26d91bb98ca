/*
 * Mounts a file system for a test, drives the program through a pseudo-terminal in a directory
 * there, and compares the files it leaves with a result computed in memory. A run goes through
 * StartProgram, BringUp, LastKey and Outcome in that order; RunProgram chains them, while a test
 * with two sessions can bring both up before it sends either last key. Rewritten takes the same
 * Dialogue that drives the screen, so the expected text and the typed keys come from one
 * description.
 */
#include "tests/filesystem_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "modes/hidden_structures.h"
#include "modes/million_credits.h"
#include "modes/several_manipulations.h"
#include "rules/section_lists.h"
#include "tests/file_names.h"
#include "tests/rule_test_helpers.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"
#include "tests/test_files.h"

namespace filesystem_tests {

namespace fs = std::filesystem;
using file_names::kBackup;
using file_names::kRuleFile;

void OnFileSystem::MountFor(Kind kind) {
  // The temporary directory needs no mounting, so it is tried even where the other kinds are
  // skipped.
  if (kind != Kind::kTmp) {
    const std::string impossible = mounted::WhyMountingIsImpossible();
    if (!impossible.empty())
      GTEST_SKIP() << kNotTested << ": " << mounted::NameOf(kind) << ", " << impossible;
  }
  try {
    file_system_ = std::make_unique<mounted::MountedFileSystem>(kind);
  } catch (const std::exception& failure) {
    // A fatal failure or a skip during SetUp keeps the test body from running, so file_system() is
    // not dereferenced while the pointer is empty.
    FAIL() << "cannot mount " << mounted::NameOf(kind) << ": " << failure.what();
  }
}

InDirectory::InDirectory(const fs::path& directory) : former_(fs::current_path()) {
  fs::current_path(directory);
}

InDirectory::~InDirectory() {
  // The overload with an error code keeps a failed return from throwing out of a destructor.
  std::error_code ignored;
  fs::current_path(former_, ignored);
}

std::vector<std::string> NamesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // A directory iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

bool SameDosName(std::string_view a, std::string_view b) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  // Sizes are compared first because this form of std::equal reads as many characters from b as a
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return upper(x) == upper(y); });
}

testing::AssertionResult HoldsRulesAndBackup(const fs::path& directory, const std::string& rules,
                                             const std::string& backup) {
  std::vector<std::string> names = NamesIn(directory);
  std::string listing;
  for (const std::string& name : names) listing += " " + name;
  std::erase(names, "GAME.DAT");
  std::erase(names, kRuleFile);
  // The size test comes first, as front() needs an element. The rule file is looked up separately:
  // erasing a name that is absent changes nothing, so a lone backup would otherwise pass.
  if (names.size() != 1 || !SameDosName(names.front(), kBackup) ||
      !fs::exists(directory / kRuleFile))
    return testing::AssertionFailure() << "not RULES.INI and one backup:" << listing;
  if (test_files::ReadBytes(directory / kRuleFile) != rules)
    return testing::AssertionFailure() << "RULES.INI is not the new text";
  // Reads the backup by the name listed, since "rules.bak" and "RULES.BAK" can be different files
  // where case counts.
  if (test_files::ReadBytes(directory / names.front()) != backup)
    return testing::AssertionFailure() << names.front() << " is not the former text";
  return testing::AssertionSuccess();
}

std::string Rewritten(const Dialogue& dialogue, const std::string& rules) {
  const rules::Side side = *dialogue.side_key == 's' ? rules::Side::Soviet : rules::Side::Allied;
  bool in_own_section = false;
  if (dialogue.mode_key == fixture::kF1)
    return rule_tests::SeveralManipulationsOf(
        rules, rule_tests::OptionsFromAnswers(dialogue.answers), side);
  if (dialogue.mode_key == fixture::kF2)
    return rule_tests::RewriteBytes(
        rules, modes::MillionCreditsRule(side, dialogue.answers.at(0), in_own_section));
  return rule_tests::RewriteBytes(rules, modes::HiddenStructuresRule(side, in_own_section));
}

std::unique_ptr<pty::Session> StartProgram(const fs::path& directory) {
  pty::Launch launch;
  launch.program = fixture::Program();
  launch.directory = directory;
  return std::make_unique<pty::Session>(launch);
}

testing::AssertionResult BringUp(pty::Session& session, const Dialogue& dialogue) {
  if (auto reached = fixture::ReachMenu(session, dialogue.side_key); !reached) return reached;
  // F3 asks nothing, so its mode key is itself the last key and stays untyped here.
  if (dialogue.mode_key == fixture::kF3) return testing::AssertionSuccess();
  session.Type(dialogue.mode_key);
  if (dialogue.mode_key == fixture::kF1) {
    // The last question is awaited but not answered: with three questions, last is 2 and only
    // answers 0 and 1 are typed.
    const std::size_t last = std::size(modes::kQuestions) - 1;
    for (std::size_t at = 0; at <= last; ++at) {
      if (!session.WaitForText(modes::kQuestions[at].text))
        return testing::AssertionFailure() << "no question " << at + 1 << "\n"
                                           << fixture::Transcript(session);
      if (at < last) session.Type(dialogue.answers.substr(at, 1));
    }
  } else if (!session.WaitForText(" 2 - Set the cost for the")) {
    return testing::AssertionFailure() << "no choice\n" << fixture::Transcript(session);
  }
  return testing::AssertionSuccess();
}

std::string_view LastKey(const Dialogue& dialogue) {
  if (dialogue.mode_key == fixture::kF3) return dialogue.mode_key;
  // The view is made before substr, because std::string::substr would return a temporary and leave
  // the result dangling. It points into the dialogue, which must outlive it. F1 and F2 need at
  // least one answer: with none, the position wraps round and substr throws.
  return std::string_view(dialogue.answers).substr(dialogue.answers.size() - 1);
}

ProgramRun Outcome(pty::Session& session) {
  ProgramRun run;
  const bool said_so = session.WaitForText("Manipulations done successfully!");
  // Waits for the exit even when the success text did not appear, so the transcript and wait
  // status describe a finished run.
  const pty::ExitResult result = session.WaitForExit();
  run.succeeded = said_so && result.Code() == 0;
  run.transcript = fixture::Transcript(session) + "wait status " + std::to_string(result.status);
  return run;
}

ProgramRun RunProgram(const fs::path& directory, const Dialogue& dialogue) {
  const std::unique_ptr<pty::Session> session = StartProgram(directory);
  // If the menu or a question is not reached, the last key is never sent and the message stands in
  // for the transcript.
  if (auto brought_up = BringUp(*session, dialogue); !brought_up)
    return {false, brought_up.message()};
  session->Type(LastKey(dialogue));
  return Outcome(*session);
}

std::string RuleFixture(std::size_t size) {
  std::string text = test_files::DosText({
      "; rules for the file-system tests",
      "[General]",
      "RepairDelay=.02",
      "BuildDelay=.1",
      "",
      "[1TNK]",
      "Prerequisite=weap",
      "Strength=300",
      "Armor=light",
      "TechLevel=4",
      "Owner=allies",
      "Cost=700",
      "",
      "[3TNK]",
      "Strength=400   ",
      "Owner=soviet",
      "Cost=950",
      "",
      "[TENT]",
      "Power=20",
      "Cost=400",
      "Owner=allies",
      "",
      "[BARR]",
      "Power=20",
      "cost=300 ; cheap",
      "Owner=soviet",
      "",
      "[BIO]",
      "Cost=1500",
      "TechLevel=-1",
      "Owner=allies,soviet",
      "",
      "[HOSP]",
      "Cost=800",
      "TechLevel=10",
      "Owner=soviet",
  });
  // Each round adds one section, 36 bytes while the number has one digit. It has no Owner line,
  // and the blanks after Cost=5 give trailing space to preserve. A size of 0 adds none.
  for (int unit = 0; text.size() < size; ++unit)
    text += "\r\n[UNIT" + std::to_string(unit) + "]\r\nCost=5   \r\nStrength=100\r\n";
  text.resize(text.size() - 2);
  return text;
}

}  // namespace filesystem_tests
