/*
 * Decodes RTP audio payloads into 16-bit mono samples through libavcodec. A codec name is matched
 * case-insensitively in a fixed table that gives the libavcodec id, the sample rate and, for
 * G.726, the bits per codeword. Open builds and opens the codec context; Decode returns false
 * until Open has allocated one. Each Decode copies the payload into a padded buffer, sends it as
 * one packet and appends every frame returned, converting float frames to shorts. The libavcodec
 * objects live in a TState that the decoder owns and frees in its destructor.
 */
#include "AudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

// Larger than any RTP payload a UDP datagram can carry.
constexpr int MaxPayloadBytes = 65536;
constexpr int NarrowbandRateHz = 8000;
constexpr int G722SampleRateHz = 16000;
constexpr int OpusSampleRateHz = 48000;
// 1.0 maps to 32767 and -1.0 to -32767, never -32768.
constexpr double FullScale = 32767.0;

struct TCodecName {
    const char* Name;
    AVCodecID Id;
    int SampleRateHz;
    int BitsPerCodedSample; // G.726's bit rate; 0 where the codec has one
};
// RTP's G.726 (RFC 3551) packs its codewords from the low bits of each byte
// up: libavcodec's little-endian variant. The AAL2 packing is the other.
constexpr TCodecName CodecNames[] = {
    {"PCMU", AV_CODEC_ID_PCM_MULAW, NarrowbandRateHz, 0},
    {"PCMA", AV_CODEC_ID_PCM_ALAW, NarrowbandRateHz, 0},
    {"G722", AV_CODEC_ID_ADPCM_G722, G722SampleRateHz, 0},
    {"G726-16", AV_CODEC_ID_ADPCM_G726LE, NarrowbandRateHz, 2},
    {"G726-24", AV_CODEC_ID_ADPCM_G726LE, NarrowbandRateHz, 3},
    {"G726-32", AV_CODEC_ID_ADPCM_G726LE, NarrowbandRateHz, 4},
    {"G726-40", AV_CODEC_ID_ADPCM_G726LE, NarrowbandRateHz, 5},
    {"AAL2-G726-16", AV_CODEC_ID_ADPCM_G726, NarrowbandRateHz, 2},
    {"AAL2-G726-24", AV_CODEC_ID_ADPCM_G726, NarrowbandRateHz, 3},
    {"AAL2-G726-32", AV_CODEC_ID_ADPCM_G726, NarrowbandRateHz, 4},
    {"AAL2-G726-40", AV_CODEC_ID_ADPCM_G726, NarrowbandRateHz, 5},
    {"G729", AV_CODEC_ID_G729, NarrowbandRateHz, 0},
    {"GSM", AV_CODEC_ID_GSM, NarrowbandRateHz, 0},
    {"opus", AV_CODEC_ID_OPUS, OpusSampleRateHz, 0},
};

// The value is clamped, then rounded half away from zero: 0.5 gives 16383.5, which becomes 16384.
short FromFloat(float Value) {
    return static_cast<short>(std::lround(std::clamp(Value, -1.0f, 1.0f) * FullScale));
}

} // namespace

struct TAudioDecoder::TState {
    AVCodecContext* Context = nullptr;
    AVPacket* Packet = nullptr;
    AVFrame* Frame = nullptr;
    std::vector<std::uint8_t> Padded; // payload with the zeroed tail libavcodec reads past
};

// call_once sets the process-wide log level a single time, however many decoders are built. It
// silences all libavcodec logging in the process.
TAudioDecoder::TAudioDecoder() : FState(new TState) {
    // A damaged payload is counted by the stream, not told on standard error
    // by libavcodec's own log ("Missing GSM magic").
    static std::once_flag Quiet;
    std::call_once(Quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The libavcodec free functions accept null pointers, so whatever a partial or absent Open
// allocated is released.
TAudioDecoder::~TAudioDecoder() {
    avcodec_free_context(&FState->Context);
    av_packet_free(&FState->Packet);
    av_frame_free(&FState->Frame);
    delete FState;
}

// Unknown names return AV_CODEC_ID_NONE. Several names share one id (the G.726 rates), so the id
// alone does not give the bit rate.
int TAudioDecoder::CodecIdOf(const std::string& Codec) {
    for (const TCodecName& Known : CodecNames)
        if (strcasecmp(Known.Name, Codec.c_str()) == 0)
            return Known.Id;
    return AV_CODEC_ID_NONE;
}

bool TAudioDecoder::Open(const std::string& Codec, std::string& Error) {
    const TCodecName* Known = nullptr;
    for (const TCodecName& Name : CodecNames)
        if (strcasecmp(Name.Name, Codec.c_str()) == 0)
            Known = &Name;
    // Open can fail on an unknown name, a codec missing from this libavcodec build, allocation, or
    // avcodec_open2.
    if (!Known) {
        Error = "codec " + Codec + " is not decoded";
        return false;
    }
    const AVCodec* Decoder = avcodec_find_decoder(Known->Id);
    if (!Decoder) {
        Error = "libavcodec has no decoder for " + Codec;
        return false;
    }
    FState->Context = avcodec_alloc_context3(Decoder);
    FState->Packet = av_packet_alloc();
    FState->Frame = av_frame_alloc();
    if (!FState->Context || !FState->Packet || !FState->Frame) {
        Error = "out of memory opening the " + Codec + " decoder";
        return false;
    }
    // The payload carries no rate or layout, so both are set before avcodec_open2: the rate from
    // the table and a default mono layout.
    FState->Context->sample_rate = Known->SampleRateHz;
    if (Known->BitsPerCodedSample > 0)
        FState->Context->bits_per_coded_sample = Known->BitsPerCodedSample;
    av_channel_layout_default(&FState->Context->ch_layout, 1);
    if (avcodec_open2(FState->Context, Decoder, nullptr) < 0) {
        Error = "libavcodec could not open its " + Codec + " decoder";
        return false;
    }
    // The rate is read back from the opened context, so it is whatever the decoder settled on, for
    // example 48000 for opus.
    FSampleRate = FState->Context->sample_rate;
    // The buffer is sized once for the largest payload plus padding, so Decode never reallocates
    // it.
    FState->Padded.assign(MaxPayloadBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return true;
}

// Samples are appended, never cleared. A failure on a later frame leaves the earlier frames'
// samples from the same packet in place.
bool TAudioDecoder::Decode(const std::uint8_t* Payload, int Bytes, std::vector<short>& Samples) {
    if (!FState->Context || Bytes <= 0 || Bytes > MaxPayloadBytes)
        return false;
    std::memcpy(FState->Padded.data(), Payload, static_cast<size_t>(Bytes));
    // libavcodec requires zeroed padding after the input. It is rewritten on every call because a
    // longer earlier payload may have left bytes there.
    std::memset(FState->Padded.data() + Bytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    FState->Packet->data = FState->Padded.data();
    FState->Packet->size = Bytes;
    if (avcodec_send_packet(FState->Context, FState->Packet) < 0)
        return false;
    // Receives until avcodec_receive_frame returns non-zero, which drains every frame this packet
    // produced.
    while (avcodec_receive_frame(FState->Context, FState->Frame) == 0) {
        const AVFrame* F = FState->Frame;
        const int Count = F->nb_samples;
        switch (F->format) {
        case AV_SAMPLE_FMT_S16:
        // For planar formats, data[0] is the first channel, and with a mono layout the only one.
        case AV_SAMPLE_FMT_S16P: {
            const auto* In = reinterpret_cast<const short*>(F->data[0]);
            Samples.insert(Samples.end(), In, In + Count);
            break;
        }
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: {
            const auto* In = reinterpret_cast<const float*>(F->data[0]);
            for (int I = 0; I < Count; ++I)
                Samples.push_back(FromFloat(In[I]));
            break;
        }
        default:
            // The frame is released before returning so it holds no decoder buffer.
            av_frame_unref(FState->Frame);
            return false;
        }
        av_frame_unref(FState->Frame);
    }
    return true;
}
