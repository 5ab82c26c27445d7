// TMultiReadExclusiveWriteSynchronizer: many readers or one writer.
//
// The thread that holds the write side may take the write side and the read
// side again (nested); every Begin must be paired with its End. A writer that
// waits keeps new readers out, so a steady stream of readers cannot starve
// it, except a thread that already holds the read side: its nested read is
// admitted at once, since making it wait for the writer, who waits for that
// very reader, would deadlock (event handlers that run under a read lock read
// properties, which take the read side again). A thread holding only the
// read side must not ask for the write side: promotion is not supported and
// would wait for itself.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TMultiReadExclusiveWriteSynchronizer {
public:
    TMultiReadExclusiveWriteSynchronizer();
    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    int FReaders = 0;
    int FWaitingWriters = 0;
    std::thread::id FWriter;
    int FWriteDepth = 0;
    int FWriterReads = 0;
    // Read depth of each thread that holds the read side. Room for a few
    // readers is reserved up front, so taking the lock does not allocate.
    std::vector<std::pair<std::thread::id, int>> FReadDepth;
};
