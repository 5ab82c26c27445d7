/*
 * Exercises how a TDigitDetector run is driven and torn down. In non-blocking mode a worker thread
 * calls the supplier and passes digit and end events to the main thread through the Synchronize
 * queue, which the tests drain with PumpUntil. The tests check that events arrive on the main
 * thread and that the blocking flag cannot change during a run or a delivery. They also check that
 * a stored priority reaches the worker, that a run can start again from the end handler, and that
 * deleting a running detector lets no handler run afterwards.
 */
#include "Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using harness::Samples;

// Each Kinds character goes with the digit at the same place; tones last 150 ms with 300 ms pauses
// between them.
Samples Recording(const std::string& Digits, const std::string& Kinds) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = Digits;
    Spec.Kinds = Kinds;
    Spec.Tone.ToneMs = 150;
    Spec.Tone.PauseMs = 300;
    return harness::FromSynth(dialgen::MakeRecording(Spec));
}

// Pumps the main thread's Synchronize queue until Done (or a hang guard).
template <class Pred> bool PumpUntil(Pred Done) {
    // The 60 s guard turns a hang into a failed assertion rather than a stuck test binary.
    auto Deadline = std::chrono::steady_clock::now() + 60s;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        // Runs queued Synchronize calls with a short wait, so events posted by the worker reach
        // their main-thread handlers.
        CheckSynchronize(5);
    }
    return true;
}

// A non-blocking detector that feeds a recording in 80000-sample buffers
// from its worker and logs on the main thread.
struct Worker {
    Samples S;
    // The handlers below capture this, so the Worker must outlive any run of D; the destructor
    // deletes it.
    TDigitDetector* D = new TDigitDetector(nullptr);
    std::string Log;
    // Counted end events, polled by PumpUntil to know a run is over.
    std::atomic<int> Ends{0};
    bool WrongThread = false;
    explicit Worker(Samples In) : S(std::move(In)) {
        D->SetBlocking(false);
        // P is the stream position asked for; at most 80000 samples are handed out and Last is set
        // once the rest fits, e.g. 200000 samples go as 80000, 80000, then 40000 with Last.
        D->SetDoSupplyBuffer([this](TComponent*, short*& B, int& L, bool& Last, int P) {
            int Available = static_cast<int>(S.size()) - P;
            B = S.data() + P;
            L = std::min(80000, Available);
            Last = L == Available;
        });
        D->SetOnDigitDetected([this](TComponent*, char Digit, unsigned, bool) {
            // Latches any call made off the main thread; once true it stays true.
            WrongThread = WrongThread || !IsMainThread();
            Log += Digit;
        });
        D->SetOnDetectionEnd([this](TObject*) {
            WrongThread = WrongThread || !IsMainThread();
            Log += "|end";
            ++Ends;
        });
    }
    ~Worker() { delete D; }
};

TEST(RunControl, NonBlockingRunDeliversOnTheMainThread) {
    Worker W(Recording("1234", "TPTP"));
    EXPECT_FALSE(W.D->GetBlocking());
    ASSERT_TRUE(W.D->BeginDetect(0, 0, true, true, true));
    EXPECT_FALSE(W.D->ContinueDetect()) << "the worker drives a non-blocking run";
    ASSERT_TRUE(PumpUntil([&] { return W.Ends.load() > 0; }));
    EXPECT_EQ(W.Log, "1234|end") << "the end marker reaches only the end handler";
    EXPECT_FALSE(W.WrongThread);
}

TEST(RunControl, BlockingCannotChangeDuringARunOrADelivery) {
    Worker W(Recording("12", "TT"));
    bool DuringDelivery = true;
    // Replaces only the digit handler, so SetBlocking is tried from inside a delivery while the
    // end handler still counts Ends.
    W.D->SetOnDigitDetected([&](TComponent*, char, unsigned, bool) {
        W.D->SetBlocking(true);
        DuringDelivery = W.D->GetBlocking();
    });
    W.D->BeginDetect(0, 0, false, false, true);
    W.D->SetBlocking(true);
    EXPECT_FALSE(W.D->GetBlocking()) << "refused during a run";
    ASSERT_TRUE(PumpUntil([&] { return W.Ends.load() > 0; }));
    EXPECT_FALSE(DuringDelivery);
    // The worker may still be leaving its last delivery; once it has, the
    // change is taken.
    EXPECT_TRUE(PumpUntil([&] {
        W.D->SetBlocking(true);
        return W.D->GetBlocking();
    })) << "taken once stopped";
    // Stopped, the flag also changes back.
    W.D->SetBlocking(false);
    EXPECT_FALSE(W.D->GetBlocking());
}

TEST(RunControl, StoredPriorityIsAppliedToTheNewWorker) {
    TDigitDetector D(nullptr);
    D.SetPriority(tpIdle);
    EXPECT_EQ(D.GetPriority(), tpIdle);
    D.SetBlocking(false);
    Samples S = harness::Silence(1000);
    // -100 lies outside the nice range, so a supplier that never ran fails the check.
    std::atomic<int> Nice{-100};
    std::atomic<bool> Ended{false};
    D.SetDoSupplyBuffer([&](TComponent*, short*& B, int& L, bool& Last, int) {
        // Asks by kernel thread id, so this reads the worker thread's nice value, not the
        // process's; the check expects 19 for tpIdle.
        Nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        B = S.data();
        L = 1000;
        Last = true;
    });
    D.SetOnDetectionEnd([&](TObject*) { Ended = true; });
    D.BeginDetect(0, 0, true, true, true);
    ASSERT_TRUE(PumpUntil([&] { return Ended.load(); }));
    EXPECT_EQ(Nice.load(), 19);
}

TEST(RunControl, NextRunStartsFromTheEndHandlerWithoutBlocking) {
    Worker W(Recording("7", "T"));
    W.D->SetOnDetectionEnd([&](TObject*) {
        W.Log += "|end";
        // Ends is incremented before the comparison, so the ends of runs 1 and 2 start another run
        // and the third does not.
        if (++W.Ends < 3) {
            EXPECT_TRUE(W.D->BeginDetect(0, 0, true, true, true));
        }
    });
    W.D->BeginDetect(0, 0, true, true, true);
    ASSERT_TRUE(PumpUntil([&] { return W.Ends.load() >= 3; }));
    EXPECT_EQ(W.Log, "7|end7|end7|end");
}

TEST(RunControl, RepeatedRunsNeverStall) {
    Samples S = harness::Silence(2000);
    TDigitDetector D(nullptr);
    D.SetBlocking(false);
    std::atomic<int> Ends{0};
    D.SetDoSupplyBuffer([&](TComponent*, short*& B, int& L, bool& Last, int P) {
        B = S.data() + P;
        // Each supply hands out everything from P to the 2000th sample with Last set.
        L = 2000 - P;
        Last = true;
    });
    D.SetOnDetectionEnd([&](TObject*) { ++Ends; });
    // Each run must end before the next begins, so a lost end event or a worker that never exits
    // shows up as the failing run number.
    for (int Run = 1; Run <= 300; ++Run) {
        ASSERT_TRUE(D.BeginDetect(0, 0, true, true, true));
        ASSERT_TRUE(PumpUntil([&] { return Ends.load() == Run; })) << "run " << Run;
    }
}

TEST(RunControl, DestroyingDuringAStepOrADeliveryCallsNoHandlerAfterwards) {
    // false deletes while the supplier sleeps inside a step; true waits until the supply has
    // returned and the worker is in its delivery.
    for (bool InDelivery : {false, true}) {
        Samples S = Recording("123", "TTT");
        auto* D = new TDigitDetector(nullptr);
        D->SetBlocking(false);
        std::atomic<bool> Supplying{false}, Destroyed{false}, LateCall{false};
        std::atomic<int> Digits{0};
        D->SetDoSupplyBuffer([&](TComponent*, short*& B, int& L, bool& Last, int P) {
            LateCall = LateCall || Destroyed;
            Supplying = true;
            if (!InDelivery)
                std::this_thread::sleep_for(30ms);
            int Available = static_cast<int>(S.size()) - P;
            B = S.data() + P;
            L = Available;
            Last = true;
        });
        D->SetOnDigitDetected([&](TComponent*, char, unsigned, bool) {
            LateCall = LateCall || Destroyed;
            ++Digits;
        });
        D->SetOnDetectionEnd([&](TObject*) { LateCall = LateCall || Destroyed; });
        D->BeginDetect(0, 0, false, false, true);
        // Spins until the worker is inside the first supply, so the delete is known to land
        // mid-run.
        while (!Supplying)
            std::this_thread::sleep_for(1ms);
        if (InDelivery)
            std::this_thread::sleep_for(30ms); // the worker now waits in Synchronize
        Destroyed = true;
        delete D; // must return, and run no handler
        EXPECT_FALSE(LateCall) << (InDelivery ? "in delivery" : "in step");
        // The main thread never pumped Synchronize before deleting, so no digit event may have
        // been delivered.
        EXPECT_EQ(Digits.load(), 0);
    }
}

// Deleting a running non-blocking detector at any moment, 200 times: once
// delete has begun no handler runs. The events run on the main thread,
// which is inside delete: none may come at all. The supplier runs on the
// worker, which learns of the destruction before each supply; a supply
// that had passed that check just as delete began may still start a moment
// later (under a sanitizer and a loaded machine, milliseconds), so only one
// starting well after the start of delete is late.
TEST(RunControl, NoHandlerRunsOnceDestructionHasBegun) {
    using Clock = std::chrono::steady_clock;
    constexpr auto SupplyGrace = 50ms;
    Samples S = Recording("1234", "TPTP");
    std::mt19937 Pause(31);
    int LateSupplies = 0, LateEvents = 0;
    for (int N = 0; N < 200; ++N) {
        auto* D = new TDigitDetector(nullptr);
        D->SetBlocking(false);
        // Odd N use wide reception and even N classic, so both are torn down mid-run.
        D->SetReception(N % 2 ? rcWide : rcClassic);
        std::atomic<bool> Deleting{false}, LateSupply{false}, LateEvent{false};
        // A time held as a raw tick count so it fits a std::atomic; max means delete has not
        // begun, so no supply counts as late yet.
        std::atomic<Clock::rep> DeleteBegan{Clock::time_point::max().time_since_epoch().count()};
        D->SetDoSupplyBuffer([&](TComponent*, short*& B, int& L, bool& Last, int P) {
            LateSupply = LateSupply || Clock::now().time_since_epoch().count() > DeleteBegan.load();
            int Available = static_cast<int>(S.size()) - P;
            B = S.data() + P;
            L = std::min(32000, Available);
            Last = L == Available;
        });
        D->SetOnDigitDetected(
            [&](TComponent*, char, unsigned, bool) { LateEvent = LateEvent || Deleting; });
        D->SetOnDetectionEnd([&](TObject*) { LateEvent = LateEvent || Deleting; });
        D->BeginDetect(0, 0, true, false, true);
        // The seeded generator gives a repeatable pause under 5 ms, pumped meanwhile, so delete
        // hits a different moment of the run each time.
        const auto Until = Clock::now() + std::chrono::microseconds(Pause() % 5000);
        while (Clock::now() < Until)
            CheckSynchronize(0);
        Deleting = true;
        // Set to delete's start plus the grace: a supply counts as late only if it starts more
        // than 50 ms after delete began.
        DeleteBegan = (Clock::now() + SupplyGrace).time_since_epoch().count();
        delete D;
        LateSupplies += LateSupply;
        LateEvents += LateEvent;
    }
    EXPECT_EQ(LateEvents, 0);
    EXPECT_EQ(LateSupplies, 0);
}

} // namespace
