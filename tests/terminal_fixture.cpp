#include "tests/terminal_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fixture {

GameDirectory::GameDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "ruletwister-pty.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

GameDirectory::~GameDirectory() {
  std::error_code ignored;
  // A test may have made something unwritable; removal must still get through.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void GameDirectory::Write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + name);
}

void GameDirectory::MakeGame(std::string_view rules) const {
  Write("RULES.INI", rules);
  Write("GAME.DAT", "");
}

std::string GameDirectory::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool GameDirectory::Exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / name));
}

std::vector<std::string> GameDirectory::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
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
