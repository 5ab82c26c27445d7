#include "CaptureDecoding.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace CaptureDecoding {

namespace {

using namespace DigitComparison;

constexpr double MsPerUs = 0.001;

std::string Endpoint(const TCaptureEndpoint& E) {
    return (E.Address.find(':') != std::string::npos ? "[" + E.Address + "]" : E.Address) + ":" +
           std::to_string(E.Port);
}

std::string Milliseconds(double Ms) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.0f", Ms);
    return Text;
}

std::string Describe(const TCarriedDigit& D) {
    std::string Text =
        std::string(CarrierName(D.Carrier)) + " " + D.Digit + " at " + Milliseconds(D.StartMs);
    if (D.DurationMs >= 0)
        Text += " (" + Milliseconds(D.DurationMs) + " ms)";
    return Text;
}

} // namespace

bool IsCapture(const std::string& Path) {
    // Only a regular file is looked into: the first bytes of a pipe, once
    // read, would be gone for the recording reader.
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode))
        return false;
    std::FILE* File = std::fopen(Path.c_str(), "rb");
    if (!File)
        return false;
    unsigned char Magic[4] = {};
    const bool Read = std::fread(Magic, 1, sizeof Magic, File) == sizeof Magic;
    std::fclose(File);
    if (!Read)
        return false;
    static const unsigned char Known[][4] = {
        {0xd4, 0xc3, 0xb2, 0xa1}, {0xa1, 0xb2, 0xc3, 0xd4}, // pcap, microseconds
        {0x4d, 0x3c, 0xb2, 0xa1}, {0xa1, 0xb2, 0x3c, 0x4d}, // pcap, nanoseconds
        {0x0a, 0x0d, 0x0d, 0x0a},                           // pcapng section header
    };
    for (const auto& K : Known)
        if (std::memcmp(Magic, K, sizeof Magic) == 0)
            return true;
    return false;
}

std::vector<TStreamDigits> Decode(const TCaptureResult& Capture, TReception Reception) {
    std::vector<TStreamDigits> Result;
    for (size_t S = 0; S < Capture.Streams.size(); ++S) {
        const TRtpStreamResult& Stream = Capture.Streams[S];
        TStreamDigits Digits;
        Digits.StreamIndex = static_cast<int>(S);
        TDetectLogic Logic(
            nullptr, [](const std::string&) {}, nullptr);
        Logic.DigitDetector1->SetBlocking(true);
        Logic.DigitDetector1->SetIgnorePulseDigits(true);
        Logic.DigitDetector1->SetReception(Reception);
        Logic.GetReader().OpenSamples(Stream.Samples.data(),
                                      static_cast<std::int64_t>(Stream.Samples.size()));
        std::string Reason;
        if (Logic.Start("stream", Reason))
            Logic.DetectToEnd();
        Digits.InBand = Logic.GetDigits();

        const double StreamStartMs = Stream.FirstRelativeUs * MsPerUs;
        std::vector<TCarriedDigit> Carried;
        for (const auto& D : Digits.InBand)
            if (D.Digit != '.' && D.Digit != '!')
                Carried.push_back({crInBand, D.Digit, StreamStartMs + D.TimeTicks, -1});
        for (const TTelephoneEvent& E : Stream.Events)
            Carried.push_back({crEvent, E.Digit, StreamStartMs + E.StartMs, E.DurationMs});
        for (const TInfoDigit& I : Capture.InfoDigits)
            if (I.CallId == Stream.CallId && I.Source.Address == Stream.Source.Address)
                Carried.push_back(
                    {crInfo, I.Digit, I.RelativeUs * MsPerUs, static_cast<double>(I.DurationMs)});
        Digits.Matches = Compare(Carried);
        Result.push_back(std::move(Digits));
    }
    return Result;
}

std::vector<std::string> LogLines(const TCaptureResult& Capture,
                                  const std::vector<TStreamDigits>& Streams) {
    std::vector<std::string> Lines;
    for (const TCaptureCall& Call : Capture.Calls)
        Lines.push_back("call " + Call.CallId + "  from " + Call.From + "  to " + Call.To);
    for (const TStreamDigits& Digits : Streams) {
        const TRtpStreamResult& S = Capture.Streams[Digits.StreamIndex];
        char Ssrc[16];
        std::snprintf(Ssrc, sizeof Ssrc, "0x%08x", S.Ssrc);
        Lines.push_back("stream " + std::to_string(Digits.StreamIndex + 1) + "  " +
                        Endpoint(S.Source) + " -> " + Endpoint(S.Destination) + "  SSRC " + Ssrc +
                        "  " +
                        (S.Codec.empty() ? "payload " + std::to_string(S.PayloadType) : S.Codec) +
                        "  " + std::to_string(S.Packets) + " packets, " + std::to_string(S.Lost) +
                        " lost, " + std::to_string(S.Duplicates) + " duplicates" +
                        (S.CallId.empty() ? "" : "  call " + S.CallId));
        for (const TDigitMatch& M : Digits.Matches) {
            std::string Line =
                "  " + Milliseconds(M.Digits.front().StartMs) + " ms  " + KindName(M.Kind) + ":";
            for (const TCarriedDigit& D : M.Digits)
                Line += "  " + Describe(D);
            Lines.push_back(Line);
        }
    }
    for (const std::string& Note : Capture.Notes)
        Lines.push_back("note: " + Note);
    return Lines;
}

} // namespace CaptureDecoding
