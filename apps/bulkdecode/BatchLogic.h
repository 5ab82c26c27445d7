// TBatchLogic: the batch workbench's model and logic, shared by the window
// and the command line. It runs a detector over recordings whose file
// names carry the dialled digits, hands out buffers of pseudo-random
// length, compares detected with dialled digits and logs matches and
// mismatch blocks; after a batch it computes the last recording's deltas
// and levels and offers the detector's analysis methods step by step.
//
// The 800 s arrays are reserved address space: a page costs memory only
// once something is written to it, so memory follows the recordings.
//
// The members below are the workbench's state as its window and signal
// view read it; TBatchDisplay is how the logic shows things.
#pragma once

#include "DigitDetector.h"
#include "DigitReport.h"
#include "RecordingReader.h"

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

// What the logic needs from a front end. The window maps these onto its
// widgets; the command line onto standard output.
class TBatchDisplay {
public:
    virtual ~TBatchDisplay() = default;
    virtual void AddLine(const std::string& Line) = 0;
    virtual void ClearLog() = 0;
    virtual void SetDialed(const std::string& Digits) = 0;   // Label1
    virtual void SetDetected(const std::string& Digits) = 0; // Label13
    // Label3, Label4, Label5; all empty to clear.
    virtual void ShowDigit(const std::string& Digit, const std::string& Time,
                           const std::string& Type) = 0;
    virtual int GetScrollPosition() = 0;
    // Clamped to the scroll range; the window repaints and marks the view
    // moved when the position changes.
    virtual void SetScrollPosition(int Position) = 0;
    virtual void SetScrollMax(int Max) = 0;
    virtual void UpdateViewRange() = 0;
    virtual void Repaint() = 0;
    virtual void ProcessDisplay() {}
    virtual void Beep() = 0;
    virtual void ShowMessage(const std::string& Text) = 0;
    virtual bool Confirm(const std::string& Text, const std::string& Caption) = 0;
    // BTOpen, BTStop, GroupBox1.
    virtual void SetControls(bool OpenEnabled, bool StopEnabled, bool StepsEnabled) = 0;
    virtual bool ConfirmEachStep() = 0; // CBConfirm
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
    std::string Error; // why it could not be read
    // Beyond the classic workbench: the channel decoded (0: as the reading
    // options say, one result per recording), the digits with their spans,
    // their detail when measured, and why a picture could not be written.
    int Channel = 0;
    std::vector<TReportedDigit> Digits;
    std::vector<DigitDetail::TDigitDetail> Details;
    std::string PictureError;
};

class TBatchLogic : public TComponent {
public:
    static constexpr int MaxSamples = 6400000; // 800 s
    static constexpr int MaxBytes = 2 * MaxSamples;
    static constexpr int SupplyBase = 85000, SupplySpread = 5000;

    TBatchLogic(TComponent* AOwner, TBatchDisplay* Display);
    ~TBatchLogic() override;

    // Splits the file's own name (after the last '/') into RecordName (no
    // extension) and DialedDigits (between the last two underscores).
    static void ParseRecordName(const std::string& FileName, std::string& RecordName,
                                std::string& DialedDigits);

    // Open Files after the dialog. In blocking mode the whole batch runs
    // before this returns; otherwise it runs through the detector's events.
    void RunBatch(const std::vector<std::string>& Files);
    // One recording on the caller's thread (blocking mode), as a batch of
    // one that does not complete: no closing lines, no deltas and levels.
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
    // "Recordings|*.raw;*.wav;...|raw files|*.raw|All files|*".
    static std::string DialogFilter();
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

    // Stepping commands over the last recording.
    enum TPulseCommand { FirstPulse, NextPulse, NextMinor, LastPulse };
    bool StepPulse(TPulseCommand Command);
    bool NextDigit();
    void AllPulseDigits();
    void AllToneDigits();
    // The coefficient text; false (value unchanged) when it is no number.
    bool SetCoefficientText(const std::string& Text, std::string& Error);
    float Coefficient() const { return Multiply ? AmplitudeCoef : 1.0f; }

    TDigitDetector* DigitDetector1;
    std::vector<std::string> SelectedFiles; // OpenDialog1's list

    // The form's members.
    float* PhaseScores;
    TPulse** Pulses;
    int StepBegin = 0, StepEnd = 0;
    int PulseCount = 0;
    int NextOnset = 0;
    std::complex<double>* Spectrum;
    bool ViewMoved = false;
    float AmplitudeScale = 1.0f;
    float SamplesPerPixel = 8.0f;
    int ViewStart = 0, ViewEnd = 3000;
    int CursorPosition = 0;
    int SelectionStart = -1, SelectionEnd = -1;
    short* Samples;
    unsigned short* Deltas;
    float* Levels;
    int SampleCount = 0;
    std::string RecordName;
    std::string FileName;
    std::string DialedDigits;
    int FileIndex = 0;
    float AmplitudeCoef = 2.0f;
    std::string SupplyLog;

    std::string DetectedDigits; // Label13
    bool Multiply = false;      // CBNormalized

private:
    bool StartFile();
    int DrawSupplyLength();
    void CompleteBatch();
    void ScrollTo(int Position);

    TBatchDisplay* FDisplay;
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
