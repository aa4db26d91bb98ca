#pragma once

// What the disk holds when the power-cut file system's machine dies, recorded once, and the
// state that each choice of what the disk lost makes of it. The file system writes the
// record; the tests read it and make each state on the backing directory.
//
// The model: a file's bytes are on the disk as its last fsync or fdatasync left them, and a
// file never synced has none, so it is empty there (its name may be on the disk while its
// bytes are not, as ext4's delayed allocation leaves a file after a crash; a torn part of
// them is not modelled). The directory's names are on the disk as its last sync left them;
// each change since may be lost, the newest first, since a journal replays a prefix of what
// it was given. Owner and permission bits are taken as they stand.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace powercut {

// One file (an inode) of the flat directory.
struct FileRecord {
  std::uint64_t id = 0;
  std::uint32_t mode = 0644;
  std::string current;  // what the file holds now
  std::string durable;  // what its last sync left on the disk; empty when never synced
  bool synced = false;  // a sync reached it since it was made, or it was on the disk at mount
};

// A name and the file it leads to; file 0: the name is free.
struct Entry {
  std::string name;
  std::uint64_t file = 0;
};

// One change of the directory's names (a create, link, rename or unlink): the names it
// touched, as they stood after it.
using Change = std::vector<Entry>;

struct Record {
  int cut_at = 0;           // the request at which the machine died, counted from the arming
  std::string cut_request;  // what that request was; "none" when the cut came between requests
  std::vector<FileRecord> files;
  std::vector<Entry> durable_names;      // as the last directory sync, or the mount, left them
  std::vector<Change> unsynced_changes;  // since then, the oldest first
};

// What the disk lost: every file's unsynced bytes or none, and the newest directory changes.
struct LossChoice {
  bool data_lost = false;
  int changes_lost = 0;
};

// Both ways for the data times 0 to all of the unsynced directory changes.
std::vector<LossChoice> LossChoices(const Record& record);
// "unsynced data lost, newest 2 of 3 directory changes lost"
std::string Describe(const LossChoice& choice, const Record& record);

// One file of the state after the cut, under every name it has there.
struct FileAfterCut {
  std::vector<std::string> names;  // sorted
  std::string text;
  std::uint32_t mode = 0644;
};

// The state after the cut for `choice`, by the file's first name.
using StateAfterCut = std::map<std::string, FileAfterCut>;
StateAfterCut MakeStateAfterCut(const Record& record, const LossChoice& choice);
// The text under `name`, or nullptr when the state has no such name.
const std::string* TextOf(const StateAfterCut& state, const std::string& name);
// Every name, text, mode and link: equal keys for equal states.
std::string KeyOf(const StateAfterCut& state);

// Empties `directory` (plain files only) and puts `state` there, a file with several names as
// hard links.
void WriteState(const StateAfterCut& state, const std::filesystem::path& directory);

void SaveRecord(const Record& record, const std::filesystem::path& file);
// Throws when the file is no whole record.
Record LoadRecord(const std::filesystem::path& file);

}  // namespace powercut
