#include "Thread.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const std::thread::id MainThreadId = std::this_thread::get_id();

// Shared by the waiting thread and the main thread: a thread released from
// its wait (see WaitFor) may be gone while the main thread still runs the
// call, so the request and its copy of the method outlive either side.
struct TSyncRequest {
    TThreadMethod Method;
    const TThread* Caller;
    bool Done = false;
    std::exception_ptr Failure;
};
using TSyncRequestPtr = std::shared_ptr<TSyncRequest>;

// One queue for the whole process: there is one main thread. A thread that
// frees itself may still be on its way out when the process ends, and its
// last step wakes the waiters: the lock and the condition it uses are never
// destroyed.
std::mutex& SyncMutex = *new std::mutex;
std::condition_variable& SyncChanged = *new std::condition_variable;
std::vector<TSyncRequestPtr> SyncQueue;
// The calls the main thread is running now, innermost last (a call may run
// CheckSynchronize again, through WaitFor or a nested event loop).
std::vector<TSyncRequestPtr> SyncRunning;
std::function<void()> WakeHook;

int NiceValueOf(TThreadPriority Priority) {
    switch (Priority) {
    case tpIdle:
        return 19;
    case tpLowest:
        return 10;
    case tpLower:
        return 5;
    case tpNormal:
        return 0;
    case tpHigher:
        return -5;
    case tpHighest:
        return -10;
    case tpTimeCritical:
        return -15;
    }
    return 0;
}

} // namespace

bool IsMainThread() {
    return std::this_thread::get_id() == MainThreadId;
}

void SetWakeMainThread(std::function<void()> Hook) {
    std::lock_guard Lock(SyncMutex);
    WakeHook = std::move(Hook);
}

bool CheckSynchronize(int TimeoutMs) {
    std::vector<TSyncRequestPtr> Batch;
    {
        std::unique_lock Lock(SyncMutex);
        if (SyncQueue.empty() && TimeoutMs > 0)
            SyncChanged.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                                 [] { return !SyncQueue.empty(); });
        Batch.swap(SyncQueue);
    }
    for (const TSyncRequestPtr& Request : Batch) {
        {
            std::lock_guard Lock(SyncMutex);
            SyncRunning.push_back(Request);
        }
        std::exception_ptr Failure;
        try {
            Request->Method();
        } catch (...) {
            Failure = std::current_exception();
        }
        {
            std::lock_guard Lock(SyncMutex);
            SyncRunning.pop_back();
            // A released caller has gone on already; the failure has
            // nobody left to go to.
            if (!Request->Done)
                Request->Failure = Failure;
            Request->Done = true;
        }
        SyncChanged.notify_all();
    }
    return !Batch.empty();
}

TThread::TThread(bool CreateSuspended)
    : FSuspendCount(CreateSuspended ? 1 : 0), FStartAllowed(CreateSuspended) {
    FThread = std::thread([this] { Run(); });
}

TThread::~TThread() {
    {
        std::lock_guard Lock(FMutex);
        FAbandoned = true;
        FTerminated = true;
        FSuspendCount = 0;
    }
    FStateChanged.notify_all();
    WaitFor();
}

void TThread::Run() {
    bool RunExecute;
    {
        std::unique_lock Lock(FMutex);
        FLinuxTid = static_cast<int>(::syscall(SYS_gettid));
        ApplyPriorityLocked();
        FStateChanged.wait(Lock,
                           [this] { return FAbandoned || (FStartAllowed && FSuspendCount <= 0); });
        RunExecute = !FAbandoned;
        FSuspendCount = 0;
    }
    if (RunExecute) {
        try {
            Execute();
        } catch (...) {
            // A worker has nobody to report to; an escaping exception must
            // not take the process down.
        }
    }
    bool FreeSelf;
    {
        std::lock_guard Lock(FMutex);
        FreeSelf = FFreeOnTerminate;
    }
    {
        std::lock_guard Lock(SyncMutex);
        FFinished = true;
    }
    SyncChanged.notify_all();
    if (FreeSelf) {
        // Nobody joins a thread that frees itself.
        FThread.detach();
        delete this;
    }
}

void TThread::SetFreeOnTerminate(bool Value) {
    std::lock_guard Lock(FMutex);
    FFreeOnTerminate = Value;
}

bool TThread::GetFreeOnTerminate() const {
    std::lock_guard Lock(FMutex);
    return FFreeOnTerminate;
}

bool TThread::IsCurrentThread() const {
    return std::this_thread::get_id() == FThread.get_id();
}

void TThread::AfterConstruction() {
    {
        std::lock_guard Lock(FMutex);
        FStartAllowed = true;
    }
    FStateChanged.notify_all();
}

void TThread::Resume() {
    {
        std::lock_guard Lock(FMutex);
        FStartAllowed = true;
        if (FSuspendCount > -1)
            --FSuspendCount;
    }
    FStateChanged.notify_all();
}

void TThread::Suspend() {
    if (std::this_thread::get_id() != FThread.get_id())
        return;
    std::unique_lock Lock(FMutex);
    // A thread asked to terminate must reach the end of Execute.
    if (FTerminated)
        return;
    ++FSuspendCount;
    FParked = FSuspendCount > 0;
    FStateChanged.wait(Lock, [this] { return FSuspendCount <= 0; });
    FSuspendCount = 0;
    FParked = false;
}

bool TThread::GetSuspended() const {
    std::lock_guard Lock(FMutex);
    return FSuspendCount > 0;
}

void TThread::Terminate() {
    std::lock_guard Lock(FMutex);
    FTerminated = true;
}

bool TThread::GetTerminated() const {
    std::lock_guard Lock(FMutex);
    return FTerminated;
}

bool TThread::GetFinished() const {
    std::lock_guard Lock(SyncMutex);
    return FFinished;
}

int TThread::WaitFor() {
    if (IsMainThread()) {
        {
            // Waited for from inside one of its own Synchronize calls (an
            // event handler that destroys the thread's owner): that call
            // cannot return before this wait does, so its caller is let go
            // now instead of waiting for ever.
            std::lock_guard Lock(SyncMutex);
            for (const TSyncRequestPtr& Request : SyncRunning)
                if (Request->Caller == this)
                    Request->Done = true;
        }
        SyncChanged.notify_all();
        for (;;) {
            {
                std::unique_lock Lock(SyncMutex);
                SyncChanged.wait(Lock, [this] { return FFinished || !SyncQueue.empty(); });
                if (FFinished)
                    break;
            }
            CheckSynchronize();
        }
    } else {
        std::unique_lock Lock(SyncMutex);
        SyncChanged.wait(Lock, [this] { return FFinished; });
    }
    JoinOnce();
    return FReturnValue;
}

void TThread::JoinOnce() {
    std::call_once(FJoined, [this] {
        if (FThread.joinable())
            FThread.join();
    });
}

TThreadPriority TThread::GetPriority() const {
    std::lock_guard Lock(FMutex);
    return FPriority;
}

void TThread::SetPriority(TThreadPriority Value) {
    std::lock_guard Lock(FMutex);
    FPriority = Value;
    ApplyPriorityLocked();
}

int TThread::GetAppliedNiceValue() const {
    std::lock_guard Lock(FMutex);
    return FAppliedNice;
}

void TThread::ApplyPriorityLocked() {
    if (FLinuxTid == 0)
        return;
    // Linux keeps a nice value per thread; lowering always works, raising
    // only with CAP_SYS_NICE, and then we run at what we have.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(FLinuxTid), NiceValueOf(FPriority)) == 0)
        FAppliedNice = NiceValueOf(FPriority);
    else {
        errno = 0;
        int Current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(FLinuxTid));
        if (errno == 0)
            FAppliedNice = Current;
    }
}

void TThread::Synchronize(const TThreadMethod& Method) {
    if (IsMainThread()) {
        Method();
        return;
    }
    auto Request = std::make_shared<TSyncRequest>(TSyncRequest{Method, this, false, nullptr});
    std::function<void()> Wake;
    {
        std::lock_guard Lock(SyncMutex);
        SyncQueue.push_back(Request);
        Wake = WakeHook;
    }
    SyncChanged.notify_all();
    if (Wake)
        Wake();
    std::exception_ptr Failure;
    {
        std::unique_lock Lock(SyncMutex);
        SyncChanged.wait(Lock, [&Request] { return Request->Done; });
        Failure = Request->Failure;
    }
    if (Failure)
        std::rethrow_exception(Failure);
}
