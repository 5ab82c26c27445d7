// Our telephone-events against Wireshark's: captures the writer makes are
// read by tshark (its rtpevent dissector) and by TCaptureReader, and every
// event must agree on key, start timestamp, duration and end. Skipped where
// tshark is not installed (scripts/install-deps bench installs it).
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "DialSynth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using dialgen::CaptureFormat;
using dialgen::CaptureLink;

// Converts our durations in milliseconds back into RTP ticks so they can be compared with tshark's
// raw durations.
constexpr int ClockRateHz = 8000;
constexpr double MsPerSecond = 1000.0;

// The shell's command -v exits with status 0 only when tshark is on the PATH.
bool TsharkInstalled() {
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

// What either reader says of one event, keyed by (SSRC, start timestamp,
// event): its duration in RTP clock units and whether it ended.
using TEventKey = std::tuple<std::uint32_t, std::uint32_t, int>;
struct TEventSeen {
    std::uint32_t Duration = 0;
    bool Ended = false;
    // A defaulted == lets two TEvents maps be compared directly with EXPECT_EQ.
    bool operator==(const TEventSeen&) const = default;
};
using TEvents = std::map<TEventKey, TEventSeen>;

// tshark's rows, one per event packet: ssrc, timestamp, event, duration, end.
bool TsharkEvents(const std::string& Path, TEvents& Events, std::string& Error) {
    // Disables name resolution, makes tshark try RTP on any UDP, decodes payload type 101 as
    // telephone-events, keeps only those packets, and prints five comma-separated fields per
    // packet.
    const std::string Command =
        "tshark -n -r '" + Path +
        "' --enable-heuristic rtp_udp -d rtp.pt==101,rtpevent -Y rtpevent -T fields "
        "-E separator=, -e rtp.ssrc -e rtp.timestamp -e rtpevent.event_id "
        "-e rtpevent.duration -e rtpevent.end_of_event 2>/dev/null";
    FILE* Pipe = popen(Command.c_str(), "r");
    if (!Pipe) {
        Error = "cannot run tshark";
        return false;
    }
    char Line[256];
    int Rows = 0;
    while (std::fgets(Line, sizeof Line, Pipe)) {
        unsigned long Ssrc = 0, Timestamp = 0, Duration = 0;
        int Event = 0, End = 0;
        // The SSRC comes as hexadecimal (0x...), the rest as decimal.
        if (std::sscanf(Line, "%lx,%lu,%d,%lu,%d", &Ssrc, &Timestamp, &Event, &Duration, &End) !=
            5) {
            Error = std::string("unexpected tshark row: ") + Line;
            pclose(Pipe);
            return false;
        }
        TEventSeen& Seen = Events[{static_cast<std::uint32_t>(Ssrc),
                                   static_cast<std::uint32_t>(Timestamp), Event}];
        // An event spans several packets sharing one key: keep the longest duration seen, and mark
        // it ended if any packet had the end bit.
        Seen.Duration = std::max(Seen.Duration, static_cast<std::uint32_t>(Duration));
        Seen.Ended = Seen.Ended || End != 0;
        ++Rows;
    }
    const int Status = pclose(Pipe);
    // A non-zero exit or no rows at all fails the comparison rather than letting an empty map
    // compare equal to nothing.
    if (Status != 0 || Rows == 0) {
        Error = "tshark gave no telephone-event (exit status " + std::to_string(Status) + ")";
        return false;
    }
    return true;
}

struct TsharkCase {
    const char* Name;
    CaptureFormat Format;
    CaptureLink Link;
    bool Ipv6;
    int FragmentMtu, SsrcChangePacket, JitterUs;
};

TEST(CaptureTshark, EveryTelephoneEventAgrees) {
    if (!TsharkInstalled())
        GTEST_SKIP() << "tshark is not installed";
    // The cases cover both file formats, four link types, IPv6 with fragments, a forced SSRC
    // change, and timing jitter.
    const TsharkCase Cases[] = {
        {"pcap ethernet", CaptureFormat::Pcap, CaptureLink::Ethernet, false, 0, -1, 0},
        {"pcapng sll2 ipv6 fragments", CaptureFormat::Pcapng, CaptureLink::LinuxSll2, true, 400, -1,
         0},
        {"pcap raw restart", CaptureFormat::Pcap, CaptureLink::RawIp, false, 0, 30, 0},
        {"pcapng loopback jitter", CaptureFormat::Pcapng, CaptureLink::Loopback, false, 0, -1,
         45000},
    };
    dialgen::RecordingSpec Recording;
    Recording.Digits = "5";
    Recording.Kinds = "T";
    const std::vector<std::int16_t> Audio = dialgen::MakeRecording(Recording);
    for (const TsharkCase& C : Cases) {
        dialgen::CaptureSpec Spec;
        Spec.Audio = Audio;
        Spec.Format = C.Format;
        Spec.Link = C.Link;
        Spec.Ipv6 = C.Ipv6;
        Spec.FragmentMtu = C.FragmentMtu;
        Spec.SsrcChangePacket = C.SsrcChangePacket;
        Spec.JitterUs = C.JitterUs;
        Spec.Events = {{'1', 100, 120, 10, true},    {'*', 300, 60, 3, false, 1},
                       {'#', 500, 200, 20, true, 0}, {'A', 800, 100, 0, true, 5},
                       {'D', 1000, 80, 7, false},    {'0', 1150, 40, 63, true}};
        // The case name, spaces included, becomes part of the path; the command quotes the path.
        const std::string Path = ::testing::TempDir() + "orvane_tshark_" + C.Name +
                                 (C.Format == CaptureFormat::Pcapng ? ".pcapng" : ".pcap");
        std::string Error;
        ASSERT_TRUE(dialgen::WriteCapture(Path, Spec, Error)) << Error;

        TCaptureResult Result;
        ASSERT_TRUE(TCaptureReader().Read(Path, Result)) << C.Name << ": " << Result.Error;
        TEvents Ours;
        for (const TRtpStreamResult& S : Result.Streams)
            for (const TTelephoneEvent& E : S.Events)
                Ours[{E.Ssrc, E.RtpTimestamp, E.Event}] = {
                    static_cast<std::uint32_t>(E.DurationMs * ClockRateHz / MsPerSecond + 0.5),
                    E.Ended};
        TEvents Theirs;
        ASSERT_TRUE(TsharkEvents(Path, Theirs, Error)) << C.Name << ": " << Error;
        // Each written event must appear as exactly one key in our map.
        EXPECT_EQ(Ours.size(), Spec.Events.size()) << C.Name;
        EXPECT_EQ(Ours, Theirs) << C.Name;
        // Repeats the map check one event at a time so a failure names the exact event that
        // disagrees.
        for (const auto& [Key, Seen] : Theirs) {
            const auto It = Ours.find(Key);
            EXPECT_TRUE(It != Ours.end() && It->second == Seen)
                << C.Name << ": tshark's event " << std::get<2>(Key) << " at timestamp "
                << std::get<1>(Key) << " SSRC " << std::get<0>(Key) << " lasting " << Seen.Duration
                << (Seen.Ended ? " (ended)" : "");
        }
    }
}

} // namespace
