// The settings file: a job kept as "REM INPUT", "REM OUTPUT" and "QUILVEX %1 %2 " lines,
// read when the program is started with one parameter that is no help request.
#include "shell/settings_file.h"

#include <string_view>
#include <vector>

#include "input/end_of_file_byte.h"
#include "platform/file.h"
#include "platform/letter_case.h"
#include "shell/abort.h"
#include "shell/console_lines.h"
#include "shell/job_state.h"

namespace quilvex {

namespace {

constexpr size_t KeywordColumns = 14;  // upper-cased before a line is classified
constexpr size_t MaxFormatLength = 32;
constexpr size_t MaxKeyLength = 64;

constexpr std::string_view InvocationKeyword = "QUILVEX %1 %2 ";
constexpr std::string_view SourceKeyword = "REM INPUT";
constexpr std::string_view DestinationKeyword = "REM OUTPUT";
constexpr size_t ValueColumn = 13;  // source and destination values start here

// The lines of the text up to a Ctrl-Z or its end. A line ends at CR, LF or CR LF; the line
// end of the last line is optional, so a final line end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text) {
  const size_t stop = text.find(static_cast<char>(EndOfFileByte));
  if (stop != std::string_view::npos) text = text.substr(0, stop);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// The value of a source or destination line: the text from column 13 on.
std::string ValueFromColumn13(const std::string& line) {
  return line.size() < ValueColumn ? std::string() : line.substr(ValueColumn - 1);
}

// Format and key of an invocation line. The format is the text from column 15 up to its
// first blank (looked for within 32 characters); exactly one blank separates it from the
// key. Without a blank in those 32 characters the text is the format and the key is empty.
void TakeInvocation(const std::string& line, SettingsValues& values) {
  const std::string rest = line.substr(KeywordColumns);
  const std::string formatField = rest.substr(0, MaxFormatLength);
  const size_t blank = formatField.find(' ');
  if (blank == std::string::npos) {
    values.format = formatField;
    values.key.clear();
    return;
  }
  values.format = formatField.substr(0, blank);
  values.key = rest.substr(blank + 1, MaxKeyLength);
}

}  // namespace

std::string SettingsFileName(const std::string& parameter) {
  std::string name;
  name.reserve(parameter.size() + 4);
  for (char c : parameter) name += platform::FoldAsciiLetter(c);
  if (name.ends_with(".QVS")) return name;
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return name + ".QVS";
  // The first "." counts, even one in a directory part.
  return name.substr(0, dot + 1) + "QVS";
}

bool ParseSettingsText(const std::string& text, SettingsValues& values) {
  values.sourceList.clear();
  values.destination.clear();
  values.format.clear();
  values.key.clear();
  for (std::string line : SplitLines(text)) {
    for (size_t i = 0; i < line.size() && i < KeywordColumns; ++i)
      line[i] = platform::FoldAsciiLetter(line[i]);
    const std::string_view view(line);
    if (view.starts_with(InvocationKeyword)) {
      TakeInvocation(line, values);
    } else if (view.starts_with(SourceKeyword)) {
      // Source and destination values are file names and are kept whole.
      const std::string value = ValueFromColumn13(line);
      values.sourceList = values.sourceList.empty() ? value : values.sourceList + "+" + value;
    } else if (view.starts_with(DestinationKeyword)) {
      values.destination = ValueFromColumn13(line);
    } else {
      return false;  // a line of no known kind, an empty line included
    }
  }
  return true;
}

void ReadSettingsFile() {
  JobState& job = Job();
  const std::string name = SettingsFileName(job.params.empty() ? std::string() : job.params[0]);
  // A FIFO or a device is no settings file; looked at before the open, which would wait for
  // a FIFO's writer.
  if (platform::NameIsDevice(name)) AbortRun(ErrInvalidSettingsFile);
  platform::File file;
  if (!file.OpenRead(name)) AbortRun(ErrInvalidSettingsFile);
  // A directory or a device is no settings file.
  if (!file.IsRegular()) AbortRun(ErrInvalidSettingsFile);
  std::string text;
  char block[4096];
  for (;;) {
    const uint32_t got = file.Read(block, sizeof block);
    if (got == 0) break;
    text.append(block, got);
  }
  file.Close();

  if (!ParseSettingsText(text, job.settings)) AbortRun(ErrInvalidSettingsFile);

  PrintLine("Input File:  " + job.settings.sourceList);
  PrintLine("Output File: " + job.settings.destination);
  PrintLine("Format:      " + job.settings.format);
  PrintLine("Key(s):      " + job.settings.key);
}

}  // namespace quilvex
