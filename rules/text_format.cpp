#include "rules/text_format.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/failure.h"

namespace rules {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfData = 26;  // Ctrl-Z

constexpr std::array<bool, 256> kSpecialBytes = [] {
  std::array<bool, 256> special{};
  special[0] = true;
  special[static_cast<unsigned char>(kCarriageReturn)] = true;
  special[static_cast<unsigned char>(kEndOfData)] = true;
  return special;
}();

// The scans below take eight bytes at a time.
using Word = std::uint64_t;
constexpr Word kEachByte = 0x0101010101010101;
constexpr Word kHighBits = 0x8080808080808080;

// NUL, CR and Ctrl-Z are all control bytes (below 32), which text seldom holds otherwise.
constexpr unsigned char kFirstTextByte = 32;

// The high bit of each byte below kFirstTextByte set. Bytes above the first such byte may be
// marked falsely (the borrow runs upwards), so only the lowest mark is exact.
constexpr Word ControlBytes(Word word) {
  return (word - kEachByte * kFirstTextByte) & ~word & kHighBits;
}

static_assert(ControlBytes(0x2021'7e7f'8090'e0ff) == 0);
static_assert(std::countr_zero(ControlBytes(0x4142'0d43'1f20'7e7f)) / 8 == 3);  // the 0x1f

// The first byte below kFirstTextByte in [from, to), or `to`.
const char* FindControlByte(const char* from, const char* to) {
  if constexpr (std::endian::native == std::endian::little) {
    for (Word word; to - from >= 8; from += 8) {
      std::memcpy(&word, from, sizeof word);
      if (const Word found = ControlBytes(word)) return from + std::countr_zero(found) / 8;
    }
  }
  while (from < to && static_cast<unsigned char>(*from) >= kFirstTextByte) ++from;
  return from;
}

// The first NUL, CR or Ctrl-Z in [from, to), or `to`.
const char* FindSpecialByte(const char* from, const char* to) {
  for (;; ++from) {
    from = FindControlByte(from, to);
    if (from == to || kSpecialBytes[static_cast<unsigned char>(*from)]) return from;
  }
}

// a to z in upper case, every other byte as it was.
constexpr Word UpperCased(Word word) {
  const Word low_bits = word & ~kHighBits;  // so that the sums below stay within each byte
  const Word from_a = low_bits + kEachByte * (0x80 - 'a');
  const Word past_z = low_bits + kEachByte * (0x80 - 'z' - 1);
  const Word lower_case = from_a & ~past_z & ~word & kHighBits;
  return word ^ (lower_case >> 2);  // 0x80 >> 2 is the case bit
}

static_assert(UpperCased(0x6061'7a7b'4041'5a5b) == 0x6041'5a7b'4041'5a5b);
static_assert(UpperCased(0xe1fa'e0ff'8061'0020) == 0xe1fa'e0ff'8041'0020);

[[noreturn]] void ThrowLineTooLong() {
  throw platform::Failure("Line too long", "reading the rule file");
}

}  // namespace

LineReader::LineReader(ReadBytes read, std::size_t buffer_size)
    : read_(std::move(read)), buffer_(new char[buffer_size]), capacity_(buffer_size) {
  line_.reserve(256);
}

bool LineReader::Available() {
  if (pos_ < end_) return true;
  if (end_of_file_) return false;
  pos_ = 0;
  end_ = read_(buffer_.get(), capacity_);
  if (end_ == 0) end_of_file_ = true;
  return end_ > 0;
}

void LineReader::SkipLineFeedAfterReturn() {
  if (!skip_line_feed_) return;
  skip_line_feed_ = false;
  if (Available() && buffer_[pos_] == kLineFeed) ++pos_;
}

void LineReader::Keep(std::size_t from, std::size_t to) {
  if (line_.size() + (to - from) > kLongestLine) ThrowLineTooLong();
  line_.append(buffer_.get() + from, to - from);
}

std::string_view LineReader::ReadLine() {
  SkipLineFeedAfterReturn();
  if (end_of_data_ || !Available() || buffer_[pos_] == kEndOfData) {
    end_of_data_ = true;
    throw platform::Failure("Read past end of file", "reading the rule file");
  }
  const char* const data = buffer_.get();
  {
    // Most lines end with CR LF inside the block and hold no NUL: they are taken at once.
    const char* const first = data + pos_;
    const char* const last = data + end_;
    const char* const stop = FindSpecialByte(first, last);
    if (last - stop >= 2 && stop[0] == kCarriageReturn && stop[1] == kLineFeed &&
        (stop == first || stop[-1] != kLineFeed) &&
        static_cast<std::size_t>(stop - first) <= kLongestLine) {
      pos_ = stop + 2 - data;
      return std::string_view(first, stop - first);
    }
  }
  // The line stays in the buffer unless it crosses a refill or holds a NUL.
  line_.clear();
  bool copied = false;
  std::size_t start = pos_;
  for (;;) {
    if (pos_ == end_) {
      Keep(start, pos_);
      copied = true;
      const bool more = Available();
      start = pos_;
      if (!more) break;  // the end of the file ends the line
      continue;
    }
    pos_ = FindSpecialByte(data + pos_, data + end_) - data;
    if (pos_ == end_) continue;
    const char c = data[pos_];
    if (c == kCarriageReturn) {
      const bool after_line_feed = pos_ > start ? data[pos_ - 1] == kLineFeed
                                                : !line_.empty() && line_.back() == kLineFeed;
      if (after_line_feed) {
        ++pos_;
        continue;
      }
      skip_line_feed_ = true;
    } else if (c == 0) {
      Keep(start, pos_);
      copied = true;
      start = ++pos_;
      continue;
    } else {
      end_of_data_ = true;
    }
    break;
  }
  // pos_ stands on the byte that ended the line (or at the end of the data).
  std::string_view line;
  if (copied) {
    Keep(start, pos_);
    line = line_;
  } else {
    if (pos_ - start > kLongestLine) ThrowLineTooLong();
    line = std::string_view(data + start, pos_ - start);
  }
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

bool LineReader::MoreInput() {
  SkipLineFeedAfterReturn();
  if (end_of_data_ || !Available()) return false;
  if (buffer_[pos_] == kEndOfData) {
    end_of_data_ = true;
    return false;
  }
  return true;
}

LineWriter::LineWriter(WriteBytes write, std::size_t buffer_size)
    : write_(std::move(write)), buffer_(new char[buffer_size]), capacity_(buffer_size) {}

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

std::string_view MakeKey(std::string_view line, char* key) {
  std::size_t first = 0;
  while (first < line.size() && line[first] == ' ') ++first;
  const std::string_view text = line.substr(first);
  const auto upper_case_word_at = [text, key](std::size_t at) {
    Word word;
    std::memcpy(&word, text.data() + at, sizeof word);
    word = UpperCased(word);
    std::memcpy(key + at, &word, sizeof word);
  };
  if (text.size() < sizeof(Word)) {
    for (std::size_t at = 0; at < text.size(); ++at)
      key[at] = static_cast<char>(UpperCased(static_cast<unsigned char>(text[at])));
  } else {
    // Upper-casing twice changes nothing, so the last word may overlap the one before it.
    for (std::size_t at = 0; at + sizeof(Word) < text.size(); at += sizeof(Word))
      upper_case_word_at(at);
    upper_case_word_at(text.size() - sizeof(Word));
  }
  return std::string_view(key, text.size());
}

void MakeKey(std::string_view line, std::string& key) {
  key.resize(line.size());
  key.resize(MakeKey(line, key.data()).size());
}

}  // namespace rules
