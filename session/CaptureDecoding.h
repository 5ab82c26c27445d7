// CaptureDecoding: a packet capture's digits, per RTP stream (one direction
// of one call): the tones the detector hears in the stream's audio, the
// stream's telephone-events and the SIP INFO digits its sender signalled,
// side by side (DigitComparison). Times are from the capture's start.
//
// The audio of a call carries touch-tone keys only: dial pulses do not
// cross a packet network (a gateway turns them into events or tones), so
// the detector listens for tones, and a click in speech cannot be taken for
// a pulse digit.
#pragma once

#include "CaptureResult.h"
#include "DetectLogic.h"
#include "DigitComparison.h"

#include <string>
#include <vector>

namespace CaptureDecoding {

struct TStreamDigits {
    int StreamIndex = 0;                              // into TCaptureResult::Streams
    std::vector<TDetectLogic::TDetectedDigit> InBand; // times from the stream's start
    std::vector<DigitComparison::TDigitMatch> Matches;
};

// Whether Path is a regular file that starts as a pcap or pcapng capture
// does (its magic number), whatever its name.
bool IsCapture(const std::string& Path);

// Every stream of Capture decoded in Reception.
std::vector<TStreamDigits> Decode(const TCaptureResult& Capture, TReception Reception);

// The log of a decoded capture, a line each: the calls, each stream with its
// counts, then its digits side by side ("  480 ms  agreed  event 1 ...").
std::vector<std::string> LogLines(const TCaptureResult& Capture,
                                  const std::vector<TStreamDigits>& Streams);

} // namespace CaptureDecoding
