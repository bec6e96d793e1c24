// Fuzzes the settings-file reader (ParseSettingsText) with arbitrary file contents.
// Properties: the format and key never exceed their limits (32 and 64; the source list and
// the destination are file names, which are kept whole) and the format holds no blank; an accepted
// file stays accepted with a destination line appended, which then sets the destination and nothing
// else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "shell/job_state.h"
#include "shell/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  quilvex::SettingsValues values;
  bool ok = quilvex::ParseSettingsText(text, values);
  FUZZ_CHECK(values.format.size() <= 32);
  FUZZ_CHECK(values.key.size() <= 64);
  FUZZ_CHECK(values.format.find(' ') == std::string::npos);
  if (!ok || text.find('\x1A') != std::string::npos) return 0;

  const char last = text.empty() ? '\n' : text.back();
  std::string longer = text + (last == '\r' || last == '\n' ? "" : "\n") + "REM OUTPUT  Z.TXT";
  if (text.empty()) longer = "REM OUTPUT  Z.TXT";
  quilvex::SettingsValues more;
  FUZZ_CHECK(quilvex::ParseSettingsText(longer, more));
  FUZZ_CHECK(more.destination == "Z.TXT");
  FUZZ_CHECK(more.sourceList == values.sourceList);
  FUZZ_CHECK(more.format == values.format);
  FUZZ_CHECK(more.key == values.key);
  return 0;
}
