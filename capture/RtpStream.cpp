#include "RtpStream.h"

#include "AudioDecoder.h"
#include "TelephoneEventTracker.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int SequenceModulo = 65536;

} // namespace

TRtpStream::TRtpStream(const TUdpDatagram& First, std::uint32_t Ssrc)
    : FSource(First.SourceAddress), FDestination(First.DestinationAddress),
      FSourcePort(First.SourcePort), FDestinationPort(First.DestinationPort), FSsrc(Ssrc) {}

bool TRtpStream::Is(const TUdpDatagram& Datagram, std::uint32_t Ssrc) const {
    return Ssrc == FSsrc && Datagram.SourcePort == FSourcePort &&
           Datagram.DestinationPort == FDestinationPort && Datagram.SourceAddress == FSource &&
           Datagram.DestinationAddress == FDestination;
}

void TRtpStream::Add(std::uint16_t Sequence, std::uint32_t Timestamp, int PayloadType, bool Marker,
                     const std::uint8_t* Payload, int Bytes, std::int64_t CaptureUs) {
    std::int64_t Extended = Sequence;
    if (!FPackets.empty()) {
        const auto Step = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(Sequence - static_cast<std::uint16_t>(FHighestSequence)));
        Extended = FHighestSequence + Step;
    }
    FHighestSequence = FPackets.empty() ? Extended : std::max(FHighestSequence, Extended);
    FPackets.push_back(
        TPacket{Extended, Timestamp, CaptureUs, static_cast<std::uint32_t>(FPayloads.size()),
                static_cast<std::uint32_t>(Bytes), static_cast<std::uint8_t>(PayloadType), Marker});
    FPayloads.insert(FPayloads.end(), Payload, Payload + Bytes);
}

int TRtpStream::MostCommonPayloadType(int Excluded) const {
    int Counts[128] = {};
    for (const TPacket& P : FPackets)
        if (P.PayloadType != Excluded)
            ++Counts[P.PayloadType & 0x7f];
    const int* Most = std::max_element(std::begin(Counts), std::end(Counts));
    return *Most == 0 ? -1 : static_cast<int>(Most - Counts);
}

void TRtpStream::Finish(const TRtpStreamSetup& Setup, std::int64_t CaptureStartUs,
                        TRtpStreamResult& Result, std::vector<std::string>& Notes) {
    Result.Source = {FSource.ToText(), FSourcePort};
    Result.Destination = {FDestination.ToText(), FDestinationPort};
    Result.Ssrc = FSsrc;
    Result.PayloadType = Setup.AudioPayloadType;
    Result.Codec = Setup.Codec;
    Result.TelephoneEventPayloadType = Setup.TelephoneEventPayloadType;
    Result.CallId = Setup.CallId;
    Result.Packets = static_cast<int>(FPackets.size());
    if (FPackets.empty())
        return;
    char SsrcText[16];
    std::snprintf(SsrcText, sizeof SsrcText, "0x%08X", FSsrc);
    const std::string Name = "RTP stream " + Result.Source.Address + ":" +
                             std::to_string(FSourcePort) + " -> " + Result.Destination.Address +
                             ":" + std::to_string(FDestinationPort) + " SSRC " + SsrcText;

    Result.FirstUs = FPackets.front().CaptureUs;
    Result.LastUs = FPackets.front().CaptureUs;
    for (const TPacket& P : FPackets) {
        Result.FirstUs = std::min(Result.FirstUs, P.CaptureUs);
        Result.LastUs = std::max(Result.LastUs, P.CaptureUs);
    }
    Result.FirstRelativeUs = Result.FirstUs - CaptureStartUs;
    Result.LastRelativeUs = Result.LastUs - CaptureStartUs;

    std::stable_sort(FPackets.begin(), FPackets.end(),
                     [](const TPacket& A, const TPacket& B) { return A.Sequence < B.Sequence; });
    auto Unique =
        std::unique(FPackets.begin(), FPackets.end(),
                    [](const TPacket& A, const TPacket& B) { return A.Sequence == B.Sequence; });
    Result.Duplicates = static_cast<int>(FPackets.end() - Unique);
    FPackets.erase(Unique, FPackets.end());
    Result.Lost = static_cast<int>(FPackets.back().Sequence - FPackets.front().Sequence + 1 -
                                   static_cast<std::int64_t>(FPackets.size()));

    const std::uint32_t StartTimestamp = FPackets.front().Timestamp;
    TAudioDecoder Decoder;
    std::string Error;
    bool Decoding = !Setup.Codec.empty() && Decoder.Open(Setup.Codec, Error);
    if (!Setup.Codec.empty() && !Decoding)
        Notes.push_back(Name + ": " + Error);
    if (Decoding && Decoder.GetSampleRate() != SampleRateHz) {
        Notes.push_back(Name + ": " + Setup.Codec + " audio at " +
                        std::to_string(Decoder.GetSampleRate()) +
                        " Hz is not yet resampled to 8000 Hz; its samples are left out");
        Decoding = false;
    }
    TTelephoneEventTracker Events;
    std::vector<short> Chunk;
    int OtherPayloadPackets = 0, RefusedPayloads = 0;
    for (const TPacket& P : FPackets) {
        const std::uint8_t* Payload = FPayloads.data() + P.PayloadOffset;
        const int Bytes = static_cast<int>(P.PayloadBytes);
        if (P.PayloadType == Setup.TelephoneEventPayloadType) {
            Events.Add(Payload, Bytes, P.Timestamp, StartTimestamp, Setup.ClockRateHz, P.Marker,
                       P.CaptureUs);
            continue;
        }
        if (P.PayloadType != Setup.AudioPayloadType) {
            ++OtherPayloadPackets;
            continue;
        }
        if (!Decoding)
            continue;
        Chunk.clear();
        if (!Decoder.Decode(Payload, Bytes, Chunk))
            ++RefusedPayloads;
        // Timestamps are read relative to the stream's first, as signed
        // steps, so that a wrap of the 32-bit clock changes nothing.
        const std::int64_t Position = static_cast<std::int32_t>(P.Timestamp - StartTimestamp);
        if (Position < 0 || Position + static_cast<std::int64_t>(Chunk.size()) > MaxStreamSamples) {
            ++RefusedPayloads;
            continue;
        }
        const size_t End = static_cast<size_t>(Position) + Chunk.size();
        if (Result.Samples.size() < End)
            Result.Samples.resize(End, 0);
        std::copy(Chunk.begin(), Chunk.end(), Result.Samples.begin() + Position);
    }
    if (OtherPayloadPackets > 0)
        Notes.push_back(Name + ": " + std::to_string(OtherPayloadPackets) +
                        " packets of other payload types than the audio's and telephone-events");
    if (RefusedPayloads > 0)
        Notes.push_back(Name + ": " + std::to_string(RefusedPayloads) +
                        " audio payloads could not be decoded or placed");
    Events.Finish(Name, Result.Events, Notes);
    FPackets.clear();
    FPackets.shrink_to_fit();
    FPayloads.clear();
    FPayloads.shrink_to_fit();
}
