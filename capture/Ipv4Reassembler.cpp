// Reassembly keeps each fragment's bytes where its offset puts them and the
// ranges received beside them; overlapping fragments simply write the same
// place again (the later one wins). A datagram is whole when the last
// fragment has fixed its length and the ranges cover it without a gap.
#include "Ipv4Reassembler.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int FragmentOffsetUnitBytes = 8;
constexpr std::uint16_t MoreFragmentsFlag = 0x2000;
constexpr std::uint16_t FragmentOffsetMask = 0x1fff;

std::uint16_t Read16(const std::uint8_t* P) {
    return static_cast<std::uint16_t>(P[0] << 8 | P[1]);
}
std::uint32_t Read32(const std::uint8_t* P) {
    return static_cast<std::uint32_t>(P[0]) << 24 | P[1] << 16 | P[2] << 8 | P[3];
}

} // namespace

void TIpv4Reassembler::ExpireBefore(std::int64_t CaptureUs) {
    auto Old = std::remove_if(FPending.begin(), FPending.end(),
                              [&](const TPending& P) { return CaptureUs - P.FirstUs > TimeoutUs; });
    FDropped += static_cast<int>(FPending.end() - Old);
    FPending.erase(Old, FPending.end());
}

bool TIpv4Reassembler::IsWhole(const TPending& Pending) {
    if (Pending.TotalBytes < 0)
        return false;
    std::vector<std::pair<int, int>> Ranges = Pending.Covered;
    std::sort(Ranges.begin(), Ranges.end());
    int Reached = 0;
    for (const auto& [From, To] : Ranges) {
        if (From > Reached)
            return false;
        Reached = std::max(Reached, To);
    }
    return Reached >= Pending.TotalBytes;
}

bool TIpv4Reassembler::Add(const std::uint8_t* Header, int HeaderBytes, const std::uint8_t* Payload,
                           int PayloadBytes, std::int64_t CaptureUs,
                           std::vector<std::uint8_t>& Datagram) {
    ExpireBefore(CaptureUs);
    const std::uint16_t Flags = Read16(Header + 6);
    const int Offset = (Flags & FragmentOffsetMask) * FragmentOffsetUnitBytes;
    const bool More = (Flags & MoreFragmentsFlag) != 0;
    if (Offset + PayloadBytes > MaxDatagramBytes - HeaderBytes) {
        ++FDropped;
        return false;
    }
    const std::uint32_t Source = Read32(Header + 12), Destination = Read32(Header + 16);
    const std::uint16_t Identification = Read16(Header + 4);
    const std::uint8_t Protocol = Header[9];
    auto It = std::find_if(FPending.begin(), FPending.end(), [&](const TPending& P) {
        return P.Source == Source && P.Destination == Destination &&
               P.Identification == Identification && P.Protocol == Protocol;
    });
    if (It == FPending.end()) {
        if (static_cast<int>(FPending.size()) >= MaxDatagrams) {
            FPending.erase(FPending.begin());
            ++FDropped;
        }
        TPending Fresh;
        Fresh.Source = Source;
        Fresh.Destination = Destination;
        Fresh.Identification = Identification;
        Fresh.Protocol = Protocol;
        Fresh.FirstUs = CaptureUs;
        FPending.push_back(std::move(Fresh));
        It = FPending.end() - 1;
    }
    TPending& P = *It;
    if (Offset == 0)
        P.Header.assign(Header, Header + HeaderBytes);
    if (static_cast<int>(P.Payload.size()) < Offset + PayloadBytes)
        P.Payload.resize(static_cast<size_t>(Offset + PayloadBytes));
    if (PayloadBytes > 0)
        std::memcpy(P.Payload.data() + Offset, Payload, static_cast<size_t>(PayloadBytes));
    P.Covered.emplace_back(Offset, Offset + PayloadBytes);
    if (!More)
        P.TotalBytes = Offset + PayloadBytes;
    if (P.Header.empty() || !IsWhole(P))
        return false;

    Datagram.assign(P.Header.begin(), P.Header.end());
    Datagram.insert(Datagram.end(), P.Payload.begin(), P.Payload.begin() + P.TotalBytes);
    const int Total = static_cast<int>(Datagram.size());
    Datagram[2] = static_cast<std::uint8_t>(Total >> 8);
    Datagram[3] = static_cast<std::uint8_t>(Total);
    Datagram[6] = 0;
    Datagram[7] = 0;
    FPending.erase(It);
    return true;
}

void TIpv4Reassembler::Finish() {
    FDropped += static_cast<int>(FPending.size());
    FPending.clear();
}
