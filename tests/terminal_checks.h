#pragma once

// Expectations that every whole-program test on the terminal makes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/dialogue_texts.h"
#include "tests/pty_harness.h"

namespace fixture {

// The lines drawn so far, for failure messages.
inline std::string Transcript(const pty::Session& session) {
  std::string text = "screen:\n";
  for (const std::string& line : session.Lines()) text += "  |" + line + "|\n";
  return text;
}

inline constexpr int kSelectRow = 17;

// Waits for the side prompt, answers it with `side_key` and waits until the menu waits.
inline testing::AssertionResult ReachMenu(pty::Session& session, std::string_view side_key = "a") {
  if (!session.WaitForText(dialogue::kSidePrompt))
    return testing::AssertionFailure() << "no side prompt\n" << Transcript(session);
  session.Type(side_key);
  if (!session.WaitForLine(kSelectRow, dialogue::kSelect))
    return testing::AssertionFailure() << "no menu\n" << Transcript(session);
  return testing::AssertionSuccess();
}

// The program ended by itself with code 0 and left the terminal as it found it.
inline void ExpectCleanEnd(const pty::Session& session, const pty::ExitResult& result) {
  EXPECT_TRUE(result.ExitedNormally()) << "wait status " << result.status << "\n"
                                       << Transcript(session);
  EXPECT_EQ(result.Code(), 0);
  EXPECT_TRUE(session.CursorVisible()) << "the cursor is still hidden";
  const termios after = session.SettingsNow();
  EXPECT_TRUE(pty::SameSettings(session.SettingsBefore(), after))
      << "before: " << pty::DescribeSettings(session.SettingsBefore())
      << "\nafter:  " << pty::DescribeSettings(after);
}

inline constexpr int kBannerRow = 0;
inline constexpr int kBannerWidth = 44;
inline constexpr int kPcBrightWhite = 15;
inline constexpr int kAnsiRed = 1;

inline void ExpectBannerColours(const pty::Session& session, int banner_column) {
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

// Every cell from `first_row` down, written or not, stands in the terminal's own colours.
inline void ExpectDefaultColours(const pty::Session& session, int first_row) {
  for (int row = first_row; row < session.rows(); ++row)
    for (int column = 0; column < session.columns(); ++column) {
      const pty::Cell cell = session.CellAt(row, column);
      EXPECT_TRUE(cell.foreground.is_default && cell.background.is_default)
          << "row " << row << " column " << column;
    }
}

}  // namespace fixture
