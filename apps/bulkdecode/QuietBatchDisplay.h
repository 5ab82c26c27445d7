// A batch display that shows nothing: for running the workbench's logic
// where no window or console takes part (the Python module, benchmarks).
// It keeps the messages the batch would have shown, so that a caller can
// report them as the command line would.
#pragma once

#include "BatchLogic.h"

#include <string>
#include <vector>

class TQuietBatchDisplay : public TBatchDisplay {
public:
    std::vector<std::string> Messages;

    void AddLine(const std::string&) override {}
    void ClearLog() override {}
    void SetDialed(const std::string&) override {}
    void SetDetected(const std::string&) override {}
    void ShowDigit(const std::string&, const std::string&, const std::string&) override {}
    int GetScrollPosition() override { return 0; }
    void SetScrollPosition(int) override {}
    void SetScrollMax(int) override {}
    void UpdateViewRange() override {}
    void Repaint() override {}
    void Beep() override {}
    void ShowMessage(const std::string& Text) override { Messages.push_back(Text); }
    bool Confirm(const std::string&, const std::string&) override { return true; }
    void SetControls(bool, bool, bool) override {}
    bool ConfirmEachStep() override { return false; }
    void ShowFailure(const std::string& Text, const std::string& Detail) override {
        Messages.push_back(Text + "\n" + Detail);
    }
    void ShowWarning(const std::string& Text) override { Messages.push_back("warning: " + Text); }
};
