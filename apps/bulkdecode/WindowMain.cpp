// bulkdecode-window: the "Batch Digit Detector" window. Started by the
// bulkdecode launcher with the arguments it checked: none, or
// --screenshot PNG FILE ...; also for a batch that draws pictures
// (--cli ... --plot-dir DIR ...), which needs Qt but no display.
#include "BatchCommandLine.h"
#include "BatchLogic.h"
#include "HelpText.h"
#include "RecordingPicture.h"
#include "Unit1.h"

#include "qt/Application.h"
#include "qt/MessageBox.h"
#include "qt/QtSynchronize.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdlib>
#include <iostream>

#include <string>
#include <vector>

namespace {

int RunWindow(int argc, char** argv, const std::vector<std::string>& Files,
              const std::string& Screenshot) {
    TApplication::PrepareEnvironment(!Screenshot.empty());
    QApplication App(argc, argv);
    TQtSynchronize::Install();
    TApplication& Application = TApplication::Instance();
    Application.SetTitle("Batch Digit Detector");
    Application.SetHelpFile("BATCHDIGITDETECTOR.HLP");
    Application.RegisterHelpText("BATCHDIGITDETECTOR.HLP", BatchDigitDetectorHelpText);
    int Result = 0;
    // A screenshot run has no person to answer a message box: a message is
    // an error that goes to stderr and makes the exit status 2, and a
    // question is answered No.
    bool Failed = false;
    if (!Screenshot.empty())
        TMessageBox::ReportToStandardError("bulkdecode", Failed);
    try {
        BulkDecodeForm = new TBulkDecodeForm;
        BulkDecodeForm->show();
        if (!Screenshot.empty()) {
            BulkDecodeForm->OpenFiles(Files);
            QElapsedTimer Waited;
            Waited.start();
            while (BulkDecodeForm->GetLogic().IsRunning() && Waited.elapsed() < 120000)
                App.processEvents(QEventLoop::AllEvents, 20);
            // What a person sees who presses Next Digit after the batch.
            if (!Failed)
                BulkDecodeForm->ShowFirstDigit();
            App.processEvents();
            if (Failed) {
                Result = 2;
            } else if (!BulkDecodeForm->grab().save(QString::fromStdString(Screenshot))) {
                std::cerr << "bulkdecode: cannot write " << Screenshot << "\n";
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
    delete BulkDecodeForm;
    BulkDecodeForm = nullptr;
    TMessageBox::SetUnattended(nullptr);
    TQtSynchronize::Uninstall();
    return Result;
}

// The command-line batch with pictures: painted off screen, by the jobs'
// threads, whatever display there is.
int RunPictures(char** argv, const std::vector<std::string>& Args) {
    TApplication::PrepareEnvironment(true);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int Count = 1;
    QGuiApplication App(Count, argv);
    return BatchCommandLine::Run(Args, &TRecordingPicture::Draw);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Args(argv + 1, argv + argc);
    if (!Args.empty() && Args[0] == "--cli")
        return RunPictures(argv, std::vector<std::string>(Args.begin() + 1, Args.end()));
    if (Args.size() >= 3 && Args[0] == "--screenshot")
        return RunWindow(1, argv, std::vector<std::string>(Args.begin() + 2, Args.end()), Args[1]);
    return RunWindow(1, argv, {}, "");
}
