// TSipMessageReader: what the recogniser needs of a SIP message sent over
// UDP, read by GNU oSIP (osip_message_parse; the SDP body by
// sdp_message_parse): the call it belongs to, where its SDP says media is
// to be sent and with which payload types, and the digit of an INFO
// request (application/dtmf-relay or application/dtmf).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TSdpMedia {
    std::string Address; // the connection address for this media (or the session's)
    int Port = 0;
    // "RTP/AVP", or "RTP/SAVP" and the like for SRTP, whose audio and events
    // are encrypted and cannot be read.
    std::string Transport;
    std::vector<int> PayloadTypes;
    std::vector<std::pair<int, std::string>> Codecs; // payload type, rtpmap encoding name
    std::vector<std::pair<int, int>> ClockRates;     // payload type, rtpmap clock rate
    int TelephoneEventPayloadType = -1;
    bool IsSecure() const { return Transport.find("SAVP") != std::string::npos; }
};

struct TSipMessage {
    bool IsRequest = false;
    std::string Method; // of a request; of a response, the CSeq's
    int StatusCode = 0;
    std::string CallId, From, To;
    std::vector<TSdpMedia> AudioMedia;
    bool HasInfoDigit = false;
    char InfoDigit = '?';
    int InfoDurationMs = -1;
};

class TSipMessageReader {
public:
    TSipMessageReader();

    // A cheap look at the start line, before oSIP is asked.
    static bool LooksLikeSip(const std::uint8_t* Payload, int Bytes);
    // False with oSIP's refusal as the reason.
    bool Read(const std::uint8_t* Payload, int Bytes, TSipMessage& Message, std::string& Error);

    // An INFO body's digit: "Signal=5\r\nDuration=160" for
    // application/dtmf-relay, "5" for application/dtmf.
    static bool ReadInfoBody(const std::string& ContentType, const std::string& Body, char& Digit,
                             int& DurationMs);
};
