// Two runs started together in one game directory, as from two terminals: they must give the
// files of one run after the other, never a mixture.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/file_names.h"
#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Sorted;

using fixture::GameDirectory;
using fixture::Transcript;

constexpr int kPairs = 8;

// Large enough that a pass takes a good while, so that two started together overlap.
std::string RuleText() {
  std::string text = fixture::DosText({"[TENT]", "Cost=400", "[BARR]", "Cost=300", "[BIO]",
                                       "Cost=1500", "TechLevel=-1", "Owner=allies,soviet"});
  for (int unit = 0; text.size() < (12 << 20); ++unit)
    text += "[UNIT" + std::to_string(unit) + "]\r\nCost=5   \r\nStrength=100\r\n\r\n";
  return text;
}

// A run brought up to its last key, which Finish presses.
struct Run {
  const char* side_key;
  std::string_view mode_key;
  const char* last_prompt;  // the text to wait for before the last key; nullptr: the menu
  const char* last_key;     // after the mode key; nullptr: the mode key is the last
};

// F3 for the Allied side and F2 at cost zero for the Soviet side: each leaves a trace of
// its own in the same file.
const Run kHiddenStructures{"a", fixture::kF3, nullptr, nullptr};
const Run kMillionCredits{"s", fixture::kF2, " 2 - Set the cost for the barracks to maximum", "1"};

testing::AssertionResult BringUp(pty::Session& session, const Run& run) {
  if (auto reached = fixture::ReachMenu(session, run.side_key); !reached) return reached;
  if (run.last_key == nullptr) return testing::AssertionSuccess();
  session.Type(run.mode_key);
  if (!session.WaitForText(run.last_prompt))
    return testing::AssertionFailure() << "no prompt\n" << Transcript(session);
  return testing::AssertionSuccess();
}

void Finish(pty::Session& session, const Run& run) {
  session.Press(run.last_key == nullptr ? run.mode_key : std::string_view(run.last_key));
}

using Files = std::pair<std::string, std::string>;  // RULES.INI, RULES.BAK

Files FilesOf(const GameDirectory& game) { return {game.Read(kRuleFile), game.Read(kBackup)}; }

void ExpectSuccess(pty::Session& session) {
  EXPECT_TRUE(session.WaitForText("Manipulations done successfully!")) << Transcript(session);
  fixture::ExpectCleanEnd(session, session.WaitForExit());
}

// What the two runs leave one after the other.
Files RunInTurn(const std::string& rules, const Run& first, const Run& second) {
  GameDirectory game;
  game.MakeGame(rules);
  for (const Run* run : {&first, &second}) {
    pty::Session session(fixture::LaunchIn(game));
    EXPECT_TRUE(BringUp(session, *run));
    Finish(session, *run);
    ExpectSuccess(session);
  }
  return FilesOf(game);
}

TEST(Concurrency, TwoRunsAtOnceGiveTheFilesOfOneAfterTheOther) {
  const std::string rules = RuleText();
  const Files credits_last = RunInTurn(rules, kHiddenStructures, kMillionCredits);
  const Files structures_last = RunInTurn(rules, kMillionCredits, kHiddenStructures);
  ASSERT_NE(credits_last, structures_last);

  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    GameDirectory game;
    game.MakeGame(rules);
    pty::Session structures(fixture::LaunchIn(game));
    pty::Session credits(fixture::LaunchIn(game));
    ASSERT_TRUE(BringUp(structures, kHiddenStructures));
    ASSERT_TRUE(BringUp(credits, kMillionCredits));
    // Alternate who goes first, so that either may win the race.
    if (pair % 2 == 0) {
      Finish(structures, kHiddenStructures);
      Finish(credits, kMillionCredits);
    } else {
      Finish(credits, kMillionCredits);
      Finish(structures, kHiddenStructures);
    }
    ExpectSuccess(structures);
    ExpectSuccess(credits);
    EXPECT_EQ(game.Names(), Sorted({"GAME.DAT", kBackup, kRuleFile}));
    const Files files = FilesOf(game);
    EXPECT_TRUE(files == credits_last || files == structures_last)
        << "RULES.INI " << files.first.size() << " bytes, RULES.BAK " << files.second.size()
        << " bytes";
  }
}

}  // namespace
