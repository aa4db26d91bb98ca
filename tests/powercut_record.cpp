/*
 * Works out what a disk may show after a power cut, and keeps the record this rests on in a file.
 * LossChoices lists the possible losses, MakeStateAfterCut applies one of them to a record, and
 * WriteState makes the resulting state real in a directory. SaveRecord and LoadRecord must handle
 * the same fields in the same order, since the format does not name them. The text form they use
 * also serves KeyOf.
 */
#include "tests/powercut_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace powercut {
namespace {

namespace fs = std::filesystem;

// LoadRecord accepts only this exact first line, so change it with the format, or an older record
// would be misread.
constexpr std::string_view kHeader = "powercut-record 1";

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Numbers one to a line; a text as its length on a line, then its bytes and a line end.
class Writer {
 public:
  explicit Writer(std::ostream& out) : out_(out) {}
  void Number(std::uint64_t value) { out_ << value << '\n'; }
  // The length lets a text hold line ends itself: "a\nb" is written as 3, then its three bytes.
  void Text(const std::string& text) { out_ << text.size() << '\n' << text << '\n'; }

 private:
  std::ostream& out_;
};

class Reader {
 public:
  explicit Reader(std::istream& in) : in_(in) {}
  // Digits only, because stoull alone would also take "-1", " 7" or "12x". A number too large for
  // it throws std::out_of_range.
  std::uint64_t Number() {
    std::string line;
    if (!std::getline(in_, line) || line.empty() ||
        line.find_first_not_of("0123456789") != std::string::npos)
      throw std::runtime_error("power-cut record: a number expected");
    return std::stoull(line);
  }
  std::string Text() {
    const std::uint64_t size = Number();
    std::string text(size, '\0');
    // The line end after the text confirms the length: a 3 before "abcd" reads "abc", meets "d"
    // and throws.
    if (!in_.read(text.data(), static_cast<std::streamsize>(size)) || in_.get() != '\n')
      throw std::runtime_error("power-cut record: a text cut short");
    return text;
  }

 private:
  std::istream& in_;
};

void WriteEntries(Writer& out, const std::vector<Entry>& entries) {
  out.Number(entries.size());
  for (const Entry& entry : entries) {
    out.Text(entry.name);
    out.Number(entry.file);
  }
}

std::vector<Entry> ReadEntries(Reader& in) {
  std::vector<Entry> entries(in.Number());
  for (Entry& entry : entries) {
    entry.name = in.Text();
    entry.file = in.Number();
  }
  return entries;
}

// File 0 stands for a name taken away, so no real file may have that id. Entries apply in order:
// {B.TXT, 0} and {A.TXT, 2} turn A.TXT=1, B.TXT=2 into A.TXT=2.
void Apply(std::map<std::string, std::uint64_t>& names, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.file == 0) {
      names.erase(entry.name);
    } else {
      names[entry.name] = entry.file;
    }
  }
}

void WriteWhole(const fs::path& file, const std::string& text, std::uint32_t mode) {
  // O_EXCL makes a file already there an error, so the directory must have been emptied of it.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("create " + file.string());
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from where it stopped.
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0) {
      close(fd);
      Fail("write " + file.string());
    }
    done += static_cast<std::size_t>(written);
  }
  // The mode is set here because the umask can strip bits from the one given to open.
  const bool moded = fchmod(fd, static_cast<mode_t>(mode)) == 0;
  if (close(fd) != 0 || !moded) Fail("finish " + file.string());
}

}  // namespace

// With n unsynced changes this gives 2 * (n + 1) choices, 10 for n = 4. The first loses nothing,
// and callers may rely on that order.
std::vector<LossChoice> LossChoices(const Record& record) {
  std::vector<LossChoice> choices;
  for (const bool data_lost : {false, true})
    for (std::size_t lost = 0; lost <= record.unsynced_changes.size(); ++lost)
      choices.push_back({data_lost, static_cast<int>(lost)});
  return choices;
}

std::string Describe(const LossChoice& choice, const Record& record) {
  return std::string(choice.data_lost ? "unsynced data lost" : "unsynced data kept") + ", newest " +
         std::to_string(choice.changes_lost) + " of " +
         std::to_string(record.unsynced_changes.size()) + " directory changes lost";
}

StateAfterCut MakeStateAfterCut(const Record& record, const LossChoice& choice) {
  std::map<std::string, std::uint64_t> names;
  Apply(names, record.durable_names);
  // The oldest changes are kept: of 4 with 3 lost, only the first is applied. changes_lost must
  // lie between 0 and the number of changes, or the subtraction wraps around.
  const std::size_t kept = record.unsynced_changes.size() - choice.changes_lost;
  for (std::size_t at = 0; at < kept; ++at) Apply(names, record.unsynced_changes[at]);

  // Grouping by id brings the hard links of a file together. A recorded file that no name leads to
  // is left out of the state.
  std::map<std::uint64_t, FileAfterCut> by_file;
  for (const auto& [name, id] : names) {
    const auto file = std::find_if(record.files.begin(), record.files.end(),
                                   [id = id](const FileRecord& each) { return each.id == id; });
    if (file == record.files.end())
      throw std::runtime_error("power-cut record: " + name + " leads to no recorded file");
    FileAfterCut& after = by_file[id];
    if (after.names.empty()) {
      after.text = choice.data_lost ? file->durable : file->current;
      after.mode = file->mode;
    }
    after.names.push_back(name);  // in order: the map is sorted
  }
  StateAfterCut state;
  for (auto& [id, file] : by_file) state.emplace(file.names.front(), std::move(file));
  return state;
}

// Looks through all names, since the map's key is only a file's first. Returns null for an unknown
// name; the pointer is good only while the state lives unchanged.
const std::string* TextOf(const StateAfterCut& state, const std::string& name) {
  for (const auto& [first, file] : state)
    if (std::find(file.names.begin(), file.names.end(), name) != file.names.end())
      return &file.text;
  return nullptr;
}

// States with the same names, modes and texts give the same key, as names and files are sorted.
// The lengths keep "a" and "bc" apart from "ab" and "c".
std::string KeyOf(const StateAfterCut& state) {
  std::ostringstream key;
  Writer out(key);
  for (const auto& [first, file] : state) {
    out.Number(file.names.size());
    for (const std::string& name : file.names) out.Text(name);
    out.Number(file.mode);
    out.Text(file.text);
  }
  return key.str();
}

void WriteState(const StateAfterCut& state, const fs::path& directory) {
  // remove does not descend, so a subdirectory with anything in it makes this throw.
  for (const auto& entry : fs::directory_iterator(directory)) fs::remove(entry.path());
  for (const auto& [first, file] : state) {
    // Only the first name gets the bytes; the others are linked to it, so that they share one file
    // again.
    WriteWhole(directory / first, file.text, file.mode);
    for (std::size_t at = 1; at < file.names.size(); ++at)
      fs::create_hard_link(directory / first, directory / file.names[at]);
  }
}

void SaveRecord(const Record& record, const fs::path& file) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  Writer out(stream);
  stream << kHeader << '\n';
  out.Number(static_cast<std::uint64_t>(record.cut_at));
  out.Text(record.cut_request);
  out.Number(record.files.size());
  for (const FileRecord& each : record.files) {
    out.Number(each.id);
    out.Number(each.mode);
    out.Number(each.synced ? 1 : 0);
    out.Text(each.current);
    out.Text(each.durable);
  }
  WriteEntries(out, record.durable_names);
  out.Number(record.unsynced_changes.size());
  for (const Change& change : record.unsynced_changes) WriteEntries(out, change);
  // A stream that failed earlier stays failed, so this one check covers every write above.
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
}

Record LoadRecord(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::string header;
  // A file that cannot be opened fails here too, as getline then reads nothing.
  if (!std::getline(stream, header) || header != kHeader)
    throw std::runtime_error("no power-cut record: " + file.string());
  Reader in(stream);
  Record record;
  record.cut_at = static_cast<int>(in.Number());
  record.cut_request = in.Text();
  record.files.resize(in.Number());
  for (FileRecord& each : record.files) {
    each.id = in.Number();
    each.mode = static_cast<std::uint32_t>(in.Number());
    each.synced = in.Number() != 0;
    each.current = in.Text();
    each.durable = in.Text();
  }
  record.durable_names = ReadEntries(in);
  record.unsynced_changes.resize(in.Number());
  for (Change& change : record.unsynced_changes) change = ReadEntries(in);
  return record;
}

}  // namespace powercut
