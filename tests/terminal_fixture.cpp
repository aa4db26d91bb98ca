#include "tests/terminal_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fixture {

void GameDirectory::Write(const std::string& name, std::string_view bytes) const {
  test_files::WriteBytes(path() / name, bytes);
}

void GameDirectory::MakeGame(std::string_view rules) const {
  Write("RULES.INI", rules);
  Write("GAME.DAT", "");
}

std::string GameDirectory::Read(const std::string& name) const {
  return test_files::ReadBytes(path() / name);
}

bool GameDirectory::Exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(path() / name));
}

std::vector<std::string> GameDirectory::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void PrintTo(const FileState& file, std::ostream* out) {
  *out << (file.is_directory ? "directory" : std::to_string(file.bytes.size()) + " bytes")
       << ", inode " << file.inode << ", modified " << file.modified_ns;
}

DirectoryState StateOf(const GameDirectory& directory) {
  DirectoryState state;
  for (const std::string& name : directory.Names()) {
    struct stat info {};
    if (lstat((directory.path() / name).c_str(), &info) != 0)
      throw std::system_error(errno, std::generic_category(), "lstat " + name);
    FileState& file = state[name];
    file.is_directory = S_ISDIR(info.st_mode);
    if (!file.is_directory) file.bytes = directory.Read(name);
    file.inode = info.st_ino;
    file.modified_ns = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
  }
  return state;
}

std::filesystem::path Program() { return RULETWISTER_PROGRAM; }

pty::Launch LaunchIn(const GameDirectory& directory, std::string term) {
  pty::Launch launch;
  launch.program = Program();
  launch.directory = directory.path();
  launch.term = std::move(term);
  return launch;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace fixture
