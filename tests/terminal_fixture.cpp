/*
 * Sets up directories that look like a game's, reads back what a run left in them, and builds the
 * launches that start the program there. A launch begins in LaunchIn and may then pass through
 * wrappers, which make another tool the program and move the real one into its arguments. The
 * program's own arguments must therefore be set before wrapping; assigned later, they would
 * replace the whole wrapped command.
 */
#include "tests/terminal_fixture.h"

#include <algorithm>

#include "tests/file_names.h"

namespace fixture {

// The header declares scratch_ before path_, so the scratch directory already exists when path_ is
// built from it.
GameDirectory::GameDirectory(const std::string& name) : path_(scratch_.path() / name) {
  std::filesystem::create_directory(path_);
}

void GameDirectory::Write(const std::string& name, std::string_view bytes) const {
  test_files::WriteBytes(path() / name, bytes);
}

void GameDirectory::MakeGame(std::string_view rules) const {
  Write(file_names::kRuleFile, rules);
  Write("GAME.DAT", "");
}

std::string GameDirectory::Read(const std::string& name) const {
  return test_files::ReadBytes(path() / name);
}

// symlink_status does not follow links, so a dangling symbolic link counts as existing.
bool GameDirectory::Exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(path() / name));
}

std::vector<std::string> GameDirectory::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting lets callers compare the result with a sorted
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

DirectoryState StateOf(const GameDirectory& directory) {
  return test_files::TakeFolderSnapshot(directory.path().string());
}

std::filesystem::path Program() { return RULETWISTER_PROGRAM; }

pty::Launch LaunchIn(const GameDirectory& directory, std::string term) {
  pty::Launch launch;
  launch.program = Program();
  launch.directory = directory.path();
  launch.term = std::move(term);
  return launch;
}

pty::Launch UnderStrace(pty::Launch launch, const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {"-f", "-qq"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // Read before launch.program is overwritten below. Options {"-o", "/dev/null"} give: strace -f
  // -qq -o /dev/null, the program, then its own arguments.
  arguments.push_back(launch.program.string());
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  launch.arguments = std::move(arguments);
  launch.program = "/usr/bin/strace";
  // LeakSanitizer cannot work under a tracer; the other checks still run.
  launch.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  return launch;
}

pty::Launch AsUser(pty::Launch launch, unsigned user, unsigned group) {
  // The "--" ends setpriv's own options, so that nothing after it is taken for one of them.
  std::vector<std::string> arguments = {"--reuid=" + std::to_string(user),
                                        "--regid=" + std::to_string(group), "--clear-groups", "--",
                                        launch.program.string()};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  launch.arguments = std::move(arguments);
  launch.program = "/usr/bin/setpriv";
  return launch;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace fixture
