// TMultimediaTimer: raises OnTimer after a given number of milliseconds,
// once or periodically, at a chosen resolution, through the multimedia timer
// service.
//
// OnTimer (and TimerRoutine) runs on the timer service's thread for this
// timer's event, never on the main thread, and without the component's lock:
// a handler that touches widgets must hand the work to the main thread
// itself (TThread::Synchronize from the handler, or a queued Qt call).
//
// Interval and Resolution are in milliseconds. Every setter call on an
// active timer re-arms it, even with an equal value, so the next tick comes a
// full interval later. A failed kill of a timer event leaves the component
// failed for good: Active reads false from then on.
#pragma once

#include "mm/TimeServices.h"
#include "rtl/Component.h"
#include "rtl/MultiReadExclusiveWriteSynchronizer.h"
#include "rtl/PublishedProperty.h"

#include <atomic>
#include <mutex>

class TMultimediaTimer : public TComponent {
public:
    static constexpr const char* ClassName() { return "TMultimediaTimer"; }

    explicit TMultimediaTimer(TComponent* Owner);
    ~TMultimediaTimer() override;

    static const TPublishedProperties& PublishedProperties();

    bool GetActive();
    void SetActive(bool Value);
    int GetInterval();
    void SetInterval(int Value);
    bool GetIsPeriodic();
    void SetIsPeriodic(bool Value);
    int GetResolution();
    void SetResolution(int Value);
    TNotifyEvent GetOnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Handler) { FOnTimer = std::move(Handler); }

    // Raises OnTimer; a derived class may act on each tick instead.
    virtual void TimerRoutine();

private:
    static void PeriodicTimerProc(UINT TimerId, UINT Message, DWORD_PTR User, DWORD_PTR, DWORD_PTR);
    static void OneShotTimerProc(UINT TimerId, UINT Message, DWORD_PTR User, DWORD_PTR, DWORD_PTR);

    std::atomic<UINT> FEventType{TIME_PERIODIC};
    // The one-shot tick and SetActive(false) both try to take the id (to 0);
    // only the one that gets it ends the period, so it ends exactly once.
    std::atomic<UINT> FTimerID{0};
    TMultiReadExclusiveWriteSynchronizer* FLock;
    int FPeriodMin = 0;
    int FPeriodMax = 0;
    bool FFailed = false;
    bool FDesigning = false;
    std::atomic<bool> FActive{false};
    bool FWasActive = false;
    int FInterval = 0;
    int FResolution = 0;
    bool FIsPeriodic = true;
    TNotifyEvent FOnTimer;

    // The resolution the running period was begun with, for whoever ends it.
    std::atomic<int> FPeriodResolution{0};
    // The id last armed: the destructor waits for its tick to end.
    std::atomic<UINT> FLastTimerID{0};
    // Held while an id is being armed, so that a one-shot firing at once
    // cannot try to take its id before it has been stored.
    std::mutex FArming;
};

namespace Multimediatimer {
// Puts TMultimediaTimer on the palette page "OrvanePackage".
void Register();
} // namespace Multimediatimer
