#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rewrite_pass.h"
#include "tests/test_files.h"

namespace safety_tests {

// A rule file and what the cost rule makes of it, built side by side so the expected
// text does not come from the code under test.
struct RuleTexts {
  std::string old_text;
  std::string new_text;
};

// Sections of a few lines each (mixed case, leading and trailing blanks) up to about
// `size` bytes.
RuleTexts GenerateRuleTexts(std::size_t size);

// Sets every cost to zero: changes many lines, keeps the rest.
rules::LineRule CostRule();

// A safety test's game directory is the current one: the pass works in the current directory.
using GameDirectory = test_files::EnteredScratchDirectory;
using test_files::ReadBytes;
using test_files::ScratchDirectory;

void WriteFile(const std::string& name, std::string_view bytes, int mode = 0644);
bool Exists(const std::string& name);
// "file", "directory", "link to <target>" or "other", for the name itself.
std::string KindOfEntry(const std::string& name);
int PermissionBits(const std::string& name);
// Copies a file's bytes (in the kernel where it can).
void CopyFile(const std::string& from, const std::string& to);

// Every entry of the current directory, recursively, with its type, size, permissions and a
// hash of its bytes: equal snapshots mean nothing was changed, added or removed.
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::string& directory = ".");

// The names in the current directory, sorted, joined by blanks.
std::string ListDirectory();
// The names in the current directory other than `known` (empty entries are skipped).
std::vector<std::string> OtherEntries(std::initializer_list<std::string> known);

// Runs the tests that `filter` names again, in the current directory, in a process of this
// program's own under strace, which makes the calls of each injection answer as it says
// ({"link,linkat", "error=EPERM"}: strace's -e inject; an empty answer only traces them)
// and writes what it traced to `log`, with each descriptor followed by the file it is open
// on where `with_paths` asks for that. Those tests skip unless run this way. Returns
// system()'s status: 0 when every test there passed.
struct Injection {
  std::string calls;
  std::string answer;
};
int RunUnderStrace(const std::vector<Injection>& injections, const std::string& filter,
                   const std::string& log = "/dev/null", bool with_paths = false);
bool RunningUnderStrace();

// How many descriptors this process has open.
int OpenDescriptorCount();

// Both ends of a pipe, closed with it.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void CloseWriteEnd();

 private:
  int ends_[2];
};

// Exit codes of a child that ran the pass.
enum ChildExit : int {
  kPassSucceeded = 0,
  kPassFailed = 10,      // platform::Failure
  kPassThrewOther = 11,  // anything else: a fault in itself
  kChildSetupFailed = 12,
  kChildCrashed = 13,  // ended on purpose without unwinding
  kNoSignalCame = 14,
};

// Runs `body` in a forked child, which exits with its result; returns the child's id.
pid_t StartChild(const std::function<int()>& body);
// The child's wait status; kills it first when it outlives the deadline.
int WaitForChild(pid_t child, std::chrono::seconds deadline = std::chrono::seconds(20));
// The pass with the cost rule, its outcome as a ChildExit.
int RunPassForExitCode();
// "exit 10", "signal 9", ...: readable in test output.
std::string DescribeStatus(int status);

}  // namespace safety_tests
