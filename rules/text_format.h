#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rules/text_blocks.h"

namespace rules {

// Longest line the text store takes; a longer one is a failure.
constexpr std::size_t kLongestLine = 32767;
// Reads and writes of 1 MiB: with 64 KiB a whole rewrite took a tenth longer in the kernel's
// file operations; two buffers still leave the program far under 8 MiB.
constexpr std::size_t kBufferSize = 1 << 20;
// Bytes after each line that the reader returns that may be read, and after a key or a line
// being written that may be overwritten, so that text is handled in whole blocks. What those
// bytes hold means nothing.
constexpr std::size_t kSlack = kBlockSize;

// Where the bytes of a rule file come from (0 at its end) and where they go.
using ReadBytes = std::function<std::size_t(char* buffer, std::size_t size)>;
using WriteBytes = std::function<void(const char* data, std::size_t size)>;

// Reads text with any line ends: CR LF, a lone CR and a lone LF each end a line (so LF CR is
// two); NUL bytes are dropped; Ctrl-Z ends the data.
class LineReader {
 public:
  explicit LineReader(ReadBytes read, std::size_t buffer_size = kBufferSize);

 private:
  // The pass reads the lines: it keeps the reader's place in registers, which the reader's
  // own members could not be.
  friend class LinePass;
  struct Place {
    const char* next;
  };
  Place Here() const { return {buffer_ + pos_}; }

  // The next line, without its line end, valid until the next and followed by kSlack bytes
  // that may be read. Most lines hold no NUL and end with LF or CR LF inside the buffer: they
  // are taken here. A lone CR goes the long way, as its LF may come with the next read. The
  // Ctrl-Z in the slack after the data stops the scan and ends no line, so the data's end
  // needs no test. Neither flag does: with an LF still to skip the place is at the end, and
  // after Ctrl-Z it stays on the Ctrl-Z, so both cases fail and go the long way,
  // ReadAnyLineFrom.
  static bool TakeCommonLine(Place& place, std::string_view& line) {
    const char* const first = place.next;
    const char* const stop = FindSpecialByte(first);
    const bool line_feed = stop[0] == kLineFeed;
    const bool return_and_line_feed = stop[0] == kCarriageReturn && stop[1] == kLineFeed;
    if ((line_feed || return_and_line_feed) &&
        static_cast<std::size_t>(stop - first) <= kLongestLine) {
      line = std::string_view(first, stop - first);
      place.next = stop + 1 + return_and_line_feed;
      return true;
    }
    return false;
  }
  // Fails when the data has ended or the line is longer than kLongestLine.
  std::string_view ReadAnyLineFrom(Place& place) {
    pos_ = place.next - buffer_;
    const std::string_view line = ReadAnyLine();
    place.next = buffer_ + pos_;
    return line;
  }
  // Whether another line follows: a byte is left and it is not Ctrl-Z (a NUL counts). The
  // slack's Ctrl-Z sends the data's end the long way.
  static bool CommonMoreInput(const Place& place) { return *place.next != kEndOfData; }
  bool AnyMoreInputFrom(Place& place) {
    pos_ = place.next - buffer_;
    const bool more = AnyMoreInput();
    place.next = buffer_ + pos_;
    return more;
  }

  // The same for every case: an LF still to skip, the buffer's end, NUL, Ctrl-Z, long lines.
  std::string_view ReadAnyLine();
  bool AnyMoreInput();
  bool Available();
  void SkipLineFeedAfterReturn();
  void Keep(std::size_t from, std::size_t to);

  ReadBytes read_;
  std::unique_ptr<char[]> storage_;
  char* buffer_;  // in storage_, page-aligned, and kSlack bytes more, Ctrl-Z after the data
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool end_of_file_ = false;
  bool end_of_data_ = false;     // Ctrl-Z seen, pos_ on it: nothing after it is read
  bool skip_line_feed_ = false;  // only while pos_ is at end_
  // A line that had to be copied out of the buffer, with room for the longest and the slack.
  std::unique_ptr<char[]> line_;
  std::size_t line_size_ = 0;
};

class LinePass;

// Writes each line followed by CR LF; nothing else, and nothing at the end.
class LineWriter {
 public:
  explicit LineWriter(WriteBytes write, std::size_t buffer_size = kBufferSize);

  void WriteLine(std::string_view text) {
    if (used_ + text.size() + kLineEnd.size() > capacity_) return FlushAndWrite(text);
    char* const out = buffer_.get() + used_;
    if (!text.empty()) std::memcpy(out, text.data(), text.size());  // an empty view may be null
    std::memcpy(out + text.size(), kLineEnd.data(), kLineEnd.size());
    used_ += text.size() + kLineEnd.size();
  }
  void Flush();

 private:
  static constexpr std::string_view kLineEnd = "\r\n";

  // Only the pass knows which texts are followed by kSlack readable bytes.
  friend class LinePass;
  // WriteLine for such a text: it is copied in whole blocks.
  void WriteLineWithSlack(std::string_view text) {
    const std::size_t used = used_ + text.size() + kLineEnd.size();
    if (used > capacity_) return FlushAndWrite(text);
    char* const out = buffer_.get() + used_;
    used_ = used;  // before the copies, which the compiler cannot tell from used_
    std::memcpy(out, text.data(), kSlack);  // one block whatever the size: no test to miss
    for (std::size_t at = kSlack; at < text.size(); at += kSlack)
      std::memcpy(out + at, text.data() + at, kSlack);
    std::memcpy(out + text.size(), kLineEnd.data(), kLineEnd.size());
  }

  // For a line that does not fit into what is left of the buffer.
  void FlushAndWrite(std::string_view text);

  WriteBytes write_;
  std::unique_ptr<char[]> buffer_;  // and kSlack bytes more
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// The line as written: trailing blanks (code 32 only) removed.
inline std::string_view TrimTrailingBlanks(std::string_view text) {
  std::size_t size = text.size();
  while (size > 0 && text[size - 1] == ' ') --size;
  return std::string_view(text.data(), size);
}

// What rules match on: the line without leading blanks, a to z upper-cased. Takes a line
// followed by kSlack bytes that may be read, as the reader's lines are, writes the key to
// `key`, which has room for the line and the slack, and returns it.
inline std::string_view MakeKey(std::string_view line, char* key) {
  std::size_t first = 0;
  while (first < line.size() && line[first] == ' ') ++first;
  const std::size_t size = line.size() - first;
  for (std::size_t at = 0; at < size; at += kSlack)
    UpperCaseBlock(line.data() + first + at, key + at);
  return std::string_view(key, size);
}

}  // namespace rules
