// A batch display that shows nothing: for running a batch
// where no window or console takes part (the Python module, benchmarks).
// It keeps the messages the batch would have shown, so that a caller can
// report them as the command line would.
#pragma once

#include "BatchRun.h"

#include <string>
#include <vector>

class TQuietBatchDisplay : public TBatchDisplay {
public:
    std::vector<std::string> Messages;

    void AddLine(const std::string&) override {}
    void ShowMessage(const std::string& Text) override { Messages.push_back(Text); }
    void ShowFailure(const std::string& Text, const std::string& Detail) override {
        Messages.push_back(Text + "\n" + Detail);
    }
    void ShowWarning(const std::string& Text) override { Messages.push_back("warning: " + Text); }
};
