// Whole-file copies put in place by one rename: the memo file that goes with a sorted dBASE
// table. The copy is made beside its target as a hidden copy (owner-only while it is hidden,
// listed so that every way out removes it), written through to the disk, and only then renamed
// over the target, so the target holds either its old bytes or the whole copy, never part of
// it; it gets its permission bits once it is in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/hidden_copy.h"

namespace quilvex::platform {

// A copy made beside its target and not yet in place.
struct BesideCopy {
  int copy = NoHiddenCopy;  // on the list of hidden copies
  uint32_t bits = 0;        // the permission bits it takes in place
  [[nodiscard]] bool Pending() const { return copy != NoHiddenCopy; }
};

// The identity of the regular file a name leads to (links followed); none when the name holds
// no regular file. Names are used as given: the caller has looked them up.
[[nodiscard]] std::optional<FileIdentity> RegularFileIdentity(const std::string& name);

// Copies the regular file `source` to a new hidden copy in the directory of `target` (created
// exclusively, never over anything) and syncs it. In place it is to get the permission bits of
// an existing target, otherwise those of `source`; until then it grants no more than those
// bits and the source's, and only to its owner. A failure removes the copy and ends the run
// with the failure report.
[[nodiscard]] BesideCopy CopyBeside(const std::string& source, const std::string& target,
                                    Place where = Place::current());

// Renames the copy over `target` in one step (a symbolic link at `target`: over the file it
// names, and the link stays); it keeps its owner-only bits until GiveCopyItsBits. A failure
// ends the run with the failure report; the copy stays listed, so the way out removes it.
void PutCopyInPlace(const BesideCopy& copy, const std::string& target,
                    Place where = Place::current());

// Once the copy is in place: gives it its permission bits and takes it off the list. A failure
// ends the run with the failure report; the copy stays in place.
void GiveCopyItsBits(const BesideCopy& copy, Place where = Place::current());

// Removes a copy that is not going to be put in place; nothing is reported.
void DiscardCopy(const BesideCopy& copy);

}  // namespace quilvex::platform
