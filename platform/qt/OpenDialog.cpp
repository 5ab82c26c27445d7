/*
 * Runs a file-open dialog either through QFileDialog or, when a test answer is set, through that
 * function alone; both paths leave the choice in Files and FileName, with FileName as the first
 * file. Executions counts every Execute since the last SetAnswerForTests, and the answer and count
 * are shared by all instances.
 */
#include "OpenDialog.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QStringList>
#include <QTreeView>

namespace {
TOpenDialog::TAnswer TestAnswer;
int Executions = 0;
} // namespace

void TOpenDialog::SetAnswerForTests(TAnswer Answer) {
    TestAnswer = std::move(Answer);
    // Installing an answer, even an empty one, restarts the count.
    Executions = 0;
}

int TOpenDialog::ExecuteCountForTests() {
    return Executions;
}

std::string TOpenDialog::QtFilterOf(const std::string& Filter) {
    QStringList Parts = QString::fromStdString(Filter).split('|');
    QStringList Out;
    // Parts are taken in pairs of description and patterns; an unpaired last part is dropped.
    // "Raw|*.raw;*.bin|All|*" becomes "Raw (*.raw *.bin);;All (*)".
    for (int I = 0; I + 1 < Parts.size(); I += 2) {
        QString Patterns = Parts[I + 1];
        Patterns.replace(';', ' ');
        Out << Parts[I] + " (" + Patterns + ")";
    }
    return Out.join(";;").toStdString();
}

void TOpenDialog::FitColumnsToContents(QFileDialog& Dialog) {
    // Qt's own dialog gives its detail columns fixed widths, which cut a
    // size ("120.0 KiB") or a long type ("Panasonic raw image"); a native
    // dialog has no such view and is left alone.
    auto* Details = Dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!Details)
        return;
    QHeaderView* Header = Details->header();
    Header->setStretchLastSection(false);
    Header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column 0, the name, stretches to fill what the content-sized columns leave.
    Header->setSectionResizeMode(0, QHeaderView::Stretch);
}

bool TOpenDialog::Execute() {
    ++Executions;
    // Cleared first so an earlier choice never survives a cancelled run.
    Files.clear();
    if (TestAnswer) {
        bool Ok = TestAnswer(*this);
        // An answer that accepts without filling Files yields FileName as the single chosen file.
        if (Ok && Files.empty())
            Files.push_back(FileName);
        if (Ok && !Files.empty())
            FileName = Files.front();
        return Ok;
    }
    QFileDialog Dialog(FParent, QString::fromStdString(Title), QString::fromStdString(InitialDir),
                       QString::fromStdString(QtFilterOf(Filter)));
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    Dialog.setFileMode(AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    Dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));
    // A FileName holding a wildcard, such as "*.raw", is not preselected.
    if (!FileName.empty() && FileName.find('*') == std::string::npos)
        Dialog.selectFile(QString::fromStdString(FileName));
    FitColumnsToContents(Dialog);
    if (Dialog.exec() != QDialog::Accepted)
        return false;
    for (const QString& File : Dialog.selectedFiles())
        Files.push_back(File.toStdString());
    // An accepted dialog with no selected file counts as a cancel and leaves FileName unchanged.
    if (Files.empty())
        return false;
    FileName = Files.front();
    return true;
}
