/*
 * Turns batch results into JSON objects, CSV rows and summary text. JsonRow and CsvRow give one
 * result each, CsvDigitRows gives one row per digit under the header that CsvHeader builds with
 * Details, and AnyStream tells a caller whether the stream columns are needed. Count folds the
 * results into a TTally, which JsonSummary and SummaryLine then turn into text. NotTried comes
 * from the caller, not from the results.
 */
#include "BatchRows.h"

#include "DigitReport.h"
#include "OutputFormat.h"

namespace BatchRows {

namespace {

// Yields "N," or nothing, so the channel column sits right after the file name, in the header and
// in the rows alike, whenever Labelled is set.
std::string ChannelField(const TBatchResult& R, bool Labelled) {
    return Labelled ? std::to_string(R.Channel) + "," : std::string();
}

} // namespace

std::string JsonRow(const TBatchResult& R, bool Labelled, bool Details) {
    using OutputFormat::JsonString;
    std::string Json = "{\"file\": " + JsonString(R.FileName);
    if (Labelled)
        Json += ", \"channel\": " + std::to_string(R.Channel);
    // A name without a dialled number gives "dialled": null, and an unreadable recording gives
    // "detected": null, rather than empty strings.
    Json += ", \"dialled\": " + (R.Undialled ? "null" : JsonString(R.Dialed)) +
            ", \"detected\": " + (R.Unreadable ? "null" : JsonString(R.Detected)) +
            ", \"match\": " + (R.Match ? "true" : "false");
    // Stream fields appear only for a capture's stream (Stream counts from 1), and a stream
    // without a call id gets "call": null.
    if (R.Stream > 0)
        Json += ", \"stream\": " + std::to_string(R.Stream) +
                ", \"path\": " + JsonString(R.StreamPath) +
                ", \"call\": " + (R.CallId.empty() ? "null" : JsonString(R.CallId)) +
                ", \"in_band\": " + JsonString(R.InBand) + ", \"events\": " + JsonString(R.Events) +
                ", \"info\": " + JsonString(R.Info);
    if (R.Unreadable)
        Json += ", \"error\": " + JsonString(R.Error);
    // Details[K] is read beside Digits[K], so Details must hold one entry per digit, as it does
    // when the digits were measured. An unreadable recording gets no "digits" key at all.
    if (Details && !R.Unreadable) {
        Json += ", \"digits\": [";
        for (size_t K = 0; K < R.Digits.size(); ++K)
            Json += std::string(K ? ", " : "") +
                    DigitReport::DigitJson(R.Digits[K].Digit, R.Digits[K].TimeTicks,
                                           R.Digits[K].IsDTMF, &R.Details[K]);
        Json += "]";
    }
    return Json + "}";
}

std::string CsvHeader(bool Labelled, bool Details, bool Streams) {
    const std::string Channel = Labelled ? "channel," : "";
    // With Details, the per-digit columns replace the per-recording ones and the stream columns
    // are never added, which matches what CsvDigitRows writes.
    if (Details)
        return "file," + Channel + "digit,time_ms,kind" + DigitReport::CsvHeader();
    return "file," + Channel + "dialled,detected,match,error" +
           (Streams ? ",stream,path,call,in_band,events,info" : "");
}

std::string CsvRow(const TBatchResult& R, bool Labelled, bool Streams) {
    using OutputFormat::CsvField;
    // The match column stays empty for an unreadable recording, and the dialled column stays empty
    // for a name without a dialled number, so neither reads as false or as a real number.
    std::string Row = CsvField(R.FileName) + "," + ChannelField(R, Labelled) +
                      CsvField(R.Undialled ? std::string() : R.Dialed) + "," +
                      CsvField(R.Detected) + "," +
                      (R.Unreadable ? ""
                       : R.Match    ? "true"
                                    : "false") +
                      "," + CsvField(R.Error);
    // A recording in a batch with streams gets empty stream columns (Stream 0 writes nothing), so
    // every row stays as wide as the header.
    if (Streams)
        Row += "," + (R.Stream > 0 ? std::to_string(R.Stream) : std::string()) + "," +
               CsvField(R.StreamPath) + "," + CsvField(R.CallId) + "," + CsvField(R.InBand) + "," +
               CsvField(R.Events) + "," + CsvField(R.Info);
    return Row;
}

bool AnyStream(const std::vector<TBatchResult>& Results) {
    for (const TBatchResult& R : Results)
        if (R.Stream > 0)
            return true;
    return false;
}

std::vector<std::string> CsvDigitRows(const TBatchResult& R, bool Labelled) {
    using OutputFormat::CsvField;
    std::vector<std::string> Rows;
    for (size_t I = 0; I < R.Digits.size(); ++I) {
        const TReportedDigit& D = R.Digits[I];
        // The time column holds the raw TimeTicks, and the kind is "tone" for DTMF, otherwise
        // "pulse". Details[I] must exist for every digit.
        Rows.push_back(CsvField(R.FileName) + "," + ChannelField(R, Labelled) +
                       CsvField(std::string(1, D.Digit)) + "," + std::to_string(D.TimeTicks) + "," +
                       (D.IsDTMF ? "tone" : "pulse") + DigitReport::CsvFields(R.Details[I]));
    }
    return Rows;
}

TTally Count(const std::vector<TBatchResult>& Results) {
    TTally Tally;
    Tally.Recordings = static_cast<int>(Results.size());
    for (const TBatchResult& R : Results) {
        // Each result lands in exactly one bucket, tested in this order. An unreadable recording
        // counts as unreadable even when its name has no dialled number, and only a readable,
        // dialled one is matched or mismatched. Streams are counted on top of that.
        if (R.Stream > 0)
            ++Tally.Streams;
        (R.Unreadable  ? Tally.Unreadable
         : R.Undialled ? Tally.Undialled
         : R.Match     ? Tally.Matched
                       : Tally.Mismatched)++;
    }
    return Tally;
}

std::string JsonSummary(const TTally& T, int NotTried) {
    return "{\"recordings\": " + std::to_string(T.Recordings) +
           ", \"matched\": " + std::to_string(T.Matched) +
           ", \"mismatched\": " + std::to_string(T.Mismatched) +
           ", \"unreadable\": " + std::to_string(T.Unreadable) +
           ", \"undialled\": " + std::to_string(T.Undialled) +
           ", \"not_tried\": " + std::to_string(NotTried) +
           (T.Streams > 0 ? ", \"streams\": " + std::to_string(T.Streams) : "") + "}";
}

std::string SummaryLine(const std::string& Program, const TTally& T, int NotTried, bool Labelled) {
    // T.Recordings counts recordings and streams together, so the streams are taken off here. For
    // example, 4 results of which 3 are streams print as "1 recording, 3 capture streams".
    const int Recordings = T.Recordings - T.Streams;
    const bool One = Recordings == 1;
    std::string Counted = std::to_string(Recordings) +
                          (Labelled ? (One ? " channel of recordings" : " channels of recordings")
                                    : (One ? " recording" : " recordings"));
    if (T.Streams > 0)
        Counted += ", " + std::to_string(T.Streams) +
                   (T.Streams == 1 ? " capture stream" : " capture streams");
    std::string Summary = Program + ": " + Counted + ": " + std::to_string(T.Matched) +
                          " matched, " + std::to_string(T.Mismatched) + " mismatched, " +
                          std::to_string(T.Unreadable) + " unreadable";
    if (T.Undialled > 0)
        Summary += ", " + std::to_string(T.Undialled) + " without a dialled number";
    if (NotTried > 0)
        Summary += ", " + std::to_string(NotTried) + " not tried after it";
    return Summary;
}

} // namespace BatchRows
