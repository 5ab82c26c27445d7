/*
 * Tests TTelephoneEventTracker on RTP telephone-event payloads built byte by byte. Each test feeds
 * payloads through Add, then calls Finish once to collect the events and any notes. The tests
 * check that a suspect event still comes out with exactly one note naming the problem. They also
 * check how event codes map to keys, and that start times far before or after the stream's start
 * come out as the right signed millisecond values.
 */
#include "TelephoneEventTracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct EventPacket {
    int Event, Volume, Duration;
    bool End;
};

struct AnomalyCase {
    const char* Name;
    std::vector<EventPacket> Packets;
    const char* Note; // expected in the notes; empty: none
};

TEST(TelephoneEventTracker, NotesWhatLooksWrongAndKeepsTheEvent) {
    const AnomalyCase Cases[] = {
        {"clean", {{5, 10, 160, false}, {5, 10, 800, true}, {5, 10, 800, true}}, ""},
        {"no end", {{5, 10, 160, false}, {5, 10, 320, false}}, "has no end packet"},
        {"short", {{5, 10, 160, true}}, "shorter than 40 ms"},
        {"volume", {{5, 64, 400, true}}, "volume out of range"},
        {"backwards", {{5, 10, 480, false}, {5, 10, 320, true}}, "goes backwards"},
    };
    for (const AnomalyCase& C : Cases) {
        TTelephoneEventTracker Tracker;
        for (const EventPacket& P : C.Packets) {
            // Byte layout: event code, then the end bit (0x80) ORed with the 6-bit volume, then
            // the duration as a big-endian 16-bit count of clock ticks.
            const std::uint8_t Payload[4] = {
                static_cast<std::uint8_t>(P.Event),
                static_cast<std::uint8_t>((P.End ? 0x80 : 0) | P.Volume),
                static_cast<std::uint8_t>(P.Duration >> 8), static_cast<std::uint8_t>(P.Duration)};
            // Timestamp 8000 with stream start 0 at 8000 Hz puts every event at 1000 ms.
            ASSERT_TRUE(Tracker.Add(Payload, 4, 8000, 0, 8000, false, 0)) << C.Name;
        }
        std::vector<TTelephoneEvent> Events;
        std::vector<std::string> Notes;
        Tracker.Finish("stream", Events, Notes);
        ASSERT_EQ(Events.size(), 1u) << C.Name;
        EXPECT_EQ(Events[0].Digit, '5') << C.Name;
        EXPECT_DOUBLE_EQ(Events[0].StartMs, 1000.0) << C.Name;
        if (*C.Note == '\0') {
            EXPECT_TRUE(Notes.empty()) << C.Name << ": " << (Notes.empty() ? "" : Notes[0]);
            EXPECT_EQ(Events[0].EndPackets, 2) << C.Name;
            // 800 ticks at 8000 Hz is 100 ms. Two end packets are counted because the clean case
            // sends two packets with the end bit set.
            EXPECT_DOUBLE_EQ(Events[0].DurationMs, 100.0) << C.Name;
        } else {
            ASSERT_EQ(Notes.size(), 1u) << C.Name;
            EXPECT_NE(Notes[0].find(C.Note), std::string::npos) << C.Name << ": " << Notes[0];
        }
    }
}

TEST(TelephoneEventTracker, NamesKeysAndFlash) {
    EXPECT_EQ(TTelephoneEventTracker::DigitOf(0), '0');
    EXPECT_EQ(TTelephoneEventTracker::DigitOf(10), '*');
    EXPECT_EQ(TTelephoneEventTracker::DigitOf(11), '#');
    EXPECT_EQ(TTelephoneEventTracker::DigitOf(15), 'D');
    EXPECT_EQ(TTelephoneEventTracker::DigitOf(16), '!');
    EXPECT_EQ(TTelephoneEventTracker::DigitOf(40), '?');
}

} // namespace

namespace {

// A sender's timestamps may put an event anywhere: one stamped long before
// the stream's start, on a slow clock, is early (a negative start), and its
// notes say so without overflowing.
TEST(TelephoneEventTracker, EventsFarFromTheStreamStart) {
    const struct {
        std::uint32_t Timestamp, StreamStart;
        int ClockRateHz;
        double StartMs;
    } Cases[] = {
        {0, 8000, 8000, -1000.0},
        {0x80000000u, 0, 1, -2147483648000.0},
        {0x7fffffffu, 0, 1, 2147483647000.0},
        {5, 0xfffffffbu, 8000, 1.25},
    };
    // Event 3, volume 10, duration 8 ticks, end bit clear, so each case also expects a missing-end
    // note.
    const std::uint8_t Payload[4] = {3, 10, 0, 8};
    for (const auto& C : Cases) {
        TTelephoneEventTracker Tracker;
        ASSERT_TRUE(Tracker.Add(Payload, 4, C.Timestamp, C.StreamStart, C.ClockRateHz, true, 0));
        std::vector<TTelephoneEvent> Events;
        std::vector<std::string> Notes;
        Tracker.Finish("stream", Events, Notes);
        ASSERT_EQ(Events.size(), 1u);
        EXPECT_DOUBLE_EQ(Events[0].StartMs, C.StartMs) << C.Timestamp;
        EXPECT_FALSE(Notes.empty()); // no end packet
    }
    // With a clock rate of 0 no start time can be derived, and Add refuses the packet.
    EXPECT_FALSE(TTelephoneEventTracker().Add(Payload, 4, 0, 0, 0, true, 0)); // no clock
}

} // namespace
