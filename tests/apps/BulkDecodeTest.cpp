/*
 * Tests the batch digit detector at three levels, using recordings that dialgen synthesises into a
 * folder made once per test process. The batch logic is driven directly with a recording display
 * that logs every line, answers every question with Yes and never waits. The Qt window is checked
 * through the object names of its child widgets and through images grabbed from its view. The
 * command-line program is run through the shell and judged by its exit status (0 all matched, 1 a
 * mismatch or a name without a dialled number, 2 unreadable input or a refused option) and by its
 * exact stdout and stderr. Tests of running batches poll with PumpWhile until the logic stops
 * running.
 */
#include "DialSynth.h"
#include "ShellCommand.h"
#include "Unit1.h"

#include "qt/MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A widget of the form by the name its form description gives it.
template <class TWidget> TWidget* Child(QWidget& Form, const char* Name) {
    // A name the form lacks fails the test with that name in the message, and the null pointer is
    // still returned to the caller.
    TWidget* Found = Form.findChild<TWidget*>(Name);
    EXPECT_NE(Found, nullptr) << Name;
    return Found;
}

// A display that records the log and answers every question with Yes.
class TRecordingDisplay : public TBatchDisplay {
public:
    // Lines holds every AddLine in order and is emptied by ClearLog; Messages holds every
    // ShowMessage text.
    std::vector<std::string> Lines, Messages;
    // SetPosition keeps Scroll within 0..ScrollMax, and a negative maximum counts as 0: after
    // SetScrollMax(-5), SetScrollPosition(10) gives clamp(10, 0, 0) = 0. ScrollMax starts at 3000.
    int Beeps = 0, Scroll = 0, ScrollMax = 3000;
    // The last SetControls arguments, in order, which the tests read to see whether the batch left
    // the form idle.
    bool Open = true, StopOn = false, Steps = false;
    void AddLine(const std::string& L) override { Lines.push_back(L); }
    void ClearLog() override { Lines.clear(); }
    void SetDialed(const std::string&) override {}
    void SetDetected(const std::string&) override {}
    void ShowDigit(const std::string&, const std::string&, const std::string&) override {}
    int GetScrollPosition() override { return Scroll; }
    void SetScrollPosition(int P) override { Scroll = std::clamp(P, 0, std::max(0, ScrollMax)); }
    void SetScrollMax(int M) override { ScrollMax = M; }
    void UpdateViewRange() override {}
    void Repaint() override {}
    void Beep() override { ++Beeps; }
    void ShowMessage(const std::string& T) override { Messages.push_back(T); }
    // Confirm always says Yes and ConfirmEachStep always says No, so no batch stops to ask.
    bool Confirm(const std::string&, const std::string&) override { return true; }
    void SetControls(bool O, bool S, bool St) override { Open = O, StopOn = S, Steps = St; }
    bool ConfirmEachStep() override { return false; }
};

std::string Folder() {
    // Built once, on the first call. The process id in the name keeps test processes that run at
    // the same time out of each other's files, and create_directories accepts a folder that
    // already exists.
    static std::string Path = [] {
        fs::path P = fs::temp_directory_path() / ("bulkdecode_test_" + std::to_string(::getpid()));
        fs::create_directories(P);
        return P.string();
    }();
    return Path;
}

// Writes a recording of Digits (kinds per digit) under Name.
std::string Write(const std::string& Name, const std::string& Digits, const std::string& Kinds) {
    // Every tone digit sounds for 150 ms followed by a 300 ms pause. A failed write is reported
    // with its Error text, but the path is returned anyway.
    dialgen::RecordingSpec Spec;
    Spec.Digits = Digits;
    Spec.Kinds = Kinds;
    Spec.Tone.ToneMs = 150;
    Spec.Tone.PauseMs = 300;
    std::string Path = Folder() + "/" + Name, Error;
    EXPECT_TRUE(dialgen::WriteRaw(Path, dialgen::MakeRecording(Spec), Error)) << Error;
    return Path;
}

// Returns true once Busy() turns false, or false after 60000 ms. Each round handles Qt events for
// at most 10 ms and then calls CheckSynchronize(1), so work handed back from a worker gets a
// chance to finish.
bool PumpWhile(const std::function<bool()>& Busy) {
    QElapsedTimer Timer;
    Timer.start();
    while (Busy()) {
        if (Timer.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        CheckSynchronize(1);
    }
    return true;
}

// The cases below show the rule. The record name is the file name without its last extension
// ("v1.2_77_x.raw" gives "v1.2_77_x"). The digits are the text between the last two underscores:
// "my_call_0815_take2" gives "0815". With fewer than two underscores, or nothing between them
// ("a__b"), the digits are empty.
TEST(BatchLogic, ParseRecordNameTakesTheLastTwoUnderscoresOfTheOwnName) {
    struct Case {
        const char* Path;
        const char* Record;
        const char* Digits;
    };
    const Case Cases[] = {
        {"/rec/Pulse_Test/rec_123_a.raw", "rec_123_a", "123"},
        {"call.raw", "call", ""},
        {"/a_b/c_d/one_underscore.raw", "one_underscore", ""},
        {"/x/rec_42_b", "rec_42_b", "42"},
        {"my_call_0815_take2.raw", "my_call_0815_take2", "0815"},
        {"_5_.raw", "_5_", "5"},
        {"a__b.raw", "a__b", ""},
        {"v1.2_77_x.raw", "v1.2_77_x", "77"},
    };
    for (const Case& C : Cases) {
        std::string Record, Digits;
        TBatchLogic::ParseRecordName(C.Path, Record, Digits);
        EXPECT_EQ(Record, C.Record) << C.Path;
        EXPECT_EQ(Digits, C.Digits) << C.Path;
    }
}

// A recording of 200000 samples is handed out in buffers of 85000..89999 samples. For example,
// buffers at 0 and about 87000 are followed by a third at about 174000, cut to the remaining 26000
// or so and marked Last. The loop therefore ends within three calls.
TEST(BatchLogic, SupplyDrawsLengthsAndCutsTheLastBuffer) {
    TRecordingDisplay Display;
    TBatchLogic Logic(nullptr, &Display);
    Logic.SampleCount = 200000;
    int Position = 0;
    for (int Call = 0; Call < 10; ++Call) {
        short* Buffer = nullptr;
        int Length = 0;
        bool Last = false;
        Logic.DigitDetector1DoSupplyBuffer(nullptr, Buffer, Length, Last, Position);
        // Each buffer points into the logic's own sample array at the position the detector asked
        // for.
        EXPECT_EQ(Buffer, Logic.Samples + Position);
        if (Last) {
            EXPECT_EQ(Position + Length, 200000) << "cut to end at the sample count";
            break;
        }
        EXPECT_GE(Length, 85000);
        EXPECT_LE(Length, 89999);
        Position += Length;
    }
    // Every entry of the log is "position , drawn length ;   ", uncut.
    std::string Log = Logic.SupplyLog;
    size_t Entries = 0;
    // Counts the non-overlapping entry ends " ;   " (5 characters), starting each search past the
    // previous match.
    for (size_t At = 0; (At = Log.find(" ;   ", At)) != std::string::npos; At += 5)
        ++Entries;
    // Three entries mean the cut third buffer is logged as well.
    EXPECT_EQ(Entries, 3u);
    // The search starts 6 characters before the end, which skips the final " ;   ". It then finds
    // the last " , ", and stoi reads the length up to the next space. That value is at least 85000
    // even though the buffer handed out was cut.
    int LastDrawn = std::stoi(Log.substr(Log.rfind(" , ", Log.size() - 6) + 3));
    EXPECT_GE(LastDrawn, 85000) << "the uncut length is logged";
}

TEST(BatchLogic, DotAndDoubtNeverCountAsDetected) {
    TRecordingDisplay Display;
    TBatchLogic Logic(nullptr, &Display);
    // '.' and '!' reported as digits are dropped, so "1.!2" leaves "12".
    for (char Digit : std::string("1.!2"))
        Logic.DigitDetector1DigitDetected(nullptr, Digit, 100, true);
    EXPECT_EQ(Logic.DetectedDigits, "12");
}

TEST(BatchLogic, BatchLogsMatchesAndMismatchBlocksInEitherMode) {
    std::string A = Write("first_4711_a.raw", "4711", "P");
    std::string B = Write("second_999_b.raw", "123", "T"); // dialled 999, sounds 123
    std::string C = Write("third_#5_c.raw", "#5", "T");
    std::vector<std::vector<std::string>> Logs;
    for (bool Blocking : {false, true}) {
        TRecordingDisplay Display;
        TBatchLogic Logic(nullptr, &Display);
        Logic.SetBlocking(Blocking);
        Logic.RunBatch({A, B, C});
        ASSERT_TRUE(PumpWhile([&] { return Logic.IsRunning(); }));
        ASSERT_EQ(Display.Lines.size(), 10u);
        EXPECT_EQ(Display.Lines[0], "first_4711_a");
        EXPECT_EQ(Display.Lines[1], "_______________");
        EXPECT_EQ(Display.Lines[2], B);
        EXPECT_EQ(Display.Lines[3], "second_999_b");
        EXPECT_EQ(Display.Lines[4], " ?? 123");
        // The supply log line is only checked by its prefix, then overwritten before the logs of
        // the two modes are compared, so its lengths don't take part in that comparison.
        EXPECT_EQ(Display.Lines[5].rfind(" Length 0 , ", 0), 0u) << Display.Lines[5];
        EXPECT_EQ(Display.Lines[6], "***************");
        EXPECT_EQ(Display.Lines[7], "third_#5_c");
        EXPECT_EQ(Display.Lines[8], "-------------------");
        EXPECT_EQ(Display.Lines[9], "        End        ");
        // One beep, for the single mismatch.
        EXPECT_EQ(Display.Beeps, 1);
        EXPECT_TRUE(Logic.AnyMismatch());
        // Idle after a batch means Open is enabled, Stop is disabled and stepping is enabled.
        EXPECT_TRUE(Display.Open && !Display.StopOn && Display.Steps) << "idle, stepping enabled";
        Display.Lines[5] = "(supply log)";
        Logs.push_back(Display.Lines);
    }
    EXPECT_EQ(Logs[0], Logs[1]) << "blocking and non-blocking give the same log";
}

TEST(BatchLogic, StopDuringTheFirstRecordingCompletesTheBatchWithIt) {
    std::string A = Write("long_1234567890_a.raw", "1234567890", "P");
    std::string B = Write("other_12_b.raw", "12", "T");
    TRecordingDisplay Display;
    TBatchLogic Logic(nullptr, &Display);
    // Non-blocking: RunBatch returns while the first recording is still being decoded, so Stop
    // arrives during that recording.
    Logic.RunBatch({A, B, B});
    Logic.Stop();
    ASSERT_TRUE(PumpWhile([&] { return Logic.IsRunning(); }));
    ASSERT_GE(Display.Lines.size(), 3u);
    EXPECT_EQ(Display.Lines[Display.Lines.size() - 2], "-------------------");
    EXPECT_EQ(Display.Lines.back(), "        End        ");
    for (const std::string& Line : Display.Lines)
        EXPECT_EQ(Line.find("other_12_b"), std::string::npos) << "the other files are not loaded";
}

TEST(BatchLogic, UnopenableFileStopsTheBatchAndReturnsToIdle) {
    TRecordingDisplay Display;
    TBatchLogic Logic(nullptr, &Display);
    std::string Missing = Folder() + "/missing_1_a.raw";
    // The open failure happens inside RunBatch, so the batch is already over when the call
    // returns, with no pumping needed.
    Logic.RunBatch({Missing});
    EXPECT_FALSE(Logic.IsRunning());
    EXPECT_TRUE(Logic.OpenFailed());
    // One message only. Note the two spaces after the colon.
    EXPECT_EQ(Display.Messages, (std::vector<std::string>{"Can not open file :  " + Missing}));
    EXPECT_TRUE(Display.Open);
    EXPECT_FALSE(Display.StopOn);
}

TEST(BatchLogic, SteppingFindsThePulsesAndDigitsThatWereDialled) {
    std::string A = Write("steps_408_a.raw", "408", "P");
    TRecordingDisplay Display;
    TBatchLogic Logic(nullptr, &Display);
    // In blocking mode RunBatch decodes before returning, so stepping can start right away.
    Logic.SetBlocking(true);
    Logic.RunBatch({A});
    ASSERT_FALSE(Logic.IsRunning());

    // The first click of the 4 lies at 500 ms (4000 samples).
    ASSERT_TRUE(Logic.StepPulse(TBatchLogic::FirstPulse));
    // At 8000 samples per second, 500 ms is 4000 samples, allowed to be 60 samples off.
    EXPECT_NEAR(Logic.CursorPosition, 4000, 60);
    int Previous = Logic.StepEnd;
    ASSERT_TRUE(Logic.StepPulse(TBatchLogic::NextPulse));
    EXPECT_GT(Logic.StepBegin, Previous - 1);
    // About 100 ms (800 samples) after the first click, which is ten pulses per second.
    EXPECT_NEAR(Logic.CursorPosition, 4800, 80) << "the next main click";

    Display.Scroll = 0;
    Logic.ViewMoved = true;
    ASSERT_TRUE(Logic.NextDigit());
    // The digit 4 is four pulses, and the 0 that follows counts ten.
    EXPECT_EQ(Logic.PulseCount, 4);
    ASSERT_TRUE(Logic.NextDigit());
    EXPECT_EQ(Logic.PulseCount, 10);

    Logic.AllPulseDigits();
    std::string Digits;
    // AllPulseDigits separates digits with '-' and ' ', which are stripped here before comparing
    // with the dialled 408.
    for (char D : Logic.DetectedDigits)
        if (D != '-' && D != ' ')
            Digits += D;
    EXPECT_EQ(Digits, "408");

    Logic.AllToneDigits();
    // A recording of pulses only holds no tones, and the result is a single blank.
    EXPECT_EQ(Logic.DetectedDigits, " ") << "no tones: one blank";

    // A selection limits the search, and an exhausted one stops.
    Logic.SelectionStart = 100;
    Logic.SelectionEnd = 3000;
    Logic.ViewMoved = true;
    // The selection 100..3000 ends before the first click at about 4000, so no pulse is found
    // there and ViewMoved stays set.
    EXPECT_FALSE(Logic.StepPulse(TBatchLogic::FirstPulse));
    EXPECT_TRUE(Logic.ViewMoved);
}

TEST(BatchLogic, CoefficientTextMustBeANumber) {
    TRecordingDisplay Display;
    TBatchLogic Logic(nullptr, &Display);
    std::string Error;
    // Accepted text is stored in AmplitudeCoef. Empty text and text with trailing characters are
    // refused and leave the stored 3.5 unchanged.
    EXPECT_TRUE(Logic.SetCoefficientText("3.5", Error));
    EXPECT_FLOAT_EQ(Logic.AmplitudeCoef, 3.5f);
    EXPECT_FALSE(Logic.SetCoefficientText("", Error));
    EXPECT_FALSE(Logic.SetCoefficientText("2x", Error));
    EXPECT_EQ(Error, "'2x' is not a valid floating point value");
    EXPECT_FLOAT_EQ(Logic.AmplitudeCoef, 3.5f);
    // Coefficient() gives 1 until Multiply is set; only then does it give the stored value.
    EXPECT_FLOAT_EQ(Logic.Coefficient(), 1.0f) << "Multiply unchecked";
    Logic.Multiply = true;
    EXPECT_FLOAT_EQ(Logic.Coefficient(), 3.5f);
}

// --- The window ------------------------------------------------------------

QImage GrabView(TBulkDecodeForm& Form) {
    // Repaint schedules the drawing and processEvents carries it out, so the grab sees the current
    // state.
    Form.Repaint();
    QApplication::processEvents();
    return Child<QWidget>(Form, "PaintBox1")->grab().toImage();
}

TEST(BulkDecodeForm, OpensAsTheFormDescribesIt) {
    TBulkDecodeForm Form;
    EXPECT_EQ(Form.windowTitle().toStdString(), "Batch Digit Detector");
    EXPECT_EQ(Form.size(), QSize(737, 517));
    EXPECT_EQ(Form.minimumSize(), QSize(737, 517));
    EXPECT_EQ(Child<QComboBox>(Form, "CBReception")->currentText(), "Classic");
    EXPECT_EQ(Form.GetLogic().DigitDetector1->GetReception(), rcClassic);
    EXPECT_EQ(Child<QWidget>(Form, "PaintBox1")->geometry(), QRect(20, 156, 641, 321));
    EXPECT_FALSE(Child<QToolButton>(Form, "BTStop")->isEnabled());
    EXPECT_FALSE(Child<QGroupBox>(Form, "GroupBox1")->isEnabled());
    // The message gives the reason: 3000 samples fit into the view, so there is nothing to scroll.
    EXPECT_FALSE(Child<QScrollBar>(Form, "ScrollBar1")->isEnabled()) << "3000 samples fit the view";
    EXPECT_EQ(Child<QComboBox>(Form, "ComboBox1")->currentText(), "tpLowest");
    EXPECT_TRUE(Form.GetOpenDialog().AllowMultiSelect);
    EXPECT_EQ(Child<QLineEdit>(Form, "EDCoef")->text(), "2.0");
}

// The log and the view take a grown window's room; every other control
// keeps its size and its place beside them.
TEST(BulkDecodeForm, GrowingTheWindowGrowsTheLogAndTheViewOnly) {
    TBulkDecodeForm Form;
    Form.show();
    std::map<QWidget*, QRect> Before;
    for (QWidget* W : Form.findChildren<QWidget*>())
        Before[W] = W->geometry();
    // Grows the window by 400 pixels in width and 300 in height.
    Form.resize(1137, 817);
    QApplication::processEvents();
    ASSERT_EQ(Form.size(), QSize(1137, 817));
    struct TGrowth {
        const char* Name;
        int Width, Height;
    };
    // The log takes 75 of the extra 300 pixels of height and the view takes 225; both take all 400
    // of the extra width.
    for (const TGrowth& G : {TGrowth{"Memo1", 400, 75}, TGrowth{"PaintBox1", 400, 225}}) {
        auto* W = Child<QWidget>(Form, G.Name);
        EXPECT_EQ(W->width(), Before[W].width() + G.Width) << G.Name;
        EXPECT_EQ(W->height(), Before[W].height() + G.Height) << G.Name;
    }
    for (const char* Name :
         {"BTOpen", "BTStop", "CBConfirm", "ComboBox1", "CBReception", "Label3", "CBSignal",
          "GroupBox1", "Button28", "Button23", "SpeedButton9", "SpeedButton12"}) {
        auto* W = Child<QWidget>(Form, Name);
        EXPECT_EQ(W->size(), Before[W].size()) << Name;
    }
    // The run controls keep their size and move right by the full 400 pixels.
    EXPECT_EQ(Child<QWidget>(Form, "BTOpen")->x(), Before[Child<QWidget>(Form, "BTOpen")].x() + 400)
        << "the run controls stay at the right";
    // The status bar stays at the bottom: 817 pixels high means its last row is 816.
    EXPECT_EQ(Child<QWidget>(Form, "StatusBar1")->geometry().bottom(), 816);

    // The view shows as many more samples as it has pixels.
    TBatchLogic& M = Form.GetLogic();
    M.SampleCount = 100000;
    std::fill(M.Samples, M.Samples + M.SampleCount, 0);
    Form.SetScrollMax(M.SampleCount);
    Form.UpdateViewRange();
    QImage View = GrabView(Form);
    // The grown view is 1040 pixels across, so at the default 8 samples per pixel it spans 8320
    // samples.
    EXPECT_EQ(M.ViewEnd - M.ViewStart, static_cast<int>(1040 * M.SamplesPerPixel));
    // x = 1000 lies beyond the view's old width of 641, so the zero line must reach into the grown
    // part.
    EXPECT_EQ(View.pixelColor(1000, View.height() / 2 - 1), QColor(0xC0, 0xC0, 0xC0))
        << "the zero line across the whole view";
}

TEST(BulkDecodeForm, ViewDrawsZeroLineWaveformCursorAndSelection) {
    TBulkDecodeForm Form;
    TBatchLogic& M = Form.GetLogic();
    // At the default 8 samples per pixel and a view starting at 0, sample n is drawn at x = n / 8.
    // So samples 800..879 lie at x = 100..109, and x = 105 falls among them.
    M.SampleCount = 5120;
    for (int N = 0; N < 5120; ++N)
        M.Samples[N] = 0;
    for (int N = 800; N < 880; ++N)
        M.Samples[N] = 20000; // y = 160 - 20000 * 0.0047 = 66
    M.CursorPosition = 2400;  // x = 300
    M.SelectionStart = 4000;  // x = 500
    M.SelectionEnd = 4400;    // x = 550
    QImage View = GrabView(Form);
    // The zero line is drawn at y = 160.
    EXPECT_EQ(View.pixelColor(40, 160), QColor(0xC0, 0xC0, 0xC0)) << "zero line";
    EXPECT_EQ(View.pixelColor(105, 66), QColor(Qt::black)) << "waveform at 160 - s * 0.0047";
    int Cursor = 0;
    for (int Y = 10; Y < 310; ++Y)
        Cursor += View.pixelColor(300, Y) == QColor(Qt::cyan);
    // The cursor is dotted, so only about a third of the 300 rows need to be cyan.
    EXPECT_GE(Cursor, 90) << "the dotted cursor";
    // The pixel next to the cursor has the plain background colour, the same as at x = 20.
    EXPECT_EQ(View.pixelColor(301, 60), View.pixelColor(20, 60)) << "one pixel wide";
    EXPECT_EQ(View.pixelColor(520, 40), QColor(181, 167, 159)) << "selection band";
    EXPECT_NE(View.pixelColor(20, 40), QColor(181, 167, 159));
    // The status bar shows the cursor sample and the selection's length: 4400 - 4000 = 400.
    EXPECT_EQ(Form.StatusText(1), "Sample = 2400");
    EXPECT_EQ(Form.StatusText(0), "Selection = 400");
}

TEST(BulkDecodeForm, MouseSetsTheCursorAndCtrlSelects) {
    TBulkDecodeForm Form;
    TBatchLogic& M = Form.GetLogic();
    Form.PaintBox1MouseDown(100, Qt::NoModifier);
    Form.PaintBox1MouseUp(120, Qt::NoModifier);
    // A plain click sets the cursor where the button is released: 120 * 8 = 960.
    EXPECT_EQ(M.CursorPosition, 960) << "the release places the cursor";
    Form.PaintBox1MouseDown(300, Qt::ControlModifier);
    Form.PaintBox1MouseUp(200, Qt::ControlModifier);
    // A Ctrl drag from x = 300 to x = 200 selects 200 * 8 = 1600 to 300 * 8 = 2400, with the
    // smaller end first.
    EXPECT_EQ(M.SelectionStart, 1600) << "a right-to-left drag is ordered";
    EXPECT_EQ(M.SelectionEnd, 2400);
    EXPECT_TRUE(M.ViewMoved);
    Form.PaintBox1MouseDown(50, Qt::ControlModifier);
    Form.PaintBox1MouseUp(50, Qt::ControlModifier);
    EXPECT_EQ(M.SelectionStart, -1) << "a Ctrl-click without movement removes the selection";
    EXPECT_EQ(M.SelectionEnd, -1);
}

TEST(BulkDecodeForm, BlockingAndPriorityShowWhatTheDetectorTook) {
    TBulkDecodeForm Form;
    Child<QCheckBox>(Form, "CheckBox1")->setChecked(true);
    // setChecked on its own doesn't call the handler in this test, so it is called by hand.
    Form.CheckBox1Click();
    EXPECT_TRUE(Form.GetLogic().DigitDetector1->GetBlocking());
    // While blocking, the priority combo box is disabled.
    EXPECT_FALSE(Child<QComboBox>(Form, "ComboBox1")->isEnabled())
        << "the priority is the worker's";
    Child<QCheckBox>(Form, "CheckBox1")->setChecked(false);
    Form.CheckBox1Click();
    EXPECT_TRUE(Child<QComboBox>(Form, "ComboBox1")->isEnabled());
    // The combo box's index is taken as the detector's priority value.
    Child<QComboBox>(Form, "ComboBox1")->setCurrentIndex(tpIdle);
    Form.ComboBox1Change();
    EXPECT_EQ(Form.GetLogic().DigitDetector1->GetPriority(), tpIdle);
}

TEST(BulkDecodeForm, ZoomingInKeepsTheCursorAtItsPlace) {
    TBulkDecodeForm Form;
    TBatchLogic& M = Form.GetLogic();
    M.SampleCount = 100000;
    // 100000 samples don't fit the view, so the scroll bar becomes enabled.
    Form.SetScrollMax(100000);
    Form.UpdateViewRange();
    ASSERT_TRUE(Child<QScrollBar>(Form, "ScrollBar1")->isEnabled());
    Form.SetScrollPosition(20000);
    Form.Repaint();
    // With the view starting at 20000 at 8 samples per pixel, the cursor sits at (22000 - 20000) /
    // 8 = 250.
    M.CursorPosition = 22000; // x = 250
    double Before = (M.CursorPosition - M.ViewStart) / M.SamplesPerPixel;
    Form.SpeedButton11Click();
    Form.Repaint();
    EXPECT_FLOAT_EQ(M.SamplesPerPixel, 4.0f);
    // Zooming in halves the samples per pixel to 4 and moves the view start so the cursor keeps x
    // = 250: 22000 - 250 * 4 = 21000.
    EXPECT_EQ(M.ViewStart, 21000);
    EXPECT_DOUBLE_EQ((M.CursorPosition - M.ViewStart) / M.SamplesPerPixel, Before);
    Form.SpeedButton12Click();
    Form.SpeedButton9Click();
    // The two buttons pressed together leave AmplitudeScale at 2 and SamplesPerPixel back at 8.
    EXPECT_FLOAT_EQ(M.AmplitudeScale, 2.0f);
    EXPECT_FLOAT_EQ(M.SamplesPerPixel, 8.0f);
}

TEST(BulkDecodeForm, BatchFromTheDialogThenStepping) {
    std::string A = Write("form_55_a.raw", "55", "T");
    std::string B = Write("form_305_b.raw", "305", "P");
    // The open dialog returns true with A and B chosen, without showing itself.
    TOpenDialog::SetAnswerForTests([&](TOpenDialog& Dialog) {
        Dialog.Files = {A, B};
        return true;
    });
    TBulkDecodeForm Form;
    Form.Button25Click();
    // While the batch runs, Stop is enabled and Open is disabled.
    EXPECT_TRUE(Child<QToolButton>(Form, "BTStop")->isEnabled());
    EXPECT_FALSE(Child<QToolButton>(Form, "BTOpen")->isEnabled());
    ASSERT_TRUE(PumpWhile([&] { return Form.GetLogic().IsRunning(); }));
    EXPECT_EQ(Child<QPlainTextEdit>(Form, "Memo1")->toPlainText().toStdString(),
              "form_55_a\nform_305_b\n-------------------\n        End        ");
    EXPECT_TRUE(Child<QGroupBox>(Form, "GroupBox1")->isEnabled());
    // Label13 shows the dialled number of the last recording in the batch.
    EXPECT_EQ(Child<QLabel>(Form, "Label13")->text().toStdString(), "305");
    Form.Button16Click();
    EXPECT_EQ(Child<QLabel>(Form, "Label3")->text().toStdString(), "3");
    EXPECT_EQ(Child<QLabel>(Form, "Label5")->text().toStdString(), "Pulse");
    QImage View = GrabView(Form);
    int Lime = 0;
    for (int Y = 150; Y < 170; ++Y)
        for (int X = 0; X < 640; ++X)
            Lime += View.pixelColor(X, Y) == QColor(0, 255, 0);
    // Counts pure green pixels in rows 150..169 over the first 640 columns; more than 20 means the
    // pulse marks were drawn.
    EXPECT_GT(Lime, 20) << "pulse marks on the grid";

    // Cancelling the dialog clears the log and moves the view to the start.
    TOpenDialog::SetAnswerForTests([](TOpenDialog&) { return false; });
    Form.Button25Click();
    EXPECT_TRUE(Child<QPlainTextEdit>(Form, "Memo1")->toPlainText().isEmpty());
    EXPECT_EQ(Form.GetLogic().CursorPosition, 0);
    // Clears the hook so later forms get no canned answer.
    TOpenDialog::SetAnswerForTests(nullptr);
}

// Quiet tones (-30 dBFS) and the fourth column: a batch in wide reception
// hears what classic misses. The choice holds for the batches after it,
// never for one going on.
TEST(BulkDecodeForm, ReceptionChosenIsTheBatchsDetectors) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "1A9D";
    // Both tone levels at -30 dBFS.
    Spec.Tone.LowLevelDb = -30;
    Spec.Tone.HighLevelDb = -30;
    const std::string Path = Folder() + "/quiet_1A9D_a.raw";
    std::string Error;
    ASSERT_TRUE(dialgen::WriteRaw(Path, dialgen::MakeRecording(Spec), Error)) << Error;
    TBulkDecodeForm Form;
    auto* Reception = Child<QComboBox>(Form, "CBReception");
    struct TCase {
        int Choice;
        TReception Detector;
        const char* Log;
    };
    for (const TCase& C : {TCase{1, rcWide, "quiet_1A9D_a"}, TCase{0, rcClassic, " ?? "}}) {
        ASSERT_TRUE(Reception->isEnabled());
        Reception->setCurrentIndex(C.Choice);
        // The handler is called by hand after setCurrentIndex, as with the other controls in these
        // tests.
        Form.CBReceptionChange();
        EXPECT_EQ(Form.GetLogic().DigitDetector1->GetReception(), C.Detector);
        Form.OpenFiles({Path});
        // The reception choice is locked for as long as the batch runs.
        EXPECT_FALSE(Reception->isEnabled()) << "not during a batch";
        ASSERT_TRUE(PumpWhile([&] { return Form.GetLogic().IsRunning(); }));
        const std::string Log = Child<QPlainTextEdit>(Form, "Memo1")->toPlainText().toStdString();
        EXPECT_NE(Log.find(C.Log), std::string::npos) << Log;
        // The batch leaves the detector's reception as it was chosen.
        EXPECT_EQ(Form.GetLogic().DigitDetector1->GetReception(), C.Detector);
    }
    std::remove(Path.c_str());
}

// The screenshot's view: after a batch, Next Digit finds the last
// recording's first digit where it was dialled.
TEST(BulkDecodeForm, FirstDigitAfterABatchIsTheFirstDialled) {
    TBulkDecodeForm Form;
    Form.OpenFiles({std::string(SAMPLES_DIR) + "/pulse_4711_a.raw"});
    ASSERT_TRUE(PumpWhile([&] { return Form.GetLogic().IsRunning(); }));
    Form.ShowFirstDigit();
    EXPECT_EQ(Child<QLabel>(Form, "Label3")->text().toStdString(), "4");
    // Label4 gives the digit's time in ms.
    EXPECT_EQ(Child<QLabel>(Form, "Label4")->text().toStdString(), "500");
    EXPECT_EQ(Child<QLabel>(Form, "Label5")->text().toStdString(), "Pulse");
    EXPECT_TRUE(Child<QCheckBox>(Form, "CBSignalDiff")->isChecked());
}

// stdout goes to a file in the test folder and stderr is discarded. A run ended by a signal gives
// -1.
int RunProgram(const std::string& Arguments, std::string& Out) {
    std::string File = Folder() + "/out.txt";
    int Raw = std::system(
        (std::string(BULKDECODE_PATH) + " " + Arguments + " >" + File + " 2>/dev/null").c_str());
    std::ifstream In(File);
    Out.assign((std::istreambuf_iterator<char>(In)), {});
    return WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
}

TEST(BulkDecodeProgram, ExitStatusTellsMatchMismatchAndUnreadable) {
    std::string Samples = std::string(SAMPLES_DIR);
    std::string Out;
    EXPECT_EQ(RunProgram(
                  "--cli " + Samples + "/pulse_4711_a.raw " + Samples + "/tone_5551234_a.raw", Out),
              0);
    EXPECT_EQ(Out, "pulse_4711_a\ntone_5551234_a\n-------------------\n        End        \n");
    std::string Wrong = Write("wrong_77_a.raw", "78", "T");
    // Dialled 77 but sounds 78: status 1, and the mismatch shows the detected digits.
    EXPECT_EQ(RunProgram("--cli --blocking " + Wrong, Out), 1);
    EXPECT_NE(Out.find(" ?? 78"), std::string::npos);
    EXPECT_EQ(RunProgram("--cli " + Folder() + "/none_1_a.raw", Out), 2);
    // A missing file and a call with no files at all both end with status 2.
    EXPECT_EQ(RunProgram("--cli", Out), 2);
}

int Shell(const std::string& CommandLine, std::string& Out, std::string& Err) {
    // Returns the command's status and fills Out and Err from the command's stdout and stderr.
    return ShellCommand::Run(CommandLine, Folder() + "/sh", Out, Err);
}

// A key pressed again after a 40 ms pause: classic reception merges the
// presses, wide reception hears each.
TEST(BulkDecodeProgram, WideHearsQuickRepeats) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "7777";
    // 80 ms tones with 40 ms gaps.
    Spec.Tone.ToneMs = 80;
    Spec.Tone.PauseMs = 40;
    std::string Path = Folder() + "/repeats_7777_a.raw", Error;
    ASSERT_TRUE(dialgen::WriteRaw(Path, dialgen::MakeRecording(Spec), Error)) << Error;
    std::string Out;
    // Classic reception merges the repeats into fewer digits, so the result is a mismatch (status
    // 1); wide reception hears all four.
    EXPECT_EQ(RunProgram("--cli " + Path, Out), 1);
    EXPECT_EQ(RunProgram("--cli --wide " + Path, Out), 0);
    // The CSV row holds dialled, detected and match between commas, the file path in front of
    // them.
    EXPECT_EQ(RunProgram("--cli --wide --jobs 2 --format csv " + Path, Out), 0);
    EXPECT_NE(Out.find(",7777,7777,true,"), std::string::npos) << Out;
}

TEST(BulkDecodeProgram, JsonCsvAndTheSummaryTellEachRecording) {
    std::string Good = Write("good_4711_a.raw", "4711", "P");
    std::string Bad = Write("bad_999_b.raw", "123", "T");
    dialgen::RecordingSpec Spec;
    Spec.Digits = "#5";
    Spec.Kinds = "TT";
    Spec.Tone.ToneMs = 150;
    std::string Wav = Folder() + "/wav_#5_c.wav", Error;
    ASSERT_TRUE(dialgen::WriteRecording(Wav, dialgen::MakeRecording(Spec), true, Error));
    std::string Notes = Folder() + "/notes_1_d.wav";
    std::ofstream(Notes) << "not a recording\n";
    const std::string Program = std::string(BULKDECODE_PATH) + " --cli ";
    // The WAV path goes in single quotes so the shell passes it as one word.
    const std::string Files = Good + " " + Bad + " '" + Wav + "'";

    std::string Text, Json, Csv, Err;
    EXPECT_EQ(Shell(Program + Files, Text, Err), 1);
    // The summary goes to stderr for every format, with the same counts.
    EXPECT_EQ(Err, "bulkdecode: 3 recordings: 2 matched, 1 mismatched, 0 unreadable\n");
    // The text log starts with the matched name and the underline that comes before the mismatch
    // block.
    EXPECT_EQ(Text.rfind("good_4711_a\n_______________\n", 0), 0u) << Text;
    EXPECT_EQ(Shell(Program + "--format json " + Files, Json, Err), 1);
    EXPECT_EQ(Shell(Program + "--format=csv " + Files, Csv, Err), 1);

    QJsonParseError Problem{};
    QJsonObject Root = QJsonDocument::fromJson(QByteArray::fromStdString(Json), &Problem).object();
    ASSERT_EQ(Problem.error, QJsonParseError::NoError) << Json;
    QJsonArray Recordings = Root["recordings"].toArray();
    ASSERT_EQ(Recordings.size(), 3);
    // Recordings in the order they were given, as (file, dialled, detected, match).
    const std::vector<std::tuple<std::string, std::string, std::string, bool>> Expected = {
        {Good, "4711", "4711", true}, {Bad, "999", "123", false}, {Wav, "#5", "#5", true}};
    std::istringstream Rows(Csv);
    std::string Row;
    std::getline(Rows, Row);
    EXPECT_EQ(Row, "file,dialled,detected,match,error");
    for (int I = 0; I < 3; ++I) {
        const auto& [File, Dialled, Detected, Match] = Expected[I];
        QJsonObject R = Recordings[I].toObject();
        EXPECT_EQ(R["file"].toString().toStdString(), File);
        EXPECT_EQ(R["dialled"].toString().toStdString(), Dialled);
        EXPECT_EQ(R["detected"].toString().toStdString(), Detected);
        EXPECT_EQ(R["match"].toBool(), Match);
        std::getline(Rows, Row);
        // Each CSV row ends with an empty error field.
        EXPECT_EQ(Row,
                  File + "," + Dialled + "," + Detected + "," + (Match ? "true" : "false") + ",");
    }
    EXPECT_EQ(Root["summary"].toObject()["matched"].toInt(), 2);
    EXPECT_EQ(Root["summary"].toObject()["mismatched"].toInt(), 1);

    // A file that is no recording stops the batch, with the specified text
    // first, its name and the reason below it.
    EXPECT_EQ(Shell(Program + "--format json " + Good + " " + Notes + " " + Good, Json, Err), 2);
    EXPECT_EQ(Err.rfind("Can not open file :  " + Notes + "\n" + Notes + ": neither an audio", 0),
              0u)
        << Err;
    // Only the two files that were tried are counted as recordings; the one after the unreadable
    // file is counted apart.
    EXPECT_NE(Err.find("bulkdecode: 2 recordings: 1 matched, 0 mismatched, 1 unreadable, 1 not "
                       "tried after it\n"),
              std::string::npos)
        << Err;
    Root = QJsonDocument::fromJson(QByteArray::fromStdString(Json), &Problem).object();
    ASSERT_EQ(Problem.error, QJsonParseError::NoError) << Json;
    // The unreadable recording's detected value is null in the JSON.
    EXPECT_TRUE(Root["recordings"].toArray()[1].toObject()["detected"].isNull());
    EXPECT_EQ(Root["summary"].toObject()["unreadable"].toInt(), 1);
    for (const std::string& P : {Good, Bad, Wav, Notes})
        std::remove(P.c_str());
}

TEST(BulkDecodeProgram, ARecordingCutAt800SecondsIsAWarning) {
    std::string Long = Folder() + "/long__a.raw"; // silence, dialled nothing
    { std::ofstream Create(Long); }
    // The file is all zero bytes and holds one sample more than MaxSamples: (2 * MaxSamples + 2) /
    // 2 bytes per sample.
    fs::resize_file(Long, 2 * TBatchLogic::MaxSamples + 2);
    std::string Out, Err;
    // The name has nothing between its two underscores, so nothing was dialled, and silence
    // detects nothing. The result is still a match, and the cut is only a warning.
    EXPECT_EQ(Shell(std::string(BULKDECODE_PATH) + " --cli " + Long, Out, Err), 0);
    EXPECT_NE(Err.find("bulkdecode: warning: " + Long +
                       ": longer than 800 s; only the first 800 s are analysed\n"),
              std::string::npos)
        << Err;
    std::remove(Long.c_str());
}

TEST(BatchLogic, SeededBufferLengthsDependOnTheRecordingAlone) {
    // Long enough for several buffers.
    auto Long = [](const std::string& Name, const std::string& Digits) {
        dialgen::RecordingSpec Spec;
        Spec.Digits = Digits;
        Spec.Kinds = "T";
        // 30 s of line after the digits, so a recording spans several supply buffers.
        Spec.Line.TrailMs = 30000;
        std::string Path = Folder() + "/" + Name, Error;
        EXPECT_TRUE(dialgen::WriteRaw(Path, dialgen::MakeRecording(Spec), Error)) << Error;
        return Path;
    };
    std::string A = Long("seed_12_a.raw", "12"), B = Long("seed_34_b.raw", "34");
    auto Logs = [](const std::vector<std::string>& Files) {
        TRecordingDisplay Display;
        TBatchLogic Logic(nullptr, &Display);
        Logic.SetBlocking(true);
        // Seeding per recording makes the buffer lengths depend on the recording itself, not on
        // how many buffers were drawn before it.
        Logic.SetSupplySeededPerRecording(true);
        std::map<std::string, std::string> Supply;
        for (const std::string& File : Files) {
            // DecodeRecording decodes one file and logs one line for it, without the batch's
            // closing lines.
            EXPECT_TRUE(Logic.DecodeRecording(File));
            Supply[File] = Logic.SupplyLog;
        }
        EXPECT_EQ(Display.Lines.size(), Files.size()) << "no closing lines after a recording";
        return Supply;
    };
    std::map<std::string, std::string> Forward = Logs({A, B}), Backward = Logs({B, A, A});
    // The orders A,B and B,A,A give the same supply log for each file; a repeat of A overwrites
    // its entry with the same log.
    EXPECT_EQ(Forward, Backward);
    EXPECT_NE(Forward[A], Forward[B]);
    std::istringstream Entries(Forward[A]);
    int Position = 0, Length = 0, Count = 0;
    char Comma = 0, Semicolon = 0;
    // Each entry reads as "position , length ;", with the comma and the semicolon taken as single
    // chars.
    while (Entries >> Position >> Comma >> Length >> Semicolon) {
        EXPECT_GE(Length, TBatchLogic::SupplyBase);
        // Drawn lengths lie in [SupplyBase, SupplyBase + SupplySpread).
        EXPECT_LT(Length, TBatchLogic::SupplyBase + TBatchLogic::SupplySpread);
        ++Count;
    }
    EXPECT_GE(Count, 3);
    std::remove(A.c_str());
    std::remove(B.c_str());
}

TEST(BulkDecodeProgram, OutputIsTheSameForEveryNumberOfJobs) {
    // Matches, mismatches (with their buffer lists), a warning; then an
    // unreadable recording in the middle, which ends the batch there.
    struct Recording {
        const char* Name;
        const char* Digits;
        const char* Kinds;
    };
    const Recording Batch[] = {
        {"j1_4711_a.raw", "4711", "P"}, {"j2_999_b.raw", "123", "T"},
        {"j3_#5_c.raw", "#5", "T"},     {"j4_0815_d.raw", "0815", "TPTP"},
        {"j5_12_e.raw", "21", "T"},     {"j6_3_f.raw", "3", "P"},
        {"j7_66_g.raw", "66", "T"},     {"j8_909_h.raw", "908", "PTP"},
    };
    std::vector<std::string> Paths;
    std::string Files;
    for (const Recording& R : Batch) {
        Paths.push_back(Write(R.Name, R.Digits, R.Kinds));
        Files += " '" + Paths.back() + "'";
    }
    // One extra byte gives j6 an odd byte count, which leads to a warning.
    std::ofstream(Paths[5], std::ios::binary | std::ios::app).put('\x01'); // odd byte count
    std::string Notes = Folder() + "/notes_1_x.raw.txt";
    std::ofstream(Notes) << "not a recording\n";
    const std::string Program = std::string(BULKDECODE_PATH) + " --cli ";
    // Notes is third here, after j1 (a match) and j2 (a mismatch), followed by all eight
    // recordings again.
    const std::string WithUnreadable = " '" + Paths[0] + "' '" + Paths[1] + "' " + Notes + Files;
    for (const std::string& Run : {Files, WithUnreadable, " --format json" + Files}) {
        std::string OneOut, OneErr;
        // The single-job run is the reference for every other job setting.
        const int OneStatus = Shell(Program + "--jobs 1" + Run, OneOut, OneErr);
        if (Run != " --format json" + Files) {
            // The text runs contain a mismatch, and with it a buffer list.
            EXPECT_NE(OneOut.find(" Length 0 , "), std::string::npos) << OneOut;
        }
        // "" runs with the program's default number of jobs.
        for (const char* Jobs : {"--jobs 2", "--jobs=4", "--blocking", ""}) {
            std::string Out, Err;
            EXPECT_EQ(Shell(Program + Jobs + Run, Out, Err), OneStatus) << Jobs << Run;
            EXPECT_EQ(Out, OneOut) << Jobs << Run;
            EXPECT_EQ(Err, OneErr) << Jobs << Run;
        }
    }
    std::string Out, Err;
    EXPECT_EQ(Shell(Program + "--jobs 3" + WithUnreadable, Out, Err), 2);
    // The batch ends at Notes, before j6 is reached again, so its odd-byte warning is never shown.
    EXPECT_EQ(Err.find("warning"), std::string::npos) << "no recording after it is shown";
    // Three files tried (j1, j2, Notes); the eight of Files after them are counted as not tried.
    EXPECT_NE(Err.find("bulkdecode: 3 recordings: 1 matched, 1 mismatched, 1 unreadable, 8 not "
                       "tried after it\n"),
              std::string::npos)
        << Err;
    // Each of these is refused before any decoding, so stdout stays empty; --blocking is refused
    // together with --jobs.
    for (const char* Wrong : {"--jobs 0", "--jobs x", "--jobs", "--blocking --jobs 2"}) {
        EXPECT_EQ(Shell(Program + Wrong + Files, Out, Err), 2) << Wrong;
        EXPECT_EQ(Out, "") << Wrong;
    }
    for (const std::string& P : Paths)
        std::remove(P.c_str());
    std::remove(Notes.c_str());
}

TEST(BulkDecodeProgram, CommandLineLoadsNoQt) {
    std::string Out, Err;
    // ldd lists the shared libraries the program needs when it loads. None may be a Qt library,
    // although the same program can open the window.
    ASSERT_EQ(Shell(std::string("ldd ") + BULKDECODE_PATH, Out, Err), 0) << Err;
    EXPECT_EQ(Out.find("libQt"), std::string::npos) << Out;
}

TEST(BatchLogic, RecordingsOfOtherFormatsAndCutsAreTold) {
    // The batch reads a WAV like its raw original; an odd byte count is
    // a warning, and the window's display keeps quiet about it.
    dialgen::RecordingSpec Spec;
    Spec.Digits = "4711";
    Spec.Kinds = "PPPP";
    std::vector<std::int16_t> Samples = dialgen::MakeRecording(Spec);
    std::string Wav = Folder() + "/wav_4711_a.wav", Odd = Folder() + "/odd_4711_a.raw", Error;
    ASSERT_TRUE(dialgen::WriteRecording(Wav, Samples, true, Error));
    ASSERT_TRUE(dialgen::WriteRaw(Odd, Samples, Error));
    // The appended byte makes the raw file's byte count odd.
    std::ofstream(Odd, std::ios::binary | std::ios::app).put('\x01');
    // The recording display with its warnings collected, so they can be checked separately from
    // the log.
    struct TWarnedDisplay : TRecordingDisplay {
        std::vector<std::string> Warnings;
        void ShowWarning(const std::string& Text) override { Warnings.push_back(Text); }
    } Display;
    TBatchLogic Logic(nullptr, &Display);
    Logic.SetBlocking(true);
    Logic.RunBatch({Wav, Odd});
    // Two names, since both recordings match, plus the two closing lines.
    ASSERT_EQ(Display.Lines.size(), 4u);
    EXPECT_EQ(Display.Lines[0], "wav_4711_a");
    EXPECT_EQ(Display.Lines[1], "odd_4711_a");
    EXPECT_EQ(Display.Warnings,
              (std::vector<std::string>{Odd + ": odd number of bytes: the last byte was ignored"}));
    // SampleCount is the last recording's, so the odd byte was dropped and the count equals the
    // samples written.
    EXPECT_EQ(Logic.SampleCount, static_cast<int>(Samples.size()));
    std::remove(Wav.c_str());
    std::remove(Odd.c_str());
}

TEST(BulkDecodeForm, DroppedRecordingsAreABatch) {
    std::string A = Write("drop_12_a.raw", "12", "T");
    std::string B = Write("drop_34_b.raw", "34", "T");
    TBulkDecodeForm Form;
    QMimeData Data;
    Data.setUrls({QUrl::fromLocalFile(QString::fromStdString(A)),
                  QUrl::fromLocalFile(QString::fromStdString(B))});
    QDragEnterEvent Enter(QPoint(20, 20), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Form, &Enter);
    // The form has to accept the drag for the drop to be delivered.
    ASSERT_TRUE(Enter.isAccepted());
    QDropEvent Drop(QPointF(20, 20), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Form, &Drop);
    ASSERT_TRUE(PumpWhile([&] { return Form.GetLogic().IsRunning(); }));
    EXPECT_EQ(Form.findChild<QPlainTextEdit*>("Memo1")->toPlainText().toStdString(),
              "drop_12_a\ndrop_34_b\n-------------------\n        End        ");
    std::remove(A.c_str());
    std::remove(B.c_str());
}

// Relative luminance contrast of two colours (1 to 21).
double Contrast(const QColor& A, const QColor& B) {
    auto Luminance = [](const QColor& C) {
        auto Channel = [](double V) {
            // Turns each channel from 0..1 into linear light.
            return V <= 0.03928 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * Channel(C.redF()) + 0.7152 * Channel(C.greenF()) +
               0.0722 * Channel(C.blueF());
    };
    double L1 = Luminance(A), L2 = Luminance(B);
    // The lighter luminance plus 0.05 over the darker plus 0.05. Black against white gives (1 +
    // 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    return (std::max(L1, L2) + 0.05) / (std::min(L1, L2) + 0.05);
}

// Every text of the window fits its control, after a batch and a step, at
// the scale the test runs with (also run with QT_SCALE_FACTOR=2).
TEST(BulkDecodeForm, TextsFitTheirControlsAndReadoutsContrast) {
    TBulkDecodeForm Form;
    std::string Samples = std::string(SAMPLES_DIR);
    Form.OpenFiles({Samples + "/mixed_0815_a.raw", Samples + "/noisy_3906_a.raw"});
    ASSERT_TRUE(PumpWhile([&] { return Form.GetLogic().IsRunning(); }));
    Form.ShowCurves(true, true);
    Form.Button28Click();
    // The widest readouts: the time 800000 ms is the last millisecond of 800 s.
    Form.ShowDigit("0", "800000", "Pulse"); // the last millisecond of 800 s
    QApplication::processEvents();
    int Checked = 0;
    for (QWidget* W : Form.findChildren<QWidget*>()) {
        if (!W->isVisibleTo(&Form))
            continue;
        W->ensurePolished();
        QString Text;
        int Needed = 0;
        // QCheckBox is tested before QAbstractButton because a check box is also an abstract
        // button, and its size hint already includes the box.
        if (auto* Label = qobject_cast<QLabel*>(W)) {
            Text = Label->text();
            Needed = Label->fontMetrics().horizontalAdvance(Text) + 2 * Label->margin() +
                     2 * Label->frameWidth();
        } else if (auto* Box = qobject_cast<QCheckBox*>(W)) {
            Text = Box->text();
            Needed = Box->sizeHint().width();
        } else if (auto* Button = qobject_cast<QAbstractButton*>(W)) {
            Text = Button->text();
            // Text width plus a 6-pixel margin, plus the icon and 4 pixels when the button has an
            // icon.
            Needed = Button->fontMetrics().horizontalAdvance(Text) + 6 +
                     (Button->icon().isNull() ? 0 : Button->iconSize().width() + 4);
        } else if (auto* Combo = qobject_cast<QComboBox*>(W)) {
            for (int I = 0; I < Combo->count(); ++I)
                Needed =
                    std::max(Needed, Combo->fontMetrics().horizontalAdvance(Combo->itemText(I)));
            Text = Combo->currentText();
            // The widest item, plus two frame widths and 20 pixels for the arrow.
            Needed += Combo->style()->pixelMetric(QStyle::PM_ComboBoxFrameWidth) * 2 + 20;
        } else if (auto* Box = qobject_cast<QGroupBox*>(W)) {
            Text = Box->title();
            Needed = Box->fontMetrics().horizontalAdvance(Text);
        }
        // Widgets with no text (or of other kinds) are skipped and not counted.
        if (Text.isEmpty())
            continue;
        ++Checked;
        EXPECT_LE(Needed, W->width())
            << W->objectName().toStdString() << " \"" << Text.toStdString() << "\"";
        // The text's line height may be at most 2 pixels taller than the control.
        EXPECT_LE(W->fontMetrics().height(), W->height() + 2)
            << W->objectName().toStdString() << " \"" << Text.toStdString() << "\"";
    }
    // More than 30 texts must have been measured, so a form whose widgets weren't found doesn't
    // pass by default.
    EXPECT_GT(Checked, 30);
    // The readouts and the Level box against what is behind them.
    for (const char* Name : {"Label3", "Label4", "Label5", "CBSignalLevel"}) {
        auto* W = Form.findChild<QWidget*>(Name);
        ASSERT_NE(W, nullptr) << Name;
        // Painted straight into an image of the backing store's format: no
        // conversion (which Qt may hand to its thread pool).
        QImage Image(W->size(), QImage::Format_ARGB32_Premultiplied);
        W->render(&Image);
        // The two most different colours of the control: its text and what
        // is behind it.
        std::map<QRgb, int> Counts;
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0; X < Image.width(); ++X)
                ++Counts[Image.pixel(X, Y)];
        // The colour that covers the most pixels is taken as the background.
        QRgb Background = std::max_element(Counts.begin(), Counts.end(), [](auto& A, auto& B) {
                              return A.second < B.second;
                          })->first;
        double Best = 1;
        for (const auto& [Colour, N] : Counts)
            if (N >= 4)
                Best = std::max(Best, Contrast(QColor(Colour), QColor(Background)));
        // The text colour must stand at least 3 to 1 against its background.
        EXPECT_GE(Best, 3.0) << Name;
    }
}

// Runs the program with a watchdog: a run that waited for a person would be
// killed (status 124) instead of hanging the test.
struct TUnattendedRun {
    // The exit status, or -1 if the run was ended by a signal.
    int Status = -1;
    std::string Err;
};

TUnattendedRun RunUnattended(const char* Program, const std::string& Arguments,
                             const std::string& ErrFile) {
    // timeout stops the program after 180 s and kills it 10 s later if it is still running; it
    // exits with 124 when the time runs out. stdin from /dev/null means a program reading input
    // gets end of file at once.
    std::string Command = std::string("timeout -k 10 180 ") + Program + " " + Arguments +
                          " </dev/null >/dev/null 2>" + ErrFile;
    int Raw = std::system(Command.c_str());
    TUnattendedRun Run;
    Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    std::ifstream In(ErrFile);
    // stderr is read back, and the file is removed so the next run starts with an empty one.
    Run.Err.assign((std::istreambuf_iterator<char>(In)), {});
    std::remove(ErrFile.c_str());
    return Run;
}

TEST(BulkDecodeProgram, ScreenshotNeverWaitsForAPerson) {
    const std::string Png = Folder() + "/shot.png";
    const std::string Sample = std::string(SAMPLES_DIR) + "/pulse_4711_a.raw";
    const std::string Missing = Folder() + "/none_1_a.raw";
    struct Case {
        std::string Arguments;
        int Status;
        std::string Err; // part of stderr, if any is expected
        bool Written;
    } Cases[] = {
        {Png + " " + Missing, 2, "Can not open file :  " + Missing, false},
        {Folder() + "/no-such-folder/shot.png " + Sample, 2, "cannot write", false},
        {Png + " " + Sample, 0, "", true},
    };
    for (const Case& C : Cases) {
        // The old picture is removed first, so the exists check sees only this run's output.
        std::remove(Png.c_str());
        TUnattendedRun Run =
            RunUnattended(BULKDECODE_PATH, "--screenshot " + C.Arguments, Folder() + "/err.txt");
        EXPECT_EQ(Run.Status, C.Status) << C.Arguments;
        if (!C.Err.empty()) {
            EXPECT_NE(Run.Err.find(C.Err), std::string::npos) << C.Arguments << ": " << Run.Err;
        }
        EXPECT_EQ(fs::exists(Png), C.Written) << C.Arguments;
    }
    std::remove(Png.c_str());
}

// The batch's papercuts: options in any order, reasons for refusals, names
// without a dialled number counted apart, --keep-going, pictures of files of
// one name kept apart in a folder the batch makes.
TEST(BulkDecodeProgram, TakesOptionsInAnyOrderCountsNamesWithoutANumberAndKeepsGoing) {
    const std::string Bulk = BULKDECODE_PATH;
    const std::string Good = Write("good_47_a.raw", "47", "TP");
    const std::string Plain = Write("plain.raw", "5", "T");
    const std::string Odd = Write("x_y_0815.raw", "5", "T");
    const std::string Bad = Folder() + "/bad_1_a.wav";
    { std::ofstream(Bad) << "RIFF, but no audio"; }
    struct TCase {
        std::string Arguments;
        int Status;
        std::string Err, Out;
    } Cases[] = {
        {Good + " --jobs 1 --cli", 0, "bulkdecode: 1 recording: 1 matched, 0 mismatched",
         "good_47_a\n"},
        {"--cli --version", 0, "", "bulkdecode (Orvane Suite)"},
        {"--cli " + Plain + " " + Odd, 1,
         "bulkdecode: 2 recordings: 0 matched, 0 mismatched, 0 unreadable, 2 without a dialled "
         "number",
         "plain   no dialled number in the name; detected 5\nx_y_0815   no dialled number in the "
         "name; detected 5\n"},
        {"--cli " + Bad + " " + Good, 2,
         "1 recording: 0 matched, 0 mismatched, 1 unreadable, 1 not tried", ""},
        {"--cli --keep-going " + Bad + " " + Good, 2,
         "bulkdecode: 2 recordings: 1 matched, 0 mismatched, 1 unreadable\n", "good_47_a\n"},
        {"--screenshot y.png " + Bad, 2, Bad + ": ", ""},
        {"--bogus", 2, "bulkdecode: --bogus is no option of the window", ""},
        {"--cli --details " + Good, 0, "bulkdecode: warning: --details adds", ""},
        {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Bulk, 2,
         "bulkdecode: no display found", ""},
    };
    for (const TCase& Case : Cases) {
        std::string Out, Err;
        // Cases that begin with "env " already name the program and run as given; the others get
        // the program put in front.
        const std::string Line =
            Case.Arguments.rfind("env ", 0) == 0 ? Case.Arguments : Bulk + " " + Case.Arguments;
        EXPECT_EQ(Shell(Line, Out, Err), Case.Status) << Case.Arguments << "\n" << Err;
        EXPECT_NE(Err.find(Case.Err), std::string::npos) << Case.Arguments << "\n" << Err;
        EXPECT_NE(Out.find(Case.Out), std::string::npos) << Case.Arguments << "\n" << Out;
    }
    std::string Out, Err;
    ASSERT_EQ(Shell(Bulk + " --cli --format json " + Plain, Out, Err), 1) << Err;
    // A name without a dialled number gives null for dialled, and the summary counts it under
    // undialled.
    EXPECT_NE(Out.find("\"dialled\": null"), std::string::npos) << Out;
    EXPECT_NE(Out.find("\"undialled\": 1"), std::string::npos) << Out;

    // Two recordings of one name in two folders, drawn into a folder that
    // is not there yet.
    fs::create_directories(Folder() + "/a");
    fs::create_directories(Folder() + "/b");
    const std::string First = Write("a/same_4_a.raw", "4", "T");
    const std::string Second = Write("b/same_4_a.raw", "4", "P");
    const std::string Pictures = Folder() + "/new/pictures";
    // The picture folder does not exist yet; the batch creates it. Because both recordings share
    // one name, their pictures are numbered -1 and -2, and no picture gets the plain name.
    ASSERT_EQ(Shell(Bulk + " --cli --plot-dir " + Pictures + " " + First + " " + Second, Out, Err),
              0)
        << Err;
    EXPECT_TRUE(fs::exists(Pictures + "/same_4_a-1.png"));
    EXPECT_TRUE(fs::exists(Pictures + "/same_4_a-2.png"));
    EXPECT_FALSE(fs::exists(Pictures + "/same_4_a.png"));
    fs::remove_all(Folder() + "/new");
    for (const std::string& P : {Good, Plain, Odd, Bad, First, Second})
        std::remove(P.c_str());
}

} // namespace
