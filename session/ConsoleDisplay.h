// TConsoleDisplay: a batch on the command line. Log lines go to
// standard output, messages to standard error, and a long batch shows its
// progress on standard error when that is a terminal.
#pragma once

#include "BatchRun.h"

class TConsoleDisplay : public TBatchDisplay {
public:
    TConsoleDisplay();
    // False keeps the log off standard output (the JSON and CSV outputs).
    void SetLogToOutput(bool Value) { FLogToOutput = Value; }

    void AddLine(const std::string& Line) override;
    void ShowMessage(const std::string& Text) override;
    void FileStarted(int Index, int Count, const std::string& FileName) override;
    void ShowFailure(const std::string& Text, const std::string& Detail) override;
    void ShowWarning(const std::string& Text) override;

private:
    bool FShowProgress;
    bool FLogToOutput = true;
};
