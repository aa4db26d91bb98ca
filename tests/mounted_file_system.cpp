/*
 * Gives tests a real file system of a chosen kind to work on, by formatting an image file and
 * mounting it through FUSE under a scratch directory in /tmp. The constructor sweeps up after dead
 * runs once per process, then creates the image, attaches a loop device if the kind needs one,
 * formats and mounts; Unmount undoes this in reverse, from the destructor or from a constructor
 * that fails. The external commands go through Run, which captures their output in a log file, and
 * MustRun turns a failure into an exception. The process id in the scratch name tells a later run
 * whose leftovers it may remove.
 */
#include "tests/mounted_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
#include <vector>

#include "tests/safety_helpers.h"
#include "tests/test_files.h"

namespace mounted {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kScratchPrefix = "ruletwister-fs-";
// Room for a few hundred small game directories; the images are sparse.
constexpr std::uintmax_t kImageSize = 32 << 20;
// Generous for a loaded machine; a working command takes milliseconds.
constexpr auto kCommandDeadline = std::chrono::seconds(60);
constexpr auto kUnmountDeadline = std::chrono::seconds(20);

// `status` is a raw wait status, not an exit code. A command ended by a signal therefore counts as
// failed, like one that exits with anything but 0.
struct CommandResult {
  int status = -1;
  std::string output;  // standard output and errors together
  bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

std::string Describe(const std::vector<std::string>& command) {
  std::string text;
  for (const std::string& word : command) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Runs `command` with no standard input and its output in `log`, a file rather than a pipe:
// a FUSE daemon that the command leaves running would keep a pipe open for good.
CommandResult Run(const std::vector<std::string>& command, const fs::path& log) {
  std::vector<char*> argv;
  // execvp wants pointers to writable characters, so the words are copied. argv points into this
  // copy, which must stay unchanged until the child has called execvp.
  std::vector<std::string> words = command;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0)
      _exit(126);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    // Reached when execvp fails, since it does not return otherwise. _exit ends the child without
    // running the exit handlers or flushing the buffers it inherited from the test program; the
    // message is out already, as stderr is unbuffered.
    _exit(127);
  }
  CommandResult result;
  result.status = safety_tests::WaitForChild(child, kCommandDeadline);
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

std::string MustRun(const std::vector<std::string>& command, const fs::path& log) {
  const CommandResult result = Run(command, log);
  if (!result.Succeeded())
    throw std::runtime_error("`" + Describe(command) + "` failed (wait status " +
                             std::to_string(result.status) + "): " + result.output);
  return result.output;
}

// The mount points in this process's view, as /proc lists them.
std::vector<std::string> MountPoints() {
  std::ifstream in("/proc/self/mountinfo");
  std::vector<std::string> points;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // The mount point is the fifth field. The kernel writes a blank in a path as an octal escape,
    // which is not decoded here; the scratch paths contain none.
    if (fields >> id >> parent >> device >> root >> point) points.push_back(point);
  }
  return points;
}

bool IsMountPoint(const fs::path& path) {
  for (const std::string& point : MountPoints())
    if (point == path.string()) return true;
  return false;
}

// The loop devices whose backing file lies under `directory`.
std::vector<std::string> LoopDevicesUnder(const fs::path& directory) {
  std::vector<std::string> devices;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/sys/block", ignored)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("loop")) continue;
    std::ifstream in(entry.path() / "loop" / "backing_file");
    // A loop device that is not in use has no backing_file, so the read fails and it is passed
    // over. The slash after the directory keeps a name ending in -12 from matching one ending in
    // -1.
    std::string backing;
    if (std::getline(in, backing) && backing.starts_with(directory.string() + "/"))
      devices.push_back("/dev/" + name);
  }
  return devices;
}

bool ProcessIsAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

void MakeFileSystem(Kind kind, const fs::path& image, const std::string& device,
                    const fs::path& log) {
  switch (kind) {
    case Kind::kExfat: MustRun({"mkfs.exfat", device}, log); break;
    case Kind::kFat: MustRun({"mkfs.vfat", image.string()}, log); break;
    // -F is needed because the image is a plain file and not a block device; -f formats quickly,
    // without zeroing the whole volume first.
    case Kind::kNtfs: MustRun({"mkntfs", "-F", "-f", "-q", image.string()}, log); break;
    case Kind::kTmp: break;
  }
}

void Mount(Kind kind, const fs::path& image, const std::string& device, const fs::path& root,
           const fs::path& log) {
  switch (kind) {
    case Kind::kExfat: MustRun({"mount.exfat-fuse", device, root.string()}, log); break;
    // Without rw+ it mounts read-only.
    case Kind::kFat: MustRun({"fusefat", "-o", "rw+", image.string(), root.string()}, log); break;
    case Kind::kNtfs: MustRun({"ntfs-3g", image.string(), root.string()}, log); break;
    case Kind::kTmp: break;
  }
}

}  // namespace

std::string_view NameOf(Kind kind) {
  switch (kind) {
    case Kind::kTmp: return "Tmp";
    case Kind::kExfat: return "Exfat";
    case Kind::kFat: return "Fat";
    case Kind::kNtfs: return "Ntfs";
  }
  return "?";
}

void PrintTo(Kind kind, std::ostream* out) { *out << NameOf(kind); }

std::string WhyMountingIsImpossible() {
  if (geteuid() != 0) return "not run as root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (access("/dev/loop-control", R_OK | W_OK) != 0 && access("/dev/loop0", R_OK | W_OK) != 0)
    return "no loop devices";
  return "";
}

void RemoveLeftovers() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/tmp", ignored)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kScratchPrefix)) continue;
    // atoi stops at the first dash, so ruletwister-fs-1234-Fat-99 gives 1234. A name without a
    // number gives 0 and is skipped, which also matters for the check that follows: to kill, 0 and
    // negative numbers mean process groups. Directories of this process or of another live one are
    // still in use.
    const pid_t owner = std::atoi(name.c_str() + kScratchPrefix.size());
    if (owner <= 0 || owner == getpid() || ProcessIsAlive(owner)) continue;
    const std::string inside = entry.path().string() + "/";
    // Lazily: a daemon that died with the suite leaves a mount that answers nothing.
    for (const std::string& point : MountPoints())
      if (point.starts_with(inside)) umount2(point.c_str(), MNT_DETACH);
    for (const std::string& device : LoopDevicesUnder(entry.path()))
      Run({"losetup", "-d", device}, "/dev/null");
    fs::remove_all(entry.path(), ignored);
  }
}

MountedFileSystem::MountedFileSystem(Kind kind) : kind_(kind) {
  static std::once_flag swept;
  std::call_once(swept, RemoveLeftovers);
  std::random_device random;
  for (;;) {
    scratch_ = fs::path("/tmp") / (std::string(kScratchPrefix) + std::to_string(getpid()) + "-" +
                                   std::string(NameOf(kind)) + "-" + std::to_string(random()));
    // False means that the name is taken, so another random number is tried; a real error throws
    // and ends the loop.
    if (fs::create_directory(scratch_)) break;
  }
  root_ = scratch_ / "root";
  fs::create_directory(root_);
  if (kind_ == Kind::kTmp) return;

  try {
    const fs::path image = scratch_ / "image";
    const fs::path log = scratch_ / "command.log";
    { std::ofstream create(image, std::ios::binary); }
    fs::resize_file(image, kImageSize);
    // exfat-fuse needs a block device; the others read the image itself.
    if (kind_ == Kind::kExfat) {
      // losetup prints the device it chose, with a line end that the loop below removes. The name
      // goes straight into the member, so Unmount detaches the device if a later step throws.
      loop_device_ = MustRun({"losetup", "-f", "--show", image.string()}, log);
      while (!loop_device_.empty() && std::isspace(static_cast<unsigned char>(loop_device_.back())))
        loop_device_.pop_back();
    }
    MakeFileSystem(kind_, image, loop_device_, log);
    Mount(kind_, image, loop_device_, root_, log);
    // Set before the check, so that a failed check still leads to an unmount. If nothing is
    // mounted there after all, umount2 answers EINVAL and Unmount carries on.
    mounted_ = true;
    // The command returns once the kernel has the mount; the daemon answers from then on.
    if (!IsMountPoint(root_))
      throw std::runtime_error(root_.string() + " is not a mount point after mounting");
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the device and the
    // directory have to be released here.
    Unmount();
    throw;
  }
}

MountedFileSystem::~MountedFileSystem() { Unmount(); }

// The order is fixed: the mount uses the loop device, the device uses the image, and the image
// lies in the scratch directory. A busy mount is tried again every 10 ms for up to 20 seconds,
// then detached lazily and reported as a test failure. Each part is marked as released, so a
// second call would not release it twice.
void MountedFileSystem::Unmount() {
  if (mounted_) {
    mounted_ = false;
    // A program that just ended may still hold a directory for a moment.
    const auto give_up = Clock::now() + kUnmountDeadline;
    while (umount2(root_.c_str(), 0) != 0) {
      if (errno == EINVAL) break;  // not mounted any more: the daemon is gone
      if (errno != EBUSY || Clock::now() > give_up) {
        ADD_FAILURE() << "cannot unmount " << root_ << ": " << std::strerror(errno)
                      << "; detached lazily";
        umount2(root_.c_str(), MNT_DETACH);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!loop_device_.empty()) {
    const CommandResult detached = Run({"losetup", "-d", loop_device_}, "/dev/null");
    if (!detached.Succeeded()) ADD_FAILURE() << "cannot detach " << loop_device_;
    loop_device_.clear();
  }
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

fs::path MountedFileSystem::NewDirectory() {
  const fs::path directory = root_ / ("game" + std::to_string(++directories_));
  fs::create_directory(directory);
  return directory;
}

// Creates a lower-case name and looks it up in upper case: finding it means that the file system
// ignores case. The probe is removed again so that it does not turn up beside the game
// directories.
bool MountedFileSystem::IgnoresCase() {
  const fs::path probe = root_ / "case-probe";
  test_files::WriteBytes(probe, "");
  struct stat status {};
  const bool ignores = lstat((root_ / "CASE-PROBE").c_str(), &status) == 0;
  fs::remove(probe);
  return ignores;
}

}  // namespace mounted
