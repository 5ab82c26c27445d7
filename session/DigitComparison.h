// DigitComparison: the digits of one call direction as its three carriers
// told them, side by side. A key can travel as tones in the audio (in-band,
// heard by the detector), as RTP telephone-events, or as a SIP INFO
// request; gateways convert between them, sometimes send two of them, and
// sometimes lose one. The question a user brings ("the IVR did not get my
// digits", "it got them twice") is answered by putting the three in one
// time line.
//
// How: all digits are sorted by start time and grouped greedily. A group
// opens with the earliest digit not yet placed and takes, from each other
// carrier, the nearest digit that starts within the window of it; a group
// holds at most one digit per carrier. Each group is then named:
//
//   in-band only, event only, INFO only   one carrier told it;
//   different keys                        carriers disagree on the key;
//   sent twice                            the same key in the audio and as an
//                                         event: a receiver that honours both
//                                         counts it twice;
//   agreed                                the same key by INFO and one other.
#pragma once

#include <string>
#include <vector>

namespace DigitComparison {

enum TCarrier { crInBand, crEvent, crInfo };

struct TCarriedDigit {
    TCarrier Carrier = crInBand;
    char Digit = '?';
    double StartMs = 0;     // from the capture's start
    double DurationMs = -1; // -1 where the carrier tells none
    // Where the digit came from: its index into the stream's in-band
    // digits, the stream's events or the capture's INFO digits.
    int Index = -1;
};

enum TMatchKind { mkAgreed, mkInBandOnly, mkEventOnly, mkInfoOnly, mkDifferentKeys, mkSentTwice };

struct TDigitMatch {
    TMatchKind Kind = mkAgreed;
    std::vector<TCarriedDigit> Digits; // by carrier: in-band, event, INFO
};

// How far apart two carriers' starts of one key may be, in ms: the
// detector reports a tone some tens of ms after its start, an INFO request
// leaves with the key press or with its release.
constexpr double DefaultWindowMs = 150;

std::vector<TDigitMatch> Compare(std::vector<TCarriedDigit> Digits,
                                 double WindowMs = DefaultWindowMs);

// "agreed", "in-band only", "event only", "INFO only", "different keys",
// "sent twice".
const char* KindName(TMatchKind Kind);
const char* CarrierName(TCarrier Carrier);

} // namespace DigitComparison
