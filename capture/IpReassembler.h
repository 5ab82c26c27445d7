// TIpReassembler: puts fragmented IP datagrams back together, IPv4 and IPv6
// alike, so that a SIP message larger than the path's MTU (an INVITE with a
// long SDP) can be read.
//
// The caller unwraps each fragment's IP header (and IPv6's Fragment header)
// and hands over the key, the offset, the more-fragments flag and the bytes
// that follow; what comes back, once the datagram is whole, is its payload
// with the upper-layer protocol the fragment at offset zero named.
//
// Memory is bounded whatever the capture holds: at most MaxDatagrams
// datagrams wait, each of at most MaxDatagramBytes in at most
// MaxFragmentsPerDatagram fragments, and all of them together hold at most
// MaxPendingBytes (the oldest give way). A datagram whose fragments stop
// arriving is dropped once the capture's clock has moved TimeoutUs past its
// first fragment. Every datagram given up is counted for the reader's notes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// What tells one datagram's fragments from another's: the addresses, the
// identification and, for IPv4, the protocol (IPv6 leaves it out of the key:
// only the first fragment's next header counts).
struct TFragmentKey {
    std::array<std::uint8_t, 16> Source{}, Destination{}; // IPv4 in the first four
    std::uint32_t Identification = 0;
    int Protocol = 0; // IPv4's; 0 for IPv6
    bool IsV6 = false;
    bool operator==(const TFragmentKey&) const = default;
};

class TIpReassembler {
public:
    static constexpr int MaxDatagrams = 64;
    static constexpr int MaxDatagramBytes = 65535;
    static constexpr int MaxFragmentsPerDatagram = 256;
    static constexpr int MaxPendingBytes = 1 << 20;
    static constexpr std::int64_t TimeoutUs = 30'000'000;

    // One fragment: OffsetBytes where Payload belongs in the datagram's
    // payload, More its more-fragments flag, Protocol the upper-layer
    // protocol it names (used from the fragment at offset zero). True when
    // this fragment completed the datagram: Datagram then holds its payload
    // and Completed the protocol.
    bool Add(const TFragmentKey& Key, int OffsetBytes, bool More, int Protocol,
             const std::uint8_t* Payload, int PayloadBytes, std::int64_t CaptureUs,
             std::vector<std::uint8_t>& Datagram, int& CompletedProtocol);

    int GetDroppedDatagrams() const { return FDropped; }
    int GetPendingBytes() const { return FPendingBytes; }
    int GetPendingDatagrams() const { return static_cast<int>(FPending.size()); }
    // Datagrams still incomplete when the capture ended count as dropped.
    void Finish();

private:
    struct TPending {
        TFragmentKey Key;
        std::int64_t FirstUs = 0;
        int Protocol = -1; // from the fragment at offset zero
        std::vector<std::uint8_t> Payload;
        std::vector<std::pair<int, int>> Covered; // [from, to) byte ranges received
        int TotalBytes = -1;                      // known once the last fragment came
    };
    void ExpireBefore(std::int64_t CaptureUs);
    void Drop(size_t Index);
    static bool IsWhole(const TPending& Pending);

    std::vector<TPending> FPending; // oldest first
    int FPendingBytes = 0;
    int FDropped = 0;
};
