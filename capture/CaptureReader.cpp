#include "CaptureReader.h"

#include "PacketSource.h"
#include "RtpStream.h"
#include "SipMessageReader.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int RtpVersion = 2;
constexpr int RtpHeaderBytes = 12;
constexpr int RtpCsrcBytes = 4;
constexpr int RtpExtensionHeaderBytes = 4;
// RTCP's packet types 200-204 read as RTP payload types 72-76 with the
// marker bit set.
constexpr int RtcpFirstPayloadType = 72, RtcpLastPayloadType = 76;

struct TStaticPayload {
    int PayloadType;
    const char* Codec;
};
constexpr TStaticPayload StaticPayloads[] = {
    {0, "PCMU"}, {3, "GSM"}, {8, "PCMA"}, {9, "G722"}, {18, "G729"}};

struct TRtpHeader {
    bool Marker = false;
    int PayloadType = 0;
    std::uint16_t Sequence = 0;
    std::uint32_t Timestamp = 0, Ssrc = 0;
    const std::uint8_t* Payload = nullptr;
    int PayloadBytes = 0;
};

std::uint32_t Read32(const std::uint8_t* P) {
    return static_cast<std::uint32_t>(P[0]) << 24 | P[1] << 16 | P[2] << 8 | P[3];
}

bool ReadRtp(const std::uint8_t* Data, int Bytes, TRtpHeader& Header) {
    if (Bytes < RtpHeaderBytes || (Data[0] >> 6) != RtpVersion)
        return false;
    Header.Marker = (Data[1] & 0x80) != 0;
    Header.PayloadType = Data[1] & 0x7f;
    if (Header.PayloadType >= RtcpFirstPayloadType && Header.PayloadType <= RtcpLastPayloadType)
        return false;
    Header.Sequence = static_cast<std::uint16_t>(Data[2] << 8 | Data[3]);
    Header.Timestamp = Read32(Data + 4);
    Header.Ssrc = Read32(Data + 8);
    int At = RtpHeaderBytes + (Data[0] & 0x0f) * RtpCsrcBytes;
    if ((Data[0] & 0x10) != 0) {
        if (At + RtpExtensionHeaderBytes > Bytes)
            return false;
        At += RtpExtensionHeaderBytes + (Data[At + 2] << 8 | Data[At + 3]) * 4;
    }
    int End = Bytes;
    if ((Data[0] & 0x20) != 0)
        End -= Data[Bytes - 1];
    if (At > End)
        return false;
    Header.Payload = Data + At;
    Header.PayloadBytes = End - At;
    return true;
}

struct TAnnouncedMedia {
    TSdpMedia Media;
    std::string CallId;
};

const TAnnouncedMedia* AnnouncedFor(const std::vector<TAnnouncedMedia>& Announced,
                                    const TRtpStream& Stream) {
    const std::string Destination = Stream.GetDestinationAddress().ToText();
    const std::string Source = Stream.GetSourceAddress().ToText();
    // The newest SDP wins: a re-INVITE may move a stream to another codec.
    for (auto It = Announced.rbegin(); It != Announced.rend(); ++It)
        if (It->Media.Port == Stream.GetDestinationPort() && It->Media.Address == Destination)
            return &*It;
    for (auto It = Announced.rbegin(); It != Announced.rend(); ++It)
        if (It->Media.Port == Stream.GetSourcePort() && It->Media.Address == Source)
            return &*It;
    return nullptr;
}

template <typename T> const T* Find(const std::vector<std::pair<int, T>>& Pairs, int Key) {
    for (const auto& [K, V] : Pairs)
        if (K == Key)
            return &V;
    return nullptr;
}

class TReading {
public:
    explicit TReading(TCaptureResult& Result) : FResult(Result) {}

    bool Run(const std::string& FileName) {
        std::string Error;
        if (!FSource.Open(FileName, Error)) {
            FResult.Error = Error;
            return false;
        }
        TUdpDatagram Datagram;
        int Status = 0;
        while ((Status = FSource.Next(Datagram)) > 0)
            Take(Datagram);
        FResult.Packets = FSource.GetRecords();
        FResult.StartUs = FSource.GetFirstCaptureUs();
        if (Status < 0)
            FResult.Error = "the capture ends in the middle of a record (" + FSource.GetError() +
                            "); what came before it was read";
        FinishStreams();
        Summarise();
        if (FResult.Streams.empty() && FResult.Error.empty())
            FResult.Error = "no RTP stream in the capture (" + std::to_string(FResult.Packets) +
                            " packets, " + std::to_string(FUdpDatagrams) + " UDP datagrams, " +
                            std::to_string(FSipMessages) + " SIP messages)";
        return FResult.Error.empty();
    }

private:
    void Take(const TUdpDatagram& Datagram) {
        ++FUdpDatagrams;
        if (TSipMessageReader::LooksLikeSip(Datagram.Payload, Datagram.PayloadBytes)) {
            TakeSip(Datagram);
            return;
        }
        TRtpHeader Header;
        if (!ReadRtp(Datagram.Payload, Datagram.PayloadBytes, Header)) {
            ++FOtherDatagrams;
            return;
        }
        TRtpStream* Stream = nullptr;
        if (FLastStream && FLastStream->Is(Datagram, Header.Ssrc))
            Stream = FLastStream;
        for (size_t I = 0; !Stream && I < FStreams.size(); ++I)
            if (FStreams[I]->Is(Datagram, Header.Ssrc))
                Stream = FStreams[I].get();
        if (!Stream) {
            if (static_cast<int>(FStreams.size()) >= TCaptureReader::MaxStreams) {
                ++FOtherDatagrams;
                return;
            }
            FStreams.push_back(std::make_unique<TRtpStream>(Datagram, Header.Ssrc));
            Stream = FStreams.back().get();
        }
        FLastStream = Stream;
        Stream->Add(Header.Sequence, Header.Timestamp, Header.PayloadType, Header.Marker,
                    Header.Payload, Header.PayloadBytes, Datagram.CaptureUs);
    }

    void TakeSip(const TUdpDatagram& Datagram) {
        ++FSipMessages;
        TSipMessage Message;
        std::string Error;
        if (!FSip.Read(Datagram.Payload, Datagram.PayloadBytes, Message, Error)) {
            ++FSipRefused;
            return;
        }
        if (!Message.CallId.empty()) {
            auto Known =
                std::find_if(FResult.Calls.begin(), FResult.Calls.end(),
                             [&](const TCaptureCall& C) { return C.CallId == Message.CallId; });
            if (Known == FResult.Calls.end())
                FResult.Calls.push_back({Message.CallId, Message.From, Message.To});
        }
        for (const TSdpMedia& Media : Message.AudioMedia)
            FAnnounced.push_back({Media, Message.CallId});
        if (Message.HasInfoDigit)
            FResult.InfoDigits.push_back(
                {Message.CallId,
                 Message.InfoDigit,
                 Message.InfoDurationMs,
                 Datagram.CaptureUs,
                 Datagram.CaptureUs - FSource.GetFirstCaptureUs(),
                 {Datagram.SourceAddress.ToText(), Datagram.SourcePort},
                 {Datagram.DestinationAddress.ToText(), Datagram.DestinationPort}});
    }

    void FinishStreams() {
        for (const auto& Stream : FStreams) {
            TRtpStreamSetup Setup;
            if (const TAnnouncedMedia* Announced = AnnouncedFor(FAnnounced, *Stream)) {
                Setup.CallId = Announced->CallId;
                Setup.TelephoneEventPayloadType = Announced->Media.TelephoneEventPayloadType;
                Setup.AudioPayloadType =
                    Stream->MostCommonPayloadType(Setup.TelephoneEventPayloadType);
                if (const std::string* Codec =
                        Find(Announced->Media.Codecs, Setup.AudioPayloadType))
                    Setup.Codec = *Codec;
                else if (const char* Static = TCaptureReader::StaticCodec(Setup.AudioPayloadType))
                    Setup.Codec = Static;
                if (const int* Clock = Find(Announced->Media.ClockRates, Setup.AudioPayloadType))
                    Setup.ClockRateHz = *Clock;
            } else {
                Setup.AudioPayloadType = Stream->MostCommonPayloadType(-1);
                const char* Static = TCaptureReader::StaticCodec(Setup.AudioPayloadType);
                if (!Static || Stream->GetPackets() < TCaptureReader::MinPacketsWithoutSdp) {
                    FOtherDatagrams += Stream->GetPackets();
                    continue;
                }
                Setup.Codec = Static;
            }
            FResult.Streams.emplace_back();
            Stream->Finish(Setup, FSource.GetFirstCaptureUs(), FResult.Streams.back(),
                           FResult.Notes);
        }
        FStreams.clear();
    }

    void Summarise() {
        auto Note = [&](int Count, const std::string& What) {
            if (Count > 0)
                FResult.Notes.push_back(std::to_string(Count) + " " + What);
        };
        for (int R = 0; R < TPacketSource::srSkipReasonCount; ++R) {
            const auto Reason = static_cast<TPacketSource::TSkipReason>(R);
            Note(FSource.GetSkipped(Reason), TPacketSource::SkipReasonText(Reason));
        }
        Note(FSource.GetDroppedFragmentedDatagrams(),
             "fragmented IPv4 datagrams never completed (dropped)");
        Note(FSipRefused, "SIP messages oSIP could not parse");
        Note(FOtherDatagrams, "UDP datagrams neither SIP nor RTP of a known stream");
    }

    TCaptureResult& FResult;
    TPacketSource FSource;
    TSipMessageReader FSip;
    std::vector<std::unique_ptr<TRtpStream>> FStreams;
    TRtpStream* FLastStream = nullptr;
    std::vector<TAnnouncedMedia> FAnnounced;
    int FUdpDatagrams = 0, FSipMessages = 0, FSipRefused = 0, FOtherDatagrams = 0;
};

} // namespace

const char* TCaptureReader::StaticCodec(int PayloadType) {
    for (const TStaticPayload& Static : StaticPayloads)
        if (Static.PayloadType == PayloadType)
            return Static.Codec;
    return nullptr;
}

bool TCaptureReader::Read(const std::string& FileName, TCaptureResult& Result) {
    Result = {};
    try {
        TReading Reading(Result);
        return Reading.Run(FileName);
    } catch (const std::bad_alloc&) {
        Result.Error = "out of memory reading the capture";
    } catch (const std::exception& Failure) {
        Result.Error = std::string("reading the capture failed: ") + Failure.what();
    }
    return false;
}
