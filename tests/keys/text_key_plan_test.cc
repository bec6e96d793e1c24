// The key records of terminated records built in place by the job's plan against those that
// BuildKeyRecord builds from the IoBuffer, byte for byte: records at the 128-byte reads and at
// the end of the stretch searched in the mapping, longer records read through the IoBuffer,
// the end-of-file byte, an unterminated last record, segments past a record's end, the
// switches in combination on bytes 128-255, and both trailers; with the input mapped and not.
#include "keys/text_key_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "input/terminated_reader.h"
#include "jobspec/key_parameter.h"
#include "keys/key_builder.h"
#include "keys/key_record.h"
#include "shell/job_state.h"
#include "support/key_specs.h"
#include "support/test_support.h"

namespace quilvex {
namespace {

using Bytes = std::vector<uint8_t>;

using Seg = test::KeySeg;

class TextKeyPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { InitJobState(); }

  void Prepare(const std::string& contents, const std::string& terminator, const KeySpec& spec,
               uint32_t locatorWidth) {
    JobState& job = Job();
    dir.Write("in.txt", contents);
    job.inputFiles.count = 1;
    job.inputFiles.entries[1].name = dir / "in.txt";
    job.format = RecordFormat{};
    job.format.terminatorLength = static_cast<uint8_t>(terminator.size());
    for (size_t i = 0; i < terminator.size(); ++i) {
      job.format.terminator[i] = static_cast<uint8_t>(terminator[i]);
    }
    job.keySpec = spec;
    job.sort.locatorWidth = locatorWidth;
    job.sort.keyRecordLength =
        static_cast<uint16_t>(KeyRecordLengthFor(spec) + locatorWidth - NarrowLocatorWidth);
  }

  // Input file 1 opened afresh, as pass 1 leaves it before the file's first record.
  void Restart(bool mapped) {
    JobState& job = Job();
    job.inputFiles.entries[1].file = platform::InputFile();
    ASSERT_TRUE(job.inputFiles.entries[1].file.OpenReadWrite(dir / "in.txt"));
    if (mapped) job.inputFiles.entries[1].file.ReadThroughMapping();
    job.sort.currentFile = 1;
    job.sort.recordLocator = 0;
    job.sort.ioBufferCount = 0;
    job.sort.recordLength = 0;
  }

  // The key records of the general path: the record cut into the IoBuffer, then built there.
  std::vector<Bytes> BuildFromTheIoBuffer() {
    Restart(true);
    SortState& sort = Job().sort;
    std::vector<Bytes> keys;
    while ((sort.recordLength = ReadTerminatedRecord(sort.recordLength)) > 0) {
      keys.emplace_back(sort.keyRecordLength, 0xEE);
      BuildKeyRecord(1, keys.back().data());
    }
    return keys;
  }

  // The key records of the plan, built where the in-place reader hands the records over;
  // counts those taken from the mapping.
  std::vector<Bytes> BuildInPlace(bool mapped, uint32_t& fromMapping) {
    Restart(mapped);
    JobState& job = Job();
    const std::optional<TextKeyPlan> plan =
        TextKeyPlanFor(job.keySpec, job.format, job.sort.locatorWidth);
    EXPECT_TRUE(plan.has_value());
    std::vector<Bytes> keys;
    if (!plan) return keys;
    uint64_t locator = 0;
    fromMapping = 0;
    RecordInPlace record;
    while ((record = ReadTerminatedRecordInPlace(record)).length > 0) {
      if (record.bytes != job.ioBuffer.get()) ++fromMapping;
      keys.emplace_back(job.sort.keyRecordLength, 0xEE);
      BuildTextKeyRecord(*plan, record.bytes, record.length, 1, locator, keys.back().data());
      locator += record.length;
    }
    return keys;
  }

  // Both ways give the same key records for every key and trailer given; returns how many
  // records the plan took from the mapping under the first.
  uint32_t ExpectSameKeys(const std::string& contents, const std::string& terminator,
                          const std::vector<std::vector<Seg>>& keys) {
    uint32_t firstFromMapping = 0;
    bool first = true;
    for (const std::vector<Seg>& key : keys) {
      for (const uint32_t width : {NarrowLocatorWidth, WideLocatorWidth}) {
        SCOPED_TRACE("segments " + std::to_string(key.size()) + ", locator width " +
                     std::to_string(width));
        Prepare(contents, terminator, test::KeySpecOf(key), width);
        const std::vector<Bytes> reference = BuildFromTheIoBuffer();
        for (const bool mapped : {true, false}) {
          uint32_t fromMapping = 0;
          EXPECT_EQ(BuildInPlace(mapped, fromMapping), reference) << "mapped " << mapped;
          if (!mapped) {
            EXPECT_EQ(fromMapping, 0u);
          }
          if (mapped && first) firstFromMapping = fromMapping;
          first = false;
        }
      }
    }
    return firstFromMapping;
  }

  test::TempDir dir;
};

// Keys over the segments' places and switches: the default key, segments past most records'
// ends, one before the first byte, an empty one, every switch alone and combined.
const std::vector<std::vector<Seg>> Keys = {
    {{1, 100}},
    {{3, 5, "I"}, {1, 10, "DR"}},
    {{50, 20, "DRI"}, {2, 1, "D"}, {200, 30, "I"}},
    {{0, 5}, {1, 0}, {129, 4, "R"}, {1, 300, "DI"}},
};

// Lines of text over letters of both cases, bytes 128-255, the end-of-file byte and CR inside
// the data, of the lengths given.
std::string Lines(const std::vector<uint32_t>& lengths, const std::string& terminator) {
  const std::string alphabet = "aZz{`@AmQ\x1A\r\x80\xE4\xFF 0";
  std::string text;
  uint32_t k = 0;
  for (const uint32_t length : lengths) {
    for (uint32_t i = 0; i < length; ++i) text += alphabet[k++ % alphabet.size()];
    text += terminator;
  }
  return text;
}

TEST_F(TextKeyPlanTest, RecordsAtTheReadsAndTheMappingsEdgesKeyAsFromTheIoBuffer) {
  const uint32_t stretch = 16 * 1024;
  const std::vector<uint32_t> aroundReads = {0,   1,   99,  100, 101, 125, 126, 127,
                                             128, 129, 130, 254, 255, 256, 3,   0};
  struct Case {
    const char* name;
    std::string contents;
  };
  for (const std::string terminator : {"\r\n", "\n", "\r\n\r\n", "\x1A"}) {
    SCOPED_TRACE("terminator length " + std::to_string(terminator.size()));
    const std::string lines = Lines(aroundReads, terminator);
    const Case cases[] = {
        {"records around the 128-byte reads", lines},
        {"an unterminated last record", lines + "tail\xE4"},
        {"an unterminated last record before the end-of-file byte", lines + "tail\x1A"},
        {"the end-of-file byte after the last terminator", lines + "\x1A"},
        {"a CR at the end", lines + "\r"},
        {"a record ending just inside the stretch searched in the mapping",
         Lines({stretch - 4}, terminator) + lines},
        {"records longer than the stretch between short ones",
         lines + Lines({stretch, stretch + 300, 5, 40000}, terminator) + lines},
        {"the longest record that is held",
         Lines({65535 - uint32_t(terminator.size())}, terminator) + lines},
        {"an empty file", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const uint32_t fromMapping = ExpectSameKeys(c.contents, terminator, Keys);
      if (c.contents.size() > 1000) {
        EXPECT_GT(fromMapping, 0u) << "the mapping shows records";
      }
      if (HasFailure()) return;
    }
  }
}

// Random files over the bytes that matter, for terminators whose bytes repeat and recur in
// the data: partial matches at every place, also across the 128-byte reads.
TEST_F(TextKeyPlanTest, RandomRecordsKeyAsFromTheIoBuffer) {
  const std::string alphabet = std::string("aAzZ\r\n\x80\xFF") + '\x1A';
  std::mt19937 random(20270104);
  for (const std::string terminator : {"\r\n", "\r", "\r\r\n", "aZ"}) {
    for (int round = 0; round < 12; ++round) {
      const size_t length = random() % (round % 3 == 0 ? 5000 : 400);
      std::string contents;
      for (size_t i = 0; i < length; ++i) contents += alphabet[random() % alphabet.size()];
      SCOPED_TRACE("terminator length " + std::to_string(terminator.size()) + ", round " +
                   std::to_string(round));
      ExpectSameKeys(contents, terminator, Keys);
      if (HasFailure()) return;
    }
  }
}

TEST(TextKeyPlan, NoneForFixedLengthOrDelimitedRecords) {
  const KeySpec spec = DefaultKeySpec();
  RecordFormat fixed;
  fixed.fixedLength = 10;
  EXPECT_FALSE(TextKeyPlanFor(spec, fixed, NarrowLocatorWidth).has_value());
  RecordFormat delimited;
  delimited.delimited = true;
  EXPECT_FALSE(TextKeyPlanFor(spec, delimited, NarrowLocatorWidth).has_value());
  EXPECT_TRUE(TextKeyPlanFor(spec, RecordFormat{}, NarrowLocatorWidth).has_value());
}

}  // namespace
}  // namespace quilvex
