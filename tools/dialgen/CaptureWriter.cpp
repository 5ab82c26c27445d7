// The call is laid out as a list of UDP datagrams with their send times and
// directions; the network's effects are applied to that list, and each
// datagram is then framed (Ethernet, the VLAN tag, IPv4 or IPv6, UDP) and
// dumped through libpcap (pcap_open_dead + pcap_dump_open).
#include "CaptureWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}
#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>

namespace dialgen {

namespace {

constexpr int SampleRateHz = 8000;
constexpr int PacketSamples = 160; // 20 ms at 8000 Hz
constexpr int PacketMs = 20;
constexpr int SamplesPerMs = 8;
constexpr int TelephoneEventPayloadType = 101;
constexpr int EndPacketRepeats = 3;
constexpr int EndPacketSpacingMs = 5;
constexpr int AnswerDelayMs = 5;
constexpr int FirstInfoMs = 110;
constexpr int InfoSpacingMs = 100;
constexpr int SipPort = 5060;
constexpr int CallerRtpPort = 40000, CalleeRtpPort = 50000;
constexpr int SnapLengthBytes = 65535;
constexpr int Ipv4HeaderBytes = 20, UdpHeaderBytes = 8;
constexpr int FragmentUnitBytes = 8;
constexpr char EventKeys[] = "0123456789*#ABCD";

struct Datagram {
    std::int64_t Us;
    bool FromCaller;
    int SourcePort, DestinationPort;
    std::vector<std::uint8_t> Payload;
    bool Fragment = false;
    int AudioIndex = -1;
};

struct Endpoint {
    std::uint8_t Address[16];
    std::string Text;
};

void Put16(std::vector<std::uint8_t>& Out, int Value) {
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
    Out.push_back(static_cast<std::uint8_t>(Value));
}
void Put32(std::vector<std::uint8_t>& Out, std::uint32_t Value) {
    Put16(Out, static_cast<int>(Value >> 16));
    Put16(Out, static_cast<int>(Value & 0xffff));
}

std::vector<std::uint8_t> Bytes(const std::string& Text) {
    return std::vector<std::uint8_t>(Text.begin(), Text.end());
}

// G.711 by libavcodec's encoder, one 20 ms packet at a time.
bool EncodeG711(const std::vector<std::int16_t>& Audio, bool ALaw,
                std::vector<std::vector<std::uint8_t>>& Packets, std::string& Error) {
    const AVCodec* Encoder =
        avcodec_find_encoder(ALaw ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW);
    if (!Encoder) {
        Error = "libavcodec has no G.711 encoder";
        return false;
    }
    AVCodecContext* Context = avcodec_alloc_context3(Encoder);
    AVFrame* Frame = av_frame_alloc();
    AVPacket* Packet = av_packet_alloc();
    bool Ok = Context && Frame && Packet;
    if (Ok) {
        Context->sample_fmt = AV_SAMPLE_FMT_S16;
        Context->sample_rate = SampleRateHz;
        av_channel_layout_default(&Context->ch_layout, 1);
        Ok = avcodec_open2(Context, Encoder, nullptr) == 0;
    }
    for (size_t From = 0; Ok && From < Audio.size(); From += PacketSamples) {
        const int Count = static_cast<int>(std::min<size_t>(PacketSamples, Audio.size() - From));
        av_frame_unref(Frame);
        Frame->nb_samples = Count;
        Frame->format = AV_SAMPLE_FMT_S16;
        Frame->sample_rate = SampleRateHz;
        av_channel_layout_default(&Frame->ch_layout, 1);
        Ok = av_frame_get_buffer(Frame, 0) == 0;
        if (!Ok)
            break;
        std::memcpy(Frame->data[0], Audio.data() + From, static_cast<size_t>(Count) * 2);
        Ok =
            avcodec_send_frame(Context, Frame) == 0 && avcodec_receive_packet(Context, Packet) == 0;
        if (Ok) {
            Packets.emplace_back(Packet->data, Packet->data + Packet->size);
            av_packet_unref(Packet);
        }
    }
    if (!Ok)
        Error = "G.711 encoding through libavcodec failed";
    av_packet_free(&Packet);
    av_frame_free(&Frame);
    avcodec_free_context(&Context);
    return Ok;
}

std::string Sdp(const Endpoint& Host, bool Ipv6, int Port, int AudioPayloadType) {
    const std::string Family = Ipv6 ? "IP6 " : "IP4 ";
    const std::string Codec = AudioPayloadType == 8 ? "PCMA" : "PCMU";
    return "v=0\r\no=- 4242 1 IN " + Family + Host.Text + "\r\ns=-\r\nc=IN " + Family + Host.Text +
           "\r\nt=0 0\r\nm=audio " + std::to_string(Port) + " RTP/AVP " +
           std::to_string(AudioPayloadType) + " " + std::to_string(TelephoneEventPayloadType) +
           "\r\na=rtpmap:" + std::to_string(AudioPayloadType) + " " + Codec +
           "/8000\r\na=rtpmap:" + std::to_string(TelephoneEventPayloadType) +
           " telephone-event/8000\r\na=fmtp:" + std::to_string(TelephoneEventPayloadType) +
           " 0-16\r\na=ptime:20\r\na=sendrecv\r\n";
}

std::string SipMessage(const std::string& StartLine, const CaptureSpec& Spec,
                       const Endpoint& Caller, const Endpoint& Callee, int CSeq,
                       const std::string& Method, const std::string& ContentType,
                       const std::string& Body, bool Ipv6) {
    auto Host = [&](const Endpoint& E) { return Ipv6 ? "[" + E.Text + "]" : E.Text; };
    std::string Text =
        StartLine + "\r\nVia: SIP/2.0/UDP " + Host(Caller) + ":5060;branch=z9hG4bK-orvane" +
        std::to_string(CSeq) + "\r\nMax-Forwards: 70\r\nFrom: \"Alice\" <sip:alice@" +
        Host(Caller) + ">;tag=a1b2\r\nTo: <sip:bob@" + Host(Callee) + ">" +
        (StartLine.starts_with("SIP/2.0") || Method == "INFO" ? ";tag=c3d4" : "") +
        "\r\nCall-ID: " + Spec.CallId + "\r\nCSeq: " + std::to_string(CSeq) + " " + Method +
        "\r\nContact: <sip:alice@" + Host(Caller) + ":5060>\r\nUser-Agent: dialgen\r\n";
    if (!ContentType.empty())
        Text += "Content-Type: " + ContentType + "\r\n";
    Text += "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
    return Text;
}

std::vector<std::uint8_t> RtpPacket(bool Marker, int PayloadType, std::uint16_t Sequence,
                                    std::uint32_t Timestamp, std::uint32_t Ssrc,
                                    const std::vector<std::uint8_t>& Payload) {
    std::vector<std::uint8_t> Out;
    Out.push_back(0x80);
    Out.push_back(static_cast<std::uint8_t>((Marker ? 0x80 : 0) | PayloadType));
    Put16(Out, Sequence);
    Put32(Out, Timestamp);
    Put32(Out, Ssrc);
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    return Out;
}

std::uint16_t Ipv4Checksum(const std::uint8_t* Header) {
    std::uint32_t Sum = 0;
    for (int I = 0; I < Ipv4HeaderBytes; I += 2)
        Sum += static_cast<std::uint32_t>(Header[I] << 8 | Header[I + 1]);
    while (Sum >> 16)
        Sum = (Sum & 0xffff) + (Sum >> 16);
    return static_cast<std::uint16_t>(~Sum);
}

// Ethernet (with the VLAN tag) and IP around Payload, an IP payload (UDP
// header included) or a part of one at FragmentOffset.
std::vector<std::uint8_t> Frame(const CaptureSpec& Spec, const Endpoint& Source,
                                const Endpoint& Destination, const std::uint8_t* IpPayload,
                                int Bytes, int Identification, int FragmentOffset, bool More) {
    std::vector<std::uint8_t> Out = {0x02, 0, 0, 0, 0, 0x20, 0x02, 0, 0, 0, 0, 0x10};
    if (Spec.VlanId != 0) {
        Put16(Out, 0x8100);
        Put16(Out, Spec.VlanId & 0x0fff);
    }
    if (Spec.Ipv6) {
        Put16(Out, 0x86dd);
        Put32(Out, 0x60000000);
        Put16(Out, Bytes);
        Out.push_back(17);
        Out.push_back(64);
        Out.insert(Out.end(), Source.Address, Source.Address + 16);
        Out.insert(Out.end(), Destination.Address, Destination.Address + 16);
    } else {
        Put16(Out, 0x0800);
        const size_t Header = Out.size();
        Out.push_back(0x45);
        Out.push_back(0);
        Put16(Out, Ipv4HeaderBytes + Bytes);
        Put16(Out, Identification);
        Put16(Out, (More ? 0x2000 : 0) | (FragmentOffset / FragmentUnitBytes));
        Out.push_back(64);
        Out.push_back(17);
        Put16(Out, 0);
        Out.insert(Out.end(), Source.Address, Source.Address + 4);
        Out.insert(Out.end(), Destination.Address, Destination.Address + 4);
        const std::uint16_t Sum = Ipv4Checksum(Out.data() + Header);
        Out[Header + 10] = static_cast<std::uint8_t>(Sum >> 8);
        Out[Header + 11] = static_cast<std::uint8_t>(Sum);
    }
    Out.insert(Out.end(), IpPayload, IpPayload + Bytes);
    return Out;
}

} // namespace

bool WriteCapture(const std::string& Path, const CaptureSpec& Spec, std::string& Error) {
    Endpoint Caller{}, Callee{};
    Caller.Text = Spec.Ipv6 ? "2001:db8::10" : "192.0.2.10";
    Callee.Text = Spec.Ipv6 ? "2001:db8::20" : "192.0.2.20";
    const int Family = Spec.Ipv6 ? AF_INET6 : AF_INET;
    inet_pton(Family, Caller.Text.c_str(), Caller.Address);
    inet_pton(Family, Callee.Text.c_str(), Callee.Address);

    std::vector<std::vector<std::uint8_t>> Encoded;
    if (!EncodeG711(Spec.Audio, Spec.ALaw, Encoded, Error))
        return false;
    const int AudioPayloadType = Spec.ALaw ? 8 : 0;
    const std::int64_t UsPerMs = 1000;
    const std::int64_t AudioStartUs = Spec.StartUs + PacketMs * UsPerMs;

    std::vector<Datagram> Datagrams;
    if (Spec.WithSip) {
        const std::string Invite = SipMessage(
            "INVITE sip:bob@" + (Spec.Ipv6 ? "[" + Callee.Text + "]" : Callee.Text) + " SIP/2.0",
            Spec, Caller, Callee, 1, "INVITE", "application/sdp",
            Sdp(Caller, Spec.Ipv6, CallerRtpPort, AudioPayloadType), Spec.Ipv6);
        Datagrams.push_back(
            {Spec.StartUs, true, SipPort, SipPort, Bytes(Invite), Spec.FragmentMtu > 0});
        const std::string Ok =
            SipMessage("SIP/2.0 200 OK", Spec, Caller, Callee, 1, "INVITE", "application/sdp",
                       Sdp(Callee, Spec.Ipv6, CalleeRtpPort, AudioPayloadType), Spec.Ipv6);
        Datagrams.push_back(
            {Spec.StartUs + AnswerDelayMs * UsPerMs, false, SipPort, SipPort, Bytes(Ok)});
        for (size_t I = 0; I < Spec.InfoDigits.size(); ++I) {
            const std::string Body = "Signal=" + std::string(1, Spec.InfoDigits[I]) +
                                     "\r\nDuration=" + std::to_string(Spec.InfoDurationMs) + "\r\n";
            const std::string Info = SipMessage(
                "INFO sip:bob@" + (Spec.Ipv6 ? "[" + Callee.Text + "]" : Callee.Text) + " SIP/2.0",
                Spec, Caller, Callee, 2 + static_cast<int>(I), "INFO", "application/dtmf-relay",
                Body, Spec.Ipv6);
            Datagrams.push_back(
                {AudioStartUs + (FirstInfoMs + InfoSpacingMs * static_cast<int>(I)) * UsPerMs, true,
                 SipPort, SipPort, Bytes(Info)});
        }
    }

    // RTP in send order: audio, and each event's packets at their times.
    struct Rtp {
        std::int64_t Us;
        bool Marker;
        int PayloadType;
        std::uint32_t Timestamp;
        std::vector<std::uint8_t> Payload;
        int AudioIndex;
    };
    std::vector<Rtp> Packets;
    for (size_t K = 0; K < Encoded.size(); ++K)
        Packets.push_back({AudioStartUs + static_cast<std::int64_t>(K) * PacketMs * UsPerMs, K == 0,
                           AudioPayloadType,
                           Spec.FirstTimestamp + static_cast<std::uint32_t>(K * PacketSamples),
                           Encoded[K], static_cast<int>(K)});
    for (const CaptureEvent& Event : Spec.Events) {
        const char* Key = std::strchr(EventKeys, Event.Digit);
        const int Code = Key && Event.Digit ? static_cast<int>(Key - EventKeys) : 16;
        const std::uint32_t Timestamp =
            Spec.FirstTimestamp + static_cast<std::uint32_t>(Event.StartMs * SamplesPerMs);
        const int Steps = std::max(1, (Event.DurationMs + PacketMs - 1) / PacketMs);
        const int FullDuration = Event.DurationMs * SamplesPerMs;
        auto Payload = [&](bool End, int Duration) {
            return std::vector<std::uint8_t>{
                static_cast<std::uint8_t>(Code),
                static_cast<std::uint8_t>((End ? 0x80 : 0) | Event.Volume),
                static_cast<std::uint8_t>(Duration >> 8), static_cast<std::uint8_t>(Duration)};
        };
        const std::int64_t StartUs = AudioStartUs + Event.StartMs * UsPerMs;
        for (int J = 0; J < Steps; ++J)
            Packets.push_back({StartUs + J * PacketMs * UsPerMs, Event.Marker && J == 0,
                               TelephoneEventPayloadType, Timestamp,
                               Payload(false, std::min(FullDuration, (J + 1) * PacketSamples)),
                               -1});
        for (int R = 0; R < EndPacketRepeats; ++R)
            Packets.push_back({StartUs + (Steps * PacketMs + R * EndPacketSpacingMs) * UsPerMs,
                               false, TelephoneEventPayloadType, Timestamp,
                               Payload(true, FullDuration), -1});
    }
    std::stable_sort(Packets.begin(), Packets.end(),
                     [](const Rtp& A, const Rtp& B) { return A.Us < B.Us; });
    std::vector<Datagram> Media;
    for (size_t N = 0; N < Packets.size(); ++N) {
        const Rtp& P = Packets[N];
        const bool Lost =
            std::count(Spec.LostPackets.begin(), Spec.LostPackets.end(), P.AudioIndex) > 0;
        Datagram D{P.Us, true, CallerRtpPort, CalleeRtpPort,
                   RtpPacket(P.Marker, P.PayloadType,
                             static_cast<std::uint16_t>(Spec.FirstSequence + N), P.Timestamp,
                             Spec.Ssrc, P.Payload)};
        D.AudioIndex = P.AudioIndex;
        if (Lost && P.AudioIndex >= 0)
            continue;
        Media.push_back(D);
        if (P.AudioIndex >= 0 &&
            std::count(Spec.DuplicatedPackets.begin(), Spec.DuplicatedPackets.end(), P.AudioIndex))
            Media.push_back(D);
    }
    for (int Late : Spec.LatePackets)
        for (size_t N = 0; N + 1 < Media.size(); ++N)
            if (Media[N].AudioIndex == Late) {
                std::swap(Media[N].Payload, Media[N + 1].Payload);
                std::swap(Media[N].AudioIndex, Media[N + 1].AudioIndex);
                break;
            }
    Datagrams.insert(Datagrams.end(), Media.begin(), Media.end());
    std::stable_sort(Datagrams.begin(), Datagrams.end(),
                     [](const Datagram& A, const Datagram& B) { return A.Us < B.Us; });

    pcap_t* Dead = pcap_open_dead(DLT_EN10MB, SnapLengthBytes);
    if (!Dead) {
        Error = "libpcap could not open a capture to write";
        return false;
    }
    pcap_dumper_t* Dumper = pcap_dump_open(Dead, Path.c_str());
    if (!Dumper) {
        Error = std::string("cannot write ") + Path + ": " + pcap_geterr(Dead);
        pcap_close(Dead);
        return false;
    }
    auto Dump = [&](std::int64_t Us, const std::vector<std::uint8_t>& Bytes) {
        pcap_pkthdr Header{};
        Header.ts.tv_sec = static_cast<time_t>(Us / 1'000'000);
        Header.ts.tv_usec = static_cast<suseconds_t>(Us % 1'000'000);
        Header.caplen = Header.len = static_cast<bpf_u_int32>(Bytes.size());
        pcap_dump(reinterpret_cast<u_char*>(Dumper), &Header, Bytes.data());
    };
    int Identification = 0x1000;
    for (const Datagram& D : Datagrams) {
        std::vector<std::uint8_t> Udp;
        Put16(Udp, D.SourcePort);
        Put16(Udp, D.DestinationPort);
        Put16(Udp, UdpHeaderBytes + static_cast<int>(D.Payload.size()));
        Put16(Udp, 0); // no checksum
        Udp.insert(Udp.end(), D.Payload.begin(), D.Payload.end());
        const Endpoint& From = D.FromCaller ? Caller : Callee;
        const Endpoint& To = D.FromCaller ? Callee : Caller;
        ++Identification;
        const int Total = static_cast<int>(Udp.size());
        const int Piece = D.Fragment && !Spec.Ipv6 ? (Spec.FragmentMtu - Ipv4HeaderBytes) /
                                                         FragmentUnitBytes * FragmentUnitBytes
                                                   : Total;
        for (int Offset = 0; Offset < Total; Offset += std::max(Piece, FragmentUnitBytes)) {
            const int Bytes = std::min(std::max(Piece, FragmentUnitBytes), Total - Offset);
            Dump(D.Us, Frame(Spec, From, To, Udp.data() + Offset, Bytes, Identification, Offset,
                             Offset + Bytes < Total));
        }
    }
    pcap_dump_close(Dumper);
    pcap_close(Dead);
    return true;
}

} // namespace dialgen
