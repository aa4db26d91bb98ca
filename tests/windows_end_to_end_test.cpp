/*
 * Starts the built program as a child process in a scratch directory, feeds it keys as redirected
 * standard input and compares everything it prints, byte for byte, with texts built from the
 * dialogue helpers. Rows of a table pass through one parameterized test, which prepares the
 * directory, calls the runner and then checks that the program left the directory as it was. The
 * expected texts are namespace constants initialized in order of definition, so one that is built
 * from another must stand below it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/dialogue_texts.h"
#include "tests/file_names.h"
#include "tests/test_files.h"
#include "tests/windows_process.h"

namespace {

using file_names::kRuleFile;

namespace fs = std::filesystem;

using test_files::ReadBytes;
using test_files::WriteBytes;

using windows_process::OwnedHandle;
using windows_process::ProgramPath;

// A child gets a handle only if the handle is marked inheritable, as here, and CreateProcessA is
// told to pass such handles on. The caller owns the result, which is INVALID_HANDLE_VALUE on
// failure.
HANDLE OpenInheritable(const fs::path& name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(name.string().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct ProgramRun {
  // Stays 0 when the program could not be started; only the failure that RunProgram records tells
  // such a run apart.
  DWORD exit_code = 0;
  std::string output;
};

enum class Input { File, Pipe };

// A pipe that already holds `keys` and whose writing end is closed.
HANDLE PipeHolding(const std::string& keys) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE reading = INVALID_HANDLE_VALUE, writing = INVALID_HANDLE_VALUE;
  // Size 0 asks for the default buffer. The keys are written before anyone reads, so they must fit
  // into it or WriteFile would block; the pipe cases send two bytes at most.
  if (!CreatePipe(&reading, &writing, &inherit, 0)) return INVALID_HANDLE_VALUE;
  DWORD written = 0;
  WriteFile(writing, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
  EXPECT_EQ(written, keys.size());
  // This end is inheritable too. Left open, it would pass to the child, and the child would wait
  // for more keys instead of seeing the end of input.
  CloseHandle(writing);
  return reading;
}

// Runs the program in `directory` with `keys` as standard input and standard output to a
// file, waiting for its end with a generous deadline.
ProgramRun RunProgram(const fs::path& directory, const std::string& keys, Input source,
                      const std::string& arguments = "") {
  // Both files stand beside the directory, not in it, so that they do not show up when a test
  // lists what the program left there.
  const fs::path input = directory.parent_path() / (directory.filename().string() + ".in");
  const fs::path output = directory.parent_path() / (directory.filename().string() + ".out");
  WriteBytes(input, keys);
  ProgramRun run;
  {
    // The handles live in this inner scope so that they are closed before the output is read and
    // both files are removed; they do not share deletion, so an open one would make the removal
    // fail.
    const OwnedHandle in(source == Input::Pipe
                             ? PipeHolding(keys)
                             : OpenInheritable(input, GENERIC_READ, OPEN_EXISTING));
    const OwnedHandle out(OpenInheritable(output, GENERIC_WRITE, CREATE_ALWAYS));
    EXPECT_NE(in.get(), INVALID_HANDLE_VALUE);
    EXPECT_NE(out.get(), INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    // Errors go to the same file, so an unexpected message there breaks the exact comparison as
    // well.
    startup.hStdError = out.get();
    PROCESS_INFORMATION process{};
    const std::string program = ProgramPath().string();
    // The quotes keep a path with spaces in one piece. Nothing is put between the program and the
    // arguments, so these must begin with a space, as " --version" does. CreateProcessA needs a
    // writable buffer, hence the string is not const.
    std::string command_line = "\"" + program + "\"" + arguments;
    const std::string working_directory = directory.string();
    if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        working_directory.c_str(), &startup, &process)) {
      ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
      return run;
    }
    const OwnedHandle thread(process.hThread);
    const OwnedHandle child(process.hProcess);
    if (WaitForSingleObject(child.get(), 20000) != WAIT_OBJECT_0) {
      TerminateProcess(child.get(), 1);
      ADD_FAILURE() << "the program did not end within 20 s";
    }
    GetExitCodeProcess(child.get(), &run.exit_code);
  }
  run.output = ReadBytes(output);
  fs::remove(input);
  fs::remove(output);
  return run;
}

// The banner and the publication line: what stands before a probe's message.
const std::string kBanner = [] {
  std::vector<std::string> lines = dialogue::StartLines();
  lines.resize(3);
  return dialogue::DosText(lines);
}();

std::string NotFound(const std::string& file) {
  return kBanner + dialogue::DosText(dialogue::NotFoundLines(file));
}

const std::string kSidePrompt =
    dialogue::DosText(dialogue::StartLines()) + std::string(dialogue::kSidePrompt);

// Compared with the whole output, so it has to cover all that is printed from the start, not just
// the menu; the cases do not put kSidePrompt before it.
std::string Menu(const std::string& side) {
  return dialogue::DosText(dialogue::MenuScreen(side)) + std::string(dialogue::kSelect);
}

// Follows the prompt directly: the first line break ends the prompt's line, the second leaves an
// empty one.
const std::string kAborted = "\r\n\r\n*** Program aborted!\r\n";

const std::string kRules = "[TENT]\r\nCost=100\r\n";
// No case goes further than the menu, and up to there this text will do for GAME.DAT.
const std::string kGameData = "not a real game archive";

// RulesHeld: a game directory whose rule file another program holds open, sharing nothing.
enum class Directory { Empty, RulesOnly, RulesIsADirectory, GameDirectory, RulesHeld };

struct RunCase {
  const char* name;
  Directory directory;
  std::string keys;
  std::string expected;
  Input source = Input::File;
  std::string arguments{};  // after the program's name on its command line
};

// Keys with a zero byte need an explicit length, since a plain literal would end at the first one:
// "a\0=\0;\0<" is 7 bytes. "s\x1b" and "F3" are separate literals because F and 3 are hex digits
// and would otherwise be read as part of the escape.
const RunCase kRunCases[] = {
    {"NoRuleFile", Directory::Empty, "a", NotFound("RULES.INI")},
    {"NoGameData", Directory::RulesOnly, "a", NotFound("GAME.DAT")},
    // There, but no file: "not found", and the line that says what it is.
    {"RuleFileIsADirectory", Directory::RulesIsADirectory, "a",
     NotFound(kRuleFile) + dialogue::DosText({dialogue::why::NotPlainFile(kRuleFile)})},
    // There and a file, but open in another program: never "not found".
    {"RuleFileInUse", Directory::RulesHeld, "a",
     kBanner + dialogue::DosText({"", "Fatal error!", dialogue::why::InUse(kRuleFile)})},
    {"EndOfInputAtTheSidePrompt", Directory::GameDirectory, "", kSidePrompt},
    {"EscAtTheSidePrompt", Directory::GameDirectory, "\x1b", kSidePrompt + kAborted},
    {"OtherKeysIgnoredBeforeEsc", Directory::GameDirectory, std::string("x\r\n\0;1y\x1b", 8),
     kSidePrompt + kAborted},
    {"LowerCaseAllied", Directory::GameDirectory, "a", Menu("A")},
    {"UpperCaseSoviet", Directory::GameDirectory, "S", Menu("S")},
    {"EscAtTheMenuEndsSilently", Directory::GameDirectory,
     "s\x1b"
     "F3",
     Menu("S")},
    // Byte by byte, code 0 and 61 are two keys of their own: no F3.
    {"NoBytesStandForAFunctionKey", Directory::GameDirectory, std::string("a\0=\0;\0<", 7),
     Menu("A")},
    {"CtrlCIsAnIgnoredKey", Directory::GameDirectory, "\x03s\x03", Menu("S")},
    {"EndOfAPipe", Directory::GameDirectory, "a", Menu("A"), Input::Pipe},
    {"EscThroughAPipe", Directory::GameDirectory, "x\x1b", kSidePrompt + kAborted, Input::Pipe},
    {"EmptyPipe", Directory::GameDirectory, "", kSidePrompt, Input::Pipe},
    {"OtherArgumentsIgnored", Directory::GameDirectory, "a", Menu("A"), Input::File,
     " -h help /? --help=yes"},
    {"Version", Directory::GameDirectory, "a", std::string(dialogue::kVersionLine) + "\r\n",
     Input::File, " --version"},
    {"FirstOfTheTwoAnswers", Directory::GameDirectory, "a",
     std::string(dialogue::kVersionLine) + "\r\n", Input::File, " --version --help"},
    {"VersionWithoutAGameDirectory", Directory::Empty, "",
     std::string(dialogue::kVersionLine) + "\r\n", Input::File, " --version"},
};

class RedirectedRun : public testing::TestWithParam<RunCase> {};

TEST_P(RedirectedRun, PrintsExactlyTheDialogue) {
  const RunCase& test = GetParam();
  const test_files::ScratchDirectory scratch("ruletwister-run");
  const fs::path& directory = scratch.path();
  // RulesHeld and GameDirectory fall through to RulesOnly and so get both files. RulesIsADirectory
  // gets its GAME.DAT too, which leaves the rule file's name as the only thing wrong.
  switch (test.directory) {
    case Directory::Empty: break;
    case Directory::RulesIsADirectory:
      fs::create_directory(directory / kRuleFile);
      WriteBytes(directory / "GAME.DAT", kGameData);
      break;
    case Directory::RulesHeld:
    case Directory::GameDirectory: WriteBytes(directory / "GAME.DAT", kGameData); [[fallthrough]];
    case Directory::RulesOnly: WriteBytes(directory / kRuleFile, kRules); break;
  }
  OwnedHandle holder;
  if (test.directory == Directory::RulesHeld) {
    // Share mode 0 makes every other attempt to open the file for reading fail while this handle
    // lives. It is not inheritable, so the child does not receive it.
    holder = OwnedHandle(CreateFileA((directory / kRuleFile).string().c_str(), GENERIC_READ, 0,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());
  }
  std::set<std::string> before;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    before.insert(entry.path().filename().string());

  const ProgramRun run = RunProgram(directory, test.keys, test.source, test.arguments);
  // Let go before the rule file is read back below, as the exclusive handle would shut out this
  // process too.
  holder = OwnedHandle();

  // Refusals and aborts are no exception: every row expects 0.
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output, test.expected);
  // Not implied by the comparison above, which would pass if the expected text itself held an
  // escape.
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "no escape sequences";
  std::set<std::string> after;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    after.insert(entry.path().filename().string());
  EXPECT_EQ(after, before);
  // In these two cases there is no rule file to read back.
  if (test.directory != Directory::Empty && test.directory != Directory::RulesIsADirectory) {
    EXPECT_EQ(ReadBytes(directory / kRuleFile), kRules);
  }
}

INSTANTIATE_TEST_SUITE_P(Program, RedirectedRun, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<RunCase>& info) {
                           // Becomes part of the test's name, so it must be unique in the table
                           // and made of letters and digits.
                           return std::string(info.param.name);
                         });

// The directory is empty, so this also shows that help is given without a rule file or game data.
TEST(CommandLine, HelpIsTheUsageInLinesOfFewerThan80Columns) {
  const test_files::ScratchDirectory scratch("ruletwister-run");
  const ProgramRun run = RunProgram(scratch.path(), "", Input::File, " --help");

  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(run.output.starts_with(std::string(dialogue::kUsageLine) + "\r\n")) << run.output;
  EXPECT_TRUE(run.output.ends_with("\r\n")) << run.output;
  // Measures each line without its line break: in "ab\r\ncd\r\n" the first runs from 0 to 2 and
  // the next starts at 4. Text after the last break would go unmeasured, which the check of the
  // ending above rules out.
  for (std::size_t start = 0, end; (end = run.output.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LT(end - start, 80u) << run.output.substr(start, end - start);
  }
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

}  // namespace
