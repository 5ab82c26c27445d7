/*
 * Runs a list of recordings on several worker threads and shows their output in file order. Each
 * worker takes the next untaken index under FLock and decodes that file into its own
 * TKeepingDisplay. It then stores the kept display calls and results in FOutcomes at that index.
 * The thread that called Run waits on FFinished and replays finished outcomes through ShowReady,
 * strictly by index, so a file that finishes early waits for every file before it. FUnreadable
 * holds the lowest unreadable index known so far; it both stops workers from taking later files
 * and tells Run when it may stop waiting.
 */
#include "BatchRunner.h"

#include "CaptureDecoding.h"

#include <algorithm>
#include <thread>

// Keeps what a job's logic shows of its recording.
class TBatchRunner::TKeepingDisplay : public TBatchDisplay {
public:
    // Entries are in the order the logic made the calls; RunJob clears this before each recording
    // and moves it into that recording's outcome.
    std::vector<TShown> Shown;

    void AddLine(const std::string& Line) override { Shown.push_back({TShown::Line, Line, {}}); }
    void ShowMessage(const std::string& Text) override {
        Shown.push_back({TShown::Message, Text, {}});
    }
    void ShowFailure(const std::string& Text, const std::string& Detail) override {
        Shown.push_back({TShown::Failure, Text, Detail});
    }
    void ShowWarning(const std::string& Text) override {
        Shown.push_back({TShown::Warning, Text, {}});
    }
};

// A job count below 1 becomes 1, so 0 or -3 both give a single job.
TBatchRunner::TBatchRunner(TBatchDisplay* Display, const TRecordingFormat& Format, int Jobs)
    : FDisplay(Display), FFormat(Format), FJobs(std::max(1, Jobs)) {}

int TBatchRunner::DefaultJobs() {
    // hardware_concurrency returns 0 when the count is unknown, and max turns that into 1.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Unreadable results are not counted as mismatches, even though their Match is false.
bool TBatchRunner::AnyMismatch() const {
    return std::any_of(FResults.begin(), FResults.end(),
                       [](const TBatchResult& R) { return !R.Unreadable && !R.Match; });
}

void TBatchRunner::Run(const std::vector<std::string>& Files, bool OnCallerThread) {
    // Points at the caller's vector only while Run lasts; it is reset to null at the end.
    FFiles = &Files;
    // One default outcome per file is made up front, so a job can write at its own index without
    // the vector growing while other threads read it.
    FOutcomes.assign(Files.size(), {});
    FResults.clear();
    FNextToTake = FNextToShow = 0;
    // -1 means no unreadable recording is known yet.
    FUnreadable = -1;
    FOpenFailed = false;
    FAnyUnreadable = false;
    // Only the first file is announced here; ShowReady announces each later file once the one
    // before it has been shown.
    if (!Files.empty())
        FDisplay->FileStarted(0, static_cast<int>(Files.size()), Files[0]);
    // There are never more threads than files. With no files Jobs is 0, no thread starts, and the
    // wait loop breaks at once because End is 0.
    const int Jobs = std::min(FJobs, static_cast<int>(Files.size()));
    FOnCallerThread = OnCallerThread && Jobs == 1;
    if (FOnCallerThread) {
        RunJob();
    } else {
        std::vector<std::thread> Threads;
        for (int J = 0; J < Jobs; ++J)
            Threads.emplace_back(&TBatchRunner::RunJob, this);
        {
            std::unique_lock<std::mutex> Guard(FLock);
            for (;;) {
                ShowReady();
                // If recording 3 is the first unreadable one, End is 4 and Run waits until
                // recordings 0 to 3 are shown; otherwise it waits for every file.
                const int End = FUnreadable >= 0 ? FUnreadable + 1 : static_cast<int>(Files.size());
                if (FNextToShow >= End)
                    break;
                // wait releases FLock so jobs can store outcomes, and each job notifies after each
                // recording; a spurious wakeup only reruns the check.
                FFinished.wait(Guard);
            }
        }
        // Jobs that took a file past the unreadable one before it was known still finish it; join
        // waits for them, but their outcomes are never shown.
        for (std::thread& T : Threads)
            T.join();
    }
    // The closing lines are left out when the batch ended on an unreadable recording.
    if (!FOpenFailed) {
        FDisplay->AddLine("-------------------");
        FDisplay->AddLine("        End        ");
    }
    FFiles = nullptr;
}

void TBatchRunner::RunJob() {
    // Each job has its own logic and keeping display, so no thread shares them.
    TKeepingDisplay Keeping;
    TBatchRun Logic(nullptr, &Keeping);
    Logic.SetFormat(FFormat);
    Logic.SetBlocking(true);
    Logic.SetSupplySeededPerRecording(true);
    Logic.DigitDetector1->SetReception(FReception);
    if (FSetup)
        FSetup(Logic);
    const std::vector<std::string>& Files = *FFiles;
    for (;;) {
        int Index;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            // A job stops when no index is left, or when the next index lies past the first
            // unreadable recording known.
            if (FNextToTake >= static_cast<int>(Files.size()) ||
                (FUnreadable >= 0 && FNextToTake > FUnreadable))
                return;
            Index = FNextToTake++;
        }
        Keeping.Shown.clear();
        // FChannels is read at the same index as Files, so when it is set it needs an entry for
        // every file.
        if (!FChannels.empty()) {
            TRecordingFormat Format = FFormat;
            Format.Channel = FChannels[Index];
            Logic.SetFormat(Format);
        }
        std::vector<TBatchResult> Results;
        bool Read = false;
        // Packet captures bypass the job's logic: CaptureDecoding decodes them, and its log lines
        // are kept as Line entries.
        if (CaptureDecoding::IsCapture(Files[Index])) {
            std::vector<std::string> Lines;
            Read = CaptureDecoding::DecodeForBatch(Files[Index], FReception, Results, Lines);
            for (std::string& Line : Lines)
                Keeping.Shown.push_back({TShown::Line, std::move(Line), {}});
            // The failure detail comes from the last result, which DecodeForBatch appends with the
            // loader's error whenever the capture was not read whole.
            if (!Read)
                Keeping.Shown.push_back({TShown::Failure, "Can not open file :  " + Files[Index],
                                         Files[Index] + ": " + Results.back().Error});
        } else {
            Read = Logic.DecodeRecording(Files[Index]);
            TBatchResult Result;
            // If the logic produced no result, a default TBatchResult is stored instead.
            if (!Logic.GetResults().empty())
                Result = Logic.GetResults().back();
            Result.Channel = FChannels.empty() ? 0 : FChannels[Index];
            if (Read && FDone)
                FDone(Logic, Result);
            // Only Line entries get the label; on channel 2 the line "123" becomes "channel 2:
            // 123", and messages, failures and warnings stay as they were.
            if (!FChannels.empty())
                for (TShown& S : Keeping.Shown)
                    if (S.Kind == TShown::Line)
                        S.Text = "channel " + std::to_string(Result.Channel) + ": " + S.Text;
            Results.push_back(std::move(Result));
        }
        // This guard holds FLock until the end of the loop body, so storing the outcome and
        // updating FUnreadable happen together.
        std::lock_guard<std::mutex> Guard(FLock);
        TOutcome& Outcome = FOutcomes[Index];
        Outcome.Shown = std::move(Keeping.Shown);
        Outcome.Results = std::move(Results);
        Outcome.Unreadable = !Read;
        Outcome.Done = true;
        // Keeps the lowest unreadable index. If 5 is set and 3 then fails, the value becomes 3; a
        // later failure at 7 leaves it at 3. With FKeepGoing set, it stays -1.
        if (!Read && !FKeepGoing && (FUnreadable < 0 || Index < FUnreadable))
            FUnreadable = Index;
        // On the caller's thread nobody waits: it shows as it goes.
        if (FOnCallerThread)
            ShowReady();
        // Wakes the Run thread waiting in its loop.
        FFinished.notify_all();
    }
}

void TBatchRunner::ShowReady() {
    const int Count = static_cast<int>(FOutcomes.size());
    // The loop stops at the first outcome that is not done, so finished later outcomes wait. It
    // also stops once the batch has ended on an unreadable recording.
    while (FNextToShow < Count && !FOpenFailed && FOutcomes[FNextToShow].Done) {
        TOutcome& Outcome = FOutcomes[FNextToShow];
        for (const TShown& S : Outcome.Shown) {
            switch (S.Kind) {
            case TShown::Line:
                FDisplay->AddLine(S.Text);
                break;
            case TShown::Message:
                FDisplay->ShowMessage(S.Text);
                break;
            case TShown::Failure:
                FDisplay->ShowFailure(S.Text, S.Detail);
                break;
            case TShown::Warning:
                FDisplay->ShowWarning(S.Text);
                break;
            }
        }
        // The kept text is freed once it has been replayed.
        Outcome.Shown.clear();
        FResults.insert(FResults.end(), Outcome.Results.begin(), Outcome.Results.end());
        FAnyUnreadable = FAnyUnreadable || Outcome.Unreadable;
        // This becomes true only for an unreadable outcome without FKeepGoing, and it then ends
        // both this loop and Run's wait.
        FOpenFailed = Outcome.Unreadable && !FKeepGoing;
        ++FNextToShow;
        // The next file is announced only when the batch goes on, and only if there is a next
        // file.
        if (!FOpenFailed && FNextToShow < Count)
            FDisplay->FileStarted(FNextToShow, Count, (*FFiles)[FNextToShow]);
    }
}
