// Captures written by dialgen's capture writer, read back.
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The tests that decode tones compare what the detector hears against this string.
constexpr char Dialled[] = "159#";
// No spec sets an SSRC, so this must match the SSRC the capture writer uses by default.
constexpr std::uint32_t Ssrc = 0x5eed1234;
// Converts milliseconds to capture microseconds, e.g. the 20 ms first-packet offset becomes 20000
// us.
constexpr std::int64_t UsPerMs = 1000;

// Makes a recording of tones only ("T") for the dialled digits, with 120 ms tones. Several tests
// compare the stream's sample count against the size of this audio.
std::vector<std::int16_t> DialledAudio() {
    dialgen::RecordingSpec Spec;
    Spec.Digits = Dialled;
    Spec.Kinds = "T";
    Spec.Tone.ToneMs = 120;
    return dialgen::MakeRecording(Spec);
}

// The process id keeps test processes that share the temp directory from overwriting each other's
// files. For example, pid 4242 with "wrap" gives orvane_capture_4242_wrap.pcap under TempDir().
std::string TempPath(const std::string& Name) {
    return ::testing::TempDir() + "orvane_capture_" + std::to_string(::getpid()) + "_" + Name +
           ".pcap";
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function. A failed
// write is reported here, and the Read that follows then fails on the path.
std::string Written(const std::string& Name, const dialgen::CaptureSpec& Spec) {
    const std::string Path = TempPath(Name);
    std::string Error;
    EXPECT_TRUE(dialgen::WriteCapture(Path, Spec, Error)) << Error;
    return Path;
}

// Runs the samples through a fresh detector with the harness's blocking run and joins the detected
// digits into a string, so it compares directly with Dialled.
std::string DigitsHeard(const std::vector<short>& Samples) {
    TDigitDetector Detector(nullptr);
    return harness::DigitsOf(harness::RunBlocking(Detector, Samples).Digits);
}

// One network variant. Lost, Duplicated and Late hold packet indices handed to the writer, and the
// expected counters are their sizes.
struct NetworkCase {
    const char* Name;
    bool ALaw, Ipv6;
    int VlanId, FragmentMtu;
    std::vector<int> Lost, Duplicated, Late;
};

TEST(CaptureReader, ReadsTheCallThroughEveryNetwork) {
    const NetworkCase Cases[] = {
        {"plain mu-law", false, false, 0, 0, {}, {}, {}},
        {"a-law", true, false, 0, 0, {}, {}, {}},
        {"ipv6", false, true, 0, 0, {}, {}, {}},
        {"vlan", false, false, 42, 0, {}, {}, {}},
        {"fragmented invite", false, false, 0, 300, {}, {}, {}},
        {"loss", false, false, 0, 0, {3, 10, 11}, {}, {}},
        {"duplicates", false, false, 0, 0, {}, {4, 30, 60}, {}},
        {"reordered", false, false, 0, 0, {}, {}, {2, 35, 50, 70}},
        {"everything", true, true, 7, 0, {5}, {40}, {45}},
    };
    // Built once and copied into every spec, so every case compares against the same sample count.
    const std::vector<std::int16_t> Audio = DialledAudio();
    for (const NetworkCase& C : Cases) {
        dialgen::CaptureSpec Spec;
        Spec.Audio = Audio;
        Spec.ALaw = C.ALaw;
        Spec.Ipv6 = C.Ipv6;
        Spec.VlanId = C.VlanId;
        Spec.FragmentMtu = C.FragmentMtu;
        Spec.LostPackets = C.Lost;
        Spec.DuplicatedPackets = C.Duplicated;
        Spec.LatePackets = C.Late;
        TCaptureResult Result;
        // Every case writes to the same "network" file; each is read back before the next case
        // overwrites it.
        ASSERT_TRUE(TCaptureReader().Read(Written("network", Spec), Result))
            << C.Name << ": " << Result.Error;
        ASSERT_EQ(Result.Calls.size(), 1u) << C.Name;
        EXPECT_EQ(Result.Calls[0].CallId, Spec.CallId) << C.Name;
        EXPECT_NE(Result.Calls[0].From.find("alice"), std::string::npos) << C.Name;
        EXPECT_NE(Result.Calls[0].To.find("bob"), std::string::npos) << C.Name;
        ASSERT_EQ(Result.Streams.size(), 1u) << C.Name;
        const TRtpStreamResult& S = Result.Streams[0];
        EXPECT_EQ(S.Ssrc, Ssrc) << C.Name;
        EXPECT_EQ(S.PayloadType, C.ALaw ? 8 : 0) << C.Name;
        EXPECT_EQ(S.Codec, C.ALaw ? "PCMA" : "PCMU") << C.Name;
        EXPECT_EQ(S.TelephoneEventPayloadType, 101) << C.Name;
        EXPECT_EQ(S.CallId, Spec.CallId) << C.Name;
        EXPECT_EQ(S.Source.Address, C.Ipv6 ? "2001:db8::10" : "192.0.2.10") << C.Name;
        EXPECT_EQ(S.Destination.Port, 50000) << C.Name;
        // For example, "loss" drops packets 3, 10 and 11, so Lost must be 3. Late packets are not
        // expected to count as lost.
        EXPECT_EQ(S.Lost, static_cast<int>(C.Lost.size())) << C.Name;
        EXPECT_EQ(S.Duplicates, static_cast<int>(C.Duplicated.size())) << C.Name;
        // Length must match even with loss, duplicates or reordering: lost packets are filled in
        // (see LostPacketsBecomeSilence) and duplicates add nothing.
        EXPECT_EQ(S.Samples.size(), Audio.size()) << C.Name;
        EXPECT_EQ(S.FirstRelativeUs, 20 * UsPerMs) << C.Name;
        // The first RTP packet sits 20 ms after the capture start, so FirstUs is StartUs + 20000.
        EXPECT_EQ(S.FirstUs, Spec.StartUs + 20 * UsPerMs) << C.Name;
        EXPECT_EQ(DigitsHeard(S.Samples), Dialled) << C.Name;
        // gtest builds the streamed message only on failure, so Notes[0] is read only when Notes
        // is non-empty.
        EXPECT_TRUE(Result.Notes.empty()) << C.Name << ": " << Result.Notes[0];
    }
}

TEST(CaptureReader, AFirstPacketThatComesLateAcrossTheWrap) {
    // Sequence 65535 arrives after 0: the stream's numbers, extended from
    // its first arrival, go below zero (a fuzzer finding: the reader
    // indexed its memory of released numbers with them).
    dialgen::CaptureSpec Spec;
    Spec.Audio = DialledAudio();
    Spec.FirstSequence = 65535;
    Spec.LatePackets = {0};
    TCaptureResult Result;
    ASSERT_TRUE(TCaptureReader().Read(Written("wrap", Spec), Result)) << Result.Error;
    ASSERT_EQ(Result.Streams.size(), 1u);
    const TRtpStreamResult& S = Result.Streams[0];
    // All three counters must sum to zero: the late first packet is put back in order without
    // being reported.
    EXPECT_EQ(S.Lost + S.Duplicates + S.Late, 0);
    EXPECT_EQ(S.Samples.size(), Spec.Audio.size());
    EXPECT_EQ(DigitsHeard(S.Samples), Dialled);
}

TEST(CaptureReader, LostPacketsBecomeSilence) {
    dialgen::CaptureSpec Spec;
    Spec.Audio = DialledAudio();
    Spec.LostPackets = {50};
    TCaptureResult Result;
    ASSERT_TRUE(TCaptureReader().Read(Written("silence", Spec), Result)) << Result.Error;
    const std::vector<short>& Samples = Result.Streams.at(0).Samples;
    // Packet 50 holds samples 8000 to 8159 (160 samples per packet), and every one must be zero.
    // ASSERT stops at the first bad sample instead of reporting 160 failures.
    for (int I = 50 * 160; I < 51 * 160; ++I)
        ASSERT_EQ(Samples[I], 0) << I;
}

TEST(CaptureReader, TelephoneEventsAsWritten) {
    dialgen::CaptureSpec Spec;
    Spec.Audio = DialledAudio();
    // Each entry is read by the checks below as digit, start ms, duration ms, volume, marker.
    Spec.Events = {{'1', 500, 120, 10, true},
                   {'#', 900, 100, 7, false},
                   {'D', 1400, 60, 20, true},
                   {'0', 1800, 200, 0, false}};
    TCaptureResult Result;
    ASSERT_TRUE(TCaptureReader().Read(Written("events", Spec), Result)) << Result.Error;
    ASSERT_EQ(Result.Streams.size(), 1u);
    const TRtpStreamResult& S = Result.Streams[0];
    EXPECT_EQ(S.Samples.size(), Spec.Audio.size());
    EXPECT_EQ(S.Lost, 0);
    ASSERT_EQ(S.Events.size(), Spec.Events.size());
    for (size_t I = 0; I < Spec.Events.size(); ++I) {
        const dialgen::CaptureEvent& W = Spec.Events[I];
        const TTelephoneEvent& E = S.Events[I];
        EXPECT_EQ(E.Digit, W.Digit) << I;
        EXPECT_DOUBLE_EQ(E.StartMs, W.StartMs) << I;
        EXPECT_DOUBLE_EQ(E.DurationMs, W.DurationMs) << I;
        EXPECT_EQ(E.Volume, W.Volume) << I;
        EXPECT_TRUE(E.Ended) << I;
        // Every event is expected to end and to carry three end packets, whatever its spec.
        EXPECT_EQ(E.EndPackets, 3) << I;
        EXPECT_EQ(E.StartedWithMarker, W.Marker) << I;
        // The event's first packet is StartMs after the 20 ms stream start. For '1' at 500 ms that
        // is StartUs + 520000 us.
        EXPECT_EQ(E.FirstPacketUs, Spec.StartUs + (20 + W.StartMs) * UsPerMs) << I;
    }
    EXPECT_TRUE(Result.Notes.empty()) << Result.Notes[0];
}

TEST(CaptureReader, InfoDigits) {
    dialgen::CaptureSpec Spec;
    Spec.Audio = DialledAudio();
    Spec.InfoDigits = "42*";
    Spec.InfoDurationMs = 250;
    TCaptureResult Result;
    ASSERT_TRUE(TCaptureReader().Read(Written("info", Spec), Result)) << Result.Error;
    ASSERT_EQ(Result.InfoDigits.size(), 3u);
    for (size_t I = 0; I < 3; ++I) {
        EXPECT_EQ(Result.InfoDigits[I].Digit, Spec.InfoDigits[I]);
        EXPECT_EQ(Result.InfoDigits[I].DurationMs, 250);
        EXPECT_EQ(Result.InfoDigits[I].CallId, Spec.CallId);
        // Relative times expected 100 ms apart: 130000 us, 230000 us and 330000 us for '4', '2'
        // and '*'.
        EXPECT_EQ(Result.InfoDigits[I].RelativeUs,
                  (20 + 110 + 100 * static_cast<int>(I)) * UsPerMs);
    }
}

// Without SIP there is no payload-type map from SDP, so the codec must come from static payload
// type 0 alone, and no call id can be attached.
TEST(CaptureReader, StaticPayloadTypeWithoutSip) {
    dialgen::CaptureSpec Spec;
    Spec.Audio = DialledAudio();
    Spec.WithSip = false;
    TCaptureResult Result;
    ASSERT_TRUE(TCaptureReader().Read(Written("nosip", Spec), Result)) << Result.Error;
    EXPECT_TRUE(Result.Calls.empty());
    ASSERT_EQ(Result.Streams.size(), 1u);
    EXPECT_EQ(Result.Streams[0].Codec, "PCMU");
    EXPECT_TRUE(Result.Streams[0].CallId.empty());
    EXPECT_EQ(DigitsHeard(Result.Streams[0].Samples), Dialled);
}

struct BrokenCase {
    const char* Name;
    const char* Expected; // in the error
};

// Every broken input must make Read return false with the expected phrase in Error. Only the
// truncated file keeps the streams read before the cut.
TEST(CaptureReader, BrokenFilesGiveAMessage) {
    dialgen::CaptureSpec Whole;
    Whole.Audio = DialledAudio();
    const std::string WholePath = Written("whole", Whole);
    std::ifstream In(WholePath, std::ios::binary);
    // The whole valid capture is loaded so the truncated case can take a prefix of it.
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());

    auto Write = [](const std::string& Name, const std::string& Contents) {
        const std::string Path = TempPath(Name);
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is handed to the reader.
        std::ofstream(Path, std::ios::binary) << Contents;
        return Path;
    };
    dialgen::CaptureSpec SipOnly;
    // This spec sets no audio; its case expects the reader to report that it found no RTP stream.
    const std::string NoRtp = Written("nortp", SipOnly);

    struct {
        const char* Name;
        std::string Path;
        const char* Expected;
        bool StreamsKept;
    } Cases[] = {
        {"garbage", Write("garbage", std::string(300, 'x')), "not a readable pcap", false},
        {"empty", Write("empty", ""), "not a readable pcap", false},
        {"missing", TempPath("does-not-exist"), "not a readable pcap", false},
        {"truncated", Write("truncated", Bytes.substr(0, Bytes.size() * 2 / 3 + 5)),
         "ends in the middle", true},
        {"no rtp", NoRtp, "no RTP stream", false},
    };
    for (const auto& C : Cases) {
        TCaptureResult Result;
        EXPECT_FALSE(TCaptureReader().Read(C.Path, Result)) << C.Name;
        EXPECT_NE(Result.Error.find(C.Expected), std::string::npos)
            << C.Name << ": " << Result.Error;
        // Compares whether any stream came back with whether the case expects streams kept.
        EXPECT_EQ(!Result.Streams.empty(), C.StreamsKept) << C.Name;
    }
}

} // namespace
