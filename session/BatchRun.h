// TBatchRun: a batch of recordings whose file names carry the dialled
// digits, run through one detector, shared by the batch window, the command
// line, the Python module and the cluster. It reads each recording whole,
// hands it to the detector in buffers of pseudo-random length (the
// detector's answer must not depend on how its input is cut), compares the
// detected with the dialled digits and logs a line per match and a block
// per mismatch; TBatchResult is each recording as the machine-readable
// outputs give it.
//
// The workbench window builds its stepping and signal view on top of this
// (TBatchLogic, apps/bulkdecode); what it needs of a run is protected or
// public below and the hook AnalyseLastRecording.
//
// The 800 s sample array is reserved address space: a page costs memory
// only once something is written to it, so memory follows the recordings.
#pragma once

#include "DigitDetector.h"
#include "DigitReport.h"
#include "RecordingReader.h"

#include <cstdint>
#include <string>
#include <vector>

// What a batch shows, and the few questions it asks, through a front end:
// the workbench window maps these onto its widgets, the command line onto
// standard output and standard error. Only the log and the messages are
// required; a front end without a picture of the run leaves the rest.
class TBatchDisplay {
public:
    virtual ~TBatchDisplay() = default;
    // A line of the batch log.
    virtual void AddLine(const std::string& Line) = 0;
    virtual void ClearLog() {}
    // The digits the current recording's name says were dialled, and those
    // detected so far.
    virtual void SetDialed(const std::string& /*Digits*/) {}
    virtual void SetDetected(const std::string& /*Digits*/) {}
    // The digit just reported: the key, its time in ms and "Tone" or
    // "Pulse"; all empty to clear.
    virtual void ShowDigit(const std::string& /*Digit*/, const std::string& /*Time*/,
                           const std::string& /*Type*/) {}
    // Where the signal view starts, in samples of the current recording.
    virtual int GetScrollPosition() { return 0; }
    // Clamped to the scroll range; a window repaints and marks the view
    // moved when the position changes.
    virtual void SetScrollPosition(int /*Position*/) {}
    virtual void SetScrollMax(int /*Max*/) {}
    virtual void UpdateViewRange() {}
    virtual void Repaint() {}
    // Lets a window draw what changed while a long step runs.
    virtual void ProcessDisplay() {}
    // A mismatch.
    virtual void Beep() {}
    virtual void ShowMessage(const std::string& Text) = 0;
    // A yes-or-no question; a front end nobody answers says yes.
    virtual bool Confirm(const std::string& /*Text*/, const std::string& /*Caption*/) {
        return true;
    }
    // Which commands are open: opening recordings, stopping the batch, and
    // stepping through the last recording's analysis.
    virtual void SetControls(bool /*OpenEnabled*/, bool /*StopEnabled*/, bool /*StepsEnabled*/) {}
    // Whether the user wants to confirm each step of a blocking run.
    virtual bool ConfirmEachStep() { return false; }
    virtual void FileStarted(int /*Index*/, int /*Count*/, const std::string& /*FileName*/) {}
    // A message with the detail below it (which file, and why); a front
    // end without room for the detail shows the text alone.
    virtual void ShowFailure(const std::string& Text, const std::string& /*Detail*/) {
        ShowMessage(Text);
    }
    // A remark that is no failure (an odd byte count, a recording cut at
    // 800 s); the window keeps quiet about these.
    virtual void ShowWarning(const std::string& /*Text*/) {}
};

// One recording of a batch as the machine-readable outputs give it.
struct TBatchResult {
    std::string FileName;
    std::string Dialed;
    std::string Detected;
    bool Match = false;
    bool Unreadable = false;
    std::string Error;      // why it could not be read
    bool Undialled = false; // the name carries no dialled number (CarriesDialledNumber)
    // Beyond the classic workbench: the channel decoded (0: as the reading
    // options say, one result per recording), the digits with their spans,
    // their detail when measured, and why a picture could not be written.
    int Channel = 0;
    std::vector<TReportedDigit> Digits;
    std::vector<DigitDetail::TDigitDetail> Details;
    std::string PictureError;
    // A stream of a packet capture, a result each: its number in the
    // capture (from 1; 0 for a recording), where it went and its call, and
    // each carrier's keys; Detected is then the keys of its digits side by
    // side (a key told by several carriers once).
    int Stream = 0;
    std::string StreamPath; // "192.0.2.10:4000 -> 192.0.2.20:5004"
    std::string CallId;
    std::string InBand, Events, Info;
};

class TBatchRun : public TComponent {
public:
    static constexpr int MaxSamples = 6400000; // 800 s
    static constexpr int MaxBytes = 2 * MaxSamples;
    // Buffer lengths handed to the detector, in samples: Base + [0, Spread).
    static constexpr int SupplyBase = 85000, SupplySpread = 5000;

    TBatchRun(TComponent* AOwner, TBatchDisplay* Display);
    ~TBatchRun() override;

    // Splits the file's own name (after the last '/') into RecordName (no
    // extension) and DialedDigits (between the last two underscores).
    static void ParseRecordName(const std::string& FileName, std::string& RecordName,
                                std::string& DialedDigits);
    // Whether the name carries a dialled number there: two underscores with
    // only keys 0-9 * # A-D between them ("quiet__a.raw" says nothing was
    // dialled). A recording whose name carries none is said to have none,
    // and counts neither as a match nor as a mismatch.
    static bool CarriesDialledNumber(const std::string& FileName);

    // Runs Files as a batch. In blocking mode the whole batch runs before
    // this returns; otherwise it runs through the detector's events.
    void RunBatch(const std::vector<std::string>& Files);
    // One recording on the caller's thread (blocking mode), as a batch of
    // one that does not complete: no closing lines, no analysis of it.
    // The display gets what a batch shows of it; GetResults() holds it.
    // False when it could not be read.
    bool DecodeRecording(const std::string& File);
    // The same for a recording whose file contents are already in memory
    // (shipped from elsewhere): File names it as before (dialled digits,
    // buffer lengths, the row), Bytes are read as that file would be.
    bool DecodeRecordingBytes(const std::string& File, const void* Bytes, size_t Size);
    // The same for a recording named File that is read from Path (the name
    // as given elsewhere, resolved where this runs).
    bool DecodeRecordingAt(const std::string& File, const std::string& Path);
    void Stop();
    bool IsRunning() const { return Running; }
    bool AnyMismatch() const { return Mismatches > 0; }
    bool OpenFailed() const { return FailedToOpen; }

    void SetBlocking(bool Value);
    // How recordings are read (raw layout, channel); for the next batch.
    void SetFormat(const TRecordingFormat& Format) { FFormat = Format; }
    // The worker runs at the caller's own priority instead of the
    // detector's default (tpLowest); see TDetectLogic. Between batches only.
    void RunWorkerAtNormalPriority();
    // The recordings of the last batch, in order, the unreadable one last.
    const std::vector<TBatchResult>& GetResults() const { return FResults; }
    void SetPriority(TThreadPriority Value);
    // Buffer lengths from a generator seeded by each recording's name
    // instead of std::rand: a recording is then handed out in the same
    // buffers whatever was decoded before it, on whichever thread.
    void SetSupplySeededPerRecording(bool Value) { FSeededSupply = Value; }
    // Measures every digit's detail when a recording ends (TBatchResult
    // Details), with the detector's pulse code.
    void SetMeasureDigits(bool Value) { FMeasureDigits = Value; }

    // The detector's three events.
    void DigitDetector1DoSupplyBuffer(TComponent* Sender, short*& Buffer, int& Length,
                                      bool& IsLastBuffer, int Position);
    void DigitDetector1DigitDetected(TComponent* Sender, char Digit, unsigned TimeTicks,
                                     bool IsDTMF);
    void DigitDetector1DetectionEnd(TObject* Sender);

    TDigitDetector* DigitDetector1;
    std::vector<std::string> SelectedFiles; // the batch's recordings

    // The current (after a batch: the last) recording.
    short* Samples;
    int SampleCount = 0;
    std::string RecordName;
    std::string FileName;
    std::string DialedDigits;
    std::string DetectedDigits;
    int FileIndex = 0;
    // "position , length ;" of each buffer handed out, for the mismatch log.
    std::string SupplyLog;

protected:
    TBatchDisplay* FDisplay;

    // After a whole batch, before its "End" line: a front end analyses the
    // last recording (the workbench computes its deltas and levels).
    virtual void AnalyseLastRecording() {}
    void ScrollTo(int Position);

private:
    bool StartFile();
    int DrawSupplyLength();
    void CompleteBatch();

    TRecordingFormat FFormat;
    TRecordingReader FReader;
    std::vector<TBatchResult> FResults;
    bool Running = false;
    bool FailedToOpen = false;
    bool FRecordingOnly = false;
    bool FSeededSupply = false;
    bool FMeasureDigits = false;
    std::vector<TReportedDigit> FDigits; // of the current recording
    const void* FContents = nullptr;     // the recording's bytes, when in memory
    size_t FContentsSize = 0;
    std::string FReadPath; // where to read the recording, when not its name
    std::uint64_t FSupplyState = 0;
    int Mismatches = 0;
};
