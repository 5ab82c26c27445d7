// Scoped holds on one side of a TMultiReadExclusiveWriteSynchronizer.
//
// A guard takes its side when it is made and gives it back when its scope
// ends, however the scope is left, so no early return leaves a lock held.
// Unlock gives the side back before the scope ends, for code that must let
// a lock go before it calls out or takes a lock that comes earlier in its
// order; the guard then gives back nothing more. A hold that has to outlive
// the scope that took it (one taken in one function and released in
// another) is no guard's business: such code pairs Begin and End itself.
#pragma once

#include "MultiReadExclusiveWriteSynchronizer.h"

template <void (TMultiReadExclusiveWriteSynchronizer::*Begin)(),
          void (TMultiReadExclusiveWriteSynchronizer::*End)()>
class TSynchronizerGuard {
public:
    explicit TSynchronizerGuard(TMultiReadExclusiveWriteSynchronizer& Lock) : FLock(&Lock) {
        (FLock->*Begin)();
    }
    ~TSynchronizerGuard() { Unlock(); }
    TSynchronizerGuard(const TSynchronizerGuard&) = delete;
    TSynchronizerGuard& operator=(const TSynchronizerGuard&) = delete;

    void Unlock() {
        if (!FLock)
            return;
        (FLock->*End)();
        FLock = nullptr;
    }
    bool OwnsLock() const { return FLock != nullptr; }

private:
    TMultiReadExclusiveWriteSynchronizer* FLock;
};

using TReadGuard = TSynchronizerGuard<&TMultiReadExclusiveWriteSynchronizer::BeginRead,
                                      &TMultiReadExclusiveWriteSynchronizer::EndRead>;
using TWriteGuard = TSynchronizerGuard<&TMultiReadExclusiveWriteSynchronizer::BeginWrite,
                                       &TMultiReadExclusiveWriteSynchronizer::EndWrite>;
