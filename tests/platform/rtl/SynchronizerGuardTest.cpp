#include "rtl/SynchronizerGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Whether another thread gets the write side, that is, whether this thread
// holds no side of the lock any more. A hold left behind fails the test
// after the time-out instead of hanging it (the waiting thread is let in
// afterwards, so the future's destructor never blocks).
bool OtherThreadGetsTheWriteSide(TMultiReadExclusiveWriteSynchronizer& Lock) {
    auto Writer = std::async(std::launch::async, [&Lock] {
        Lock.BeginWrite();
        Lock.EndWrite();
    });
    return Writer.wait_for(10s) == std::future_status::ready;
}

template <class Guard> void LeaveEarly(TMultiReadExclusiveWriteSynchronizer& Lock, bool Throw) {
    Guard Hold(Lock);
    if (Throw)
        throw std::runtime_error("leaving the scope");
}

TEST(SynchronizerGuard, EverySideIsGivenBackHoweverTheScopeIsLeft) {
    using TLeave = std::function<void(TMultiReadExclusiveWriteSynchronizer&)>;
    const struct {
        const char* Name;
        TLeave Leave;
    } Cases[] = {
        {"read, scope end", [](auto& Lock) { TReadGuard Hold(Lock); }},
        {"write, scope end", [](auto& Lock) { TWriteGuard Hold(Lock); }},
        {"read, return", [](auto& Lock) { LeaveEarly<TReadGuard>(Lock, false); }},
        {"write, exception",
         [](auto& Lock) { EXPECT_THROW(LeaveEarly<TWriteGuard>(Lock, true), std::runtime_error); }},
        {"read in write, nested",
         [](auto& Lock) {
             TWriteGuard Write(Lock);
             TReadGuard Read(Lock);
             TWriteGuard Again(Lock);
         }},
        {"read twice, nested",
         [](auto& Lock) {
             TReadGuard Outer(Lock);
             TReadGuard Inner(Lock);
         }},
    };
    for (const auto& Case : Cases) {
        TMultiReadExclusiveWriteSynchronizer Lock;
        Case.Leave(Lock);
        EXPECT_TRUE(OtherThreadGetsTheWriteSide(Lock)) << Case.Name;
    }
}

TEST(SynchronizerGuard, UnlockGivesTheSideBackBeforeTheScopeEnds) {
    TMultiReadExclusiveWriteSynchronizer Lock;
    {
        TWriteGuard Write(Lock);
        EXPECT_TRUE(Write.OwnsLock());
        Write.Unlock();
        EXPECT_FALSE(Write.OwnsLock()) << "the scope's end gives back nothing more";
        EXPECT_TRUE(OtherThreadGetsTheWriteSide(Lock)) << "while the guard is still in scope";
        TReadGuard Read(Lock);
        Read.Unlock();
        Read.Unlock();
        EXPECT_TRUE(OtherThreadGetsTheWriteSide(Lock));
    }
    EXPECT_TRUE(OtherThreadGetsTheWriteSide(Lock));
}

} // namespace
