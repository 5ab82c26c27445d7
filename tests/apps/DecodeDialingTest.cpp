/*
 * Tests the digit detector program from end to end. The window form and its logic run in process,
 * with test hooks standing in for the open dialog and the message box. The built program runs
 * through a shell, so its command-line output, exit status and messages can be checked. Recordings
 * come from the dialgen synthesizer, written to per-process temporary files, or from the samples
 * folder. Form tests start a run with open1Click, OpenFile or a drop, then pump the Qt event loop
 * until IsDetecting turns false before they read the memo. Program tests compare stdout and stderr
 * text and the exit status, where 0 is success and 2 is a refusal or failure.
 */
#include "DialSynth.h"
#include "ShellCommand.h"
#include "Unit1.h"

#include "qt/Application.h"
#include "qt/MessageBox.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStyleOptionViewItem>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Every scratch file lives in the system temporary folder under a name that carries the process
// id, so test processes running at the same time never share files. Within one process the same
// Name always gives the same path, which the tests rely on to reach "missing.raw" or to reuse a
// name after removing it.
std::string Temp(const std::string& Name) {
    return (fs::temp_directory_path() /
            ("decodedialing_test_" + std::to_string(::getpid()) + "_" + Name))
        .string();
}

// Writes Bytes exactly as given, with no header, so the file reads as headerless raw samples. The
// stream is a temporary that is closed at the end of the statement, so the file is complete before
// the path is returned. A failed write is not reported.
std::string WriteBytes(const std::string& Name, const std::vector<char>& Bytes) {
    std::string Path = Temp(Name);
    std::ofstream(Path, std::ios::binary)
        .write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    return Path;
}

std::string WriteRecording(const std::string& Name, const std::string& Digits,
                           const std::string& Kinds) {
    // Synthesizes Digits with the kind letters in Kinds, using 150 ms tones and 300 ms pauses, and
    // writes them as raw samples. A failed write is reported through EXPECT_TRUE, but the path is
    // returned anyway, so the caller's later checks fail instead of this helper stopping the test.
    dialgen::RecordingSpec Spec;
    Spec.Digits = Digits;
    Spec.Kinds = Kinds;
    Spec.Tone.ToneMs = 150;
    Spec.Tone.PauseMs = 300;
    std::string Path = Temp(Name), Error;
    EXPECT_TRUE(dialgen::WriteRaw(Path, dialgen::MakeRecording(Spec), Error)) << Error;
    return Path;
}

// Pumps the Qt event loop in slices of at most 10 ms until the run is over, so whatever the run
// delivers through the loop reaches the form. It returns false after 60 s so callers can ASSERT on
// it instead of hanging; the run itself is not stopped then.
bool WaitWhileDetecting(TDetectForm& Form) {
    QElapsedTimer Timer;
    Timer.start();
    while (Form.GetLogic().IsDetecting()) {
        if (Timer.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::string LogOf(TDetectForm& Form) {
    return Form.GetMemo()->toPlainText().toStdString();
}

// While an instance lives, it answers the modal dialogs. The open dialog gets File and is accepted
// unless Accept is false; each message box text is appended to Messages and answered with true.
// The hooks capture this, so the object must not move and must outlive every dialog. File and
// Accept are read at each call, so changing them between clicks affects the next one.
struct Answers {
    std::string File;
    bool Accept = true;
    std::vector<std::string> Messages;
    Answers() {
        TOpenDialog::SetAnswerForTests([this](TOpenDialog& Dialog) {
            Dialog.FileName = File;
            return Accept;
        });
        TMessageBox::SetAnswerForTests([this](const std::string& Text, bool) {
            Messages.push_back(Text);
            return true;
        });
    }
    // Clearing the hooks keeps a later test from reaching this object's members after it is gone.
    ~Answers() {
        TOpenDialog::SetAnswerForTests(nullptr);
        TMessageBox::SetAnswerForTests(nullptr);
    }
};

TEST(DetectForm, IsBuiltAsTheFormDescribesIt) {
    TDetectForm Form;
    EXPECT_EQ(Form.windowTitle().toStdString(), "Digit Detector");
    EXPECT_EQ(Form.width(), 209);
    EXPECT_EQ(Form.height(), 375);
    EXPECT_TRUE(Form.GetMemo()->isReadOnly());
    EXPECT_FALSE(Form.GetLogic().DigitDetector1->GetBlocking());
    // The form's own filter stays, after "Recordings" (every format the
    // reader takes) and before "All files".
    const std::string& Filter = Form.GetOpenDialog().Filter;
    // rfind with position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(Filter.rfind("Recordings|*.raw;*.wav;*.flac;", 0), 0u) << Filter;
    EXPECT_NE(Filter.find("|16-bit raw Files|*.raw|"), std::string::npos) << Filter;
    // The last 11 characters must be exactly "All files|*"; a filter shorter than 11 characters
    // would make substr throw.
    EXPECT_EQ(Filter.substr(Filter.size() - 11), "All files|*");
    EXPECT_EQ(Form.GetOpenDialog().DefaultExt, "raw");
    // QtFilterOf turns the pipe-separated name and pattern pairs into Qt's ";;"-separated "Name
    // (patterns)" form.
    EXPECT_NE(TOpenDialog::QtFilterOf(Filter).find(";;16-bit raw Files (*.raw);;All files (*)"),
              std::string::npos);
}

TEST(DetectForm, OpenWritesBeginDigitEndAndNumberLines) {
    Answers A;
    A.File = WriteRecording("mixed.raw", "5#73", "TTPP");
    TDetectForm Form;
    Form.open1Click();
    ASSERT_TRUE(WaitWhileDetecting(Form));
    QStringList Lines = Form.GetMemo()->toPlainText().split('\n');
    // Seven lines in all: the begin line, one line per digit with its time between a fixed start
    // and end, the end line and the number line.
    ASSERT_EQ(Lines.size(), 7) << LogOf(Form);
    EXPECT_EQ(Lines[0], "-------- Begin Detecting -------");
    EXPECT_TRUE(Lines[1].startsWith("5,  at:") && Lines[1].endsWith(", type=Tone"))
        << Lines[1].toStdString();
    EXPECT_TRUE(Lines[2].startsWith("#,  at:") && Lines[2].endsWith(", type=Tone"));
    EXPECT_TRUE(Lines[3].startsWith("7,  at:") && Lines[3].endsWith(", type=Pulse"));
    EXPECT_TRUE(Lines[4].startsWith("3,  at:") && Lines[4].endsWith(", type=Pulse"));
    EXPECT_EQ(Lines[5], "------------ End -------------");
    EXPECT_EQ(Lines[6], " Dialed Numer = 5#73");
    // A good run shows no message box at all.
    EXPECT_TRUE(A.Messages.empty());
    std::remove(A.File.c_str());
}

TEST(DetectForm, OpenDuringARunCancelAndUnreadableFileChangeNothing) {
    Answers A;
    A.File = WriteRecording("long.raw", "1234567890", "P");
    TDetectForm Form;
    Form.open1Click();
    ASSERT_TRUE(Form.GetLogic().IsDetecting());
    // A click while the run is going must not reach the dialog.
    Form.open1Click();
    EXPECT_EQ(TOpenDialog::ExecuteCountForTests(), 1) << "no dialog during a run";
    ASSERT_TRUE(WaitWhileDetecting(Form));
    std::string Log = LogOf(Form);

    // Cancelling the dialog leaves the log of the finished run as it was.
    A.Accept = false;
    Form.open1Click();
    EXPECT_EQ(LogOf(Form), Log) << "cancelled";

    A.Accept = true;
    // The dialog accepts a path that does not exist, but opening it fails: one message box, an
    // unchanged log, and no run left going.
    A.File = Temp("missing.raw");
    Form.open1Click();
    EXPECT_EQ(A.Messages, (std::vector<std::string>{"The file cannot be opened!"}));
    EXPECT_EQ(LogOf(Form), Log);
    EXPECT_FALSE(Form.GetLogic().IsDetecting());
    std::remove((Temp("long.raw")).c_str());
}

// Closing the window while it decodes: the detector stops before the form
// goes, so none of its events reaches the form afterwards.
TEST(DetectForm, ClosingDuringARunStopsTheDetectorFirst) {
    Answers A;
    A.File = WriteRecording("close.raw", "0000", "P");
    int ClosedWhileDecoding = 0;
    // Three delays let the close fall at the very start of a run or later in it. Timing decides
    // which closes catch the detector running, so the loop counts those instead of expecting each
    // one to.
    for (int Delay : {0, 5, 30}) {
        auto* Form = new TDetectForm;
        // These live through the whole loop body, past the delete, so the wrappers can still write
        // them if a late event comes.
        bool Closed = false, LateEvent = false;
        TDigitDetector& Detector = *Form->GetLogic().DigitDetector1;
        // The form's own handlers are kept by value and wrapped, so the form still gets every
        // event while the wrapper notes any that arrives after Closed is set.
        const TDigitDetectedEvent Digit = Detector.GetOnDigitDetected();
        Detector.SetOnDigitDetected([&, Digit](TComponent* S, char D, unsigned T, bool IsDTMF) {
            LateEvent = LateEvent || Closed;
            Digit(S, D, T, IsDTMF);
        });
        const TNotifyEvent End = Detector.GetOnDetectionEnd();
        Detector.SetOnDetectionEnd([&, End](TObject* S) {
            LateEvent = LateEvent || Closed;
            End(S);
        });
        Form->open1Click();
        QElapsedTimer Timer;
        Timer.start();
        while (Timer.elapsed() < Delay)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        // A bool adds as 0 or 1, so this counts the closes that happened while detection was still
        // on.
        ClosedWhileDecoding += Form->GetLogic().IsDetecting();
        // Closed is set before the delete, so an event delivered during destruction also counts as
        // late.
        Closed = true;
        delete Form;
        // Twenty short pumps give any event the detector already queued a chance to arrive after
        // the form is gone.
        for (int I = 0; I < 20; ++I)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        EXPECT_FALSE(LateEvent) << "closed after " << Delay << " ms";
    }
    // Without at least one close during a run, the loop would pass without testing anything.
    EXPECT_GT(ClosedWhileDecoding, 0) << "no close happened during a run";
    std::remove(A.File.c_str());
}

// Records what the program's supply handler hands the detector.
struct SupplyTrace {
    // One record per supply call: the sample position asked for, the number of samples handed out,
    // and whether the logic marked the buffer as the last.
    struct Answer {
        int Position, Length;
        bool Last;
    };
    std::vector<Answer> Answers;
};

// Runs one detection on Path through the logic's Open, with no dialog, and keeps the trace after
// the form is destroyed at return.
SupplyTrace TraceSupply(const std::string& Path) {
    SupplyTrace Trace;
    TDetectForm Form;
    TDetectLogic& Logic = Form.GetLogic();
    Logic.DigitDetector1->SetDoSupplyBuffer(
        [&](TComponent* S, short*& B, int& L, bool& Last, int P) {
            // The logic's own handler runs first, so L and Last hold its answer when they are
            // recorded, not the values passed in.
            Logic.DigitDetector1DoSupplyBuffer(S, B, L, Last, P);
            Trace.Answers.push_back({P, L, Last});
        });
    std::string Reason;
    EXPECT_TRUE(Logic.Open(Path, Reason)) << Reason;
    EXPECT_TRUE(WaitWhileDetecting(Form));
    return Trace;
}

TEST(DetectLogic, SupplyHandsOutTenSecondBuffersMarkingTheLast) {
    struct Case {
        const char* Name;
        size_t Bytes;
        std::vector<std::tuple<int, int, bool>> Expected; // position, length, last
    };
    // Lengths and positions count 16-bit samples: 2 * 1000 bytes are 1000 samples, and a trailing
    // odd byte is dropped. 160000 samples split into two buffers of 80000 samples, ten seconds
    // each, so 8000 samples per second. The end is marked only by a third call at 160000 that gets
    // 0 samples. An empty file gets one call of 0 samples, marked last.
    const Case Cases[] = {
        {"shorter than a buffer", 2 * 1000, {{0, 1000, true}}},
        {"odd trailing byte", 2 * 1000 + 1, {{0, 1000, true}}},
        {"empty", 0, {{0, 0, true}}},
        {"two full buffers",
         2 * 160000,
         {{0, 80000, false}, {80000, 80000, false}, {160000, 0, true}}},
    };
    for (const Case& C : Cases) {
        // Each case reuses the same file name and removes the file afterwards, so no case sees
        // another's data.
        std::string Path = WriteBytes("supply.raw", std::vector<char>(C.Bytes, 0));
        SupplyTrace Trace = TraceSupply(Path);
        ASSERT_EQ(Trace.Answers.size(), C.Expected.size()) << C.Name;
        for (size_t I = 0; I < C.Expected.size(); ++I) {
            EXPECT_EQ(Trace.Answers[I].Position, std::get<0>(C.Expected[I])) << C.Name << " " << I;
            EXPECT_EQ(Trace.Answers[I].Length, std::get<1>(C.Expected[I])) << C.Name << " " << I;
            EXPECT_EQ(Trace.Answers[I].Last, std::get<2>(C.Expected[I])) << C.Name << " " << I;
        }
        std::remove(Path.c_str());
    }
}

TEST(DetectLogic, DigitLinesAndEveryCharacterInTheNumber) {
    EXPECT_EQ(TDetectLogic::DigitLine('5', 1234, true), "5,  at:1234, type=Tone");
    EXPECT_EQ(TDetectLogic::DigitLine('!', 0, false), "!,  at:0, type=Pulse");
    std::vector<std::string> Lines;
    // Only the second argument is given: the callback that receives each log line. The detection
    // callbacks are then called directly, with no detector and no recording.
    TDetectLogic Logic(
        nullptr, [&](const std::string& L) { Lines.push_back(L); }, nullptr);
    Logic.DigitDetector1DigitDetected(nullptr, '.', 10, true);
    Logic.DigitDetector1DigitDetected(nullptr, '!', 20, false);
    Logic.DigitDetector1DetectionEnd(nullptr);
    // Any character reported as a digit, here '.' and '!', goes into the number line unchanged.
    EXPECT_EQ(Lines.back(), " Dialed Numer = .!");
}

// Runs the built program through the shell with stdout sent to a temporary file and stderr
// discarded, and returns what it printed. Status is the exit code, or -1 when the program did not
// exit normally, for example when a signal ended it.
std::string RunProgram(const std::string& Arguments, int& Status) {
    std::string Out = Temp("out.txt");
    std::string Command =
        std::string(DECODEDIALING_PATH) + " " + Arguments + " >" + Out + " 2>/dev/null";
    int Raw = std::system(Command.c_str());
    Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    std::ifstream In(Out);
    std::string Text((std::istreambuf_iterator<char>(In)), {});
    std::remove(Out.c_str());
    return Text;
}

TEST(DecodeDialingProgram, CommandLinePrintsWhatTheWindowLogs) {
    for (const char* Sample : {"mixed_0815_a.raw", "noisy_3906_a.raw"}) {
        std::string Path = std::string(SAMPLES_DIR) + "/" + Sample;
        Answers A;
        A.File = Path;
        TDetectForm Form;
        Form.open1Click();
        ASSERT_TRUE(WaitWhileDetecting(Form));
        int Status = -1;
        // The command line prints the memo's text plus one final newline that the memo text lacks.
        EXPECT_EQ(RunProgram("--cli " + Path, Status), LogOf(Form) + "\n") << Sample;
        EXPECT_EQ(Status, 0);
    }
    int Status = -1;
    // A missing file and a --cli with no file at all both give status 2.
    RunProgram("--cli " + Temp("missing.raw"), Status);
    EXPECT_EQ(Status, 2);
    RunProgram("--cli", Status);
    EXPECT_EQ(Status, 2);
    EXPECT_NE(RunProgram("--help", Status).find("16-bit"), std::string::npos);
    EXPECT_EQ(Status, 0);
}

// Runs a shell command line; Out and Err get what the program wrote.
int Shell(const std::string& CommandLine, std::string& Out, std::string& Err) {
    // Run gets a scratch path from Temp along with the command line; its result is the exit status
    // the tests compare.
    return ShellCommand::Run(CommandLine, Temp("sh"), Out, Err);
}

const std::string Program = DECODEDIALING_PATH;

// A recording of about 30 s: the pipe must be read past the detector's
// 10-second buffers, where it asks again for what it has not consumed.
std::string ThirtySeconds() {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "1234567890";
    Spec.Kinds = "PPPPPPPPPP";
    // Ten pulse digits plus 17 s of trailing silence make the file long enough. The test below
    // requires at least 240000 samples (480000 bytes), which is 30 s at 8000 samples per second,
    // or three of the detector's 80000-sample buffers.
    Spec.Line.TrailMs = 17000;
    std::string Path = Temp("thirty_1234567890_a.raw"), Error;
    EXPECT_TRUE(dialgen::WriteRaw(Path, dialgen::MakeRecording(Spec), Error)) << Error;
    return Path;
}

TEST(DecodeDialingProgram, StandardInputAndPipesGiveTheLogOfTheFile) {
    std::string Path = ThirtySeconds();
    ASSERT_GE(fs::file_size(Path), 2u * 240000) << "30 s or longer";
    std::string FromFile, FromDash, FromDevStdin, Err;
    ASSERT_EQ(Shell(Program + " --cli " + Path, FromFile, Err), 0) << Err;
    EXPECT_NE(FromFile.find(" Dialed Numer = 1234567890\n"), std::string::npos) << FromFile;
    // "-" and /dev/stdin read the same bytes from a pipe, which cannot be sought back, so equal
    // output shows a pipe is decoded as completely as the file.
    EXPECT_EQ(Shell("cat " + Path + " | " + Program + " --cli -", FromDash, Err), 0) << Err;
    EXPECT_EQ(FromDash, FromFile);
    EXPECT_EQ(Shell("cat " + Path + " | " + Program + " --cli /dev/stdin", FromDevStdin, Err), 0)
        << Err;
    EXPECT_EQ(FromDevStdin, FromFile);
    std::remove(Path.c_str());
}

TEST(DecodeDialingProgram, FailuresGiveStatusTwoAMessageAndNoNumber) {
    std::string Out, Err;
    // Text that is no audio, under a name that is no raw one.
    std::string Notes = Temp("notes.wav");
    std::ofstream(Notes) << "these are notes, not a recording\n";
    EXPECT_EQ(Shell(Program + " --cli " + Notes, Out, Err), 2);
    // stderr begins with the same message the window shows, then the path and ": " before the
    // reason.
    EXPECT_EQ(Err.rfind("The file cannot be opened!\n" + Notes + ": ", 0), 0u) << Err;
    EXPECT_EQ(Out, "");

    // A WAV whose data stops before its header says: cut off in a pipe.
    dialgen::RecordingSpec Spec;
    Spec.Digits = "123";
    std::vector<unsigned char> Wav = dialgen::WavBytes(dialgen::MakeRecording(Spec));
    std::string Cut = Temp("cut.wav");
    // Only the first half of the WAV bytes is written, so the data ends before the length its
    // header states.
    std::ofstream(Cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(Wav.data()),
               static_cast<std::streamsize>(Wav.size() / 2));
    EXPECT_EQ(Shell("cat " + Cut + " | " + Program + " --cli -", Out, Err), 2);
    // A pipe is called "standard input" in the message, where a file would be named by its path.
    EXPECT_EQ(Err.rfind("The file cannot be read to its end!\nstandard input: ", 0), 0u) << Err;
    EXPECT_EQ(Out.find("Dialed Numer"), std::string::npos) << Out;
    // With --format number, the failure prints nothing at all on stdout.
    EXPECT_EQ(Shell("cat " + Cut + " | " + Program + " --cli --format number -", Out, Err), 2);
    EXPECT_EQ(Out, "") << "never a number";

    // An odd byte count is decoded, with a warning.
    std::string Odd = Temp("odd.raw");
    // 2001 bytes are 1000 samples plus one byte left over.
    std::vector<unsigned char> Bytes(2001, 0);
    std::ofstream(Odd, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), 2001);
    EXPECT_EQ(Shell(Program + " --cli " + Odd, Out, Err), 0);
    EXPECT_NE(Err.find("warning: " + Odd + ": odd number of bytes: the last byte was ignored"),
              std::string::npos)
        << Err;
    // Each entry is either an option with a value it does not accept or an option that does not
    // exist; each must be refused with status 2 and some text on stderr.
    for (const char* Bad : {"--format xml", "--raw-encoding s24", "--channel x", "--frobnicate"}) {
        EXPECT_EQ(Shell(Program + " --cli " + Bad + " " + Odd, Out, Err), 2) << Bad;
        EXPECT_NE(Err, "") << Bad;
    }
    for (const std::string& P : {Notes, Cut, Odd})
        std::remove(P.c_str());
}

TEST(DecodeDialingProgram, OutputFormatsParseBackToTheLog) {
    std::string Path = std::string(SAMPLES_DIR) + "/mixed_0815_a.raw";
    std::string Text, Json, Csv, Number, Err;
    ASSERT_EQ(Shell(Program + " --cli " + Path, Text, Err), 0);
    ASSERT_EQ(Shell(Program + " --cli --format json " + Path, Json, Err), 0);
    ASSERT_EQ(Shell(Program + " --cli --format=csv " + Path, Csv, Err), 0);
    ASSERT_EQ(Shell(Program + " --cli --format number " + Path, Number, Err), 0);
    EXPECT_EQ(Number, "0815\n");

    // The log's digit lines, rebuilt from each format.
    std::string LogDigits;
    // The text log is the reference; only its digit lines, the ones holding ",  at:", are
    // compared.
    std::istringstream Log(Text);
    for (std::string Line; std::getline(Log, Line);)
        if (Line.find(",  at:") != std::string::npos)
            LogDigits += Line + "\n";
    QJsonParseError Problem{};
    QJsonDocument Document = QJsonDocument::fromJson(QByteArray::fromStdString(Json), &Problem);
    ASSERT_EQ(Problem.error, QJsonParseError::NoError) << Json;
    QJsonObject Root = Document.object();
    EXPECT_EQ(Root["file"].toString().toStdString(), Path);
    EXPECT_EQ(Root["number"].toString().toStdString(), "0815");
    std::string FromJson;
    for (const QJsonValue& D : Root["digits"].toArray()) {
        QJsonObject O = D.toObject();
        // Each JSON digit becomes a log line again: the kind "tone" is DigitLine's true flag, and
        // any other kind is false.
        FromJson += TDetectLogic::DigitLine(O["digit"].toString().toStdString()[0],
                                            static_cast<unsigned>(O["time_ms"].toInt()),
                                            O["kind"].toString() == "tone") +
                    "\n";
    }
    EXPECT_EQ(FromJson, LogDigits);
    std::istringstream Rows(Csv);
    std::string Row, FromCsv;
    // The first row is the header and is checked on its own.
    std::getline(Rows, Row);
    EXPECT_EQ(Row, "digit,time_ms,kind");
    while (std::getline(Rows, Row)) {
        // A is the first comma and B the last. stoul reads the time from just after A and stops at
        // the next comma, and the kind is everything after B.
        size_t A = Row.find(','), B = Row.rfind(',');
        FromCsv +=
            TDetectLogic::DigitLine(Row[0], static_cast<unsigned>(std::stoul(Row.substr(A + 1))),
                                    Row.substr(B + 1) == "tone") +
            "\n";
    }
    EXPECT_EQ(FromCsv, LogDigits);
}

TEST(DecodeDialingProgram, WavFlacAndNoPulse) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "5#73";
    Spec.Kinds = "TTPP";
    Spec.Tone.ToneMs = 150;
    Spec.Tone.PauseMs = 300;
    std::string Raw = Temp("mixed_5#73_a.raw"), Error;
    ASSERT_TRUE(dialgen::WriteRaw(Raw, dialgen::MakeRecording(Spec), Error));
    std::string Wav = Temp("mixed.wav");
    // The same synthesized recording is written once as raw and once as WAV, so both files must
    // decode alike.
    ASSERT_TRUE(dialgen::WriteRecording(Wav, dialgen::MakeRecording(Spec), true, Error));
    std::string Out, Err;
    for (const std::string& Path : {Raw, Wav}) {
        // The single quotes make the shell pass the path as one word, whatever characters it
        // holds.
        EXPECT_EQ(Shell(Program + " --cli --format number '" + Path + "'", Out, Err), 0) << Err;
        EXPECT_EQ(Out, "5#73\n") << Path;
        // --no-pulse keeps only the tone digits: of "TTPP", that is the first two, "5#".
        EXPECT_EQ(Shell(Program + " --cli --no-pulse --format number '" + Path + "'", Out, Err), 0);
        EXPECT_EQ(Out, "5#\n") << Path;
    }
    std::remove(Raw.c_str());
    std::remove(Wav.c_str());
}

// A one-pulse digit in doubt ('!' in the log) is a key all the same: the
// number writes it '?', never drops it.
TEST(DecodeDialingProgram, NumberKeepsADoubtfulOnePulseDigitAsQuestionMark) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "0123";
    Spec.Kinds = "TPTP";
    Spec.Tone.ToneMs = 150;
    Spec.Tone.PauseMs = 300;
    std::string Raw = Temp("mixed_0123_a.raw"), Error;
    ASSERT_TRUE(dialgen::WriteRaw(Raw, dialgen::MakeRecording(Spec), Error));
    std::string Out, Err;
    ASSERT_EQ(Shell(Program + " --cli '" + Raw + "'", Out, Err), 0) << Err;
    // In "0123" with kinds "TPTP", the '1' is the pulse digit. This assert makes sure the doubt
    // really occurs, or the '?' checks below would test nothing.
    ASSERT_NE(Out.find("!,  at:"), std::string::npos) << Out;
    EXPECT_EQ(Shell(Program + " --cli --format number '" + Raw + "'", Out, Err), 0) << Err;
    EXPECT_EQ(Out, "0?23\n");
    EXPECT_EQ(Shell(Program + " --cli --format json '" + Raw + "'", Out, Err), 0) << Err;
    EXPECT_NE(Out.find("\"number\": \"0?23\""), std::string::npos) << Out;
    std::remove(Raw.c_str());
}

// Quiet tones (-30 dBFS) and the fourth column: only wide reception hears them.
TEST(DecodeDialingProgram, WideHearsQuietTonesAndKeysAToD) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "1A9D";
    Spec.Tone.LowLevelDb = -30;
    Spec.Tone.HighLevelDb = -30;
    std::string Raw = Temp("quiet_1A9D_a.raw"), Error;
    ASSERT_TRUE(dialgen::WriteRaw(Raw, dialgen::MakeRecording(Spec), Error));
    std::string Out, Err;
    EXPECT_EQ(Shell(Program + " --cli --format number '" + Raw + "'", Out, Err), 0) << Err;
    // Without --wide, none of the quiet digits is heard and the number line is empty.
    EXPECT_EQ(Out, "\n");
    EXPECT_EQ(Shell(Program + " --cli --wide --format number '" + Raw + "'", Out, Err), 0) << Err;
    EXPECT_EQ(Out, "1A9D\n");
    EXPECT_EQ(Shell(Program + " --help", Out, Err), 0);
    EXPECT_NE(Out.find("--wide"), std::string::npos);
    std::remove(Raw.c_str());
}

TEST(DetectForm, UnknownFormatsAndReadErrorsAreToldWithTheSpecifiedTextFirst) {
    Answers A;
    A.File = Temp("notes.wav");
    std::ofstream(A.File) << "no recording\n";
    TDetectForm Form;
    Form.open1Click();
    EXPECT_EQ(A.Messages, (std::vector<std::string>{"The file cannot be opened!"}));
    // The message box text is the fixed message; the detail kept beside it starts with the path
    // and then the reason.
    EXPECT_EQ(TMessageBox::LastDetailForTests().rfind(A.File + ": neither an audio format", 0), 0u)
        << TMessageBox::LastDetailForTests();
    EXPECT_FALSE(Form.GetLogic().IsDetecting());

    // A WAV cut short, arriving through a named pipe.
    dialgen::RecordingSpec Spec;
    Spec.Digits = "12";
    std::vector<unsigned char> Wav = dialgen::WavBytes(dialgen::MakeRecording(Spec));
    std::remove(A.File.c_str());
    // The text file is replaced by a FIFO at the same path.
    ASSERT_EQ(::mkfifo(A.File.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other side opens too. So the writer runs on its own thread
    // while the form opens the read side on this one. The writer sends all but the last 1000 bytes
    // and closes, which cuts the WAV data short.
    std::thread Writer([&] {
        std::ofstream(A.File, std::ios::binary)
            .write(reinterpret_cast<const char*>(Wav.data()),
                   static_cast<std::streamsize>(Wav.size() - 1000));
    });
    A.Messages.clear();
    Form.open1Click();
    ASSERT_TRUE(WaitWhileDetecting(Form));
    EXPECT_EQ(A.Messages, (std::vector<std::string>{"The file cannot be read to its end!"}));
    EXPECT_TRUE(Form.GetLogic().ReadFailed());
    EXPECT_EQ(LogOf(Form).find("Dialed Numer"), std::string::npos) << LogOf(Form);
    // The join comes after the form has read the pipe to its end, and the writer closed its side
    // before that could happen.
    Writer.join();
    std::remove(A.File.c_str());
}

// Sends a drag of Files onto Target and drops them; true when accepted.
bool DropFiles(QWidget& Target, const std::vector<std::string>& Files) {
    QMimeData Data;
    QList<QUrl> Urls;
    for (const std::string& F : Files)
        Urls << QUrl::fromLocalFile(QString::fromStdString(F));
    Data.setUrls(Urls);
    QDragEnterEvent Enter(QPoint(20, 20), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Target, &Enter);
    // A refused drag-enter means no drop is sent, as with a real drag.
    if (!Enter.isAccepted())
        return false;
    // Both events are sent synchronously, so the form has handled each one by the time sendEvent
    // returns.
    QDropEvent Drop(QPointF(20, 20), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Target, &Drop);
    return Drop.isAccepted();
}

TEST(DetectForm, CtrlODropsScrollingLogAndHelpAsWritten) {
    Answers A;
    TDetectForm Form;
    TDetectLogic& Logic = Form.GetLogic();
    EXPECT_EQ(Form.findChild<QAction*>("open1")->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(Form.GetMemo()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(Form.GetMemo()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    std::string Path = std::string(SAMPLES_DIR) + "/mixed_0815_a.raw";
    // A drop starts the run at once, with no open dialog.
    ASSERT_TRUE(DropFiles(Form, {Path}));
    EXPECT_TRUE(Logic.IsDetecting());
    EXPECT_FALSE(DropFiles(Form, {Path})) << "no drop during a run";
    ASSERT_TRUE(WaitWhileDetecting(Form));
    EXPECT_NE(LogOf(Form).find(" Dialed Numer = 0815"), std::string::npos);
    EXPECT_EQ(TOpenDialog::ExecuteCountForTests(), 0) << "no dialog for a drop";
}

TEST(DetectForm, CaptionNamesTheRecordingOpened) {
    Answers A;
    TDetectForm Form;
    EXPECT_EQ(Form.windowTitle().toStdString(), "Digit Detector");
    A.File = WriteRecording("caption_12_a.raw", "12", "T");
    Form.open1Click();
    ASSERT_TRUE(WaitWhileDetecting(Form));
    const std::string Named = fs::path(A.File).filename().string() + " \u2014 Digit Detector";
    EXPECT_EQ(Form.windowTitle().toStdString(), Named);
    std::remove(A.File.c_str());
    // A failed open leaves the caption naming the last good recording.
    A.File = Temp("missing.raw");
    Form.open1Click();
    EXPECT_EQ(Form.windowTitle().toStdString(), Named) << "the log still shows that recording";
}

// Quiet tones (-30 dBFS) and the fourth column: only wide reception hears
// them; the choice holds for the runs after it, never for one going on.
TEST(DetectForm, ReceptionChosenInTheMenuIsTheDetectors) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "1A9D";
    Spec.Tone.LowLevelDb = -30;
    Spec.Tone.HighLevelDb = -30;
    const std::string Path = Temp("quiet_1A9D_a.raw");
    std::string Error;
    ASSERT_TRUE(dialgen::WriteRaw(Path, dialgen::MakeRecording(Spec), Error)) << Error;
    TDetectForm Form;
    auto* Menu = Form.findChild<QMenu*>("Reception1");
    auto* Classic = Form.findChild<QAction*>("Classic1");
    auto* Wide = Form.findChild<QAction*>("Wide1");
    ASSERT_TRUE(Menu && Classic && Wide);
    TDetectLogic& Logic = Form.GetLogic();
    EXPECT_TRUE(Classic->isChecked());
    EXPECT_EQ(Logic.DigitDetector1->GetReception(), rcClassic);
    struct TCase {
        QAction* Choice;
        TReception Reception;
        const char* Number;
    };
    for (const TCase& C : {TCase{Wide, rcWide, "1A9D"}, TCase{Classic, rcClassic, ""}}) {
        // aboutToShow is emitted by hand so the form updates the actions' enabled state, as
        // happens when the menu opens.
        emit Menu->aboutToShow();
        ASSERT_TRUE(C.Choice->isEnabled());
        C.Choice->trigger();
        EXPECT_EQ(Logic.DigitDetector1->GetReception(), C.Reception);
        Form.OpenFile(Path);
        ASSERT_TRUE(Logic.IsDetecting());
        emit Menu->aboutToShow();
        EXPECT_FALSE(Wide->isEnabled() || Classic->isEnabled()) << "not during a run";
        (C.Choice == Wide ? Classic : Wide)->trigger();
        EXPECT_EQ(Logic.DigitDetector1->GetReception(), C.Reception);
        ASSERT_TRUE(WaitWhileDetecting(Form));
        // Classic reception hears none of the quiet digits, so its number is empty; wide reception
        // hears all four.
        EXPECT_EQ(Logic.GetDialedNumber(), C.Number);
        // The checked action still shows the choice that applied to the run.
        EXPECT_TRUE(C.Choice->isChecked());
    }
    std::remove(Path.c_str());
}

TEST(Help, ShowsTheTextAsWrittenInAFixedPitchFont) {
    TApplication& App = TApplication::Instance();
    App.SetHelpFile("DigitDetector.hlp");
    App.RegisterHelpText("DigitDetector.hlp", "Title\n  a     b\n");
    bool Seen = false;
    // The timer can fire only once an event loop runs, which happens inside HelpCommand while the
    // help window is up. The callback checks the visible window that holds a QTextBrowser and
    // closes it so HelpCommand can return. Seen stays false if that window never appeared.
    QTimer::singleShot(0, [&Seen] {
        for (QWidget* W : QApplication::topLevelWidgets())
            if (auto* Browser = W->findChild<QTextBrowser*>(); Browser && W->isVisible()) {
                Seen = true;
                EXPECT_EQ(Browser->toPlainText().toStdString(), "Title\n  a     b\n");
                EXPECT_TRUE(QFontInfo(Browser->font()).fixedPitch());
                EXPECT_EQ(Browser->lineWrapMode(), QTextEdit::NoWrap);
                W->close();
            }
    });
    EXPECT_TRUE(App.HelpCommand(TApplication::HELP_CONTENTS, 0));
    EXPECT_TRUE(Seen);
}

// Qt's own file dialog with a recording of 120 KiB, whose size and type
// ("Panasonic raw image" where the MIME data knows .raw) are the longest.
TEST(OpenDialog, DetailColumnsAreWideEnoughForWhatTheyShow) {
    const fs::path Folder = Temp("dialog");
    fs::create_directories(Folder);
    std::ofstream(Folder / "pulse_4711_a.raw", std::ios::binary)
        .write(std::vector<char>(120 * 1024 + 17).data(), 120 * 1024 + 17);
    QFileDialog Dialog(nullptr, "Open", QString::fromStdString(Folder.string()));
    // This is Qt's own dialog, not the platform's, so its tree view can be found and measured.
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setViewMode(QFileDialog::Detail);
    // Column widths are set up before the dialog is shown and before the folder's rows arrive.
    TOpenDialog::FitColumnsToContents(Dialog);
    Dialog.resize(500, 300);
    Dialog.show();
    auto* Details = Dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(Details, nullptr);
    QElapsedTimer Timer;
    Timer.start();
    // The folder's contents arrive asynchronously, so this waits up to 30 s for the row.
    while (Details->model()->rowCount(Details->rootIndex()) == 0 && Timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(Details->model()->rowCount(Details->rootIndex()), 1);
    // The items are laid out again so the header sizes reflect the row before anything is
    // measured.
    Details->doItemsLayout();
    QApplication::processEvents();
    // Columns 1 to 3 of the detail view hold the file's size, type and date.
    for (int Column : {1, 2, 3}) {
        const QModelIndex Cell = Details->model()->index(0, Column, Details->rootIndex());
        const QString Text = Cell.data().toString();
        EXPECT_GE(Details->header()->sectionSize(Column),
                  Details->fontMetrics().horizontalAdvance(Text))
            << Text.toStdString();
        QStyleOptionViewItem Option;
        Option.initFrom(Details);
        // The delegate's size hint includes padding beyond the bare text, so both widths are
        // checked.
        EXPECT_GE(Details->header()->sectionSize(Column),
                  Details->itemDelegateForIndex(Cell)->sizeHint(Option, Cell).width())
            << Text.toStdString();
    }
    Dialog.close();
    fs::remove_all(Folder);
}

// Runs the program with a watchdog: a run that waited for a person would be
// killed (status 124) instead of hanging the test.
struct TUnattendedRun {
    int Status = -1;
    std::string Err;
};

TUnattendedRun RunUnattended(const char* Program, const std::string& Arguments,
                             const std::string& ErrFile) {
    // timeout sends a stop signal after 180 s and a kill 10 s later. stdin is /dev/null so any
    // read for input ends at once, stdout is thrown away, and stderr goes to ErrFile.
    std::string Command = std::string("timeout -k 10 180 ") + Program + " " + Arguments +
                          " </dev/null >/dev/null 2>" + ErrFile;
    int Raw = std::system(Command.c_str());
    TUnattendedRun Run;
    // Status holds the exit code, including timeout's own code when timeout stopped the run.
    Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    std::ifstream In(ErrFile);
    Run.Err.assign((std::istreambuf_iterator<char>(In)), {});
    std::remove(ErrFile.c_str());
    return Run;
}

TEST(DecodeDialingProgram, ScreenshotNeverWaitsForAPerson) {
    const std::string Png = Temp("shot.png");
    const std::string Sample = std::string(SAMPLES_DIR) + "/mixed_0815_a.raw";
    struct Case {
        std::string Arguments;
        int Status;
        std::string Err; // part of stderr, if any is expected
        bool Written;
    } Cases[] = {
        {Png + " " + Temp("missing.raw"), 2, "The file cannot be opened!", false},
        {Temp("no-such-folder") + "/shot.png " + Sample, 2, "cannot write", false},
        {Png + " " + Sample, 0, "", true},
    };
    for (const Case& C : Cases) {
        // Removing the PNG before each case means its presence afterwards comes from that run
        // alone.
        std::remove(Png.c_str());
        TUnattendedRun Run =
            RunUnattended(DECODEDIALING_PATH, "--screenshot " + C.Arguments, Temp("err.txt"));
        EXPECT_EQ(Run.Status, C.Status) << C.Arguments;
        // An empty Err means no text is checked, not that stderr must be empty.
        if (!C.Err.empty()) {
            EXPECT_NE(Run.Err.find(C.Err), std::string::npos) << C.Arguments << ": " << Run.Err;
        }
        EXPECT_EQ(fs::exists(Png), C.Written) << C.Arguments;
    }
    std::remove(Png.c_str());
}

} // namespace

TEST(DecodeDialingProgram, CommandLineLoadsNoQtAndTheWindowPartStarts) {
    std::string Out, Err;
    // ldd lists the shared libraries the program loads. None of Qt's libraries may be among them,
    // so --cli runs without Qt.
    ASSERT_EQ(Shell("ldd " + Program, Out, Err), 0) << Err;
    EXPECT_EQ(Out.find("libQt"), std::string::npos) << Out;
    // A window is the window part's: the launcher hands it the arguments.
    std::string Png = Temp("window.png");
    // The offscreen platform lets the window part draw without a display.
    EXPECT_EQ(Shell("QT_QPA_PLATFORM=offscreen " + Program + " --screenshot " + Png + " " +
                        SAMPLES_DIR + "/mixed_0815_a.raw",
                    Out, Err),
              0)
        << Err;
    // A PNG that loads with a nonzero width shows the screenshot was really written.
    EXPECT_TRUE(QImage(QString::fromStdString(Png)).width() > 0);
    std::remove(Png.c_str());
    // With one argument too few, the launcher refuses before any window is made.
    EXPECT_EQ(Shell(Program + " --screenshot " + Png, Out, Err), 2) << "checked by the launcher";
    EXPECT_NE(Err.find("--screenshot needs the PNG to write and one recording"), std::string::npos)
        << Err;
}

namespace {

// A command line of the program, what it must exit with, and a text its
// standard error (or, with Out set, its standard output) must hold.
struct TCommandCase {
    std::string Arguments;
    int Status;
    std::string Expected;
    bool Out = false;
};

// Runs each case and checks its exit status, then checks that the expected text appears in stdout
// when Out is set and in stderr otherwise. Only a substring is checked.
void ExpectCommands(const std::string& Program, const std::vector<TCommandCase>& Cases) {
    for (const TCommandCase& Case : Cases) {
        std::string Out, Err;
        // A line of its own ("env ... PROGRAM ...") or the program's arguments.
        const std::string Line =
            Case.Arguments.rfind("env ", 0) == 0 ? Case.Arguments : Program + " " + Case.Arguments;
        EXPECT_EQ(Shell(Line, Out, Err), Case.Status) << Case.Arguments;
        EXPECT_NE((Case.Out ? Out : Err).find(Case.Expected), std::string::npos)
            << Case.Arguments << "\nout: " << Out << "\nerr: " << Err;
    }
}

} // namespace

TEST(DecodeDialingProgram, TakesOptionsInAnyOrderAndSaysWhyItRefuses) {
    const std::string File = std::string(SAMPLES_DIR) + "/pulse_4711_a.raw";
    // Unsetting every display variable leaves the window part nowhere to show itself.
    const std::string NoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    // A zero-byte file is decoded with status 0 and a warning, not refused.
    const std::string Empty = WriteBytes("empty.raw", {});
    ExpectCommands(
        Program,
        {
            {"--wide --cli " + File, 0, " Dialed Numer = 4711", true},
            {File + " --format=number --cli", 0, "4711\n", true},
            {"--cli --version", 0, "decodedialing (Orvane Suite)", true},
            {"--cli " + File + " --help", 0, "Usage: decodedialing", true},
            {"--screenshot x.png --plot y.png " + File, 2,
             "decodedialing: --screenshot takes a PNG and a recording, not --plot"},
            {"--screenshot x.png", 2, "decodedialing: --screenshot needs the PNG to write"},
            {"--screenshot x.png --cli " + File, 2, "choose one"},
            {"--bogus", 2, "decodedialing: --bogus is no option of the window"},
            {File + " " + File, 2, "decodedialing: the window opens one recording, not 2"},
            {"--cli --plot - " + File, 2,
             "decodedialing: --plot writes a .png or .svg file, not '-'"},
            {"--cli --plot out.jpg " + File, 2, "not 'out.jpg'"},
            {"--cli --channel 0 " + File, 2, "--channel must be a whole number from 1 to 256"},
            {"--cli --details " + File, 0,
             "decodedialing: warning: --details adds each digit's detail to --format json or "
             "csv, not to text"},
            {"--cli --device", 2, "decodedialing: --device needs a value"},
            {"--cli " + Empty, 0,
             "decodedialing: warning: " + Empty + ": the recording holds no audio"},
            {NoDisplay + Program + " " + File, 2,
             "decodedialing: no display found to show the window on"},
        });
    // The log does not change with the order of the options.
    std::string Before, After, Err;
    // The same options in two orders, with the file in a different place, must print the same CSV.
    ASSERT_EQ(Shell(Program + " --cli --wide --format csv " + File, Before, Err), 0);
    ASSERT_EQ(Shell(Program + " --format csv " + File + " --wide --cli", After, Err), 0);
    EXPECT_EQ(Before, After);
}
