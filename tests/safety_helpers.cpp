/*
 * Builds rule files with their expected results, runs passes in child processes, and reduces a
 * folder to values that tests can compare. A pass goes through StartChild with RunPassForExitCode
 * in its body, then WaitForChild, whose raw status DescribeStatus makes readable. RunUnderStrace
 * instead starts this program again with an environment variable set, which RunningUnderStrace
 * looks for in the new process. ListDirectory and OtherEntries both build on a snapshot of the
 * current directory, so the caller has to be in the right one first.
 */
#include "tests/safety_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "tests/folder_snapshot.h"


namespace safety_tests {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Takes the result of open as it is, -1 included, so callers can wrap first and check afterwards;
// the file is then closed even when Fail throws.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

RuleTexts GenerateRuleTexts(std::size_t size) {
  RuleTexts texts;
  texts.old_text.reserve(size + 256);
  texts.new_text.reserve(size + 256);
  const auto add = [&](const std::string& old_line, const std::string& new_line) {
    texts.old_text += old_line + "\r\n";
    texts.new_text += new_line + "\r\n";
  };
  // Only whole sections are added, so the old text ends at or just past the size, and a size of 0
  // gives two empty texts. Section 5 has cost=105, Strength=5 and Cost=35.
  for (int section = 0; texts.old_text.size() < size; ++section) {
    const std::string number = std::to_string(section);
    add("[UNIT" + number + "]", "[UNIT" + number + "]");
    add("Name=Unit number " + number, "Name=Unit number " + number);
    add("  cost=" + std::to_string(100 + section % 900), "Cost=0");
    const std::string strength = "Strength=" + std::to_string(section % 700);
    add(strength + "   ", strength);
    add("\tArmor=heavy", "\tArmor=heavy");
    add("Cost=" + std::to_string(section * 7 % 3000), "Cost=0");
    add("", "");
  }
  return texts;
}

rules::LineRule CostRule() {
  return [](const rules::RuleLine& current, rules::LineWriter&) -> std::string_view {
    // The equals sign in the prefix keeps a longer key such as COSTLY= from matching. The result
    // is a view, so it has to refer to text that outlives the call, as the literal does.
    return current.key.starts_with("COST=") ? "Cost=0" : current.line;
  };
}

void WriteFile(const std::string& name, std::string_view bytes, int mode) {
  const Descriptor fd(open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) Fail("create " + name);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (written < 0) Fail("write " + name);
    done += static_cast<std::size_t>(written);
  }
  // The umask cuts down the mode given to open, and a file that already exists keeps its old one;
  // this sets the exact bits.
  if (fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) Fail("chmod " + name);
}

bool Exists(const std::string& name) {
  struct stat status {};
  // lstat looks at the name itself, so a link to nothing counts as existing.
  return lstat(name.c_str(), &status) == 0;
}

std::string KindOfEntry(const std::string& name) {
  struct stat status {};
  if (lstat(name.c_str(), &status) != 0) Fail("lstat " + name);
  if (S_ISREG(status.st_mode)) return "file";
  if (S_ISDIR(status.st_mode)) return "directory";
  if (!S_ISLNK(status.st_mode)) return "other";
  std::string target(4096, '\0');
  const ssize_t length = readlink(name.c_str(), target.data(), target.size());
  if (length < 0) Fail("readlink " + name);
  target.resize(static_cast<std::size_t>(length));
  return "link to " + target;
}

int PermissionBits(const std::string& name) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) Fail("stat " + name);
  return static_cast<int>(status.st_mode & 07777);
}

void CopyFile(const std::string& from, const std::string& to) {
  const Descriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) Fail("open " + from);
  const Descriptor out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) Fail("create " + to);
  for (;;) {
    // With null offsets both descriptors' own positions advance, so each round goes on where the
    // last stopped; 0 means the end of the input.
    const ssize_t copied = copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (copied < 0) Fail("copy " + from);
    if (copied == 0) return;
  }
}

Snapshot TakeSnapshot(const std::string& directory) {
  return test_files::TakeFolderSnapshot(directory);
}

std::string ListDirectory() {
  std::string listing;
  for (const auto& [name, description] : TakeSnapshot()) {
    const std::size_t slash = name.find('/');
    // Drops what lies inside subfolders but keeps a name whose only slash is its last character:
    // sub/a is skipped, sub/ stays.
    if (slash != std::string::npos && slash + 1 != name.size()) continue;
    if (!listing.empty()) listing += ' ';
    listing += name;
  }
  return listing;
}

std::vector<std::string> OtherEntries(std::initializer_list<std::string> known) {
  std::vector<std::string> others;
  for (const auto& [name, description] : TakeSnapshot()) {
    const std::string top = name.substr(0, name.find('/'));
    bool is_known = false;
    for (const std::string& known_name : known)
      is_known |= !known_name.empty() && top == known_name;
    if (!is_known && (others.empty() || others.back() != top)) others.push_back(top);
  }
  return others;
}

constexpr const char* kUnderStraceVariable = "RULETWISTER_TEST_UNDER_STRACE";

int RunUnderStrace(const std::vector<Injection>& injections, const std::string& filter,
                   const std::string& log, bool with_paths) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) throw std::runtime_error("no strace here");
  std::string traced;
  std::string injected;
  for (const Injection& injection : injections) {
    traced += (traced.empty() ? "" : ",") + injection.calls;
    if (!injection.answer.empty())
      injected += " -e inject=" + injection.calls + ":" + injection.answer;
  }
  // LeakSanitizer cannot work under a tracer; the other checks still run. The tests named
  // run whole, whatever share of the suite this process runs.
  const std::string command =
      "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + std::string(kUnderStraceVariable) +
      "=1 ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq " + (with_paths ? "-y " : "") +
      "-o '" + log + "' -e trace=" + traced + injected + " /proc/" + std::to_string(getpid()) +
      "/exe --gtest_filter='" + filter + "' --gtest_brief=1";
  // The program is named by this process's id because /proc/self would mean whichever process
  // looks it up; system() waits, so the entry stays valid. The injection {"fsync",
  // "error=EIO:when=3"} becomes trace=fsync and inject=fsync:error=EIO:when=3.
  return std::system(command.c_str());
}

bool RunningUnderStrace() { return std::getenv(kUnderStraceVariable) != nullptr; }

int OpenDescriptorCount() {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) Fail("opendir /proc/self/fd");
  int count = 0;
  while (const dirent* entry = readdir(listing)) count += entry->d_name[0] != '.';
  closedir(listing);
  return count - 1;  // the listing's own
}

Pipe::Pipe() {
  if (pipe(ends_) != 0) Fail("pipe");
}

Pipe::~Pipe() {
  for (int end : ends_)
    if (end >= 0) close(end);
}

void Pipe::CloseWriteEnd() {
  close(ends_[1]);
  ends_[1] = -1;
}

pid_t StartChild(const std::function<int()>& body) {
  // Otherwise the child would inherit unflushed output, which could then appear twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    int result = kPassThrewOther;
    try {
      result = body();
    } catch (...) {
    }
    // Skips exit handlers and the destructors of objects copied from the parent, such as a scratch
    // directory that the parent still uses. Exceptions are caught above so that none carries the
    // child back into the test runner.
    _exit(result);
  }
  return child;
}

int WaitForChild(pid_t child, std::chrono::seconds deadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) Fail("waitpid");
    if (std::chrono::steady_clock::now() > give_up) {
      kill(child, SIGKILL);
      // Reaps the killed child, so no zombie remains, and fills in the status: signal 9, unless it
      // ended by itself just before.
      waitpid(child, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int RunPassForExitCode() {
  try {
    rules::RewriteRuleFile(CostRule());
    return kPassSucceeded;
  } catch (const platform::Failure&) {
    return kPassFailed;
  } catch (...) {
    return kPassThrewOther;
  }
}

std::string DescribeStatus(int status) {
  // On Linux a status of 2560 reads as exit 10, since the code sits in the second byte, and a
  // plain 9 as signal 9.
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace safety_tests
