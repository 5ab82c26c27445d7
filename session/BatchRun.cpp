/*
 * Runs a batch of recordings through one digit detector and keeps a TBatchResult per recording.
 * RunBatch resets the batch and calls StartFile, which reads the whole recording into Samples and
 * starts detection. The detector then pulls buffers through DigitDetector1DoSupplyBuffer, reports
 * each digit to DigitDetector1DigitDetected and ends in DigitDetector1DetectionEnd. That handler
 * stores and logs the result, then starts the next file or completes the batch. FileName,
 * DialedDigits, DetectedDigits, FDigits and SupplyLog describe the current recording and are reset
 * for each file.
 */
#include "BatchRun.h"

#include "ReservedArray.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The seed of a recording's buffer lengths: FNV-1a of its name.
std::uint64_t SeedOf(const std::string& Name) {
    // The same name always yields the same seed, whichever thread decodes it and whatever came
    // before it.
    std::uint64_t Hash = 14695981039346656037ull;
    for (unsigned char C : Name)
        Hash = (Hash ^ C) * 1099511628211ull;
    return Hash;
}

} // namespace

TBatchRun::TBatchRun(TComponent* AOwner, TBatchDisplay* Display)
    : TComponent(AOwner), FDisplay(Display) {
    DigitDetector1 = new TDigitDetector(this);
    DigitDetector1->SetName("DigitDetector1");
    DigitDetector1->SetBlocking(false);
    DigitDetector1->BindEvents(this, &TBatchRun::DigitDetector1DigitDetected,
                               &TBatchRun::DigitDetector1DoSupplyBuffer,
                               &TBatchRun::DigitDetector1DetectionEnd);
    // Samples holds up to MaxSamples samples for the object's whole life, and it is released only
    // in the destructor, after the detector is gone.
    Samples = ReservedArray::Reserve<short>(MaxSamples);
    SupplyLog.reserve(4096);
}

TBatchRun::~TBatchRun() {
    // The worker may still read Samples through the last buffer handed out:
    // it must be gone before the array is.
    DigitDetector1->EndDetect();
    delete DigitDetector1;
    DigitDetector1 = nullptr;
    ReservedArray::Release(Samples, MaxSamples);
}

void TBatchRun::ParseRecordName(const std::string& FileName, std::string& RecordName,
                                std::string& DialedDigits) {
    // For "dir/rec_4711_a.wav", Name is "rec_4711_a.wav", RecordName is "rec_4711_a", and the text
    // between the last two underscores gives DialedDigits "4711". A name with fewer than two
    // underscores leaves DialedDigits empty.
    size_t Slash = FileName.rfind('/');
    std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
    size_t Dot = Name.rfind('.');
    RecordName = Dot == std::string::npos ? Name : Name.substr(0, Dot);
    DialedDigits.clear();
    size_t Last = Name.rfind('_');
    // Last == 0 returns here because Last - 1 would wrap, and the search would then find that same
    // underscore again.
    if (Last == std::string::npos || Last == 0)
        return;
    size_t Before = Name.rfind('_', Last - 1);
    if (Before != std::string::npos)
        DialedDigits = Name.substr(Before + 1, Last - Before - 1);
}

bool TBatchRun::CarriesDialledNumber(const std::string& FileName) {
    const size_t Slash = FileName.rfind('/');
    const std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
    const size_t Last = Name.rfind('_');
    if (Last == std::string::npos || Last == 0)
        return false;
    const size_t Before = Name.rfind('_', Last - 1);
    if (Before == std::string::npos)
        return false;
    const std::string Digits = Name.substr(Before + 1, Last - Before - 1);
    // Only the keys 0-9, *, # and A-D may appear, and an empty text passes. So "quiet__a.raw"
    // carries the empty number and matches when nothing is detected, while "rec_abc_x.wav" carries
    // no number at all.
    return Digits.find_first_not_of("0123456789*#ABCD") == std::string::npos;
}

void TBatchRun::SetBlocking(bool Value) {
    DigitDetector1->SetBlocking(Value);
}

void TBatchRun::RunWorkerAtNormalPriority() {
    // A worker started anew at tpNormal keeps the caller's nice value;
    // raising the running one back would need privileges.
    DigitDetector1->SetPriority(tpNormal);
    // Only a non-blocking detector is switched to blocking and back, which leaves its mode as it
    // was.
    if (!DigitDetector1->GetBlocking()) {
        DigitDetector1->SetBlocking(true);
        DigitDetector1->SetBlocking(false);
    }
}

void TBatchRun::SetPriority(TThreadPriority Value) {
    DigitDetector1->SetPriority(Value);
}

void TBatchRun::RunBatch(const std::vector<std::string>& Files) {
    SelectedFiles = Files;
    Mismatches = 0;
    FailedToOpen = false;
    FResults.clear();
    Running = true;
    // While the batch runs, Open is off, Stop is on and stepping is off.
    FDisplay->SetControls(false, true, false);
    FileIndex = 0;
    if (!StartFile())
        return;
    // In non-blocking mode the detector's events carry the batch from here on, and DetectionEnd
    // starts each next file.
    if (!DigitDetector1->GetBlocking())
        return;
    for (;;) {
        while (DigitDetector1->ContinueDetect())
            if (FDisplay->ConfirmEachStep() &&
                !FDisplay->Confirm("Continue Detecting?", "Blocking Process Confirmation"))
                DigitDetector1->EndDetect();
        // Running turns false when the batch completes, when a single recording ends with
        // FRecordingOnly set, or when a file cannot be opened.
        if (!Running)
            return;
        // Stopped between two steps: the detector has not delivered the end
        // of the recording yet. One more step delivers it, so the recording
        // is logged and the batch goes on (or completes after Stop).
        DigitDetector1->DecodeDialing();
        if (!Running)
            return;
        if (!DigitDetector1->ContinueDetect())
            break;
    }
}

bool TBatchRun::DecodeRecording(const std::string& File) {
    // FRecordingOnly makes DetectionEnd stop after this file instead of calling CompleteBatch. It
    // is reset afterwards so that later batches complete normally.
    FRecordingOnly = true;
    RunBatch({File});
    FRecordingOnly = false;
    return !FailedToOpen;
}

bool TBatchRun::DecodeRecordingAt(const std::string& File, const std::string& Path) {
    // File still names the result and seeds the buffer lengths; only the read goes to Path.
    // Clearing Path afterwards means later recordings are read by their own names again.
    FReadPath = Path;
    const bool Read = DecodeRecording(File);
    FReadPath.clear();
    return Read;
}

bool TBatchRun::DecodeRecordingBytes(const std::string& File, const void* Bytes, size_t Size) {
    // A null Bytes becomes an empty, non-null buffer, so StartFile still takes the in-memory
    // branch and reads zero bytes instead of opening File from disk. The pointer is not kept past
    // this call.
    FContents = Bytes ? Bytes : "";
    FContentsSize = Bytes ? Size : 0;
    const bool Read = DecodeRecording(File);
    FContents = nullptr;
    FContentsSize = 0;
    return Read;
}

void TBatchRun::Stop() {
    // Emptying SelectedFiles means DetectionEnd finds no next file, so a stopped batch completes
    // instead of moving on.
    SelectedFiles.clear();
    DigitDetector1->EndDetect();
}

bool TBatchRun::StartFile() {
    // FileIndex must lie within SelectedFiles.
    FileName = SelectedFiles[FileIndex];
    ParseRecordName(FileName, RecordName, DialedDigits);
    FDisplay->SetDialed(DialedDigits);
    SupplyLog.clear();
    // Reseeding for each file gives a given name the same sequence of buffer lengths whenever
    // seeded supply is on.
    FSupplyState = SeedOf(FileName);
    FDisplay->FileStarted(FileIndex, static_cast<int>(SelectedFiles.size()), FileName);
    // The whole recording in one go, as 8000 Hz mono samples; a raw file
    // in the detector's own layout is read as it is.
    std::string Error;
    // Count stays -1 when the open fails, so a failed open and a failed read both end up in the
    // branch below.
    int Count = -1;
    const bool Opened =
        FContents ? FReader.OpenBytes(FileName, FContents, FContentsSize, FFormat, Error)
                  : FReader.Open(FReadPath.empty() ? FileName : FReadPath, FFormat, Error);
    if (Opened) {
        Count = FReader.Read(0, Samples, MaxSamples);
        if (Count < 0)
            Error = FReader.GetError();
    }
    if (Count < 0) {
        FReader.Close();
        FDisplay->ShowFailure("Can not open file :  " + FileName,
                              (FileName == "-" ? std::string("standard input") : FileName) + ": " +
                                  Error);
        // The failed recording is the last result, since the batch ends here. Its Dialed is kept
        // so the row still shows the expected number.
        TBatchResult& Failed = FResults.emplace_back();
        Failed.FileName = FileName;
        Failed.Dialed = DialedDigits;
        Failed.Unreadable = true;
        Failed.Error = Error;
        // The batch cannot go on; the form returns to idle. The stepping
        // box stays off: the arrays do not belong to this recording.
        FailedToOpen = true;
        Running = false;
        FDisplay->SetControls(true, false, false);
        return false;
    }
    SampleCount = Count;
    short Beyond = 0;
    // A full array may hide more audio, and reading one extra sample at MaxSamples tells whether
    // it does. MaxSamples is 6,400,000 samples, which is 800 s at 8000 Hz.
    if (Count == MaxSamples && FReader.Read(MaxSamples, &Beyond, 1) == 1)
        FDisplay->ShowWarning(FileName + ": longer than 800 s; only the first 800 s are analysed");
    // A reader warning takes precedence over the empty-recording warning, so at most one of the
    // two is shown.
    if (!FReader.GetWarning().empty())
        FDisplay->ShowWarning(FileName + ": " + FReader.GetWarning());
    else if (Count == 0)
        FDisplay->ShowWarning(FileName + ": the recording holds no audio");
    FReader.Close();
    DetectedDigits.clear();
    FDigits.clear();
    FDisplay->SetDetected(DetectedDigits);
    FDisplay->SetScrollMax(SampleCount);
    FDisplay->UpdateViewRange();
    DigitDetector1->BeginDetect(0, 0, false, true, true);
    return true;
}

// Worker thread in non-blocking mode: reads SampleCount, writes SupplyLog.
void TBatchRun::DigitDetector1DoSupplyBuffer(TComponent*, short*& Buffer, int& Length,
                                             bool& IsLastBuffer, int Position) {
    // Take SampleCount 100000. Position 0 draws a length of, say, 87000, which is not last.
    // Position 87000 draws, say, 86000, which passes the end, so Length becomes 13000 and
    // IsLastBuffer is set. A buffer ending exactly at SampleCount is not marked last; the next
    // call then gets Length 0 and the flag.
    Position = std::clamp(Position, 0, SampleCount);
    Buffer = Samples + Position;
    Length = DrawSupplyLength();
    // The log keeps the drawn length, before any cut at the end of the recording.
    SupplyLog += std::to_string(Position) + " , " + std::to_string(Length) + " ;   ";
    IsLastBuffer = false;
    if (Position + Length > SampleCount) {
        Length = SampleCount - Position;
        IsLastBuffer = true;
    }
}

int TBatchRun::DrawSupplyLength() {
    // Unseeded lengths come from the shared std::rand, so they depend on what was drawn before.
    // Both paths give lengths from 85000 to 89999 samples.
    if (!FSeededSupply)
        return SupplyBase + std::rand() % SupplySpread;
    // SplitMix64: small, well spread, and the same on every platform.
    std::uint64_t Z = (FSupplyState += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    Z ^= Z >> 31;
    return SupplyBase + static_cast<int>(Z % SupplySpread);
}

void TBatchRun::ScrollTo(int Position) {
    FDisplay->SetScrollPosition(Position);
}

void TBatchRun::DigitDetector1DigitDetected(TComponent*, char Digit, unsigned TimeTicks,
                                            bool IsDTMF) {
    // The span and the evidence are taken right at the report, for the measurement made when the
    // recording ends.
    TReportedDigit Reported{Digit, TimeTicks, IsDTMF};
    DigitDetector1->GetReportedSpan(Reported.BeginPosition, Reported.EndPosition);
    Reported.Evidence = DigitDetector1->GetReportedEvidence();
    FDigits.push_back(Reported);
    // '.' and '!' are kept among the reported digits but never enter DetectedDigits, so they do
    // not affect the match.
    if (Digit != '.' && Digit != '!') {
        DetectedDigits += Digit;
        FDisplay->SetDetected(DetectedDigits);
    }
    // Milliseconds times 8 gives the sample at 8000 Hz, so 1500 ms scrolls to 12000. Capping
    // TimeTicks at MaxSamples first keeps the product within int.
    ScrollTo(static_cast<int>(std::min<unsigned>(TimeTicks, MaxSamples) * 8));
    FDisplay->ShowDigit(std::string(1, Digit), std::to_string(TimeTicks),
                        IsDTMF ? "Tone" : "Pulse");
    FDisplay->Repaint();
    if (FDisplay->ConfirmEachStep() &&
        !FDisplay->Confirm(std::string("Digit found = ") + Digit + " , Continue Detecting?",
                           "Confirm"))
        DigitDetector1->EndDetect();
}

void TBatchRun::DigitDetector1DetectionEnd(TObject*) {
    const bool Undialled = !CarriesDialledNumber(FileName);
    FResults.emplace_back();
    FResults.back().FileName = FileName;
    FResults.back().Dialed = DialedDigits;
    FResults.back().Detected = DetectedDigits;
    // A name without a dialled number is never a match, even when nothing was detected.
    FResults.back().Match = !Undialled && DetectedDigits == DialedDigits;
    FResults.back().Undialled = Undialled;
    FResults.back().Channel = FFormat.Channel;
    FResults.back().Digits = FDigits;
    // Details is filled in the order of FDigits, one entry per digit, which JsonRow and
    // CsvDigitRows rely on.
    if (FMeasureDigits)
        for (const TReportedDigit& D : FDigits)
            FResults.back().Details.push_back(DigitDetail::MeasureDigit(
                Samples, SampleCount, D.BeginPosition, D.EndPosition, D.Digit, D.IsDTMF,
                DigitDetector1->GetPulseCode(), DigitDetector1->GetReception(), D.Evidence));
    if (Undialled) {
        // Nothing to compare with: said, and neither a match nor a mismatch.
        FDisplay->AddLine(RecordName + "   no dialled number in the name; detected " +
                          (DetectedDigits.empty() ? std::string("nothing") : DetectedDigits));
    } else if (DetectedDigits == DialedDigits) {
        FDisplay->AddLine(RecordName);
    } else {
        ++Mismatches;
        FDisplay->Beep();
        FDisplay->AddLine("_______________");
        FDisplay->AddLine(FileName);
        FDisplay->AddLine(RecordName);
        FDisplay->AddLine(" ?? " + DetectedDigits);
        // The buffer cuts are logged so that a mismatch can be traced to how the recording was
        // handed out.
        FDisplay->AddLine(" Length " + SupplyLog);
        FDisplay->AddLine("***************");
    }
    FDisplay->ShowDigit("", "", "");
    ScrollTo(0);
    ++FileIndex;
    if (FileIndex < static_cast<int>(SelectedFiles.size())) {
        // The result of StartFile is not checked here: on failure it has already stopped the batch
        // and reset the controls.
        StartFile();
        return;
    }
    // A single decoded recording stops here, without the closing lines or the analysis.
    if (FRecordingOnly) {
        Running = false;
        return;
    }
    CompleteBatch();
}

void TBatchRun::CompleteBatch() {
    // All controls stay off while the front end analyses the last recording. Afterwards opening
    // and stepping are enabled, but Stop is not.
    FDisplay->SetControls(false, false, false);
    FDisplay->AddLine("-------------------");
    AnalyseLastRecording();
    FDisplay->AddLine("        End        ");
    Running = false;
    FDisplay->SetControls(true, false, true);
}
