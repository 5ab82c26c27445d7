// CaptureDecoding: a packet capture's digits, per RTP stream (one direction
// of one call): the tones the detector hears in the stream's audio, the
// stream's telephone-events and the SIP INFO digits its sender signalled,
// side by side (DigitComparison). Times are from the capture's start.
// Each stream is decoded while the capture is read, by a detector of its own
// fed as its packets are released (TStreamDecoder), so that a capture of
// several GB is decoded in the memory of its busiest minute.
//
// The audio of a call carries touch-tone keys only: dial pulses do not
// cross a packet network (a gateway turns them into events or tones), so
// the detector listens for tones, and a click in speech cannot be taken for
// a pulse digit.
#pragma once

#include "BatchRun.h"
#include "CaptureResult.h"
#include "DetectLogic.h"
#include "DigitComparison.h"
#include "DigitDetail.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CaptureDecoding {

struct TStreamDigits {
    int StreamIndex = 0; // into TCaptureResult::Streams
    // The detector's digits; TimeTicks in ms from the stream's audio start
    // (TRtpStreamResult::AudioStartRelativeUs), long silences included.
    std::vector<TDetectLogic::TDetectedDigit> InBand;
    // The three carriers side by side, times from the capture's start.
    std::vector<DigitComparison::TDigitMatch> Matches;
    // Each in-band digit's detail, when asked for (Decode's Details).
    std::vector<DigitDetail::TDigitDetail> Details;
};

struct TDecodedCapture {
    TCaptureResult Capture;
    std::vector<TStreamDigits> Streams; // one per Capture.Streams, in its order
};

// Whether Path is a regular file that starts as a pcap or pcapng capture
// does (its magic number), whatever its name.
bool IsCapture(const std::string& Path);
// The same for bytes already in memory (a file shipped to a worker).
bool StartsAsCapture(const void* Data, size_t Size);

// An endpoint as the outputs write it: "192.0.2.10:4000", "[2001:db8::10]:4000".
std::string EndpointText(const TCaptureEndpoint& Endpoint);

// Reads the capture at Path and decodes every stream's audio in Reception
// as it is read: memory does not grow with the capture's length unless
// KeepSamples asks for each stream's audio to be kept (a picture needs it).
// False when the capture could not be read whole or held no stream, the
// reason in Result.Capture.Error; what was found is in Result all the same.
// Details measures each in-band digit's detail (it keeps the samples).
bool Decode(const std::string& Path, TReception Reception, bool KeepSamples,
            TDecodedCapture& Result, bool Details = false);

// The carriers of one stream's digits, compared: its in-band digits and
// events, and the INFO digits its sender signalled in its call.
std::vector<DigitComparison::TDigitMatch> Compare(const TCaptureResult& Capture,
                                                  const TStreamDigits& Digits);

// The absolute time of a capture time in microseconds since the epoch, as
// ISO 8601 in UTC with milliseconds: "2023-11-14T22:13:20.020Z".
std::string IsoTime(std::int64_t CaptureUs);

// What looked wrong with a telephone-event: "shorter than 40 ms", "no end
// packet", "volume out of range", "duration goes backwards".
std::vector<std::string> EventAnomalies(const TTelephoneEvent& Event);

// The keys of a stream's digits side by side, a group each: the in-band
// key where the audio told one, else the event's, else the INFO's.
std::string CarriedKeys(const TStreamDigits& Digits);

// A capture in a batch of recordings: a result per stream, compared with
// the number File's name carries (as a recording's is), and its log lines:
// "NAME  stream N" for a match, the recording's mismatch block otherwise.
// False when the capture could not be read whole: its last result is then
// the unreadable one, with the reason.
bool DecodeForBatch(const std::string& File, TReception Reception,
                    std::vector<TBatchResult>& Results, std::vector<std::string>& Lines);

// The decoded capture as one json object: the capture, its calls, each
// stream with its in-band digits, events, INFO digits and the three side
// by side, the notes and the error (null when read whole). Times in ms
// from the capture's start ("time_ms") and absolute ("time", ISO 8601).
std::string Json(const std::string& File, const TDecodedCapture& Decoded);

// The same as csv, a row per digit of each carrier, in time order within
// each stream, under CsvHeader; with Details the in-band digits' detail.
std::string CsvHeader(bool Details);
std::vector<std::string> CsvRows(const std::string& File, const TDecodedCapture& Decoded,
                                 bool Details);

// The log of a decoded capture, a line each: the calls, each stream with its
// counts, then its digits side by side ("  480 ms  agreed  event 1 ...").
std::vector<std::string> LogLines(const TDecodedCapture& Decoded);

} // namespace CaptureDecoding
