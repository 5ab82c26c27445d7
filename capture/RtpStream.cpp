#include "RtpStream.h"

#include <soxr.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double UsPerSecond = 1e6;

} // namespace

// libsoxr from the decoder's rate down to 8000 Hz, 16-bit in and out, fed as
// the stream goes; what it still holds comes out at the end.
struct TRtpStream::TResampler {
    soxr_t Soxr = nullptr;
    std::vector<short> Out;
    ~TResampler() {
        if (Soxr)
            soxr_delete(Soxr);
    }
};

TRtpStream::TRtpStream(const TUdpDatagram& First, std::uint32_t Ssrc)
    : FSource(First.SourceAddress), FDestination(First.DestinationAddress),
      FSourcePort(First.SourcePort), FDestinationPort(First.DestinationPort), FFirstSsrc(Ssrc),
      FSsrc(Ssrc) {}

TRtpStream::~TRtpStream() = default;

bool TRtpStream::Is(const TUdpDatagram& Datagram) const {
    return Datagram.SourcePort == FSourcePort && Datagram.DestinationPort == FDestinationPort &&
           Datagram.SourceAddress == FSource && Datagram.DestinationAddress == FDestination;
}

std::string TRtpStream::Name() const {
    char SsrcText[16];
    std::snprintf(SsrcText, sizeof SsrcText, "0x%08X", FFirstSsrc);
    return "RTP stream " + FSource.ToText() + ":" + std::to_string(FSourcePort) + " -> " +
           FDestination.ToText() + ":" + std::to_string(FDestinationPort) + " SSRC " + SsrcText;
}

void TRtpStream::Note(const std::string& Text) {
    FOutput.Result->Notes.push_back(Name() + ": " + Text);
}

void TRtpStream::Add(std::uint32_t Ssrc, std::uint16_t Sequence, std::uint32_t Timestamp,
                     int PayloadType, bool Marker, const std::uint8_t* Payload, int Bytes,
                     std::int64_t CaptureUs) {
    if (FPackets == 0)
        FFirstCaptureUs = FLastCaptureUs = CaptureUs;
    ++FPackets;
    FFirstCaptureUs = std::min(FFirstCaptureUs, CaptureUs);
    FLastCaptureUs = std::max(FLastCaptureUs, CaptureUs);

    if (Ssrc != FSsrc) {
        // A new sender on the same addresses: its sequence numbers and
        // timestamps start afresh, so what is held of the old one goes out
        // first and the new one's timeline is placed by the capture's clock.
        while (!FHeld.empty())
            LetGoOldest();
        if (HasSetup())
            CloseEvents();
        FSsrc = Ssrc;
        FAnySequence = false;
        FAnyReleased = false;
        FSeen.reset();
        FRebasePending = FTimelineSet;
        if (HasSetup()) {
            ++Entry().SsrcChanges;
            char Text[64];
            std::snprintf(Text, sizeof Text, "the SSRC changes to 0x%08X", Ssrc);
            Note(Text);
        }
    }

    std::int64_t Extended = Sequence;
    if (FAnySequence) {
        const auto Step = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(Sequence - static_cast<std::uint16_t>(FHighestSequence)));
        Extended = FHighestSequence + Step;
    }
    FHighestSequence = FAnySequence ? std::max(FHighestSequence, Extended) : Extended;
    FAnySequence = true;

    TPacket Packet{Extended, Timestamp, CaptureUs, {}, static_cast<std::uint8_t>(PayloadType),
                   Marker};
    if (!FSpare.empty()) {
        Packet.Payload = std::move(FSpare.back());
        FSpare.pop_back();
    }
    Packet.Payload.assign(Payload, Payload + Bytes);
    // Packets mostly come in order: the place is found from the back.
    auto At = FHeld.end();
    while (At != FHeld.begin() && (At - 1)->Sequence > Extended)
        --At;
    FHeld.insert(At, std::move(Packet));

    while (static_cast<int>(FHeld.size()) > ReorderPackets)
        LetGoOldest();
}

void TRtpStream::LetGoOldest() {
    if (HasSetup()) {
        ReleaseOldest();
        return;
    }
    ++FUnread;
    FSpare.push_back(std::move(FHeld.front().Payload));
    FHeld.erase(FHeld.begin());
}

int TRtpStream::MostCommonPayloadType(int Excluded) const {
    int Counts[128] = {};
    for (const TPacket& P : FHeld)
        if (P.PayloadType != Excluded)
            ++Counts[P.PayloadType & 0x7f];
    const int* Most = std::max_element(std::begin(Counts), std::end(Counts));
    return *Most == 0 ? -1 : static_cast<int>(Most - Counts);
}

bool TRtpStream::LooksSteady() const {
    if (FSsrc != FFirstSsrc)
        return false;
    for (size_t I = 1; I < FHeld.size(); ++I) {
        const std::int64_t Step = FHeld[I].Sequence - FHeld[I - 1].Sequence;
        if (Step < 0 || Step > LargestSteadyStep)
            return false;
    }
    return true;
}

void TRtpStream::Setup(const TRtpStreamSetup& Setup, TRtpStreamOutput& Output) {
    FSetup = Setup;
    if (HasSetup()) {
        Entry().CallId = Setup.CallId;
        Entry().TelephoneEventPayloadType = Setup.TelephoneEventPayloadType;
        return;
    }
    FOutput = Output;
    FIndex = static_cast<int>(FOutput.Result->Streams.size());
    TRtpStreamResult& E = FOutput.Result->Streams.emplace_back();
    E.Source = {FSource.ToText(), FSourcePort};
    E.Destination = {FDestination.ToText(), FDestinationPort};
    E.Ssrc = FFirstSsrc;
    E.CallId = Setup.CallId;
    E.TelephoneEventPayloadType = Setup.TelephoneEventPayloadType;
}

const std::string* TRtpStream::CodecOf(int PayloadType) const {
    for (const auto& [Type, Codec] : FSetup.Codecs)
        if (Type == PayloadType)
            return &Codec;
    return nullptr;
}

int TRtpStream::ClockRateOf(int PayloadType) const {
    if (PayloadType == FSetup.TelephoneEventPayloadType)
        return FSetup.TelephoneEventClockRateHz;
    for (const auto& [Type, Rate] : FSetup.ClockRates)
        if (Type == PayloadType)
            return Rate;
    return SampleRateHz;
}

std::int64_t TRtpStream::PositionOf(std::uint32_t Timestamp) const {
    // Timestamps are read as signed steps from the base, so that a wrap of
    // the 32-bit clock changes nothing.
    const auto Step = static_cast<std::int32_t>(Timestamp - FBaseTimestamp);
    return FBasePosition + static_cast<std::int64_t>(Step) * SampleRateHz / FClockRateHz;
}

void TRtpStream::Rebase(std::uint32_t Timestamp, std::int64_t Position) {
    FBaseTimestamp = Timestamp;
    FBasePosition = Position;
}

size_t TRtpStream::SeenSlot(std::int64_t Sequence) {
    // Extended numbers go below zero when a stream's first packet was not
    // its lowest.
    const std::int64_t Slot = Sequence % RememberedSequences;
    return static_cast<size_t>(Slot < 0 ? Slot + RememberedSequences : Slot);
}

void TRtpStream::CloseEvents() {
    std::vector<TTelephoneEvent>& Events = Entry().Events;
    const size_t First = Events.size();
    FEvents.Finish(Name(), Events, FOutput.Result->Notes);
    for (size_t I = First; I < Events.size(); ++I)
        Events[I].Ssrc = FSsrc;
}

void TRtpStream::ReleaseOldest() {
    TPacket Packet = std::move(FHeld.front());
    FHeld.erase(FHeld.begin());
    Release(Packet);
    FSpare.push_back(std::move(Packet.Payload));
}

void TRtpStream::Release(const TPacket& Packet) {
    TRtpStreamResult& E = Entry();
    if (FAnyReleased && Packet.Sequence <= FLastReleased) {
        const bool Remembered = FLastReleased - Packet.Sequence < RememberedSequences;
        if (Remembered && FSeen[SeenSlot(Packet.Sequence)])
            ++E.Duplicates;
        else
            ++FLate;
        return;
    }
    if (FAnyReleased) {
        const std::int64_t Gap = Packet.Sequence - FLastReleased - 1;
        E.Lost += static_cast<int>(std::min<std::int64_t>(Gap, RememberedSequences));
        FLossBefore = FLossBefore || Gap > 0;
        for (std::int64_t S = FLastReleased + 1;
             S < Packet.Sequence && S <= FLastReleased + RememberedSequences; ++S)
            FSeen[SeenSlot(S)] = false;
    }
    FSeen[SeenSlot(Packet.Sequence)] = true;

    if (FSetup.Encrypted) {
        ++FEncryptedPackets;
        return;
    }
    const bool IsEvent = Packet.PayloadType == FSetup.TelephoneEventPayloadType;
    if (!FTimelineSet) {
        // The stream's first packet sets its timeline.
        FClockRateHz = std::max(1, ClockRateOf(Packet.PayloadType));
        Rebase(Packet.Timestamp, 0);
        FTimelineSet = true;
        FLastAudioCaptureUs = Packet.CaptureUs;
        E.AudioStartUs = Packet.CaptureUs;
        E.AudioStartRelativeUs = Packet.CaptureUs - FOutput.Result->StartUs;
    } else if (FRebasePending) {
        // A new SSRC: it goes on where the capture's clock says it is.
        Rebase(Packet.Timestamp, FLastPosition + ElapsedPositions(Packet.CaptureUs));
    }
    FRebasePending = false;
    FAnyReleased = true;
    FLastReleased = Packet.Sequence;

    if (IsEvent) {
        const std::uint32_t ClockStart =
            FBaseTimestamp -
            static_cast<std::uint32_t>(FBasePosition * FClockRateHz / SampleRateHz);
        FEvents.Add(Packet.Payload.data(), static_cast<int>(Packet.Payload.size()),
                    Packet.Timestamp, ClockStart, FClockRateHz, Packet.Marker, Packet.CaptureUs);
        return;
    }
    const std::string* Codec = CodecOf(Packet.PayloadType);
    if (!Codec) {
        ++FOtherPayloadPackets;
        return;
    }
    PlaceAudio(Packet, *Codec);
}

std::int64_t TRtpStream::ElapsedPositions(std::int64_t CaptureUs) const {
    const double Elapsed = std::max(0.0, static_cast<double>(CaptureUs - FLastAudioCaptureUs));
    return static_cast<std::int64_t>(Elapsed * SampleRateHz / UsPerSecond);
}

bool TRtpStream::OpenDecoder(const std::string& Codec, int PayloadType) {
    if (FDecoder && FDecoderCodec == Codec)
        return true;
    if (FDecoderFailed && FDecoderCodec == Codec)
        return false;
    TRtpStreamResult& E = Entry();
    if (FDecoder) {
        FlushResampler();
        Note("the audio changes from " + FDecoderCodec + " to " + Codec);
    } else {
        E.PayloadType = PayloadType;
        E.Codec = Codec;
    }
    FDecoderCodec = Codec;
    FDecoder = std::make_unique<TAudioDecoder>();
    FResampler.reset();
    std::string Error;
    if (!FDecoder->Open(Codec, Error)) {
        Note(Error);
        FDecoder.reset();
        FDecoderFailed = true;
        return false;
    }
    const int Rate = FDecoder->GetSampleRate();
    FSamplesPerPosition = std::max(1, Rate / SampleRateHz);
    if (Rate != SampleRateHz) {
        soxr_error_t Failure = nullptr;
        const soxr_io_spec_t Io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_t Soxr = Rate % SampleRateHz == 0
                          ? soxr_create(Rate, SampleRateHz, 1, &Failure, &Io, &Quality, nullptr)
                          : nullptr;
        if (!Soxr) {
            Note(Codec + " audio at " + std::to_string(Rate) +
                 " Hz cannot be resampled to 8000 Hz; its samples are left out");
            FDecoder.reset();
            FDecoderFailed = true;
            return false;
        }
        FResampler = std::make_unique<TResampler>();
        FResampler->Soxr = Soxr;
    }
    FDecoderFailed = false;
    return true;
}

void TRtpStream::PlaceAudio(const TPacket& Packet, const std::string& Codec) {
    if (!OpenDecoder(Codec, Packet.PayloadType))
        return;
    std::int64_t Position = PositionOf(Packet.Timestamp);
    const std::int64_t Elapsed = ElapsedPositions(Packet.CaptureUs);
    const double Lead = static_cast<double>(Position - FLastPosition - Elapsed) / SampleRateHz;
    if (FWritten > 0 && (Lead > LargestTimestampLeadS ||
                         Position < FLastPosition - LargestTimestampLagS * SampleRateHz)) {
        const std::int64_t Placed = FLastPosition + Elapsed;
        char Text[96];
        std::snprintf(Text, sizeof Text, "the RTP timestamp jumps by %.1f s; placed by arrival",
                      static_cast<double>(Position - Placed) / SampleRateHz);
        Note(Text);
        Rebase(Packet.Timestamp, Placed);
        Position = Placed;
    }
    FLastAudioCaptureUs = Packet.CaptureUs;
    FLastPosition = std::max(FLastPosition, Position);

    FChunk.clear();
    if (!FDecoder->Decode(Packet.Payload.data(), static_cast<int>(Packet.Payload.size()), FChunk)) {
        ++FRefusedPayloads;
        // What it did give still belongs at its place.
    }
    if (Position > FWritten) {
        if (FLossBefore && FOutput.Concealed)
            FOutput.Concealed(FIndex, FWritten, Position - FWritten);
        EmitSilence(Position - FWritten);
    }
    FLossBefore = false;
    // Audio that overlaps what is already out (a sender that repeats
    // itself) is cut at the front.
    const std::int64_t Overlap = std::min<std::int64_t>((FWritten - Position) * FSamplesPerPosition,
                                                        static_cast<std::int64_t>(FChunk.size()));
    if (Overlap > 0)
        Emit(FChunk.data() + Overlap, static_cast<std::int64_t>(FChunk.size()) - Overlap);
    else
        Emit(FChunk.data(), static_cast<std::int64_t>(FChunk.size()));
}

void TRtpStream::Emit(const short* Samples, std::int64_t Count) {
    if (Count <= 0)
        return;
    FWritten += (Count + FSamplesPerPosition - 1) / FSamplesPerPosition;
    if (!FResampler) {
        Hand(Samples, Count);
        return;
    }
    TResampler& R = *FResampler;
    R.Out.resize(static_cast<size_t>(Count / FSamplesPerPosition + 64));
    size_t Done = 0;
    while (Done < static_cast<size_t>(Count)) {
        size_t Used = 0, Out = 0;
        if (soxr_process(R.Soxr, Samples + Done, static_cast<size_t>(Count) - Done, &Used,
                         R.Out.data(), R.Out.size(), &Out) != nullptr)
            return;
        Hand(R.Out.data(), static_cast<std::int64_t>(Out));
        Done += Used;
        if (Used == 0 && Out == 0)
            break;
    }
}

void TRtpStream::FlushResampler() {
    if (!FResampler)
        return;
    TResampler& R = *FResampler;
    R.Out.resize(256);
    for (;;) {
        size_t Out = 0;
        if (soxr_process(R.Soxr, nullptr, 0, nullptr, R.Out.data(), R.Out.size(), &Out) !=
                nullptr ||
            Out == 0)
            break;
        Hand(R.Out.data(), static_cast<std::int64_t>(Out));
    }
}

void TRtpStream::EmitSilence(std::int64_t Positions) {
    // Through the resampler too, so that its delay stays the same on both
    // sides of the gap; a long gap is mostly skipped.
    const std::int64_t Fed = std::min(Positions, LongestFedSilence);
    const std::int64_t Block = std::int64_t{SampleRateHz / 10} * FSamplesPerPosition;
    if (static_cast<std::int64_t>(FZeros.size()) < Block)
        FZeros.assign(static_cast<size_t>(Block), 0);
    std::int64_t Left = Fed * FSamplesPerPosition;
    while (Left > 0) {
        const std::int64_t Now = std::min(Left, Block);
        Emit(FZeros.data(), Now);
        Left -= Now;
    }
    const std::int64_t Skipped = Positions - Fed;
    if (Skipped <= 0)
        return;
    FWritten += Skipped;
    TRtpStreamResult& E = Entry();
    E.AudioSamples += Skipped;
    if (FOutput.KeepSamples)
        E.Samples.resize(
            static_cast<size_t>(
                std::min(MostKeptSamples, static_cast<std::int64_t>(E.Samples.size()) + Skipped)),
            0);
    if (FOutput.Skipped)
        FOutput.Skipped(FIndex, Skipped);
}

void TRtpStream::Hand(const short* Samples, std::int64_t Count) {
    if (Count <= 0)
        return;
    TRtpStreamResult& E = Entry();
    E.AudioSamples += Count;
    if (FOutput.KeepSamples) {
        const std::int64_t Room = std::max<std::int64_t>(
            0, MostKeptSamples - static_cast<std::int64_t>(E.Samples.size()));
        E.Samples.insert(E.Samples.end(), Samples, Samples + std::min(Count, Room));
    }
    if (FOutput.Audio)
        FOutput.Audio(FIndex, Samples, Count);
}

void TRtpStream::Finish() {
    if (!HasSetup())
        return;
    while (!FHeld.empty())
        ReleaseOldest();
    FlushResampler();
    TRtpStreamResult& E = Entry();
    E.Ssrc = FFirstSsrc;
    E.Packets = FPackets;
    E.Late = FLate;
    E.FirstUs = FFirstCaptureUs;
    E.LastUs = FLastCaptureUs;
    E.FirstRelativeUs = FFirstCaptureUs - FOutput.Result->StartUs;
    E.LastRelativeUs = FLastCaptureUs - FOutput.Result->StartUs;
    if (FOtherPayloadPackets > 0)
        Note(std::to_string(FOtherPayloadPackets) +
             " packets of other payload types than the audio's and telephone-events");
    if (FRefusedPayloads > 0)
        Note(std::to_string(FRefusedPayloads) + " audio payloads could not be decoded");
    E.Encrypted = FSetup.Encrypted;
    if (FEncryptedPackets > 0)
        Note(std::to_string(FEncryptedPackets) +
             " packets of SRTP (RTP/SAVP): their audio and events are encrypted and not read");
    if (FLate > 0)
        Note(std::to_string(FLate) +
             " packets came too late to be placed (their place is silence)");
    CloseEvents();
    FHeld.clear();
    FSpare.clear();
    FDecoder.reset();
    FResampler.reset();
    if (FOutput.Ended)
        FOutput.Ended(FIndex);
}
