// A capture's digits side by side, and decodedialing --cli on a capture.
#include "CaptureDecoding.h"
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "DialSynth.h"
#include "ShellCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string TempPath(const std::string& Name) {
    return ::testing::TempDir() + "orvane_capture_decoding_" + Name + ".pcap";
}

// "159#" as tones, "15" as events too (sent twice), "9" also as INFO.
dialgen::CaptureSpec Call() {
    dialgen::RecordingSpec Audio;
    Audio.Digits = "159#";
    Audio.Kinds = "T";
    Audio.Tone.ToneMs = 120;
    dialgen::CaptureSpec Spec;
    Spec.Audio = dialgen::MakeRecording(Audio);
    return Spec;
}

TEST(CaptureDecoding, PutsTheInBandDigitsOfEveryStreamSideBySide) {
    const std::string Path = TempPath("call");
    std::string Error;
    ASSERT_TRUE(dialgen::WriteCapture(Path, Call(), Error)) << Error;
    EXPECT_TRUE(CaptureDecoding::IsCapture(Path));
    CaptureDecoding::TDecodedCapture Decoded;
    ASSERT_TRUE(CaptureDecoding::Decode(Path, rcClassic, false, Decoded)) << Decoded.Capture.Error;
    const auto& Streams = Decoded.Streams;
    ASSERT_EQ(Streams.size(), Decoded.Capture.Streams.size());
    EXPECT_TRUE(Decoded.Capture.Streams.at(0).Samples.empty());
    std::string Heard;
    for (const auto& M : Streams.at(0).Matches) {
        EXPECT_EQ(M.Kind, DigitComparison::mkInBandOnly);
        Heard += M.Digits.front().Digit;
    }
    EXPECT_EQ(Heard, "159#");

    // The same call with "1" and "5" also sent as events where the tones
    // are, and a "7" as an event no tone goes with.
    dialgen::CaptureSpec Both = Call();
    const auto& InBand = Streams.at(0).InBand;
    ASSERT_GE(InBand.size(), 2u);
    Both.Events = {{'1', static_cast<int>(InBand[0].TimeTicks) - 20},
                   {'5', static_cast<int>(InBand[1].TimeTicks) - 20},
                   {'7', static_cast<int>(InBand.back().TimeTicks) + 1000}};
    const std::string Twice = TempPath("twice");
    ASSERT_TRUE(dialgen::WriteCapture(Twice, Both, Error)) << Error;
    CaptureDecoding::TDecodedCapture Again;
    ASSERT_TRUE(CaptureDecoding::Decode(Twice, rcClassic, false, Again)) << Again.Capture.Error;
    std::vector<std::string> Kinds;
    for (const auto& M : Again.Streams.at(0).Matches)
        Kinds.push_back(std::string(DigitComparison::KindName(M.Kind)) + " " +
                        M.Digits.front().Digit);
    EXPECT_EQ(Kinds, (std::vector<std::string>{"sent twice 1", "sent twice 5", "in-band only 9",
                                               "in-band only #", "event only 7"}));
    std::remove(Twice.c_str());

    std::string Out, Err;
    EXPECT_EQ(ShellCommand::Run(std::string(DECODEDIALING_PATH) + " --cli " + Path, TempPath("sh"),
                                Out, Err),
              0)
        << Err;
    EXPECT_NE(Out.find("stream 1  "), std::string::npos) << Out;
    EXPECT_NE(Out.find("in-band only:  in-band 1 at "), std::string::npos) << Out;
    std::remove(Path.c_str());
}

} // namespace
