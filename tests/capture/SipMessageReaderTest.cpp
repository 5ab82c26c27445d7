// TSipMessageReader on SIP messages built here: what their SDP announces
// (addresses, ports, payload types, clock rates, the transport), INFO
// bodies of both content types, and SDP bodies cut short or holding NULs,
// which oSIP once read past (run under AddressSanitizer to see it).
#include "SipMessageReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Content-Length is taken from the body's size, so bodies cut short or holding NULs still match
// their declared length.
std::string Response(const std::string& ContentType, const std::string& Body) {
    return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-t\r\n"
           "From: <sip:alice@192.0.2.10>;tag=a\r\nTo: <sip:bob@192.0.2.20>;tag=b\r\n"
           "Call-ID: test@192.0.2.10\r\nCSeq: 1 INVITE\r\nContent-Type: " +
           ContentType + "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// Discards the error text; the tests look only at the result and the parsed message.
bool Read(const std::string& Text, TSipMessage& Message) {
    std::string Error;
    return TSipMessageReader().Read(reinterpret_cast<const std::uint8_t*>(Text.data()),
                                    static_cast<int>(Text.size()), Message, Error);
}

// The session-level connection address is what every media entry is expected to report as its
// Address.
const std::string SdpHead = "v=0\r\no=- 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\n"
                            "t=0 0\r\n";

// Each case gives the media line's port, transport, whether it is secure, the telephone-event
// payload type, and how many clock rates are kept.
TEST(CaptureSipMessageReader, ReadsWhatTheSdpAnnounces) {
    const struct {
        const char* Name;
        std::string Media;
        int Port;
        const char* Transport;
        bool Secure;
        int TelephoneEvent, ClockRates; // clock rates kept
    } Cases[] = {
        {"plain",
         "m=audio 50000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
         "a=rtpmap:101 telephone-event/8000\r\n",
         50000, "RTP/AVP", false, 101, 2},
        {"srtp",
         "m=audio 50002 RTP/SAVP 8 96\r\na=rtpmap:8 PCMA/8000\r\n"
         "a=rtpmap:96 telephone-event/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
         "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzcyAoc2VuZGVyKSB7\r\n",
         50002, "RTP/SAVP", true, 96, 2},
        {"clock rates of none and of nonsense",
         "m=audio 50004 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/0\r\n"
         "a=rtpmap:101 telephone-event/99999999999\r\n",
         50004, "RTP/AVP", false, 101, 0},
    };
    for (const auto& C : Cases) {
        TSipMessage Message;
        ASSERT_TRUE(Read(Response("application/sdp", SdpHead + C.Media), Message)) << C.Name;
        ASSERT_EQ(Message.AudioMedia.size(), 1u) << C.Name;
        const TSdpMedia& M = Message.AudioMedia[0];
        EXPECT_EQ(M.Address, "192.0.2.20") << C.Name;
        EXPECT_EQ(M.Port, C.Port) << C.Name;
        EXPECT_EQ(M.Transport, C.Transport) << C.Name;
        EXPECT_EQ(M.IsSecure(), C.Secure) << C.Name;
        EXPECT_EQ(M.TelephoneEventPayloadType, C.TelephoneEvent) << C.Name;
        // In the third case neither rate is kept: 0 Hz, and 99999999999, which is larger than any
        // 32-bit value.
        EXPECT_EQ(static_cast<int>(M.ClockRates.size()), C.ClockRates) << C.Name;
    }
}

TEST(CaptureSipMessageReader, SdpCutShortOrHoldingNulsIsReadSafely) {
    const std::string Media = "m=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n";
    // Bodies cut mid-line, ended by a bare LF or a lone CR, holding a NUL or high bytes, or
    // lacking a final line feed.
    const std::string Bodies[] = {
        SdpHead + "m=audio 40000 RTP/AV",                             // cut in a line
        SdpHead + "m=audio 40000 RTP/AV\xa6V)\xbd\x90\x8d\xb2\x10\n", // a bare line feed
        SdpHead + "m=audio 40000 RTP/AVP 0\n",
        SdpHead + "m=audio 40000 RTP/AV" + std::string(1, '\0') + "\x90\x8d\r\n", // a NUL
        SdpHead + Media.substr(0, Media.size() - 1),        // no final line feed
        SdpHead + "m=audio 40000 RTP/AVP 0\r",              // a lone carriage return
        std::string("v=0\r\no=") + std::string(80, '\xa4'), // garbage to the end
    };
    for (const std::string& Body : Bodies) {
        TSipMessage Message;
        // The result is ignored on purpose: either outcome passes, as long as no read goes past
        // the body and no parsed port is negative.
        Read(Response("application/sdp", Body), Message); // refused or not, never read past
        for (const TSdpMedia& M : Message.AudioMedia)
            EXPECT_GE(M.Port, 0);
    }
}

TEST(CaptureSipMessageReader, InfoBodiesOfBothContentTypes) {
    const struct {
        const char* ContentType;
        const char* Body;
        bool Found;
        char Digit;
        int DurationMs;
    } Cases[] = {
        {"application/dtmf-relay", "Signal=5\r\nDuration=160\r\n", true, '5', 160},
        {"application/dtmf-relay", "Signal= #\r\n", true, '#', -1},
        {"application/dtmf-relay", "Signal=11\r\nDuration=100\r\n", true, '#', 100},
        {"application/dtmf-relay", "Signal=16\r\n", true, '!', -1},
        {"application/dtmf-relay", "Duration=100\r\n", false, '?', 100},
        {"application/dtmf", "7", true, '7', -1},
        {"application/dtmf", " d\r\n", true, 'D', -1},
        {"application/dtmf", "10", true, '*', -1},
        {"application/dtmf", "77", false, '?', -1},
        {"text/plain", "5", false, '?', -1},
    };
    for (const auto& C : Cases) {
        char Digit = '?';
        // Starts at 0 so the check at the end shows DurationMs is always written: -1 when no
        // duration is given, even when the body is refused.
        int DurationMs = 0;
        EXPECT_EQ(TSipMessageReader::ReadInfoBody(C.ContentType, C.Body, Digit, DurationMs),
                  C.Found)
            << C.ContentType << " " << C.Body;
        if (C.Found) {
            // The digit is checked only for accepted bodies; refused ones may leave it untouched.
            EXPECT_EQ(Digit, C.Digit) << C.Body;
        }
        EXPECT_EQ(DurationMs, C.DurationMs) << C.Body;
    }
}

} // namespace
