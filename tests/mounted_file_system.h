#pragma once

// File systems of the kinds players' games sit on, made in an image and mounted through
// FUSE for one test, and unmounted and detached again whatever happens.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace mounted {

enum class Kind {
  kTmp,    // the system's temporary directory, nothing mounted: the control
  kExfat,  // mkfs.exfat on a loop device, mount.exfat-fuse
  kFat,    // mkfs.vfat on an image, fusefat -o rw+
  kNtfs,   // mkntfs on an image, ntfs-3g
};

std::string_view NameOf(Kind kind);
void PrintTo(Kind kind, std::ostream* out);

// Why nothing can be mounted on this machine (not root, no /dev/fuse, no loop devices);
// empty when mounting must work, so that a failing mount is a failing test.
std::string WhyMountingIsImpossible();

// Unmounts and detaches what a suite that died left under /tmp, and removes it. Runs by
// itself before the first mount of each process; only a dead process's scratch is touched.
void RemoveLeftovers();

class MountedFileSystem {
 public:
  // Throws, naming the command and what it said, when the file system cannot be made.
  explicit MountedFileSystem(Kind kind);
  // Unmounts, waiting for whatever still uses the file system to let go; a file system that
  // will not go is detached lazily and the failure recorded.
  ~MountedFileSystem();
  MountedFileSystem(const MountedFileSystem&) = delete;
  MountedFileSystem& operator=(const MountedFileSystem&) = delete;

  Kind kind() const { return kind_; }
  const std::filesystem::path& root() const { return root_; }
  // A fresh, empty directory on the file system.
  std::filesystem::path NewDirectory();
  // Whether the file system takes "probe" and "PROBE" for one name.
  bool IgnoresCase();

 private:
  void Unmount();

  Kind kind_;
  std::filesystem::path scratch_;  // under /tmp, named for this process
  std::filesystem::path root_;     // the mount point, or a directory for kTmp
  std::string loop_device_;        // empty when none was attached
  bool mounted_ = false;
  int directories_ = 0;
};

}  // namespace mounted
