/*
 * Exercises TMultiReadExclusiveWriteSynchronizer from several threads. Readers must share the lock
 * and writers must exclude everyone. A writer may nest write and read sections, steady readers
 * must not keep a writer out, and a reader that already holds the lock may read again while a
 * writer queues. Every Begin call is paired with its End on the same thread, and most broken
 * exclusion shows up as a hang rather than a failed expectation.
 */
#include "rtl/MultiReadExclusiveWriteSynchronizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Synchronizer, WritersAreExclusiveReadersShared) {
    TMultiReadExclusiveWriteSynchronizer Lock;
    // Inside counts threads currently between Begin and End of either kind, so a writer that finds
    // it nonzero has overlapped someone. MaxReaders keeps the highest count any reader saw.
    std::atomic<int> Inside{0}, MaxReaders{0};
    std::atomic<bool> WriterOverlap{false};
    long Counter = 0;
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&, T] {
            for (int I = 0; I < 2000; ++I) {
                // (I + T) % 3 == 0 makes about a third of each thread's passes writes, staggered
                // by thread so that writes and reads interleave.
                if ((I + T) % 3 == 0) {
                    Lock.BeginWrite();
                    if (Inside.fetch_add(1) != 0)
                        WriterOverlap = true;
                    // Counter is a plain long, and only the write lock keeps these increments from
                    // racing. A wrong total at the end also reveals lost exclusion.
                    ++Counter;
                    Inside.fetch_sub(1);
                    Lock.EndWrite();
                } else {
                    Lock.BeginRead();
                    int Now = Inside.fetch_add(1) + 1;
                    int Seen = MaxReaders.load();
                    // This is a lock-free maximum: compare_exchange_weak reloads Seen on failure,
                    // so the loop ends once MaxReaders is at least Now.
                    while (Now > Seen && !MaxReaders.compare_exchange_weak(Seen, Now)) {
                    }
                    // Yielding while counted inside gives other readers the chance to overlap this
                    // one.
                    std::this_thread::yield();
                    Inside.fetch_sub(1);
                    Lock.EndRead();
                }
            }
        });
    for (auto& T : Threads)
        T.join();
    EXPECT_FALSE(WriterOverlap);
    Lock.BeginRead();
    long Expected = 0;
    // Recounts the writes. T=0 writes at I=0,3,…,1998 (667 passes), T=1 at I=2,5,…,1997 (666), T=2
    // at 667 passes and T=3 at 667 passes, so Expected is 2667.
    for (int T = 0; T < 4; ++T)
        for (int I = 0; I < 2000; ++I)
            Expected += (I + T) % 3 == 0;
    EXPECT_EQ(Counter, Expected);
    Lock.EndRead();
}

TEST(Synchronizer, TwoReadersHoldTheLockAtOnce) {
    TMultiReadExclusiveWriteSynchronizer Lock;
    Lock.BeginRead();
    std::atomic<bool> OtherGotIn{false};
    std::thread Other([&] {
        Lock.BeginRead();
        OtherGotIn = true;
        Lock.EndRead();
    });
    Other.join(); // would hang if readers excluded each other
    EXPECT_TRUE(OtherGotIn);
    Lock.EndRead();
}

TEST(Synchronizer, WriterReentersWriteAndReadSides) {
    TMultiReadExclusiveWriteSynchronizer Lock;
    Lock.BeginWrite();
    Lock.BeginWrite();
    Lock.BeginRead();
    Lock.EndRead();
    Lock.EndWrite();
    std::atomic<bool> OtherGotIn{false};
    std::thread Other([&] {
        Lock.BeginRead();
        OtherGotIn = true;
        Lock.EndRead();
    });
    // The lock was taken twice for writing and released once, so after 20 ms the other thread must
    // still be blocked in BeginRead.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(OtherGotIn) << "still held once";
    Lock.EndWrite();
    Other.join();
    EXPECT_TRUE(OtherGotIn);
}

TEST(Synchronizer, SteadyReadersDoNotStarveAWriter) {
    TMultiReadExclusiveWriteSynchronizer Lock;
    std::atomic<bool> Stop{false}, Wrote{false};
    std::vector<std::thread> Readers;
    for (int T = 0; T < 3; ++T)
        Readers.emplace_back([&] {
            while (!Stop) {
                Lock.BeginRead();
                std::this_thread::sleep_for(1ms);
                Lock.EndRead();
            }
        });
    // Three readers each hold the lock for 1 ms in a loop, so the read count may never fall to
    // zero. The writer gets in only if a waiting writer holds back new readers.
    std::this_thread::sleep_for(10ms);
    std::thread Writer([&] {
        Lock.BeginWrite();
        Wrote = true;
        Lock.EndWrite();
    });
    // Polls Wrote for up to 20 s, then stops the readers in any case so that the joins below
    // return.
    auto Deadline = std::chrono::steady_clock::now() + 20s;
    while (!Wrote && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(1ms);
    Stop = true;
    for (auto& T : Readers)
        T.join();
    Writer.join();
    EXPECT_TRUE(Wrote);
}

} // namespace

namespace {

// A reader that reads again while a writer waits must get in: the writer
// waits for that very reader.
TEST(Synchronizer, NestedReadIsAdmittedWhileAWriterWaits) {
    TMultiReadExclusiveWriteSynchronizer Lock;
    std::atomic<bool> WriterWaiting{false}, WriterDone{false};
    Lock.BeginRead();
    std::thread Writer([&] {
        WriterWaiting = true;
        Lock.BeginWrite();
        WriterDone = true;
        Lock.EndWrite();
    });
    while (!WriterWaiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let it queue up
    // The second BeginRead comes from the thread that already reads. The queued writer waits for
    // this thread's first read to end, so refusing this read would deadlock.
    Lock.BeginRead();                                           // would hang before
    EXPECT_FALSE(WriterDone);
    Lock.EndRead();
    // One read is still held, so the writer stays out.
    EXPECT_FALSE(WriterDone);
    Lock.EndRead();
    Writer.join();
    EXPECT_TRUE(WriterDone);
}

} // namespace
