// Handlers written carelessly or with hostile intent: deleting the detector,
// throwing, and calling the run control from inside an event. In both modes
// the run must end once, report no digit twice, never hang and leave the
// detector ready for the next run.
#include "Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using harness::Samples;

// Aborts the test program if a case does not finish in time: a deadlock is
// reported as such instead of stalling the whole suite.
class Watchdog {
public:
    // Starts a thread that waits up to Limit for FFinished. The predicate form ignores spurious
    // wakeups and also covers a destructor that finished before the wait began, so only a real
    // timeout prints the case name and aborts the process.
    explicit Watchdog(const std::string& What, std::chrono::seconds Limit = 60s)
        : FThread([this, What, Limit] {
              std::unique_lock Lock(FMutex);
              if (!FDone.wait_for(Lock, Limit, [this] { return FFinished; })) {
                  std::fprintf(stderr, "watchdog: '%s' hung\n", What.c_str());
                  std::abort();
              }
          }) {}
    // FFinished is set under the mutex, so the waiting thread cannot check it and then miss the
    // notify. The join keeps the thread from outliving the members it reads.
    ~Watchdog() {
        {
            std::lock_guard Lock(FMutex);
            FFinished = true;
        }
        FDone.notify_all();
        FThread.join();
    }

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FFinished = false;
    // Must stay the last member: members are built in declaration order, so the mutex, the
    // condition and the flag exist before the thread that uses them starts.
    std::thread FThread;
};

// Tone and pulse digits over several 80000-sample steps.
const Samples& Line() {
    // Built once, on the first call, and shared by every case. The long lead and trail stretch the
    // recording past one 80000-sample supply, so each run takes several steps.
    static const Samples S = [] {
        dialgen::RecordingSpec Spec;
        Spec.Digits = "1594";
        Spec.Kinds = "TPTT";
        Spec.Tone.ToneMs = 150;
        Spec.Tone.PauseMs = 300;
        Spec.Line.LeadMs = 6000;
        Spec.Line.TrailMs = 6000;
        return harness::FromSynth(dialgen::MakeRecording(Spec));
    }();
    return S;
}
const std::string Dialled = "1594";

// A type of its own, so the failure rethrown from the detector can be caught as exactly the
// exception a hook threw.
struct TestFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One run over Line() in either mode, with a hook in each handler. A hook
// returns false when it destroyed the detector.
struct Rig {
    bool Blocking;
    // A raw pointer because a hook may delete the detector mid-run. Alive records whether it still
    // exists, and the destructor deletes it only in that case.
    TDigitDetector* D = new TDigitDetector(nullptr);
    std::atomic<bool> Alive{true};
    std::string Digits;
    std::atomic<int> Ends{0};
    std::atomic<int> Supplies{0};
    std::vector<int> Asked;
    std::atomic<bool> CalledAfterDestroy{false};
    // The default hooks keep the detector. A test swaps one in to delete the detector, to throw,
    // or to call the run control.
    std::function<bool(Rig&, char)> OnDigit = [](Rig&, char) { return true; };
    std::function<bool(Rig&)> OnSupply = [](Rig&) { return true; };
    std::function<bool(Rig&)> OnEnd = [](Rig&) { return true; };

    // The supply handler hands out at most 80000 samples from the asked position and marks the
    // buffer as last when the rest fits. With 100000 samples and position 80000, Available is
    // 20000, so L is 20000 and Last is true.
    explicit Rig(bool InBlocking) : Blocking(InBlocking) {
        D->SetBlocking(Blocking);
        D->SetDoSupplyBuffer([this](TComponent*, short*& B, int& L, bool& Last, int P) {
            // Checked on entry, before the hook runs, so this very call counts if the detector is
            // already gone.
            CalledAfterDestroy = CalledAfterDestroy || !Alive;
            Asked.push_back(P);
            ++Supplies;
            // Once a hook has deleted the detector, nothing more is filled in and the handler
            // returns at once.
            if (!OnSupply(*this)) {
                Alive = false;
                return;
            }
            const Samples& S = Line();
            int Available = static_cast<int>(S.size()) - P;
            B = const_cast<short*>(S.data()) + P;
            L = std::min(80000, Available);
            Last = L == Available;
        });
        D->SetOnDigitDetected([this](TComponent*, char Digit, unsigned, bool) {
            CalledAfterDestroy = CalledAfterDestroy || !Alive;
            Digits += Digit;
            if (!OnDigit(*this, Digit))
                Alive = false;
        });
        D->SetOnDetectionEnd([this](TObject*) {
            CalledAfterDestroy = CalledAfterDestroy || !Alive;
            ++Ends;
            if (!OnEnd(*this))
                Alive = false;
        });
    }
    ~Rig() {
        if (Alive)
            delete D;
    }
    bool Destroy() {
        delete D;
        return false;
    }

    // Drives one run to its end, or until the detector was destroyed.
    void Run(int EndsWanted = 1) {
        ASSERT_TRUE(D->BeginDetect(0, 0, true, true, true));
        DriveUntil(EndsWanted);
    }
    // The loop stops as soon as the detector is gone, so D is not called again, and the deadline
    // ends a run that would otherwise go on forever. Blocking mode steps with ContinueDetect,
    // whose false means the run is over. Non-blocking mode lets CheckSynchronize deliver the
    // worker's queued events instead.
    void DriveUntil(int EndsWanted) {
        auto Deadline = std::chrono::steady_clock::now() + 30s;
        while (Alive && Ends < EndsWanted && std::chrono::steady_clock::now() < Deadline) {
            if (Blocking) {
                if (!D->ContinueDetect())
                    break;
            } else {
                CheckSynchronize(5);
            }
        }
        // A last chance for events that are still on their way.
        for (int I = 0; !Blocking && I < 5; ++I)
            CheckSynchronize(5);
    }
};

std::string ModeName(bool Blocking) {
    return Blocking ? "blocking" : "non-blocking";
}

// Baseline with no hooks: both modes hear all four digits and deliver exactly one end.
TEST(HostileHandler, ReferenceRunHearsEveryDigit) {
    for (bool Blocking : {true, false}) {
        Watchdog Dog("reference " + ModeName(Blocking));
        Rig R(Blocking);
        R.Run();
        EXPECT_EQ(R.Digits, Dialled) << ModeName(Blocking);
        EXPECT_EQ(R.Ends.load(), 1);
    }
}

TEST(HostileHandler, DetectorDeletedFromItsOwnHandler) {
    enum Where { InDigit, InEnd, InSupply };
    for (bool Blocking : {true, false})
        for (Where W : {InDigit, InEnd, InSupply}) {
            std::string Case = ModeName(Blocking) + " " + std::to_string(W);
            Watchdog Dog(Case);
            Rig R(Blocking);
            if (W == InDigit)
                R.OnDigit = [](Rig& Self, char) { return Self.Destroy(); };
            if (W == InEnd)
                R.OnEnd = [](Rig& Self) { return Self.Destroy(); };
            if (W == InSupply)
                R.OnSupply = [](Rig& Self) { return Self.Supplies < 2 || Self.Destroy(); };
            R.Run();
            EXPECT_FALSE(R.Alive) << Case;
            EXPECT_FALSE(R.CalledAfterDestroy) << Case << ": a handler ran after the delete";
            // Deleted at the first digit, only "1" was recorded. Deleted at the end, all four
            // digits were recorded.
            if (W == InDigit) {
                EXPECT_EQ(R.Digits, "1") << Case;
            }
            if (W == InEnd) {
                EXPECT_EQ(R.Digits, Dialled) << Case;
            }
            // A worker that freed itself is given a moment to leave.
            std::this_thread::sleep_for(20ms);
        }
}

TEST(HostileHandler, ThrowingHandlerEndsTheRunCleanly) {
    enum Where { InDigit, InEnd, InSupply };
    for (bool Blocking : {true, false})
        for (Where W : {InDigit, InEnd, InSupply}) {
            std::string Case = ModeName(Blocking) + " " + std::to_string(W);
            Watchdog Dog(Case);
            Rig R(Blocking);
            // The digit hook throws at the second digit, '5'. The supply hook throws at the second
            // supply, after one buffer has gone through.
            if (W == InDigit)
                R.OnDigit = [](Rig&, char D) -> bool {
                    if (D == '5')
                        throw TestFailure("digit");
                    return true;
                };
            if (W == InEnd)
                R.OnEnd = [](Rig&) -> bool { throw TestFailure("end"); };
            if (W == InSupply)
                R.OnSupply = [](Rig& Self) -> bool {
                    if (Self.Supplies == 2)
                        throw TestFailure("supply");
                    return true;
                };
            R.Run();
            // Whichever handler threw, the run still ends exactly once and is over. A non-negative
            // position shows the lock was released.
            EXPECT_EQ(R.Ends.load(), 1) << Case << ": the end is delivered once";
            EXPECT_FALSE(R.D->ContinueDetect()) << Case << ": the run is over";
            EXPECT_GE(R.D->GetCurrentPosition(), 0) << Case << ": the lock is free";
            // A throw from the end handler reaches the worker after the
            // handler has returned: it is recorded a moment later.
            std::exception_ptr Failure = R.D->GetRunFailure();
            for (auto Deadline = std::chrono::steady_clock::now() + 20s;
                 !Failure && std::chrono::steady_clock::now() < Deadline;
                 Failure = R.D->GetRunFailure())
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(Failure) << Case;
            // Anything other than a TestFailure escapes this catch and fails the test, so the
            // recorded failure must be the hook's own exception.
            try {
                std::rethrow_exception(Failure);
            } catch (const TestFailure& E) {
                EXPECT_STREQ(E.what(), W == InDigit ? "digit" : W == InEnd ? "end" : "supply");
            }
            // The digit is appended before the hook runs, so '5' is recorded even though its
            // handler threw.
            if (W == InDigit) {
                EXPECT_EQ(R.Digits, "15") << Case << ": nothing after the throw";
            }

            // The detector is whole: the mode can change and a new run works.
            R.OnDigit = [](Rig&, char) { return true; };
            R.OnEnd = [](Rig&) { return true; };
            R.OnSupply = [](Rig&) { return true; };
            // A worker may still be leaving the step that delivered the end;
            // once it has, the change is taken.
            for (auto Deadline = std::chrono::steady_clock::now() + 20s;
                 R.D->GetBlocking() == Blocking && std::chrono::steady_clock::now() < Deadline;
                 CheckSynchronize(1))
                R.D->SetBlocking(!Blocking);
            EXPECT_EQ(R.D->GetBlocking(), !Blocking) << Case;
            R.D->SetBlocking(Blocking);
            // The rig drives by its own flag, so the flag must match the detector's mode again.
            R.Blocking = Blocking;
            R.Digits.clear();
            // Ends still holds the first run's end, so this run is driven until the count reaches
            // 2. Digits was cleared, so only this run's digits are compared.
            R.Run(2);
            EXPECT_EQ(R.Digits, Dialled) << Case;
            EXPECT_EQ(R.Ends.load(), 2) << Case;
            EXPECT_FALSE(R.D->GetRunFailure()) << Case;
        }
}

TEST(HostileHandler, RunControlFromInsideAHandler) {
    enum Call { StopAndRestart, Continue, Decode, ModeSwitch };
    for (bool Blocking : {true, false})
        for (Call C : {StopAndRestart, Continue, Decode, ModeSwitch}) {
            std::string Case = ModeName(Blocking) + " " + std::to_string(C);
            Watchdog Dog(Case);
            Rig R(Blocking);
            std::vector<int> Answers;
            // Every call into the run control from inside the digit handler must be refused. A
            // restart, a ContinueDetect or a mode change answers 0, and DecodeDialing answers -1.
            R.OnDigit = [&](Rig& Self, char) {
                switch (C) {
                case StopAndRestart:
                    Self.D->EndDetect();
                    Answers.push_back(Self.D->BeginDetect(0, 0, true, true, true));
                    break;
                case Continue:
                    Answers.push_back(Self.D->ContinueDetect());
                    break;
                case Decode:
                    Answers.push_back(Self.D->DecodeDialing());
                    break;
                case ModeSwitch:
                    Self.D->EndDetect();
                    Self.D->SetBlocking(!Self.Blocking);
                    Answers.push_back(Self.D->GetBlocking() != Self.Blocking);
                    break;
                }
                return true;
            };
            R.Run();
            for (int A : Answers)
                EXPECT_EQ(A, C == Decode ? -1 : 0) << Case << ": refused";
            // EndDetect stops the run at its first digit, so those cases hear only "1". The others
            // hear all four, and every case ends once and keeps its mode.
            bool Stops = C == StopAndRestart || C == ModeSwitch;
            EXPECT_EQ(R.Digits, Stops ? "1" : Dialled) << Case;
            EXPECT_EQ(R.Ends.load(), 1) << Case;
            EXPECT_EQ(R.D->GetBlocking(), Blocking) << Case;
            // The asked positions never go backwards and never pass the recording's end, so no
            // call from the handler rewound the stream.
            for (size_t I = 1; I < R.Asked.size(); ++I)
                EXPECT_GE(R.Asked[I], R.Asked[I - 1]) << Case << ": the stream went backwards";
            for (int P : R.Asked)
                EXPECT_LE(P, static_cast<int>(Line().size())) << Case;
        }
}

} // namespace
