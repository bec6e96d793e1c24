// The key plan of terminated records cut by position, and the key records built by it.
#include "keys/text_key_plan.h"

#include <cstring>

namespace quilvex {

std::optional<TextKeyPlan> TextKeyPlanFor(const KeySpec& spec, const RecordFormat& format,
                                          uint32_t locatorWidth) {
  if (format.fixedLength > 0 || format.delimited) return std::nullopt;
  TextKeyPlan plan;
  plan.terminatorLength = format.terminatorLength;
  plan.locatorWidth = locatorWidth;
  for (uint32_t n = 1; n <= spec.segmentCount; ++n) {
    const KeySegment& segment = spec.segments[n];
    if (segment.length <= 0) continue;
    TextKeyPlan::Segment& planned = plan.segments[plan.segmentCount++];
    // A position before the record's first byte takes no byte of any record.
    planned.first = segment.position < 1 ? ~uint32_t{0} : uint32_t(segment.position) - 1;
    planned.length = static_cast<uint32_t>(segment.length);
    planned.transforms = TransformsOf(segment);
    planned.transformed = !planned.transforms.keepBits || planned.transforms.rightToLeft ||
                          planned.transforms.caseInsensitive;
    plan.keyLength += planned.length;
  }
  return plan;
}

void BuildTextKeyRecord(const TextKeyPlan& plan, const uint8_t* record, uint16_t length,
                        uint8_t fileIndex, uint64_t locator, uint8_t* slot) {
  const uint32_t dataLength = length > plan.terminatorLength ? length - plan.terminatorLength : 0;
  uint8_t* dest = slot;
  for (uint32_t s = 0; s < plan.segmentCount; ++s) {
    const TextKeyPlan::Segment& segment = plan.segments[s];
    // The record's bytes from the segment's first, at most its length; zeros past the data.
    const uint32_t available = segment.first < dataLength ? dataLength - segment.first : 0;
    const uint32_t n = available < segment.length ? available : segment.length;
    if (n > 0) std::memcpy(dest, record + segment.first, n);
    if (n < segment.length) std::memset(dest + n, 0, segment.length - n);
    if (segment.transformed) TransformSegment(dest, segment.length, segment.transforms);
    dest += segment.length;
  }
  dest[TrailerFileIndexOffset] = fileIndex;
  PutLocator(dest + TrailerLocatorOffset, locator, plan.locatorWidth);
  PutLength16(dest + TrailerRecordLengthOffsetFor(plan.locatorWidth), length);
}

}  // namespace quilvex
