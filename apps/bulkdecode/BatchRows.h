// The machine-readable rows of a batch: one recording as a JSON object or a
// CSV row, and the summary. The command line and the Python batch write
// them through these, so that both give the same fields and values.
#pragma once

#include "BatchLogic.h"

#include <string>
#include <vector>

namespace BatchRows {

struct TTally {
    int Recordings = 0, Matched = 0, Mismatched = 0, Unreadable = 0;
};

// {"file": ..., "dialled": "4711", "detected": "4711", "match": true}; an
// unreadable recording has "detected": null and an "error".
std::string JsonRow(const TBatchResult& Result);
// file,dialled,detected,match,error.
std::string CsvHeader();
std::string CsvRow(const TBatchResult& Result);

TTally Count(const std::vector<TBatchResult>& Results);
// {"recordings": N, "matched": N, "mismatched": N, "unreadable": N, "not_tried": N}.
std::string JsonSummary(const TTally& Tally, int NotTried);
// "PROGRAM: 5 recordings: 3 matched, 1 mismatched, 1 unreadable[, 2 not tried after it]".
std::string SummaryLine(const std::string& Program, const TTally& Tally, int NotTried);

} // namespace BatchRows
