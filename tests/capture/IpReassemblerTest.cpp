// TIpReassembler on fragment sequences built here: order, overlap, gaps,
// stale fragments, and the bounds on what it keeps.
#include "IpReassembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The protocol number passed to Add; completed datagrams must report it back.
constexpr int ProtocolUdp = 17;
constexpr std::int64_t UsPerSecond = 1'000'000;

// Payload bytes From up to but not including To, the fragment's more-fragments flag, and its
// arrival time in microseconds (0 unless given).
struct Piece {
    int From, To; // bytes of the datagram's payload
    bool More;
    std::int64_t Us = 0;
};

std::vector<std::uint8_t> Pattern(int Bytes, int Seed) {
    std::vector<std::uint8_t> Out(static_cast<size_t>(Bytes));
    for (int I = 0; I < Bytes; ++I)
        Out[static_cast<size_t>(I)] = static_cast<std::uint8_t>(I * 7 + Seed);
    return Out;
}

// Only the first and last address bytes are set here. Host changes the source's last byte, and
// IPv6 keys carry protocol 0.
TFragmentKey Key(std::uint32_t Identification, bool IsV6 = false, std::uint8_t Host = 10) {
    TFragmentKey K;
    K.Source[0] = 192;
    K.Source[3] = Host;
    K.Destination[0] = 192;
    K.Destination[3] = 20;
    K.Identification = Identification;
    K.IsV6 = IsV6;
    K.Protocol = IsV6 ? 0 : ProtocolUdp;
    return K;
}

// Each case names the index of the fragment that completes the datagram (or -1) and how many
// datagrams count as dropped once Finish has run.
TEST(IpReassembler, PutsFragmentsBackInAnyOrderAndGivesUpOnGaps) {
    constexpr int Total = 40;
    const struct {
        const char* Name;
        std::vector<Piece> Pieces;
        int CompletedAt; // index of the fragment that completes it; -1: never
        int DroppedAfterFinish;
    } Cases[] = {
        {"in order", {{0, 16, true}, {16, 32, true}, {32, 40, false}}, 2, 0},
        {"reversed", {{32, 40, false}, {16, 32, true}, {0, 16, true}}, 2, 0},
        {"overlapping", {{0, 24, true}, {16, 40, false}}, 1, 0},
        {"duplicate", {{0, 16, true}, {0, 16, true}, {16, 40, false}}, 2, 0},
        {"gap", {{0, 16, true}, {24, 40, false}}, -1, 1},
        {"first missing", {{16, 40, false}}, -1, 1},
        {"within the timeout", {{0, 16, true}, {16, 40, false, 29 * UsPerSecond}}, 1, 0},
        {"stale", {{0, 16, true}, {16, 40, false, 31 * UsPerSecond}}, -1, 2},
        {"beyond the largest datagram", {{65528, 65544, false}}, -1, 1},
    };
    for (const auto& C : Cases) {
        // 70000 bytes, so the case with offsets near 65544 still points inside the buffer.
        const std::vector<std::uint8_t> Payload = Pattern(70000, 3);
        TIpReassembler Reassembler;
        std::vector<std::uint8_t> Datagram;
        int Completed = -1;
        for (size_t I = 0; I < C.Pieces.size(); ++I) {
            const Piece& P = C.Pieces[I];
            int Protocol = 0;
            if (Reassembler.Add(Key(7), P.From, P.More, ProtocolUdp, Payload.data() + P.From,
                                P.To - P.From, P.Us, Datagram, Protocol)) {
                EXPECT_EQ(Completed, -1) << C.Name;
                Completed = static_cast<int>(I);
                EXPECT_EQ(Protocol, ProtocolUdp) << C.Name;
                // Every completing case covers bytes 0 to 39, so the result must equal the first
                // Total bytes whatever the order or overlap.
                EXPECT_EQ(Datagram,
                          std::vector<std::uint8_t>(Payload.begin(), Payload.begin() + Total))
                    << C.Name;
            }
        }
        EXPECT_EQ(Completed, C.CompletedAt) << C.Name;
        Reassembler.Finish();
        // For example, "gap" leaves one partial datagram for Finish to drop, while "stale" expects
        // two drops after its 31-second pause.
        EXPECT_EQ(Reassembler.GetDroppedDatagrams(), C.DroppedAfterFinish) << C.Name;
        // Nothing may stay pending after Finish, whether the datagram completed or not.
        EXPECT_EQ(Reassembler.GetPendingBytes(), 0) << C.Name;
    }
}

TEST(IpReassembler, KeysKeepDatagramsApart) {
    // Same identification, told apart by family or by address, interleaved.
    const TFragmentKey Keys[] = {Key(9), Key(9, true), Key(9, false, 11)};
    TIpReassembler Reassembler;
    std::vector<std::uint8_t> Datagram;
    int Protocol = 0;
    // Three first halves under identification 9 for three different keys; none can complete yet.
    for (int Seed = 0; Seed < 3; ++Seed)
        EXPECT_FALSE(Reassembler.Add(Keys[Seed], 0, true, ProtocolUdp, Pattern(16, Seed).data(), 16,
                                     0, Datagram, Protocol));
    // The keys complete in reverse order, and each must yield its own seed's 32 bytes.
    for (int Seed = 2; Seed >= 0; --Seed) {
        const std::vector<std::uint8_t> Whole = Pattern(32, Seed);
        ASSERT_TRUE(
            Reassembler.Add(Keys[Seed], 16, false, 0, Whole.data() + 16, 16, 0, Datagram, Protocol))
            << Seed;
        EXPECT_EQ(Datagram, Whole) << Seed;
    }
    EXPECT_EQ(Reassembler.GetPendingDatagrams(), 0);
    EXPECT_EQ(Reassembler.GetDroppedDatagrams(), 0);
}

TEST(IpReassembler, MemoryStaysBoundedWhateverArrives) {
    const std::vector<std::uint8_t> Big = Pattern(60000, 1);
    std::vector<std::uint8_t> Datagram;
    int Protocol = 0;

    // Many large datagrams that never complete: the oldest give way.
    TIpReassembler Reassembler;
    // Two hundred unfinished 60000-byte datagrams, about 12 MB in all. Both limits are asserted
    // after every Add, not only at the end.
    for (std::uint32_t Id = 0; Id < 200; ++Id) {
        EXPECT_FALSE(Reassembler.Add(Key(Id), 0, true, ProtocolUdp, Big.data(), 60000, Id, Datagram,
                                     Protocol));
        ASSERT_LE(Reassembler.GetPendingBytes(), TIpReassembler::MaxPendingBytes) << Id;
        ASSERT_LE(Reassembler.GetPendingDatagrams(), TIpReassembler::MaxDatagrams) << Id;
    }
    // More than 150 of the 200 must have been dropped to stay within the limits.
    EXPECT_GT(Reassembler.GetDroppedDatagrams(), 150);
    // Many small ones: the count is bounded as well.
    for (std::uint32_t Id = 1000; Id < 1200; ++Id)
        Reassembler.Add(Key(Id), 0, true, ProtocolUdp, Big.data(), 8, Id, Datagram, Protocol);
    // Small datagrams hold few bytes, so here the count limit alone must cap what is pending.
    EXPECT_EQ(Reassembler.GetPendingDatagrams(), TIpReassembler::MaxDatagrams);
    // A datagram sent in more fragments than any sender would use.
    TIpReassembler Crumbs;
    bool Whole = false;
    // One more 8-byte fragment than the limit allows, the last with More clear. Even though the
    // offsets are contiguous, the datagram must not complete.
    for (int I = 0; I <= TIpReassembler::MaxFragmentsPerDatagram; ++I)
        Whole |= Crumbs.Add(Key(1), I * 8, I < TIpReassembler::MaxFragmentsPerDatagram, ProtocolUdp,
                            Big.data() + I * 8, 8, 0, Datagram, Protocol);
    EXPECT_FALSE(Whole);
    EXPECT_GE(Crumbs.GetDroppedDatagrams(), 1);
    // Still at work afterwards.
    EXPECT_FALSE(
        Reassembler.Add(Key(5001), 0, true, ProtocolUdp, Big.data(), 96, 300, Datagram, Protocol));
    // A fresh two-fragment datagram (96 + 4 bytes) still completes after all the evictions.
    ASSERT_TRUE(Reassembler.Add(Key(5001), 96, false, ProtocolUdp, Big.data() + 96, 4, 300,
                                Datagram, Protocol));
    EXPECT_EQ(Datagram, std::vector<std::uint8_t>(Big.begin(), Big.begin() + 100));
}

} // namespace
