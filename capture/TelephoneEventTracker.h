// TTelephoneEventTracker: the telephone-events (RFC 4733) of one RTP
// stream, from its event packets in sequence order.
//
// An event is keyed by the RTP timestamp of its start: every packet of one
// key press carries the same timestamp and a growing duration, the last
// ones the end bit (sent three times as a rule, collapsed into one). A new
// timestamp starts a new event whether or not the marker bit says so: the
// packet with the marker may be the one that was lost. What looks wrong is
// noted, the event kept: no end packet, shorter than 40 ms, a volume out of
// 0-63, a duration that goes backwards.
#pragma once

#include "CaptureResult.h"

#include <cstdint>
#include <string>
#include <vector>

class TTelephoneEventTracker {
public:
    static constexpr int PayloadBytes = 4;
    static constexpr double ShortestEventMs = 40.0;
    static constexpr int LoudestVolume = 0, QuietestVolume = 63;
    static constexpr int FlashEvent = 16;

    // One event packet. StreamStartTimestamp is the stream's first RTP
    // timestamp (event start times are measured from it), ClockRateHz the
    // RTP clock. False when the payload is no telephone-event (or the clock
    // rate is none).
    bool Add(const std::uint8_t* Payload, int Bytes, std::uint32_t Timestamp,
             std::uint32_t StreamStartTimestamp, int ClockRateHz, bool Marker,
             std::int64_t CaptureUs);
    // Closes the open event; the events and the notes on them, the notes
    // prefixed with What (the stream's name).
    void Finish(const std::string& What, std::vector<TTelephoneEvent>& Events,
                std::vector<std::string>& Notes);

    static char DigitOf(int Event);

private:
    struct TOpen {
        TTelephoneEvent Event;
        std::uint32_t LastDuration = 0;
        bool DurationWentBack = false;
        bool VolumeOutOfRange = false;
    };

    std::vector<TOpen> FEvents;
    int FClockRateHz = 8000;
};
