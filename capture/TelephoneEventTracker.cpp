#include "TelephoneEventTracker.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

constexpr std::uint8_t EndBit = 0x80;
constexpr std::uint8_t VolumeMask = 0x3f;
constexpr std::uint8_t ReservedBit = 0x40;
constexpr double MsPerSecond = 1000.0;
constexpr char EventDigits[] = "0123456789*#ABCD";

// Milliseconds as whole text; a double, not an int, since a sender's
// timestamps may put an event's start anywhere within ±2^31 ticks.
std::string MsText(double Ms) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.0f", Ms);
    return Text;
}

} // namespace

char TTelephoneEventTracker::DigitOf(int Event) {
    if (Event >= 0 && Event < 16)
        return EventDigits[Event];
    return Event == FlashEvent ? '!' : '?';
}

bool TTelephoneEventTracker::Add(const std::uint8_t* Payload, int Bytes, std::uint32_t Timestamp,
                                 std::uint32_t StreamStartTimestamp, int ClockRateHz, bool Marker,
                                 std::int64_t CaptureUs) {
    if (Bytes < PayloadBytes || ClockRateHz <= 0)
        return false;
    FClockRateHz = ClockRateHz;
    const int Event = Payload[0];
    const bool End = (Payload[1] & EndBit) != 0;
    // The volume field is six bits wide; a sender that sets the reserved bit
    // beside it has sent a volume out of range.
    const int Volume = Payload[1] & (VolumeMask | ReservedBit);
    const std::uint32_t Duration = static_cast<std::uint32_t>(Payload[2] << 8 | Payload[3]);

    // The newest events are the likely ones: searched from the back, so that
    // a long call's many events cost no more than a few.
    auto Found = std::find_if(FEvents.rbegin(), FEvents.rend(), [&](const TOpen& Open) {
        return Open.Event.RtpTimestamp == Timestamp && Open.Event.Event == Event;
    });
    auto It = Found == FEvents.rend() ? FEvents.end() : std::prev(Found.base());
    if (It == FEvents.end()) {
        TOpen Open;
        Open.Event.Event = Event;
        Open.Event.Digit = DigitOf(Event);
        Open.Event.RtpTimestamp = Timestamp;
        // A signed step from the stream's start, as audio is placed: an event
        // stamped just before the first packet is a little early, not a
        // 32-bit wrap later.
        Open.Event.StartMs =
            static_cast<double>(static_cast<std::int32_t>(Timestamp - StreamStartTimestamp)) *
            MsPerSecond / ClockRateHz;
        Open.Event.FirstPacketUs = CaptureUs;
        Open.Event.StartedWithMarker = Marker;
        Open.Event.Volume = Volume;
        FEvents.push_back(Open);
        It = FEvents.end() - 1;
    }
    TOpen& Open = *It;
    if (Volume > QuietestVolume)
        Open.VolumeOutOfRange = true;
    if (Duration < Open.LastDuration)
        Open.DurationWentBack = true;
    Open.LastDuration = Duration;
    Open.Event.DurationMs =
        std::max(Open.Event.DurationMs, static_cast<double>(Duration) * MsPerSecond / ClockRateHz);
    if (End) {
        Open.Event.Ended = true;
        ++Open.Event.EndPackets;
        Open.Event.Volume = Volume; // the end packet's volume is the final word
    }
    return true;
}

void TTelephoneEventTracker::Finish(const std::string& What, std::vector<TTelephoneEvent>& Events,
                                    std::vector<std::string>& Notes) {
    for (const TOpen& Open : FEvents) {
        TTelephoneEvent E = Open.Event;
        E.TooShort = E.Ended && E.DurationMs < ShortestEventMs;
        E.VolumeOutOfRange = Open.VolumeOutOfRange;
        E.DurationWentBack = Open.DurationWentBack;
        const std::string Name = What + ": telephone-event " + std::to_string(E.Event) + " ('" +
                                 E.Digit + "') at " + MsText(E.StartMs) + " ms";
        if (!E.Ended)
            Notes.push_back(Name + " has no end packet");
        if (E.TooShort)
            Notes.push_back(Name + " lasts " + MsText(E.DurationMs) + " ms, shorter than 40 ms");
        if (Open.VolumeOutOfRange)
            Notes.push_back(Name + " has a volume out of range 0-63");
        if (Open.DurationWentBack)
            Notes.push_back(Name + " has a duration that goes backwards");
        Events.push_back(E);
    }
    FEvents.clear();
}
