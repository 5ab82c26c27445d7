// capture_fuzz_seeds DIR: writes the capture fuzzer's seed corpus into DIR
// (see CaptureFuzzer.cpp for the layout): captures by dialgen's capture
// writer in each file format, link type and network shape, SIP messages as
// the writer sends them, telephone-event packet runs and fragment runs,
// each behind the byte that chooses its part.
#include "CaptureWriter.h"
#include "DialSynth.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The values must equal the fuzzer's part numbers, because the fuzzer picks the part from the
// first byte modulo four.
enum TPart : std::uint8_t { ptCapture = 0, ptSip = 1, ptEvents = 2, ptFragments = 3 };

// The stream state is checked only after close, so a failed put, write or close all end in the
// same false and message.
bool WriteSeed(const std::string& Path, TPart Part, const std::string& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.put(static_cast<char>(Part));
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    Out.close();
    if (!Out) {
        std::fprintf(stderr, "capture_fuzz_seeds: cannot write %s\n", Path.c_str());
        return false;
    }
    return true;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, not an
// error.
std::string FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// A short call: a third of a second of one key, so that seeds stay small.
dialgen::CaptureSpec ShortCall() {
    dialgen::RecordingSpec Recording;
    Recording.Digits = "6";
    Recording.Kinds = "T";
    Recording.Line.LeadMs = 60;
    Recording.Line.TrailMs = 60;
    dialgen::CaptureSpec Spec;
    Spec.Audio = dialgen::MakeRecording(Recording);
    Spec.Events = {{'6', 60, 100, 10, true}, {'#', 200, 60, 12, false, 1}};
    Spec.InfoDigits = "6";
    return Spec;
}

// Builds a message with CRLF line ends. The CSeq method is the start line's first word: "INVITE"
// for the request, but "SIP/2.0" for "SIP/2.0 200 OK". Content-Length is Body's byte count, so the
// header matches the body.
std::string Sip(const std::string& StartLine, const std::string& ContentType,
                const std::string& Body) {
    return StartLine +
           "\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-seed\r\n"
           "From: \"Alice\" <sip:alice@192.0.2.10>;tag=a1\r\nTo: <sip:bob@192.0.2.20>\r\n"
           "Call-ID: seed@192.0.2.10\r\nCSeq: 1 " +
           StartLine.substr(0, StartLine.find(' ')) + "\r\nContent-Type: " + ContentType +
           "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

std::string EventRun() {
    // Clock choice 0 (8000 Hz), start timestamp, then packets of the
    // provider's layout; the provider reads integers from the back, so a
    // plain byte string is a fair start for the fuzzer to mutate.
    std::string Bytes;
    // Eight packets of nine bytes each, 72 bytes in all. Duration grows by 160 per packet, from
    // 160 for the first to 1280 for the eighth, and is written high byte then low byte (1280 gives
    // 5 then 0).
    for (int Packet = 0; Packet < 8; ++Packet) {
        const int Duration = 160 * (Packet + 1);
        // Only the third byte differs between packets besides the duration: packets 6 and 7 use
        // one value and the first six use the other.
        Bytes += {4,
                  5,
                  static_cast<char>(Packet >= 6 ? 0x8a : 0x0a),
                  static_cast<char>(Duration >> 8),
                  static_cast<char>(Duration),
                  0,
                  0,
                  1,
                  0};
    }
    return Bytes;
}

} // namespace

// Returns 2 on wrong usage and 1 on the first failed write, so the seeds after a failure are not
// written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_fuzz_seeds DIR\n");
        return 2;
    }
    const std::string Dir = argv[1];
    using dialgen::CaptureFormat;
    using dialgen::CaptureLink;
    struct Shape {
        const char* Name;
        CaptureFormat Format;
        CaptureLink Link;
        bool Ipv6;
        int FragmentMtu, SsrcChangePacket, JitterUs, VlanId;
        const char* InfoContentType;
    };
    // Each shape is written by dialgen to a temporary file, read back, removed, and written again
    // as a seed behind ptCapture.
    const Shape Shapes[] = {
        {"pcap_ethernet", CaptureFormat::Pcap, CaptureLink::Ethernet, false, 0, -1, 0, 0,
         "application/dtmf-relay"},
        {"pcap_vlan_fragments", CaptureFormat::Pcap, CaptureLink::Ethernet, false, 300, -1, 0, 5,
         "application/dtmf"},
        {"pcapng_sll2_ipv6_fragments", CaptureFormat::Pcapng, CaptureLink::LinuxSll2, true, 400, -1,
         0, 0, "application/dtmf-relay"},
        {"pcap_raw_restart", CaptureFormat::Pcap, CaptureLink::RawIp, false, 0, 8, 0, 0,
         "application/dtmf"},
        {"pcapng_loopback_jitter", CaptureFormat::Pcapng, CaptureLink::Loopback, true, 0, -1, 30000,
         0, "application/dtmf-relay"},
        {"pcapng_sll", CaptureFormat::Pcapng, CaptureLink::LinuxSll, false, 0, -1, 0, 0,
         "application/dtmf"},
    };
    int Seeds = 0;
    for (const Shape& S : Shapes) {
        dialgen::CaptureSpec Spec = ShortCall();
        Spec.Format = S.Format;
        Spec.Link = S.Link;
        Spec.Ipv6 = S.Ipv6;
        Spec.FragmentMtu = S.FragmentMtu;
        Spec.SsrcChangePacket = S.SsrcChangePacket;
        Spec.JitterUs = S.JitterUs;
        Spec.VlanId = S.VlanId;
        Spec.InfoContentType = S.InfoContentType;
        // The intermediate file gets a separate name so that it never overwrites a seed. If
        // WriteCapture fails, the program returns before the remove.
        const std::string Path = Dir + "/capture_" + S.Name + ".tmp";
        std::string Error;
        if (!dialgen::WriteCapture(Path, Spec, Error)) {
            std::fprintf(stderr, "capture_fuzz_seeds: %s\n", Error.c_str());
            return 1;
        }
        const std::string Bytes = FileBytes(Path);
        // The intermediate file is removed as soon as its bytes are in memory, so only seed files
        // remain in DIR.
        std::remove(Path.c_str());
        if (!WriteSeed(Dir + "/seed_capture_" + S.Name, ptCapture, Bytes))
            return 1;
        ++Seeds;
    }

    // The SDP lists payload types 0, 8 and 101, with rtpmap lines for 0 and 101. This gives the
    // SIP reader clock rates to record for the audio media.
    const std::string Sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\n"
                            "t=0 0\r\nm=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\n"
                            "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n";
    // Two messages carry SDP, and two are INFO requests whose bodies use the two content types the
    // fuzzer also reads as INFO bodies.
    const struct {
        const char* Name;
        std::string Message;
    } Messages[] = {
        {"invite", Sip("INVITE sip:bob@192.0.2.20 SIP/2.0", "application/sdp", Sdp)},
        {"ok", Sip("SIP/2.0 200 OK", "application/sdp", Sdp)},
        {"info_relay", Sip("INFO sip:bob@192.0.2.20 SIP/2.0", "application/dtmf-relay",
                           "Signal=5\r\nDuration=160\r\n")},
        {"info_dtmf", Sip("INFO sip:bob@192.0.2.20 SIP/2.0", "application/dtmf", "#")},
    };
    for (const auto& M : Messages) {
        if (!WriteSeed(Dir + "/seed_sip_" + M.Name, ptSip, M.Message))
            return 1;
        ++Seeds;
    }
    // The fragment seed is 96 copies of a single byte value, a plain start that the provider
    // splits into fragment fields.
    if (!WriteSeed(Dir + "/seed_events", ptEvents, EventRun()) ||
        !WriteSeed(Dir + "/seed_fragments", ptFragments, std::string(96, '\x11')))
        return 1;
    // Seeds ends at twelve: six captures, four SIP messages, and these two.
    Seeds += 2;
    std::printf("capture_fuzz_seeds: wrote %d seeds to %s\n", Seeds, Dir.c_str());
    return 0;
}
