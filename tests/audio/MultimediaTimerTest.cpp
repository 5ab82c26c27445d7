// TMultimediaTimer and the timer service. On the test clock the tests count
// ticks; on the real clock they only check that races leave the component
// working (no timed assertions).
#include "MultimediaTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The test clock fires ticks only when timeAdvanceTestClock moves it, so tick counts are exact.
// TearDown switches back to the real clock, so later suites run on real time.
struct TestClock : ::testing::Test {
    void SetUp() override { timeUseTestClock(true); }
    void TearDown() override { timeUseTestClock(false); }
};

// Ticks is atomic because the race tests read it on the test thread while ticks arrive from the
// timer.
struct TTickCounter {
    std::atomic<int> Ticks{0};
    TNotifyEvent Handler() {
        return [this](TObject*) { ++Ticks; };
    }
};

TEST(TimeServices, RefusalsAndIds) {
    TIMECAPS Caps{};
    // The service reports periods from 1 to 1000000. A size smaller than TIMECAPS is refused with
    // TIMERR_STRUCT, not filled partly.
    ASSERT_EQ(timeGetDevCaps(&Caps, sizeof Caps), TIMERR_NOERROR);
    EXPECT_EQ(Caps.wPeriodMin, 1u);
    EXPECT_EQ(Caps.wPeriodMax, 1000000u);
    EXPECT_EQ(timeGetDevCaps(&Caps, 4), TIMERR_STRUCT);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(1000001), TIMERR_NOCANDO);
    EXPECT_EQ(timeEndPeriod(5), TIMERR_NOCANDO) << "no matching begin";
    // Begins are counted, not merged: two begins of period 5 leave two open periods, and each
    // needs its own end before timeGetOpenPeriods is back to 0.
    EXPECT_EQ(timeBeginPeriod(5), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(5), TIMERR_NOERROR);
    EXPECT_EQ(timeGetOpenPeriods(), 2);
    EXPECT_EQ(timeEndPeriod(5), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(5), TIMERR_NOERROR);
    EXPECT_EQ(timeGetOpenPeriods(), 0);

    auto Proc = [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {};
    // timeSetEvent returns id 0 for a delay of 0, a delay or resolution above 1000000, or a null
    // callback. A resolution of 0 is accepted for an event, though timeBeginPeriod(0) is refused.
    EXPECT_EQ(timeSetEvent(0, 1, Proc, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(1000001, 1, Proc, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 1000001, Proc, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, nullptr, 0, TIME_PERIODIC), 0u);
    const UINT First = timeSetEvent(100000, 0, Proc, 0, TIME_PERIODIC);
    ASSERT_NE(First, 0u);
    EXPECT_EQ(timeKillEvent(First), TIMERR_NOERROR);
    // A second kill of the same id is refused, and so is an id never handed out.
    EXPECT_EQ(timeKillEvent(First), MMSYSERR_INVALPARAM);
    const UINT Second = timeSetEvent(100000, 0, Proc, 0, TIME_PERIODIC);
    EXPECT_GT(Second, First) << "ids are never reused";
    EXPECT_EQ(timeKillEvent(Second), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(12345678), MMSYSERR_INVALPARAM);
}

TEST_F(TestClock, PeriodicTicksSkipMissedDeadlinesAndAFiredOneShotCanBeKilled) {
    // The counter is static because the lambda must not capture anything: only a capture-free
    // lambda converts to the plain function pointer that timeSetEvent takes.
    static std::atomic<int> Ticks{0};
    auto Proc = [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { ++Ticks; };
    const UINT Periodic = timeSetEvent(10, 1, Proc, 0, TIME_PERIODIC);
    for (int I = 0; I < 5; ++I)
        timeAdvanceTestClock(10);
    EXPECT_EQ(Ticks, 5);
    timeAdvanceTestClock(100); // ten deadlines at once: one tick, the rest skipped
    EXPECT_EQ(Ticks, 6);
    timeAdvanceTestClock(10);
    EXPECT_EQ(Ticks, 7);
    EXPECT_EQ(timeKillEvent(Periodic), TIMERR_NOERROR);
    timeAdvanceTestClock(10);
    EXPECT_EQ(Ticks, 7);
    // The one-shot fires at 5 and not again at 10. Killing it after it has fired still succeeds,
    // and waiting for its tick to end then returns at once.
    const UINT OneShot = timeSetEvent(5, 1, Proc, 0, TIME_ONESHOT);
    timeAdvanceTestClock(5);
    timeAdvanceTestClock(5);
    EXPECT_EQ(Ticks, 8);
    EXPECT_EQ(timeKillEvent(OneShot), TIMERR_NOERROR);
    EXPECT_EQ(timeWaitForTickEnd(OneShot, INFINITE), TIMERR_NOERROR);
}

TEST_F(TestClock, DefaultsAndTableInDeclarationOrder) {
    TMultimediaTimer Timer(nullptr);
    // The constructor's values, 1000 and 100, differ from the published Default strings "0"
    // checked below, so the table's defaults are not the values a new timer has.
    EXPECT_EQ(Timer.GetInterval(), 1000);
    EXPECT_EQ(Timer.GetResolution(), 100);
    EXPECT_TRUE(Timer.GetIsPeriodic());
    EXPECT_FALSE(Timer.GetActive());
    const TPublishedProperties& Table = TMultimediaTimer::PublishedProperties();
    ASSERT_EQ(Table.size(), 5u);
    const char* Names[] = {"Active", "Interval", "IsPeriodic", "Resolution", "OnTimer"};
    const char* Defaults[] = {"false", "0", "true", "0", ""};
    for (int I = 0; I < 5; ++I) {
        EXPECT_EQ(Table[I].Name, Names[I]);
        EXPECT_EQ(Table[I].Default, Defaults[I]);
    }
}

TEST_F(TestClock, IntervalAndResolutionRules) {
    TMultimediaTimer Timer(nullptr);
    // SetInterval raises 0 to 1. SetResolution clamps into 0..1000000: -5 becomes 0 and 2000000
    // becomes 1000000.
    Timer.SetInterval(0);
    EXPECT_EQ(Timer.GetInterval(), 1);
    struct Case {
        int Set, Expected;
    };
    for (Case C : {Case{0, 0}, Case{-5, 0}, Case{3, 3}, Case{2000000, 1000000}, Case{1, 1}}) {
        Timer.SetResolution(C.Set);
        EXPECT_EQ(Timer.GetResolution(), C.Expected) << C.Set;
    }
    Timer.SetResolution(0);
    Timer.SetInterval(10);
    Timer.SetActive(true);
    EXPECT_FALSE(Timer.GetActive()) << "resolution 0 never activates";
    Timer.SetResolution(1);
    // The interval is stored unclamped, but activating with it fails without an error. The period
    // begun for the attempt is ended again, which is what the open-period check proves.
    Timer.SetInterval(2000000);
    EXPECT_EQ(Timer.GetInterval(), 2000000);
    Timer.SetActive(true);
    EXPECT_FALSE(Timer.GetActive()) << "an interval above the maximum fails quietly";
    EXPECT_EQ(timeGetOpenPeriods(), 0) << "the begun period was withdrawn";
}

TEST_F(TestClock, PeriodicTicksAndReArmingSetters) {
    TTickCounter Counter;
    TMultimediaTimer Timer(nullptr);
    Timer.SetOnTimer(Counter.Handler());
    Timer.SetResolution(1);
    Timer.SetInterval(10);
    Timer.SetActive(true);
    ASSERT_TRUE(Timer.GetActive());
    // An active timer holds exactly one begun period, and deactivating ends it.
    EXPECT_EQ(timeGetOpenPeriods(), 1);
    for (int I = 0; I < 3; ++I)
        timeAdvanceTestClock(10);
    EXPECT_EQ(Counter.Ticks, 3);
    // Setting the interval re-arms the countdown from the moment of the call. Ticks came at 10, 20
    // and 30. The set at 35 cancels the deadline at 40, and the next tick comes at 45, which is
    // why the count is 3 and then 4.
    timeAdvanceTestClock(5);
    Timer.SetInterval(10); // equal value: re-armed all the same
    timeAdvanceTestClock(5);
    EXPECT_EQ(Counter.Ticks, 3);
    timeAdvanceTestClock(5);
    EXPECT_EQ(Counter.Ticks, 4);
    Timer.SetActive(false);
    EXPECT_EQ(timeGetOpenPeriods(), 0);
    timeAdvanceTestClock(10);
    EXPECT_EQ(Counter.Ticks, 4);
}

TEST_F(TestClock, OneShotTicksOnceAndReadsInactive) {
    TTickCounter Counter;
    TMultimediaTimer Timer(nullptr);
    Timer.SetOnTimer(Counter.Handler());
    Timer.SetResolution(1);
    Timer.SetInterval(10);
    Timer.SetActive(true);
    Timer.SetIsPeriodic(false); // switches the running timer at once
    EXPECT_TRUE(Timer.GetActive());
    timeAdvanceTestClock(10);
    EXPECT_EQ(Counter.Ticks, 1);
    // A fired one-shot reads inactive and has already withdrawn its period, so nothing is left to
    // end.
    EXPECT_FALSE(Timer.GetActive());
    EXPECT_EQ(timeGetOpenPeriods(), 0);
    timeAdvanceTestClock(10);
    EXPECT_EQ(Counter.Ticks, 1);
    // SetActive(true) on a fired one-shot arms it again. The timer is inactive after that second
    // shot too, and SetIsPeriodic(true) does not reactivate it.
    Timer.SetActive(true); // arms it again
    timeAdvanceTestClock(10);
    EXPECT_EQ(Counter.Ticks, 2);
    Timer.SetIsPeriodic(true);
    EXPECT_FALSE(Timer.GetActive());
}

// With a designing owner, SetActive only stores the flag: no period is begun and no tick arrives.
TEST_F(TestClock, DesignerOnlyStores) {
    TComponent Form(nullptr);
    Form.SetDesigning(true);
    TTickCounter Counter;
    auto* Timer = new TMultimediaTimer(&Form);
    Timer->SetOnTimer(Counter.Handler());
    Timer->SetResolution(1);
    Timer->SetInterval(10);
    Timer->SetActive(true);
    EXPECT_TRUE(Timer->GetActive());
    EXPECT_EQ(timeGetOpenPeriods(), 0);
    timeAdvanceTestClock(20);
    EXPECT_EQ(Counter.Ticks, 0);
}

TEST_F(TestClock, StoredPropertiesEndUpRunningWithTheLaterValues) {
    TTickCounter Counter;
    TMultimediaTimer Timer(nullptr);
    Timer.SetOnTimer(Counter.Handler());
    // Stored values are applied in the table's order, so Active is set before Interval and
    // Resolution. The timer still ends up running at interval 20: there is no tick at 10 and one
    // tick at 20.
    ASSERT_TRUE(
        ApplyStoredProperties(&Timer, TMultimediaTimer::PublishedProperties(),
                              {{"Resolution", "1"}, {"Interval", "20"}, {"Active", "true"}}));
    EXPECT_TRUE(Timer.GetActive());
    EXPECT_EQ(Timer.GetInterval(), 20);
    EXPECT_EQ(Timer.GetResolution(), 1);
    timeAdvanceTestClock(10);
    EXPECT_EQ(Counter.Ticks, 0);
    timeAdvanceTestClock(10);
    EXPECT_EQ(Counter.Ticks, 1);
}

TEST_F(TestClock, AFailedKillLeavesTheComponentFailedForGood) {
    TMultimediaTimer Timer(nullptr);
    Timer.SetResolution(1);
    Timer.SetActive(true);
    ASSERT_TRUE(Timer.GetActive());
    // timeFailCall makes the named service call return the given code until it is set back to
    // TIMERR_NOERROR.
    timeFailCall("timeKillEvent", MMSYSERR_ERROR);
    Timer.SetActive(false);
    EXPECT_FALSE(Timer.GetActive());
    timeFailCall("timeKillEvent", TIMERR_NOERROR);
    // After the failed kill, neither SetActive nor an interval change reactivates the timer, even
    // with the failure cleared.
    Timer.SetActive(true);
    EXPECT_FALSE(Timer.GetActive());
    Timer.SetInterval(50);
    EXPECT_FALSE(Timer.GetActive());
}

TEST_F(TestClock, FailedCapabilitiesGiveZeroAndNeverActivate) {
    // The failure is armed only while the constructor runs, which is when the capabilities are
    // read. Interval and resolution stay 0, and activation is then refused.
    timeFailCall("timeGetDevCaps", MMSYSERR_ERROR);
    TMultimediaTimer Timer(nullptr);
    timeFailCall("timeGetDevCaps", TIMERR_NOERROR);
    EXPECT_EQ(Timer.GetInterval(), 0);
    EXPECT_EQ(Timer.GetResolution(), 0);
    Timer.SetActive(true);
    EXPECT_FALSE(Timer.GetActive());
}

TEST_F(TestClock, RefusedPeriodOrEventLeavesItInactive) {
    TMultimediaTimer Timer(nullptr);
    Timer.SetResolution(1);
    timeFailCall("timeBeginPeriod", TIMERR_NOCANDO);
    Timer.SetActive(true);
    EXPECT_FALSE(Timer.GetActive());
    timeFailCall("timeBeginPeriod", TIMERR_NOERROR);
    // With timeSetEvent failing, the period begun just before it is withdrawn, so no period stays
    // open.
    timeFailCall("timeSetEvent", MMSYSERR_ERROR);
    Timer.SetActive(true);
    EXPECT_FALSE(Timer.GetActive());
    EXPECT_EQ(timeGetOpenPeriods(), 0);
    timeFailCall("timeSetEvent", TIMERR_NOERROR);
    Timer.SetActive(true);
    EXPECT_TRUE(Timer.GetActive());
}

// Real clock: deactivating or re-arming a one-shot at the moment it fires.
TEST(MultimediaTimerRaces, OneShotDeactivatedOrReArmedAsItFires) {
    // This test runs 300 rounds around a 1 ms one-shot. Random sleeps of 0 to 1499 µs make
    // deactivation, or the re-arm through SetInterval, sometimes meet the moment the shot fires.
    // Seed 7 makes the sleep lengths repeatable, though the real timings are not.
    TTickCounter Counter;
    TMultimediaTimer Timer(nullptr);
    Timer.SetOnTimer(Counter.Handler());
    Timer.SetResolution(1);
    Timer.SetInterval(1);
    Timer.SetIsPeriodic(false);
    std::mt19937 Random(7);
    for (int I = 0; I < 300; ++I) {
        Timer.SetActive(true);
        std::this_thread::sleep_for(std::chrono::microseconds(Random() % 1500));
        if (I % 2)
            Timer.SetActive(false);
        else
            Timer.SetInterval(1);
    }
    Timer.SetActive(false);
    EXPECT_EQ(timeGetOpenPeriods(), 0) << "every begun period ended exactly once";
    // Still working: one more shot arrives.
    const int Before = Counter.Ticks;
    Timer.SetActive(true);
    // The loop waits up to about 10 s in 1 ms steps, so a slow machine does not fail the check
    // while a stuck timer still does.
    for (int Wait = 0; Counter.Ticks == Before && Wait < 10000; ++Wait)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(Counter.Ticks, Before);
    EXPECT_FALSE(Timer.GetActive());
}

TEST(MultimediaTimerRaces, DestroyedFromItsOwnHandler) {
    // Destroyed.exchange ensures that only the first tick deletes the timer. Any later tick that
    // still reached the handler would find the flag set.
    std::atomic<bool> Destroyed{false};
    auto* Timer = new TMultimediaTimer(nullptr);
    Timer->SetResolution(1);
    Timer->SetInterval(1);
    Timer->SetOnTimer([&](TObject* Sender) {
        auto* Self = static_cast<TMultimediaTimer*>(Sender);
        (void)Self->GetInterval();
        if (!Destroyed.exchange(true))
            delete Self;
    });
    Timer->SetActive(true);
    for (int Wait = 0; !Destroyed && Wait < 10000; ++Wait)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(Destroyed);
    // The wait gives a stray tick time to touch the freed timer, which a sanitizer run would then
    // report.
    std::this_thread::sleep_for(10ms); // no further tick may touch it
}

TEST(MultimediaTimerRaces, DestroyedFromAnotherThreadWhileTheHandlerReadsProperties) {
    for (int Round = 0; Round < 20; ++Round) {
        std::atomic<int> Ticks{0};
        auto* Timer = new TMultimediaTimer(nullptr);
        Timer->SetResolution(1);
        Timer->SetInterval(1);
        Timer->SetOnTimer([&](TObject* Sender) {
            auto* Self = static_cast<TMultimediaTimer*>(Sender);
            for (int I = 0; I < 50; ++I)
                (void)(Self->GetInterval() + Self->GetResolution() + Self->GetActive());
            ++Ticks;
        });
        Timer->SetActive(true);
        // Destruction is held back until the first tick, so the delete below races with ticks that
        // are reading properties.
        while (Ticks == 0)
            std::this_thread::sleep_for(100us);
        // The timer is deleted from a thread that is neither the test thread nor the timer's.
        std::thread Destroyer([Timer] { delete Timer; });
        Destroyer.join();
        // Destruction waited for a tick in progress; none comes after it.
        const int TicksAtDestruction = Ticks;
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(Ticks, TicksAtDestruction) << "round " << Round;
    }
}

} // namespace
