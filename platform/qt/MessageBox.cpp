/*
 * Shows message and confirmation boxes, or hands them to an installed answer function instead.
 * Three file-scope values are shared by every call: TestAnswer replaces all boxes while it is set,
 * LastDetail keeps the detail of the latest two-part message, and DetailToStandardError also
 * echoes that detail to stderr. ReportToStandardError sets the flag after SetUnattended, because
 * both setters clear it.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <iostream>

namespace {
// Empty means real boxes are shown.
TMessageBox::TAnswer TestAnswer;
std::string LastDetail;
// A screenshot run writes a message's detail (which file, and why) below it.
bool DetailToStandardError = false;
} // namespace

const std::string& TMessageBox::LastDetailForTests() {
    return LastDetail;
}

void TMessageBox::SetAnswerForTests(TAnswer Answer) {
    TestAnswer = std::move(Answer);
    // Clearing the flag stops a later test answer from writing details left over from
    // ReportToStandardError.
    DetailToStandardError = false;
}

void TMessageBox::SetUnattended(TAnswer Answer) {
    TestAnswer = std::move(Answer);
    DetailToStandardError = false;
}

void TMessageBox::ReportToStandardError(const std::string& Program, bool& Failed) {
    // Failed is captured by reference, so the caller's bool must outlive every later message;
    // returning false answers every confirmation No.
    SetUnattended([Program, &Failed](const std::string& Text, bool IsConfirmation) {
        std::cerr << Program << ": " << Text << "\n";
        if (!IsConfirmation)
            Failed = true;
        return false;
    });
    DetailToStandardError = true;
}

void TMessageBox::Show(QWidget* Parent, const std::string& Text) {
    if (TestAnswer) {
        // This overload leaves LastDetail untouched.
        TestAnswer(Text, false);
        return;
    }
    QMessageBox::information(Parent, QApplication::applicationDisplayName(),
                             QString::fromStdString(Text));
}

void TMessageBox::Show(QWidget* Parent, const std::string& Text, const std::string& Detail) {
    // Recorded before either branch, so the detail is kept whether it is answered or shown; an
    // empty detail also replaces the previous one.
    LastDetail = Detail;
    if (TestAnswer) {
        TestAnswer(Text, false);
        if (DetailToStandardError && !Detail.empty())
            std::cerr << Detail << "\n";
        return;
    }
    QMessageBox Box(QMessageBox::Warning, QApplication::applicationDisplayName(),
                    QString::fromStdString(Text), QMessageBox::Ok, Parent);
    Box.setInformativeText(QString::fromStdString(Detail));
    Box.exec();
}

bool TMessageBox::Confirm(QWidget* Parent, const std::string& Text, const std::string& Caption) {
    if (TestAnswer)
        return TestAnswer(Text, true);
    QString Title =
        Caption.empty() ? QApplication::applicationDisplayName() : QString::fromStdString(Caption);
    return QMessageBox::question(Parent, Title, QString::fromStdString(Text)) == QMessageBox::Yes;
}
