// TDetectForm: the window of "Digit Detector": a read-only log filling the
// client area and a menu bar with Open, Reception (classic or wide) and Help
// (F1); the caption names the recording last opened. The work is done by
// TDetectLogic; the form adds the widgets, the dialog and the help.
#pragma once

#include "DetectLogic.h"
#include "qt/OpenDialog.h"

#include <QMainWindow>

class QDragEnterEvent;
class QDropEvent;
class QPlainTextEdit;
namespace Ui {
class TDetectForm;
}

class TDetectForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TDetectForm(QWidget* Parent = nullptr);
    ~TDetectForm() override;

    void open1Click();
    void Help1Click();
    // Classic or Wide chosen: the detector's reception for the next run.
    void ReceptionClick();

    QPlainTextEdit* GetMemo() const;
    TDetectLogic& GetLogic() const { return *Logic; }
    TOpenDialog& GetOpenDialog() { return OpenDialog1; }
    // Opens FileName as the Open command does after its dialog.
    void OpenFile(const std::string& FileName);

protected:
    // A recording dropped on the window is opened (the first, if several).
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    // The caption of the form description, before a recording's name.
    QString BaseCaption;
    Ui::TDetectForm* Form;
    TOpenDialog OpenDialog1;
    TDetectLogic* Logic;
};

extern TDetectForm* DetectForm;
