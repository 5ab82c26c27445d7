// Reassembly keeps each fragment's bytes where its offset puts them and the
// ranges received beside them; overlapping fragments simply write the same
// place again (the later one wins). A datagram is whole when the last
// fragment has fixed its length, the fragment at offset zero has named the
// protocol and the ranges cover it without a gap. The pending datagrams are
// few (MaxDatagrams), so a list searched from its newest end serves.
#include "IpReassembler.h"

#include <algorithm>
#include <cstring>

void TIpReassembler::Drop(size_t Index) {
    FPendingBytes -= static_cast<int>(FPending[Index].Payload.size());
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(Index));
    ++FDropped;
}

void TIpReassembler::ExpireBefore(std::int64_t CaptureUs) {
    // Oldest first: expired datagrams sit at the front.
    while (!FPending.empty() && CaptureUs - FPending.front().FirstUs > TimeoutUs)
        Drop(0);
}

bool TIpReassembler::IsWhole(const TPending& Pending) {
    if (Pending.TotalBytes < 0 || Pending.Protocol < 0)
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

bool TIpReassembler::Add(const TFragmentKey& Key, int OffsetBytes, bool More, int Protocol,
                         const std::uint8_t* Payload, int PayloadBytes, std::int64_t CaptureUs,
                         std::vector<std::uint8_t>& Datagram, int& CompletedProtocol) {
    ExpireBefore(CaptureUs);
    if (OffsetBytes < 0 || PayloadBytes < 0 || OffsetBytes + PayloadBytes > MaxDatagramBytes) {
        ++FDropped;
        return false;
    }
    auto Found = std::find_if(FPending.rbegin(), FPending.rend(),
                              [&](const TPending& P) { return P.Key == Key; });
    size_t Index = 0;
    if (Found == FPending.rend()) {
        if (static_cast<int>(FPending.size()) >= MaxDatagrams)
            Drop(0);
        TPending Fresh;
        Fresh.Key = Key;
        Fresh.FirstUs = CaptureUs;
        FPending.push_back(std::move(Fresh));
        Index = FPending.size() - 1;
    } else {
        Index = static_cast<size_t>(FPending.rend() - Found) - 1;
    }
    if (static_cast<int>(FPending[Index].Covered.size()) >= MaxFragmentsPerDatagram) {
        Drop(Index);
        return false;
    }
    // Room for what this fragment adds: older datagrams give way first.
    const int Growth =
        std::max(0, OffsetBytes + PayloadBytes - static_cast<int>(FPending[Index].Payload.size()));
    while (FPendingBytes + Growth > MaxPendingBytes && Index > 0) {
        Drop(0);
        --Index;
    }
    TPending& P = FPending[Index];
    if (static_cast<int>(P.Payload.size()) < OffsetBytes + PayloadBytes) {
        P.Payload.resize(static_cast<size_t>(OffsetBytes + PayloadBytes));
        FPendingBytes += Growth;
    }
    if (PayloadBytes > 0)
        std::memcpy(P.Payload.data() + OffsetBytes, Payload, static_cast<size_t>(PayloadBytes));
    P.Covered.emplace_back(OffsetBytes, OffsetBytes + PayloadBytes);
    if (OffsetBytes == 0)
        P.Protocol = Protocol;
    if (!More)
        P.TotalBytes = OffsetBytes + PayloadBytes;
    if (!IsWhole(P))
        return false;

    Datagram.assign(P.Payload.begin(), P.Payload.begin() + P.TotalBytes);
    CompletedProtocol = P.Protocol;
    FPendingBytes -= static_cast<int>(P.Payload.size());
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(Index));
    return true;
}

void TIpReassembler::Finish() {
    FDropped += static_cast<int>(FPending.size());
    FPending.clear();
    FPendingBytes = 0;
}
