// TPacketSource: the UDP datagrams of a pcap or pcapng file, one at a time.
//
// libpcap reads the file (pcap_open_offline knows both formats), a record at
// a time, so memory stays bounded however long the capture is. Each record
// is unwrapped down to UDP: the link layer (Ethernet with any number of
// 802.1Q/802.1ad VLAN tags, Linux cooked SLL and SLL2, raw IP, BSD
// loopback/null), then IPv4 or IPv6 (extension headers skipped; fragments
// of either reassembled, see TIpReassembler). Whatever is not read — TCP
// (SIP over TCP or TLS among it), SCTP, other protocols, records the snap
// length cut short, malformed headers, fragments that never made a whole
// datagram — is counted by reason, never a failure.
#pragma once

#include "IpReassembler.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TIpAddress {
    std::array<std::uint8_t, 16> Bytes{}; // IPv4 in the first four
    bool IsV6 = false;
    bool operator==(const TIpAddress&) const = default;
    std::string ToText() const;
};

// Points into the source's buffers: valid until the next call of Next.
struct TUdpDatagram {
    TIpAddress SourceAddress, DestinationAddress;
    int SourcePort = 0, DestinationPort = 0;
    const std::uint8_t* Payload = nullptr;
    int PayloadBytes = 0;
    std::int64_t CaptureUs = 0; // absolute, microseconds since the epoch
};

class TPacketSource {
public:
    enum TSkipReason {
        srSipOverTcp, // TCP to or from SIP's ports 5060 and 5061
        srTcp,
        srSctp,
        srOtherIpProtocol,
        srOtherNetworkProtocol, // neither IPv4 nor IPv6 under the link layer
        srSnapLengthCut,
        srMalformed,
        srIpv6FragmentsDropped, // fragmented IPv6 datagrams never completed
        srSkipReasonCount
    };
    static const char* SkipReasonText(TSkipReason Reason);

    TPacketSource();
    ~TPacketSource();
    TPacketSource(const TPacketSource&) = delete;
    TPacketSource& operator=(const TPacketSource&) = delete;

    // False with libpcap's reason, or when the link type is none we read.
    bool Open(const std::string& FileName, std::string& Error);
    // 1 with the next UDP datagram, 0 at the end of the capture, -1 when
    // the file cannot be read on (truncated, damaged): the reason in
    // GetError. Records read before stay valid.
    int Next(TUdpDatagram& Datagram);
    const std::string& GetError() const { return FError; }

    int GetRecords() const { return FRecords; }
    std::int64_t GetFirstCaptureUs() const { return FFirstUs; }
    int GetSkipped(TSkipReason Reason) const;
    // IPv4's; IPv6's are the skip reason srIpv6FragmentsDropped.
    int GetDroppedFragmentedDatagrams() const { return FIpv4Reassembler.GetDroppedDatagrams(); }
    const std::string& GetLinkTypeName() const { return FLinkTypeName; }

private:
    // Each returns true with Datagram filled when the bytes hold a UDP
    // datagram; otherwise the reason is counted.
    bool FromLink(const std::uint8_t* Data, int Bytes, std::int64_t CaptureUs,
                  TUdpDatagram& Datagram);
    bool FromNetwork(int EtherType, const std::uint8_t* Data, int Bytes, std::int64_t CaptureUs,
                     TUdpDatagram& Datagram);
    bool FromIpv4(const std::uint8_t* Data, int Bytes, std::int64_t CaptureUs,
                  TUdpDatagram& Datagram);
    bool FromIpv6(const std::uint8_t* Data, int Bytes, std::int64_t CaptureUs,
                  TUdpDatagram& Datagram);
    // Next is the header that starts at Data: IPv6 extension headers are
    // walked until the upper-layer protocol.
    bool FromIpv6Headers(int Next, const std::uint8_t* Data, int Bytes, bool Reassembled,
                         std::int64_t CaptureUs, TUdpDatagram& Datagram);
    bool FromTransport(int Protocol, const std::uint8_t* Data, int Bytes, TUdpDatagram& Datagram);
    bool FromUdp(const std::uint8_t* Data, int Bytes, TUdpDatagram& Datagram);

    struct TPcap;
    TPcap* FPcap = nullptr;
    int FLinkType = -1;
    std::string FLinkTypeName;
    std::string FError;
    int FRecords = 0;
    std::int64_t FFirstUs = 0;
    int FSkipped[srSkipReasonCount] = {};
    TIpReassembler FIpv4Reassembler, FIpv6Reassembler;
    std::vector<std::uint8_t> FReassembled;
};
