/*
 * Reads a packet capture in one pass. Each UDP datagram is sorted into SIP, RTP or other, and RTP
 * packets are grouped into streams found by their addresses and ports. Each SIP message adds its
 * call and its SDP audio media to a bounded list. A stream gets its codec and call from the newest
 * SDP matching either end, or else from a steady static payload type. Streams are finished after a
 * minute of silence or at the end of the file. TReading holds all state for one read: the stream
 * map with a one-entry cache of the last stream used, the announced media, and counters that
 * become Result.Notes. TCaptureReader::Read turns any exception into Result.Error.
 */
#include "CaptureReader.h"

#include "PacketSource.h"
#include "RtpStream.h"
#include "SipMessageReader.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <new>
#include <unordered_map>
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
// Only these payload types can be read without an SDP. StaticCodec searches this table.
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

// Byte 0 holds the version in its top two bits, padding 0x20, extension 0x10 and the CSRC count in
// its low four bits; byte 1 holds the marker and the payload type. For example, 0x90 with an
// extension length of 2 puts the payload at 12 + 4 + 2*4 = 24.
bool ReadRtp(const std::uint8_t* Data, int Bytes, TRtpHeader& Header) {
    if (Bytes < RtpHeaderBytes || (Data[0] >> 6) != RtpVersion)
        return false;
    Header.Marker = (Data[1] & 0x80) != 0;
    Header.PayloadType = Data[1] & 0x7f;
    // Rejects RTCP, which would otherwise be taken for RTP.
    if (Header.PayloadType >= RtcpFirstPayloadType && Header.PayloadType <= RtcpLastPayloadType)
        return false;
    Header.Sequence = static_cast<std::uint16_t>(Data[2] << 8 | Data[3]);
    Header.Timestamp = Read32(Data + 4);
    Header.Ssrc = Read32(Data + 8);
    int At = RtpHeaderBytes + (Data[0] & 0x0f) * RtpCsrcBytes;
    if ((Data[0] & 0x10) != 0) {
        // The 4-byte extension header must lie inside the datagram before its length can be read.
        if (At + RtpExtensionHeaderBytes > Bytes)
            return false;
        // The extension length counts 32-bit words, so it is multiplied by 4.
        At += RtpExtensionHeaderBytes + (Data[At + 2] << 8 | Data[At + 3]) * 4;
    }
    int End = Bytes;
    // With the padding bit set, the last byte counts the padding bytes to drop from the end.
    if ((Data[0] & 0x20) != 0)
        End -= Data[Bytes - 1];
    // Rejects CSRCs, an extension or padding that run past the datagram.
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

// Addresses are compared as text, so a match needs ToText to give the same form the SDP used. A
// destination match is preferred over a source match, even one from newer SDP.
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

bool Announces(const TSdpMedia& Media, const TIpAddress& Address, int Port) {
    return Media.Port == Port && Media.Address == Address.ToText();
}

// The addresses and ports a stream is found by.
struct TStreamKey {
    // The key depends on direction, so the two directions of a call are two streams.
    std::array<std::uint8_t, 16> Source{}, Destination{};
    std::uint16_t SourcePort = 0, DestinationPort = 0;
    bool operator==(const TStreamKey&) const = default;
};

struct TStreamKeyHash {
    size_t operator()(const TStreamKey& Key) const {
        // FNV-1a over the key's bytes.
        std::uint64_t Hash = 1469598103934665603ull;
        auto Mix = [&](const std::uint8_t* Bytes, size_t Count) {
            for (size_t I = 0; I < Count; ++I)
                Hash = (Hash ^ Bytes[I]) * 1099511628211ull;
        };
        Mix(Key.Source.data(), Key.Source.size());
        Mix(Key.Destination.data(), Key.Destination.size());
        // Ports are mixed as bytes, low byte first, like the addresses.
        const std::uint8_t Ports[4] = {static_cast<std::uint8_t>(Key.SourcePort),
                                       static_cast<std::uint8_t>(Key.SourcePort >> 8),
                                       static_cast<std::uint8_t>(Key.DestinationPort),
                                       static_cast<std::uint8_t>(Key.DestinationPort >> 8)};
        Mix(Ports, sizeof Ports);
        return static_cast<size_t>(Hash);
    }
};

TStreamKey KeyOf(const TUdpDatagram& Datagram) {
    TStreamKey Key;
    Key.Source = Datagram.SourceAddress.Bytes;
    Key.Destination = Datagram.DestinationAddress.Bytes;
    Key.SourcePort = static_cast<std::uint16_t>(Datagram.SourcePort);
    Key.DestinationPort = static_cast<std::uint16_t>(Datagram.DestinationPort);
    return Key;
}

// Lives for one Read only, since it holds a reference to the caller's Result.
class TReading {
public:
    // The listener's callbacks are copied into the output every stream is set up with.
    TReading(TCaptureResult& Result, const TCaptureListener& Listener) : FResult(Result) {
        FOutput.Result = &Result;
        FOutput.Audio = Listener.Audio;
        FOutput.Skipped = Listener.Skipped;
        FOutput.Ended = Listener.Ended;
        FOutput.Concealed = Listener.Concealed;
        FOutput.KeepSamples = Listener.KeepSamples;
    }

    bool Run(const std::string& FileName) {
        std::string Error;
        if (!FSource.Open(FileName, Error)) {
            FResult.Error = Error;
            return false;
        }
        TUdpDatagram Datagram;
        int Status = 0;
        // Next returns more than zero for a datagram, zero at the end, and less than zero when a
        // record is cut short.
        while ((Status = FSource.Next(Datagram)) > 0)
            Take(Datagram);
        FResult.Packets = FSource.GetRecords();
        if (Status < 0)
            FResult.Error = "the capture ends in the middle of a record (" + FSource.GetError() +
                            "); what came before it was read";
        // Remaining streams are ended before Summarise, so the packets they never used are counted
        // in its notes.
        for (auto& [Key, Stream] : FStreams)
            End(*Stream);
        FStreams.clear();
        Summarise();
        // The counts say why nothing was found, e.g. "(120 packets, 80 UDP datagrams, 0 SIP
        // messages)". This error is given only when no other error was set.
        if (FResult.Streams.empty() && FResult.Error.empty())
            FResult.Error = "no RTP stream in the capture (" + std::to_string(FResult.Packets) +
                            " packets, " + std::to_string(FUdpDatagrams) + " UDP datagrams, " +
                            std::to_string(FSipMessages) + " SIP messages)";
        // A cut-short capture returns false even though its streams were read into Result.
        return FResult.Error.empty();
    }

private:
    void Take(const TUdpDatagram& Datagram) {
        // StartUs is the source's first capture time, taken once the first UDP datagram arrives.
        if (FUdpDatagrams++ == 0)
            FResult.StartUs = FSource.GetFirstCaptureUs();
        // Idle streams are checked at most once per IdleCheckUs of capture time, not on every
        // datagram.
        if (Datagram.CaptureUs - FLastIdleCheckUs > IdleCheckUs) {
            EndIdleStreams(Datagram.CaptureUs);
            FLastIdleCheckUs = Datagram.CaptureUs;
        }
        // The SIP test comes first. A datagram taken as SIP never reaches the RTP path, even when
        // SIP refuses it.
        if (TSipMessageReader::LooksLikeSip(Datagram.Payload, Datagram.PayloadBytes)) {
            TakeSip(Datagram);
            return;
        }
        TRtpHeader Header;
        if (!ReadRtp(Datagram.Payload, Datagram.PayloadBytes, Header)) {
            ++FOtherDatagrams;
            return;
        }
        const TStreamKey Key = KeyOf(Datagram);
        TRtpStream* Stream = nullptr;
        // Consecutive packets of one stream skip the hash lookup. EndIdleStreams clears the cache
        // when it frees that stream.
        if (FLastStream && FLastKey == Key) {
            Stream = FLastStream;
        } else if (auto Found = FStreams.find(Key); Found != FStreams.end()) {
            Stream = Found->second.get();
        } else {
            // Beyond MaxStreams, packets of new streams are only counted as other datagrams.
            if (static_cast<int>(FStreams.size()) >= TCaptureReader::MaxStreams) {
                ++FOtherDatagrams;
                return;
            }
            Stream = FStreams.emplace(Key, std::make_unique<TRtpStream>(Datagram, Header.Ssrc))
                         .first->second.get();
        }
        FLastStream = Stream;
        FLastKey = Key;
        // Setup before Add lets an announced stream's first packet be read with its codec.
        if (!Stream->HasSetup())
            TrySetup(*Stream, false);
        Stream->Add(Header.Ssrc, Header.Sequence, Header.Timestamp, Header.PayloadType,
                    Header.Marker, Header.Payload, Header.PayloadBytes, Datagram.CaptureUs);
        // Setup is tried again after Add because the path without SDP needs the counts Add
        // updates, e.g. the fifth packet reaching MinPacketsWithoutSdp.
        if (!Stream->HasSetup())
            TrySetup(*Stream, false);
    }

    // A stream gets its setup from the SDP that announced its address and
    // port, or, without one, from the static payload type most of its held
    // packets carry, once there are enough of them, steady enough, to tell
    // it from stray datagrams.
    bool SetupOf(const TRtpStream& Stream, TRtpStreamSetup& Setup) const {
        // Payload types outside the static table add nothing.
        auto AddStatic = [&Setup](int PayloadType) {
            if (const char* Static = TCaptureReader::StaticCodec(PayloadType))
                Setup.Codecs.emplace_back(PayloadType, Static);
        };
        if (const TAnnouncedMedia* Announced = AnnouncedFor(FAnnounced, Stream)) {
            Setup.CallId = Announced->CallId;
            Setup.Encrypted = Announced->Media.IsSecure();
            Setup.TelephoneEventPayloadType = Announced->Media.TelephoneEventPayloadType;
            Setup.Codecs = Announced->Media.Codecs;
            Setup.ClockRates = Announced->Media.ClockRates;
            // The telephone-event clock rate comes from the rtpmap of its payload type.
            for (const auto& [Type, Rate] : Announced->Media.ClockRates)
                if (Type == Setup.TelephoneEventPayloadType)
                    Setup.TelephoneEventClockRateHz = Rate;
            // Payload types listed without a named codec fall back to the static table. For
            // example, "0 8 101" with only 101 named adds PCMU and PCMA.
            for (int Type : Announced->Media.PayloadTypes)
                if (std::none_of(Setup.Codecs.begin(), Setup.Codecs.end(),
                                 [Type](const auto& C) { return C.first == Type; }))
                    AddStatic(Type);
            return true;
        }
        const int Common = Stream.MostCommonPayloadType(-1);
        // All three must hold. A most-common type outside the table makes StaticCodec return null
        // and refuses setup.
        if (!TCaptureReader::StaticCodec(Common) ||
            Stream.GetPackets() < TCaptureReader::MinPacketsWithoutSdp || !Stream.LooksSteady())
            return false;
        AddStatic(Common);
        return true;
    }

    // Again redoes setup for a stream already set up, as a re-INVITE needs. Otherwise only streams
    // without setup are tried.
    void TrySetup(TRtpStream& Stream, bool Again) {
        TRtpStreamSetup Setup;
        if ((Again || !Stream.HasSetup()) && SetupOf(Stream, Setup))
            Stream.Setup(Setup, FOutput);
    }

    void TakeSip(const TUdpDatagram& Datagram) {
        ++FSipMessages;
        TSipMessage Message;
        std::string Error;
        if (!FSip.Read(Datagram.Payload, Datagram.PayloadBytes, Message, Error)) {
            ++FSipRefused;
            return;
        }
        // A call is recorded once per Call-ID, with the From and To of its first message.
        if (!Message.CallId.empty()) {
            auto Known =
                std::find_if(FResult.Calls.begin(), FResult.Calls.end(),
                             [&](const TCaptureCall& C) { return C.CallId == Message.CallId; });
            if (Known == FResult.Calls.end())
                FResult.Calls.push_back({Message.CallId, Message.From, Message.To});
        }
        for (const TSdpMedia& Media : Message.AudioMedia)
            FAnnounced.push_back({Media, Message.CallId});
        // Drops the oldest entries. AnnouncedFor searches newest first, so the kept entries are
        // the ones that matter.
        if (FAnnounced.size() > MostAnnouncedMedia)
            FAnnounced.erase(FAnnounced.begin(),
                             FAnnounced.begin() + (FAnnounced.size() - MostAnnouncedMedia));
        // A re-INVITE may change what a running stream carries.
        for (const TSdpMedia& Media : Message.AudioMedia)
            for (auto& [Key, Stream] : FStreams)
                if (Stream->HasSetup() &&
                    (Announces(Media, Stream->GetDestinationAddress(),
                               Stream->GetDestinationPort()) ||
                     Announces(Media, Stream->GetSourceAddress(), Stream->GetSourcePort())))
                    TrySetup(*Stream, true);
        // The relative time counts from the source's first capture time, as StartUs does.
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

    // A stream silent for IdleUs has ended: its listener and its memory are
    // let go. Should it come back, it is a new stream.
    void EndIdleStreams(std::int64_t NowUs) {
        for (auto It = FStreams.begin(); It != FStreams.end();) {
            if (NowUs - It->second->GetLastCaptureUs() > IdleUs) {
                End(*It->second);
                // Clears the cache so it never points at a freed stream.
                if (FLastStream == It->second.get())
                    FLastStream = nullptr;
                // erase returns the next element, so the loop goes on without an invalid iterator.
                It = FStreams.erase(It);
            } else {
                ++It;
            }
        }
    }

    // Gives a stream one last chance at setup. Without setup, all its packets count as other
    // datagrams. With setup, only its unread packets do, and Finish completes its entry.
    void End(TRtpStream& Stream) {
        if (!Stream.HasSetup())
            TrySetup(Stream, false);
        if (!Stream.HasSetup()) {
            FOtherDatagrams += Stream.GetPackets();
            return;
        }
        FOtherDatagrams += Stream.GetUnread();
        Stream.Finish();
    }

    void Summarise() {
        // A note is added only for a non-zero count, e.g. "3 SIP messages oSIP could not parse".
        auto Note = [&](int Count, const std::string& What) {
            if (Count > 0)
                FResult.Notes.push_back(std::to_string(Count) + " " + What);
        };
        // One note for each skip reason the packet source counts.
        for (int R = 0; R < TPacketSource::srSkipReasonCount; ++R) {
            const auto Reason = static_cast<TPacketSource::TSkipReason>(R);
            Note(FSource.GetSkipped(Reason), TPacketSource::SkipReasonText(Reason));
        }
        Note(FSource.GetDroppedFragmentedDatagrams(),
             "fragmented IPv4 datagrams never completed (dropped)");
        Note(FSipRefused, "SIP messages oSIP could not parse");
        Note(FOtherDatagrams, "UDP datagrams neither SIP nor RTP of a known stream");
    }

    // Every second of capture time, streams silent for a minute are ended.
    static constexpr std::int64_t IdleCheckUs = 1'000'000;
    static constexpr std::int64_t IdleUs = 60'000'000;
    // SDP media remembered, the newest kept: enough for every call a
    // capture holds at once.
    static constexpr size_t MostAnnouncedMedia = 4096;

    TCaptureResult& FResult;
    TRtpStreamOutput FOutput;
    TPacketSource FSource;
    TSipMessageReader FSip;
    std::unordered_map<TStreamKey, std::unique_ptr<TRtpStream>, TStreamKeyHash> FStreams;
    // Does not own the stream it points to; FStreams does.
    TRtpStream* FLastStream = nullptr;
    TStreamKey FLastKey;
    std::int64_t FLastIdleCheckUs = 0;
    std::vector<TAnnouncedMedia> FAnnounced;
    // Summarise and the "no RTP stream" error report these counts.
    int FUdpDatagrams = 0, FSipMessages = 0, FSipRefused = 0, FOtherDatagrams = 0;
};

} // namespace

// Returns nullptr, not an empty string, for types not in the table.
const char* TCaptureReader::StaticCodec(int PayloadType) {
    for (const TStaticPayload& Static : StaticPayloads)
        if (Static.PayloadType == PayloadType)
            return Static.Codec;
    return nullptr;
}

bool TCaptureReader::Read(const std::string& FileName, TCaptureResult& Result,
                          const TCaptureListener& Listener) {
    // Clears anything a previous read left in Result. After an exception, what was found before it
    // stays.
    Result = {};
    try {
        TReading Reading(Result, Listener);
        return Reading.Run(FileName);
    } catch (const std::bad_alloc&) {
        Result.Error = "out of memory reading the capture";
    } catch (const std::exception& Failure) {
        Result.Error = std::string("reading the capture failed: ") + Failure.what();
    }
    return false;
}
