// The k-way merge of up to eight sorted sources into a run file or the output.
#pragma once

namespace quilvex {

void MergeKeyRecords(bool toOutput, bool fromRunFiles);

}  // namespace quilvex
