// Writer of VoIP packet captures for tests: a call between two endpoints as
// a pcap or pcapng file would hold it, built from dialgen audio.
//
// The caller sends a SIP INVITE with SDP (the codec and telephone-event
// payload type 101), the callee answers 200 OK with its own SDP, and the
// caller's audio then flows to the callee as RTP, 20 ms a packet, encoded
// by libavcodec (G.711 unless another codec is asked for). Telephone-events (RFC 4733)
// for the given digits share the audio's SSRC and sequence numbers, a packet
// every 20 ms and (as a rule) three end packets; SIP INFO requests carry
// digits as application/dtmf-relay or application/dtmf. The sender may
// restart its stream with a new SSRC part way. The network can lose,
// reorder, duplicate and delay (jitter) audio packets, run over IPv6 or a
// VLAN, fragment the INVITE (IPv4 or IPv6), and carry SIP over TCP instead
// of UDP; the capture can be taken on Ethernet, Linux cooked (SLL, SLL2),
// raw IP or BSD loopback, and with a snap length that cuts packets short.
//
// pcap files are written by libpcap's dump functions; pcapng files by hand
// (libpcap writes no pcapng), with nanosecond time stamps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dialgen {

struct CaptureEvent {
    char Digit = '1';
    int StartMs = 0; // from the first audio packet
    int DurationMs = 100;
    int Volume = 10;
    bool Marker = true; // on the event's first packet
    int EndPackets = 3; // packets with the end bit; 0: the event never ends
};

enum class CaptureFormat { Pcap, Pcapng };
enum class CaptureLink { Ethernet, LinuxSll, LinuxSll2, RawIp, Loopback };

struct CaptureSpec {
    std::vector<std::int16_t> Audio; // 8000 Hz
    bool ALaw = false;               // PCMA (8) instead of PCMU (0)
    std::uint32_t Ssrc = 0x5eed1234;
    // Close to the wrap of both counters, so that readers meet it.
    std::uint16_t FirstSequence = 65500;
    std::uint32_t FirstTimestamp = 0xffffe000;
    bool WithSip = true;
    std::string CallId = "3c26b2f1-orvane@192.0.2.10";
    std::vector<CaptureEvent> Events;
    std::string InfoDigits; // one INFO request each, after the audio starts
    int InfoDurationMs = 160;
    // By index of the audio packet (0 = the first 20 ms).
    std::vector<int> LostPackets;
    std::vector<int> DuplicatedPackets;
    std::vector<int> LatePackets; // sent after the packet that follows it
    bool Ipv6 = false;
    int VlanId = 0;      // 0: no tag
    int FragmentMtu = 0; // IPv4 MTU the INVITE is fragmented to; 0: not fragmented
    std::int64_t StartUs = 1'700'000'000'000'000; // capture time of the first packet

    CaptureFormat Format = CaptureFormat::Pcap;
    CaptureLink Link = CaptureLink::Ethernet; // the VLAN tag needs Ethernet
    // "application/dtmf-relay" (Signal= and Duration= lines) or
    // "application/dtmf" (the body is just the key).
    std::string InfoContentType = "application/dtmf-relay";
    // From this audio packet on, and for the events that start there or
    // later, the sender restarts: a new SSRC, new sequence and timestamp
    // bases, the same addresses and ports. -1: never.
    int SsrcChangePacket = -1;
    std::uint32_t NewSsrc = 0x0b0e5eed;
    std::uint16_t NewFirstSequence = 1000;
    std::uint32_t NewFirstTimestamp = 0x00100000;
    // Each RTP packet arrives up to this much later than it was sent
    // (pseudo-random from JitterSeed); the capture holds them in arrival
    // order, so jitter beyond 20 ms reorders them.
    int JitterUs = 0;
    std::uint32_t JitterSeed = 1;
    int SnapLengthBytes = 0; // 0: 65535; packets longer are cut to it
    bool SipOverTcp = false; // SIP in TCP segments (port 5060), not UDP datagrams

    // The audio's codec, as SDP names it: PCMU, PCMA, G722 (16 kHz audio on
    // an 8000 Hz RTP clock), G726-32, GSM or opus (48 kHz, payload type 111,
    // events on its clock); empty: PCMU, or PCMA with ALaw. The audio is
    // brought to the codec's rate by libsoxr and encoded by libavcodec.
    std::string Codec;
    // Each INFO request's time, in ms from the first audio packet; empty:
    // the first 110 ms in, then one every 100 ms.
    std::vector<int> InfoStartMs;
    // The SDP offers RTP/SAVP with a crypto line (SRTP); the payloads stay
    // as they are, for a reader that must not decode them.
    bool Srtp = false;
    // From this audio packet on (and for the events that start there or
    // later) the RTP timestamps leap by TimestampLeap, the same SSRC and
    // sequence going on: a sender whose clock jumped. -1: never.
    int TimestampLeapPacket = -1;
    std::uint32_t TimestampLeap = 0;
};

// Writes the capture. False with the reason in Error.
bool WriteCapture(const std::string& Path, const CaptureSpec& Spec, std::string& Error);

// Bad input for tests: cuts the file at Bytes (a file shorter is left as it
// is). False with the reason in Error.
bool TruncateFile(const std::string& Path, std::int64_t Bytes, std::string& Error);

} // namespace dialgen
