#pragma once

// The fuzzer's reference: what a case's bytes stand for, and what the reader and the modes
// must make of them, worked out from the file format, the game's reading of sections, keys
// and owners, and the modes' rules alone, byte by byte. A unit of its own, not instrumented:
// its loops over every byte would only lead the fuzzer away from the program's code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modes/several_manipulations.h"
#include "rules/section_lists.h"
#include "rules/text_format.h"

namespace reference {

enum class Mode { kSeveralManipulations, kMillionCredits, kHiddenStructures };

inline constexpr std::size_t kLargestReads[] = {1, 2, 3, 7, 64, 4096, SIZE_MAX, SIZE_MAX};
inline constexpr std::size_t kWriteBuffers[] = {1, 16, 4096, rules::kBufferSize};

struct FuzzCase {
  rules::Side side = rules::Side::Allied;
  Mode mode = Mode::kSeveralManipulations;
  char cost_choice = '1';
  modes::ManipulationOptions options;
  std::size_t largest_read = SIZE_MAX;
  std::size_t write_buffer = rules::kBufferSize;
  std::string file;
};

// The case that the fuzzer's bytes stand for: four option bytes, then the rule file.
//   byte 0: bit 0 side (Soviet when set), bits 1-2 mode (F1, F2, F3, F1), bit 3 cost choice
//           '2' for F2, bit 4 runs: 0xFF followed by a byte stands for 4095 copies of it
//           (the first nine times)
//   bytes 1-2: the twelve answers of F1, one bit each
//   byte 3: largest read (bits 3-5), writer buffer (bits 6-7)
FuzzCase Decode(const std::uint8_t* data, std::size_t size);

// The lines of a text file, read byte by byte as the format describes it.
struct ReadResult {
  std::vector<std::string> lines;  // complete lines before any failure
  bool fails = false;
  std::size_t too_long = 0;  // the number of the line that is too long; 0 for nothing to read
};

ReadResult ReferenceRead(std::string_view file);

std::string_view WithoutTrailingBlanks(std::string_view text);
std::string KeyOf(std::string_view line);

enum class Origin { kCopied, kReplaced, kTrailer };

struct OutputLine {
  std::string text;
  Origin origin;
  std::size_t input_line;  // 1-based
};

// What the mode must make of the lines read.
std::vector<OutputLine> ReferenceOutput(const FuzzCase& c, const std::vector<std::string>& read);

// `text` shown with its control bytes escaped, cut at 60 bytes.
std::string Shown(std::string_view text);

// Reports what went wrong and aborts, which libFuzzer takes as a finding.
[[noreturn]] void Finding(const std::string& what);

// A finding unless `output` is exactly the lines expected, each with CR LF.
void Compare(const std::vector<OutputLine>& expected, std::string_view output);

}  // namespace reference
