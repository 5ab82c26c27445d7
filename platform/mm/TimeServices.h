// The multimedia timer calls for Linux: capabilities, periods and timer
// events with their result codes.
//
// Linux has no global timer tick to change: timeBeginPeriod/timeEndPeriod
// check and count their requests and change nothing else, in this process or
// any other. Each timer event runs on a thread of its own, created by
// timeSetEvent, which calls the callback for every tick of that event and
// for nothing else; the thread asks for a real-time or raised priority and
// silently keeps its own where the system does not permit it. Ticks fall on
// absolute deadlines of the monotonic clock (start + n × delay), so they do
// not drift; a tick never overlaps the previous one of its event, and the
// deadlines missed while a callback ran are skipped, not delivered in a
// burst. Ids are never reused.
//
// Tests switch to a clock they advance themselves (timeUseTestClock), and
// can make each call fail (timeFailCall).
#pragma once

#include "MMSystem.h"

constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;
constexpr MMRESULT TIMERR_STRUCT = 129;

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;

constexpr UINT TimerPeriodMinMs = 1;
constexpr UINT TimerPeriodMaxMs = 1000000;

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;

using LPTIMECALLBACK = void (*)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                                DWORD_PTR dw2);

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
// Refuse 0 and values outside the capability range (TIMERR_NOCANDO); an end
// without a matching begin is refused too.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
// Returns the new event's id, or 0 when the delay is outside the range, the
// resolution above the maximum, or the callback missing.
UINT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                  UINT fuEvent);
// Once it returns, no new tick of the event starts; a tick in progress runs
// on (this call does not wait for it). Killing a one-shot event that has
// fired or is firing succeeds; an unknown id gives MMSYSERR_INVALPARAM.
MMRESULT timeKillEvent(UINT uTimerID);

// Waits up to Timeout ms until no tick of the event runs. Returns
// TIMERR_NOERROR when none runs (at once on that tick's own thread, and for
// an id that has ended), TIMERR_NOCANDO on time-out.
MMRESULT timeWaitForTickEnd(UINT uTimerID, DWORD Timeout);

// Test clock: when on, every event created afterwards counts time only when
// timeAdvanceTestClock moves it. An advance runs the ticks that fall due,
// each on its event's thread, and returns when they have ended.
void timeUseTestClock(bool On);
void timeAdvanceTestClock(UINT Milliseconds);

// Makes the named call ("timeGetDevCaps", "timeBeginPeriod",
// "timeEndPeriod", "timeSetEvent", "timeKillEvent") fail with Result
// (timeSetEvent then returns 0); TIMERR_NOERROR removes the switch.
void timeFailCall(const char* Call, MMRESULT Result);
// Periods begun and not yet ended, over all values.
int timeGetOpenPeriods();
