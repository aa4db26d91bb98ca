#include "rules/text_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/failure.h"

namespace rules {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfData = 26;  // Ctrl-Z
constexpr std::string_view kLineEnd = "\r\n";
constexpr const char* kReading = "reading the rule file";

bool EndsLineOrIsDropped(char c) {
  return c == kLineFeed || c == kCarriageReturn || c == '\0' || c == kEndOfData;
}

}  // namespace

LineReader::LineReader(ReadBytesAt source, std::size_t buffer_size)
    : source_(std::move(source)), buffer_(new char[buffer_size]), capacity_(buffer_size) {}

bool LineReader::ByteLeft() {
  if (pos_ < end_) return true;
  if (end_of_file_) return false;
  pos_ = 0;
  end_ = source_(buffer_.get(), capacity_, offset_);
  offset_ += end_;
  end_of_file_ = end_ == 0;
  return !end_of_file_;
}

// A Ctrl-Z is never taken, so once met it answers every later call too.
bool LineReader::MoreInput() {
  if (std::exchange(after_return_, false) && ByteLeft() && buffer_[pos_] == kLineFeed) ++pos_;
  return ByteLeft() && buffer_[pos_] != kEndOfData;
}

void LineReader::FailIfLongerThanLongest(std::size_t size) const {
  if (size <= kLongestLine) return;
  platform::Failure failure("Line too long", kReading, platform::Cause::kLineTooLong);
  failure.set_line_number(lines_);
  throw failure;
}

// A line stays where it is in the block unless it goes on in the next one or holds a NUL;
// then it is gathered in line_.
bool LineReader::NextLine(std::string_view& line) {
  if (!MoreInput()) {
    if (lines_ == 0)
      throw platform::Failure("Nothing to read", kReading, platform::Cause::kEmptyRuleFile);
    return false;
  }
  ++lines_;
  line_.clear();
  bool gathered = false;
  while (ByteLeft()) {
    const char* const from = buffer_.get() + pos_;
    const char* const end = buffer_.get() + end_;
    const char* const stop = std::find_if(from, end, EndsLineOrIsDropped);
    const auto size = static_cast<std::size_t>(stop - from);
    if (gathered || stop == end || *stop == '\0') {
      FailIfLongerThanLongest(line_.size() + size);
      line_.append(from, size);
      gathered = true;
    } else {
      FailIfLongerThanLongest(size);
      line = std::string_view(from, size);
    }
    pos_ += size;
    if (pos_ == end_) continue;  // the line goes on in the next block, or the file ends it
    const char c = buffer_[pos_];
    if (c == kEndOfData) break;
    ++pos_;
    if (c == kCarriageReturn) after_return_ = true;
    if (c != '\0') break;
  }
  if (gathered) line = line_;
  return true;
}

LineWriter::LineWriter(WriteBytes write, std::size_t buffer_size)
    : write_(std::move(write)), buffer_(new char[buffer_size]), capacity_(buffer_size) {}

void LineWriter::WriteLine(std::string_view text) {
  const std::size_t size = text.size() + kLineEnd.size();
  if (used_ + size > capacity_) Flush();
  if (size > capacity_) {
    write_(text.data(), text.size());
    write_(kLineEnd.data(), kLineEnd.size());
    return;
  }
  if (!text.empty()) std::memcpy(buffer_.get() + used_, text.data(), text.size());
  std::memcpy(buffer_.get() + used_ + text.size(), kLineEnd.data(), kLineEnd.size());
  used_ += size;
}

// Emptied before the write, so that a failed write is not tried again by a later flush.
void LineWriter::Flush() {
  if (used_ == 0) return;
  write_(buffer_.get(), std::exchange(used_, 0));
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view MakeKey(std::string_view line, std::string& key) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  key.resize(line.size());
  char* const out = key.data();
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    const bool lower_case = static_cast<unsigned char>(c - 'a') < 26;
    out[at] = static_cast<char>(lower_case ? c - ('a' - 'A') : c);
  }
  return key;
}

}  // namespace rules
