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
// Reads and writes of 1 MiB: smaller ones made the kernel's file operations take longer
// (bench/README.md), and two buffers still leave the program far under 8 MiB.
constexpr std::size_t kBufferSize = 1 << 20;

// The fast path rests on two contracts, stated here; the other headers refer to them.
//
// Slack: kSlack bytes past the end of a text that may be read (and, past a buffer being
// written, overwritten), so that text is scanned, upper-cased and copied in whole blocks of
// kBlockSize (text_blocks.h) without a test of where it ends. What those bytes hold means
// nothing, except after the reader's data, and they are never written out.
// - Who fills it: the reader keeps kSlack bytes after its buffer and after the lines it copies
//   out of it; after the data it keeps them all Ctrl-Z, which stops every scan at the data's
//   end. The pass keeps kSlack bytes after the longest key (line_pass.h); KeyReplacements
//   after each replacement; the writer after its buffer's capacity.
// - Who reads how far: a scan (FindLowByte) and MakeKey read from a text's start in whole
//   blocks, so at most kBlockSize - 1 bytes past its last byte or the byte that ends it;
//   KeyReplacements::Choose reads the first 16 bytes of a key and 4 of the line from where the
//   key begins; LineWriter::WriteLineWithSlack reads and writes whole blocks, at least one, so
//   at most kBlockSize bytes past a text's end, and only texts that LinePass knows to be
//   followed by slack: the line and the key it made, and a LineText marked so.
//
// The reader's place: between Start and the end of the pass, where the next line begins is
// the pass's Cursor, which stays in a register (through the reader's members each line would
// wait for the last one's end to go through memory), and pos_ is stale. Only the long way,
// TakeAnyLine and AnyMoreInput, takes the cursor into pos_ on entry and gives pos_ back on
// return; the common way, TakeCommonLine and CommonMoreInput, touches no member at all.
constexpr std::size_t kSlack = kBlockSize;

// Where the bytes of a rule file come from (0 at its end) and where they go.
using ReadBytes = std::function<std::size_t(char* buffer, std::size_t size)>;
using WriteBytes = std::function<void(const char* data, std::size_t size)>;

// Reads text with any line ends: CR LF, a lone CR and a lone LF each end a line (so LF CR is
// two); NUL bytes are dropped; Ctrl-Z ends the data. Lines are taken through a Cursor (see
// the reader's place above): each line without its line end, valid until the next is taken
// and followed by kSlack bytes that may be read. Taking a line fails when the data has ended
// or the line is longer than kLongestLine.
class LineReader {
 public:
  explicit LineReader(ReadBytes read, std::size_t buffer_size = kBufferSize);

  // Where the next line begins; only this reader's functions read it.
  struct Cursor {
    const char* next;
  };
  Cursor Start() const { return {buffer_ + pos_}; }

  // Most lines hold no NUL and end with LF or CR LF inside the buffer: they are taken here.
  // A lone CR goes the long way, as its LF may come with the next read. The Ctrl-Z in the
  // slack after the data stops the scan and ends no line, so the data's end needs no test.
  // Neither do the reader's flags: with an LF still to skip the cursor is at the end, and
  // after Ctrl-Z it stays on the Ctrl-Z, so both cases fail here. Each line end moves the
  // cursor by a constant of its own, after a branch that a file's line ends predict: the
  // next line's start then waits for no load of this one's end. Other control bytes (a tab)
  // are text, and the scan goes on after them.
  static bool TakeCommonLine(Cursor& cursor, std::string_view& line) {
    const char* const first = cursor.next;
    for (const char* stop = FindLowByte(first);; stop = FindLowByte(stop + 1)) {
      if (stop[0] == kCarriageReturn && stop[1] == kLineFeed) {
        if (static_cast<std::size_t>(stop - first) > kLongestLine) return false;
        line = std::string_view(first, stop - first);
        cursor.next = stop + 2;
        return true;
      }
      if (stop[0] == kLineFeed) {
        if (static_cast<std::size_t>(stop - first) > kLongestLine) return false;
        line = std::string_view(first, stop - first);
        cursor.next = stop + 1;
        return true;
      }
      if (IsSpecialByte(stop[0])) return false;
    }
  }
  // Any line: an LF still to skip, the buffer's end, NUL, Ctrl-Z, long lines.
  std::string_view TakeAnyLine(Cursor& cursor) {
    pos_ = cursor.next - buffer_;
    const std::string_view line = ReadLineAtPos();
    cursor.next = buffer_ + pos_;
    return line;
  }

  // Whether another line follows: a byte is left and it is not Ctrl-Z (a NUL counts).
  // CommonMoreInput answers when a byte other than Ctrl-Z is in the buffer; the slack's
  // Ctrl-Z sends the data's end to AnyMoreInput, which may read the next block.
  static bool CommonMoreInput(const Cursor& cursor) { return *cursor.next != kEndOfData; }
  bool AnyMoreInput(Cursor& cursor) {
    pos_ = cursor.next - buffer_;
    const bool more = MoreInputAtPos();
    cursor.next = buffer_ + pos_;
    return more;
  }

 private:
  std::string_view ReadLineAtPos();
  bool MoreInputAtPos();
  // Reads the next block once every byte of this one is taken; whether a byte is left.
  bool RefillIfDrained();
  void SkipLineFeedAfterReturn();
  void Keep(std::size_t from, std::size_t to);

  ReadBytes read_;
  std::unique_ptr<char[]> storage_;
  char* buffer_;  // in storage_, page-aligned, and kSlack bytes more, Ctrl-Z after the data
  std::size_t capacity_;
  std::size_t pos_ = 0;  // stale while a Cursor is out (see the reader's place above)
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

  // Only the pass knows which texts are followed by slack (see above).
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
  std::unique_ptr<char[]> buffer_;  // and kSlack bytes more, for the block copies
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
// followed by slack, as the reader's lines are, writes the key in whole blocks to `key`,
// which has room for the line and the slack (see above), and returns it.
inline std::string_view MakeKey(std::string_view line, char* key) {
  std::size_t first = 0;
  while (first < line.size() && line[first] == ' ') ++first;
  const std::size_t size = line.size() - first;
  for (std::size_t at = 0; at < size; at += kSlack)
    UpperCaseBlock(line.data() + first + at, key + at);
  return std::string_view(key, size);
}

}  // namespace rules
