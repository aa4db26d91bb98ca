#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rules {

// Longest line the text store takes; a longer one is a failure.
constexpr std::size_t kLongestLine = 32767;
// Reads and writes of 1 MiB: with 64 KiB a whole rewrite took a tenth longer in the kernel's
// file operations; two buffers still leave the program far under 8 MiB.
constexpr std::size_t kBufferSize = 1 << 20;

// Where the bytes of a rule file come from (0 at its end) and where they go.
using ReadBytes = std::function<std::size_t(char* buffer, std::size_t size)>;
using WriteBytes = std::function<void(const char* data, std::size_t size)>;

// Reads DOS text: CR ends a line and takes one LF right after it along; an LF elsewhere is
// text, and so is a CR right after such an LF; NUL bytes are dropped; Ctrl-Z ends the data.
class LineReader {
 public:
  explicit LineReader(ReadBytes read, std::size_t buffer_size = kBufferSize);

  // The next line without its line end, valid until the next call. Fails when the data has
  // ended or the line is longer than kLongestLine.
  std::string_view ReadLine();

  // Whether another line follows: a byte is left and it is not Ctrl-Z. A NUL counts.
  bool MoreInput();

 private:
  bool Available();
  void SkipLineFeedAfterReturn();
  void Keep(std::size_t from, std::size_t to);

  ReadBytes read_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool end_of_file_ = false;
  bool end_of_data_ = false;  // Ctrl-Z seen: nothing after it is read
  bool skip_line_feed_ = false;
  std::string line_;  // a line that had to be copied out of the buffer
};

// Writes each line followed by CR LF; nothing else, and nothing at the end.
class LineWriter {
 public:
  explicit LineWriter(WriteBytes write, std::size_t buffer_size = kBufferSize);

  void WriteLine(std::string_view text) {
    if (used_ + text.size() + kLineEnd.size() > capacity_) return FlushAndWrite(text);
    char* const out = buffer_.get() + used_;
    std::memcpy(out, text.data(), text.size());
    std::memcpy(out + text.size(), kLineEnd.data(), kLineEnd.size());
    used_ += text.size() + kLineEnd.size();
  }
  void Flush();

 private:
  static constexpr std::string_view kLineEnd = "\r\n";

  // For a line that does not fit into what is left of the buffer.
  void FlushAndWrite(std::string_view text);

  WriteBytes write_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// The line as written: trailing blanks (code 32 only) removed.
inline std::string_view TrimTrailingBlanks(std::string_view text) {
  std::size_t size = text.size();
  while (size > 0 && text[size - 1] == ' ') --size;
  return text.substr(0, size);
}

// What rules match on: the line without leading blanks, a to z upper-cased. The first form
// writes it to `key`, which has room for the whole line, and returns it.
std::string_view MakeKey(std::string_view line, char* key);
void MakeKey(std::string_view line, std::string& key);

}  // namespace rules
