// The machine-readable rows of a batch: one recording as a JSON object or a
// CSV row, and the summary. The command line and the Python batch write
// them through these, so that both give the same fields and values.
#pragma once

#include "BatchRun.h"

#include <string>
#include <vector>

namespace BatchRows {

struct TTally {
    int Recordings = 0, Matched = 0, Mismatched = 0, Unreadable = 0;
    int Undialled = 0; // names without a dialled number
    int Streams = 0;   // of the results, streams of packet captures
};

// Labelled: each result is one channel of a recording (--channel all), and
// says which. Details: every digit with its detail.

// {"file": ..., "dialled": "4711", "detected": "4711", "match": true}; an
// unreadable recording has "detected": null and an "error"; with Details a
// readable one has its "digits".
// A capture's stream adds "stream", "path", "call", "in_band", "events" and
// "info".
std::string JsonRow(const TBatchResult& Result, bool Labelled = false, bool Details = false);
// file,[channel,]dialled,detected,match,error; with Details one row per
// digit instead: file,[channel,]digit,time_ms,kind and the detail's fields.
// Streams (a batch that holds captures): stream,path,call,in_band,events,info
// at the end of each row, empty for a recording.
std::string CsvHeader(bool Labelled = false, bool Details = false, bool Streams = false);
std::string CsvRow(const TBatchResult& Result, bool Labelled = false, bool Streams = false);
bool AnyStream(const std::vector<TBatchResult>& Results);
std::vector<std::string> CsvDigitRows(const TBatchResult& Result, bool Labelled = false);

TTally Count(const std::vector<TBatchResult>& Results);
// {"recordings": N, "matched": N, "mismatched": N, "unreadable": N, "undialled": N,
// "not_tried": N}.
std::string JsonSummary(const TTally& Tally, int NotTried);
// With streams of captures among them: "PROGRAM: 1 recording, 3 capture
// streams: ..." and "streams": N in the json summary.
// "PROGRAM: 5 recordings: 3 matched, 1 mismatched, 1 unreadable[, 1 without a dialled
// number][, 2 not tried after it]" ("1 recording"; "channels of recordings" when Labelled).
// ("5 channels of recordings" when Labelled).
std::string SummaryLine(const std::string& Program, const TTally& Tally, int NotTried,
                        bool Labelled = false);

} // namespace BatchRows
