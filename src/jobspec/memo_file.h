// The memo file of a dBASE table (its .DBT, beside the table): the memo fields' texts, which the
// table's records point into by block number. A sort moves records, never memo blocks, so the
// input's memo file serves the sorted table as it is: when the table is sorted to another name,
// a copy of it goes beside the destination under the destination's base name.
#pragma once

#include <string>

namespace quilvex {

// The memo file name of a table: its extension (of the last path part) replaced by
// `extension`, or `extension` added when it has none.
[[nodiscard]] std::string MemoFileName(const std::string& table,
                                       const std::string& extension = ".DBT");

// Before the sort: when the dBASE input has a memo file and the destination (parameter 2, as
// given) is another file, the memo file is to go with the output. A destination memo name that
// holds the input table or the destination itself is error 30.
void PrepareMemoFile(const std::string& destinationParam);

// After the sort: copies the memo file beside the destination's memo file name (nothing is
// replaced yet).
void CopyMemoFile();

// True while a memo file's copy waits to go in place: the destination is then replaced as the
// first file of a pair (FinishOutputTarget).
[[nodiscard]] bool MemoFileGoesAlong();

// After the destination is in place: renames the copy over the destination's memo file name,
// then removes the old destination the replacement kept, gives the memo file its permission
// bits, and lets the ending signals go that were held from the destination's replacement on.
void FinishMemoFile();

// On a way out before FinishMemoFile has put the copy in place: puts the old destination back
// when it was already replaced (the pair stays old), and removes the copy.
void DiscardMemoFileCopy();

}  // namespace quilvex
