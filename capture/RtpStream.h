// TRtpStream: the packets of one RTP stream — one source and destination
// address and port, one SSRC — as they arrived, and what they make once the
// capture has been read: the audio as 8000 Hz samples and the
// telephone-events.
//
// Packets are kept as they come (headers in a list, payloads in one
// buffer). At the end they are put in sequence-number order, numbers
// extended over the 16-bit wrap by taking each as the nearest to the
// highest seen so far; a number seen again is a duplicate and dropped, a
// number never seen a lost packet. Audio is placed by RTP timestamp, so
// that what lost packets (and telephone-events sent instead of audio) leave
// out is silence of the right length.
#pragma once

#include "CaptureResult.h"
#include "PacketSource.h"

#include <cstdint>
#include <string>
#include <vector>

// How a stream is to be read: its audio payload type and codec, its
// telephone-event payload type (-1: none), and the call that announced it.
struct TRtpStreamSetup {
    int AudioPayloadType = -1;
    std::string Codec;
    int ClockRateHz = 8000;
    int TelephoneEventPayloadType = -1;
    std::string CallId;
};

class TRtpStream {
public:
    static constexpr int SampleRateHz = 8000;
    // Audio beyond four hours from the stream's start is taken for a
    // timestamp gone wrong, not for a reason to allocate that much.
    static constexpr std::int64_t MaxStreamSamples = std::int64_t{SampleRateHz} * 3600 * 4;

    TRtpStream(const TUdpDatagram& First, std::uint32_t Ssrc);

    bool Is(const TUdpDatagram& Datagram, std::uint32_t Ssrc) const;
    void Add(std::uint16_t Sequence, std::uint32_t Timestamp, int PayloadType, bool Marker,
             const std::uint8_t* Payload, int Bytes, std::int64_t CaptureUs);

    int GetPackets() const { return static_cast<int>(FPackets.size()); }
    // The payload type most of the stream's packets carry, Excluded aside.
    int MostCommonPayloadType(int Excluded) const;
    const TIpAddress& GetSourceAddress() const { return FSource; }
    const TIpAddress& GetDestinationAddress() const { return FDestination; }
    int GetSourcePort() const { return FSourcePort; }
    int GetDestinationPort() const { return FDestinationPort; }

    // Orders, decodes and fills Result; notes on the stream go to Notes.
    void Finish(const TRtpStreamSetup& Setup, std::int64_t CaptureStartUs, TRtpStreamResult& Result,
                std::vector<std::string>& Notes);

private:
    struct TPacket {
        std::int64_t Sequence; // extended
        std::uint32_t Timestamp;
        std::int64_t CaptureUs;
        std::uint32_t PayloadOffset;
        std::uint32_t PayloadBytes;
        std::uint8_t PayloadType;
        bool Marker;
    };

    TIpAddress FSource, FDestination;
    int FSourcePort = 0, FDestinationPort = 0;
    std::uint32_t FSsrc = 0;
    std::vector<TPacket> FPackets;
    std::vector<std::uint8_t> FPayloads;
    std::int64_t FHighestSequence = 0;
};
