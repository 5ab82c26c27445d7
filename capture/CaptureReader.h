// TCaptureReader: a VoIP packet capture (pcap or pcapng) read into what the
// recogniser needs: calls, RTP streams decoded to 8000 Hz samples,
// telephone-events and SIP INFO digits (see TCaptureResult).
//
// The capture is read once, datagram by datagram (TPacketSource). A UDP
// datagram whose start line is SIP's is read as SIP (TSipMessageReader):
// calls, the SDP's media ports and payload types, INFO digits. Any other
// datagram that looks like RTP version 2 joins the stream of its addresses,
// ports and SSRC. Once the capture has ended, each stream is matched with
// the SDP that announced its address and port (either end); a stream no SDP
// announced is kept only when it carries one of the static audio payload
// types (0 PCMU, 3 GSM, 8 PCMA, 9 G722, 18 G729). Then the streams are
// ordered and decoded (TRtpStream).
//
// Reading never throws. A file that cannot be opened, that ends in the
// middle of a record or holds no RTP stream is reported in Result.Error,
// with everything found up to there in the rest of Result.
#pragma once

#include "CaptureResult.h"

#include <string>

class TCaptureReader {
public:
    static constexpr int MaxStreams = 1024;
    // A stream no SDP announced needs this many packets to be told from a
    // stray datagram that happens to look like RTP.
    static constexpr int MinPacketsWithoutSdp = 5;

    // True when the capture was read to its end and held RTP; otherwise
    // false with the reason in Result.Error.
    bool Read(const std::string& FileName, TCaptureResult& Result);

    // The codec of a static RTP payload type; empty for others.
    static const char* StaticCodec(int PayloadType);
};
