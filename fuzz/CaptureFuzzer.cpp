// libFuzzer target for the capture inputs, under AddressSanitizer and
// UndefinedBehaviorSanitizer: whole captures through TCaptureReader::Read,
// and the parts that read what a sender chose directly — SIP and SDP
// (TSipMessageReader), telephone-event packets (TTelephoneEventTracker) and
// IP fragments (TIpReassembler).
//
// Input layout: the first byte chooses the part (its value modulo four),
// the rest is that part's input:
//   0  a capture file, written to a memory file and read by its name under
//      /proc/self/fd, as a capture on disk would be;
//   1  one SIP message as a UDP datagram's payload; the same bytes are also
//      read as INFO bodies of both content types;
//   2  telephone-event packets: a clock-rate choice and the stream's first
//      timestamp, then per packet a length (0-6), payload, timestamp, marker
//      and capture time (FuzzedDataProvider);
//   3  IP fragments: per fragment its key, offset, flag, length and time.
// The seed writer (CaptureSeedWriter.cpp) writes dialgen captures and SIP
// messages behind the matching first byte.
//
// Besides memory errors and undefined behaviour, each part checks what it
// can without knowing the answer: Read's verdict agrees with Result.Error,
// streams hold no more audio than their bound, digits are the keys their
// events name, the reassembler stays within its bounds.
#include "CaptureReader.h"
#include "IpReassembler.h"
#include "RtpStream.h"
#include "SipMessageReader.h"
#include "TelephoneEventTracker.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum TPart : uint8_t { ptCapture = 0, ptSip = 1, ptEvents = 2, ptFragments = 3, ptPartCount = 4 };

constexpr char EventDigits[] = "0123456789*#ABCD";
constexpr char InfoDigits[] = "0123456789*#ABCD!";

[[noreturn]] void Finding(const char* What) {
    std::fprintf(stderr, "capture fuzzer: %s\n", What);
    std::abort();
}

void Check(bool Holds, const char* What) {
    if (!Holds)
        Finding(What);
}

void CheckEvent(const TTelephoneEvent& E) {
    Check(E.Digit == TTelephoneEventTracker::DigitOf(E.Event), "digit is not its event's key");
    Check(E.Ended == (E.EndPackets > 0), "ended without end packets, or the reverse");
    Check(std::isfinite(E.StartMs) && std::isfinite(E.DurationMs) && E.DurationMs >= 0,
          "event start or duration out of range");
}

void FuzzCapture(const uint8_t* Data, size_t Size) {
    // One memory file for the process, rewritten for each input.
    static const int File = memfd_create("capture", MFD_CLOEXEC);
    if (File < 0 || ftruncate(File, 0) != 0)
        return;
    if (Size > 0 && pwrite(File, Data, Size, 0) != static_cast<ssize_t>(Size))
        return;
    const std::string Path = "/proc/self/fd/" + std::to_string(File);
    // As the programs read: the audio handed on, not kept.
    TCaptureResult Result;
    std::vector<std::int64_t> Heard;
    std::vector<int> Ended;
    TCaptureListener Listener;
    Listener.KeepSamples = false;
    Listener.Audio = [&Heard](int Stream, const short*, std::int64_t Count) {
        Check(Stream >= 0 && Count > 0, "audio of no stream, or none");
        if (Heard.size() <= static_cast<size_t>(Stream))
            Heard.resize(static_cast<size_t>(Stream) + 1);
        Heard[static_cast<size_t>(Stream)] += Count;
    };
    Listener.Skipped = [](int Stream, std::int64_t Count) {
        Check(Stream >= 0 && Count > 0, "skipped silence of no stream, or none");
    };
    Listener.Ended = [&Ended](int Stream) { Ended.push_back(Stream); };
    const bool Read = TCaptureReader().Read(Path, Result, Listener);
    Check(Read == Result.Error.empty(), "Read's verdict disagrees with Result.Error");
    Check(!Read || !Result.Streams.empty(), "read without a stream");
    Check(Ended.size() == Result.Streams.size(), "a stream did not end, or ended twice");
    for (size_t I = 0; I < Result.Streams.size(); ++I) {
        const TRtpStreamResult& S = Result.Streams[I];
        Check(S.Samples.empty() && S.AudioSamples >= 0, "samples kept, or a negative count");
        Check(I >= Heard.size() || Heard[I] <= S.AudioSamples, "more heard than the stream held");
        Check(S.Lost >= 0 && S.Duplicates >= 0 && S.Packets >= 0, "negative packet counts");
        for (const TTelephoneEvent& E : S.Events)
            CheckEvent(E);
    }
    for (const TInfoDigit& D : Result.InfoDigits)
        Check(std::strchr(InfoDigits, D.Digit) && D.Digit != '\0', "INFO digit is no key");
}

void FuzzSip(const uint8_t* Data, size_t Size) {
    const int Bytes = static_cast<int>(Size);
    TSipMessageReader::LooksLikeSip(Data, Bytes);
    TSipMessageReader Reader;
    TSipMessage Message;
    std::string Error;
    if (Reader.Read(Data, Bytes, Message, Error)) {
        Check(!Message.HasInfoDigit || std::strchr(InfoDigits, Message.InfoDigit),
              "INFO digit is no key");
        for (const TSdpMedia& Media : Message.AudioMedia)
            for (const auto& [PayloadType, Clock] : Media.ClockRates)
                Check(Clock > 0, "a clock rate of none");
    } else {
        Check(!Error.empty(), "refused without a reason");
    }
    const std::string Body(reinterpret_cast<const char*>(Data), Size);
    for (const char* Type : {"application/dtmf", "application/dtmf-relay"}) {
        char Digit = '?';
        int DurationMs = 0;
        if (TSipMessageReader::ReadInfoBody(Type, Body, Digit, DurationMs))
            Check(std::strchr(InfoDigits, Digit) && Digit != '\0', "INFO body digit is no key");
    }
}

void FuzzEvents(const uint8_t* Data, size_t Size) {
    FuzzedDataProvider In(Data, Size);
    constexpr int ClockRates[] = {8000, 16000, 48000, 1, 0};
    const int ClockRateHz = In.PickValueInArray(ClockRates);
    const auto StartTimestamp = In.ConsumeIntegral<std::uint32_t>();
    TTelephoneEventTracker Tracker;
    while (In.remaining_bytes() > 0) {
        const size_t Bytes = In.ConsumeIntegralInRange<size_t>(0, 6);
        const std::vector<std::uint8_t> Payload = In.ConsumeBytes<std::uint8_t>(Bytes);
        const auto Timestamp = In.ConsumeIntegral<std::uint32_t>();
        const bool Marker = In.ConsumeBool();
        const auto CaptureUs = In.ConsumeIntegral<std::int64_t>();
        const bool Taken = Tracker.Add(Payload.data(), static_cast<int>(Payload.size()), Timestamp,
                                       StartTimestamp, ClockRateHz, Marker, CaptureUs);
        Check(!Taken || (Payload.size() >= TTelephoneEventTracker::PayloadBytes && ClockRateHz > 0),
              "took a packet that is no telephone-event");
    }
    std::vector<TTelephoneEvent> Events;
    std::vector<std::string> Notes;
    Tracker.Finish("fuzzed stream", Events, Notes);
    for (const TTelephoneEvent& E : Events) {
        CheckEvent(E);
        Check(E.Event < 16 ? E.Digit == EventDigits[E.Event] : true, "key misnamed");
    }
}

void FuzzFragments(const uint8_t* Data, size_t Size) {
    FuzzedDataProvider In(Data, Size);
    TIpReassembler Reassembler;
    std::vector<std::uint8_t> Datagram;
    std::int64_t Us = 0;
    while (In.remaining_bytes() > 0) {
        TFragmentKey Key;
        Key.Identification = In.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        Key.IsV6 = In.ConsumeBool();
        Key.Source[0] = In.ConsumeIntegralInRange<std::uint8_t>(0, 1);
        const int Offset = In.ConsumeIntegralInRange<int>(-8, 70000);
        const bool More = In.ConsumeBool();
        const int Protocol = In.ConsumeIntegral<std::uint8_t>();
        const std::vector<std::uint8_t> Payload =
            In.ConsumeBytes<std::uint8_t>(In.ConsumeIntegralInRange<size_t>(0, 64));
        Us += In.ConsumeIntegralInRange<std::int64_t>(0, 40'000'000);
        int Completed = -1;
        if (Reassembler.Add(Key, Offset, More, Protocol, Payload.data(),
                            static_cast<int>(Payload.size()), Us, Datagram, Completed))
            Check(Datagram.size() <= TIpReassembler::MaxDatagramBytes && Completed >= 0,
                  "reassembled datagram out of bounds");
        Check(Reassembler.GetPendingBytes() <= TIpReassembler::MaxPendingBytes &&
                  Reassembler.GetPendingDatagrams() <= TIpReassembler::MaxDatagrams,
              "reassembler beyond its bounds");
    }
    Reassembler.Finish();
    Check(Reassembler.GetPendingBytes() == 0, "bytes left after Finish");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0)
        return 0;
    const uint8_t* Rest = Data + 1;
    const size_t RestSize = Size - 1;
    switch (Data[0] % ptPartCount) {
    case ptCapture:
        FuzzCapture(Rest, RestSize);
        break;
    case ptSip:
        FuzzSip(Rest, RestSize);
        break;
    case ptEvents:
        FuzzEvents(Rest, RestSize);
        break;
    case ptFragments:
        FuzzFragments(Rest, RestSize);
        break;
    }
    return 0;
}
