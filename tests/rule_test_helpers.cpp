#include "tests/rule_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace rule_tests {

rules::ReadBytes ReadFrom(std::string bytes, std::size_t chunk) {
  struct Source {
    std::string bytes;
    std::size_t at = 0;
  };
  auto source = std::make_shared<Source>(Source{std::move(bytes)});
  return [source, chunk](char* buffer, std::size_t size) {
    std::size_t count = std::min(size, source->bytes.size() - source->at);
    if (chunk != 0) count = std::min(count, chunk);
    source->bytes.copy(buffer, count, source->at);
    source->at += count;
    return count;
  };
}

PassRecord PassBytes(std::string bytes, std::size_t reader_buffer, std::size_t chunk,
                     std::size_t writer_buffer) {
  PassRecord record;
  rules::LineReader reader(ReadFrom(std::move(bytes), chunk), reader_buffer);
  rules::LineWriter writer(
      [&](const char* data, std::size_t size) { record.written.append(data, size); },
      writer_buffer);
  rules::RewriteLines(reader, writer, [&](const rules::RuleLine& current, rules::LineWriter&) {
    record.lines.emplace_back(current.line);
    record.keys.emplace_back(current.key);
    return current.line;
  });
  writer.Flush();
  return record;
}

std::string MakeKey(std::string_view line) {
  std::string padded(line);  // with the slack that the pass's form reads
  padded.append(rules::kSlack, ' ');
  std::string key(line.size() + rules::kSlack, '\0');
  key.resize(rules::MakeKey(std::string_view(padded).substr(0, line.size()), key.data()).size());
  return key;
}

std::vector<std::string> SplitDosText(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "output does not end in CR LF: \"" << text << "\"";
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

std::string RewriteBytes(std::string bytes, const rules::LineRule& rule) {
  std::string written;
  rules::LineReader reader(ReadFrom(std::move(bytes)));
  rules::LineWriter writer([&](const char* data, std::size_t size) { written.append(data, size); });
  rules::RewriteLines(reader, writer, rule);
  writer.Flush();
  return written;
}

std::vector<std::string> RunRule(const rules::LineRule& rule,
                                 const std::vector<std::string>& lines) {
  return SplitDosText(RewriteBytes(DosText(lines), rule));
}

modes::ManipulationOptions OptionsFromAnswers(std::string_view answers) {
  if (answers.size() != std::size(modes::kQuestions))
    ADD_FAILURE() << std::size(modes::kQuestions)
                  << " answers expected, one for each question: " << answers;
  modes::ManipulationOptions options;
  for (std::size_t at = 0; at < std::min(answers.size(), std::size(modes::kQuestions)); ++at) {
    const modes::Question& question = modes::kQuestions[at];
    options.*question.flag = (answers[at] == 'Y' || answers[at] == 'y') == question.set_by_yes;
  }
  return options;
}

modes::ManipulationOptions EveryChange(bool modes::ManipulationOptions::*except) {
  modes::ManipulationOptions options;
  for (const modes::Question& question : modes::kQuestions)
    options.*question.flag = question.flag != except;
  return options;
}

}  // namespace rule_tests
