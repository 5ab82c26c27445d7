// TMultimediaTimer over the multimedia timer service (platform/mm).
//
// Arming begins a period at the chosen resolution and creates a timer event;
// disarming kills the event and ends the period. A one-shot tick disarms the
// timer itself before it raises OnTimer. The tick and SetActive(false) race
// for the id through an atomic exchange: whoever takes the non-zero id ends
// the period, so each begun period is ended exactly once and the kill never
// meets an id that the tick has already ended.
#include "MultimediaTimer.h"

#include "rtl/Registry.h"
#include "rtl/SynchronizerGuard.h"
#include "rtl/Thread.h"

#include <string>

TMultimediaTimer::TMultimediaTimer(TComponent* Owner) : TComponent(Owner) {
    FFailed = false;
    FActive = false;
    FIsPeriodic = true;
    FEventType = TIME_PERIODIC;
    FDesigning = IsDesigning() || (Owner && Owner->IsDesigning());
    FLock = new TMultiReadExclusiveWriteSynchronizer;
    TIMECAPS Caps{};
    if (timeGetDevCaps(&Caps, sizeof Caps) == TIMERR_NOERROR) {
        FPeriodMax = static_cast<int>(Caps.wPeriodMax);
        FPeriodMin = static_cast<int>(Caps.wPeriodMin);
        FInterval = 1000;
        FResolution = 100;
    } else {
        FFailed = true;
    }
}

TMultimediaTimer::~TMultimediaTimer() {
    SetActive(false);
    // A tick may still be running its handler; it must not outlive us. On
    // the main thread, keep running Synchronize calls, which that handler
    // may be waiting for.
    if (const UINT Last = FLastTimerID.load()) {
        if (IsMainThread()) {
            while (timeWaitForTickEnd(Last, 5) != TIMERR_NOERROR)
                CheckSynchronize(5);
        } else {
            timeWaitForTickEnd(Last, INFINITE);
        }
    }
    delete FLock;
}

bool TMultimediaTimer::GetActive() {
    TReadGuard Hold(*FLock);
    return FActive;
}

int TMultimediaTimer::GetInterval() {
    TReadGuard Hold(*FLock);
    return FInterval;
}

bool TMultimediaTimer::GetIsPeriodic() {
    TReadGuard Hold(*FLock);
    return FIsPeriodic;
}

int TMultimediaTimer::GetResolution() {
    TReadGuard Hold(*FLock);
    return FResolution;
}

void TMultimediaTimer::SetActive(bool Value) {
    if (FDesigning) {
        FActive = Value;
        return;
    }
    TWriteGuard Hold(*FLock);
    if (Value != FActive && !FFailed) {
        if (Value) {
            if (timeBeginPeriod(static_cast<UINT>(FResolution)) == TIMERR_NOERROR) {
                std::lock_guard Arming(FArming);
                FPeriodResolution = FResolution;
                const UINT Id =
                    timeSetEvent(static_cast<UINT>(FInterval), static_cast<UINT>(FResolution),
                                 FEventType == TIME_PERIODIC ? PeriodicTimerProc : OneShotTimerProc,
                                 reinterpret_cast<DWORD_PTR>(this), FEventType);
                if (Id != 0) {
                    FLastTimerID = Id;
                    FTimerID = Id;
                    FActive = true;
                } else {
                    timeEndPeriod(static_cast<UINT>(FResolution));
                }
            }
        } else {
            const UINT Id = FTimerID.exchange(0);
            if (Id != 0) {
                if (timeKillEvent(Id) == TIMERR_NOERROR)
                    timeEndPeriod(static_cast<UINT>(FPeriodResolution.load()));
                else
                    FFailed = true;
            }
            FActive = false;
        }
    }
}

void TMultimediaTimer::SetInterval(int Value) {
    TWriteGuard Hold(*FLock);
    FWasActive = FActive;
    SetActive(false);
    if (Value != FInterval)
        FInterval = Value < FPeriodMin ? FPeriodMin : Value;
    SetActive(FWasActive);
}

void TMultimediaTimer::SetIsPeriodic(bool Value) {
    TWriteGuard Hold(*FLock);
    FWasActive = FActive;
    SetActive(false);
    if (Value != FIsPeriodic) {
        FIsPeriodic = Value;
        FEventType = Value ? TIME_PERIODIC : TIME_ONESHOT;
    }
    SetActive(FWasActive);
}

void TMultimediaTimer::SetResolution(int Value) {
    TWriteGuard Hold(*FLock);
    FWasActive = FActive;
    SetActive(false);
    if (Value != FResolution) {
        FResolution = Value;
        if (Value < FPeriodMin)
            FResolution = Value > 0 ? FPeriodMin : 0;
        if (Value > FPeriodMax)
            FResolution = FPeriodMax;
    }
    SetActive(FWasActive);
}

void TMultimediaTimer::TimerRoutine() {
    // A copy, so that a handler that destroys the component does not destroy
    // the handler it is running in.
    const TNotifyEvent Handler = FOnTimer;
    if (Handler)
        Handler(this);
}

void TMultimediaTimer::PeriodicTimerProc(UINT, UINT, DWORD_PTR User, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<TMultimediaTimer*>(User)->TimerRoutine();
}

void TMultimediaTimer::OneShotTimerProc(UINT TimerId, UINT, DWORD_PTR User, DWORD_PTR, DWORD_PTR) {
    auto* Self = reinterpret_cast<TMultimediaTimer*>(User);
    bool Claimed;
    {
        std::lock_guard Arming(Self->FArming);
        UINT Expected = TimerId;
        Claimed = Self->FTimerID.compare_exchange_strong(Expected, 0);
    }
    if (Claimed) {
        Self->FActive = false;
        timeEndPeriod(static_cast<UINT>(Self->FPeriodResolution.load()));
    }
    Self->TimerRoutine();
}

const TPublishedProperties& TMultimediaTimer::PublishedProperties() {
    auto Self = [](TObject* O) { return static_cast<TMultimediaTimer*>(O); };
    static const TPublishedProperties Table = {
        BoolProperty<TMultimediaTimer>("Active", "false", &TMultimediaTimer::GetActive,
                                       &TMultimediaTimer::SetActive),
        IntProperty<TMultimediaTimer>("Interval", "0", &TMultimediaTimer::GetInterval,
                                      &TMultimediaTimer::SetInterval),
        BoolProperty<TMultimediaTimer>("IsPeriodic", "true", &TMultimediaTimer::GetIsPeriodic,
                                       &TMultimediaTimer::SetIsPeriodic),
        IntProperty<TMultimediaTimer>("Resolution", "0", &TMultimediaTimer::GetResolution,
                                      &TMultimediaTimer::SetResolution),
        {"OnTimer", "TNotifyEvent", "",
         [=](TObject* O) { return std::string(Self(O)->GetOnTimer() ? "(assigned)" : ""); },
         nullptr},
    };
    return Table;
}

void Multimediatimer::Register() {
    RegisterComponents("OrvanePackage", {ClassOf<TMultimediaTimer>()});
}
