// TMessageBox: the plain message box and the Yes/No confirmation of the
// programs. Tests record and answer them through SetAnswerForTests; a run
// without a person answers them through SetUnattended.
#pragma once

#include <functional>
#include <string>

class QWidget;

class TMessageBox {
public:
    // A message with an OK button.
    static void Show(QWidget* Parent, const std::string& Text);
    // A warning with the text first and the detail (which file, and why)
    // below it. Tests are answered with the text alone.
    static void Show(QWidget* Parent, const std::string& Text, const std::string& Detail);
    // A confirmation; true for Yes.
    static bool Confirm(QWidget* Parent, const std::string& Text, const std::string& Caption = "");

    // Called instead of showing a box: Text and whether it asks Yes/No;
    // the result answers a confirmation.
    using TAnswer = std::function<bool(const std::string& Text, bool IsConfirmation)>;
    static void SetAnswerForTests(TAnswer Answer);
    // The detail of the last message with one (answered or shown).
    static const std::string& LastDetailForTests();
    // The same for a run that no person watches (a program's --screenshot):
    // no box may wait for an answer there.
    static void SetUnattended(TAnswer Answer);
    // The unattended answer of the programs' screenshot runs: a message is an
    // error, written to stderr after "Program: " with its detail on the next
    // line, and recorded in Failed; a question is answered No.
    static void ReportToStandardError(const std::string& Program, bool& Failed);
};
