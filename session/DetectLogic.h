// TDetectLogic: what "Digit Detector" does with one recording, shared by the
// window and the command line: it opens the recording, feeds it to a
// non-blocking detector in 10-second buffers, and writes one log line per
// digit, then the end line and the dialled number. The log lines go to a
// sink of the caller's: the window's memo, or standard output.
//
// Recordings are read through TRecordingReader: a raw file as it always
// was, other formats and standard input converted to 8000 Hz mono. A
// recording that cannot be read to its end ends the run without a number;
// the failure goes to the failure sink.
#pragma once

#include "DigitDetector.h"
#include "RecordingReader.h"

#include <functional>
#include <string>
#include <vector>

class TDetectLogic : public TComponent {
public:
    using TLineSink = std::function<void(const std::string& Line)>;
    using TClearSink = std::function<void()>;
    // A message for the person in front of the program: the text, then the
    // file's name and the reason.
    using TFailureSink = std::function<void(const std::string& Text, const std::string& Detail)>;

    struct TDetectedDigit {
        char Digit;
        unsigned TimeTicks;
        bool IsDTMF;
        // The digit's span in samples, as the detector reported it.
        int BeginPosition = 0, EndPosition = 0;
        double Evidence = 1; // TDigitDetector::GetReportedEvidence
    };

    static constexpr int SampleBufferBytes = 160000; // 80000 samples, 10 s

    TDetectLogic(TComponent* AOwner, TLineSink AddLine, TClearSink ClearLog);
    ~TDetectLogic() override;

    // How recordings are read (raw layout, channel); for the next Open.
    void SetFormat(const TRecordingFormat& Format) { FFormat = Format; }
    void SetFailureSink(TFailureSink Sink) { FFailure = std::move(Sink); }
    // The worker runs at the caller's own priority instead of the
    // detector's default (tpLowest), so that a busy machine does not starve
    // a command line waiting for its answer. Between runs only.
    void RunWorkerAtNormalPriority();
    // Keeps every sample handed to the detector, for measurements and
    // pictures after the run (GetSamples). Off by default; between runs.
    void SetKeepSamples(bool Value) { FKeepSamples = Value; }
    const std::vector<short>& GetSamples() const { return FSamples; }

    // The Open command after the dialog: opens FileName, clears the log and
    // starts the run. Returns false with the file's name and the reason
    // when the file cannot be opened or read as a recording; then nothing
    // has changed.
    bool Open(const std::string& FileName, std::string& Reason);
    // The same for a recording the caller has opened on GetReader() itself
    // (contents or samples in memory); Name stands for the file's name.
    bool Start(const std::string& Name, std::string& Reason);
    TRecordingReader& GetReader() { return *Reader; }
    // In blocking mode: runs the detector until the recording has been
    // read to its end (or the run was ended), as the command line does.
    void DetectToEnd();
    bool IsDetecting() const { return Detecting; }
    const std::string& GetDialedNumber() const { return DialedNumber; }
    // The digits of the last run, in order of report.
    const std::vector<TDetectedDigit>& GetDigits() const { return FDigits; }
    // After a run: whether it ended on a read error, and the detail.
    bool ReadFailed() const { return FReadFailed; }
    const std::string& GetReadFailure() const { return FReadFailure; }
    // After a run: a remark on the recording (odd byte count), or empty.
    const std::string& GetWarning() const { return FWarning; }
    const std::string& GetFileName() const { return FFileName; }

    // The detector's three events.
    void DigitDetector1DoSupplyBuffer(TComponent* Sender, short*& Buffer, int& Length,
                                      bool& IsLastBuffer, int Position);
    void DigitDetector1DigitDetected(TComponent* Sender, char Digit, unsigned TimeTicks,
                                     bool IsDTMF);
    void DigitDetector1DetectionEnd(TObject* Sender);

    // "5,  at:1234, type=Tone".
    static std::string DigitLine(char Digit, unsigned TimeTicks, bool IsDTMF);

    static constexpr const char* BeginLine = "-------- Begin Detecting -------";
    static constexpr const char* EndLine = "------------ End -------------";
    static constexpr const char* NumberLinePrefix = " Dialed Numer = ";
    static constexpr const char* OpenFailedMessage = "The file cannot be opened!";
    static constexpr const char* ReadFailedMessage = "The file cannot be read to its end!";
    // Written instead of the number when the recording could not be read
    // to its end: what was detected is no dialled number.
    static constexpr const char* ReadFailedLine = "------------ Read error ------------";
    // "Recordings|*.raw;*.wav;...|16-bit raw Files|*.raw|All files|*".
    static std::string DialogFilter();

    TDigitDetector* DigitDetector1;

private:
    TRecordingReader* Reader;
    char* SampleBuffer;
    bool Detecting = false;
    std::string DialedNumber;
    std::vector<TDetectedDigit> FDigits;
    TRecordingFormat FFormat;
    std::string FFileName;
    bool FReadFailed = false;
    std::string FReadFailure; // written by the worker, read after the end
    std::string FWarning;
    int FSuppliedEnd = 0; // the end of what was read, in samples; by the worker
    bool FKeepSamples = false;
    std::vector<short> FSamples; // written by the worker, read after the end

    TLineSink FAddLine;
    TClearSink FClearLog;
    TFailureSink FFailure;
};
