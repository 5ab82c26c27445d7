// TAudioDecoder: an RTP payload's audio as 16-bit samples, through
// libavcodec.
//
// The codec is named as SDP's rtpmap names it (PCMU, PCMA, G722, G726-16
// to -40 and their AAL2 packing, G729, GSM, opus); the payload is handed
// over as received and the samples come back at the codec's own rate
// (GetSampleRate): 8000 Hz for G.711, G.726, G.729 and GSM, 16000 Hz for
// G.722, 48000 Hz for Opus. Samples of another layout than 16-bit
// (G.729's float planes) are converted. Working storage is allocated when
// the decoder opens; decoding a payload allocates nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TAudioDecoder {
public:
    TAudioDecoder();
    ~TAudioDecoder();
    TAudioDecoder(const TAudioDecoder&) = delete;
    TAudioDecoder& operator=(const TAudioDecoder&) = delete;

    // False with the reason when libavcodec has no decoder for Codec.
    bool Open(const std::string& Codec, std::string& Error);
    int GetSampleRate() const { return FSampleRate; }
    // Appends the payload's samples to Samples; false when the decoder
    // refused the payload (the samples it gave before stay).
    bool Decode(const std::uint8_t* Payload, int Bytes, std::vector<short>& Samples);

    // The libavcodec codec id of an rtpmap codec name; 0 when unknown.
    static int CodecIdOf(const std::string& Codec);

private:
    struct TState;
    TState* FState = nullptr;
    int FSampleRate = 0;
};
