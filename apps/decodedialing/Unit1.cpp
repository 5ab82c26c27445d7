/*
 * Main window that shows the log of a TDetectLogic run. The logic's line sink appends to the memo,
 * its clear sink empties the memo, and failures appear in a message box. Open, drag and drop, and
 * the Reception menu all check IsDetecting first, so a file opens and the reception changes only
 * between runs.
 */
#include "Unit1.h"

#include "ui_Unit1.h"

#include "qt/Application.h"
#include "qt/MessageBox.h"

#include <QAction>
#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>

TDetectForm* DetectForm = nullptr;

TDetectForm::TDetectForm(QWidget* Parent)
    : QMainWindow(Parent), Form(new Ui::TDetectForm), OpenDialog1(this) {
    Form->setupUi(this);
    TApplication::ApplyFormFonts(this);
    OpenDialog1.DefaultExt = "raw";
    OpenDialog1.FileName = "*.raw";
    OpenDialog1.Filter = TDetectLogic::DialogFilter();
    OpenDialog1.AllowMultiSelect = false;
    Logic = new TDetectLogic(
        nullptr,
        [this](const std::string& Line) {
            Form->Memo1->appendPlainText(QString::fromStdString(Line));
        },
        [this] { Form->Memo1->clear(); });
    Logic->SetFailureSink([this](const std::string& Text, const std::string& Detail) {
        TMessageBox::Show(this, Text, Detail);
    });
    // The caption is kept before any file name is added, so each open replaces the previous name
    // instead of stacking names.
    BaseCaption = windowTitle();
    setAcceptDrops(true);
    connect(Form->open1, &QAction::triggered, this, &TDetectForm::open1Click);
    connect(Form->ReceptionGroup, &QActionGroup::triggered, this, &TDetectForm::ReceptionClick);
    // A run keeps the reception it started with.
    connect(Form->Reception1, &QMenu::aboutToShow, this,
            [this] { Form->ReceptionGroup->setEnabled(!Logic->IsDetecting()); });
    connect(Form->Help1, &QAction::triggered, this, &TDetectForm::Help1Click);
}

TDetectForm::~TDetectForm() {
    // Logic is deleted before Form, because its sinks write into Form's memo.
    delete Logic;
    delete Form;
}

QPlainTextEdit* TDetectForm::GetMemo() const {
    return Form->Memo1;
}

void TDetectForm::open1Click() {
    if (Logic->IsDetecting())
        return;
    if (!OpenDialog1.Execute())
        return;
    OpenFile(OpenDialog1.FileName);
}

void TDetectForm::OpenFile(const std::string& FileName) {
    std::string Reason;
    if (!Logic->Open(FileName, Reason)) {
        TMessageBox::Show(this, TDetectLogic::OpenFailedMessage, Reason);
        return;
    }
    // The name first: the platform adds the program's name to a caption
    // that does not already end with it.
    setWindowTitle(QFileInfo(QString::fromStdString(FileName)).fileName() +
                   QStringLiteral(" \u2014 ") + BaseCaption);
}

void TDetectForm::ReceptionClick() {
    TDigitDetector& Detector = *Logic->DigitDetector1;
    if (Logic->IsDetecting()) {
        (Detector.GetReception() == rcWide ? Form->Wide1 : Form->Classic1)->setChecked(true);
        return;
    }
    Detector.SetReception(Form->Wide1->isChecked() ? rcWide : rcClassic);
}

void TDetectForm::Help1Click() {
    TApplication::Instance().HelpCommand(TApplication::HELP_CONTENTS, 0, this);
}

void TDetectForm::dragEnterEvent(QDragEnterEvent* Event) {
    // The drag is refused while detecting, so the cursor shows that no drop is possible.
    if (Event->mimeData()->hasUrls() && !Logic->IsDetecting())
        Event->acceptProposedAction();
}

void TDetectForm::dropEvent(QDropEvent* Event) {
    // Only the first local file counts and other URLs are skipped. Any later file is ignored, even
    // when the first one is not opened.
    for (const QUrl& Url : Event->mimeData()->urls())
        if (Url.isLocalFile()) {
            Event->acceptProposedAction();
            // As Open: nothing while a recording is being analysed.
            if (!Logic->IsDetecting())
                OpenFile(Url.toLocalFile().toStdString());
            return;
        }
}
