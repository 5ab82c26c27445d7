#include "BatchLogic.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace {

// Zeroed storage for Count elements that costs memory only where it is
// written: anonymous pages read as zeros until then.
template <class T> T* ReserveZeroed(size_t Count) {
    void* Memory = ::mmap(nullptr, Count * sizeof(T), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Memory == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<T*>(Memory);
}

template <class T> void Release(T* Array, size_t Count) {
    ::munmap(Array, Count * sizeof(T));
}

constexpr size_t LevelCount = TBatchLogic::MaxSamples + TDigitDetector::LevelSpareEntries;

// The seed of a recording's buffer lengths: FNV-1a of its name.
std::uint64_t SeedOf(const std::string& Name) {
    std::uint64_t Hash = 14695981039346656037ull;
    for (unsigned char C : Name)
        Hash = (Hash ^ C) * 1099511628211ull;
    return Hash;
}

// Segment shapes of the stepping commands: Silence, Ceiling, Rise, Fall,
// Refine, DeltaRatio, LevelPerSample, DropPerSample, MinLength, MinDelta.
using TStepSet = TDigitDetector::TSoundShape;
constexpr TStepSet StepSets[] = {
    {3.0f, 5.0f, 0.5f, 0.25f, false, 500.0f, 0.02f, 0.02f, 40, 10000.0f}, // First Pulse
    {3.0f, 7.0f, 0.5f, 0.25f, true, 500.0f, 0.1f, 0.1f, 40, 10000.0f},    // Next Pulse
    {1.0f, 100.0f, 0.1f, 0.05f, true, 500.0f, 0.1f, 0.05f, 20, 2000.0f},  // Next Minor
    {3.0f, 27.0f, 0.5f, 0.25f, true, 500.0f, 0.05f, 0.02f, 40, 10000.0f}, // Last Pulse
};

} // namespace

TBatchLogic::TBatchLogic(TComponent* AOwner, TBatchDisplay* Display)
    : TComponent(AOwner), FDisplay(Display) {
    DigitDetector1 = new TDigitDetector(this);
    DigitDetector1->SetName("DigitDetector1");
    DigitDetector1->SetBlocking(false);
    DigitDetector1->BindEvents(this, &TBatchLogic::DigitDetector1DigitDetected,
                               &TBatchLogic::DigitDetector1DoSupplyBuffer,
                               &TBatchLogic::DigitDetector1DetectionEnd);

    PhaseScores = new float[TDigitDetector::PhaseScoreSize]();
    Pulses = new TPulse*[TDigitDetector::PulseListSize];
    for (int I = 0; I < TDigitDetector::PulseListSize; ++I)
        Pulses[I] = new TPulse;
    Spectrum = new std::complex<double>[TDigitDetector::SpectrumSize]();
    Samples = ReserveZeroed<short>(MaxSamples);
    Deltas = ReserveZeroed<unsigned short>(MaxSamples);
    Levels = ReserveZeroed<float>(LevelCount);
    SupplyLog.reserve(4096);
}

TBatchLogic::~TBatchLogic() {
    // The worker may still read Samples through the last buffer handed out:
    // it must be gone before the arrays are.
    DigitDetector1->EndDetect();
    delete DigitDetector1;
    DigitDetector1 = nullptr;
    delete[] PhaseScores;
    for (int I = 0; I < TDigitDetector::PulseListSize; ++I)
        delete Pulses[I];
    delete[] Pulses;
    delete[] Spectrum;
    Release(Samples, MaxSamples);
    Release(Deltas, MaxSamples);
    Release(Levels, LevelCount);
}

void TBatchLogic::ParseRecordName(const std::string& FileName, std::string& RecordName,
                                  std::string& DialedDigits) {
    size_t Slash = FileName.rfind('/');
    std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
    size_t Dot = Name.rfind('.');
    RecordName = Dot == std::string::npos ? Name : Name.substr(0, Dot);
    DialedDigits.clear();
    size_t Last = Name.rfind('_');
    if (Last == std::string::npos || Last == 0)
        return;
    size_t Before = Name.rfind('_', Last - 1);
    if (Before != std::string::npos)
        DialedDigits = Name.substr(Before + 1, Last - Before - 1);
}

void TBatchLogic::SetBlocking(bool Value) {
    DigitDetector1->SetBlocking(Value);
}

void TBatchLogic::RunWorkerAtNormalPriority() {
    // A worker started anew at tpNormal keeps the caller's nice value;
    // raising the running one back would need privileges.
    DigitDetector1->SetPriority(tpNormal);
    if (!DigitDetector1->GetBlocking()) {
        DigitDetector1->SetBlocking(true);
        DigitDetector1->SetBlocking(false);
    }
}

std::string TBatchLogic::DialogFilter() {
    return std::string("Recordings|") + TRecordingReader::DialogPatterns +
           "|raw files|*.raw|All files|*";
}

void TBatchLogic::SetPriority(TThreadPriority Value) {
    DigitDetector1->SetPriority(Value);
}

void TBatchLogic::RunBatch(const std::vector<std::string>& Files) {
    SelectedFiles = Files;
    Mismatches = 0;
    FailedToOpen = false;
    FResults.clear();
    Running = true;
    FDisplay->SetControls(false, true, false);
    FileIndex = 0;
    if (!StartFile())
        return;
    if (!DigitDetector1->GetBlocking())
        return;
    for (;;) {
        while (DigitDetector1->ContinueDetect())
            if (FDisplay->ConfirmEachStep() &&
                !FDisplay->Confirm("Continue Detecting?", "Blocking Process Confirmation"))
                DigitDetector1->EndDetect();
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

bool TBatchLogic::DecodeRecording(const std::string& File) {
    FRecordingOnly = true;
    RunBatch({File});
    FRecordingOnly = false;
    return !FailedToOpen;
}

bool TBatchLogic::DecodeRecordingAt(const std::string& File, const std::string& Path) {
    FReadPath = Path;
    const bool Read = DecodeRecording(File);
    FReadPath.clear();
    return Read;
}

bool TBatchLogic::DecodeRecordingBytes(const std::string& File, const void* Bytes, size_t Size) {
    FContents = Bytes ? Bytes : "";
    FContentsSize = Bytes ? Size : 0;
    const bool Read = DecodeRecording(File);
    FContents = nullptr;
    FContentsSize = 0;
    return Read;
}

void TBatchLogic::Stop() {
    SelectedFiles.clear();
    DigitDetector1->EndDetect();
}

bool TBatchLogic::StartFile() {
    FileName = SelectedFiles[FileIndex];
    ParseRecordName(FileName, RecordName, DialedDigits);
    FDisplay->SetDialed(DialedDigits);
    SupplyLog.clear();
    FSupplyState = SeedOf(FileName);
    FDisplay->FileStarted(FileIndex, static_cast<int>(SelectedFiles.size()), FileName);
    // The whole recording in one go, as 8000 Hz mono samples; a raw file
    // in the detector's own layout is read as it is.
    std::string Error;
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
        FResults.push_back({FileName, DialedDigits, "", false, true, Error});
        // The batch cannot go on; the form returns to idle. The stepping
        // box stays off: the arrays do not belong to this recording.
        FailedToOpen = true;
        Running = false;
        FDisplay->SetControls(true, false, false);
        return false;
    }
    SampleCount = Count;
    short Beyond = 0;
    if (Count == MaxSamples && FReader.Read(MaxSamples, &Beyond, 1) == 1)
        FDisplay->ShowWarning(FileName + ": longer than 800 s; only the first 800 s are analysed");
    if (!FReader.GetWarning().empty())
        FDisplay->ShowWarning(FileName + ": " + FReader.GetWarning());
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
void TBatchLogic::DigitDetector1DoSupplyBuffer(TComponent*, short*& Buffer, int& Length,
                                               bool& IsLastBuffer, int Position) {
    Position = std::clamp(Position, 0, SampleCount);
    Buffer = Samples + Position;
    Length = DrawSupplyLength();
    SupplyLog += std::to_string(Position) + " , " + std::to_string(Length) + " ;   ";
    IsLastBuffer = false;
    if (Position + Length > SampleCount) {
        Length = SampleCount - Position;
        IsLastBuffer = true;
    }
}

int TBatchLogic::DrawSupplyLength() {
    if (!FSeededSupply)
        return SupplyBase + std::rand() % SupplySpread;
    // SplitMix64: small, well spread, and the same on every platform.
    std::uint64_t Z = (FSupplyState += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    Z ^= Z >> 31;
    return SupplyBase + static_cast<int>(Z % SupplySpread);
}

void TBatchLogic::ScrollTo(int Position) {
    FDisplay->SetScrollPosition(Position);
}

void TBatchLogic::DigitDetector1DigitDetected(TComponent*, char Digit, unsigned TimeTicks,
                                              bool IsDTMF) {
    TReportedDigit Reported{Digit, TimeTicks, IsDTMF};
    DigitDetector1->GetReportedSpan(Reported.BeginPosition, Reported.EndPosition);
    Reported.Evidence = DigitDetector1->GetReportedEvidence();
    FDigits.push_back(Reported);
    if (Digit != '.' && Digit != '!') {
        DetectedDigits += Digit;
        FDisplay->SetDetected(DetectedDigits);
    }
    ScrollTo(static_cast<int>(std::min<unsigned>(TimeTicks, MaxSamples) * 8));
    FDisplay->ShowDigit(std::string(1, Digit), std::to_string(TimeTicks),
                        IsDTMF ? "Tone" : "Pulse");
    FDisplay->Repaint();
    if (FDisplay->ConfirmEachStep() &&
        !FDisplay->Confirm(std::string("Digit found = ") + Digit + " , Continue Detecting?",
                           "Confirm"))
        DigitDetector1->EndDetect();
}

void TBatchLogic::DigitDetector1DetectionEnd(TObject*) {
    FResults.push_back(
        {FileName, DialedDigits, DetectedDigits, DetectedDigits == DialedDigits, false, ""});
    FResults.back().Channel = FFormat.Channel;
    FResults.back().Digits = FDigits;
    if (FMeasureDigits)
        for (const TReportedDigit& D : FDigits)
            FResults.back().Details.push_back(DigitDetail::MeasureDigit(
                Samples, SampleCount, D.BeginPosition, D.EndPosition, D.Digit, D.IsDTMF,
                DigitDetector1->GetPulseCode(), DigitDetector1->GetReception(), D.Evidence));
    if (DetectedDigits == DialedDigits) {
        FDisplay->AddLine(RecordName);
    } else {
        ++Mismatches;
        FDisplay->Beep();
        FDisplay->AddLine("_______________");
        FDisplay->AddLine(FileName);
        FDisplay->AddLine(RecordName);
        FDisplay->AddLine(" ?? " + DetectedDigits);
        FDisplay->AddLine(" Length " + SupplyLog);
        FDisplay->AddLine("***************");
    }
    FDisplay->ShowDigit("", "", "");
    ScrollTo(0);
    ++FileIndex;
    if (FileIndex < static_cast<int>(SelectedFiles.size())) {
        StartFile();
        return;
    }
    if (FRecordingOnly) {
        Running = false;
        return;
    }
    CompleteBatch();
}

void TBatchLogic::CompleteBatch() {
    FDisplay->SetControls(false, false, false);
    FDisplay->AddLine("-------------------");
    DigitDetector1->ResetSampleParams();
    DigitDetector1->GetSampleParams(Deltas, Levels, Samples, SampleCount);
    TDigitDetector::FillLevelSpares(Levels, SampleCount);
    FDisplay->AddLine("        End        ");
    Running = false;
    FDisplay->SetControls(true, false, true);
}

// ---------------------------------------------------------------------------
// Stepping over the last recording
// ---------------------------------------------------------------------------

bool TBatchLogic::StepPulse(TPulseCommand Command) {
    const float C = Coefficient();
    if (SelectionEnd != -1) {
        StepBegin = (!ViewMoved && StepEnd != -1) ? StepEnd : SelectionStart;
        StepEnd = SelectionEnd;
    } else {
        StepBegin = !ViewMoved ? StepEnd : FDisplay->GetScrollPosition();
        StepEnd = SampleCount;
    }
    // A selection may reach outside the recording; the arrays are read
    // only within it.
    StepBegin = std::clamp(StepBegin, 0, SampleCount);
    StepEnd = std::clamp(StepEnd, 0, SampleCount);
    if (StepBegin >= StepEnd) {
        ViewMoved = true;
        return false;
    }
    const TStepSet& P = StepSets[Command];
    if (!DigitDetector1->FindSoundSignal(StepBegin, StepEnd, CursorPosition, NextOnset, Levels,
                                         Deltas, C, P)) {
        ViewMoved = true;
        return false;
    }
    const int Scroll = FDisplay->GetScrollPosition();
    const float Spp = SamplesPerPixel;
    if (StepBegin < Scroll + 10 || StepEnd > Scroll + 640 * Spp - 10) {
        if (Scroll >= StepBegin - 900 * Spp)
            ScrollTo(static_cast<int>(StepBegin - 260 * Spp));
        else
            ScrollTo(static_cast<int>(StepBegin - 5 * Spp));
    }
    FDisplay->Repaint();
    ViewMoved = false;
    return true;
}

bool TBatchLogic::NextDigit() {
    StepBegin = !ViewMoved ? StepEnd : FDisplay->GetScrollPosition();
    StepEnd = SampleCount;
    StepBegin = std::clamp(StepBegin, 0, SampleCount);
    if (StepBegin >= StepEnd)
        return false;
    bool Doubt = true;
    int Period = 0, PairSpacing = 0;
    char Digit = ' ';
    if (!DigitDetector1->DetectPulseDigit(StepBegin, StepEnd, Digit, Doubt, Period, PairSpacing,
                                          PulseCount, Samples, Deltas, Levels, Pulses, PhaseScores))
        return false;
    ScrollTo(StepBegin);
    FDisplay->Repaint();
    ViewMoved = false;
    FDisplay->ShowDigit(std::string(1, Digit), std::to_string(StepBegin / 8), "Pulse");
    return true;
}

void TBatchLogic::AllPulseDigits() {
    DetectedDigits.clear();
    FDisplay->SetDetected(DetectedDigits);
    FDisplay->ProcessDisplay();
    int B = 0, E = SampleCount;
    while (B + 1000 < E) {
        bool Doubt = true;
        int Period = 0, PairSpacing = 0;
        char Digit = ' ';
        if (!DigitDetector1->DetectPulseDigit(B, E, Digit, Doubt, Period, PairSpacing, PulseCount,
                                              Samples, Deltas, Levels, Pulses, PhaseScores))
            break;
        ScrollTo(B);
        DetectedDigits += Digit;
        FDisplay->SetDetected(DetectedDigits);
        FDisplay->ProcessDisplay();
        B = E;
        E = SampleCount;
    }
}

void TBatchLogic::AllToneDigits() {
    DetectedDigits.clear();
    FDisplay->SetDetected(DetectedDigits);
    FDisplay->ProcessDisplay();
    int B = 0, E = SampleCount;
    while (B < E) {
        char Digit = ' ';
        if (!DigitDetector1->DetectTone(B, E, Digit, Samples, Spectrum))
            break;
        ScrollTo(B);
        FDisplay->Repaint();
        DetectedDigits += Digit;
        FDisplay->SetDetected(DetectedDigits);
        FDisplay->ProcessDisplay();
        B = E;
        E = SampleCount;
    }
}

bool TBatchLogic::SetCoefficientText(const std::string& Text, std::string& Error) {
    const char* Start = Text.c_str();
    char* End = nullptr;
    errno = 0;
    float Value = std::strtof(Start, &End);
    if (Text.empty() || End == Start || *End != '\0' || errno == ERANGE) {
        Error = "'" + Text + "' is not a valid floating point value";
        return false;
    }
    AmplitudeCoef = Value;
    return true;
}
