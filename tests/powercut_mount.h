#pragma once

// The power-cut file system (tests/powercut_fs.cpp) mounted for a test over a backing
// directory, the machine it stands for armed to die at a request, and runs of the pass there.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tests/powercut_record.h"

namespace powercut {

// The marker that `make filesystems` looks for to say what went untested.
inline constexpr std::string_view kNotTested = "POWER CUT NOT TESTED";

// Why no power cut can be simulated here (not root, no /dev/fuse, the file system not built
// for want of libfuse3); empty when it can, so that a failing mount is a failing test.
std::string WhyUntested();

// Directories for one test process under /tmp, named as the file-system tests name theirs, so
// that a later suite unmounts and removes what a dead one left; removed when it goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // A fresh, empty directory.
  std::filesystem::path NewDirectory(const std::string& label);

 private:
  std::filesystem::path root_;
  int made_ = 0;
};

struct Status {
  int counted = 0;  // requests since the arming
  int cut_at = 0;   // the request the machine died at; 0 while it lives
  int fsyncs = 0;   // file syncs and directory syncs that reached the file system
  int directory_syncs = 0;
  int open_handles = 0;  // the kernel releases a file after its close has returned
};

class PowerCutMount {
 public:
  // Mounts the file system over `backing` at the empty directory `mount_point`: everything in
  // `backing` counts as on the disk. A cut writes its record to `record`. Throws, with what
  // the file system said, when it cannot mount.
  PowerCutMount(const std::filesystem::path& backing, const std::filesystem::path& mount_point,
                const std::filesystem::path& record);
  // Unmounts, as Unmount, recording a test failure instead of throwing.
  ~PowerCutMount();
  PowerCutMount(const PowerCutMount&) = delete;
  PowerCutMount& operator=(const PowerCutMount&) = delete;

  const std::filesystem::path& root() const { return mount_point_; }
  // Counts requests from 0; the machine dies at the `cut_at`-th (0: never) and kills `victim`
  // (0: nobody) before it answers.
  void Arm(int cut_at, pid_t victim);
  // The machine dies now unless it has; returns the request it died at.
  int CutNow();
  Status GetStatus();
  // Waits until every file and directory opened has been released, or the machine has died.
  void WaitUntilAllReleased();
  // The kinds of the requests counted since the arming, separated by blanks.
  std::string Trace();
  // Unmounts and waits for the file system to end; throws when either fails.
  void Unmount();
  // What the disk held when the machine died (after CutNow or a cut at a request).
  Record TakeRecord() const { return LoadRecord(record_); }

 private:
  std::string Command(const std::string& command);
  std::string ReadLine();
  std::string Log() const;

  std::filesystem::path mount_point_;
  std::filesystem::path record_;
  std::filesystem::path log_;
  pid_t process_ = -1;
  int control_ = -1;
  std::string pending_;
};

// How a run in a child whose current directory is the mount ended.
struct RunOutcome {
  int status = 0;             // the child's wait status
  bool said_success = false;  // the pass returned, and said so, before the machine died
  int cut_at = 0;             // the request the machine died at; 0: it lives
  int requests = 0;           // counted during the run
};

// Runs `pass` (which returns a safety_tests::ChildExit) in a forked child whose current
// directory is the mount, counting from when all that was opened before has been released to
// when all the run opened has. The machine dies at request `cut_at`, or just after the run
// where fewer came; 0: it lives on.
RunOutcome RunWithCut(PowerCutMount& mount, int cut_at, const std::function<int()>& pass);

}  // namespace powercut
