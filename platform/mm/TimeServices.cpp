// The multimedia timer service: one thread per timer event, ticking on
// absolute deadlines of the monotonic clock or of a test clock.
//
// All events share one mutex and one condition variable: there are few
// events, and a tick holds neither while its callback runs. An event thread
// that has ended is joined by the next call that creates or kills an event
// (never by itself), and the rest at process exit.
#include "TimeServices.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// One timer event, shared through shared_ptr by its thread and the calls. FKilled stops further
// ticks. FTicking is true only while the callback runs. FFinished is the thread's last write under
// the mutex. Only the deadline that matches FTestClock is ever read.
struct TTimerEvent {
    UINT FId = 0;
    UINT FDelayMs = 0;
    bool FPeriodic = false;
    bool FTestClock = false;
    LPTIMECALLBACK FProc = nullptr;
    DWORD_PTR FUser = 0;
    bool FKilled = false;
    bool FTicking = false;
    bool FFinished = false;
    std::thread::id FThreadId;
    TClock::time_point FNextReal;
    std::uint64_t FNextTestMs = 0;
    std::thread FThread;
};

struct TTimerService {
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::map<UINT, std::shared_ptr<TTimerEvent>> FLive; // may still tick
    std::map<UINT, std::shared_ptr<TTimerEvent>> FAll;  // threads not yet joined
    std::set<UINT> FFiredOneShots;                      // killable, tick no more
    // Per call name, the result that call returns instead of doing its work; set and cleared by
    // timeFailCall.
    std::map<std::string, MMRESULT> FFailures;
    // Open begins per period value. A value is erased when its count reaches zero, so an absent
    // key means an end has no matching begin.
    std::map<UINT, int> FPeriods;
    UINT FNextId = 1;
    bool FTestClock = false;
    std::uint64_t FTestNowMs = 0;

    // Marks every unjoined event killed and wakes them all, so each thread leaves its wait, sets
    // FFinished and returns. It joins from a copy with the mutex released, because the exiting
    // threads need that mutex, and it skips the calling thread, which cannot join itself.
    ~TTimerService() {
        std::unique_lock Lock(FMutex);
        for (auto& [Id, Event] : FAll)
            Event->FKilled = true;
        FChanged.notify_all();
        auto All = FAll;
        Lock.unlock();
        for (auto& [Id, Event] : All)
            if (Event->FThread.joinable() && Event->FThread.get_id() != std::this_thread::get_id())
                Event->FThread.join();
    }

    MMRESULT FailureLocked(const char* Call) const {
        auto Found = FFailures.find(Call);
        return Found == FFailures.end() ? TIMERR_NOERROR : Found->second;
    }

    // Takes every finished event out of FAll, except one whose thread is the caller. It joins them
    // with the mutex released so other calls are not held up, then relocks before returning.
    void ReapLocked(std::unique_lock<std::mutex>& Lock) {
        std::vector<std::shared_ptr<TTimerEvent>> Done;
        for (auto It = FAll.begin(); It != FAll.end();) {
            if (It->second->FFinished && It->second->FThreadId != std::this_thread::get_id()) {
                Done.push_back(It->second);
                It = FAll.erase(It);
            } else {
                ++It;
            }
        }
        Lock.unlock();
        for (auto& Event : Done)
            Event->FThread.join();
        Lock.lock();
    }
};

TTimerService& Service() {
    static TTimerService Instance;
    return Instance;
}

// Asks for SCHED_FIFO priority 1. If that is refused, it tries nice -10 and then -5 for this
// thread alone, since the kernel thread id makes setpriority apply to one thread. It keeps its
// current priority when every attempt fails.
void RaisePriority() {
    sched_param Param{};
    Param.sched_priority = 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &Param) == 0)
        return;
    const auto Tid = static_cast<id_t>(::syscall(SYS_gettid));
    for (int Nice = -10; Nice < 0; Nice += 5)
        if (setpriority(PRIO_PROCESS, Tid, Nice) == 0)
            return;
}

bool DueLocked(const TTimerService& S, const TTimerEvent& E) {
    return E.FTestClock ? S.FTestNowMs >= E.FNextTestMs : TClock::now() >= E.FNextReal;
}

// Thread body of one event: wait for the deadline or a kill, mark the tick, run the callback
// unlocked, and repeat only for periodic events.
void RunEvent(std::shared_ptr<TTimerEvent> E) {
    RaisePriority();
    TTimerService& S = Service();
    std::unique_lock Lock(S.FMutex);
    for (;;) {
        if (E->FTestClock) {
            // The test clock gives no deadline to time out on, so only a notify from
            // timeAdvanceTestClock, timeKillEvent or another tick wakes this wait.
            S.FChanged.wait(Lock, [&] { return E->FKilled || DueLocked(S, *E); });
        } else {
            // Loops because wait_until may wake early or spuriously, and a notify meant for
            // another event wakes this one too.
            while (!E->FKilled && !DueLocked(S, *E))
                S.FChanged.wait_until(Lock, E->FNextReal);
        }
        if (E->FKilled)
            break;
        // Set before unlocking so timeWaitForTickEnd and timeAdvanceTestClock see the tick in
        // progress.
        E->FTicking = true;
        // A one-shot leaves FLive before its callback runs. A kill during or after that tick then
        // finds it in FFiredOneShots and succeeds without needing FKilled.
        if (!E->FPeriodic) {
            S.FLive.erase(E->FId);
            S.FFiredOneShots.insert(E->FId);
        }
        Lock.unlock();
        E->FProc(E->FId, 0, E->FUser, 0, 0);
        Lock.lock();
        E->FTicking = false;
        // Wakes callers that wait for this tick to end.
        S.FChanged.notify_all();
        if (!E->FPeriodic)
            break;
        // The next deadline after now: missed ones are skipped.
        if (E->FTestClock) {
            // Example: delay 10, deadline 100, test time 135. The deadline steps to 110, 120, 130
            // and 140, stopping at the first value past now.
            do
                E->FNextTestMs += E->FDelayMs;
            while (E->FNextTestMs <= S.FTestNowMs);
        } else {
            const auto Period = std::chrono::milliseconds(E->FDelayMs);
            E->FNextReal += Period;
            const auto Now = TClock::now();
            // Example: delay 10 ms, deadline 110 after the add, now 135. Then (25 / 10 + 1) × 10 =
            // 30, so the next tick falls at 140, still on the start + n × delay grid.
            if (E->FNextReal <= Now)
                E->FNextReal += ((Now - E->FNextReal) / Period + 1) * Period;
        }
    }
    // Still under the mutex. The next create or kill call that sees this flag joins the thread.
    E->FFinished = true;
    S.FChanged.notify_all();
}

} // namespace

MMRESULT timeGetDevCaps(LPTIMECAPS Caps, UINT Size) {
    TTimerService& S = Service();
    {
        std::lock_guard Lock(S.FMutex);
        if (MMRESULT Failure = S.FailureLocked("timeGetDevCaps"))
            return Failure;
    }
    // The failure switch is checked before the arguments, so it wins even for a null record.
    if (!Caps || Size != sizeof(TIMECAPS))
        return TIMERR_STRUCT;
    Caps->wPeriodMin = TimerPeriodMinMs;
    Caps->wPeriodMax = TimerPeriodMaxMs;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT Period) {
    TTimerService& S = Service();
    std::lock_guard Lock(S.FMutex);
    if (MMRESULT Failure = S.FailureLocked("timeBeginPeriod"))
        return Failure;
    if (Period < TimerPeriodMinMs || Period > TimerPeriodMaxMs)
        return TIMERR_NOCANDO;
    ++S.FPeriods[Period];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT Period) {
    TTimerService& S = Service();
    std::lock_guard Lock(S.FMutex);
    if (MMRESULT Failure = S.FailureLocked("timeEndPeriod"))
        return Failure;
    auto Found = S.FPeriods.find(Period);
    if (Found == S.FPeriods.end())
        return TIMERR_NOCANDO;
    if (--Found->second == 0)
        S.FPeriods.erase(Found);
    return TIMERR_NOERROR;
}

int timeGetOpenPeriods() {
    TTimerService& S = Service();
    std::lock_guard Lock(S.FMutex);
    int Count = 0;
    for (auto& [Period, N] : S.FPeriods)
        Count += N;
    return Count;
}

UINT timeSetEvent(UINT Delay, UINT Resolution, LPTIMECALLBACK Proc, DWORD_PTR User, UINT Flags) {
    TTimerService& S = Service();
    std::unique_lock Lock(S.FMutex);
    // Joins ended threads first so FAll does not keep growing with finished events.
    S.ReapLocked(Lock);
    // Whatever result is switched on, the caller sees id 0, the only failure value this call has.
    if (S.FailureLocked("timeSetEvent"))
        return 0;
    if (Delay < TimerPeriodMinMs || Delay > TimerPeriodMaxMs || Resolution > TimerPeriodMaxMs ||
        !Proc)
        return 0;
    auto E = std::make_shared<TTimerEvent>();
    // Ids start at 1 and only grow, so 0 never names an event.
    E->FId = S.FNextId++;
    E->FDelayMs = Delay;
    E->FPeriodic = (Flags & TIME_PERIODIC) != 0;
    E->FProc = Proc;
    E->FUser = User;
    // The clock choice is fixed here, so a later timeUseTestClock does not move existing events.
    // Both deadlines are set, and DueLocked reads only the chosen one.
    E->FTestClock = S.FTestClock;
    E->FNextTestMs = S.FTestNowMs + Delay;
    E->FNextReal = TClock::now() + std::chrono::milliseconds(Delay);
    S.FLive.emplace(E->FId, E);
    S.FAll.emplace(E->FId, E);
    // The thread starts while this call holds the mutex. Its first lock waits until this call
    // returns, so FThreadId is set before any locked reader can see the event.
    E->FThread = std::thread(RunEvent, E);
    E->FThreadId = E->FThread.get_id();
    return E->FId;
}

MMRESULT timeKillEvent(UINT Id) {
    TTimerService& S = Service();
    std::unique_lock Lock(S.FMutex);
    if (MMRESULT Failure = S.FailureLocked("timeKillEvent"))
        return Failure;
    MMRESULT Result = MMSYSERR_INVALPARAM;
    // A live event is marked killed and dropped; a fired one-shot is forgotten. Killing the same
    // id twice therefore gives MMSYSERR_INVALPARAM the second time.
    if (auto Found = S.FLive.find(Id); Found != S.FLive.end()) {
        Found->second->FKilled = true;
        S.FLive.erase(Found);
        S.FChanged.notify_all();
        Result = TIMERR_NOERROR;
    } else if (S.FFiredOneShots.erase(Id)) {
        Result = TIMERR_NOERROR;
    }
    S.ReapLocked(Lock);
    return Result;
}

MMRESULT timeWaitForTickEnd(UINT Id, DWORD Timeout) {
    TTimerService& S = Service();
    std::unique_lock Lock(S.FMutex);
    // An id absent from FAll either has ended and been joined or never existed; either way no tick
    // of it runs.
    auto Found = S.FAll.find(Id);
    if (Found == S.FAll.end())
        return TIMERR_NOERROR;
    auto E = Found->second;
    // A callback that waited for its own tick to end would wait forever.
    if (E->FThreadId == std::this_thread::get_id())
        return TIMERR_NOERROR;
    auto Idle = [&] { return !E->FTicking; };
    if (Timeout == INFINITE) {
        S.FChanged.wait(Lock, Idle);
        return TIMERR_NOERROR;
    }
    return S.FChanged.wait_for(Lock, std::chrono::milliseconds(Timeout), Idle) ? TIMERR_NOERROR
                                                                               : TIMERR_NOCANDO;
}

void timeUseTestClock(bool On) {
    TTimerService& S = Service();
    std::lock_guard Lock(S.FMutex);
    S.FTestClock = On;
}

void timeAdvanceTestClock(UINT Milliseconds) {
    TTimerService& S = Service();
    std::unique_lock Lock(S.FMutex);
    S.FTestNowMs += Milliseconds;
    S.FChanged.notify_all();
    // Returns only when no test-clock event that has not finished is ticking, or is due and not
    // killed; each tick's notify reruns this check. Example: a periodic 10 ms event made at test
    // time 0, then an advance of 25, gives one callback, after which its deadline skips 20 and
    // becomes 30.
    S.FChanged.wait(Lock, [&] {
        for (auto& [Id, E] : S.FAll)
            if (E->FTestClock && !E->FFinished &&
                (E->FTicking || (!E->FKilled && DueLocked(S, *E))))
                return false;
        return true;
    });
}

void timeFailCall(const char* Call, MMRESULT Result) {
    TTimerService& S = Service();
    std::lock_guard Lock(S.FMutex);
    if (Result == TIMERR_NOERROR)
        S.FFailures.erase(Call);
    else
        S.FFailures[Call] = Result;
}
