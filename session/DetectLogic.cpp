#include "DetectLogic.h"

#include <algorithm>

TDetectLogic::TDetectLogic(TComponent* AOwner, TLineSink AddLine, TClearSink ClearLog)
    : TComponent(AOwner), FAddLine(std::move(AddLine)), FClearLog(std::move(ClearLog)) {
    SampleBuffer = new char[SampleBufferBytes];
    Reader = new TRecordingReader;
    FDigits.reserve(256);
    DigitDetector1 = new TDigitDetector(this);
    DigitDetector1->SetName("DigitDetector1");
    DigitDetector1->SetBlocking(false);
    DigitDetector1->BindEvents(this, &TDetectLogic::DigitDetector1DigitDetected,
                               &TDetectLogic::DigitDetector1DoSupplyBuffer,
                               &TDetectLogic::DigitDetector1DetectionEnd);
}

TDetectLogic::~TDetectLogic() {
    // The detector goes first, so that no supply call can reach a reader
    // that is already gone.
    delete DigitDetector1;
    DigitDetector1 = nullptr;
    delete Reader;
    delete[] SampleBuffer;
}

void TDetectLogic::RunWorkerAtNormalPriority() {
    // The worker took the detector's priority when it started, and raising
    // a thread's nice value back needs privileges; a worker started anew at
    // tpNormal keeps the caller's.
    DigitDetector1->SetPriority(tpNormal);
    DigitDetector1->SetBlocking(true);
    DigitDetector1->SetBlocking(false);
}

std::string TDetectLogic::DialogFilter() {
    return std::string("Recordings|") + TRecordingReader::DialogPatterns +
           "|16-bit raw Files|*.raw|All files|*";
}

bool TDetectLogic::Open(const std::string& FileName, std::string& Reason) {
    if (Detecting) {
        Reason = "a recording is being analysed";
        return false;
    }
    std::string Error;
    if (!Reader->Open(FileName, FFormat, Error)) {
        Reason = (FileName == "-" ? std::string("standard input") : FileName) + ": " + Error;
        return false;
    }
    return Start(FileName, Reason);
}

bool TDetectLogic::Start(const std::string& FileName, std::string& Reason) {
    if (Detecting || !Reader->IsOpen()) {
        Reason = Detecting ? "a recording is being analysed" : "no recording is open";
        return false;
    }
    FFileName = FileName;
    FReadFailed = false;
    FReadFailure.clear();
    FWarning.clear();
    FSuppliedEnd = 0;
    FDigits.clear();
    FSamples.clear();
    if (FClearLog)
        FClearLog();
    DialedNumber.clear();
    Detecting = true;
    FAddLine(BeginLine);
    DigitDetector1->BeginDetect(0, 0, true, true, true);
    return true;
}

void TDetectLogic::DetectToEnd() {
    while (IsDetecting() && DigitDetector1->ContinueDetect()) {
    }
}

// Worker thread: only the reader, the buffer and the failure are touched
// here. A read error ends the run as the end of the recording would; the
// end handler then tells it. Samples in memory are handed out where they
// lie, in buffers of the same lengths a file gives.
void TDetectLogic::DigitDetector1DoSupplyBuffer(TComponent*, short*& Buffer, int& Length,
                                                bool& IsLastBuffer, int Position) {
    if (Reader->IsInPlace()) {
        int Available = 0;
        // The detector only reads what it is handed.
        Buffer = const_cast<short*>(Reader->SamplesAt(Position, Available));
        if (!Buffer) {
            // An empty last buffer (never none: the run must end).
            Buffer = reinterpret_cast<short*>(SampleBuffer);
            FReadFailed = true;
            FReadFailure = "position " + std::to_string(Position) + " is no longer held";
            Length = 0;
            IsLastBuffer = true;
            return;
        }
        Length = std::min(Available, SampleBufferBytes / 2);
        IsLastBuffer = Length < SampleBufferBytes / 2;
        FSuppliedEnd = std::max(FSuppliedEnd, Position + Length);
        return;
    }
    Buffer = reinterpret_cast<short*>(SampleBuffer);
    Length = Reader->Read(Position, Buffer, SampleBufferBytes / 2);
    if (Length < 0) {
        FReadFailed = true;
        FReadFailure = Reader->GetError();
        Length = 0;
    }
    if (Length < SampleBufferBytes / 2)
        IsLastBuffer = true;
    FSuppliedEnd = std::max(FSuppliedEnd, Position + Length);
    if (FKeepSamples && Length > 0) {
        if (FSamples.size() < static_cast<size_t>(Position) + Length)
            FSamples.resize(static_cast<size_t>(Position) + Length);
        std::copy(Buffer, Buffer + Length, FSamples.begin() + Position);
    }
}

std::string TDetectLogic::DigitLine(char Digit, unsigned TimeTicks, bool IsDTMF) {
    return std::string(1, Digit) + ",  at:" + std::to_string(TimeTicks) +
           (IsDTMF ? ", type=Tone" : ", type=Pulse");
}

void TDetectLogic::DigitDetector1DigitDetected(TComponent*, char Digit, unsigned TimeTicks,
                                               bool IsDTMF) {
    FAddLine(DigitLine(Digit, TimeTicks, IsDTMF));
    DialedNumber += Digit;
    TDetectedDigit Detected{Digit, TimeTicks, IsDTMF};
    DigitDetector1->GetReportedSpan(Detected.BeginPosition, Detected.EndPosition);
    Detected.Evidence = DigitDetector1->GetReportedEvidence();
    FDigits.push_back(Detected);
}

void TDetectLogic::DigitDetector1DetectionEnd(TObject*) {
    FWarning = Reader->GetWarning();
    if (FWarning.empty() && !FReadFailed && FSuppliedEnd == 0)
        FWarning = "the recording holds no audio";
    Reader->Close();
    if (FReadFailed) {
        FAddLine(ReadFailedLine);
        Detecting = false;
        if (FFailure)
            FFailure(ReadFailedMessage,
                     (FFileName == "-" ? std::string("standard input") : FFileName) + ": " +
                         FReadFailure);
        return;
    }
    FAddLine(EndLine);
    FAddLine(NumberLinePrefix + DialedNumber);
    Detecting = false;
}
