// The capture inputs end to end: captures the writer makes in every file
// format, link type and network shape, and bad ones, read through
// TCaptureReader::Read into TCaptureResult.
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using dialgen::CaptureFormat;
using dialgen::CaptureLink;

// Both digits are dialled as tones ("TT"), 100 ms each.
constexpr char Dialled[] = "37";
constexpr std::int64_t UsPerMs = 1000;
constexpr int SamplesPerPacket = 160;
constexpr int FirstAudioMs = 20; // the writer's audio starts 20 ms after the INVITE

std::vector<std::int16_t> DialledAudio() {
    dialgen::RecordingSpec Spec;
    Spec.Digits = Dialled;
    Spec.Kinds = "TT";
    Spec.Tone.ToneMs = 100;
    return dialgen::MakeRecording(Spec);
}

const std::vector<std::int16_t>& Audio() {
    // Built once on first use and shared by every test through this static local.
    static const std::vector<std::int16_t> Samples = DialledAudio();
    return Samples;
}

dialgen::CaptureSpec CallSpec() {
    dialgen::CaptureSpec Spec;
    Spec.Audio = Audio();
    // '4' at 200 ms for 120 ms, volume 10, marker set; '#' at 600 ms for 80 ms, volume 12, no
    // marker, in the field order ExpectEvents checks.
    Spec.Events = {{'4', 200, 120, 10, true}, {'#', 600, 80, 12, false}};
    return Spec;
}

std::string Written(const std::string& Name, const dialgen::CaptureSpec& Spec) {
    // The extension follows the format; files of the same name are overwritten, which is why a
    // test reuses one name across its cases.
    const std::string Path = ::testing::TempDir() + "orvane_inputs_" + std::to_string(::getpid()) +
                             "_" + Name +
                             (Spec.Format == CaptureFormat::Pcapng ? ".pcapng" : ".pcap");
    std::string Error;
    // EXPECT rather than ASSERT: a failed write is reported, the path is still returned, and the
    // read that follows fails with its own message.
    EXPECT_TRUE(dialgen::WriteCapture(Path, Spec, Error)) << Error;
    return Path;
}

std::string DigitsHeard(const std::vector<short>& Samples) {
    // A fresh detector for each call, run over the samples by harness::RunBlocking; the digits it
    // reports come back as text.
    TDigitDetector Detector(nullptr);
    return harness::DigitsOf(harness::RunBlocking(Detector, Samples).Digits);
}

bool HasNote(const TCaptureResult& Result, const std::string& Text) {
    // True when any note contains Text anywhere in it.
    return std::any_of(Result.Notes.begin(), Result.Notes.end(), [&](const std::string& Note) {
        return Note.find(Text) != std::string::npos;
    });
}

std::string AllNotes(const TCaptureResult& Result) {
    // All notes joined with "; ", for failure messages.
    std::string Text;
    for (const std::string& Note : Result.Notes)
        Text += Note + "; ";
    return Text;
}

// The events as the writer sent them, start and duration in RTP terms.
void ExpectEvents(const std::vector<TTelephoneEvent>& Got,
                  const std::vector<dialgen::CaptureEvent>& Sent, int StreamStartMs,
                  const std::string& Name) {
    // ASSERT in a void helper returns only from the helper; the calling test goes on.
    ASSERT_EQ(Got.size(), Sent.size()) << Name;
    for (size_t I = 0; I < Sent.size(); ++I) {
        EXPECT_EQ(Got[I].Digit, Sent[I].Digit) << Name << " " << I;
        // Sent start minus StreamStartMs; callers pass 0, so the reader must give the start
        // exactly as the writer sent it.
        EXPECT_DOUBLE_EQ(Got[I].StartMs, Sent[I].StartMs - StreamStartMs) << Name << " " << I;
        EXPECT_DOUBLE_EQ(Got[I].DurationMs, Sent[I].DurationMs) << Name << " " << I;
        EXPECT_EQ(Got[I].Volume, Sent[I].Volume) << Name << " " << I;
        // The two CallSpec events differ in the marker, so both settings are checked.
        EXPECT_EQ(Got[I].StartedWithMarker, Sent[I].Marker) << Name << " " << I;
    }
}

struct InputCase {
    const char* Name;
    CaptureFormat Format;
    CaptureLink Link;
    bool Ipv6;
    // Every case with 0 in these fields has no VLAN or fragments in its name.
    int VlanId, FragmentMtu;
};

TEST(CaptureInputs, ReadsEveryFileFormatLinkAndNetwork) {
    // Both file formats with each link type, both IP versions, a VLAN tag and fragments at MTUs
    // from 300 to 1280.
    const InputCase Cases[] = {
        {"pcap sll", CaptureFormat::Pcap, CaptureLink::LinuxSll, false, 0, 0},
        {"pcap sll2 ipv6", CaptureFormat::Pcap, CaptureLink::LinuxSll2, true, 0, 0},
        {"pcap raw", CaptureFormat::Pcap, CaptureLink::RawIp, false, 0, 0},
        {"pcap raw ipv6", CaptureFormat::Pcap, CaptureLink::RawIp, true, 0, 0},
        {"pcap loopback ipv6", CaptureFormat::Pcap, CaptureLink::Loopback, true, 0, 0},
        {"pcap ipv6 fragments", CaptureFormat::Pcap, CaptureLink::Ethernet, true, 0, 400},
        {"pcapng ethernet", CaptureFormat::Pcapng, CaptureLink::Ethernet, false, 0, 0},
        {"pcapng vlan fragments", CaptureFormat::Pcapng, CaptureLink::Ethernet, false, 100, 300},
        {"pcapng sll", CaptureFormat::Pcapng, CaptureLink::LinuxSll, true, 0, 0},
        {"pcapng sll2 fragments", CaptureFormat::Pcapng, CaptureLink::LinuxSll2, false, 0, 576},
        {"pcapng raw ipv6 fragments", CaptureFormat::Pcapng, CaptureLink::RawIp, true, 0, 1280},
        {"pcapng loopback", CaptureFormat::Pcapng, CaptureLink::Loopback, false, 0, 0},
    };
    for (const InputCase& C : Cases) {
        dialgen::CaptureSpec Spec = CallSpec();
        Spec.Format = C.Format;
        Spec.Link = C.Link;
        Spec.Ipv6 = C.Ipv6;
        Spec.VlanId = C.VlanId;
        Spec.FragmentMtu = C.FragmentMtu;
        TCaptureResult Result;
        // A temporary reader per case; its Error explains a failed read.
        ASSERT_TRUE(TCaptureReader().Read(Written("input", Spec), Result))
            << C.Name << ": " << Result.Error;
        ASSERT_EQ(Result.Calls.size(), 1u) << C.Name;
        EXPECT_EQ(Result.Calls[0].CallId, Spec.CallId) << C.Name;
        EXPECT_EQ(Result.StartUs, Spec.StartUs) << C.Name;
        ASSERT_EQ(Result.Streams.size(), 1u) << C.Name;
        const TRtpStreamResult& S = Result.Streams[0];
        EXPECT_EQ(S.Ssrc, Spec.Ssrc) << C.Name;
        EXPECT_EQ(S.CallId, Spec.CallId) << C.Name; // the SDP was read, whole
        EXPECT_EQ(S.TelephoneEventPayloadType, 101) << C.Name;
        // The writer's source address for the IP version in use.
        EXPECT_EQ(S.Source.Address, C.Ipv6 ? "2001:db8::10" : "192.0.2.10") << C.Name;
        EXPECT_EQ(S.Destination.Port, 50000) << C.Name;
        // FirstUs is the first audio packet's capture time: the INVITE's time plus 20 ms, i.e.
        // 20000 µs later.
        EXPECT_EQ(S.FirstUs, Spec.StartUs + FirstAudioMs * UsPerMs) << C.Name;
        EXPECT_EQ(S.Lost, 0) << C.Name;
        // Every sample comes back, no more and no fewer.
        EXPECT_EQ(S.Samples.size(), Audio().size()) << C.Name;
        EXPECT_EQ(DigitsHeard(S.Samples), Dialled) << C.Name;
        ExpectEvents(S.Events, Spec.Events, 0, C.Name);
        // A capture with nothing wrong, in any shape, gives no notes.
        EXPECT_TRUE(Result.Notes.empty()) << C.Name << ": " << AllNotes(Result);
    }
}

TEST(CaptureInputs, InfoDigitsOfBothContentTypes) {
    const struct {
        const char* ContentType;
        int DurationMs; // as read back
    } Cases[] = {{"application/dtmf-relay", 160}, {"application/dtmf", -1}};
    for (const auto& C : Cases) {
        dialgen::CaptureSpec Spec = CallSpec();
        // The digits include '*' and 'D', not only the decimal keys.
        Spec.InfoDigits = "9*D0";
        Spec.InfoContentType = C.ContentType;
        TCaptureResult Result;
        ASSERT_TRUE(TCaptureReader().Read(Written("info", Spec), Result)) << Result.Error;
        ASSERT_EQ(Result.InfoDigits.size(), Spec.InfoDigits.size()) << C.ContentType;
        for (size_t I = 0; I < Spec.InfoDigits.size(); ++I) {
            EXPECT_EQ(Result.InfoDigits[I].Digit, Spec.InfoDigits[I]) << C.ContentType << I;
            EXPECT_EQ(Result.InfoDigits[I].DurationMs, C.DurationMs) << C.ContentType << I;
            EXPECT_EQ(Result.InfoDigits[I].Source.Address, "192.0.2.10") << C.ContentType;
        }
    }
}

TEST(CaptureInputs, SenderRestartingWithANewSsrcGoesOnInTheSameStream) {
    // The new SSRC's sequence numbers and timestamps start afresh; the
    // stream goes on where the capture's clock puts it, so its audio and
    // events keep their places.
    constexpr int RestartPacket = 40; // 800 ms in
    dialgen::CaptureSpec Spec = CallSpec();
    // The '8' at 1000 ms falls after the restart at 800 ms, so it is the one event sent under the
    // new SSRC (checked below).
    Spec.Events.push_back({'8', 1000, 100, 5, true});
    Spec.SsrcChangePacket = RestartPacket;
    TCaptureResult Result;
    ASSERT_TRUE(TCaptureReader().Read(Written("restart", Spec), Result)) << Result.Error;
    ASSERT_EQ(Result.Streams.size(), 1u);
    const TRtpStreamResult& S = Result.Streams[0];
    // The stream keeps its first SSRC as its identity, and the change is counted.
    EXPECT_EQ(S.Ssrc, Spec.Ssrc);
    EXPECT_EQ(S.SsrcChanges, 1);
    EXPECT_EQ(S.CallId, Spec.CallId);
    // Sequence numbers that start afresh with the new SSRC count as no loss.
    EXPECT_EQ(S.Lost, 0);
    dialgen::CaptureSpec Steady = Spec;
    // A reference stream the same in all but the restart (-1: no SSRC change).
    Steady.SsrcChangePacket = -1;
    TCaptureResult Reference;
    ASSERT_TRUE(TCaptureReader().Read(Written("steady", Steady), Reference)) << Reference.Error;
    // The restarted stream must match the steady one sample by sample.
    EXPECT_EQ(S.Samples, Reference.Streams.at(0).Samples);
    ExpectEvents(S.Events, Spec.Events, 0, "restart");
    ASSERT_EQ(S.Events.size(), 3u);
    EXPECT_EQ(S.Events[1].Ssrc, Spec.Ssrc);
    EXPECT_EQ(S.Events[2].Ssrc, Spec.NewSsrc);
    ASSERT_EQ(Result.Notes.size(), 1u) << AllNotes(Result);
    EXPECT_NE(Result.Notes[0].find("the SSRC changes to 0x0B0E5EED"), std::string::npos)
        << Result.Notes[0];
}

TEST(CaptureInputs, EndPacketsAsSentAndEventsThatNeverEnd) {
    // 0 leaves each event without an end; 1 and 5 send one or several end packets.
    for (int EndPackets : {0, 1, 5}) {
        dialgen::CaptureSpec Spec = CallSpec();
        for (dialgen::CaptureEvent& E : Spec.Events)
            E.EndPackets = EndPackets;
        TCaptureResult Result;
        ASSERT_TRUE(TCaptureReader().Read(Written("ends", Spec), Result)) << Result.Error;
        const std::vector<TTelephoneEvent>& Events = Result.Streams.at(0).Events;
        ASSERT_EQ(Events.size(), Spec.Events.size()) << EndPackets;
        for (const TTelephoneEvent& E : Events) {
            // Ended only with at least one end packet, and the count as sent; the size check above
            // shows repeated end packets do not become new events.
            EXPECT_EQ(E.Ended, EndPackets > 0) << EndPackets;
            EXPECT_EQ(E.EndPackets, EndPackets) << EndPackets;
        }
        // The "has no end packet" note appears exactly when no event ended.
        EXPECT_EQ(HasNote(Result, "has no end packet"), EndPackets == 0) << AllNotes(Result);
    }
}

TEST(CaptureInputs, JitterReordersArrivalsButNotTheStream) {
    for (int JitterMs : {5, 45}) {
        dialgen::CaptureSpec Spec = CallSpec();
        // Arrivals are delayed by up to JitterUs; 45 ms is more than two 20 ms packet intervals,
        // so packets arrive out of order, and a fixed seed keeps the pattern repeatable.
        Spec.JitterUs = JitterMs * 1000;
        Spec.JitterSeed = 11;
        TCaptureResult Result;
        ASSERT_TRUE(TCaptureReader().Read(Written("jitter", Spec), Result)) << Result.Error;
        const TRtpStreamResult& S = Result.Streams.at(0);
        EXPECT_EQ(S.Lost, 0) << JitterMs;
        // Reordering must neither lose nor double a packet.
        EXPECT_EQ(S.Duplicates, 0) << JitterMs;
        EXPECT_EQ(S.Samples.size(), Audio().size()) << JitterMs;
        EXPECT_EQ(DigitsHeard(S.Samples), Dialled) << JitterMs;
        ExpectEvents(S.Events, Spec.Events, 0, "jitter");
        for (size_t I = 0; I < S.Events.size(); ++I) {
            // For the '4': StartUs plus (20 + 200) × 1000 = StartUs + 220000 µs; its first packet
            // must be captured no earlier than that and at most JitterUs later.
            const std::int64_t SentUs =
                Spec.StartUs + (FirstAudioMs + Spec.Events[I].StartMs) * UsPerMs;
            EXPECT_GE(S.Events[I].FirstPacketUs, SentUs) << JitterMs;
            EXPECT_LE(S.Events[I].FirstPacketUs, SentUs + Spec.JitterUs) << JitterMs;
        }
    }
}

TEST(CaptureInputs, FragmentsThatNeverCompleteAreNoted) {
    // The file ends after the INVITE's first fragment: the datagram it
    // began is given up when the capture ends.
    for (bool Ipv6 : {false, true}) {
        dialgen::CaptureSpec Spec;
        Spec.Ipv6 = Ipv6;
        // An MTU of 300 splits the INVITE into fragments.
        Spec.FragmentMtu = 300;
        const std::string Path = Written("lonely", Spec);
        std::string Error;
        // The pcap file header, then the first record: its header, Ethernet,
        // IP (with IPv6's Fragment header) and the fragment's 8-byte units.
        const int FileHeaderBytes = 24, RecordHeaderBytes = 16, EthernetBytes = 14;
        const int IpBytes = Ipv6 ? 40 + 8 : 20;
        // Whole 8-byte units of what the MTU leaves after the IP header: IPv4 (300 − 20) / 8 × 8 =
        // 280 bytes, IPv6 (300 − 48) / 8 × 8 = 248 bytes.
        const int FragmentBytes = (Spec.FragmentMtu - IpBytes) / 8 * 8;
        // For IPv4 the file keeps 24 + 16 + 14 + 20 + 280 = 354 bytes, ending exactly after the
        // first fragment.
        ASSERT_TRUE(dialgen::TruncateFile(
            Path, FileHeaderBytes + RecordHeaderBytes + EthernetBytes + IpBytes + FragmentBytes,
            Error))
            << Error;
        TCaptureResult Result;
        // Only the single fragment was read: one packet, no RTP, so the read fails.
        EXPECT_FALSE(TCaptureReader().Read(Path, Result));
        EXPECT_EQ(Result.Packets, 1) << Ipv6;
        EXPECT_NE(Result.Error.find("no RTP stream"), std::string::npos) << Result.Error;
        EXPECT_TRUE(HasNote(Result, Ipv6 ? "fragmented IPv6 datagrams never completed"
                                         : "fragmented IPv4 datagrams never completed"))
            << AllNotes(Result);
    }
}

std::string FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    // The whole file as bytes.
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

std::string WrittenBytes(const std::string& Name, const std::string& Bytes) {
    const std::string Path =
        ::testing::TempDir() + "orvane_inputs_" + std::to_string(::getpid()) + "_" + Name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the path is returned.
    std::ofstream(Path, std::ios::binary) << Bytes;
    return Path;
}

// A pcap file header of a link type that is not read (IEEE 802.11).
std::string WifiCaptureHeader() {
    const std::uint32_t Header[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 105};
    // The words are written as they lie in memory, in the host's byte order.
    return std::string(reinterpret_cast<const char*>(Header), sizeof Header);
}

TEST(CaptureInputs, BadInputGivesAClearMessageAndKeepsWhatCameBefore) {
    struct BadCase {
        const char* Name;
        CaptureFormat Format = CaptureFormat::Pcap;
        double TruncateAt = 0; // a fraction of the file; 0: whole
        int TruncateBytes = 0; // or a byte count; 0: whole
        int SnapLengthBytes = 0;
        bool SipOverTcp = false;
        const char* Error; // in Result.Error; empty: read to the end with RTP
        const char* Note;  // in Result.Notes; empty: none expected
        // Whether at least one stream, and at least one call, remains after the read.
        bool StreamKept, CallKept;
    };
    const BadCase Cases[] = {
        {"pcap cut in a record", CaptureFormat::Pcap, 0.6, 0, 0, false, "ends in the middle", "",
         true, true},
        {"pcapng cut in a block", CaptureFormat::Pcapng, 0.6, 0, 0, false, "ends in the middle", "",
         true, true},
        {"pcap cut in the file header", CaptureFormat::Pcap, 0, 10, 0, false, "not a readable pcap",
         "", false, false},
        {"pcapng cut in the section header", CaptureFormat::Pcapng, 0, 20, 0, false,
         "not a readable pcap", "", false, false},
        {"snap length cuts every packet", CaptureFormat::Pcap, 0, 0, 100, false, "no RTP stream",
         "cut short by the capture's snap length", false, false},
        {"snap length cuts the SIP only", CaptureFormat::Pcapng, 0, 0, 400, false, "",
         "cut short by the capture's snap length", true, false},
        {"SIP over TCP", CaptureFormat::Pcap, 0, 0, 0, true, "", "SIP over TCP or TLS is not read",
         true, false},
    };
    for (const BadCase& C : Cases) {
        dialgen::CaptureSpec Spec = CallSpec();
        Spec.Format = C.Format;
        Spec.SnapLengthBytes = C.SnapLengthBytes;
        Spec.SipOverTcp = C.SipOverTcp;
        const std::string Path = Written("bad", Spec);
        const std::int64_t Size = static_cast<std::int64_t>(FileBytes(Path).size());
        std::string Error;
        // A byte count takes precedence over a fraction; with neither set the file stays whole.
        if (C.TruncateAt > 0 || C.TruncateBytes > 0) {
            ASSERT_TRUE(dialgen::TruncateFile(
                Path,
                C.TruncateBytes > 0
                    ? C.TruncateBytes
                    : static_cast<std::int64_t>(static_cast<double>(Size) * C.TruncateAt),
                Error))
                << Error;
        }
        TCaptureResult Result;
        const bool Read = TCaptureReader().Read(Path, Result);
        // The read succeeds exactly when no error text is expected.
        EXPECT_EQ(Read, *C.Error == '\0') << C.Name << ": " << Result.Error;
        if (*C.Error) {
            EXPECT_NE(Result.Error.find(C.Error), std::string::npos)
                << C.Name << ": " << Result.Error;
        }
        if (*C.Note) {
            EXPECT_TRUE(HasNote(Result, C.Note)) << C.Name << ": " << AllNotes(Result);
        }
        EXPECT_EQ(!Result.Streams.empty(), C.StreamKept) << C.Name;
        EXPECT_EQ(!Result.Calls.empty(), C.CallKept) << C.Name;
        if (C.StreamKept) {
            // What arrived before the cut, or besides the SIP, is all there;
            // without the SDP the events' payload type is unknown.
            const TRtpStreamResult& S = Result.Streams[0];
            EXPECT_EQ(S.Ssrc, Spec.Ssrc) << C.Name;
            EXPECT_FALSE(S.Samples.empty()) << C.Name;
            // So events exist exactly when the call, and with it the SDP, was kept.
            EXPECT_EQ(S.Events.empty(), !C.CallKept) << C.Name;
            if (!S.Events.empty()) {
                // The '4' is the earlier of the two events, so it is the one a cut keeps.
                EXPECT_EQ(S.Events[0].Digit, '4') << C.Name;
            }
        }
    }

    const struct {
        const char* Name;
        std::string Bytes;
        const char* Error;
    } Files[] = {
        {"garbage", std::string(4096, '\x5a'), "not a readable pcap"},
        {"wifi", WifiCaptureHeader(), "is not read (Ethernet, Linux cooked, raw IP"},
    };
    for (const auto& F : Files) {
        TCaptureResult Result;
        // These hand-made files are left in the temp folder.
        EXPECT_FALSE(TCaptureReader().Read(WrittenBytes(F.Name, F.Bytes), Result)) << F.Name;
        EXPECT_NE(Result.Error.find(F.Error), std::string::npos) << F.Name << ": " << Result.Error;
    }
}

} // namespace
