// The dialogue up to the menu on a terminal: start-up screen, probe, side prompt, ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/file_names.h"
#include "tests/pty_harness.h"
#include "tests/terminal_checks.h"
#include "tests/terminal_fixture.h"

namespace {

using file_names::Capitalised;
using file_names::kBackup;
using file_names::kRuleFile;
using file_names::Lower;

using fixture::Concat;
using fixture::DosText;
using fixture::GameDirectory;
using fixture::kEsc;
using fixture::kSelect;
using fixture::kSidePrompt;
using fixture::Transcript;

const std::string kRules = DosText({"[BIO]", "Cost=1500", "TechLevel=-1"});

std::vector<std::string> MenuScreen(std::string_view side_echo) {
  return Concat({dialogue::MenuScreen(side_echo), {std::string(kSelect)}});
}

TEST(StartUp, ShowsBannerPublicationNoticeAndSidePrompt) {
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);

  EXPECT_EQ(session.Lines(), Concat({fixture::StartLines(), {std::string(kSidePrompt)}}));
  EXPECT_EQ(session.CursorRow(), 8);
  EXPECT_EQ(session.CursorColumn(), static_cast<int>(kSidePrompt.size()));
  fixture::ExpectBannerColours(session, 0);
  fixture::ExpectDefaultColours(session, 1);
  EXPECT_FALSE(session.CursorVisible()) << "the cursor shows while the program waits";

  session.Type(kEsc);
  fixture::ExpectCleanEnd(session, session.WaitForExit());
}

TEST(StartUp, EscAtSidePromptAbortsAfterTwoLineEnds) {
  GameDirectory game;
  game.MakeGame(kRules);
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  session.Type(kEsc);
  const pty::ExitResult result = session.WaitForExit();

  EXPECT_EQ(session.Lines(),
            Concat({fixture::StartLines(),
                    {std::string(kSidePrompt), "", std::string(fixture::kAborted)}}));
  EXPECT_EQ(session.CursorLine(), 11);
  EXPECT_EQ(session.CursorColumn(), 0);
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(fixture::StateOf(game), before);
}

TEST(StartUp, EscAtMenuEndsSilentlyLeavingSelectUnfinished) {
  GameDirectory game;
  game.MakeGame(kRules);
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(session));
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
  bool rule_file;       // RULES.INI as a file
  bool rule_directory;  // RULES.INI as a directory
  bool game_data;       // GAME.DAT as a file
  bool game_directory;  // GAME.DAT as a directory
  const char* reported;
  bool no_plain_file;  // said so after the message; nothing is said of a missing file
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class ProbeFailure : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeFailure, NamesTheFileAndTouchesNothing) {
  const ProbeCase& probe = GetParam();
  GameDirectory game;
  if (probe.rule_file) game.Write(kRuleFile, kRules);
  if (probe.rule_directory) std::filesystem::create_directory(game.path() / kRuleFile);
  if (probe.game_data) game.Write("GAME.DAT", "");
  if (probe.game_directory) std::filesystem::create_directory(game.path() / "GAME.DAT");
  const fixture::DirectoryState before = fixture::StateOf(game);

  pty::Session session(fixture::LaunchIn(game));
  const pty::ExitResult result = session.WaitForExit();

  const std::vector<std::string> start = fixture::StartLines();
  std::vector<std::string> cause;
  if (probe.no_plain_file) cause.push_back(dialogue::why::NotPlainFile(probe.reported));
  EXPECT_EQ(
      session.Lines(),
      Concat({{start.begin(), start.begin() + 3}, fixture::NotFoundLines(probe.reported), cause}))
      << Transcript(session);
  EXPECT_EQ(session.CursorLine(), 6 + static_cast<int>(cause.size()));
  EXPECT_EQ(session.CursorColumn(), 0);
  fixture::ExpectBannerColours(session, 0);
  fixture::ExpectDefaultColours(session, 1);
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(fixture::StateOf(game), before);
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, ProbeFailure,
    testing::Values(ProbeCase{"EmptyDirectory", false, false, false, false, "RULES.INI", false},
                    ProbeCase{"NoRuleFile", false, false, true, false, "RULES.INI", false},
                    ProbeCase{"NoGameData", true, false, false, false, "GAME.DAT", false},
                    ProbeCase{"RuleFileIsDirectory", false, true, true, false, "RULES.INI", true},
                    ProbeCase{"GameDataIsDirectory", true, false, false, true, "GAME.DAT", true}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

}  // namespace

namespace {

// The checks above would pass vacuously if the harness could not see a terminal left in
// the program's state: a killed program leaves it raw with the cursor hidden.
TEST(StartUp, KilledProgramVisiblyLeavesTheTerminalRaw) {
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  kill(session.pid(), SIGKILL);
  const pty::ExitResult result = session.WaitForExit();
  EXPECT_EQ(result.Signal(), SIGKILL);
  EXPECT_FALSE(session.CursorVisible());
  EXPECT_FALSE(pty::SameSettings(session.SettingsBefore(), session.SettingsNow()));
}

}  // namespace

namespace {

struct SideCase {
  const char* name;
  const char* key;
  const char* echo;
  const char* building;  // as the million-credits explanation names it
};

void PrintTo(const SideCase& c, std::ostream* out) { *out << c.name; }

class SideAnswer : public testing::TestWithParam<SideCase> {};

TEST_P(SideAnswer, IsTakenInEitherCaseAndEchoedInUpperCase) {
  const SideCase& side = GetParam();
  GameDirectory game;
  game.MakeGame(kRules);
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(session, side.key));
  EXPECT_EQ(session.Lines(), MenuScreen(side.echo));

  // The side shows in what the modes say.
  session.Type(fixture::kF2);
  const std::string choice =
      std::string(" 1 - Set the cost for the ") + side.building + "s to zero";
  ASSERT_TRUE(session.WaitForText(choice)) << Transcript(session);
  session.Type(kEsc);
  fixture::ExpectCleanEnd(session, session.WaitForExit());
  EXPECT_EQ(fixture::StateOf(game), before);
}

INSTANTIATE_TEST_SUITE_P(StartUp, SideAnswer,
                         testing::Values(SideCase{"LowerA", "a", "A", "training tent"},
                                         SideCase{"UpperA", "A", "A", "training tent"},
                                         SideCase{"LowerS", "s", "S", "barrack"},
                                         SideCase{"UpperS", "S", "S", "barrack"}),
                         [](const testing::TestParamInfo<SideCase>& info) {
                           return info.param.name;
                         });

TEST(StartUp, SidePromptIgnoresOtherKeysWithoutEcho) {
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  session.Type({
      "\r",         "\n",         " ",      "\t", "y",
      "1",  // Enter, line feed, Space, Tab, other keys
      fixture::kF1, fixture::kF2,
      fixture::kF3,  // the menu's keys come too early
      "\x03",       "\x1a",
      "\x1c",  // Ctrl+C, Ctrl+Z, Ctrl+\ interrupt nothing
      "\x1b[A",     "\x1b[B",     "\x1b[C",
      "\x1b[D",  // cursor keys
      "\x1bOH",     "\x1b[5~",
      "\x1b[[A",  // Home, Page Up, the Linux console's F1
      "\033a",    // Alt+A is neither A nor Esc
  });
  session.Type("s");
  ASSERT_TRUE(session.WaitForLine(fixture::kSelectRow, std::string(kSelect)))
      << Transcript(session);
  EXPECT_EQ(session.Lines(), MenuScreen("S"));
  session.Type(kEsc);
  fixture::ExpectCleanEnd(session, session.WaitForExit());
}

const std::vector<std::string> kHiddenStructuresEnd = {
    "Select: F3", "", "Manipulations done successfully!",
    "Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)"};

const std::string kAlliedRules = DosText({"[BIO]", "Cost=0", "TechLevel=1"});

// Keys typed while the shell was still starting the program are not lost. The terminal
// echoes them before the program takes it over, as a real one does.
TEST(StartUp, KeysTypedBeforeTheStartAreHonoured) {
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Launch launch = fixture::LaunchIn(game);
  launch.typed_ahead = std::string("a") + std::string(fixture::kF3);
  pty::Session session(launch);
  const pty::ExitResult result = session.WaitForExit();

  std::vector<std::string> expected = Concat({fixture::StartLines(),
                                              {std::string(kSidePrompt) + "A"},
                                              fixture::MenuLines(),
                                              kHiddenStructuresEnd});
  expected[0] = "a^[OR" + expected[0];
  EXPECT_EQ(session.Lines(), expected);
  fixture::ExpectBannerColours(session, 5);
  fixture::ExpectCleanEnd(session, result);
  EXPECT_EQ(game.Read(kBackup), kRules);
  EXPECT_EQ(game.Read(kRuleFile), kAlliedRules);
}

struct NameCase {
  const char* name;
  std::vector<std::string> rule_files;  // each holds kRules
  const char* game_data;
  std::string rewritten;  // the one the run rewrites
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class FileNames : public testing::TestWithParam<NameCase> {};

// Games copied from a CD onto Linux often carry lower-case names.
TEST_P(FileNames, AreFoundRegardlessOfCase) {
  const NameCase& names = GetParam();
  GameDirectory game;
  for (const std::string& name : names.rule_files) game.Write(name, kRules);
  game.Write(names.game_data, "");

  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  session.Type({"a", fixture::kF3});
  const pty::ExitResult result = session.WaitForExit();

  EXPECT_EQ(session.Lines(), Concat({fixture::StartLines(),
                                     {std::string(kSidePrompt) + "A"},
                                     fixture::MenuLines(),
                                     kHiddenStructuresEnd}));
  fixture::ExpectCleanEnd(session, result);
  std::vector<std::string> expected_names = names.rule_files;
  expected_names.push_back(names.game_data);
  expected_names.push_back(kBackup);
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(game.Names(), expected_names);
  EXPECT_EQ(game.Read(kBackup), kRules);
  for (const std::string& name : names.rule_files)
    EXPECT_EQ(game.Read(name), name == names.rewritten ? kAlliedRules : kRules) << name;
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, FileNames,
    testing::Values(NameCase{"LowerCase", {Lower(kRuleFile)}, "game.dat", Lower(kRuleFile)},
                    NameCase{
                        "MixedCase", {Capitalised(kRuleFile)}, "Game.dat", Capitalised(kRuleFile)}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// Waiting for a key must block, not spin: a second at the menu costs next to no CPU.
// Processor time a live process has used so far.
double ProcessorSeconds(pid_t pid) {
  clockid_t clock = 0;
  timespec spent{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &spent) != 0) {
    ADD_FAILURE() << "no processor clock for process " << pid;
    return 0;
  }
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// Only the wait is measured: start-up costs more in an instrumented build, and is not the
// point here.
TEST(StartUp, WaitingAtTheMenuCostsNoProcessorTime) {
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(session));
  const double before = ProcessorSeconds(session.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the wait being measured
  const double spent = ProcessorSeconds(session.pid()) - before;
  session.Type(kEsc);
  const pty::ExitResult result = session.WaitForExit();
  fixture::ExpectCleanEnd(session, result);
  RecordProperty("cpu_microseconds", static_cast<int>(spent * 1e6));
  EXPECT_LT(spent, 0.020) << "user and system time during one second at the menu";
}

// A closed terminal window: the program must end by itself rather than wait or spin on a
// terminal that is gone.
TEST(StartUp, ClosedTerminalEndsTheRun) {
  GameDirectory game;
  game.MakeGame(kRules);
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(fixture::ReachMenu(session));
  session.HangUp();
  const pty::ExitResult result = session.WaitForExit();
  EXPECT_TRUE(result.Signal() == SIGHUP || result.Code() == 0) << "wait status " << result.status;
  EXPECT_LT(result.CpuSeconds(), 0.5) << "a run that spun after the hang-up";
  EXPECT_EQ(fixture::StateOf(game), before);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

struct SignalCase {
  const char* name;
  int signal;
  bool at_menu;  // else at the side prompt
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class TerminationRequest : public testing::TestWithParam<SignalCase> {};

TEST_P(TerminationRequest, LeavesTheTerminalRestored) {
  const SignalCase& request = GetParam();
  GameDirectory game;
  game.MakeGame(kRules);
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Session session(fixture::LaunchIn(game));
  ASSERT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  if (request.at_menu) {
    session.Type("a");
    ASSERT_TRUE(session.WaitForLine(fixture::kSelectRow, std::string(kSelect)))
        << Transcript(session);
  }
  ASSERT_FALSE(session.CursorVisible());
  kill(session.pid(), request.signal);
  const pty::ExitResult result = session.WaitForExit();

  // A sanitizer's handler for a fault reports it and exits instead; the program hands the
  // signal on to whatever had it before.
  if (kSanitized && request.signal == SIGSEGV) {
    EXPECT_TRUE(result.Signal() == request.signal || result.Code() == 1)
        << "wait status " << result.status;
  } else {
    EXPECT_EQ(result.Signal(), request.signal) << "wait status " << result.status;
  }
  EXPECT_TRUE(session.CursorVisible());
  EXPECT_TRUE(pty::SameSettings(session.SettingsBefore(), session.SettingsNow()));
  EXPECT_EQ(fixture::StateOf(game), before);
}

// Every other signal that ends a program by default, caught only to restore the terminal.
INSTANTIATE_TEST_SUITE_P(
    StartUp, TerminationRequest,
    testing::Values(
        SignalCase{"TermAtMenu", SIGTERM, true}, SignalCase{"HangUpAtMenu", SIGHUP, true},
        SignalCase{"TermAtSidePrompt", SIGTERM, false}, SignalCase{"User1AtMenu", SIGUSR1, true},
        SignalCase{"User2AtSidePrompt", SIGUSR2, false}, SignalCase{"AlarmAtMenu", SIGALRM, true},
        SignalCase{"VirtualAlarmAtMenu", SIGVTALRM, true},
        SignalCase{"ProfilingAtMenu", SIGPROF, true}, SignalCase{"PollAtMenu", SIGIO, true},
        SignalCase{"PowerAtMenu", SIGPWR, true}, SignalCase{"StackFaultAtMenu", SIGSTKFLT, true},
        SignalCase{"CpuLimitAtMenu", SIGXCPU, true}, SignalCase{"AbortAtMenu", SIGABRT, true},
        SignalCase{"SegmentationFaultAtMenu", SIGSEGV, true},
        SignalCase{"RealTimeAtMenu", SIGRTMIN + 3, true},
        SignalCase{"LastRealTimeAtSidePrompt", SIGRTMAX, false}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// The colour sequence that the output leaves in force: its last, or none.
std::string LastColours(const std::string& output) {
  for (std::size_t at = output.rfind("\x1b["); at != std::string::npos;
       at = at == 0 ? std::string::npos : output.rfind("\x1b[", at - 1)) {
    const std::size_t end = output.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && output[end] == 'm') return output.substr(at, end + 1 - at);
  }
  return "";
}

// A run under strace that sends the program SIGUSR1 as the `when`th call `call` returns; the
// keys typed ahead end it at the side prompt. Whether the signal came: else the run got
// through.
bool SignalledAt(const std::string& call, int when) {
  SCOPED_TRACE("signalled at " + call + " number " + std::to_string(when));
  GameDirectory game;
  game.MakeGame(kRules);
  pty::Launch launch = fixture::UnderStrace(
      fixture::LaunchIn(game),
      {"-o", "/dev/null", "-e", "inject=" + call + ":signal=USR1:when=" + std::to_string(when)});
  launch.typed_ahead = kEsc;
  pty::Session session(launch);
  const pty::ExitResult result = session.WaitForExit();
  EXPECT_TRUE(session.CursorVisible());
  const std::string colours = LastColours(session.Output());
  EXPECT_TRUE(colours.empty() || colours == "\x1b[0m") << colours.substr(1);
  EXPECT_TRUE(pty::SameSettings(session.SettingsBefore(), session.SettingsNow()))
      << "before: " << pty::DescribeSettings(session.SettingsBefore())
      << "\nafter:  " << pty::DescribeSettings(session.SettingsNow());
  if (result.ExitedNormally()) return false;
  EXPECT_EQ(result.Signal(), SIGUSR1) << "wait status " << result.status;
  return true;
}

class SignalInTheSetUp : public testing::TestWithParam<const char*> {};

// A signal that ends the program comes as each call of one kind returns, for every call
// until a run gets through: at every step of setting the terminal up (and putting it back),
// whatever has been changed so far is restored.
TEST_P(SignalInTheSetUp, LeavesTheTerminalRestored) {
  ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is not installed";
  for (int when = 1; SignalledAt(GetParam(), when); ++when)
    ASSERT_LT(when, 100) << "no run got through";
}

// The terminal's settings are set and read back by ioctl; the cursor and the colours are
// changed by writes.
INSTANTIATE_TEST_SUITE_P(StartUp, SignalInTheSetUp, testing::Values("ioctl", "write"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace

namespace {

struct ClosedStreamCase {
  const char* name;
  bool input_closed;
  bool output_closed;
};

void PrintTo(const ClosedStreamCase& c, std::ostream* out) { *out << c.name; }

class ClosedStream : public testing::TestWithParam<ClosedStreamCase> {};

// A closed standard stream must not be taken by one of the program's own descriptors: no
// input is the end of the input, no output writes nowhere.
TEST_P(ClosedStream, EndsPromptlyWithTheTerminalRestored) {
  const ClosedStreamCase& stream = GetParam();
  GameDirectory game;
  game.MakeGame(kRules);
  const fixture::DirectoryState before = fixture::StateOf(game);
  pty::Launch launch = fixture::LaunchIn(game);
  launch.input_closed = stream.input_closed;
  launch.output_closed = stream.output_closed;
  // Nothing to wait for on a screen that stays empty: the keys are typed ahead.
  if (!stream.input_closed) launch.typed_ahead = std::string("a") + std::string(kEsc);
  pty::Session session(launch);
  const pty::ExitResult result = session.WaitForExit();
  EXPECT_TRUE(result.ExitedNormally()) << "wait status " << result.status;
  EXPECT_EQ(result.Code(), 0);
  EXPECT_TRUE(pty::SameSettings(session.SettingsBefore(), session.SettingsNow()));
  EXPECT_TRUE(session.CursorVisible());
  if (stream.output_closed) {
    // Only the terminal's own echo of the keys typed ahead.
    EXPECT_EQ(session.Output().find("Ruletwister"), std::string::npos) << session.Output();
  } else {
    EXPECT_TRUE(session.WaitForText(kSidePrompt)) << Transcript(session);
  }
  EXPECT_EQ(fixture::StateOf(game), before);
}

INSTANTIATE_TEST_SUITE_P(StartUp, ClosedStream,
                         testing::Values(ClosedStreamCase{"NoInput", true, false},
                                         ClosedStreamCase{"NoOutput", false, true},
                                         ClosedStreamCase{"Neither", true, true}),
                         [](const testing::TestParamInfo<ClosedStreamCase>& info) {
                           return info.param.name;
                         });

}  // namespace
