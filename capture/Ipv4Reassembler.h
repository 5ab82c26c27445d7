// TIpv4Reassembler: puts fragmented IPv4 datagrams back together so that a
// SIP message larger than the path's MTU (an INVITE with a long SDP) can be
// read.
//
// Fragments are kept per (source, destination, identification, protocol)
// until the datagram is whole. The table holds at most MaxDatagrams
// datagrams of at most MaxDatagramBytes each; a datagram whose fragments
// stop arriving is dropped once the capture's clock has moved
// TimeoutUs past its first fragment, and the oldest gives way when the
// table is full. Dropped datagrams are counted for the reader's notes.
#pragma once

#include <cstdint>
#include <vector>

class TIpv4Reassembler {
public:
    static constexpr int MaxDatagrams = 64;
    static constexpr int MaxDatagramBytes = 65535;
    static constexpr std::int64_t TimeoutUs = 30'000'000;

    // One fragment: Header is the fragment's IPv4 header (its first
    // fragment's header becomes the datagram's), Payload what follows it.
    // True when this fragment completed a datagram: Datagram then holds the
    // reassembled IPv4 datagram, header and payload, with fragment fields
    // cleared.
    bool Add(const std::uint8_t* Header, int HeaderBytes, const std::uint8_t* Payload,
             int PayloadBytes, std::int64_t CaptureUs, std::vector<std::uint8_t>& Datagram);

    int GetDroppedDatagrams() const { return FDropped; }
    // Datagrams still incomplete when the capture ended count as dropped.
    void Finish();

private:
    struct TPending {
        std::uint32_t Source = 0, Destination = 0;
        std::uint16_t Identification = 0;
        std::uint8_t Protocol = 0;
        std::int64_t FirstUs = 0;
        std::vector<std::uint8_t> Header;
        std::vector<std::uint8_t> Payload;
        std::vector<std::pair<int, int>> Covered; // [from, to) byte ranges received
        int TotalBytes = -1;                      // known once the last fragment came
    };
    void ExpireBefore(std::int64_t CaptureUs);
    static bool IsWhole(const TPending& Pending);

    std::vector<TPending> FPending;
    int FDropped = 0;
};
