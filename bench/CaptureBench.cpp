// Packet captures decoded as decodedialing does (CaptureDecoding::Decode,
// samples not kept): how many times real time one G.711 stream decodes on
// one core, classic and wide; how many short calls are decoded per second;
// the peak memory of decoding a 2-minute and a 20-minute call, which should
// not differ by more than the decoder's own working storage; and how many
// of dialgen's random touch-tone recordings are heard right as recordings
// and as G.711 calls of the same audio.
// Captures are written by dialgen's capture writer into a temporary folder.
#include "CaptureDecoding.h"
#include "CaptureWriter.h"
#include "DialSynth.h"
#include "StreamDecoder.h"
#include "WideCorpus.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int SampleRateHz = 8000;
constexpr char Keys[] = "0123456789*#";

// A call of about Seconds: a touch-tone key every two seconds, each also
// sent as a telephone-event.
dialgen::CaptureSpec Call(int Seconds, std::uint32_t Seed) {
    dialgen::RecordingSpec Audio;
    const int Digits = std::max(1, Seconds / 2);
    for (int I = 0; I < Digits; ++I)
        Audio.Digits += Keys[(I + Seed) % 12];
    Audio.Kinds = std::string(Audio.Digits.size(), 'T');
    Audio.Tone.ToneMs = 100;
    Audio.Tone.PauseMs = 1900;
    Audio.Line.Seed = Seed;
    dialgen::CaptureSpec Spec;
    Spec.Audio = dialgen::MakeRecording(Audio);
    for (int I = 0; I < Digits; I += 4)
        Spec.Events.push_back(
            {Audio.Digits[static_cast<size_t>(I)], 500 + 2000 * I, 100, 10, true});
    return Spec;
}

double Seconds(const std::chrono::steady_clock::time_point& Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// The high-water mark of this process's resident memory, in KB (VmHWM:
// of this program image only, not of the process it was started from).
long HighWaterKilobytes() {
    std::FILE* Status = std::fopen("/proc/self/status", "r");
    if (!Status)
        return -1;
    char Line[256];
    long Kilobytes = -1;
    while (std::fgets(Line, sizeof Line, Status))
        if (std::sscanf(Line, "VmHWM: %ld kB", &Kilobytes) == 1)
            break;
    std::fclose(Status);
    return Kilobytes;
}

// The peak memory of decoding Path in a process of its own (this program
// run again with --decode), in KB; -1 when it failed.
long PeakKilobytesDecoding(const std::string& Self, const std::string& Path) {
    std::FILE* Child = ::popen((Self + " --decode '" + Path + "'").c_str(), "r");
    if (!Child)
        return -1;
    long Kilobytes = -1;
    if (std::fscanf(Child, "%ld", &Kilobytes) != 1)
        Kilobytes = -1;
    return ::pclose(Child) == 0 ? Kilobytes : -1;
}

bool Write(const std::string& Path, const dialgen::CaptureSpec& Spec) {
    std::string Error;
    if (!dialgen::WriteCapture(Path, Spec, Error)) {
        std::fprintf(stderr, "bench_capture: %s\n", Error.c_str());
        return false;
    }
    return true;
}

// Decodes Path Runs times; the seconds of the fastest run.
double Decode(const std::string& Path, TReception Reception, int Runs, int& Streams) {
    double Best = 1e9;
    for (int R = 0; R < Runs; ++R) {
        CaptureDecoding::TDecodedCapture Decoded;
        const auto Start = std::chrono::steady_clock::now();
        CaptureDecoding::Decode(Path, Reception, false, Decoded);
        Best = std::min(Best, Seconds(Start));
        Streams = static_cast<int>(Decoded.Streams.size());
    }
    return Best;
}

// Dialled keys of a run of digits, '.' and '!' left out.
std::string DialledKeys(const std::vector<TDetectLogic::TDetectedDigit>& Digits) {
    std::string Text;
    for (const auto& D : Digits)
        if (D.Digit != '.' && D.Digit != '!')
            Text += D.Digit;
    return Text;
}

// Touch-tone recordings heard right, as recordings and as G.711 calls of the
// same audio.
void Accuracy(const fs::path& Folder, const std::string& Title,
              const std::vector<dialgen::RecordingSpec>& Specs, TReception Reception) {
    int AsRecording = 0, AsCall = 0;
    const std::string Path = (Folder / "accuracy.pcap").string();
    for (const dialgen::RecordingSpec& Spec : Specs) {
        dialgen::CaptureSpec Call;
        Call.Audio = dialgen::MakeRecording(Spec);
        TStreamDecoder Decoder(Reception == rcWide, false);
        Decoder.Feed(Call.Audio.data(), static_cast<std::int64_t>(Call.Audio.size()));
        Decoder.Finish();
        AsRecording += DialledKeys(Decoder.GetDigits()) == Spec.Digits;
        CaptureDecoding::TDecodedCapture Decoded;
        if (Write(Path, Call) && CaptureDecoding::Decode(Path, Reception, false, Decoded) &&
            Decoded.Streams.size() == 1)
            AsCall += DialledKeys(Decoded.Streams[0].InBand) == Spec.Digits;
    }
    const int Count = static_cast<int>(Specs.size());
    std::printf("  %-16s %-8s as recordings %3d of %d right, as G.711 calls %3d of %d\n",
                Title.c_str(), Reception == rcWide ? "wide" : "classic", AsRecording, Count, AsCall,
                Count);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode") {
        CaptureDecoding::TDecodedCapture Decoded;
        const bool Read = CaptureDecoding::Decode(argv[2], rcClassic, false, Decoded);
        std::printf("%ld\n", HighWaterKilobytes());
        return Read ? 0 : 1;
    }
    const std::string Self = fs::canonical("/proc/self/exe").string();
    const fs::path Folder =
        fs::temp_directory_path() / ("bench_capture_" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    int Status = 0;
    int Streams = 0;

    // One long stream: the decoding rate of a single call.
    const int LongSeconds = 600;
    const std::string Long = (Folder / "long.pcap").string();
    if (!Write(Long, Call(LongSeconds, 1)))
        return 1;
    std::printf("== one G.711 stream of %d s (one core)\n", LongSeconds);
    for (TReception Reception : {rcClassic, rcWide}) {
        const double Took = Decode(Long, Reception, 3, Streams);
        std::printf("  %-8s %8.0fx real time  (%.3f s)\n", Reception == rcWide ? "wide" : "classic",
                    LongSeconds / Took, Took);
    }

    // Many short calls: streams per second, whole process of reading each.
    const int ShortCalls = 100, ShortSeconds = 10;
    std::vector<std::string> Shorts;
    for (int I = 0; I < ShortCalls; ++I) {
        Shorts.push_back((Folder / ("short" + std::to_string(I) + ".pcap")).string());
        if (!Write(Shorts.back(), Call(ShortSeconds, static_cast<std::uint32_t>(I))))
            return 1;
    }
    const auto Start = std::chrono::steady_clock::now();
    int Decoded = 0;
    for (const std::string& Path : Shorts) {
        int One = 0;
        Decode(Path, rcClassic, 1, One);
        Decoded += One;
    }
    const double Took = Seconds(Start);
    std::printf("== %d calls of %d s, classic\n  %8.0f streams/s  (%.0fx real time)\n", ShortCalls,
                ShortSeconds, Decoded / Took, Decoded * ShortSeconds / Took);
    if (Decoded != ShortCalls) {
        std::fprintf(stderr, "bench_capture: %d of %d streams found\n", Decoded, ShortCalls);
        Status = 1;
    }

    // Memory: a call and one ten times as long, each decoded in a process
    // of its own.
    const std::string Minutes2 = (Folder / "2min.pcap").string();
    const std::string Minutes20 = (Folder / "20min.pcap").string();
    if (!Write(Minutes2, Call(120, 7)) || !Write(Minutes20, Call(1200, 7)))
        return 1;
    const long Peak2 = PeakKilobytesDecoding(Self, Minutes2);
    const long Peak20 = PeakKilobytesDecoding(Self, Minutes20);
    std::printf("== peak memory of a process decoding a capture, classic\n"
                "  a 2-minute call  %6ld KB  (capture %.1f MB)\n"
                "  a 20-minute call %6ld KB  (capture %.1f MB)\n",
                Peak2, static_cast<double>(fs::file_size(Minutes2)) / 1e6, Peak20,
                static_cast<double>(fs::file_size(Minutes20)) / 1e6);
    if (Peak2 < 0 || Peak20 < 0)
        Status = 1;
    // dialgen's random recordings, all touch-tone, and its wide corpus's
    // tone conditions (quiet, twisted, under speech ...).
    std::vector<dialgen::RecordingSpec> Random, Wide;
    for (int I = 0; I < 100; ++I) {
        Random.push_back(dialgen::RandomSpec(static_cast<std::uint32_t>(5000 + I)));
        Random.back().Kinds = std::string(Random.back().Digits.size(), 'T');
    }
    for (const dialgen::WideCondition& C : dialgen::WideToneConditions(7, 4))
        Wide.push_back(C.Spec);
    std::printf("== touch-tone recordings heard right, as recordings and as G.711 calls\n");
    for (TReception Reception : {rcClassic, rcWide}) {
        Accuracy(Folder, "random", Random, Reception);
        Accuracy(Folder, "wide tone corpus", Wide, Reception);
    }
    fs::remove_all(Folder);
    return Status;
}
