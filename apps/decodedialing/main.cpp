// decodedialing: the "Digit Detector" window, or its command-line mode.
#include "DetectCommandLine.h"
#include "DetectLogic.h"
#include "HelpText.h"
#include "LiveDecode.h"
#include "Unit1.h"

#include "qt/Application.h"
#include "qt/MessageBox.h"
#include "qt/QtSynchronize.h"
#include "rtl/Exception.h"
#include "rtl/Thread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Usage() {
    return std::string(
               "Usage: decodedialing [FILE]                  the window (opening FILE at once)\n") +
           DetectCommandLine::UsageLine() +
           "       decodedialing --cli --device ID|NAME  decode a line as it is recorded, until "
           "Ctrl-C\n"
           "       decodedialing --screenshot PNG FILE   the window after decoding FILE, as PNG\n"
           "       decodedialing --help | --version\n"
           "\n" +
           DetectCommandLine::OptionsHelp() + TRecordingFormat::OptionsHelp() +
           "\n"
           "Exit status: 0 done, 2 the file or device cannot be opened, the file cannot be\n"
           "read to its end, the PNG cannot be written, or the arguments are wrong (--cli\n"
           "and --screenshot say why on stderr).\n";
}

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
        TMessageBox::SetUnattended([&Failed](const std::string& Text, bool IsConfirmation) {
            std::cerr << "decodedialing: " << Text << "\n";
            if (!IsConfirmation)
                Failed = true;
            return false;
        });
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

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << Usage() << "\n" << DigitDetectorHelpText;
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "decodedialing (Orvane Suite) " ORVANE_VERSION "\n";
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--cli") == 0 && std::strcmp(argv[2], "--device") == 0)
        return RunLiveDecode(argv[3]);
    if (argc >= 2 && std::strcmp(argv[1], "--cli") == 0)
        return DetectCommandLine::Run(std::vector<std::string>(argv + 2, argv + argc));
    if (argc >= 2 && std::strcmp(argv[1], "--screenshot") == 0) {
        if (argc != 4) {
            std::cerr << Usage();
            return 2;
        }
        return RunWindow(1, argv, argv[3], argv[2]);
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::cerr << Usage();
        return 2;
    }
    return RunWindow(1, argv, argc == 2 ? argv[1] : "", "");
}
