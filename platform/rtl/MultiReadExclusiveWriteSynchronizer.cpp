#include "MultiReadExclusiveWriteSynchronizer.h"

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    std::unique_lock Lock(FMutex);
    if (FWriteDepth > 0 && FWriter == std::this_thread::get_id()) {
        ++FWriterReads;
        return;
    }
    const auto Self = std::this_thread::get_id();
    auto Held = FReadDepth.find(Self);
    if (Held != FReadDepth.end()) {
        ++Held->second;
        return;
    }
    FChanged.wait(Lock, [this] { return FWriteDepth == 0 && FWaitingWriters == 0; });
    ++FReaders;
    FReadDepth.emplace(Self, 1);
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    std::unique_lock Lock(FMutex);
    if (FWriteDepth > 0 && FWriter == std::this_thread::get_id() && FWriterReads > 0) {
        --FWriterReads;
        return;
    }
    auto Held = FReadDepth.find(std::this_thread::get_id());
    if (Held == FReadDepth.end())
        return;
    if (--Held->second > 0)
        return;
    FReadDepth.erase(Held);
    // Notify before unlocking: the next holder may destroy the lock (and
    // this condition variable) as soon as it gets in.
    if (FReaders > 0 && --FReaders == 0)
        FChanged.notify_all();
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    std::unique_lock Lock(FMutex);
    if (FWriteDepth > 0 && FWriter == std::this_thread::get_id()) {
        ++FWriteDepth;
        return;
    }
    ++FWaitingWriters;
    FChanged.wait(Lock, [this] { return FWriteDepth == 0 && FReaders == 0; });
    --FWaitingWriters;
    FWriter = std::this_thread::get_id();
    FWriteDepth = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::unique_lock Lock(FMutex);
    if (FWriteDepth == 0 || FWriter != std::this_thread::get_id())
        return;
    if (--FWriteDepth == 0) {
        FWriter = std::thread::id();
        FWriterReads = 0;
        FChanged.notify_all();
    }
}
