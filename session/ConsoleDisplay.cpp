/*
 * Sends a batch's output to the console. Log lines go to standard output unless
 * SetLogToOutput(false) turns them off, and messages go to standard error. A one-line progress
 * indicator is shown on standard error only when that stream is a terminal, and it is erased
 * before any other line is written.
 */
#include "ConsoleDisplay.h"

#include <cstdio>
#include <unistd.h>

// Whether standard error is a terminal is checked only once, here, at construction.
TConsoleDisplay::TConsoleDisplay() : FShowProgress(::isatty(STDERR_FILENO) == 1) {}

void TConsoleDisplay::AddLine(const std::string& Line) {
    if (!FLogToOutput)
        return;
    // "\r\033[K" moves to the start of the line and erases it, so the progress text does not run
    // into the line printed after it.
    if (FShowProgress)
        std::fputs("\r\033[K", stderr);
    std::fputs(Line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TConsoleDisplay::ShowMessage(const std::string& Text) {
    if (FShowProgress)
        std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s\n", Text.c_str());
}

void TConsoleDisplay::FileStarted(int Index, int Count, const std::string& FileName) {
    // Progress is shown only for more than one file. Index counts from zero, so Index 2 of 10
    // shows "[3/10] name". There is no newline, so the next progress line overwrites this one.
    if (FShowProgress && Count > 1)
        std::fprintf(stderr, "\r\033[K[%d/%d] %s", Index + 1, Count, FileName.c_str());
}

void TConsoleDisplay::ShowFailure(const std::string& Text, const std::string& Detail) {
    ShowMessage(Text + "\n" + Detail);
}

void TConsoleDisplay::ShowWarning(const std::string& Text) {
    ShowMessage("bulkdecode: warning: " + Text);
}
