// What a packet capture holds for the recogniser: the calls its SIP set up,
// the RTP streams with their audio as 8000 Hz 16-bit samples, the
// telephone-events each stream carried, the digits sent in SIP INFO
// requests, and notes on everything that was not read or looked wrong.
//
// Times are given twice: absolute, in microseconds since the epoch as the
// capture stamped its packets, and relative to the capture's first packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An endpoint of a UDP datagram: the address as text (dotted IPv4 or IPv6)
// and the port.
struct TCaptureEndpoint {
    std::string Address;
    int Port = 0;
    bool operator==(const TCaptureEndpoint&) const = default;
};

struct TCaptureCall {
    std::string CallId;
    std::string From; // the From header as sent, display name and tag included
    std::string To;
};

// One RFC 4733 telephone-event as its packets told it, keyed by the RTP
// timestamp of its start.
struct TTelephoneEvent {
    int Event = 0;    // 0-15 keys, 16 flash, others as sent
    char Digit = '?'; // '0'-'9', '*', '#', 'A'-'D', '!' for flash, '?' otherwise
    std::uint32_t RtpTimestamp = 0;
    std::uint32_t Ssrc = 0;         // of the packets that carried it
    double StartMs = 0;             // from the stream's first RTP timestamp
    std::int64_t FirstPacketUs = 0; // capture time of its first packet, absolute
    double DurationMs = 0;          // the longest duration its packets gave
    int Volume = 0;                 // -dBm0 as sent (0-63 in range)
    bool Ended = false;             // an end packet arrived
    bool StartedWithMarker = false;
    int EndPackets = 0; // end packets received (sent three times as a rule)
    // What looked wrong (each also a note): shorter than 40 ms (of an
    // ended event), a volume out of 0-63, a duration that went backwards.
    bool TooShort = false;
    bool VolumeOutOfRange = false;
    bool DurationWentBack = false;
};

struct TRtpStreamResult {
    TCaptureEndpoint Source, Destination;
    std::uint32_t Ssrc = 0; // the first; a later one is noted
    int SsrcChanges = 0;
    bool Encrypted = false; // SRTP as its SDP says: nothing in it was read
    int PayloadType = -1;   // the audio's
    std::string Codec;      // "PCMU", "PCMA", ... as the SDP or the static table names it
    int TelephoneEventPayloadType = -1;
    std::string CallId; // the call whose SDP announced the stream; empty without SIP
    std::int64_t FirstUs = 0, LastUs = 0; // capture times, absolute
    std::int64_t FirstRelativeUs = 0, LastRelativeUs = 0;
    // Capture time of the audio's first sample (of the packet with the
    // lowest sequence number), absolute and from the capture's start:
    // positions in Samples and in-band times count from here.
    std::int64_t AudioStartUs = 0, AudioStartRelativeUs = 0;
    std::int64_t AudioSamples = 0; // 8000 Hz, silence included
    int Packets = 0;               // received, duplicates included
    int Lost = 0;                  // sequence numbers never seen
    int Duplicates = 0;            // sequence numbers seen again, dropped
    int Late = 0;                  // came after their place had been filled with silence
    // 8000 Hz, lost packets as silence; only when the reader was asked to
    // keep them (a picture needs them, the digits do not).
    std::vector<short> Samples;
    std::vector<TTelephoneEvent> Events;
};

// A digit a SIP INFO request carried (application/dtmf-relay or
// application/dtmf).
struct TInfoDigit {
    std::string CallId;
    char Digit = '?';
    int DurationMs = -1; // -1 when the body gave none
    std::int64_t CaptureUs = 0, RelativeUs = 0;
    // Who sent the request, and to whom: the direction of the call it
    // belongs to (its signalling address, which may differ from its media's).
    TCaptureEndpoint Source, Destination;
};

struct TCaptureResult {
    std::int64_t StartUs = 0; // capture time of the first packet
    int Packets = 0;          // records read from the file
    std::vector<TCaptureCall> Calls;
    std::vector<TRtpStreamResult> Streams;
    std::vector<TInfoDigit> InfoDigits;
    std::vector<std::string> Notes;
    std::string Error; // why reading stopped or found nothing; empty when all went well
};
