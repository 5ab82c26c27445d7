// Unwrapping is done in place on the record libpcap hands out: each layer
// checks that its header fits within the captured bytes before reading it,
// so a damaged or cut record is counted, never read past. Only a datagram
// that came in fragments is copied, into the one buffer the reassemblers
// fill; a fragment header inside a reassembled datagram is taken for
// damage, not reassembled again.
#include "PacketSource.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int EthernetHeaderBytes = 14;
constexpr int VlanTagBytes = 4;
constexpr int SllHeaderBytes = 16;
constexpr int Sll2HeaderBytes = 20;
constexpr int NullHeaderBytes = 4;
constexpr int Ipv4MinimumHeaderBytes = 20;
constexpr int Ipv6HeaderBytes = 40;
constexpr int UdpHeaderBytes = 8;
constexpr int Ipv6FragmentHeaderBytes = 8;
constexpr int Ipv6ExtensionUnitBytes = 8;
constexpr int Ipv4FragmentUnitBytes = 8;
constexpr std::uint16_t Ipv4MoreFragmentsFlag = 0x2000;
constexpr std::uint16_t Ipv4FragmentOffsetMask = 0x1fff;
constexpr std::uint16_t Ipv6MoreFragmentsFlag = 0x0001;
constexpr std::uint16_t Ipv6FragmentOffsetMask = 0xfff8; // already in bytes
constexpr int SipPort = 5060, SipTlsPort = 5061;
constexpr std::int64_t UsPerSecond = 1'000'000;
// Time stamps are clamped to [0, 2^62) microseconds, so that the difference
// of any two (what readers measure times by) cannot overflow; a pcapng file
// may stamp a packet up to 2^64 of its units, any unit.
constexpr std::int64_t LatestCaptureSeconds = (std::int64_t{1} << 62) / UsPerSecond - 1;
constexpr std::int64_t MicrosecondsPerSecondLimit = UsPerSecond - 1;

constexpr int EtherTypeIpv4 = 0x0800;
constexpr int EtherTypeIpv6 = 0x86dd;
constexpr int EtherTypeVlan = 0x8100;
constexpr int EtherTypeQinQ = 0x88a8;
constexpr int EtherTypeQinQOld = 0x9100;

constexpr int ProtocolTcp = 6;
constexpr int ProtocolUdp = 17;
constexpr int ProtocolSctp = 132;
constexpr int Ipv6HopByHop = 0;
constexpr int Ipv6Routing = 43;
constexpr int Ipv6Fragment = 44;
constexpr int Ipv6DestinationOptions = 60;

// BSD loopback address families: AF_INET everywhere, AF_INET6 as the BSDs
// and macOS number it.
constexpr std::uint32_t LoopbackFamilyIpv4 = 2;
constexpr std::uint32_t LoopbackFamiliesIpv6[] = {24, 28, 30, 10};

constexpr int LinkTypeRawLinktype = 101; // LINKTYPE_RAW, should libpcap not map it

std::uint16_t Read16(const std::uint8_t* P) {
    return static_cast<std::uint16_t>(P[0] << 8 | P[1]);
}
std::uint32_t Read32(const std::uint8_t* P) {
    return static_cast<std::uint32_t>(P[0]) << 24 | P[1] << 16 | P[2] << 8 | P[3];
}

std::int64_t CaptureTimeUs(std::int64_t Seconds, std::int64_t Microseconds) {
    return std::clamp<std::int64_t>(Seconds, 0, LatestCaptureSeconds) * UsPerSecond +
           std::clamp<std::int64_t>(Microseconds, 0, MicrosecondsPerSecondLimit);
}

} // namespace

struct TPacketSource::TPcap {
    pcap_t* Handle = nullptr;
};

std::string TIpAddress::ToText() const {
    char Text[INET6_ADDRSTRLEN] = {};
    inet_ntop(IsV6 ? AF_INET6 : AF_INET, Bytes.data(), Text, sizeof Text);
    return Text;
}

const char* TPacketSource::SkipReasonText(TSkipReason Reason) {
    switch (Reason) {
    case srSipOverTcp:
        return "TCP segments to or from SIP's ports 5060/5061 (SIP over TCP or TLS is not read)";
    case srTcp:
        return "TCP packets (not read)";
    case srSctp:
        return "SCTP packets (not read)";
    case srOtherIpProtocol:
        return "IP packets of other protocols than UDP";
    case srOtherNetworkProtocol:
        return "frames of other network protocols than IP";
    case srSnapLengthCut:
        return "packets cut short by the capture's snap length";
    case srMalformed:
        return "packets with malformed headers";
    case srIpv6FragmentsDropped:
        return "fragmented IPv6 datagrams never completed (dropped)";
    default:
        return "packets";
    }
}

TPacketSource::TPacketSource() : FPcap(new TPcap) {}

int TPacketSource::GetSkipped(TSkipReason Reason) const {
    if (Reason == srIpv6FragmentsDropped)
        return FIpv6Reassembler.GetDroppedDatagrams();
    return FSkipped[Reason];
}

TPacketSource::~TPacketSource() {
    if (FPcap->Handle)
        pcap_close(FPcap->Handle);
    delete FPcap;
}

bool TPacketSource::Open(const std::string& FileName, std::string& Error) {
    char Reason[PCAP_ERRBUF_SIZE] = {};
    FPcap->Handle = pcap_open_offline(FileName.c_str(), Reason);
    if (!FPcap->Handle) {
        Error = std::string("not a readable pcap or pcapng capture: ") + Reason;
        return false;
    }
    FLinkType = pcap_datalink(FPcap->Handle);
    const char* Name = pcap_datalink_val_to_name(FLinkType);
    FLinkTypeName = Name ? Name : std::to_string(FLinkType);
    switch (FLinkType) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
    case DLT_NULL:
    case DLT_LOOP:
    case LinkTypeRawLinktype:
        return true;
    default:
        Error = "link type " + FLinkTypeName +
                " is not read (Ethernet, Linux cooked, raw IP and "
                "BSD loopback are)";
        return false;
    }
}

int TPacketSource::Next(TUdpDatagram& Datagram) {
    for (;;) {
        pcap_pkthdr* Header = nullptr;
        const u_char* Data = nullptr;
        const int Status = pcap_next_ex(FPcap->Handle, &Header, &Data);
        if (Status == PCAP_ERROR_BREAK || Status == 0) {
            FIpv4Reassembler.Finish();
            FIpv6Reassembler.Finish();
            return 0;
        }
        if (Status < 0) {
            FError = pcap_geterr(FPcap->Handle);
            FIpv4Reassembler.Finish();
            FIpv6Reassembler.Finish();
            return -1;
        }
        const std::int64_t CaptureUs = CaptureTimeUs(Header->ts.tv_sec, Header->ts.tv_usec);
        if (FRecords++ == 0)
            FFirstUs = CaptureUs;
        if (Header->caplen < Header->len) {
            ++FSkipped[srSnapLengthCut];
            continue;
        }
        if (FromLink(Data, static_cast<int>(Header->caplen), CaptureUs, Datagram)) {
            Datagram.CaptureUs = CaptureUs;
            return 1;
        }
    }
}

bool TPacketSource::FromLink(const std::uint8_t* Data, int Bytes, std::int64_t CaptureUs,
                             TUdpDatagram& Datagram) {
    switch (FLinkType) {
    case DLT_EN10MB: {
        if (Bytes < EthernetHeaderBytes)
            break;
        int At = 12;
        int EtherType = Read16(Data + At);
        while (EtherType == EtherTypeVlan || EtherType == EtherTypeQinQ ||
               EtherType == EtherTypeQinQOld) {
            At += VlanTagBytes;
            if (At + 2 > Bytes) {
                ++FSkipped[srMalformed];
                return false;
            }
            EtherType = Read16(Data + At);
        }
        return FromNetwork(EtherType, Data + At + 2, Bytes - At - 2, CaptureUs, Datagram);
    }
    case DLT_LINUX_SLL:
        if (Bytes < SllHeaderBytes)
            break;
        return FromNetwork(Read16(Data + 14), Data + SllHeaderBytes, Bytes - SllHeaderBytes,
                           CaptureUs, Datagram);
    case DLT_LINUX_SLL2:
        if (Bytes < Sll2HeaderBytes)
            break;
        return FromNetwork(Read16(Data), Data + Sll2HeaderBytes, Bytes - Sll2HeaderBytes, CaptureUs,
                           Datagram);
    case DLT_NULL:
    case DLT_LOOP: {
        if (Bytes < NullHeaderBytes)
            break;
        // DLT_NULL stores the family in the capturing host's byte order,
        // DLT_LOOP in network order: either order is tried.
        std::uint32_t Family = 0;
        std::memcpy(&Family, Data, sizeof Family);
        const std::uint32_t Swapped = __builtin_bswap32(Family);
        auto Is = [&](std::uint32_t Wanted) { return Family == Wanted || Swapped == Wanted; };
        int EtherType = 0;
        if (Is(LoopbackFamilyIpv4))
            EtherType = EtherTypeIpv4;
        for (std::uint32_t V6 : LoopbackFamiliesIpv6)
            if (Is(V6))
                EtherType = EtherTypeIpv6;
        return FromNetwork(EtherType, Data + NullHeaderBytes, Bytes - NullHeaderBytes, CaptureUs,
                           Datagram);
    }
    default: // raw IP: the version tells
        if (Bytes < 1)
            break;
        return FromNetwork((Data[0] >> 4) == 6 ? EtherTypeIpv6 : EtherTypeIpv4, Data, Bytes,
                           CaptureUs, Datagram);
    }
    ++FSkipped[srMalformed];
    return false;
}

bool TPacketSource::FromNetwork(int EtherType, const std::uint8_t* Data, int Bytes,
                                std::int64_t CaptureUs, TUdpDatagram& Datagram) {
    if (EtherType == EtherTypeIpv4)
        return FromIpv4(Data, Bytes, CaptureUs, Datagram);
    if (EtherType == EtherTypeIpv6)
        return FromIpv6(Data, Bytes, CaptureUs, Datagram);
    ++FSkipped[srOtherNetworkProtocol];
    return false;
}

bool TPacketSource::FromIpv4(const std::uint8_t* Data, int Bytes, std::int64_t CaptureUs,
                             TUdpDatagram& Datagram) {
    if (Bytes < Ipv4MinimumHeaderBytes || (Data[0] >> 4) != 4) {
        ++FSkipped[srMalformed];
        return false;
    }
    const int HeaderBytes = (Data[0] & 0x0f) * 4;
    const int TotalBytes = Read16(Data + 2);
    // Ethernet pads short frames: the IP length, not the frame's, counts.
    if (HeaderBytes < Ipv4MinimumHeaderBytes || TotalBytes < HeaderBytes || TotalBytes > Bytes) {
        ++FSkipped[srMalformed];
        return false;
    }
    Datagram.SourceAddress = {};
    Datagram.DestinationAddress = {};
    std::memcpy(Datagram.SourceAddress.Bytes.data(), Data + 12, 4);
    std::memcpy(Datagram.DestinationAddress.Bytes.data(), Data + 16, 4);
    const int Protocol = Data[9];
    const std::uint16_t Fragment = Read16(Data + 6);
    if ((Fragment & (Ipv4MoreFragmentsFlag | Ipv4FragmentOffsetMask)) != 0) {
        TFragmentKey Key;
        std::memcpy(Key.Source.data(), Data + 12, 4);
        std::memcpy(Key.Destination.data(), Data + 16, 4);
        Key.Identification = Read16(Data + 4);
        Key.Protocol = Protocol;
        int Completed = 0;
        if (!FIpv4Reassembler.Add(Key, (Fragment & Ipv4FragmentOffsetMask) * Ipv4FragmentUnitBytes,
                                  (Fragment & Ipv4MoreFragmentsFlag) != 0, Protocol,
                                  Data + HeaderBytes, TotalBytes - HeaderBytes, CaptureUs,
                                  FReassembled, Completed))
            return false;
        return FromTransport(Completed, FReassembled.data(), static_cast<int>(FReassembled.size()),
                             Datagram);
    }
    return FromTransport(Protocol, Data + HeaderBytes, TotalBytes - HeaderBytes, Datagram);
}

bool TPacketSource::FromIpv6(const std::uint8_t* Data, int Bytes, std::int64_t CaptureUs,
                             TUdpDatagram& Datagram) {
    if (Bytes < Ipv6HeaderBytes || (Data[0] >> 4) != 6) {
        ++FSkipped[srMalformed];
        return false;
    }
    const int PayloadBytes = Read16(Data + 4);
    if (Ipv6HeaderBytes + PayloadBytes > Bytes) {
        ++FSkipped[srMalformed];
        return false;
    }
    Datagram.SourceAddress.IsV6 = Datagram.DestinationAddress.IsV6 = true;
    std::memcpy(Datagram.SourceAddress.Bytes.data(), Data + 8, 16);
    std::memcpy(Datagram.DestinationAddress.Bytes.data(), Data + 24, 16);
    return FromIpv6Headers(Data[6], Data + Ipv6HeaderBytes, PayloadBytes, false, CaptureUs,
                           Datagram);
}

bool TPacketSource::FromIpv6Headers(int Next, const std::uint8_t* Data, int Bytes, bool Reassembled,
                                    std::int64_t CaptureUs, TUdpDatagram& Datagram) {
    int At = 0;
    while (Next == Ipv6HopByHop || Next == Ipv6Routing || Next == Ipv6DestinationOptions) {
        if (At + Ipv6ExtensionUnitBytes > Bytes) {
            ++FSkipped[srMalformed];
            return false;
        }
        Next = Data[At];
        At += (Data[At + 1] + 1) * Ipv6ExtensionUnitBytes;
    }
    if (At > Bytes) {
        ++FSkipped[srMalformed];
        return false;
    }
    if (Next != Ipv6Fragment)
        return FromTransport(Next, Data + At, Bytes - At, Datagram);
    if (Reassembled || At + Ipv6FragmentHeaderBytes > Bytes) {
        ++FSkipped[srMalformed];
        return false;
    }
    const std::uint8_t* Fragment = Data + At;
    const int Offset = Read16(Fragment + 2) & Ipv6FragmentOffsetMask;
    const bool More = (Read16(Fragment + 2) & Ipv6MoreFragmentsFlag) != 0;
    const std::uint8_t* Payload = Fragment + Ipv6FragmentHeaderBytes;
    const int PayloadBytes = Bytes - At - Ipv6FragmentHeaderBytes;
    // An atomic fragment (offset zero, no more to come) is whole as it is.
    if (Offset == 0 && !More)
        return FromIpv6Headers(Fragment[0], Payload, PayloadBytes, true, CaptureUs, Datagram);
    TFragmentKey Key;
    Key.IsV6 = true;
    Key.Source = Datagram.SourceAddress.Bytes;
    Key.Destination = Datagram.DestinationAddress.Bytes;
    Key.Identification = Read32(Fragment + 4);
    int Completed = 0;
    if (!FIpv6Reassembler.Add(Key, Offset, More, Fragment[0], Payload, PayloadBytes, CaptureUs,
                              FReassembled, Completed))
        return false;
    return FromIpv6Headers(Completed, FReassembled.data(), static_cast<int>(FReassembled.size()),
                           true, CaptureUs, Datagram);
}

bool TPacketSource::FromTransport(int Protocol, const std::uint8_t* Data, int Bytes,
                                  TUdpDatagram& Datagram) {
    if (Protocol == ProtocolUdp)
        return FromUdp(Data, Bytes, Datagram);
    if (Protocol == ProtocolTcp) {
        const bool Sip =
            Bytes >= 4 && (Read16(Data) == SipPort || Read16(Data) == SipTlsPort ||
                           Read16(Data + 2) == SipPort || Read16(Data + 2) == SipTlsPort);
        ++FSkipped[Sip ? srSipOverTcp : srTcp];
        return false;
    }
    ++FSkipped[Protocol == ProtocolSctp ? srSctp : srOtherIpProtocol];
    return false;
}

bool TPacketSource::FromUdp(const std::uint8_t* Data, int Bytes, TUdpDatagram& Datagram) {
    if (Bytes < UdpHeaderBytes) {
        ++FSkipped[srMalformed];
        return false;
    }
    const int Length = Read16(Data + 4);
    if (Length < UdpHeaderBytes || Length > Bytes) {
        ++FSkipped[srMalformed];
        return false;
    }
    Datagram.SourcePort = Read16(Data);
    Datagram.DestinationPort = Read16(Data + 2);
    Datagram.Payload = Data + UdpHeaderBytes;
    Datagram.PayloadBytes = Length - UdpHeaderBytes;
    return true;
}
