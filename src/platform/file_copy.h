// Whole-file copies put in place by one rename: the memo file that goes with a sorted dBASE
// table. The copy is made beside its target under a name of its own, written through to the
// disk, and only then renamed over the target, so the target holds either its old bytes or
// the whole copy, never part of it.
#pragma once

#include <optional>
#include <string>

#include "platform/file.h"

namespace quilvex::platform {

// The identity of the regular file a name leads to (links followed); none when the name holds
// no regular file. Names are used as given: the caller has looked them up.
[[nodiscard]] std::optional<FileIdentity> RegularFileIdentity(const std::string& name);

// Copies the regular file `source` to a new file in the directory of `target` (created
// exclusively under a hidden name, never over anything). The copy gets the permission bits of
// an existing target, otherwise those of `source`. Returns the copy's name. A failure removes
// the copy and ends the run with the failure report.
[[nodiscard]] std::string CopyBeside(const std::string& source, const std::string& target,
                                     Place where = Place::current());

// Renames the copy over `target` in one step (a symbolic link at `target`: over the file it
// names, and the link stays). A failure removes the copy and ends the run with the failure
// report.
void PutCopyInPlace(const std::string& copy, const std::string& target,
                    Place where = Place::current());

// Removes a copy that is not going to be put in place; nothing is reported.
void DiscardCopy(const std::string& copy);

}  // namespace quilvex::platform
