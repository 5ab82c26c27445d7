// Live decoding: a virtual input plays a dialgen recording; decoding it as
// it is recorded gives the same log as decoding the file.
#include "LiveDecode.h"
#include "DetectLogic.h"

#include "DialSynth.h"
#include "mm/VirtualWaveDevice.h"
#include "rtl/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> DecodeFile(const std::string& Path) {
    std::vector<std::string> Log;
    TDetectLogic Logic(
        nullptr, [&](const std::string& Line) { Log.push_back(Line); }, nullptr);
    std::string Reason;
    EXPECT_TRUE(Logic.Open(Path, Reason)) << Reason;
    const auto Start = std::chrono::steady_clock::now();
    while (Logic.IsDetecting() &&
           std::chrono::steady_clock::now() - Start < std::chrono::seconds(120))
        CheckSynchronize(20);
    return Log;
}

// Plays the recording at Path through a virtual input and decodes it as it
// is recorded; returns the log.
std::vector<std::string> DecodeLive(const std::string& Path, std::size_t SampleCount,
                                    TReception Reception = rcClassic) {
    std::vector<std::string> Log;
    auto Device = AddVirtualWaveInputFromFile("line", Path, TWavePacing::AsFastAsPossible);
    TLiveDecode Decoder(nullptr, [&](const std::string& Line) { Log.push_back(Line); });
    Decoder.DigitDetector1->SetReception(Reception);
    Decoder.SetSampleLimit(static_cast<std::int64_t>(SampleCount));
    std::string Reason;
    EXPECT_TRUE(Decoder.Start(static_cast<int>(Device->GetId()), Reason)) << Reason;
    const auto Start = std::chrono::steady_clock::now();
    while (Decoder.IsDetecting() &&
           std::chrono::steady_clock::now() - Start < std::chrono::seconds(120)) {
        Decoder.Pump(20);
        CheckSynchronize(0);
    }
    EXPECT_FALSE(Decoder.IsDetecting());
    return Log;
}

struct TDialled {
    const char* Digits;
    const char* Kinds; // T tone, P pulse
};

void PrintTo(const TDialled& Dialled, std::ostream* Out) {
    *Out << Dialled.Digits << " " << Dialled.Kinds;
}

class LiveDecode : public ::testing::TestWithParam<TDialled> {};

TEST_P(LiveDecode, GivesTheDigitsAndTimesOfTheFile) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = GetParam().Digits;
    Spec.Kinds = GetParam().Kinds;
    Spec.Line.LeadMs = 3000;
    const std::vector<std::int16_t> Samples = dialgen::MakeRecording(Spec);
    const std::string Path = (std::filesystem::temp_directory_path() /
                              ("orvane-live-" + std::to_string(::getpid()) + ".raw"))
                                 .string();
    std::string Error;
    ASSERT_TRUE(dialgen::WriteRaw(Path, Samples, Error)) << Error;

    const std::vector<std::string> FromFile = DecodeFile(Path);
    ASSERT_GE(FromFile.size(), 3u);

    const std::vector<std::string> Live = DecodeLive(Path, Samples.size());
    std::filesystem::remove(Path);
    // The same digits of the same kinds. The times match exactly when the
    // detector gets the same buffers as from the file (10 s each); a slower
    // run (under a sanitizer) hands it shorter ones while recording, and the
    // tone analysis windows then start elsewhere, moving a time by up to a
    // window or two.
    ASSERT_EQ(Live.size(), FromFile.size());
    for (std::size_t I = 0; I < Live.size(); ++I) {
        const std::size_t At = FromFile[I].find(",  at:");
        if (At == std::string::npos) {
            EXPECT_EQ(Live[I], FromFile[I]);
            continue;
        }
        EXPECT_EQ(Live[I].substr(0, 1), FromFile[I].substr(0, 1)) << "digit";
        EXPECT_EQ(Live[I].substr(Live[I].find(", type=")),
                  FromFile[I].substr(FromFile[I].find(", type=")));
        const int LiveMs = std::stoi(Live[I].substr(Live[I].find(",  at:") + 6));
        const int FileMs = std::stoi(FromFile[I].substr(At + 6));
        EXPECT_NEAR(LiveMs, FileMs, 50) << Live[I] << " / " << FromFile[I];
    }
    EXPECT_EQ(FromFile.back(), std::string(TDetectLogic::NumberLinePrefix) + GetParam().Digits);
}

INSTANTIATE_TEST_SUITE_P(Recordings, LiveDecode,
                         ::testing::Values(TDialled{"0815", "TPTP"}, TDialled{"5551234", "TTTTTTT"},
                                           TDialled{"9#7*3", "PTPTP"}),
                         [](const ::testing::TestParamInfo<TDialled>& Info) {
                             std::string Name = Info.param.Digits;
                             for (char& C : Name)
                                 C = C == '#' ? 'H' : C == '*' ? 'S' : C;
                             return "Dialled" + Name;
                         });

// Tones at -32 dBFS are under the classic detector's floor; the wide
// envelope hears them on a live line as on a file.
TEST(LiveDecodeReception, WideHearsQuietTonesLive) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "369";
    Spec.Kinds = "TTT";
    Spec.Tone.LowLevelDb = -32;
    Spec.Tone.HighLevelDb = -32;
    Spec.Line.LeadMs = 3000;
    const std::vector<std::int16_t> Samples = dialgen::MakeRecording(Spec);
    const std::string Path = (std::filesystem::temp_directory_path() /
                              ("orvane-live-wide-" + std::to_string(::getpid()) + ".raw"))
                                 .string();
    std::string Error;
    ASSERT_TRUE(dialgen::WriteRaw(Path, Samples, Error)) << Error;
    for (TReception Reception : {rcClassic, rcWide}) {
        const std::vector<std::string> Log = DecodeLive(Path, Samples.size(), Reception);
        ASSERT_FALSE(Log.empty());
        EXPECT_EQ(Log.back(),
                  std::string(TDetectLogic::NumberLinePrefix) + (Reception == rcWide ? "369" : ""))
            << Reception;
    }
    std::filesystem::remove(Path);
}

TEST(LiveDecodeDevices, UnknownDeviceIsRefused) {
    EXPECT_EQ(TLiveDecode::FindInputDevice("no-such-pcm-anywhere"), -1);
    EXPECT_EQ(TLiveDecode::FindInputDevice("999"), -1);
}

} // namespace
