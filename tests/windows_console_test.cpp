#include "tests/windows_console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/run_driver.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "tests/dialogue_texts.h"
#include "tests/file_names.h"
#include "tests/test_files.h"
#include "tests/windows_process.h"
#include "tests/windows_rewrite.h"

// These tests need a real console: wine makes one of the terminal that they are run on.
namespace {

using file_names::kBackup;
using file_names::kRuleFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_files::ReadBytes;
using test_files::WriteBytes;
using windows_console::Attributes;
using windows_console::Cursor;
using windows_console::Input;
using windows_console::InputMode;
using windows_console::KeyRecord;
using windows_console::Output;
using windows_console::OutputMode;
using windows_console::ReadRow;

INPUT_RECORD FocusRecord() {
  INPUT_RECORD record{};
  record.EventType = FOCUS_EVENT;
  record.Event.FocusEvent.bSetFocus = TRUE;
  return record;
}

INPUT_RECORD MouseRecord() {
  INPUT_RECORD record{};
  record.EventType = MOUSE_EVENT;
  record.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
  return record;
}

const INPUT_RECORD kEndMark = KeyRecord(true, 1, 'Z', 0x2C, 'z');

// Keys typed into the console, as they are.
void Type(const std::vector<INPUT_RECORD>& records) {
  DWORD written = 0;
  ASSERT_TRUE(
      WriteConsoleInputA(Input(), records.data(), static_cast<DWORD>(records.size()), &written));
  ASSERT_EQ(written, records.size());
}

// Keys typed, and the end mark after them.
void Queue(std::vector<INPUT_RECORD> records) {
  records.push_back(kEndMark);
  Type(records);
}

// The keys polled up to the end mark; empty polls are skipped.
std::vector<std::string> PollUpToEndMark() {
  std::vector<std::string> keys;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string key = platform::PollKey();
    if (key == "z") return keys;
    if (!key.empty()) keys.push_back(key);
  }
  ADD_FAILURE() << "the end mark never came";
  return keys;
}

using Console = windows_console::ConsoleTest;

TEST_F(Console, ModesAreTheProgramsWhileTheSessionLastsAndRestoredAfter) {
  const DWORD former_input =
      InputMode() | ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  const DWORD former_output = OutputMode() & ~ENABLE_PROCESSED_OUTPUT;
  ASSERT_TRUE(SetConsoleMode(Input(), former_input));
  ASSERT_TRUE(SetConsoleMode(Output(), former_output));
  {
    platform::ConsoleSession session;
    EXPECT_EQ(InputMode() & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
    EXPECT_NE(OutputMode() & ENABLE_PROCESSED_OUTPUT, 0u);
    EXPECT_TRUE(platform::BothEndsAreConsole());
  }
  EXPECT_EQ(InputMode(), former_input);
  EXPECT_EQ(OutputMode(), former_output);
  SetConsoleMode(Output(), former_output | ENABLE_PROCESSED_OUTPUT);
}

struct CursorCase {
  DWORD size;
  BOOL visible;
};

class CursorShape : public Console, public testing::WithParamInterface<CursorCase> {};

TEST_P(CursorShape, HiddenWhileTheSessionLastsAndRestoredAfter) {
  const CONSOLE_CURSOR_INFO former{GetParam().size, GetParam().visible};
  ASSERT_TRUE(SetConsoleCursorInfo(Output(), &former));
  {
    platform::ConsoleSession session;
    EXPECT_FALSE(Cursor().bVisible);
  }
  EXPECT_EQ(Cursor().dwSize, former.dwSize);
  EXPECT_EQ(Cursor().bVisible, former.bVisible);
}

INSTANTIATE_TEST_SUITE_P(Cursor, CursorShape,
                         testing::Values(CursorCase{25, TRUE}, CursorCase{100, TRUE},
                                         CursorCase{1, TRUE}, CursorCase{50, FALSE}));

// 7 on 0 stands for the console's own colours, whatever they are.
TEST_F(Console, ColoursAreThePcAttributesAndTheOwnOnesAfterTheBanner) {
  _putenv_s("NO_COLOR", "");  // removes it, should the tests' own environment have it
  const WORD own = FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_BLUE;
  ASSERT_TRUE(SetConsoleTextAttribute(Output(), own));
  {
    platform::ConsoleSession session;
    platform::SetColours(15, 4);
    EXPECT_EQ(Attributes(), 0x4F);
    platform::Print(" banner ");
    platform::SetColours(7, 0);
    EXPECT_EQ(Attributes(), own);
    platform::PrintLine();
    platform::SetColours(15, 4);
  }
  EXPECT_EQ(Attributes(), own);
  SetConsoleTextAttribute(Output(), 0x07);
}

// The line that names a file or a folder comes in the ANSI code page that the names come
// in; a console shows its own code page, a redirected error stream gets the bytes as they are.
TEST_F(Console, ReportedLinesAreInTheConsolesCodePage) {
  const std::wstring wide = L"Spiele \u00e9t\u00e9";
  char ansi[64];
  BOOL lost = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi,
                                       sizeof ansi, nullptr, &lost);
  if (size == 0 || lost) GTEST_SKIP() << "the ANSI code page " << GetACP() << " has no \u00e9";
  const std::string text(ansi, size);
  const UINT former = GetConsoleOutputCP();
  // One in which the byte of \u00e9 in the ANSI code page stands for another letter.
  ASSERT_TRUE(SetConsoleOutputCP(GetACP() == 850 ? 437 : 850));
  windows_console::ResetScreen();
  platform::ReportFailure(text);
  wchar_t shown[16] = {};
  DWORD read = 0;
  ReadConsoleOutputCharacterW(Output(), shown, static_cast<DWORD>(wide.size()), {0, 0}, &read);
  SetConsoleOutputCP(former);
  EXPECT_EQ(std::wstring(shown, read), wide);

  const test_files::ScratchDirectory scratch("ruletwister-errors");
  const fs::path file = scratch.path() / "errors";
  {
    const windows_process::OwnedHandle errors(
        CreateFileA(file.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, errors.get());
    platform::ReportFailure(text);
    SetStdHandle(STD_ERROR_HANDLE, console);
  }
  EXPECT_EQ(ReadBytes(file), text + "\r\n");
}

TEST_F(Console, KeysTypedAheadOfTheSessionAreKept) {
  Queue({KeyRecord(true, 1, 'A', 0x1E, 'a')});
  platform::ConsoleSession session;
  EXPECT_EQ(PollUpToEndMark(), std::vector<std::string>{"a"});
}

TEST_F(Console, EventsBecomePcKeysInOrder) {
  platform::ConsoleSession session;
  Queue({
      KeyRecord(true, 1, VK_SHIFT, 0x2A, 0, SHIFT_PRESSED),
      KeyRecord(true, 1, VK_F1, 0x3B, 0, SHIFT_PRESSED),
      KeyRecord(false, 1, VK_SHIFT, 0x2A, 0),
      FocusRecord(),
      KeyRecord(true, 1, VK_F1, 0x3B, 0),
      KeyRecord(false, 1, VK_F1, 0x3B, 0),
      MouseRecord(),
      KeyRecord(true, 1, 'C', 0x2E, 3, LEFT_CTRL_PRESSED),
      KeyRecord(true, 2, 'Y', 0x15, 'Y', SHIFT_PRESSED),
      KeyRecord(true, 1, VK_ESCAPE, 0x01, 27),
  });
  EXPECT_EQ(PollUpToEndMark(),
            (std::vector<std::string>{std::string{'\0', 84}, std::string{'\0', 59}, "\x03", "Y",
                                      "Y", "\x1b"}));
}

// More events than one read takes.
TEST_F(Console, ALongQueueLosesNothing) {
  platform::ConsoleSession session;
  std::vector<INPUT_RECORD> records;
  for (int i = 0; i < 150; ++i) records.push_back(KeyRecord(true, 1, 'N', 0x31, 'n'));
  Queue(records);
  EXPECT_EQ(PollUpToEndMark(), std::vector<std::string>(150, "n"));
}

TEST_F(Console, AnEmptyPollSleepsUntilAKeyArrives) {
  platform::ConsoleSession session;
  std::atomic<bool> returned{false};
  HANDLE polling = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &polling, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  // In 100 ns units.
  const auto cpu_time = [&] {
    FILETIME created, ended, kernel, user;
    GetThreadTimes(polling, &created, &ended, &kernel, &user);
    const auto ticks = [](FILETIME t) {
      return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return ticks(kernel) + ticks(user);
  };
  std::thread typist([&] {
    const unsigned long long before = cpu_time();
    std::this_thread::sleep_for(500ms);
    // A spinning poll would have used most of the half second.
    EXPECT_LT(cpu_time() - before, 1000000ull) << "the poll spins";
    EXPECT_FALSE(returned.load()) << "the poll returned without a key";
    Queue({});
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string key;
  while (key.empty() && std::chrono::steady_clock::now() < deadline) {
    key = platform::PollKey();
    returned = !key.empty();
  }
  typist.join();
  CloseHandle(polling);
  EXPECT_EQ(key, "z");
}

const std::string kRules =
    "[HOSP]\r\nCost=500\r\nTechLevel=99\r\nOwner=nobody\r\n[BIO]\r\nCost=9\r\n";
const std::string kRewritten =
    "[HOSP]\r\nCost=0\r\nTechLevel=1\r\nOwner=allies\r\n[BIO]\r\nCost=0\r\n";
const std::string kBannerText(dialogue::kBanner);

// The screen shows no trailing blanks, so neither does what it is compared with.
std::vector<std::string> WithoutTrailingBlanks(std::vector<std::string> lines) {
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

const std::vector<std::string> kUpToSidePrompt = WithoutTrailingBlanks(dialogue::StartLines());

std::vector<std::string> Rows(std::vector<std::string> more) {
  std::vector<std::string> rows = kUpToSidePrompt;
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

const std::vector<std::string> kMenu = dialogue::MenuLines();

struct ConsoleRunCase {
  const char* name;
  std::vector<INPUT_RECORD> keys;  // typed ahead: the program takes them when it asks
  std::vector<std::string> rows;   // the screen afterwards, from the top
  COORD cursor;                    // where the output ended
  bool rewritten;
  const char* no_colour = nullptr;  // NO_COLOR's value; none: not set
  bool banner_coloured = true;
  WORD colours = 0x07;            // the console's own when the program starts
  bool fake_interpreter = false;  // COMSPEC names one that says "Access denied."
};

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const std::vector<INPUT_RECORD> kAlliedF3Keys = {
    KeyRecord(true, 1, VK_RETURN, 0x1C, 13),
    KeyRecord(true, 1, 'A', 0x1E, 'a'),
    KeyRecord(false, 1, 'A', 0x1E, 'a'),
    KeyRecord(true, 1, VK_F1, 0x3B, 0, SHIFT_PRESSED),
    KeyRecord(true, 1, 'C', 0x2E, 3, LEFT_CTRL_PRESSED),
    KeyRecord(true, 1, VK_F3, 0x3D, 0)};
const std::vector<std::string> kAlliedF3Rows =
    Rows(Joined(Joined({"- Are you (A)llied or (S)oviet? A"}, kMenu),
                {"Select: F3", "", "Manipulations done successfully!",
                 "Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)", ""}));

const ConsoleRunCase kConsoleRuns[] = {
    {"AlliedF3", kAlliedF3Keys, kAlliedF3Rows, {0, 21}, true},
    // "color 1f": after the banner, the text is white on blue as the console was.
    {"OwnColoursAfterTheBanner", kAlliedF3Keys, kAlliedF3Rows, {0, 21}, true, nullptr, true, 0x1F},
    // Its words would stand between the menu and the outcome.
    {"InterpreterSaysNothing",
     kAlliedF3Keys,
     kAlliedF3Rows,
     {0, 21},
     true,
     nullptr,
     true,
     0x07,
     true},
    {"EscAtTheSidePrompt",
     {KeyRecord(true, 1, VK_F3, 0x3D, 0), KeyRecord(true, 1, VK_ESCAPE, 0x01, 27)},
     Rows({"- Are you (A)llied or (S)oviet?", "", "*** Program aborted!", ""}),
     {0, 11},
     false},
    {"EscAtTheMenu",
     {KeyRecord(true, 1, 'S', 0x1F, 'S', SHIFT_PRESSED), KeyRecord(true, 1, VK_ESCAPE, 0x01, 27)},
     Rows(Joined(Joined({"- Are you (A)llied or (S)oviet? S"}, kMenu), {"Select:", ""})),
     {8, 17},
     false},
    {"NoColour",
     {KeyRecord(true, 1, VK_ESCAPE, 0x01, 27)},
     Rows({"- Are you (A)llied or (S)oviet?", "", "*** Program aborted!", ""}),
     {0, 11},
     false,
     "1",
     false},
    {"EmptyNoColour",
     {KeyRecord(true, 1, VK_ESCAPE, 0x01, 27)},
     Rows({"- Are you (A)llied or (S)oviet?", "", "*** Program aborted!", ""}),
     {0, 11},
     false,
     ""},
};

class ConsoleRun : public windows_console::ProgramRunTest,
                   public testing::WithParamInterface<ConsoleRunCase> {};

// The program itself in this console: keys go into the console's input, the screen is read
// back with its attributes.
TEST_P(ConsoleRun, ScreenAndFilesAfterwards) {
  const ConsoleRunCase& test = GetParam();

  const test_files::ScratchDirectory scratch("ruletwister-console");
  const fs::path& directory = scratch.path();
  WriteBytes(directory / kRuleFile, kRules);
  WriteBytes(directory / "GAME.DAT", "game");
  screen_ = windows_console::ResetScreen(test.colours);
  const windows_rewrite::ScopedComspec comspec(test.fake_interpreter
                                                   ? windows_process::FakeInterpreterPath().string()
                                                   : windows_rewrite::SystemCommandInterpreter());
  Type(test.keys);

  const std::string program = windows_process::ProgramPath().string();
  // The program inherits this process's environment; nullptr removes the setting.
  SetEnvironmentVariableA("NO_COLOR", test.no_colour);
  const windows_process::ProcessEnd end = windows_process::RunToEnd(
      program, "\"" + program + "\"", 0, directory.string().c_str(), 20000);
  SetEnvironmentVariableA("NO_COLOR", nullptr);
  ASSERT_TRUE(end.started) << "cannot start " << program;
  ASSERT_TRUE(end.in_time) << "the program did not end within 20 s";
  EXPECT_EQ(end.exit_code, 0u);

  for (SHORT row = 0; row < static_cast<SHORT>(test.rows.size()); ++row)
    EXPECT_EQ(ReadRow(row, screen_.X).text, test.rows[row]) << "row " << row;
  const windows_console::ScreenRow banner = ReadRow(0, screen_.X);
  for (std::size_t column = 0; column < banner.attributes.size(); ++column) {
    const bool coloured = column < kBannerText.size() && test.banner_coloured;
    EXPECT_EQ(banner.attributes[column], coloured ? 0x4F : test.colours) << "column " << column;
  }
  for (SHORT row = 1; row < static_cast<SHORT>(test.rows.size()); ++row)
    EXPECT_EQ(ReadRow(row, screen_.X).attributes[0], test.colours) << "row " << row;
  CONSOLE_SCREEN_BUFFER_INFO after{};
  GetConsoleScreenBufferInfo(Output(), &after);
  EXPECT_EQ(after.dwCursorPosition.X, test.cursor.X);
  EXPECT_EQ(after.dwCursorPosition.Y, test.cursor.Y);
  EXPECT_EQ(after.wAttributes, test.colours);
  EXPECT_EQ(Cursor().bVisible, TRUE);
  EXPECT_EQ(Cursor().dwSize, 25u);
  EXPECT_EQ(InputMode(), former_mode_);

  EXPECT_EQ(ReadBytes(directory / kRuleFile), test.rewritten ? kRewritten : kRules);
  EXPECT_EQ(fs::exists(directory / kBackup), test.rewritten);
  if (test.rewritten) {
    EXPECT_EQ(ReadBytes(directory / kBackup), kRules);
  }
}

INSTANTIATE_TEST_SUITE_P(Program, ConsoleRun, testing::ValuesIn(kConsoleRuns),
                         [](const testing::TestParamInfo<ConsoleRunCase>& info) {
                           return std::string(info.param.name);
                         });

constexpr const char* kHitAnyKey = "Hit any key to return to system";

// What keeps the rewrite from changing the files: a read-only backup (the player's
// protection), or the rule file held open by another program, which the probe meets.
enum class Obstacle { kNone, kReadOnlyBackup, kRuleFileHeld };

struct OwnConsoleCase {
  const char* name;
  std::vector<INPUT_RECORD> keys;  // the dialogue's; Enter follows, typed with the last answer
  std::string rules;               // RULES.INI's text
  bool game_data;                  // whether GAME.DAT is there
  std::vector<std::string> rows;   // the screen afterwards, from the top
  std::string rules_after;
  Obstacle obstacle = Obstacle::kNone;
};

const std::vector<std::string> kNotFoundRows =
    WithoutTrailingBlanks(Joined({std::string(dialogue::kBanner), "", dialogue::StartLines()[2]},
                                 dialogue::NotFoundLines("GAME.DAT")));

const OwnConsoleCase kOwnConsoleRuns[] = {
    {"AlliedF3",
     {KeyRecord(true, 1, 'A', 0x1E, 'a'), KeyRecord(true, 1, VK_F3, 0x3D, 0)},
     kRules,
     true,
     Rows(Joined(Joined({"- Are you (A)llied or (S)oviet? A"}, kMenu),
                 {"Select: F3", "", "Manipulations done successfully!",
                  "Now you'll have a hospital and a bio-research centre. (Kind of obsolete?)", "",
                  kHitAnyKey, ""})),
     kRewritten},
    {"EscAtTheSidePrompt",
     {KeyRecord(true, 1, VK_ESCAPE, 0x01, 27)},
     kRules,
     true,
     Rows({"- Are you (A)llied or (S)oviet?", "", "*** Program aborted!", "", kHitAnyKey, ""}),
     kRules},
    // The menu's Esc leaves the line unfinished: the prompt's empty line ends it.
    {"EscAtTheMenu",
     {KeyRecord(true, 1, 'S', 0x1F, 'S', SHIFT_PRESSED), KeyRecord(true, 1, VK_ESCAPE, 0x01, 27)},
     kRules,
     true,
     Rows(
         Joined(Joined({"- Are you (A)llied or (S)oviet? S"}, kMenu), {"Select:", kHitAnyKey, ""})),
     kRules},
    // The line that says why comes before the wait.
    {"FatalError",
     {KeyRecord(true, 1, 'A', 0x1E, 'a'), KeyRecord(true, 1, VK_F3, 0x3D, 0)},
     kRules,
     true,
     Rows(Joined(Joined({"- Are you (A)llied or (S)oviet? A"}, kMenu),
                 {"Select: F3", "", "Fatal error!", dialogue::why::WriteProtected(kBackup), "",
                  kHitAnyKey, ""})),
     kRules,
     Obstacle::kReadOnlyBackup},
    // A rule file that the game holds is there: not "not found".
    {"RuleFileInUse",
     {},
     kRules,
     true,
     WithoutTrailingBlanks({std::string(dialogue::kBanner), "", dialogue::StartLines()[2], "",
                            "Fatal error!", dialogue::why::InUse(kRuleFile), "", kHitAnyKey, ""}),
     kRules,
     Obstacle::kRuleFileHeld},
    {"NotFound", {}, kRules, false, Joined(kNotFoundRows, {"", kHitAnyKey, ""}), kRules},
};

class OwnConsoleRun : public windows_console::ProgramRunTest,
                      public testing::WithParamInterface<OwnConsoleCase> {
 protected:
  // Whether the closing prompt stands on the screen.
  bool PromptShown() const {
    for (SHORT row = 0; row < screen_.Y; ++row)
      if (ReadRow(row, screen_.X).text == kHitAnyKey) return true;
    return false;
  }
};

// The whole program, run here, in a console that this process has alone, as the one that
// Windows opens for a double click: every way out that ends normally shows the closing
// prompt and takes one key, typed once the prompt is on the screen. The dialogue's keys are
// typed ahead, and an Enter after them, as typed with the last answer: it must not end the
// wait, or the outcome would vanish before it was read.
TEST_P(OwnConsoleRun, TheOutcomeStaysUntilAKeyTypedAfterIt) {
  const OwnConsoleCase& test = GetParam();
  DWORD attached[2];
  ASSERT_EQ(GetConsoleProcessList(attached, 2), 1u) << "another process shares this console";
  const test_files::EnteredScratchDirectory scratch("ruletwister-own-console");
  const windows_rewrite::ScopedComspec comspec(windows_rewrite::SystemCommandInterpreter());
  WriteBytes(kRuleFile, test.rules);
  if (test.game_data) WriteBytes("GAME.DAT", "game");
  WriteBytes(kBackup, "an older backup\r\n");
  if (test.obstacle == Obstacle::kReadOnlyBackup) windows_rewrite::SetReadOnly(kBackup, true);
  windows_process::OwnedHandle holder;
  if (test.obstacle == Obstacle::kRuleFileHeld) {
    holder =
        windows_process::OwnedHandle(CreateFileA(kRuleFile.c_str(), GENERIC_READ, 0, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());
  }
  std::vector<INPUT_RECORD> keys = test.keys;
  keys.push_back(KeyRecord(true, 1, VK_RETURN, 0x1C, 13));
  Type(keys);
  // Types the closing key once the prompt stands there (and after a generous deadline all
  // the same, so that a run which never shows it still ends).
  std::thread typist([this] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!PromptShown() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    Queue({KeyRecord(true, 1, 'X', 0x2D, 'x')});
  });

  EXPECT_EQ(app::RunProgram(), 0);
  typist.join();

  {
    platform::ConsoleSession session;
    EXPECT_EQ(PollUpToEndMark(), std::vector<std::string>{})
        << "the program took a key typed before the prompt, or none";
  }
  for (SHORT row = 0; row < static_cast<SHORT>(test.rows.size()); ++row)
    EXPECT_EQ(ReadRow(row, screen_.X).text, test.rows[row]) << "row " << row;
  holder = windows_process::OwnedHandle();
  windows_rewrite::SetReadOnly(kBackup, false);
  EXPECT_EQ(ReadBytes(kRuleFile), test.rules_after);
}

INSTANTIATE_TEST_SUITE_P(Program, OwnConsoleRun, testing::ValuesIn(kOwnConsoleRuns),
                         [](const testing::TestParamInfo<OwnConsoleCase>& info) {
                           return std::string(info.param.name);
                         });

// The runs above again, in a console made for them as a double click makes one: this
// suite started anew with CREATE_NEW_CONSOLE, running only those.
TEST(NewConsole, TheOwnConsoleRunsPassInAConsoleMadeForThem) {
  char module[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
  const std::string suite(module, length);
  const test_files::ScratchDirectory scratch("ruletwister-new-console");
  const fs::path report = scratch.path() / "report.xml";
  const std::string command_line = "\"" + suite + "\" --gtest_filter=Program/OwnConsoleRun.* " +
                                   "--gtest_output=xml:" + report.string();
  const windows_process::ProcessEnd end =
      windows_process::RunToEnd(suite, command_line, CREATE_NEW_CONSOLE, nullptr, 120000);
  ASSERT_TRUE(end.started) << "cannot start " << suite;
  ASSERT_TRUE(end.in_time) << "the suite in the new console did not end within 120 s";
  const std::string results = fs::exists(report) ? ReadBytes(report) : "";
  EXPECT_EQ(end.exit_code, 0u) << results;
  const std::string expected =
      "tests=\"" + std::to_string(std::size(kOwnConsoleRuns)) + "\" failures=\"0\"";
  EXPECT_NE(results.find(expected), std::string::npos) << results;
}

std::atomic<int> g_interrupts_seen{0};

BOOL WINAPI CountInterrupt(DWORD event) {
  if (event == CTRL_C_EVENT) ++g_interrupts_seen;
  return FALSE;  // on to the program's own handler
}

// Were the interrupt not swallowed, the system's default handler would end this process.
// (wine generates only this one of the two interrupt events; the handler treats both alike.)
TEST_F(Console, CtrlCEventEndsNothing) {
  platform::InstallSignalHandling();
  ASSERT_TRUE(SetConsoleCtrlHandler(CountInterrupt, TRUE));
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (g_interrupts_seen == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(g_interrupts_seen, 1);
  std::this_thread::sleep_for(200ms);  // time for a default handler to do its worst
  SetConsoleCtrlHandler(CountInterrupt, FALSE);
  EXPECT_NO_THROW(platform::CheckTermination());
}

}  // namespace
