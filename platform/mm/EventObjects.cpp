// Event objects and the message queues that CALLBACK_THREAD and
// CALLBACK_WINDOW post to.
//
// Both live in tables keyed by ids that only grow, so a closed handle or
// destroyed queue can never be mistaken for a newer one. A waiter holds its
// object alive, so closing a handle that another thread waits on is safe.
#include "WaveEndpoint.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

// With FManualReset set, the event stays signalled until ResetEvent is called; otherwise the
// waiter that returns clears it.
struct TEventObject {
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FManualReset = true;
    bool FSignalled = false;
};

struct TMessageQueue {
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<MSG> FMessages;
};

template <class T> struct TObjectTable {
    std::mutex FMutex;
    std::map<DWORD_PTR, std::shared_ptr<T>> FObjects;
    // The next id to hand out. It only increments, so a removed id is never issued again.
    DWORD_PTR FNext;

    explicit TObjectTable(DWORD_PTR First) : FNext(First) {}

    DWORD_PTR Add(std::shared_ptr<T> Object) {
        std::lock_guard Lock(FMutex);
        const DWORD_PTR Id = FNext++;
        FObjects.emplace(Id, std::move(Object));
        return Id;
    }
    std::shared_ptr<T> Find(DWORD_PTR Id) {
        std::lock_guard Lock(FMutex);
        auto Found = FObjects.find(Id);
        // Returns a copy of the shared_ptr, so the object outlives its removal from the table for
        // as long as the caller holds it.
        return Found == FObjects.end() ? nullptr : Found->second;
    }
    bool Remove(DWORD_PTR Id) {
        std::lock_guard Lock(FMutex);
        return FObjects.erase(Id) > 0;
    }
};

TObjectTable<TEventObject>& Events() {
    // Each table counts from its own starting id.
    static TObjectTable<TEventObject> Table(0x4000);
    return Table;
}

TObjectTable<TMessageQueue>& Queues() {
    static TObjectTable<TMessageQueue> Table(0x8000);
    return Table;
}

DWORD_PTR Key(HANDLE Handle) {
    return reinterpret_cast<DWORD_PTR>(Handle);
}

} // namespace

HANDLE CreateEventA(void*, BOOL ManualReset, BOOL InitialState, const char*) {
    auto Event = std::make_shared<TEventObject>();
    Event->FManualReset = ManualReset != 0;
    Event->FSignalled = InitialState != 0;
    // The handle is the table id cast to a pointer. The name and security arguments are ignored.
    return reinterpret_cast<HANDLE>(Events().Add(std::move(Event)));
}

BOOL SetEvent(HANDLE Handle) {
    auto Event = Events().Find(Key(Handle));
    if (!Event)
        return 0;
    {
        std::lock_guard Lock(Event->FMutex);
        Event->FSignalled = true;
    }
    // Notified after the lock is released, so every waiter wakes. For an auto-reset event, only
    // the first waiter to retake the mutex sees it signalled, clears it and returns; the rest go
    // back to waiting.
    Event->FChanged.notify_all();
    return 1;
}

BOOL ResetEvent(HANDLE Handle) {
    auto Event = Events().Find(Key(Handle));
    if (!Event)
        return 0;
    std::lock_guard Lock(Event->FMutex);
    Event->FSignalled = false;
    return 1;
}

DWORD WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
    auto Event = Events().Find(Key(Handle));
    // An unknown or closed handle fails with WAIT_FAILED.
    if (!Event)
        return WAIT_FAILED;
    std::unique_lock Lock(Event->FMutex);
    auto Ready = [&] { return Event->FSignalled; };
    // A timeout of 0 only tests the current state.
    if (Milliseconds == INFINITE)
        Event->FChanged.wait(Lock, Ready);
    else if (!Event->FChanged.wait_for(Lock, std::chrono::milliseconds(Milliseconds), Ready))
        return WAIT_TIMEOUT;
    // The event is cleared while the lock is still held, so no second waiter can consume the same
    // signal.
    if (!Event->FManualReset)
        Event->FSignalled = false;
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE Handle) {
    // Removes only the table entry. Threads already waiting keep their own reference to the
    // object.
    return Events().Remove(Key(Handle)) ? 1 : 0;
}

DWORD_PTR mmCreateMessageQueue() {
    return Queues().Add(std::make_shared<TMessageQueue>());
}

BOOL mmDestroyMessageQueue(DWORD_PTR Queue) {
    return Queues().Remove(Queue) ? 1 : 0;
}

BOOL mmGetMessage(DWORD_PTR QueueId, MSG* Message, DWORD Timeout) {
    auto Queue = Queues().Find(QueueId);
    // Messages are returned oldest first. The call returns 0 for an unknown queue, a null Message
    // or a timeout.
    if (!Queue || !Message)
        return 0;
    std::unique_lock Lock(Queue->FMutex);
    auto Ready = [&] { return !Queue->FMessages.empty(); };
    if (Timeout == INFINITE)
        Queue->FChanged.wait(Lock, Ready);
    else if (!Queue->FChanged.wait_for(Lock, std::chrono::milliseconds(Timeout), Ready))
        return 0;
    *Message = Queue->FMessages.front();
    Queue->FMessages.pop_front();
    return 1;
}

void PostWaveMessage(DWORD_PTR QueueId, UINT Message, DWORD_PTR Handle, DWORD_PTR Param) {
    auto Queue = Queues().Find(QueueId);
    // Messages for a destroyed or unknown queue are dropped without any error.
    if (!Queue)
        return;
    {
        std::lock_guard Lock(Queue->FMutex);
        Queue->FMessages.push_back(MSG{QueueId, Message, Handle, Param});
    }
    Queue->FChanged.notify_all();
}
