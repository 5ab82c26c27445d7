// decodedialing-window: the "Digit Detector" window. Started by the
// decodedialing launcher with the arguments it checked: [FILE] or
// --screenshot PNG FILE; also for the runs that draw a picture
// (--plot PICTURE ... FILE, or --cli ... --plot PICTURE ...), which need Qt
// but no display.
#include "DetectCommandLine.h"
#include "DetectLogic.h"
#include "HelpText.h"
#include "RecordingPicture.h"
#include "Unit1.h"

#include "qt/Application.h"
#include "qt/MessageBox.h"
#include "qt/QtSynchronize.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

int RunWindow(int argc, char** argv, const std::string& OpenAtOnce, const std::string& Screenshot) {
    TApplication::PrepareEnvironment(!Screenshot.empty());
    QApplication App(argc, argv);
    TQtSynchronize::Install();
    TApplication& Application = TApplication::Instance();
    Application.SetTitle("Digit Detector");
    Application.SetHelpFile("DigitDetector.hlp");
    Application.RegisterHelpText("DigitDetector.hlp", DigitDetectorHelpText);
    int Result = 0;
    // A screenshot run has no person to answer a message box: a message is
    // an error that goes to stderr and makes the exit status 2, and a
    // question is answered No.
    bool Failed = false;
    if (!Screenshot.empty())
        TMessageBox::ReportToStandardError("decodedialing", Failed);
    try {
        DetectForm = new TDetectForm;
        DetectForm->show();
        if (!OpenAtOnce.empty())
            DetectForm->OpenFile(OpenAtOnce);
        if (!Screenshot.empty()) {
            QElapsedTimer Waited;
            Waited.start();
            while (DetectForm->GetLogic().IsDetecting() && Waited.elapsed() < 60000)
                App.processEvents(QEventLoop::AllEvents, 20);
            App.processEvents();
            if (Failed) {
                Result = 2;
            } else if (!DetectForm->grab().save(QString::fromStdString(Screenshot))) {
                std::cerr << "decodedialing: cannot write " << Screenshot << "\n";
                Result = 2;
            }
        } else {
            App.exec();
        }
    } catch (const std::exception& Error) {
        Application.ShowException(Error);
        if (!Screenshot.empty())
            Result = 2;
    }
    delete DetectForm;
    DetectForm = nullptr;
    TMessageBox::SetUnattended(nullptr);
    TQtSynchronize::Uninstall();
    return Result;
}

// A command-line run that also draws: painted off screen, whatever display
// there is.
int RunPicture(char** argv, const std::vector<std::string>& Args, bool Quiet) {
    TApplication::PrepareEnvironment(true);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int Count = 1;
    QGuiApplication App(Count, argv);
    return DetectCommandLine::Run(Args, &TRecordingPicture::Draw, Quiet);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Args(argv + 1, argv + argc);
    if (!Args.empty() && Args[0] == "--plot")
        return RunPicture(argv, Args, true);
    if (!Args.empty() && Args[0] == "--cli")
        return RunPicture(argv, std::vector<std::string>(Args.begin() + 1, Args.end()), false);
    if (argc == 4 && std::strcmp(argv[1], "--screenshot") == 0)
        return RunWindow(1, argv, argv[3], argv[2]);
    return RunWindow(1, argv, argc == 2 ? argv[1] : "", "");
}
