#pragma once

// What a folder holds, down to the identity of each entry, so that a test can tell that a run
// left it alone: not changed, added or removed, and not even rewritten with the same bytes.

#include <map>
#include <string>

namespace test_files {

// Each entry below `directory`, by its path from there ("sub/" for a directory), described
// by its type, permission bits, size, a hash of its bytes, its inode and modification time.
using FolderSnapshot = std::map<std::string, std::string>;
FolderSnapshot TakeFolderSnapshot(const std::string& directory);

}  // namespace test_files
