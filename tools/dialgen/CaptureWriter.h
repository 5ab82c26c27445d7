// Writer of VoIP packet captures for tests: a call between two endpoints as
// a pcap file would hold it, built from dialgen audio.
//
// The caller sends a SIP INVITE with SDP (G.711 and telephone-event payload
// type 101), the callee answers 200 OK with its own SDP, and the caller's
// audio then flows to the callee as G.711 RTP, 20 ms a packet, encoded by
// libavcodec's pcm_mulaw or pcm_alaw encoder. Telephone-events (RFC 4733)
// for the given digits share the audio's SSRC and sequence numbers, a packet
// every 20 ms and three end packets; SIP INFO requests carry digits as
// application/dtmf-relay. The network can lose, reorder and duplicate audio
// packets, run over IPv6 or a VLAN, and fragment the INVITE.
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
};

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
};

// Writes the capture as a pcap file (Ethernet link type). False with the
// reason in Error.
bool WriteCapture(const std::string& Path, const CaptureSpec& Spec, std::string& Error);

} // namespace dialgen
