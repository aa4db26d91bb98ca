#pragma once

// Expectations that every whole-program test on the terminal makes.

#include <gtest/gtest.h>

#include <string>

#include "tests/pty_harness.h"

namespace fixture {

// The lines drawn so far, for failure messages.
inline std::string Transcript(const pty::Session& session) {
  std::string text = "screen:\n";
  for (const std::string& line : session.Lines()) text += "  |" + line + "|\n";
  return text;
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

}  // namespace fixture
