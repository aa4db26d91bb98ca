#include "rules/text_format.h"

#include <cstdint>
#include <cstring>

#include "platform/failure.h"

namespace rules {
namespace {

[[noreturn]] void ThrowLineTooLong() {
  throw platform::Failure("Line too long", "reading the rule file");
}

// The kernel copies into a page-aligned buffer several times faster (bench/README.md).
constexpr std::size_t kPageSize = 4096;

char* PageAligned(char* storage) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage);
  return storage + (kPageSize - address % kPageSize) % kPageSize;
}

}  // namespace

// The slack after the data is kept filled with Ctrl-Z (see text_format.h), so that looking
// ahead never reads undefined bytes and every scan stops at the data's end.
LineReader::LineReader(ReadBytes read, std::size_t buffer_size)
    : read_(std::move(read)),
      storage_(new char[kPageSize - 1 + buffer_size + kSlack]),
      buffer_(PageAligned(storage_.get())),
      capacity_(buffer_size),
      line_(new char[kLongestLine + kSlack]()) {
  std::memset(buffer_, kEndOfData, kSlack);
}

bool LineReader::RefillIfDrained() {
  if (pos_ < end_) return true;
  if (end_of_file_) return false;
  pos_ = 0;
  end_ = read_(buffer_, capacity_);
  std::memset(buffer_ + end_, kEndOfData, kSlack);
  if (end_ == 0) end_of_file_ = true;
  return end_ > 0;
}

void LineReader::SkipLineFeedAfterReturn() {
  if (!skip_line_feed_) return;
  skip_line_feed_ = false;
  if (RefillIfDrained() && buffer_[pos_] == kLineFeed) ++pos_;
}

void LineReader::Keep(std::size_t from, std::size_t to) {
  if (line_size_ + (to - from) > kLongestLine) ThrowLineTooLong();
  std::memcpy(line_.get() + line_size_, buffer_ + from, to - from);
  line_size_ += to - from;
}

std::string_view LineReader::ReadLineAtPos() {
  SkipLineFeedAfterReturn();
  if (end_of_data_ || !RefillIfDrained() || buffer_[pos_] == kEndOfData) {
    end_of_data_ = true;
    throw platform::Failure("Read past end of file", "reading the rule file");
  }
  const char* const data = buffer_;
  // The line stays in the buffer unless it crosses a refill or holds a NUL.
  line_size_ = 0;
  bool copied = false;
  bool ended_by_line_feed = false;
  std::size_t start = pos_;
  for (;;) {
    if (pos_ == end_) {
      Keep(start, pos_);
      copied = true;
      const bool more = RefillIfDrained();
      start = pos_;
      if (!more) break;  // the end of the file ends the line
      continue;
    }
    pos_ = FindLowByte(data + pos_) - data;  // at most end_: the slack is Ctrl-Z
    if (pos_ == end_) continue;
    const char c = data[pos_];
    if (c == kCarriageReturn) {
      skip_line_feed_ = true;
    } else if (c == kLineFeed) {
      ended_by_line_feed = true;
    } else if (c == 0) {
      Keep(start, pos_);
      copied = true;
      start = ++pos_;
      continue;
    } else if (c == kEndOfData) {
      end_of_data_ = true;
    } else {
      ++pos_;  // another low byte: text
      continue;
    }
    break;
  }
  // pos_ stands on the byte that ended the line (or at the end of the data).
  std::string_view line;
  if (copied) {
    Keep(start, pos_);
    line = std::string_view(line_.get(), line_size_);
  } else {
    if (pos_ - start > kLongestLine) ThrowLineTooLong();
    line = std::string_view(data + start, pos_ - start);
  }
  if (ended_by_line_feed) ++pos_;
  if (skip_line_feed_) {
    ++pos_;
    // An LF still in this block is taken now; one in the next block has to wait, as reading
    // that block would overwrite the line.
    if (pos_ < end_) {
      skip_line_feed_ = false;
      if (data[pos_] == kLineFeed) ++pos_;
    }
  }
  return line;
}

bool LineReader::MoreInputAtPos() {
  SkipLineFeedAfterReturn();
  if (end_of_data_ || !RefillIfDrained()) return false;
  if (buffer_[pos_] == kEndOfData) {
    end_of_data_ = true;
    return false;
  }
  return true;
}

LineWriter::LineWriter(WriteBytes write, std::size_t buffer_size)
    : write_(std::move(write)), buffer_(new char[buffer_size + kSlack]), capacity_(buffer_size) {}

void LineWriter::FlushAndWrite(std::string_view text) {
  Flush();
  if (text.size() + kLineEnd.size() > capacity_) {
    write_(text.data(), text.size());
    write_(kLineEnd.data(), kLineEnd.size());
    return;
  }
  WriteLine(text);
}

void LineWriter::Flush() {
  if (used_ == 0) return;
  const std::size_t size = used_;
  used_ = 0;
  write_(buffer_.get(), size);
}

}  // namespace rules
