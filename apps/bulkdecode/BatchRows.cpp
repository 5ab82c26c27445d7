/*
 * Formats batch results as JSON objects, CSV rows and summaries, and counts them into a tally.
 * Each row comes from one TBatchResult. Count puts each result in exactly one of unreadable,
 * matched or mismatched, and both summaries print that tally together with the not-tried count.
 */
#include "BatchRows.h"

#include "OutputFormat.h"

namespace BatchRows {

std::string JsonRow(const TBatchResult& R) {
    using OutputFormat::JsonString;
    std::string Json = "{\"file\": " + JsonString(R.FileName) +
                       ", \"dialled\": " + JsonString(R.Dialed) +
                       ", \"detected\": " + (R.Unreadable ? "null" : JsonString(R.Detected)) +
                       ", \"match\": " + (R.Match ? "true" : "false");
    // Only unreadable recordings carry an "error" key, and their "detected" is null instead of a
    // string.
    if (R.Unreadable)
        Json += ", \"error\": " + JsonString(R.Error);
    return Json + "}";
}

std::string CsvHeader() {
    return "file,dialled,detected,match,error";
}

std::string CsvRow(const TBatchResult& R) {
    using OutputFormat::CsvField;
    // The match field is empty for an unreadable recording, so a CSV reader can tell it from a
    // mismatch. Every text field goes through CsvField.
    return CsvField(R.FileName) + "," + CsvField(R.Dialed) + "," + CsvField(R.Detected) + "," +
           (R.Unreadable ? ""
            : R.Match    ? "true"
                         : "false") +
           "," + CsvField(R.Error);
}

TTally Count(const std::vector<TBatchResult>& Results) {
    TTally Tally;
    Tally.Recordings = static_cast<int>(Results.size());
    for (const TBatchResult& R : Results)
        (R.Unreadable ? Tally.Unreadable : R.Match ? Tally.Matched : Tally.Mismatched)++;
    return Tally;
}

std::string JsonSummary(const TTally& T, int NotTried) {
    return "{\"recordings\": " + std::to_string(T.Recordings) +
           ", \"matched\": " + std::to_string(T.Matched) +
           ", \"mismatched\": " + std::to_string(T.Mismatched) +
           ", \"unreadable\": " + std::to_string(T.Unreadable) +
           ", \"not_tried\": " + std::to_string(NotTried) + "}";
}

std::string SummaryLine(const std::string& Program, const TTally& T, int NotTried) {
    std::string Summary = Program + ": " + std::to_string(T.Recordings) +
                          " recordings: " + std::to_string(T.Matched) + " matched, " +
                          std::to_string(T.Mismatched) + " mismatched, " +
                          std::to_string(T.Unreadable) + " unreadable";
    // The not-tried part is added only when NotTried is positive, so a complete batch ends at the
    // unreadable count.
    if (NotTried > 0)
        Summary += ", " + std::to_string(NotTried) + " not tried after it";
    return Summary;
}

} // namespace BatchRows
