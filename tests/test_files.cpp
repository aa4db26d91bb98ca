/*
 * Gives tests a temporary directory of their own and reads and writes whole files in binary. A
 * constructor makes the directory and the matching destructor removes it, ignoring errors, since a
 * destructor must not throw. The entered form also changes the current directory of the whole
 * process, so nested ones have to end in reverse order.
 */
#include "tests/test_files.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_files {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory(std::string_view label) {
  std::random_device random;
  // create_directory fails on a name that exists, so a name is never shared.
  for (;;) {
    path_ = fs::temp_directory_path() / (std::string(label) + "-" + std::to_string(random()));
    if (fs::create_directory(path_)) return;
  }
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // A directory is opened up before increment descends into it. Links are left alone, because
    // permissions would follow them to a target outside the scratch directory.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

EnteredScratchDirectory::EnteredScratchDirectory(std::string_view label)
    : scratch_(label), former_(fs::current_path()) {
  fs::current_path(scratch_.path());
}

EnteredScratchDirectory::~EnteredScratchDirectory() {
  std::error_code ignored;
  // This body runs before scratch_ is destroyed, so the process has left the directory by the time
  // it is removed.
  fs::current_path(former_, ignored);
}

std::string DosText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  return text;
}

std::string DosText(std::initializer_list<std::string_view> lines) {
  return DosText(std::vector<std::string>(lines.begin(), lines.end()));
}

void WriteBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in || fs::is_directory(file)) throw std::runtime_error("cannot read " + file.string());
  // In blocks: the safety suites read files of megabytes many times over.
  std::string bytes;
  char block[1 << 16];
  // The last block is usually short: read then fails, yet gcount still tells how many bytes came,
  // so the count decides and not the stream state.
  while (in.read(block, sizeof block), in.gcount() > 0)
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace test_files
