// A capture's digits side by side, and decodedialing --cli on a capture.
#include "CaptureDecoding.h"
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "DialSynth.h"
#include "ShellCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each test runs in a process of its own, side by side with the others: the
// process id keeps their files apart.
std::string TempPath(const std::string& Name) {
    // The name joins gtest's temp folder, a fixed prefix, the pid and Name, and always ends in
    // ".pcap", so TempPath("picture") + ".png" later ends in ".pcap.png".
    return ::testing::TempDir() + "orvane_capture_decoding_" + std::to_string(::getpid()) + "_" +
           Name + ".pcap";
}

// "159#" as tones, "15" as events too (sent twice), "9" also as INFO.
dialgen::CaptureSpec Call() {
    dialgen::RecordingSpec Audio;
    Audio.Digits = "159#";
    Audio.Kinds = "T";
    Audio.Tone.ToneMs = 120;
    dialgen::CaptureSpec Spec;
    // Only the audio is set here; callers add events, INFO digits or codec changes on their own
    // copy of the returned spec.
    Spec.Audio = dialgen::MakeRecording(Audio);
    return Spec;
}

// Writes the tone-only call, decodes it with classic reception, and requires every match of the
// first stream to be in-band only, the digits spelling "159#" in order; the same call is then
// written again with events to see each other match kind.
TEST(CaptureDecoding, PutsTheInBandDigitsOfEveryStreamSideBySide) {
    const std::string Path = TempPath("call");
    std::string Error;
    ASSERT_TRUE(dialgen::WriteCapture(Path, Call(), Error)) << Error;
    EXPECT_TRUE(CaptureDecoding::IsCapture(Path));
    CaptureDecoding::TDecodedCapture Decoded;
    // The third argument is false here and Samples comes back empty (checked below); the timestamp
    // test passes true and compares Samples.
    ASSERT_TRUE(CaptureDecoding::Decode(Path, rcClassic, false, Decoded)) << Decoded.Capture.Error;
    const auto& Streams = Decoded.Streams;
    // One decoded entry per stream the reader found, so index 0 means the same stream in both
    // vectors.
    ASSERT_EQ(Streams.size(), Decoded.Capture.Streams.size());
    EXPECT_TRUE(Decoded.Capture.Streams.at(0).Samples.empty());
    std::string Heard;
    for (const auto& M : Streams.at(0).Matches) {
        EXPECT_EQ(M.Kind, DigitComparison::mkInBandOnly);
        // Only the first digit of each match is taken; a "sent twice" match holds more than one
        // carried digit.
        Heard += M.Digits.front().Digit;
    }
    EXPECT_EQ(Heard, "159#");

    // The same call with "1" and "5" also sent as events where the tones
    // are, and a "7" as an event no tone goes with.
    dialgen::CaptureSpec Both = Call();
    const auto& InBand = Streams.at(0).InBand;
    ASSERT_GE(InBand.size(), 2u);
    // Each of the first two events starts 20 below the time the decoder gave its tone, close
    // enough to be paired with it as "sent twice"; the 7 starts 1000 after the last tone, with no
    // tone near it, so it stays "event only".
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
    // Matches come in time order: the 7, placed after the last tone, is last.
    EXPECT_EQ(Kinds, (std::vector<std::string>{"sent twice 1", "sent twice 5", "in-band only 9",
                                               "in-band only #", "event only 7"}));
    // Only the second capture is removed here; Path is still read by the program run below.
    std::remove(Twice.c_str());

    std::string Out, Err;
    // Runs the built decodedialing, its path given by the build as DECODEDIALING_PATH, on the
    // first capture; TempPath("sh") is handed to ShellCommand::Run with the command, and exit
    // status 0 is required.
    EXPECT_EQ(ShellCommand::Run(std::string(DECODEDIALING_PATH) + " --cli " + Path, TempPath("sh"),
                                Out, Err),
              0)
        << Err;
    // Only fragments of the text report are checked: a stream heading and the in-band-only line of
    // the 1.
    EXPECT_NE(Out.find("stream 1  "), std::string::npos) << Out;
    EXPECT_NE(Out.find("in-band only:  in-band 1 at "), std::string::npos) << Out;
    std::remove(Path.c_str());
}

TEST(CaptureDecoding, TimesSurviveLostPacketsAndLongGaps) {
    // "1" and "2" 26 seconds apart; what lies between is lost: a gap of
    // 0.5 s is filled with silence, one of 25 s partly skipped. Either way
    // the digits and their times are those of the whole stream.
    dialgen::RecordingSpec Audio;
    Audio.Digits = "12";
    Audio.Kinds = "T";
    // 26 s of pause between the two tones leaves room for both gaps below to fall between the
    // digits.
    Audio.Tone.PauseMs = 26000;
    dialgen::CaptureSpec Spec;
    Spec.Audio = dialgen::MakeRecording(Audio);
    // Writes S, decodes it, deletes the file and returns the in-band digits as "digit@ticks "
    // text, so two captures compare as plain strings.
    auto Heard = [](const dialgen::CaptureSpec& S, const std::string& Name) {
        const std::string Path = TempPath(Name);
        std::string Error;
        EXPECT_TRUE(dialgen::WriteCapture(Path, S, Error)) << Error;
        CaptureDecoding::TDecodedCapture Decoded;
        EXPECT_TRUE(CaptureDecoding::Decode(Path, rcClassic, false, Decoded))
            << Decoded.Capture.Error;
        std::remove(Path.c_str());
        std::string Text;
        for (const auto& D : Decoded.Streams.at(0).InBand)
            Text += std::string(1, D.Digit) + "@" + std::to_string(D.TimeTicks) + " ";
        return Text;
    };
    const std::string Whole = Heard(Spec, "gapless");
    // Only the length is compared with "1@480 2@26576 ": two digits, the first time three digits
    // long and the second five, while the exact ticks stay free.
    EXPECT_EQ(Whole.size(), std::string("1@480 2@26576 ").size()) << Whole;
    // At 20 ms a packet (five to a 100 ms key, as the next test says), packets 100 to 125 are 26
    // packets, about 0.5 s, and 50 to 1300 are 1251 packets, about 25 s.
    for (const auto& [FirstLost, LastLost] : {std::pair{100, 125}, std::pair{50, 1300}}) {
        dialgen::CaptureSpec Gap = Spec;
        for (int P = FirstLost; P <= LastLost; ++P)
            Gap.LostPackets.push_back(P);
        // Each gap must give exactly the gapless text: same digits, same times.
        EXPECT_EQ(Heard(Gap, "gap"), Whole) << FirstLost << "-" << LastLost;
    }
}

TEST(CaptureDecoding, LossUpToFivePercentNeverCostsOrSplitsADigit) {
    // Random loss of 1 to 5 % of the packets, several patterns each, over
    // twelve keys of 100 ms (five packets): every key is heard once.
    dialgen::RecordingSpec Audio;
    Audio.Digits = "0123456789*#";
    Audio.Kinds = "T";
    dialgen::CaptureSpec Spec;
    Spec.Audio = dialgen::MakeRecording(Audio);
    // One packet per 160 samples; integer division drops a trailing partial packet from the count.
    const int Packets = static_cast<int>(Spec.Audio.size() / 160);
    // A fixed seed gives the same loss patterns every run, so a failing pattern can be repeated.
    std::mt19937 Random(4733);
    for (int Percent = 1; Percent <= 5; ++Percent)
        for (int Pattern = 0; Pattern < 4; ++Pattern) {
            dialgen::CaptureSpec Lossy = Spec;
            std::vector<int> All(static_cast<size_t>(Packets));
            std::iota(All.begin(), All.end(), 0);
            std::shuffle(All.begin(), All.end(), Random);
            // The first Percent % of a shuffled list of all packet indexes, rounded down: with 300
            // packets and 3 %, 9 packets are lost.
            Lossy.LostPackets.assign(All.begin(), All.begin() + Packets * Percent / 100);
            const std::string Path = TempPath("lossy");
            std::string Error;
            ASSERT_TRUE(dialgen::WriteCapture(Path, Lossy, Error)) << Error;
            // The same lossy file is decoded with both receptions.
            for (TReception Reception : {rcClassic, rcWide}) {
                CaptureDecoding::TDecodedCapture Decoded;
                ASSERT_TRUE(CaptureDecoding::Decode(Path, Reception, false, Decoded));
                std::string Heard;
                for (const auto& D : Decoded.Streams.at(0).InBand)
                    Heard += D.Digit;
                // Exact equality catches both a lost key (too few digits) and a split one (a digit
                // twice).
                EXPECT_EQ(Heard, Audio.Digits) << Percent << "% pattern " << Pattern
                                               << (Reception == rcWide ? " wide" : " classic");
            }
            std::remove(Path.c_str());
        }
}

TEST(CaptureDecoding, EveryCodecTheWriterEncodesIsHeard) {
    // G.722 and Opus run at 16 and 48 kHz and are brought to 8000 Hz; the
    // others are narrowband. Events ride on each codec's RTP clock.
    const struct {
        const char* Codec;
        int PayloadType;
    } Cases[] = {{"PCMU", 0}, {"PCMA", 8}, {"G722", 9}, {"G726-32", 96}, {"GSM", 3}, {"opus", 111}};
    for (const auto& C : Cases) {
        dialgen::CaptureSpec Spec = Call();
        Spec.Codec = C.Codec;
        // One event, '7' at 2000 ms for 100 ms with volume 10 and the marker set (the field order
        // ExpectEvents in the inputs tests reads).
        Spec.Events = {{'7', 2000, 100, 10, true}};
        const std::string Path = TempPath(std::string("codec_") + C.Codec);
        std::string Error;
        ASSERT_TRUE(dialgen::WriteCapture(Path, Spec, Error)) << C.Codec << ": " << Error;
        CaptureDecoding::TDecodedCapture Decoded;
        ASSERT_TRUE(CaptureDecoding::Decode(Path, rcClassic, false, Decoded))
            << C.Codec << ": " << Decoded.Capture.Error;
        const TRtpStreamResult& S = Decoded.Capture.Streams.at(0);
        EXPECT_EQ(S.Codec, C.Codec);
        EXPECT_EQ(S.PayloadType, C.PayloadType) << C.Codec;
        // The keys carried in either way: the four tones heard in the decoded audio and the 7 from
        // the event.
        EXPECT_EQ(CaptureDecoding::CarriedKeys(Decoded.Streams.at(0)), "159#7") << C.Codec;
        ASSERT_EQ(S.Events.size(), 1u) << C.Codec;
        // Start and duration come back in ms exactly, so each codec's RTP clock rate must be
        // undone without rounding.
        EXPECT_DOUBLE_EQ(S.Events[0].StartMs, 2000) << C.Codec;
        EXPECT_DOUBLE_EQ(S.Events[0].DurationMs, 100) << C.Codec;
        // gtest builds the message only when the check fails, so Notes[0] is read only when Notes
        // is not empty.
        EXPECT_TRUE(Decoded.Capture.Notes.empty()) << C.Codec << ": " << Decoded.Capture.Notes[0];
        std::remove(Path.c_str());
    }
}

TEST(CaptureDecoding, TimestampsThatCannotBeTrusted) {
    // A clock that leaps an hour part way, and a stream the SDP says is
    // SRTP: the first goes on by the capture's clock, the second is left
    // unread with a note.
    dialgen::CaptureSpec Leap = Call();
    Leap.TimestampLeapPacket = 40;
    // 3600 s at an 8000-tick-a-second clock, which the expected note reports as "3600.0 s".
    Leap.TimestampLeap = 8000u * 3600;
    dialgen::CaptureSpec Srtp = Call();
    Srtp.Srtp = true;
    std::string Error;
    CaptureDecoding::TDecodedCapture Steady, Leapt, Secret;
    const std::string Path = TempPath("untrusted");
    // All three captures share one path; each is decoded before the next write replaces it.
    ASSERT_TRUE(dialgen::WriteCapture(Path, Call(), Error)) << Error;
    // True keeps the decoded samples, so the steady and leapt streams can be compared sample by
    // sample.
    ASSERT_TRUE(CaptureDecoding::Decode(Path, rcClassic, true, Steady));
    ASSERT_TRUE(dialgen::WriteCapture(Path, Leap, Error)) << Error;
    ASSERT_TRUE(CaptureDecoding::Decode(Path, rcClassic, true, Leapt));
    ASSERT_TRUE(dialgen::WriteCapture(Path, Srtp, Error)) << Error;
    ASSERT_TRUE(CaptureDecoding::Decode(Path, rcClassic, true, Secret));
    std::remove(Path.c_str());

    // Equal samples show the leap moved no audio: after the jump packets are placed by arrival
    // time.
    EXPECT_EQ(Leapt.Capture.Streams.at(0).Samples, Steady.Capture.Streams.at(0).Samples);
    ASSERT_EQ(Leapt.Capture.Notes.size(), 1u);
    EXPECT_NE(Leapt.Capture.Notes[0].find("the RTP timestamp jumps by 3600.0 s; placed by arrival"),
              std::string::npos)
        << Leapt.Capture.Notes[0];

    const TRtpStreamResult& S = Secret.Capture.Streams.at(0);
    EXPECT_TRUE(S.Encrypted);
    // The encrypted stream gives no audio, hence no in-band digits either.
    EXPECT_EQ(S.AudioSamples, 0);
    EXPECT_TRUE(Secret.Streams.at(0).InBand.empty());
    ASSERT_EQ(Secret.Capture.Notes.size(), 1u);
    EXPECT_NE(Secret.Capture.Notes[0].find("SRTP (RTP/SAVP): their audio and events are encrypted"),
              std::string::npos)
        << Secret.Capture.Notes[0];
}

// Runs a program on the command line; its exit status, output and errors.
int RunProgram(const std::string& Command, std::string& Out, std::string& Err) {
    // Every call reuses TempPath("shell") as the scratch path for ShellCommand::Run.
    return ShellCommand::Run(Command, TempPath("shell"), Out, Err);
}

TEST(CaptureDecoding, EveryFormatOfTheProgramTellsTheStreams) {
    dialgen::CaptureSpec Spec = Call();
    // The event lasts 30 ms at volume 70; both numbers and both anomalies show up again in the CSV
    // row below.
    Spec.Events = {{'7', 3000, 30, 70, false}}; // short and too quiet: two anomalies
    Spec.InfoDigits = "9";
    const std::string Path = TempPath("formats");
    std::string Error, Out, Err;
    ASSERT_TRUE(dialgen::WriteCapture(Path, Spec, Error)) << Error;
    const std::string Program = std::string(DECODEDIALING_PATH) + " --cli ";

    EXPECT_EQ(RunProgram(Program + "--format number " + Path, Out, Err), 0) << Err;
    // All keys of the capture on one line: the INFO 9, the tones 159#, the event 7.
    EXPECT_EQ(Out, "9159#7\n");

    ASSERT_EQ(RunProgram(Program + "--format json " + Path, Out, Err), 0) << Err;
    // Each fragment must appear somewhere in the JSON; their order is not checked.
    for (const char* Expected :
         {"\"capture\": {\"start\": \"2023-11-14T22:13:20.000Z\"", "\"number\": \"9159#7\"",
          "\"codec\": \"PCMU\"", "\"anomalies\": [\"shorter than 40 ms\", \"volume out of range\"]",
          "\"kind\": \"INFO only\", \"keys\": \"9\"", "\"error\": null}"})
        EXPECT_NE(Out.find(Expected), std::string::npos) << Expected << "\n" << Out;

    ASSERT_EQ(RunProgram(Program + "--format csv --details " + Path, Out, Err), 0) << Err;
    // rfind with position 0 is a prefix test: the header must begin with these columns and may go
    // on with more.
    const std::string Header = Out.substr(0, Out.find('\n'));
    EXPECT_EQ(Header.rfind("file,stream,source,destination,call,time_ms,time,match,carrier,digit,"
                           "duration_ms,volume,anomalies,",
                           0),
              0u)
        << Header;
    // A row per carried digit: four tones, one event, one INFO.
    EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'), 7) << Out;
    // An in-band row leaves duration and volume empty, hence the empty fields after the digit.
    EXPECT_NE(Out.find(",in-band only,in-band,5,,,"), std::string::npos) << Out;
    EXPECT_NE(Out.find(",event only,event,7,30,70,shorter than 40 ms; volume out of range"),
              std::string::npos)
        << Out;

    // Picture ends in ".pcap.png", since TempPath appends ".pcap".
    const std::string Picture = TempPath("picture") + ".png";
    ASSERT_EQ(RunProgram(Program + "--format number --plot " + Picture + " " + Path, Out, Err), 0)
        << Err;
    // The per-stream picture takes the --plot path less its last four characters (".png") plus
    // "-stream1.png".
    const std::string StreamPicture = Picture.substr(0, Picture.size() - 4) + "-stream1.png";
    // remove returns 0 only when the file existed, so this both checks that the picture was
    // written and deletes it.
    EXPECT_EQ(std::remove(StreamPicture.c_str()), 0) << StreamPicture;
    std::remove(Path.c_str());
}

TEST(CaptureDecoding, BulkdecodeGivesARowPerStream) {
    const std::string Dir =
        ::testing::TempDir() + "orvane_capture_batch_" + std::to_string(::getpid());
    std::string Error, Out, Err;
    // Removing then creating starts from an empty folder even if an earlier run left one behind.
    ASSERT_EQ(RunProgram("rm -rf " + Dir + " && mkdir " + Dir, Out, Err), 0);
    dialgen::CaptureSpec Right = Call();
    // The number between "call_" and the next "_" is the dialled number bulkdecode compares with
    // what it detects: "159#" matches the call, "1590" in the next file does not.
    ASSERT_TRUE(dialgen::WriteCapture(Dir + "/call_159#_a.pcap", Right, Error)) << Error;
    ASSERT_TRUE(dialgen::WriteCapture(Dir + "/call_1590_b.pcap", Right, Error)) << Error;
    const std::string Bulk = std::string(BULKDECODE_PATH) + " --cli ";

    // One of the two streams mismatches, and the exit status is 1; with only matching files it is
    // 0 (below), and with an empty folder 2.
    EXPECT_EQ(RunProgram(Bulk + "--format csv '" + Dir + "/call_1590_b.pcap' '" + Dir +
                             "/call_159#_a.pcap'",
                         Out, Err),
              1)
        << Err;
    EXPECT_NE(Out.find("file,dialled,detected,match,error,stream,path,call,in_band,events,info\n"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("call_1590_b.pcap,1590,159#,false,,1,192.0.2.10:"), std::string::npos)
        << Out;
    EXPECT_NE(Out.find("call_159#_a.pcap,159#,159#,true,,1,"), std::string::npos) << Out;
    EXPECT_NE(Err.find("bulkdecode: 0 recordings, 2 capture streams: 1 matched, 1 mismatched"),
              std::string::npos)
        << Err;

    // A folder stands for its files, in order of their names.
    EXPECT_EQ(RunProgram(Bulk + Dir, Out, Err), 1) << Err;
    EXPECT_LT(Out.find("call_159#_a  stream 1\n"), Out.find("call_1590_b  stream 1\n ?? 159#"))
        << Out;
    EXPECT_EQ(RunProgram(Bulk + "'" + Dir + "/call_159#_a.pcap'", Out, Err), 0) << Err;
    EXPECT_NE(Out.find("call_159#_a  stream 1\n"), std::string::npos) << Out;
    ASSERT_EQ(RunProgram("mkdir " + Dir + "/empty", Out, Err), 0);
    EXPECT_EQ(RunProgram(Bulk + Dir + "/empty", Out, Err), 2);
    EXPECT_NE(Err.find("the folder " + Dir + "/empty holds no files"), std::string::npos) << Err;
    // Cleanup; its result is not checked.
    RunProgram("rm -rf " + Dir, Out, Err);
}

TEST(CaptureDecoding, TheReadmesWorkedExampleRunsAsShown) {
    // README_PATH is supplied by the build; the file is read into lines.
    std::ifstream Readme(README_PATH);
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(Readme, Line);)
        Lines.push_back(Line);
    const std::string Shown = "/tmp/call_159#_a.pcap";
    // The worked example is the line starting with the dialgen command; the next line must be the
    // decodedialing command, and the lines after it, up to the next "$ " prompt or the closing
    // code fence, are the expected output.
    const auto Dialgen = std::find_if(Lines.begin(), Lines.end(), [](const std::string& L) {
        return L.rfind("$ build/bin/dialgen --digits 159#", 0) == 0;
    });
    ASSERT_NE(Dialgen, Lines.end()) << "no worked example in the README";
    // Both the decode line and at least one output line must exist before they are dereferenced.
    ASSERT_LT(Dialgen + 2, Lines.end());
    const std::string Decode = *(Dialgen + 1);
    ASSERT_EQ(Decode.rfind("$ build/bin/decodedialing --cli ", 0), 0u) << Decode;
    std::string Expected;
    for (auto It = Dialgen + 2; It != Lines.end() && It->rfind("$ ", 0) != 0 && *It != "```"; ++It)
        Expected += *It + "\n";

    // The README's commands, on a file of our own instead of /tmp's.
    const std::string Path = TempPath("readme");
    // Strips the "$ " prompt and the following "build/bin/" prefix, and replaces the first
    // occurrence of the /tmp path with this test's own path.
    auto Here = [&](std::string Command) {
        Command = Command.substr(2);
        Command.replace(0, std::string("build/bin/").size(), "");
        const size_t At = Command.find(Shown);
        if (At != std::string::npos)
            Command.replace(At, Shown.size(), Path);
        return Command;
    };
    std::string Out, Err;
    // DIALGEN_PATH less its trailing "dialgen" is the folder of the built program, put before the
    // rewritten command so the built binary runs.
    ASSERT_EQ(RunProgram(std::string(DIALGEN_PATH)
                                 .substr(0, std::string(DIALGEN_PATH).size() -
                                                std::string("dialgen").size()) +
                             Here(*Dialgen),
                         Out, Err),
              0)
        << Err;
    ASSERT_EQ(RunProgram(std::string(DECODEDIALING_PATH)
                                 .substr(0, std::string(DECODEDIALING_PATH).size() -
                                                std::string("decodedialing").size()) +
                             Here(Decode),
                         Out, Err),
              0)
        << Err;
    // Output must match the README line for line, each line ending in a newline.
    EXPECT_EQ(Out, Expected);
    std::remove(Path.c_str());
}

} // namespace
