/*
 * Starts the file system program as a child process and steers it with one-line commands over a
 * socket pair. The constructor forks the program and waits for its line "ready"; after that
 * Command sends a line and ReadLine takes the answer, so one answer must be read for each command.
 * Unmount ends the child and closes the socket, so commands must come before it. RunWithCut builds
 * on this: it holds a second child at the mount, arms the cut with that child as victim, lets it
 * go and gathers how it ended.
 */
#include "tests/powercut_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/mounted_file_system.h"
#include "tests/safety_helpers.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous for a loaded machine; each answer takes milliseconds.
constexpr auto kAnswerDeadline = std::chrono::seconds(60);
constexpr auto kUnmountDeadline = std::chrono::seconds(20);
constexpr auto kRunDeadline = std::chrono::seconds(60);

const char* const kProgram = POWERCUT_FS_PROGRAM;

// Takes the cause from errno, so call it before anything else can overwrite that.
[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::string WhyUntested() {
  if (geteuid() != 0) return "not run as root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (*kProgram == '\0') return "libfuse3 was missing when the suite was built (libfuse3-dev)";
  if (access(kProgram, X_OK) != 0) return std::string("no ") + kProgram;
  return "";
}

Scratch::Scratch() {
  static std::once_flag swept;
  // Runs before this object's directory is made and once per process, so a second Scratch does not
  // sweep while the first is in use.
  std::call_once(swept, mounted::RemoveLeftovers);
  std::random_device random;
  for (;;) {
    root_ = fs::path("/tmp") / ("ruletwister-fs-" + std::to_string(getpid()) + "-PowerCut-" +
                                std::to_string(random()));
    // create_directory returns false for a name already there, and the loop then draws another
    // number; other errors throw.
    if (fs::create_directory(root_)) break;
  }
}

// A mount inside must be gone by now, so declare the Scratch before its PowerCutMount. A failed
// removal is ignored, as a destructor must not throw.
Scratch::~Scratch() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path Scratch::NewDirectory(const std::string& label) {
  // The counter is shared by all labels: "backing" and then "records" give backing-1 and
  // records-2.
  fs::path directory = root_ / (label + "-" + std::to_string(++made_));
  fs::create_directory(directory);
  return directory;
}

// The log lies beside the mount point, since the mount covers what is in it: mount-3 logs to
// mount-3.log.
PowerCutMount::PowerCutMount(const fs::path& backing, const fs::path& mount_point,
                             const fs::path& record)
    : mount_point_(mount_point), record_(record), log_(mount_point.string() + ".log") {
  int ends[2];
  // Both ends close at exec. The program keeps only descriptor 3, because the copy dup2 makes does
  // not inherit the close-on-exec flag.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) Fail("socketpair");
  // The strings are made before the fork, so that the child need not allocate memory between fork
  // and exec.
  const std::string backing_name = backing.string();
  const std::string mount_name = mount_point.string();
  const std::string record_name = record.string();
  process_ = fork();
  if (process_ < 0) Fail("fork");
  if (process_ == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(output, 2) < 0 || dup2(ends[1], 3) < 0)
      _exit(126);
    execl(kProgram, kProgram, backing_name.c_str(), mount_name.c_str(), record_name.c_str(),
          static_cast<char*>(nullptr));
    // _exit skips the exit handlers and buffers copied from the parent. 126 means the descriptors
    // could not be set up, 127 that the program could not be started.
    _exit(127);
  }
  // With this copy open, the program's death would not end the stream, and ReadLine would wait out
  // its deadline.
  close(ends[1]);
  control_ = ends[0];
  std::string said;
  // The destructor does not run for a constructor that throws, so a failure becomes text here and
  // the code below can close the socket and wait for the child.
  try {
    said = ReadLine();
  } catch (const std::exception& failure) {
    said = failure.what();
  }
  if (said != "ready") {
    close(control_);  // it unmounts itself, if it got that far
    const int status = safety_tests::WaitForChild(process_, kUnmountDeadline);
    process_ = -1;
    throw std::runtime_error("the power-cut file system did not mount (" + said + ", " +
                             safety_tests::DescribeStatus(status) + "): " + Log());
  }
}

PowerCutMount::~PowerCutMount() {
  try {
    Unmount();
  } catch (const std::exception& failure) {
    ADD_FAILURE() << failure.what();
  }
}

// Bytes after the line end stay in pending_ for the next call. The deadline covers the whole line,
// so an answer that trickles in does not extend it.
std::string PowerCutMount::ReadLine() {
  const auto give_up = Clock::now() + kAnswerDeadline;
  for (;;) {
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd waiting{control_, POLLIN, 0};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count());
    if (left <= 0) throw std::runtime_error("the power-cut file system does not answer");
    if (poll(&waiting, 1, left) < 0 && errno != EINTR) Fail("poll");
    // Nothing to read yet: the time ran out or a signal came, and the loop checks the deadline. A
    // hangup does set revents, and read then returns 0.
    if (waiting.revents == 0) continue;
    char buffer[4096];
    const ssize_t count = read(control_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Fail("read from the power-cut file system");
    if (count == 0) throw std::runtime_error("the power-cut file system has gone");
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string PowerCutMount::Command(const std::string& command) {
  const std::string line = command + "\n";
  if (write(control_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    Fail("write to the power-cut file system");
  return ReadLine();
}

std::string PowerCutMount::Log() const {
  std::ifstream in(log_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void PowerCutMount::Arm(int cut_at, pid_t victim) {
  const std::string answer =
      Command("arm " + std::to_string(cut_at) + " " + std::to_string(victim));
  if (answer != "armed") throw std::runtime_error("cannot arm the power cut: " + answer);
}

int PowerCutMount::CutNow() {
  const std::string answer = Command("cut");
  if (!answer.starts_with("cut ")) throw std::runtime_error("no power cut: " + answer);
  // "cut 9" gives 9.
  return std::stoi(answer.substr(4));
}

Status PowerCutMount::GetStatus() {
  std::istringstream answer(Command("status"));
  Status status;
  // The order is fixed by the program's answer: "12 0 3 1 2" means 12 counted, no cut, 3 syncs, 1
  // of a directory, 2 handles open.
  if (!(answer >> status.counted >> status.cut_at >> status.fsyncs >> status.directory_syncs >>
        status.open_handles))
    throw std::runtime_error("no status from the power-cut file system");
  return status;
}

void PowerCutMount::WaitUntilAllReleased() {
  const auto give_up = Clock::now() + kAnswerDeadline;
  // A cut ends the wait whatever the handle count, so RunWithCut can call this after its child was
  // killed.
  for (Status status; (status = GetStatus()).open_handles > 0 && status.cut_at == 0;) {
    if (Clock::now() > give_up)
      throw std::runtime_error(std::to_string(status.open_handles) +
                               " files on the mount are never released; requests: " + Trace());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string PowerCutMount::Trace() { return Command("trace"); }

void PowerCutMount::Unmount() {
  // A second call does nothing, so a test may unmount early and leave the destructor to run.
  if (process_ < 0) return;
  std::string trouble;
  // A child that just ended may still hold the directory for a moment.
  const auto give_up = Clock::now() + kUnmountDeadline;
  while (umount2(mount_point_.c_str(), 0) != 0) {
    if (errno == EINVAL) break;  // not mounted any more: the file system has gone
    if (errno != EBUSY || Clock::now() > give_up) {
      trouble = "cannot unmount " + mount_point_.string() + ": " + std::strerror(errno) + "; ";
      // Detaching takes even a busy mount out of the tree. The trouble is thrown only after the
      // child has been waited for.
      umount2(mount_point_.c_str(), MNT_DETACH);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int status = safety_tests::WaitForChild(process_, kUnmountDeadline);
  // Cleared before the throw below, so that the destructor does not wait for the same child again.
  process_ = -1;
  close(control_);
  if (!trouble.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(trouble + "the power-cut file system ended with " +
                             safety_tests::DescribeStatus(status) + ": " + Log());
}

RunOutcome RunWithCut(PowerCutMount& mount, int cut_at, const std::function<int()>& pass) {
  safety_tests::Pipe ready;
  safety_tests::Pipe go;
  safety_tests::Pipe success;
  const std::string root = mount.root().string();
  // The child reports R once it is in the mount and blocks until G. Its chdir thus comes before
  // the arming and is not counted, and its process id is known before the pass makes a request.
  const pid_t child = safety_tests::StartChild([&] {
    char byte = 'R';
    if (chdir(root.c_str()) != 0 || write(ready.write_end(), &byte, 1) != 1 ||
        read(go.read_end(), &byte, 1) != 1)
      return static_cast<int>(safety_tests::kChildSetupFailed);
    const int result = pass();
    if (result == safety_tests::kPassSucceeded && write(success.write_end(), "S", 1) != 1)
      return static_cast<int>(safety_tests::kChildSetupFailed);
    return result;
  });
  // With the parent's write ends open, the reads below would block forever if the child died
  // without writing.
  ready.CloseWriteEnd();
  success.CloseWriteEnd();
  char byte = 0;
  RunOutcome outcome;
  if (read(ready.read_end(), &byte, 1) == 1) {
    mount.WaitUntilAllReleased();
    mount.Arm(cut_at, child);
    if (write(go.write_end(), "G", 1) != 1) Fail("start the run");
  }
  outcome.status = safety_tests::WaitForChild(child, kRunDeadline);
  // The child has ended, so this finds its S or the end of the stream and does not block.
  outcome.said_success = read(success.read_end(), &byte, 1) == 1;
  // Releases can arrive after the child's end, so they are awaited before the cut and the count.
  mount.WaitUntilAllReleased();
  // For cut_at 9, a run of 20 requests has died already and CutNow only tells where; after a run
  // of 5 the machine dies here.
  if (cut_at > 0) outcome.cut_at = mount.CutNow();
  outcome.requests = mount.GetStatus().counted;
  return outcome;
}

}  // namespace powercut
