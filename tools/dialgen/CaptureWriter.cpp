// The call is laid out as a list of datagrams with their send times and
// directions; the network's effects are applied to that list, and each
// datagram is then framed (the link layer, IPv4 or IPv6 with their
// fragments, UDP or TCP) and written: pcap through libpcap (pcap_open_dead +
// pcap_dump_open), pcapng block by block (section header, one interface,
// an enhanced packet block per frame).
#include "CaptureWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}
#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <soxr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace dialgen {

namespace {

// Sample rate of Spec.Audio. Encode resamples from it to the codec's rate whenever the two differ.
constexpr int SampleRateHz = 8000;
constexpr int PacketMs = 20;
constexpr int TelephoneEventPayloadType = 101;
constexpr int EndPacketSpacingMs = 5;
constexpr int AnswerDelayMs = 5;
constexpr int FirstInfoMs = 110;
constexpr int InfoSpacingMs = 100;
constexpr int SipPort = 5060;
constexpr int CallerRtpPort = 40000, CalleeRtpPort = 50000;
// Used whenever Spec.SnapLengthBytes is zero or negative. Frames longer than the snap length are
// stored cut, with their full length recorded.
constexpr int DefaultSnapLengthBytes = 65535;
constexpr int Ipv4HeaderBytes = 20, Ipv6HeaderBytes = 40, Ipv6FragmentHeaderBytes = 8;
constexpr int UdpHeaderBytes = 8, TcpHeaderBytes = 20;
constexpr int FragmentUnitBytes = 8;
constexpr int ProtocolTcp = 6, ProtocolUdp = 17, Ipv6FragmentHeader = 44;
constexpr int EtherTypeIpv4 = 0x0800, EtherTypeIpv6 = 0x86dd, EtherTypeVlan = 0x8100;
constexpr int ArpHardwareEthernet = 1;
// BSD loopback's address families: AF_INET, and AF_INET6 as macOS numbers it.
constexpr std::uint32_t LoopbackFamilyIpv4 = 2, LoopbackFamilyIpv6 = 30;
constexpr std::int64_t UsPerSecond = 1'000'000, NsPerUs = 1000;
// An event's RTP code is its key's position in this string: '0' gives 0, '*' gives 10, '#' gives
// 11 and 'D' gives 15.
constexpr char EventKeys[] = "0123456789*#ABCD";

// One UDP or TCP payload as the call sends it, before any link, IP or transport header is added.
// Us is its send time in microseconds.
struct Datagram {
    std::int64_t Us;
    bool FromCaller;
    int SourcePort, DestinationPort;
    std::vector<std::uint8_t> Payload;
    // Only datagrams marked here may be split into IP fragments, and only when they exceed
    // Spec.FragmentMtu.
    bool Fragment = false;
    // Index of the 20 ms audio packet this datagram carries. It is -1 for SIP and telephone-event
    // packets, which keeps them out of loss, duplication and lateness.
    int AudioIndex = -1;
    // Marks RTP, so that SipOverTcp moves only SIP onto TCP.
    bool Rtp = false;
};

// Address holds the binary form from inet_pton. IPv4 uses only its first four bytes.
struct Endpoint {
    std::uint8_t Address[16];
    std::string Text;
};

// Writes in network byte order (big-endian). Put32 writes its high half first for the same reason.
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

// How a codec goes into RTP: its payload type, libavcodec's encoder, the
// rate it encodes at, its RTP clock, and its rtpmap line.
struct CodecUse {
    const char* Name;
    int PayloadType;
    AVCodecID Encoder;
    int SampleRateHz, ClockRateHz;
    int BitsPerCodedSample; // G.726's rate; 0 where the codec has one
    const char* Rtpmap;
};
// Each codec's payload type, encoder rate and RTP clock. G722 encodes at 16000 Hz but its RTP
// clock is 8000, so timestamps advance 8 per millisecond for it as well.
constexpr CodecUse Codecs[] = {
    {"PCMU", 0, AV_CODEC_ID_PCM_MULAW, 8000, 8000, 0, "PCMU/8000"},
    {"PCMA", 8, AV_CODEC_ID_PCM_ALAW, 8000, 8000, 0, "PCMA/8000"},
    {"G722", 9, AV_CODEC_ID_ADPCM_G722, 16000, 8000, 0, "G722/8000"},
    {"G726-32", 96, AV_CODEC_ID_ADPCM_G726LE, 8000, 8000, 4, "G726-32/8000"},
    {"GSM", 3, AV_CODEC_ID_GSM, 8000, 8000, 0, "GSM/8000"},
    {"opus", 111, AV_CODEC_ID_OPUS, 48000, 48000, 0, "opus/48000/2"},
};

// A non-empty Spec.Codec wins over the ALaw flag. An unknown name returns nullptr, which
// WriteCapture reports as an error.
const CodecUse* CodecOf(const CaptureSpec& Spec) {
    const std::string Name = !Spec.Codec.empty() ? Spec.Codec : Spec.ALaw ? "PCMA" : "PCMU";
    for (const CodecUse& C : Codecs)
        if (Name == C.Name)
            return &C;
    return nullptr;
}

// The audio at the codec's rate (libsoxr), encoded 20 ms a packet.
bool Encode(const std::vector<std::int16_t>& Audio, const CodecUse& Codec,
            std::vector<std::vector<std::uint8_t>>& Packets, std::string& Error) {
    std::vector<std::int16_t> Input = Audio;
    if (Codec.SampleRateHz != SampleRateHz) {
        // The output is sized by the integer rate ratio, which is exact for every table rate. For
        // example, 160 samples at 8 kHz get room for 960 at 48 kHz.
        Input.resize(Audio.size() * static_cast<size_t>(Codec.SampleRateHz / SampleRateHz));
        const soxr_io_spec_t Io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        size_t Done = 0;
        if (soxr_oneshot(SampleRateHz, Codec.SampleRateHz, 1, Audio.data(), Audio.size(), nullptr,
                         Input.data(), Input.size(), &Done, &Io, nullptr, nullptr)) {
            Error = "resampling for " + std::string(Codec.Name) + " failed";
            return false;
        }
        // Keeps only the samples soxr actually produced.
        Input.resize(Done);
    }
    const AVCodec* Encoder = avcodec_find_encoder(Codec.Encoder);
    if (!Encoder) {
        Error = "libavcodec has no " + std::string(Codec.Name) + " encoder";
        return false;
    }
    // Samples per 20 ms at the encoder's rate: 160 at 8 kHz, 320 for G722 and 960 for opus.
    const int FrameSamples = Codec.SampleRateHz * PacketMs / 1000;
    AVCodecContext* Context = avcodec_alloc_context3(Encoder);
    AVFrame* Frame = av_frame_alloc();
    AVPacket* Packet = av_packet_alloc();
    bool Ok = Context && Frame && Packet;
    if (Ok) {
        Context->sample_fmt = AV_SAMPLE_FMT_S16;
        Context->sample_rate = Codec.SampleRateHz;
        // G.726 takes its mode from the bit rate. 4 bits per sample times 8000 samples gives 32000
        // bit/s.
        Context->bit_rate = Codec.BitsPerCodedSample > 0 ? Codec.BitsPerCodedSample * 8000 : 0;
        if (Codec.BitsPerCodedSample > 0)
            Context->bits_per_coded_sample = Codec.BitsPerCodedSample;
        Context->frame_size = FrameSamples;
        av_channel_layout_default(&Context->ch_layout, 1);
        Ok = avcodec_open2(Context, Encoder, nullptr) == 0;
    }
    // G.726 codes each sample into a few bits and its encoder takes frames
    // of its own length: its output is cut into 20 ms packets afterwards.
    const bool Streamed = Codec.BitsPerCodedSample > 0;
    const int EncoderFrame =
        Streamed && Context && Context->frame_size > 0 ? Context->frame_size : FrameSamples;
    Ok = Ok && (Streamed || Context->frame_size == 0 || Context->frame_size == FrameSamples);
    // The last frame is filled up with silence: encoders of fixed frames
    // take whole ones.
    Input.resize((Input.size() + EncoderFrame - 1) / EncoderFrame * EncoderFrame, 0);
    // Collects G.726's continuous output until it is cut into packets.
    std::vector<std::uint8_t> Stream;
    // Takes every packet the encoder has ready. It runs after each frame and again after the
    // flush, so no packet stays inside the encoder.
    auto Drain = [&]() {
        while (avcodec_receive_packet(Context, Packet) == 0) {
            if (Streamed)
                Stream.insert(Stream.end(), Packet->data, Packet->data + Packet->size);
            else
                Packets.emplace_back(Packet->data, Packet->data + Packet->size);
            av_packet_unref(Packet);
        }
    };
    // Input has already been padded to a whole number of frames, so each iteration copies exactly
    // EncoderFrame samples.
    for (size_t From = 0; Ok && From < Input.size(); From += EncoderFrame) {
        av_frame_unref(Frame);
        Frame->nb_samples = EncoderFrame;
        Frame->format = AV_SAMPLE_FMT_S16;
        Frame->sample_rate = Codec.SampleRateHz;
        av_channel_layout_default(&Frame->ch_layout, 1);
        Ok = av_frame_get_buffer(Frame, 0) == 0;
        if (!Ok)
            break;
        // Two bytes per mono 16-bit sample.
        std::memcpy(Frame->data[0], Input.data() + From, static_cast<size_t>(EncoderFrame) * 2);
        Ok = avcodec_send_frame(Context, Frame) == 0;
        Drain();
    }
    // A null frame flushes the encoder, and Drain then collects whatever it was still holding.
    if (Ok && avcodec_send_frame(Context, nullptr) == 0)
        Drain();
    if (Streamed) {
        // Bytes per 20 ms at the coded rate: 160 samples at 4 bits gives 80. A tail shorter than
        // one packet is dropped.
        const size_t PacketBytes = static_cast<size_t>(FrameSamples * Codec.BitsPerCodedSample / 8);
        for (size_t From = 0; From + PacketBytes <= Stream.size(); From += PacketBytes)
            Packets.emplace_back(Stream.begin() + static_cast<std::ptrdiff_t>(From),
                                 Stream.begin() + static_cast<std::ptrdiff_t>(From + PacketBytes));
    }
    if (!Ok)
        Error = std::string(Codec.Name) + " encoding through libavcodec failed";
    av_packet_free(&Packet);
    av_frame_free(&Frame);
    avcodec_free_context(&Context);
    return Ok;
}

// Offers the chosen codec and telephone-event, whose clock is set to the codec's RTP clock (48000
// for opus). With Srtp, the profile becomes RTP/SAVP and a crypto line with a fixed inline key is
// added.
std::string Sdp(const Endpoint& Host, const CaptureSpec& Spec, int Port, const CodecUse& Codec) {
    const std::string Family = Spec.Ipv6 ? "IP6 " : "IP4 ";
    const std::string Audio = std::to_string(Codec.PayloadType);
    const std::string Events = std::to_string(TelephoneEventPayloadType);
    return "v=0\r\no=- 4242 1 IN " + Family + Host.Text + "\r\ns=-\r\nc=IN " + Family + Host.Text +
           "\r\nt=0 0\r\nm=audio " + std::to_string(Port) +
           (Spec.Srtp ? " RTP/SAVP " : " RTP/AVP ") + Audio + " " + Events +
           "\r\na=rtpmap:" + Audio + " " + Codec.Rtpmap + "\r\na=rtpmap:" + Events +
           " telephone-event/" + std::to_string(Codec.ClockRateHz) + "\r\na=fmtp:" + Events +
           " 0-16\r\na=ptime:20\r\n" +
           (Spec.Srtp ? "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                        "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"
                      : "") +
           "a=sendrecv\r\n";
}

// Builds one request or response of the call's dialog. The branch suffix includes CSeq, so each
// transaction has its own branch.
std::string SipMessage(const std::string& StartLine, const CaptureSpec& Spec,
                       const Endpoint& Caller, const Endpoint& Callee, int CSeq,
                       const std::string& Method, const std::string& ContentType,
                       const std::string& Body, bool Ipv6) {
    auto Host = [&](const Endpoint& E) { return Ipv6 ? "[" + E.Text + "]" : E.Text; };
    // The To tag is added only on responses and INFO, that is, only once the dialog exists, so the
    // INVITE carries none.
    std::string Text =
        StartLine + "\r\nVia: SIP/2.0/UDP " + Host(Caller) + ":5060;branch=z9hG4bK-orvane" +
        std::to_string(CSeq) + "\r\nMax-Forwards: 70\r\nFrom: \"Alice\" <sip:alice@" +
        Host(Caller) + ">;tag=a1b2\r\nTo: <sip:bob@" + Host(Callee) + ">" +
        (StartLine.starts_with("SIP/2.0") || Method == "INFO" ? ";tag=c3d4" : "") +
        "\r\nCall-ID: " + Spec.CallId + "\r\nCSeq: " + std::to_string(CSeq) + " " + Method +
        "\r\nContact: <sip:alice@" + Host(Caller) + ":5060>\r\nUser-Agent: dialgen\r\n";
    if (!ContentType.empty())
        Text += "Content-Type: " + ContentType + "\r\n";
    // Content-Length counts the body's bytes. An empty ContentType leaves out the Content-Type
    // header but still writes a zero length.
    Text += "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
    return Text;
}

// A 12-byte RTP header with no CSRC list or extension, followed by the payload.
std::vector<std::uint8_t> RtpPacket(bool Marker, int PayloadType, std::uint16_t Sequence,
                                    std::uint32_t Timestamp, std::uint32_t Ssrc,
                                    const std::vector<std::uint8_t>& Payload) {
    std::vector<std::uint8_t> Out;
    // Version 2, with no padding, no extension and no CSRCs.
    Out.push_back(0x80);
    // The marker bit sits above the 7-bit payload type.
    Out.push_back(static_cast<std::uint8_t>((Marker ? 0x80 : 0) | PayloadType));
    Put16(Out, Sequence);
    Put32(Out, Timestamp);
    Put32(Out, Ssrc);
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    return Out;
}

// Sums the 20-byte header as ten 16-bit words. The checksum field must be zero during the sum, and
// Frame ensures this.
std::uint16_t Ipv4Checksum(const std::uint8_t* Header) {
    std::uint32_t Sum = 0;
    for (int I = 0; I < Ipv4HeaderBytes; I += 2)
        Sum += static_cast<std::uint32_t>(Header[I] << 8 | Header[I + 1]);
    // Folds the carries back in. For example, 0x1ABCD becomes 0xABCD + 1 = 0xABCE before the
    // result is inverted.
    while (Sum >> 16)
        Sum = (Sum & 0xffff) + (Sum >> 16);
    return static_cast<std::uint16_t>(~Sum);
}

// The link layer's header in front of an IP packet.
std::vector<std::uint8_t> LinkHeader(const CaptureSpec& Spec) {
    const int EtherType = Spec.Ipv6 ? EtherTypeIpv6 : EtherTypeIpv4;
    // The sender address the Linux cooked headers record. It matches the Ethernet source used
    // below.
    const std::uint8_t Mac[6] = {0x02, 0, 0, 0, 0, 0x10};
    std::vector<std::uint8_t> Out;
    switch (Spec.Link) {
    case CaptureLink::Ethernet:
        // Destination MAC, then source MAC.
        Out = {0x02, 0, 0, 0, 0, 0x20, 0x02, 0, 0, 0, 0, 0x10};
        // An 802.1Q tag carrying only the 12-bit VLAN ID, with priority 0.
        if (Spec.VlanId != 0) {
            Put16(Out, EtherTypeVlan);
            Put16(Out, Spec.VlanId & 0x0fff);
        }
        Put16(Out, EtherType);
        break;
    case CaptureLink::LinuxSll: // packet type, hardware type, address length and address, protocol
        Put16(Out, 0);
        Put16(Out, ArpHardwareEthernet);
        Put16(Out, 6);
        Out.insert(Out.end(), Mac, Mac + 6);
        // Pads the 6-byte address to the 8-byte field, giving a 16-byte header.
        Put16(Out, 0);
        Put16(Out, EtherType);
        break;
    case CaptureLink::LinuxSll2: // protocol, reserved, interface, hardware type, packet type,
                                 // address
        Put16(Out, EtherType);
        Put16(Out, 0);
        // Interface index 1.
        Put32(Out, 1);
        Put16(Out, ArpHardwareEthernet);
        Out.push_back(0);
        Out.push_back(6);
        Out.insert(Out.end(), Mac, Mac + 6);
        // Pads the address to 8 bytes, giving a 20-byte header.
        Put16(Out, 0);
        break;
    case CaptureLink::RawIp:
        break;
    // Written with the host's own byte order, not through Put32.
    case CaptureLink::Loopback: { // the family in the capturing host's byte order
        const std::uint32_t Family = Spec.Ipv6 ? LoopbackFamilyIpv6 : LoopbackFamilyIpv4;
        const auto* P = reinterpret_cast<const std::uint8_t*>(&Family);
        Out.insert(Out.end(), P, P + sizeof Family);
        break;
    }
    }
    return Out;
}

struct LinkTypes {
    int Dlt;      // for libpcap's pcap_open_dead
    int LinkType; // as pcapng files store it
};

// Any value outside the listed links falls back to Ethernet.
LinkTypes LinkTypeOf(CaptureLink Link) {
    switch (Link) {
    case CaptureLink::LinuxSll:
        return {DLT_LINUX_SLL, 113};
    case CaptureLink::LinuxSll2:
        return {DLT_LINUX_SLL2, 276};
    case CaptureLink::RawIp:
        return {DLT_RAW, 101};
    case CaptureLink::Loopback:
        return {DLT_NULL, 0};
    case CaptureLink::Ethernet:
    default:
        return {DLT_EN10MB, 1};
    }
}

// The link layer and IP around a transport segment (its header included) or
// a part of one at FragmentOffset. Fragmented says whether the datagram goes
// in fragments: IPv6 then adds its Fragment header.
std::vector<std::uint8_t> Frame(const CaptureSpec& Spec, const Endpoint& Source,
                                const Endpoint& Destination, int Protocol,
                                const std::uint8_t* IpPayload, int Bytes, int Identification,
                                int FragmentOffset, bool More, bool Fragmented) {
    // The IP header goes straight after the link header. For RawIp, that link header is empty.
    std::vector<std::uint8_t> Out = LinkHeader(Spec);
    if (Spec.Ipv6) {
        Put32(Out, 0x60000000);
        // The payload length covers the Fragment header whenever one follows.
        Put16(Out, Bytes + (Fragmented ? Ipv6FragmentHeaderBytes : 0));
        Out.push_back(static_cast<std::uint8_t>(Fragmented ? Ipv6FragmentHeader : Protocol));
        Out.push_back(64);
        Out.insert(Out.end(), Source.Address, Source.Address + 16);
        Out.insert(Out.end(), Destination.Address, Destination.Address + 16);
        if (Fragmented) {
            Out.push_back(static_cast<std::uint8_t>(Protocol));
            Out.push_back(0);
            // Bytes is a multiple of 8, so its low three bits are free. The offset in bytes
            // already equals the field's 8-byte units shifted left by 3, and the M flag takes bit
            // 0. For example, offset 1232 with more fragments gives 0x04D1.
            Put16(Out, FragmentOffset | (More ? 1 : 0));
            Put32(Out, static_cast<std::uint32_t>(Identification));
        }
    } else {
        // Marks where the IPv4 header starts, so the checksum can be computed over it and patched
        // in.
        const size_t Header = Out.size();
        Out.push_back(0x45);
        Out.push_back(0);
        Put16(Out, Ipv4HeaderBytes + Bytes);
        Put16(Out, Identification);
        // The More Fragments flag is 0x2000. The offset is given in 8-byte units: byte 552 becomes
        // 69.
        Put16(Out, (More ? 0x2000 : 0) | (FragmentOffset / FragmentUnitBytes));
        Out.push_back(64);
        Out.push_back(static_cast<std::uint8_t>(Protocol));
        // Stays zero until the checksum is computed over the finished header.
        Put16(Out, 0);
        Out.insert(Out.end(), Source.Address, Source.Address + 4);
        Out.insert(Out.end(), Destination.Address, Destination.Address + 4);
        // Bytes 10 and 11 of the header are the checksum field.
        const std::uint16_t Sum = Ipv4Checksum(Out.data() + Header);
        Out[Header + 10] = static_cast<std::uint8_t>(Sum >> 8);
        Out[Header + 11] = static_cast<std::uint8_t>(Sum);
    }
    Out.insert(Out.end(), IpPayload, IpPayload + Bytes);
    return Out;
}

struct CapturedFrame {
    std::int64_t Us;
    std::vector<std::uint8_t> Bytes;
};

bool WritePcap(const std::string& Path, const CaptureSpec& Spec, int SnapBytes,
               const std::vector<CapturedFrame>& Frames, std::string& Error) {
    // A libpcap handle with no device, used only to give the dump file its link type and snap
    // length.
    pcap_t* Dead = pcap_open_dead(LinkTypeOf(Spec.Link).Dlt, SnapBytes);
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
    for (const CapturedFrame& F : Frames) {
        pcap_pkthdr Header{};
        // Splits the microsecond time into the record's seconds and microseconds.
        Header.ts.tv_sec = static_cast<time_t>(F.Us / UsPerSecond);
        Header.ts.tv_usec = static_cast<suseconds_t>(F.Us % UsPerSecond);
        Header.len = static_cast<bpf_u_int32>(F.Bytes.size());
        // caplen is clipped to the snap length, while len keeps the frame's full size.
        Header.caplen = std::min<bpf_u_int32>(Header.len, static_cast<bpf_u_int32>(SnapBytes));
        // libpcap's dump callback takes the dumper as its user pointer.
        pcap_dump(reinterpret_cast<u_char*>(Dumper), &Header, F.Bytes.data());
    }
    // Only the flush result decides success. The individual pcap_dump calls report nothing.
    const bool Flushed = pcap_dump_flush(Dumper) == 0;
    pcap_dump_close(Dumper);
    pcap_close(Dead);
    if (!Flushed)
        Error = "cannot write " + Path;
    return Flushed;
}

// pcapng in the writing host's byte order (the section header's magic tells
// readers which): one section, one interface with nanosecond time stamps.
bool WritePcapng(const std::string& Path, const CaptureSpec& Spec, int SnapBytes,
                 const std::vector<CapturedFrame>& Frames, std::string& Error) {
    // Block types and the section byte-order magic. Readers take the byte order from how the magic
    // reads.
    constexpr std::uint32_t SectionHeaderBlock = 0x0A0D0D0A, InterfaceBlock = 1,
                            EnhancedPacketBlock = 6, ByteOrderMagic = 0x1A2B3C4D;
    constexpr std::uint16_t OptionTimeResolution = 9, NanosecondResolution = 9;
    std::vector<std::uint8_t> Out;
    auto Raw = [&](const void* Data, size_t Bytes) {
        const auto* P = static_cast<const std::uint8_t*>(Data);
        Out.insert(Out.end(), P, P + Bytes);
    };
    auto U16 = [&](std::uint16_t V) { Raw(&V, sizeof V); };
    auto U32 = [&](std::uint32_t V) { Raw(&V, sizeof V); };
    // A block: type, length, body padded to four bytes, length again.
    auto Block = [&](std::uint32_t Type, const std::vector<std::uint8_t>& Body) {
        // Bodies are padded to 4 bytes. A 13-byte body becomes 16, giving a block length of 28.
        const size_t Padded = (Body.size() + 3) / 4 * 4;
        const auto Length = static_cast<std::uint32_t>(12 + Padded);
        U32(Type);
        U32(Length);
        Out.insert(Out.end(), Body.begin(), Body.end());
        Out.insert(Out.end(), Padded - Body.size(), 0);
        U32(Length);
    };
    // Swaps an empty buffer into Out so that Fill's writes form a separate body, then swaps Out
    // back and returns the body. Block is called only after Body returns, so the two never write
    // Out at the same time.
    auto Body = [&](auto&& Fill) {
        std::vector<std::uint8_t> Saved;
        std::swap(Saved, Out);
        Fill();
        std::swap(Saved, Out);
        return Saved;
    };
    // Byte-order magic, version 1.0, then a section length of -1, meaning not given.
    Block(SectionHeaderBlock, Body([&] {
              U32(ByteOrderMagic);
              U16(1); // version 1.0
              U16(0);
              // -1 in all eight bytes, so byte order does not change it.
              const std::int64_t UnknownSectionLength = -1;
              Raw(&UnknownSectionLength, sizeof UnknownSectionLength);
          }));
    // Link type, a reserved field, snap length, and an if_tsresol option of length 1 whose value 9
    // gives 10^-9 second units.
    Block(InterfaceBlock, Body([&] {
              U16(static_cast<std::uint16_t>(LinkTypeOf(Spec.Link).LinkType));
              U16(0);
              U32(static_cast<std::uint32_t>(SnapBytes));
              U16(OptionTimeResolution);
              U16(1);
              U32(NanosecondResolution); // the value byte and three of padding
              U32(0);                    // end of options
          }));
    for (const CapturedFrame& F : Frames) {
        const auto Length = static_cast<std::uint32_t>(F.Bytes.size());
        const std::uint32_t Captured = std::min(Length, static_cast<std::uint32_t>(SnapBytes));
        // Times are stored in nanoseconds. 1,500,000 µs becomes 1,500,000,000 ns, written high
        // word first.
        const auto Ns = static_cast<std::uint64_t>(F.Us * NsPerUs);
        Block(EnhancedPacketBlock, Body([&] {
                  U32(0); // the interface
                  U32(static_cast<std::uint32_t>(Ns >> 32));
                  U32(static_cast<std::uint32_t>(Ns));
                  U32(Captured);
                  U32(Length);
                  Raw(F.Bytes.data(), Captured);
              }));
    }
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Out.data()), static_cast<std::streamsize>(Out.size()));
    File.close();
    if (!File) {
        Error = "cannot write " + Path;
        return false;
    }
    return true;
}

} // namespace

// Builds the call's datagrams, applies loss, duplication, lateness and jitter to the RTP, orders
// everything by time, frames each datagram with its fragments, and writes pcap or pcapng.
bool WriteCapture(const std::string& Path, const CaptureSpec& Spec, std::string& Error) {
    Endpoint Caller{}, Callee{};
    // Fixed addresses from the documentation ranges. The caller sends the INVITE and all the RTP.
    Caller.Text = Spec.Ipv6 ? "2001:db8::10" : "192.0.2.10";
    Callee.Text = Spec.Ipv6 ? "2001:db8::20" : "192.0.2.20";
    const int Family = Spec.Ipv6 ? AF_INET6 : AF_INET;
    inet_pton(Family, Caller.Text.c_str(), Caller.Address);
    inet_pton(Family, Callee.Text.c_str(), Callee.Address);

    const CodecUse* Codec = CodecOf(Spec);
    if (!Codec) {
        Error = "the capture writer has no codec " + Spec.Codec;
        return false;
    }
    std::vector<std::vector<std::uint8_t>> Encoded;
    if (!Encode(Spec.Audio, *Codec, Encoded, Error))
        return false;
    const int AudioPayloadType = Codec->PayloadType;
    // RTP clock ticks per millisecond: 8 for most of the codecs, 48 for opus.
    const int ClockPerMs = Codec->ClockRateHz / 1000;
    const std::int64_t UsPerMs = 1000;
    // Audio starts one packet time after the INVITE. INFO and event times are counted from this
    // point.
    const std::int64_t AudioStartUs = Spec.StartUs + PacketMs * UsPerMs;

    std::vector<Datagram> Datagrams;
    // The INVITE goes at StartUs and the 200 OK 5 ms later. The INVITE alone may be fragmented,
    // and only when FragmentMtu is set.
    if (Spec.WithSip) {
        const std::string Invite = SipMessage(
            "INVITE sip:bob@" + (Spec.Ipv6 ? "[" + Callee.Text + "]" : Callee.Text) + " SIP/2.0",
            Spec, Caller, Callee, 1, "INVITE", "application/sdp",
            Sdp(Caller, Spec, CallerRtpPort, *Codec), Spec.Ipv6);
        Datagrams.push_back(
            {Spec.StartUs, true, SipPort, SipPort, Bytes(Invite), Spec.FragmentMtu > 0});
        const std::string Ok =
            SipMessage("SIP/2.0 200 OK", Spec, Caller, Callee, 1, "INVITE", "application/sdp",
                       Sdp(Callee, Spec, CalleeRtpPort, *Codec), Spec.Ipv6);
        Datagrams.push_back(
            {Spec.StartUs + AnswerDelayMs * UsPerMs, false, SipPort, SipPort, Bytes(Ok)});
        // Any content type other than application/dtmf gets a Signal and Duration body.
        // application/dtmf gets just the key.
        const bool Relay = Spec.InfoContentType != "application/dtmf";
        for (size_t I = 0; I < Spec.InfoDigits.size(); ++I) {
            const std::string Key(1, Spec.InfoDigits[I]);
            const std::string Body =
                Relay ? "Signal=" + Key + "\r\nDuration=" + std::to_string(Spec.InfoDurationMs) +
                            "\r\n"
                      : Key;
            const std::string Info = SipMessage(
                "INFO sip:bob@" + (Spec.Ipv6 ? "[" + Callee.Text + "]" : Callee.Text) + " SIP/2.0",
                Spec, Caller, Callee, 2 + static_cast<int>(I), "INFO", Spec.InfoContentType, Body,
                Spec.Ipv6);
            // Explicit start times are used where given. Otherwise the digits fall at 110, 210,
            // 310 ms after audio start, and their CSeq numbers run on from 2.
            const int AtMs = I < Spec.InfoStartMs.size()
                                 ? Spec.InfoStartMs[I]
                                 : FirstInfoMs + InfoSpacingMs * static_cast<int>(I);
            Datagrams.push_back(
                {AudioStartUs + AtMs * UsPerMs, true, SipPort, SipPort, Bytes(Info)});
        }
    }

    // RTP in send order: audio, and each event's packets at their times.
    // Restarted: sent after the sender's restart (new SSRC and bases).
    struct Rtp {
        std::int64_t Us;
        bool Marker;
        int PayloadType;
        std::uint32_t Timestamp;
        std::vector<std::uint8_t> Payload;
        int AudioIndex;
        bool Restarted;
    };
    // A negative SsrcChangePacket means no restart. RestartMs and LeapMs are read only when their
    // packet indexes are set.
    const bool Restarts = Spec.SsrcChangePacket >= 0;
    const int RestartMs = Spec.SsrcChangePacket * PacketMs;
    // The RTP timestamp of a moment MsFromStart after the first audio packet.
    const int LeapMs = Spec.TimestampLeapPacket * PacketMs;
    // Example: with 8 ticks per ms and FirstTimestamp 1000, packet 3 (60 ms) gets 1480. After a
    // restart, counting begins from NewFirstTimestamp at RestartMs. From LeapMs on, TimestampLeap
    // is added, and the sum wraps as uint32.
    auto TimestampAt = [&](int MsFromStart, bool Restarted) {
        const std::uint32_t Leap =
            Spec.TimestampLeapPacket >= 0 && MsFromStart >= LeapMs ? Spec.TimestampLeap : 0;
        return Leap +
               (Restarted
                    ? Spec.NewFirstTimestamp +
                          static_cast<std::uint32_t>((MsFromStart - RestartMs) * ClockPerMs)
                    : Spec.FirstTimestamp + static_cast<std::uint32_t>(MsFromStart * ClockPerMs));
    };
    std::vector<Rtp> Packets;
    for (size_t K = 0; K < Encoded.size(); ++K) {
        // Audio packets from SsrcChangePacket on use the new stream. The marker bit is set on the
        // first packet and on the first restarted one.
        const bool Restarted = Restarts && static_cast<int>(K) >= Spec.SsrcChangePacket;
        Packets.push_back({AudioStartUs + static_cast<std::int64_t>(K) * PacketMs * UsPerMs,
                           K == 0 || (Restarted && static_cast<int>(K) == Spec.SsrcChangePacket),
                           AudioPayloadType, TimestampAt(static_cast<int>(K) * PacketMs, Restarted),
                           Encoded[K], static_cast<int>(K), Restarted});
    }
    for (const CaptureEvent& Event : Spec.Events) {
        const char* Key = std::strchr(EventKeys, Event.Digit);
        // strchr also finds the terminating character, so a zero digit is checked separately. Both
        // a zero digit and a key not in the string give code 16.
        const int Code = Key && Event.Digit ? static_cast<int>(Key - EventKeys) : 16;
        const bool Restarted = Restarts && Event.StartMs >= RestartMs;
        const std::uint32_t Timestamp = TimestampAt(Event.StartMs, Restarted);
        // One packet per started 20 ms, at least one. A 50 ms event takes 3 steps with durations
        // 160, 320 and 400 at 8 ticks per ms.
        const int Steps = std::max(1, (Event.DurationMs + PacketMs - 1) / PacketMs);
        const int FullDuration = Event.DurationMs * ClockPerMs;
        const int PacketClock = PacketMs * ClockPerMs;
        // The duration field holds 16 bits. The E bit (0x80) shares a byte with the volume.
        auto Payload = [&](bool End, int Duration) {
            return std::vector<std::uint8_t>{
                static_cast<std::uint8_t>(Code),
                static_cast<std::uint8_t>((End ? 0x80 : 0) | Event.Volume),
                static_cast<std::uint8_t>(Duration >> 8), static_cast<std::uint8_t>(Duration)};
        };
        const std::int64_t StartUs = AudioStartUs + Event.StartMs * UsPerMs;
        // Each packet of one event carries the event's start timestamp. Only the growing duration
        // changes from packet to packet.
        for (int J = 0; J < Steps; ++J)
            Packets.push_back({StartUs + J * PacketMs * UsPerMs, Event.Marker && J == 0,
                               TelephoneEventPayloadType, Timestamp,
                               Payload(false, std::min(FullDuration, (J + 1) * PacketClock)), -1,
                               Restarted});
        // The end packets follow the last step's slot at 5 ms intervals. For 3 steps, they go at
        // 60, 65 and 70 ms.
        for (int R = 0; R < Event.EndPackets; ++R)
            Packets.push_back({StartUs + (Steps * PacketMs + R * EndPacketSpacingMs) * UsPerMs,
                               false, TelephoneEventPayloadType, Timestamp,
                               Payload(true, FullDuration), -1, Restarted});
    }
    // A stable sort keeps audio ahead of events that share the same time. Sequence numbers are
    // then given in send order.
    std::stable_sort(Packets.begin(), Packets.end(),
                     [](const Rtp& A, const Rtp& B) { return A.Us < B.Us; });
    std::vector<Datagram> Media;
    // Index 0 numbers the original stream and index 1 the restarted one, selected by the Restarted
    // flag.
    std::uint16_t Sequence[2] = {Spec.FirstSequence, Spec.NewFirstSequence};
    for (const Rtp& P : Packets) {
        // The sequence number is used up before a lost packet is skipped, so loss leaves a gap in
        // the sequence. Only audio packets can be lost.
        const bool Lost =
            std::count(Spec.LostPackets.begin(), Spec.LostPackets.end(), P.AudioIndex) > 0;
        Datagram D{P.Us, true, CallerRtpPort, CalleeRtpPort,
                   RtpPacket(P.Marker, P.PayloadType, Sequence[P.Restarted]++, P.Timestamp,
                             P.Restarted ? Spec.NewSsrc : Spec.Ssrc, P.Payload)};
        D.AudioIndex = P.AudioIndex;
        D.Rtp = true;
        if (Lost && P.AudioIndex >= 0)
            continue;
        Media.push_back(D);
        // A duplicate is an exact copy, sequence number included, sent right after the original.
        if (P.AudioIndex >= 0 &&
            std::count(Spec.DuplicatedPackets.begin(), Spec.DuplicatedPackets.end(), P.AudioIndex))
            Media.push_back(D);
    }
    // A late packet trades contents, with its RTP header, with the next entry in Media, which may
    // be a duplicate or an event packet. Times stay in their slots, so the later sequence number
    // is captured first.
    for (int Late : Spec.LatePackets)
        for (size_t N = 0; N + 1 < Media.size(); ++N)
            if (Media[N].AudioIndex == Late) {
                std::swap(Media[N].Payload, Media[N + 1].Payload);
                std::swap(Media[N].AudioIndex, Media[N + 1].AudioIndex);
                break;
            }
    std::uint32_t Random = Spec.JitterSeed;
    for (Datagram& D : Media)
        if (Spec.JitterUs > 0) {
            Random = Random * 1103515245u + 12345u;
            D.Us += static_cast<std::int64_t>((Random >> 8) %
                                              static_cast<std::uint32_t>(Spec.JitterUs + 1));
        }
    Datagrams.insert(Datagrams.end(), Media.begin(), Media.end());
    // SIP was added before the media, so at equal times the stable sort keeps SIP first.
    std::stable_sort(Datagrams.begin(), Datagrams.end(),
                     [](const Datagram& A, const Datagram& B) { return A.Us < B.Us; });

    std::vector<CapturedFrame> Frames;
    // Increased once per datagram, so all of a datagram's fragments share one value. The first
    // datagram gets 0x1001.
    int Identification = 0x1000;
    std::uint32_t TcpSequence[2] = {1000, 5000}; // callee's, caller's
    for (const Datagram& D : Datagrams) {
        // Only SIP moves to TCP. RTP always stays on UDP.
        const bool Tcp = Spec.SipOverTcp && !D.Rtp;
        std::vector<std::uint8_t> Segment;
        Put16(Segment, D.SourcePort);
        Put16(Segment, D.DestinationPort);
        if (Tcp) {
            // Each side's sequence advances by its payload length, so every segment starts where
            // that side's last one ended.
            std::uint32_t& Next = TcpSequence[D.FromCaller];
            Put32(Segment, Next);
            Put32(Segment, 1);                                 // acknowledgement
            // A data offset of 5 words, with the PSH and ACK flags set.
            Put16(Segment, (TcpHeaderBytes / 4) << 12 | 0x18); // header length, PSH and ACK
            Put16(Segment, 65535);                             // window
            Put16(Segment, 0);                                 // no checksum
            Put16(Segment, 0);                                 // urgent pointer
            Next += static_cast<std::uint32_t>(D.Payload.size());
        } else {
            // The UDP length includes its own 8-byte header.
            Put16(Segment, UdpHeaderBytes + static_cast<int>(D.Payload.size()));
            Put16(Segment, 0); // no checksum
        }
        Segment.insert(Segment.end(), D.Payload.begin(), D.Payload.end());
        const Endpoint& From = D.FromCaller ? Caller : Callee;
        const Endpoint& To = D.FromCaller ? Callee : Caller;
        ++Identification;
        const int Total = static_cast<int>(Segment.size());
        // For IPv6, the room per fragment also leaves space for the Fragment header.
        const int IpHeaderBytes =
            Spec.Ipv6 ? Ipv6HeaderBytes + Ipv6FragmentHeaderBytes : Ipv4HeaderBytes;
        const bool Fragmented = D.Fragment && Spec.FragmentMtu - IpHeaderBytes < Total;
        // Pieces are whole 8-byte units. IPv4 with MTU 576 gives (576 − 20) / 8 × 8 = 552. The
        // minimum of 8 keeps the loop moving even with a tiny MTU.
        const int Piece =
            Fragmented ? std::max(FragmentUnitBytes, (Spec.FragmentMtu - IpHeaderBytes) /
                                                         FragmentUnitBytes * FragmentUnitBytes)
                       : Total;
        // Every piece except the last has the More flag set. All of them share the datagram's send
        // time.
        for (int Offset = 0; Offset < Total; Offset += Piece) {
            const int Bytes = std::min(Piece, Total - Offset);
            Frames.push_back({D.Us, Frame(Spec, From, To, Tcp ? ProtocolTcp : ProtocolUdp,
                                          Segment.data() + Offset, Bytes, Identification, Offset,
                                          Offset + Bytes < Total, Fragmented)});
        }
    }
    const int SnapBytes = Spec.SnapLengthBytes > 0 ? Spec.SnapLengthBytes : DefaultSnapLengthBytes;
    return Spec.Format == CaptureFormat::Pcapng ? WritePcapng(Path, Spec, SnapBytes, Frames, Error)
                                                : WritePcap(Path, Spec, SnapBytes, Frames, Error);
}

// Reads the whole file, keeps its first Bytes bytes and rewrites it. A negative Bytes, or a file
// no longer than Bytes, leaves the file untouched and succeeds: a 100-byte file with Bytes 100 is
// not rewritten.
bool TruncateFile(const std::string& Path, std::int64_t Bytes, std::string& Error) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
        Error = "cannot read " + Path;
        return false;
    }
    std::string Contents((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    In.close();
    // Reaching here means Bytes is not negative and is less than the size, so the cast cannot lose
    // anything.
    if (Bytes < 0 || static_cast<std::int64_t>(Contents.size()) <= Bytes)
        return true;
    Contents.resize(static_cast<size_t>(Bytes));
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Contents.data(), static_cast<std::streamsize>(Contents.size()));
    Out.close();
    // The failbit records a failure to open, write or close.
    if (!Out) {
        Error = "cannot write " + Path;
        return false;
    }
    return true;
}

} // namespace dialgen
