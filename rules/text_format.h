#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rules {

// Longest line the text store takes; a longer one is a failure.
constexpr std::size_t kLongestLine = 32767;
// What one read or write moves: the whole of any rule file a player has, so that the new
// text goes out in one write, which the disk starts on at once, before the sync.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// Where the bytes of a rule file come from: up to `size` of them from `offset` on, 0 at its
// end; and where they go.
using ReadBytesAt =
    std::function<std::size_t(char* buffer, std::size_t size, std::uint64_t offset)>;
using WriteBytes = std::function<void(const char* data, std::size_t size)>;

// Reads the lines of a text from its start: CR LF, a lone CR and a lone LF each end a line
// (so LF CR is two line ends); NUL bytes are dropped; Ctrl-Z ends the data, and nothing after
// it is read.
class LineReader {
 public:
  explicit LineReader(ReadBytesAt source, std::size_t buffer_size = kBufferSize);

  // The next line without its line end, valid until the next call; false after the last.
  // Fails with kEmptyRuleFile when the first call finds nothing to read, and with
  // kLineTooLong on a line longer than kLongestLine.
  bool NextLine(std::string_view& line);

 private:
  // Whether a byte is left at pos_, reading the next block when this one is used up.
  bool ByteLeft();
  // Whether another line follows: a byte is left, and it is not Ctrl-Z (a NUL counts).
  bool MoreInput();
  void FailIfLongerThanLongest(std::size_t size) const;

  ReadBytesAt source_;
  std::uint64_t offset_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool end_of_file_ = false;
  bool after_return_ = false;  // a line ended with CR: an LF right after it is part of it
  std::size_t lines_ = 0;
  std::string line_;  // a line that goes on in the next block or holds a NUL
};

// Writes each line followed by CR LF; nothing else, and nothing at the end.
class LineWriter {
 public:
  explicit LineWriter(WriteBytes write, std::size_t buffer_size = kBufferSize);

  void WriteLine(std::string_view text);
  void Flush();

 private:
  WriteBytes write_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// The line as written: trailing blanks (code 32 only) removed.
std::string_view TrimTrailingBlanks(std::string_view text);

// What rules match on in either letter case: `line` without leading blanks, a to z
// upper-cased, made in `key`.
std::string_view MakeKey(std::string_view line, std::string& key);

}  // namespace rules
