// The dialogue up to the menu on a terminal: start-up screen, probe, side prompt, ends.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using fixture::Concat;
using fixture::DosText;
using fixture::GameDirectory;
using fixture::kEsc;
using fixture::kSelect;
using fixture::kSidePrompt;
using fixture::Transcript;

const std::string kRules = DosText({"[BIO]", "Cost=1500", "TechLevel=-1"});

void MakeGame(const GameDirectory& game) {
  game.Write("RULES.INI", kRules);
  game.Write("GAME.DAT", "");
}

std::vector<std::string> MenuScreen(std::string side_echo) {
  return Concat({fixture::StartLines(), {std::string(kSidePrompt) + side_echo},
                 fixture::MenuLines(), {std::string(kSelect)}});
}

constexpr int kBannerRow = 0;
constexpr int kBannerWidth = 44;
constexpr int kPcBrightWhite = 15;
constexpr int kAnsiRed = 1;

void ExpectBannerColours(const pty::Session& session, int banner_column) {
  for (int column = 0; column < session.columns(); ++column) {
    const pty::Cell cell = session.CellAt(kBannerRow, column);
    const bool in_banner = column >= banner_column && column < banner_column + kBannerWidth;
    if (in_banner) {
      EXPECT_EQ(cell.foreground.index, kPcBrightWhite) << "column " << column;
      EXPECT_FALSE(cell.foreground.is_default) << "column " << column;
      EXPECT_EQ(cell.background.index, kAnsiRed) << "column " << column;
      EXPECT_FALSE(cell.background.is_default) << "column " << column;
    } else {
      EXPECT_TRUE(cell.foreground.is_default && cell.background.is_default) << "column " << column;
    }
  }
}

// Every row below the banner, written or not, stands in the terminal's own colours.
void ExpectDefaultColoursBelowBanner(const pty::Session& session) {
  for (int row = kBannerRow + 1; row < session.rows(); ++row)
    for (int column = 0; column < session.columns(); ++column) {
      const pty::Cell cell = session.CellAt(row, column);
      EXPECT_TRUE(cell.foreground.is_default && cell.background.is_default)
          << "row " << row << " column " << column;
    }
}

TEST(StartUp, ShowsBannerPublicationNoticeAndSidePrompt) {
  GameDirectory game;
  MakeGame(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);

  EXPECT_EQ(session.Lines(), Concat({fixture::StartLines(), {std::string(kSidePrompt)}}));
  EXPECT_EQ(session.CursorRow(), 8);
  EXPECT_EQ(session.CursorColumn(), static_cast<int>(kSidePrompt.size()));
  ExpectBannerColours(session, 0);
  ExpectDefaultColoursBelowBanner(session);
  EXPECT_FALSE(session.CursorVisible()) << "the cursor shows while the program waits";

  session.Type(kEsc);
  fixture::ExpectCleanEnd(session, session.WaitForExit());
}

TEST(StartUp, EscAtSidePromptAbortsAfterTwoLineEnds) {
  GameDirectory game;
  MakeGame(game);
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  session.Type(kEsc);
  const pty::ExitResult result = session.WaitForExit();

  EXPECT_EQ(session.Lines(), Concat({fixture::StartLines(),
                                     {std::string(kSidePrompt), "", std::string(fixture::kAborted)}}));
  EXPECT_EQ(session.CursorLine(), 11);
  EXPECT_EQ(session.CursorColumn(), 0);
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(fixture::StateOf(game), before);
}

TEST(StartUp, EscAtMenuEndsSilentlyLeavingSelectUnfinished) {
  GameDirectory game;
  MakeGame(game);
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  session.Type("a");
  ASSERT_TRUE(session.WaitForRow(17, std::string(kSelect))) << Transcript(session);
  session.Type(kEsc);
  const pty::ExitResult result = session.WaitForExit();

  EXPECT_EQ(session.Lines(), MenuScreen("A"));
  EXPECT_EQ(session.CursorRow(), 17);
  EXPECT_EQ(session.CursorColumn(), static_cast<int>(kSelect.size()));
  // Nothing but the terminal's restoration follows the prompt: no text, no line end.
  const std::string& output = session.Output();
  const std::string after_prompt = output.substr(output.rfind(kSelect) + kSelect.size());
  EXPECT_EQ(after_prompt.find_first_of("\r\n"), std::string::npos);
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(fixture::StateOf(game), before);
}

struct ProbeCase {
  const char* name;
  bool rule_file;         // RULES.INI as a file
  bool rule_directory;    // RULES.INI as a directory
  bool game_data;         // GAME.DAT as a file
  bool game_directory;    // GAME.DAT as a directory
  const char* reported;
};

class ProbeFailure : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeFailure, NamesTheFileAndTouchesNothing) {
  const ProbeCase& probe = GetParam();
  GameDirectory game;
  if (probe.rule_file) game.Write("RULES.INI", kRules);
  if (probe.rule_directory) std::filesystem::create_directory(game.path() / "RULES.INI");
  if (probe.game_data) game.Write("GAME.DAT", "");
  if (probe.game_directory) std::filesystem::create_directory(game.path() / "GAME.DAT");
  const fixture::DirectoryState before = fixture::StateOf(game);

  pty::Session session(fixture::LaunchIn(game));
  const pty::ExitResult result = session.WaitForExit();

  const std::vector<std::string> start = fixture::StartLines();
  EXPECT_EQ(session.Lines(), Concat({{start.begin(), start.begin() + 3},
                                     fixture::NotFoundLines(probe.reported)}))
      << Transcript(session);
  EXPECT_EQ(session.CursorLine(), 6);
  EXPECT_EQ(session.CursorColumn(), 0);
  ExpectBannerColours(session, 0);
  ExpectDefaultColoursBelowBanner(session);
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(fixture::StateOf(game), before);
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, ProbeFailure,
    testing::Values(ProbeCase{"EmptyDirectory", false, false, false, false, "RULES.INI"},
                    ProbeCase{"NoRuleFile", false, false, true, false, "RULES.INI"},
                    ProbeCase{"NoGameData", true, false, false, false, "GAME.DAT"},
                    ProbeCase{"RuleFileIsDirectory", false, true, true, false, "RULES.INI"},
                    ProbeCase{"GameDataIsDirectory", true, false, false, true, "GAME.DAT"}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

}  // namespace

namespace {

// The checks above would pass vacuously if the harness could not see a terminal left in
// the program's state: a killed program leaves it raw with the cursor hidden.
TEST(StartUp, KilledProgramVisiblyLeavesTheTerminalRaw) {
  GameDirectory game;
  MakeGame(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  kill(session.pid(), SIGKILL);
  const pty::ExitResult result = session.WaitForExit();
  EXPECT_EQ(result.Signal(), SIGKILL);
  EXPECT_FALSE(session.CursorVisible());
  EXPECT_FALSE(pty::SameSettings(session.SettingsBefore(), session.SettingsNow()));
}

}  // namespace
