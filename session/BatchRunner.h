// TBatchRunner: the command line's batch over several jobs. Each job owns a
// TBatchRun whose detector runs in blocking mode on the job's thread and
// takes the next recording nobody has taken yet. What a recording shows (its
// log lines, warnings, the failure) is kept and handed to the display in
// recording order, so the output is the same for any number of jobs; the
// buffer lengths come from a generator seeded per recording for the same
// reason. As in the window, the first recording that cannot be read ends the
// batch: nothing after it is shown, and no job takes a recording after it
// once it is known.
#pragma once

#include "BatchRun.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TBatchRunner {
public:
    // Display gets the batch as a single TBatchRun would show it.
    TBatchRunner(TBatchDisplay* Display, const TRecordingFormat& Format, int Jobs);

    // The detectors' reception (rcClassic unless set), before Run.
    void SetReception(TReception Value) { FReception = Value; }

    // The number of cores, at least 1.
    static int DefaultJobs();

    // Runs the batch and returns when it is shown whole. With one job and
    // OnCallerThread the detector runs on the caller's thread.
    void Run(const std::vector<std::string>& Files, bool OnCallerThread = false);

    // Beyond the classic batch. Channels: per entry of Files, the channel
    // to decode (entries may name one file once per channel); each
    // recording's log lines are then labelled "channel N: ". Setup runs on
    // each job's logic before its first recording; Done on the job's thread
    // after each recording that was read, while its samples are still in
    // the logic (pictures), and may note a failure in the result.
    void SetChannels(std::vector<int> Channels) { FChannels = std::move(Channels); }
    void SetJobSetup(std::function<void(TBatchRun&)> Setup) { FSetup = std::move(Setup); }
    void SetRecordingDone(std::function<void(TBatchRun&, TBatchResult&)> Done) {
        FDone = std::move(Done);
    }

    // The recordings shown, in order, the unreadable one last.
    // (A packet capture gives a result per stream.)
    const std::vector<TBatchResult>& GetResults() const { return FResults; }
    // How many of the batch's files were shown.
    int GetShown() const { return FNextToShow; }
    bool AnyMismatch() const;
    // Whether a recording could not be read (with KeepGoing the batch went
    // on after it).
    bool OpenFailed() const { return FAnyUnreadable; }
    // An unreadable recording is shown and the batch goes on, instead of
    // ending there (off by default, as in the window).
    void SetKeepGoing(bool Value) { FKeepGoing = Value; }

private:
    // One call of the display, kept for later.
    struct TShown {
        enum TKind { Line, Message, Failure, Warning } Kind;
        std::string Text, Detail;
    };
    struct TOutcome {
        std::vector<TShown> Shown;
        std::vector<TBatchResult> Results; // a recording's one, a capture's per stream
        bool Unreadable = false;
        bool Done = false;
    };
    class TKeepingDisplay;

    void RunJob();
    // Shows the finished recordings that are next in order, on the thread
    // that called Run; the caller holds FLock.
    void ShowReady();

    TBatchDisplay* FDisplay;
    TRecordingFormat FFormat;
    int FJobs;
    const std::vector<std::string>* FFiles = nullptr;
    std::vector<TOutcome> FOutcomes;
    std::vector<TBatchResult> FResults;
    std::mutex FLock;
    std::condition_variable FFinished;
    int FNextToTake = 0;      // under FLock
    int FNextToShow = 0;      // under FLock
    int FUnreadable = -1;     // the first unreadable recording known, under FLock
    bool FOpenFailed = false; // the batch ended on an unreadable recording
    bool FAnyUnreadable = false;
    bool FKeepGoing = false;
    bool FOnCallerThread = false;
    TReception FReception = rcClassic;
    std::vector<int> FChannels;
    std::function<void(TBatchRun&)> FSetup;
    std::function<void(TBatchRun&, TBatchResult&)> FDone;
};
