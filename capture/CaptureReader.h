// TCaptureReader: a VoIP packet capture (pcap or pcapng) read into what the
// recogniser needs: calls, RTP streams decoded to 8000 Hz samples,
// telephone-events and SIP INFO digits (see TCaptureResult).
//
// The capture is read once, datagram by datagram (TPacketSource), in
// memory that does not grow with its length. A UDP datagram whose start
// line is SIP's is read as SIP (TSipMessageReader): calls, the SDP's media
// ports and payload types, INFO digits. Any other datagram that looks like
// RTP version 2 joins the stream of its addresses and ports (TRtpStream).
// A stream is read by the SDP that announced its address and port (either
// end); one no SDP announced is read only when it carries one of the static
// audio payload types (0 PCMU, 3 GSM, 8 PCMA, 9 G722, 18 G729) with one SSRC
// and sequence numbers that step steadily forward. Its audio
// goes to the listener as it is decoded, a second or so behind the packets;
// a stream silent for a minute has ended.
//
// Reading never throws. A file that cannot be opened, that ends in the
// middle of a record or holds no RTP stream is reported in Result.Error,
// with everything found up to there in the rest of Result.
#pragma once

#include "CaptureResult.h"

#include <cstdint>
#include <functional>
#include <string>

// Who hears the streams' audio as the capture is read (Stream: the index
// into TCaptureResult::Streams). Each may be left empty.
struct TCaptureListener {
    // The stream's next 8000 Hz samples.
    std::function<void(int Stream, const short* Samples, std::int64_t Count)> Audio;
    // Silence beyond two seconds is not handed on: this many samples of it
    // are skipped, to be counted in times all the same.
    std::function<void(int Stream, std::int64_t Count)> Skipped;
    // Silence was put at Position (8000 Hz samples from the stream's start)
    // for Count samples where packets were lost.
    std::function<void(int Stream, std::int64_t Position, std::int64_t Count)> Concealed;
    // The stream has ended; its entry in the results is complete.
    std::function<void(int Stream)> Ended;
    // Each stream's audio also kept in its entry's Samples (memory then
    // grows with the capture).
    bool KeepSamples = true;
};

class TCaptureReader {
public:
    static constexpr int MaxStreams = 1024;
    // A stream no SDP announced needs this many packets to be told from a
    // stray datagram that happens to look like RTP.
    static constexpr int MinPacketsWithoutSdp = 5;

    // True when the capture was read to its end and held RTP; otherwise
    // false with the reason in Result.Error.
    bool Read(const std::string& FileName, TCaptureResult& Result,
              const TCaptureListener& Listener = {});

    // The codec of a static RTP payload type; empty for others.
    static const char* StaticCodec(int PayloadType);
};
