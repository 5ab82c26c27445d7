/*
 * Reads packet captures and finds the keys carried in their audio streams. CaptureLoader::Read
 * drives listener callbacks that feed each stream's audio to its own TStreamDecoder. The skipped
 * silence is fed only as a remainder of whole detector periods. At the end of a stream, the digits
 * found get their times and positions shifted back to the stream's clock, and tones that a
 * concealed loss split in two are joined. Decode then compares each stream's in-band digits with
 * its telephone events and with the info digits of its call (Compare), and may measure details.
 * The remaining functions render a TDecodedCapture as batch results with log lines, JSON, CSV rows
 * or plain log lines.
 */
#include "CaptureDecoding.h"

#include "CaptureLoader.h"
#include "DigitReport.h"
#include "OutputFormat.h"
#include "StreamDecoder.h"
#include "WideToneRecognition.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unordered_map>

namespace CaptureDecoding {

namespace {

using namespace DigitComparison;

// Converts the microsecond times of the capture to milliseconds.
constexpr double MsPerUs = 0.001;

// Rounds to whole milliseconds, so 1234.6 gives "1235".
std::string Milliseconds(double Ms) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.0f", Ms);
    return Text;
}

// Builds the carrier name, digit and start time, then the duration if it is not negative (in-band
// digits carry -1). Event anomalies follow in brackets, looked up through D.Index in the stream's
// events.
std::string Describe(const TCarriedDigit& D, const TRtpStreamResult& Stream) {
    std::string Text =
        std::string(CarrierName(D.Carrier)) + " " + D.Digit + " at " + Milliseconds(D.StartMs);
    if (D.DurationMs >= 0)
        Text += " (" + Milliseconds(D.DurationMs) + " ms)";
    if (D.Carrier == crEvent)
        for (const std::string& Anomaly : EventAnomalies(Stream.Events[D.Index]))
            Text += " [" + Anomaly + "]";
    return Text;
}

} // namespace

std::string EndpointText(const TCaptureEndpoint& E) {
    // An address containing a colon is bracketed, so "::1" on port 5060 gives "[::1]:5060".
    return (E.Address.find(':') != std::string::npos ? "[" + E.Address + "]" : E.Address) + ":" +
           std::to_string(E.Port);
}

// Compares the first four bytes with each known start; fewer than four bytes never count as a
// capture.
bool StartsAsCapture(const void* Data, size_t Size) {
    static const unsigned char Known[][4] = {
        {0xd4, 0xc3, 0xb2, 0xa1}, {0xa1, 0xb2, 0xc3, 0xd4}, // pcap, microseconds
        {0x4d, 0x3c, 0xb2, 0xa1}, {0xa1, 0xb2, 0x3c, 0x4d}, // pcap, nanoseconds
        {0x0a, 0x0d, 0x0d, 0x0a},                           // pcapng section header
    };
    if (Size < sizeof Known[0])
        return false;
    for (const auto& K : Known)
        if (std::memcmp(Data, K, sizeof K) == 0)
            return true;
    return false;
}

// Adds one text for each flag that is set, in a fixed order; the list is empty when no flag is
// set.
std::vector<std::string> EventAnomalies(const TTelephoneEvent& Event) {
    std::vector<std::string> Anomalies;
    if (Event.TooShort)
        Anomalies.emplace_back("shorter than 40 ms");
    if (!Event.Ended)
        Anomalies.emplace_back("no end packet");
    if (Event.VolumeOutOfRange)
        Anomalies.emplace_back("volume out of range");
    if (Event.DurationWentBack)
        Anomalies.emplace_back("duration goes backwards");
    return Anomalies;
}

bool IsCapture(const std::string& Path) {
    // Only a regular file is looked into: the first bytes of a pipe, once
    // read, would be gone for the recording reader.
    struct stat Info {};
    // A path that cannot be stat'ed also gives false, so the file is handled as a recording.
    if (::stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode))
        return false;
    std::FILE* File = std::fopen(Path.c_str(), "rb");
    if (!File)
        return false;
    // Only the bytes actually read are passed on, so a file shorter than four bytes is not a
    // capture.
    unsigned char Magic[4] = {};
    const size_t Read = std::fread(Magic, 1, sizeof Magic, File);
    std::fclose(File);
    return StartsAsCapture(Magic, Read);
}

namespace {

// One stream being listened to: its detector, and the silence the reader
// skipped instead of handing it over, as (samples fed before the skip,
// samples skipped in all up to and including it).
struct TListening {
    // Listen creates the decoder on the stream's first callback; the entry is erased when the
    // stream ends.
    std::unique_ptr<TStreamDecoder> Decoder;
    // Fed counts what the decoder was given, including zeros fed for short gaps; Skipped is the
    // running total that was left out.
    std::int64_t Fed = 0, Skipped = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> Skips;
    // Where silence stands for lost packets: (stream position, samples).
    std::vector<std::pair<std::int64_t, std::int64_t>> Concealed;

    // Samples skipped before stream position Fed.
    std::int64_t SkippedBefore(std::int64_t Position) const {
        // Returns the running total of the last skip at or before Position. For skips (1000,
        // 160000) and (5000, 320000), position 4000 gives 160000, 6000 gives 320000 and 500 gives
        // 0; this relies on Skips being appended in increasing Fed order.
        std::int64_t Total = 0;
        for (const auto& [At, SoFar] : Skips)
            if (At <= Position)
                Total = SoFar;
        return Total;
    }
};

constexpr int SamplesPerMs = 8; // the streams' audio is 8000 Hz

// Two reports of one key at most this far apart, with silence for lost
// packets between them (give or take the detector's own edge, two
// packets), are one key press the loss cut in two.
constexpr int LongestBridgedSamples = 80 * SamplesPerMs;
// At 8 samples per ms, the edge is 320 samples and the longest bridged pause is 640.
constexpr int EdgeSamples = 40 * SamplesPerMs;

// Joins the tone digits a lost packet split: a receiver that conceals the
// loss hears one key, and so does the user of the tool. Only a split that a
// concealed gap explains is joined.
void JoinSplitByLoss(std::vector<TDetectLogic::TDetectedDigit>& Digits,
                     const std::vector<std::pair<std::int64_t, std::int64_t>>& Concealed) {
    // True when a concealed range [Position, Position + Count) overlaps the open range between
    // From and To.
    auto LossBetween = [&Concealed](std::int64_t From, std::int64_t To) {
        for (const auto& [Position, Count] : Concealed)
            if (Position < To && Position + Count > From)
                return true;
        return false;
    };
    std::vector<TDetectLogic::TDetectedDigit> Joined;
    for (const auto& D : Digits) {
        if (!Joined.empty()) {
            auto& Last = Joined.back();
            const std::int64_t Pause = D.BeginPosition - Last.EndPosition;
            // Both reports must be tones with the same digit and at most 640 samples apart, and a
            // concealment must touch the pause widened by 320 samples each side. For example, a
            // report ending at 10000, a next one beginning at 10400, and a concealment of 160
            // samples at 10100 (inside 9680 to 10720) make one digit.
            if (D.IsDTMF && Last.IsDTMF && D.Digit == Last.Digit &&
                Pause <= LongestBridgedSamples &&
                LossBetween(Last.EndPosition - EdgeSamples, D.BeginPosition + EdgeSamples)) {
                // The joined digit keeps the first report's begin and time, and the later of the
                // two ends.
                Last.EndPosition = std::max(Last.EndPosition, D.EndPosition);
                continue;
            }
        }
        Joined.push_back(D);
    }
    Digits = std::move(Joined);
}

// The shortest stretch of silence the detector can be spared without a
// change in what it reports: a common multiple of its chunk (80000
// samples), the classic tone windows' step (256) and, for wide reception,
// the tone receiver's block (102). 20 s classic, 17 minutes wide.
std::int64_t SkippablePeriod(TReception Reception) {
    // The static_asserts make the build fail if the detector's chunk or the receiver's block
    // changes so that the period is no longer a multiple of it.
    constexpr std::int64_t ClassicPeriod = 160'000;
    constexpr std::int64_t WidePeriod = ClassicPeriod * 51;
    static_assert(ClassicPeriod % TDigitDetector::ChunkSamples == 0 && ClassicPeriod % 256 == 0);
    static_assert(WidePeriod % TWideToneReceiver::BlockSamples == 0);
    return Reception == rcWide ? WidePeriod : ClassicPeriod;
}

} // namespace

bool Decode(const std::string& Path, TReception Reception, bool KeepSamples,
            TDecodedCapture& Result, bool Details) {
    // Resets the result so a reused object carries no streams or errors from an earlier capture.
    Result = {};
    const bool KeepSamplesAsked = KeepSamples;
    // Details need the samples for DigitReport::Measure, so they are kept while decoding and
    // dropped at the end unless the caller asked for them.
    KeepSamples = KeepSamples || Details;
    std::unordered_map<int, TListening> Listening;
    std::vector<TStreamDigits>& Digits = Result.Streams;
    auto Listen = [&](int Stream) -> TListening& {
        TListening& L = Listening[Stream];
        if (!L.Decoder)
            L.Decoder = std::make_unique<TStreamDecoder>(Reception == rcWide, false);
        return L;
    };

    TCaptureListener Listener;
    Listener.KeepSamples = KeepSamples;
    Listener.Audio = [&](int Stream, const short* Samples, std::int64_t Count) {
        TListening& L = Listen(Stream);
        L.Decoder->Feed(Samples, Count);
        L.Fed += Count;
    };
    Listener.Skipped = [&](int Stream, std::int64_t Count) {
        // Only whole periods of the detector are skipped: what it hears
        // after the gap then falls on the same chunk, window and block
        // boundaries as in the whole stream, and it reports the same digits
        // at the same times.
        TListening& L = Listen(Stream);
        // With the classic period of 160000, a gap of 350000 feeds 30000 zeros and skips 320000,
        // recorded as (Fed after the zeros, the total skipped). A gap of 100000 is fed whole as
        // zeros and recorded nowhere.
        const std::int64_t Heard = Count % SkippablePeriod(Reception);
        const std::vector<short> Zeros(static_cast<size_t>(Heard), 0);
        L.Decoder->Feed(Zeros.data(), Heard);
        L.Fed += Heard;
        if (Count == Heard)
            return;
        L.Skipped += Count - Heard;
        L.Skips.emplace_back(L.Fed, L.Skipped);
    };
    Listener.Concealed = [&](int Stream, std::int64_t Position, std::int64_t Count) {
        Listen(Stream).Concealed.emplace_back(Position, Count);
    };
    Listener.Ended = [&](int Stream) {
        // Grows the list so a stream that ends out of order still lands at its own index.
        if (static_cast<int>(Digits.size()) <= Stream)
            Digits.resize(static_cast<size_t>(Stream) + 1);
        Digits[static_cast<size_t>(Stream)].StreamIndex = Stream;
        auto Found = Listening.find(Stream);
        // A stream that never had an audio, skip or concealment callback has no decoder, and its
        // entry keeps no in-band digits.
        if (Found == Listening.end())
            return;
        TListening& L = Found->second;
        L.Decoder->Finish();
        for (TDetectLogic::TDetectedDigit D : L.Decoder->GetDigits()) {
            // Times as the stream's own clock counts them, skipped silence
            // included.
            const std::int64_t Skipped =
                L.SkippedBefore(static_cast<std::int64_t>(D.TimeTicks) * SamplesPerMs);
            D.TimeTicks += static_cast<unsigned>(Skipped / SamplesPerMs);
            D.BeginPosition += static_cast<int>(L.SkippedBefore(D.BeginPosition));
            D.EndPosition += static_cast<int>(L.SkippedBefore(D.EndPosition));
            Digits[static_cast<size_t>(Stream)].InBand.push_back(D);
        }
        // Joining runs after the shift, on the stream positions that the concealment records also
        // use.
        JoinSplitByLoss(Digits[static_cast<size_t>(Stream)].InBand, L.Concealed);
        // Erasing frees the decoder once its digits have been collected.
        Listening.erase(Found);
    };

    // Whole is false when reading stopped early; the streams read so far are still compared and
    // returned.
    const bool Whole = CaptureLoader::Read(Path, Result.Capture, Listener);
    // Gives every loaded stream an entry, including streams whose end was never reported.
    Digits.resize(Result.Capture.Streams.size());
    for (size_t S = 0; S < Digits.size(); ++S) {
        Digits[S].StreamIndex = static_cast<int>(S);
        // Compare reads InBand, so it runs only after the Ended callbacks have filled it.
        Digits[S].Matches = Compare(Result.Capture, Digits[S]);
        if (Details) {
            std::vector<TReportedDigit> Reported;
            for (const auto& D : Digits[S].InBand)
                Reported.push_back(
                    {D.Digit, D.TimeTicks, D.IsDTMF, D.BeginPosition, D.EndPosition, D.Evidence});
            // Reported follows InBand in order, so Details[I] belongs to InBand[I]; Json and
            // CsvRows index Details this way.
            Digits[S].Details = DigitReport::Measure(Result.Capture.Streams[S].Samples, Reported,
                                                     pcStandard, Reception);
        }
    }
    if (Details && !KeepSamplesAsked)
        for (TRtpStreamResult& Stream : Result.Capture.Streams)
            std::vector<short>().swap(Stream.Samples);
    return Whole;
}

std::vector<TDigitMatch> Compare(const TCaptureResult& Capture, const TStreamDigits& Digits) {
    const TRtpStreamResult& Stream = Capture.Streams[static_cast<size_t>(Digits.StreamIndex)];
    // In-band and event times count from the stream's audio start, so this offset puts them on the
    // capture's clock; info digits are already relative to the capture.
    const double AudioStartMs = Stream.AudioStartRelativeUs * MsPerUs;
    std::vector<TCarriedDigit> Carried;
    for (size_t I = 0; I < Digits.InBand.size(); ++I) {
        const auto& D = Digits.InBand[I];
        if (D.Digit != '.' && D.Digit != '!')
            Carried.push_back(
                {crInBand, D.Digit, AudioStartMs + D.TimeTicks, -1, static_cast<int>(I)});
    }
    for (size_t I = 0; I < Stream.Events.size(); ++I) {
        const TTelephoneEvent& E = Stream.Events[I];
        Carried.push_back(
            {crEvent, E.Digit, AudioStartMs + E.StartMs, E.DurationMs, static_cast<int>(I)});
    }
    for (size_t I = 0; I < Capture.InfoDigits.size(); ++I) {
        const TInfoDigit& Info = Capture.InfoDigits[I];
        // Info digits join only a stream that has a call id, and only when their call and source
        // address match it; a stream without a call id gets none.
        if (!Stream.CallId.empty() && Info.CallId == Stream.CallId &&
            Info.Source.Address == Stream.Source.Address)
            Carried.push_back({crInfo, Info.Digit, Info.RelativeUs * MsPerUs,
                               static_cast<double>(Info.DurationMs), static_cast<int>(I)});
    }
    return DigitComparison::Compare(Carried);
}

std::string IsoTime(std::int64_t CaptureUs) {
    // Rounds the seconds down for negative values: -1 µs gives -1 s and 999 ms, which is
    // 1969-12-31T23:59:59.999Z.
    const std::int64_t Seconds =
        CaptureUs >= 0 ? CaptureUs / 1'000'000 : (CaptureUs - 999'999) / 1'000'000;
    const auto Millis = static_cast<int>((CaptureUs - Seconds * 1'000'000) / 1000);
    const auto Time = static_cast<std::time_t>(Seconds);
    std::tm Utc{};
    // A time that gmtime_r cannot convert prints as "?".
    if (!gmtime_r(&Time, &Utc))
        return "?";
    char Text[48];
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", Utc.tm_year + 1900,
                  Utc.tm_mon + 1, Utc.tm_mday, Utc.tm_hour, Utc.tm_min, Utc.tm_sec, Millis);
    return Text;
}

// One key per match, taken from its first carried digit; a stream with no matches gives an empty
// string.
std::string CarriedKeys(const TStreamDigits& Digits) {
    std::string Keys;
    for (const TDigitMatch& M : Digits.Matches)
        Keys += M.Digits.front().Digit;
    return Keys;
}

bool DecodeForBatch(const std::string& File, TReception Reception,
                    std::vector<TBatchResult>& Results, std::vector<std::string>& Lines) {
    std::string RecordName, Dialled;
    TBatchRun::ParseRecordName(File, RecordName, Dialled);
    // A file with no dialled number in its name never matches.
    const bool Undialled = !TBatchRun::CarriesDialledNumber(File);
    TDecodedCapture Decoded;
    const bool Whole = Decode(File, Reception, false, Decoded);
    for (const TStreamDigits& Digits : Decoded.Streams) {
        const TRtpStreamResult& S = Decoded.Capture.Streams[Digits.StreamIndex];
        TBatchResult R;
        R.FileName = File;
        R.Dialed = Dialled;
        R.Undialled = Undialled;
        // Streams are numbered from 1 in the results and output.
        R.Stream = Digits.StreamIndex + 1;
        R.StreamPath = EndpointText(S.Source) + " -> " + EndpointText(S.Destination);
        R.CallId = S.CallId;
        R.Detected = CarriedKeys(Digits);
        R.Match = !Undialled && R.Detected == Dialled;
        for (const TDigitMatch& M : Digits.Matches)
            for (const TCarriedDigit& D : M.Digits)
                (D.Carrier == crInBand  ? R.InBand
                 : D.Carrier == crEvent ? R.Events
                                        : R.Info) += D.Digit;
        const std::string Name = RecordName + "  stream " + std::to_string(R.Stream);
        if (Undialled) {
            Lines.push_back(Name + "   no dialled number in the name; detected " +
                            (R.Detected.empty() ? std::string("nothing") : R.Detected));
        } else if (R.Match) {
            Lines.push_back(Name);
        } else {
            // A mismatch gets a six-line block framed by rules, with the file, the stream name,
            // the detected keys and the stream's path.
            Lines.insert(Lines.end(), {"_______________", File, Name, " ?? " + R.Detected,
                                       " " + R.StreamPath, "***************"});
        }
        Results.push_back(std::move(R));
    }
    // After a partial read, the per-stream results come first, followed by one unreadable result
    // with the loader's error; BatchRunner reads that error through Results.back().
    if (!Whole) {
        TBatchResult R;
        R.FileName = File;
        R.Dialed = Dialled;
        R.Undialled = Undialled;
        R.Unreadable = true;
        R.Error = Decoded.Capture.Error;
        Results.push_back(std::move(R));
    }
    return Whole;
}

namespace {

using OutputFormat::CsvField;
using OutputFormat::JsonString;

std::string JsonEndpoint(const TCaptureEndpoint& E) {
    return JsonString(EndpointText(E));
}

// Zero-pads the value to eight hex digits, so 0xabcd gives "0x0000abcd".
std::string Hex32(std::uint32_t Value) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%08x", Value);
    return Text;
}

std::string NumberText(double Value) {
    return DigitReport::Number(Value, 1);
}

// A carried digit's time in ms from the capture's start and absolute.
std::string JsonTimes(const TCaptureResult& Capture, double StartMs) {
    // The millisecond offset is turned into microseconds and added to the capture's start for the
    // absolute time.
    return "\"time_ms\": " + NumberText(StartMs) + ", \"time\": " +
           JsonString(IsoTime(Capture.StartUs + static_cast<std::int64_t>(StartMs * 1000)));
}

// The items are already JSON, so they are joined without quoting.
std::string JsonList(const std::vector<std::string>& Items) {
    std::string Json = "[";
    for (size_t I = 0; I < Items.size(); ++I)
        Json += (I ? ", " : "") + Items[I];
    return Json + "]";
}

// Gives the carried digit's index into InBand, Events or InfoDigits for that carrier, or "null"
// when the match has no digit from it.
std::string IndexOrNull(const TDigitMatch& M, TCarrier Carrier) {
    for (const TCarriedDigit& D : M.Digits)
        if (D.Carrier == Carrier)
            return std::to_string(D.Index);
    return "null";
}

} // namespace

std::string Json(const std::string& File, const TDecodedCapture& Decoded) {
    const TCaptureResult& Capture = Decoded.Capture;
    std::vector<std::string> Calls, Streams, Notes;
    for (const TCaptureCall& Call : Capture.Calls)
        Calls.push_back("{\"call\": " + JsonString(Call.CallId) + ", \"from\": " +
                        JsonString(Call.From) + ", \"to\": " + JsonString(Call.To) + "}");
    for (const TStreamDigits& Digits : Decoded.Streams) {
        const TRtpStreamResult& S = Capture.Streams[static_cast<size_t>(Digits.StreamIndex)];
        const double AudioStartMs = S.AudioStartRelativeUs * MsPerUs;
        std::vector<std::string> InBand, Events, Infos, SideBySide;
        for (size_t I = 0; I < Digits.InBand.size(); ++I) {
            const auto& D = Digits.InBand[I];
            std::string Item = "{\"digit\": " + JsonString(std::string(1, D.Digit)) + ", " +
                               JsonTimes(Capture, AudioStartMs + D.TimeTicks) +
                               ", \"stream_ms\": " + std::to_string(D.TimeTicks) +
                               ", \"kind\": \"" + (D.IsDTMF ? "tone" : "pulse") + "\"";
            // Details exist only when Decode was asked for them; otherwise the bound check leaves
            // the items plain.
            if (I < Digits.Details.size())
                Item += DigitReport::JsonMembers(Digits.Details[I]);
            InBand.push_back(Item + "}");
        }
        for (const TTelephoneEvent& E : S.Events) {
            std::vector<std::string> Anomalies;
            for (const std::string& A : EventAnomalies(E))
                Anomalies.push_back(JsonString(A));
            Events.push_back("{\"digit\": " + JsonString(std::string(1, E.Digit)) +
                             ", \"event\": " + std::to_string(E.Event) + ", " +
                             JsonTimes(Capture, AudioStartMs + E.StartMs) +
                             ", \"rtp_timestamp\": " + std::to_string(E.RtpTimestamp) +
                             ", \"duration_ms\": " + NumberText(E.DurationMs) +
                             ", \"volume\": " + std::to_string(E.Volume) +
                             ", \"ended\": " + (E.Ended ? "true" : "false") +
                             ", \"end_packets\": " + std::to_string(E.EndPackets) +
                             ", \"marker\": " + (E.StartedWithMarker ? "true" : "false") +
                             ", \"anomalies\": " + JsonList(Anomalies) + "}");
        }
        for (const TDigitMatch& M : Digits.Matches) {
            std::string Keys;
            for (const TCarriedDigit& D : M.Digits)
                Keys += D.Digit;
            SideBySide.push_back("{" + JsonTimes(Capture, M.Digits.front().StartMs) +
                                 ", \"kind\": " + JsonString(KindName(M.Kind)) + ", \"keys\": " +
                                 JsonString(Keys) + ", \"in_band\": " + IndexOrNull(M, crInBand) +
                                 ", \"event\": " + IndexOrNull(M, crEvent) +
                                 ", \"info\": " + IndexOrNull(M, crInfo) + "}");
            // Info digits are listed only through this stream's matches, so info digits of other
            // calls do not appear.
            for (const TCarriedDigit& D : M.Digits)
                if (D.Carrier == crInfo) {
                    const TInfoDigit& Info = Capture.InfoDigits[static_cast<size_t>(D.Index)];
                    Infos.push_back("{\"index\": " + std::to_string(D.Index) +
                                    ", \"digit\": " + JsonString(std::string(1, Info.Digit)) +
                                    ", " + JsonTimes(Capture, D.StartMs) + ", \"duration_ms\": " +
                                    (Info.DurationMs < 0 ? std::string("null")
                                                         : std::to_string(Info.DurationMs)) +
                                    ", \"source\": " + JsonEndpoint(Info.Source) +
                                    ", \"destination\": " + JsonEndpoint(Info.Destination) + "}");
                }
        }
        Streams.push_back(
            "{\"stream\": " + std::to_string(Digits.StreamIndex + 1) + ", \"source\": " +
            JsonEndpoint(S.Source) + ", \"destination\": " + JsonEndpoint(S.Destination) +
            ", \"ssrc\": " + JsonString(Hex32(S.Ssrc)) +
            ", \"ssrc_changes\": " + std::to_string(S.SsrcChanges) +
            ", \"call\": " + (S.CallId.empty() ? "null" : JsonString(S.CallId)) +
            ", \"codec\": " + (S.Codec.empty() ? "null" : JsonString(S.Codec)) +
            ", \"encrypted\": " + (S.Encrypted ? "true" : "false") + ", \"payload_type\": " +
            std::to_string(S.PayloadType) + ", \"telephone_event_payload_type\": " +
            (S.TelephoneEventPayloadType < 0 ? std::string("null")
                                             : std::to_string(S.TelephoneEventPayloadType)) +
            ", " + JsonTimes(Capture, AudioStartMs) +
            ", \"duration_ms\": " + NumberText(static_cast<double>(S.AudioSamples) / 8.0) +
            ", \"packets\": " + std::to_string(S.Packets) + ", \"lost\": " +
            std::to_string(S.Lost) + ", \"duplicates\": " + std::to_string(S.Duplicates) +
            ", \"late\": " + std::to_string(S.Late) +
            ", \"number\": " + JsonString(CarriedKeys(Digits)) +
            ", \"in_band\": " + JsonList(InBand) + ", \"events\": " + JsonList(Events) +
            ", \"info\": " + JsonList(Infos) + ", \"side_by_side\": " + JsonList(SideBySide) + "}");
    }
    for (const std::string& Note : Capture.Notes)
        Notes.push_back(JsonString(Note));
    return "{\"file\": " + JsonString(File) +
           ", \"capture\": {\"start\": " + JsonString(IsoTime(Capture.StartUs)) +
           ", \"packets\": " + std::to_string(Capture.Packets) +
           "}, \"calls\": " + JsonList(Calls) + ", \"streams\": " + JsonList(Streams) +
           ", \"notes\": " + JsonList(Notes) +
           ", \"error\": " + (Capture.Error.empty() ? "null" : JsonString(Capture.Error)) + "}";
}

std::string CsvHeader(bool Details) {
    return std::string("file,stream,source,destination,call,time_ms,time,match,carrier,digit,"
                       "duration_ms,volume,anomalies") +
           (Details ? DigitReport::CsvHeader() : "");
}

std::vector<std::string> CsvRows(const std::string& File, const TDecodedCapture& Decoded,
                                 bool Details) {
    const TCaptureResult& Capture = Decoded.Capture;
    std::vector<std::string> Rows;
    // When details are asked for, rows without a measurement get one comma per detail name in
    // place of the detail fields, so every row has the same number of columns.
    const std::string NoDetail =
        Details ? std::string(DigitReport::Names().size(), ',') : std::string();
    for (const TStreamDigits& Digits : Decoded.Streams) {
        const TRtpStreamResult& S = Capture.Streams[static_cast<size_t>(Digits.StreamIndex)];
        const std::string Stream = CsvField(File) + "," + std::to_string(Digits.StreamIndex + 1) +
                                   "," + CsvField(EndpointText(S.Source)) + "," +
                                   CsvField(EndpointText(S.Destination)) + "," + CsvField(S.CallId);
        // Writes one row for each carried digit, grouped by match.
        for (const TDigitMatch& M : Digits.Matches)
            for (const TCarriedDigit& D : M.Digits) {
                std::string Volume, Anomalies;
                if (D.Carrier == crEvent) {
                    const TTelephoneEvent& E = S.Events[static_cast<size_t>(D.Index)];
                    Volume = std::to_string(E.Volume);
                    for (const std::string& A : EventAnomalies(E))
                        Anomalies += (Anomalies.empty() ? "" : "; ") + A;
                }
                std::string Row =
                    Stream + "," + NumberText(D.StartMs) + "," +
                    IsoTime(Capture.StartUs + static_cast<std::int64_t>(D.StartMs * 1000)) + "," +
                    CsvField(KindName(M.Kind)) + "," + CsvField(CarrierName(D.Carrier)) + "," +
                    CsvField(std::string(1, D.Digit)) + "," +
                    (D.DurationMs < 0 ? std::string() : NumberText(D.DurationMs)) + "," + Volume +
                    "," + CsvField(Anomalies);
                // Only in-band digits with a measured entry get real detail fields.
                if (Details)
                    Row +=
                        D.Carrier == crInBand &&
                                static_cast<size_t>(D.Index) < Digits.Details.size()
                            ? DigitReport::CsvFields(Digits.Details[static_cast<size_t>(D.Index)])
                            : NoDetail;
                Rows.push_back(Row);
            }
    }
    return Rows;
}

std::vector<std::string> LogLines(const TDecodedCapture& Decoded) {
    const TCaptureResult& Capture = Decoded.Capture;
    std::vector<std::string> Lines;
    Lines.push_back("capture from " + IsoTime(Capture.StartUs) + ", " +
                    std::to_string(Capture.Packets) + " packets");
    for (const TCaptureCall& Call : Capture.Calls)
        Lines.push_back("call " + Call.CallId + "  from " + Call.From + "  to " + Call.To);
    for (const TStreamDigits& Digits : Decoded.Streams) {
        const TRtpStreamResult& S = Capture.Streams[Digits.StreamIndex];
        char Ssrc[16];
        std::snprintf(Ssrc, sizeof Ssrc, "0x%08x", S.Ssrc);
        // Encryption is named first; when no codec is known, the payload type is shown instead.
        Lines.push_back(
            "stream " + std::to_string(Digits.StreamIndex + 1) + "  " + EndpointText(S.Source) +
            " -> " + EndpointText(S.Destination) + "  SSRC " + Ssrc + "  " +
            (S.Encrypted       ? std::string("SRTP, not read")
             : S.Codec.empty() ? "payload " + std::to_string(S.PayloadType)
                               : S.Codec) +
            "  " + std::to_string(S.Packets) + " packets, " + std::to_string(S.Lost) + " lost, " +
            std::to_string(S.Duplicates) + " duplicates" +
            (S.Late > 0 ? ", " + std::to_string(S.Late) + " late" : "") + "  from " +
            IsoTime(S.AudioStartUs) + " (" + Milliseconds(S.AudioStartRelativeUs * MsPerUs) +
            " ms)" + (S.CallId.empty() ? "" : "  call " + S.CallId));
        // Writes one line per match, with every carrier's digit described side by side.
        for (const TDigitMatch& M : Digits.Matches) {
            std::string Line =
                "  " + Milliseconds(M.Digits.front().StartMs) + " ms  " + KindName(M.Kind) + ":";
            for (const TCarriedDigit& D : M.Digits)
                Line += "  " + Describe(D, S);
            Lines.push_back(Line);
        }
    }
    for (const std::string& Note : Capture.Notes)
        Lines.push_back("note: " + Note);
    return Lines;
}

} // namespace CaptureDecoding
