// TRtpStream: one RTP stream — one source and destination address and port
// — read as its packets arrive, in bounded memory, into 8000 Hz audio handed
// on as it is made, and the telephone-events it carried.
//
// Packets wait in a reorder window of ReorderPackets, kept in extended
// sequence-number order (numbers extended over the 16-bit wrap by taking
// each as the nearest to the highest seen so far). Once the window is full,
// the oldest packet is released: an audio packet is decoded (TAudioDecoder,
// resampled to 8000 Hz when its codec runs at another rate) and placed by
// its RTP timestamp, so that what lost packets, and events sent instead of
// audio, leave out becomes silence of the right length; an event packet
// goes to the telephone-event tracker. A number already released is a
// duplicate (dropped) when it was seen, or a packet that came too late to
// be placed.
//
// Time comes from RTP timestamps, not arrival, with two exceptions where
// the timestamps cannot be trusted: a new SSRC on the same addresses and
// ports (a gateway that restarted its sender) and a timestamp that leaps
// far from what the capture's clock says has passed. The stream then goes
// on from the position the capture's clock gives, and a note says so.
#pragma once

#include "AudioDecoder.h"
#include "CaptureResult.h"
#include "PacketSource.h"
#include "TelephoneEventTracker.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// How a stream's packets are read: the codec of each payload type its SDP
// (or the static table) names, the telephone-event payload type (-1: none)
// and the call that announced the stream.
struct TRtpStreamSetup {
    std::vector<std::pair<int, std::string>> Codecs; // payload type, rtpmap name
    std::vector<std::pair<int, int>> ClockRates;     // payload type, RTP clock
    int TelephoneEventPayloadType = -1;
    int TelephoneEventClockRateHz = 8000;
    std::string CallId;
    bool Encrypted = false; // SRTP (RTP/SAVP): nothing in it can be read
};

// Where a stream's results go: its entry in the capture's results (by
// index, as the vector may grow), the notes, and the audio as it is made.
struct TRtpStreamOutput {
    TCaptureResult* Result = nullptr;
    // The stream's next samples.
    std::function<void(int Stream, const short* Samples, std::int64_t Count)> Audio;
    // Silence longer than LongestFedSilence goes on as its first
    // LongestFedSilence samples, then this many samples skipped: the
    // listener counts them in its times without hearing them.
    std::function<void(int Stream, std::int64_t Count)> Skipped;
    // Silence put where packets were lost: from Position, Count samples.
    std::function<void(int Stream, std::int64_t Position, std::int64_t Count)> Concealed;
    // The stream has ended: nothing more will come for it.
    std::function<void(int Stream)> Ended;
    bool KeepSamples = true; // also into the result's Samples
};

class TRtpStream {
public:
    static constexpr int SampleRateHz = 8000;
    static constexpr int ReorderPackets = 64;
    // How far back a released sequence number is remembered, to tell a
    // duplicate from a late packet.
    static constexpr int RememberedSequences = 4096;
    // A timestamp more than this ahead of (or any amount behind) what the
    // capture's clock says has passed since the last packet is taken for a
    // jump, not for silence to fill.
    static constexpr double LargestTimestampLeadS = 5.0;
    // Sequence steps a steady sender makes (losses included).
    static constexpr int LargestSteadyStep = 16;
    // A timestamp this far behind the audio already placed is a jump back
    // (event packets, which repeat their start's timestamp, are not audio).
    static constexpr double LargestTimestampLagS = 0.5;
    // Silence a listener is handed as samples before the rest is skipped:
    // enough for any digit to end in it.
    static constexpr std::int64_t LongestFedSilence = SampleRateHz * 2;
    // Kept samples (KeepSamples) stop growing here: a stream of more than
    // four hours is a picture nobody can read.
    static constexpr std::int64_t MostKeptSamples = std::int64_t{SampleRateHz} * 3600 * 4;

    TRtpStream(const TUdpDatagram& First, std::uint32_t Ssrc);
    ~TRtpStream();
    TRtpStream(const TRtpStream&) = delete;
    TRtpStream& operator=(const TRtpStream&) = delete;

    // The same addresses and ports (whatever the SSRC: a new SSRC goes on
    // with the stream).
    bool Is(const TUdpDatagram& Datagram) const;

    // One packet, as it arrived; releases what leaves the reorder window
    // once the stream has its setup. Without a setup the window only fills,
    // and what would leave it is dropped and counted (GetUnread).
    void Add(std::uint32_t Ssrc, std::uint16_t Sequence, std::uint32_t Timestamp, int PayloadType,
             bool Marker, const std::uint8_t* Payload, int Bytes, std::int64_t CaptureUs);

    bool HasSetup() const { return FIndex >= 0; }
    // Gives the stream its setup and its entry in the results; may be
    // called again with a newer setup (a re-INVITE).
    void Setup(const TRtpStreamSetup& Setup, TRtpStreamOutput& Output);

    int GetPackets() const { return FPackets; }
    std::int64_t GetLastCaptureUs() const { return FLastCaptureUs; }
    // The payload type most of the held packets carry, Excluded aside.
    int MostCommonPayloadType(int Excluded) const;
    // Whether the held packets look like a sender's RTP and not like stray
    // datagrams: one SSRC so far, sequence numbers that step forward by a
    // little each.
    bool LooksSteady() const;
    const TIpAddress& GetSourceAddress() const { return FSource; }
    const TIpAddress& GetDestinationAddress() const { return FDestination; }
    int GetSourcePort() const { return FSourcePort; }
    int GetDestinationPort() const { return FDestinationPort; }
    // Packets dropped because the stream never got a setup.
    int GetUnread() const { return FUnread; }

    // Releases every held packet, closes the open events and completes the
    // stream's entry.
    void Finish();

private:
    struct TPacket {
        std::int64_t Sequence; // extended
        std::uint32_t Timestamp;
        std::int64_t CaptureUs;
        std::vector<std::uint8_t> Payload;
        std::uint8_t PayloadType;
        bool Marker;
    };

    void ReleaseOldest();
    // Releases the oldest held packet, or, without a setup, drops it unread.
    void LetGoOldest();
    static size_t SeenSlot(std::int64_t Sequence);
    // The open events go to the results, marked with the SSRC that sent
    // them: at the stream's end and when a new SSRC takes over.
    void CloseEvents();
    void Release(const TPacket& Packet);
    void PlaceAudio(const TPacket& Packet, const std::string& Codec);
    bool OpenDecoder(const std::string& Codec, int PayloadType);
    // Decoded samples (at the decoder's rate) and silence (in 8000 Hz
    // samples) on their way out.
    void Emit(const short* Samples, std::int64_t Count);
    void EmitSilence(std::int64_t Positions);
    void Hand(const short* Samples, std::int64_t Count);
    void FlushResampler();
    // Starts a new timeline at Position (8000 Hz) for RTP timestamp
    // Timestamp: after an SSRC change or a timestamp jump.
    void Rebase(std::uint32_t Timestamp, std::int64_t Position);
    std::int64_t PositionOf(std::uint32_t Timestamp) const;
    // 8000 Hz samples the capture's clock says have passed since the newest
    // audio packet placed.
    std::int64_t ElapsedPositions(std::int64_t CaptureUs) const;
    const std::string* CodecOf(int PayloadType) const;
    int ClockRateOf(int PayloadType) const;
    TRtpStreamResult& Entry() { return FOutput.Result->Streams[static_cast<size_t>(FIndex)]; }
    std::string Name() const;
    void Note(const std::string& Text);

    TIpAddress FSource, FDestination;
    int FSourcePort = 0, FDestinationPort = 0;
    std::uint32_t FFirstSsrc = 0, FSsrc = 0;

    // Arrival side: the reorder window, sorted by extended sequence.
    std::vector<TPacket> FHeld;
    std::vector<std::vector<std::uint8_t>> FSpare; // payload buffers to reuse
    std::int64_t FHighestSequence = 0;
    bool FAnySequence = false;
    int FPackets = 0, FUnread = 0;
    std::int64_t FFirstCaptureUs = 0, FLastCaptureUs = 0;

    // Release side.
    int FIndex = -1;
    TRtpStreamSetup FSetup;
    TRtpStreamOutput FOutput;
    bool FAnyReleased = false;
    std::int64_t FLastReleased = 0; // extended sequence
    std::bitset<RememberedSequences> FSeen;
    bool FTimelineSet = false;
    std::int64_t FLastAudioCaptureUs = 0; // of the newest audio packet placed
    // The timeline: RTP timestamp FBaseTimestamp is 8000 Hz position
    // FBasePosition, the clock running at FClockRateHz.
    std::uint32_t FBaseTimestamp = 0;
    std::int64_t FBasePosition = 0;
    int FClockRateHz = SampleRateHz;
    std::int64_t FLastPosition = 0; // of the newest audio packet placed
    std::int64_t FWritten = 0;      // 8000 Hz samples handed on
    std::unique_ptr<TAudioDecoder> FDecoder;
    std::string FDecoderCodec;
    bool FDecoderFailed = false;
    std::vector<short> FChunk, FZeros;
    struct TResampler;
    std::unique_ptr<TResampler> FResampler; // when the codec's rate is not 8000 Hz
    int FSamplesPerPosition = 1;            // decoded samples per 8000 Hz sample
    bool FRebasePending = false;            // after an SSRC change
    bool FLossBefore = false;               // packets were lost before the next one
    TTelephoneEventTracker FEvents;
    int FOtherPayloadPackets = 0, FRefusedPayloads = 0, FLate = 0, FEncryptedPackets = 0;
};
