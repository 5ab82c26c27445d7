/*
 * Implements the lock described in its header with one mutex and one condition variable. FReaders
 * counts threads holding the read side, FReadDepth keeps each such thread's nesting, and
 * FWriterReads counts read sections opened by the writer itself, which never touch FReaders. Every
 * change happens under FMutex, and each change that can admit a waiter wakes all waiters, which
 * then recheck their own conditions.
 */
#include "MultiReadExclusiveWriteSynchronizer.h"

#include <algorithm>

TMultiReadExclusiveWriteSynchronizer::TMultiReadExclusiveWriteSynchronizer() {
    FReadDepth.reserve(16);
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    std::unique_lock Lock(FMutex);
    // The writer's own reads are counted apart, so they never make the writer wait for itself.
    if (FWriteDepth > 0 && FWriter == std::this_thread::get_id()) {
        ++FWriterReads;
        return;
    }
    const auto Self = std::this_thread::get_id();
    auto Held = std::find_if(FReadDepth.begin(), FReadDepth.end(),
                             [&](const auto& E) { return E.first == Self; });
    // A thread already reading goes in at once, even past a waiting writer.
    if (Held != FReadDepth.end()) {
        ++Held->second;
        return;
    }
    // A new reader waits while a writer holds the lock or is waiting for it.
    FChanged.wait(Lock, [this] { return FWriteDepth == 0 && FWaitingWriters == 0; });
    ++FReaders;
    FReadDepth.emplace_back(Self, 1);
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    std::unique_lock Lock(FMutex);
    if (FWriteDepth > 0 && FWriter == std::this_thread::get_id() && FWriterReads > 0) {
        --FWriterReads;
        return;
    }
    const auto Self = std::this_thread::get_id();
    auto Held = std::find_if(FReadDepth.begin(), FReadDepth.end(),
                             [&](const auto& E) { return E.first == Self; });
    // An EndRead from a thread that holds no read side is ignored.
    if (Held == FReadDepth.end())
        return;
    if (--Held->second > 0)
        return;
    *Held = FReadDepth.back();
    FReadDepth.pop_back();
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
    // Counted before waiting, so readers that arrive meanwhile hold back.
    ++FWaitingWriters;
    FChanged.wait(Lock, [this] { return FWriteDepth == 0 && FReaders == 0; });
    --FWaitingWriters;
    FWriter = std::this_thread::get_id();
    FWriteDepth = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::unique_lock Lock(FMutex);
    // An EndWrite from a thread that is not the writer is ignored.
    if (FWriteDepth == 0 || FWriter != std::this_thread::get_id())
        return;
    if (--FWriteDepth == 0) {
        FWriter = std::thread::id();
        // Any unmatched nested reads of the writer are forgotten with the write side.
        FWriterReads = 0;
        FChanged.notify_all();
    }
}
