// TBulkDecodeForm: the window of "Batch Digit Detector". It shows the batch
// model of TBatchLogic: the log, the dialled and detected digits, the run
// controls, the signal view with its scroll bar, scales and status bar,
// and the stepping commands over the last recording. The window keeps the
// form's geometry as its least size; grown, the log and the signal view
// take the extra room and the controls keep their size.
#pragma once

class QDragEnterEvent;
class QDropEvent;
class QResizeEvent;

#include "BatchLogic.h"
#include "qt/OpenDialog.h"

#include <QRect>
#include <QWidget>

#include <vector>

class QLabel;
namespace Ui {
class TBulkDecodeForm;
}

class TBulkDecodeForm : public QWidget, public TBatchDisplay {
    Q_OBJECT

public:
    explicit TBulkDecodeForm(QWidget* Parent = nullptr);
    ~TBulkDecodeForm() override;

    // Handlers, named as the form binds them.
    void Button25Click(); // Open Files ...
    void Button30Click(); // Stop
    void CheckBox1Click();
    void ComboBox1Change();
    void CBReceptionChange(); // Classic or Wide, for the next batch
    void Help1Click();
    void ScrollBar1Change();
    void CheckBoxClick();
    void SpeedButton9Click();
    void SpeedButton10Click();
    void SpeedButton11Click();
    void SpeedButton12Click();
    void PaintBox1MouseDown(int X, Qt::KeyboardModifiers Shift);
    void PaintBox1MouseUp(int X, Qt::KeyboardModifiers Shift);
    void Button28Click();
    void Button26Click();
    void Button27Click();
    void Button29Click();
    void Button16Click();
    void Button24Click();
    void Button23Click();
    void EDCoefChange();

    TBatchLogic& GetLogic() const { return *Logic; }
    TOpenDialog& GetOpenDialog() { return OpenDialog1; }
    Ui::TBulkDecodeForm& GetUi() const { return *Form; }
    QString StatusText(int Panel) const;
    // Checks the Delta and Level boxes as a click would.
    void ShowCurves(bool Delta, bool Level);
    // Runs a batch over Files as Open Files does after its dialog.
    void OpenFiles(const std::vector<std::string>& Files);
    // After a batch: the curves on and Next Digit pressed once, which finds
    // the last recording's first pulse digit (what the screenshot shows).
    void ShowFirstDigit();

    // TBatchDisplay
    void AddLine(const std::string& Line) override;
    void ClearLog() override;
    void SetDialed(const std::string& Digits) override;
    void SetDetected(const std::string& Digits) override;
    void ShowDigit(const std::string& Digit, const std::string& Time,
                   const std::string& Type) override;
    int GetScrollPosition() override;
    void SetScrollPosition(int Position) override;
    void SetScrollMax(int Max) override;
    void UpdateViewRange() override;
    void Repaint() override;
    void ProcessDisplay() override;
    void Beep() override;
    void ShowMessage(const std::string& Text) override;
    void ShowFailure(const std::string& Text, const std::string& Detail) override;
    bool Confirm(const std::string& Text, const std::string& Caption) override;
    void SetControls(bool OpenEnabled, bool StopEnabled, bool StepsEnabled) override;
    bool ConfirmEachStep() override;

protected:
    // Recordings dropped on the window are a batch, as if chosen in the
    // dialog of Open Files.
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    // How a control follows the window's extra room: each edge moves by
    // its share of the extra width (left, right) or height (top, bottom).
    struct TAnchor {
        QWidget* Widget;
        QRect Designed;
        double Left, Top, Right, Bottom;
    };

    void AnchorControls();
    // The scroll bar's range for the view's width; false when the whole
    // recording fits the view.
    bool UpdateScrollRange();
    void UpdateStatus();

    Ui::TBulkDecodeForm* Form;
    TOpenDialog OpenDialog1;
    TBatchLogic* Logic = nullptr;
    QLabel* StatusPanels[5];
    QSize DesignedSize;
    std::vector<TAnchor> Anchors;
    int ScrollMax = 3000; // the scroll bar's Max as the form sets it
};

extern TBulkDecodeForm* BulkDecodeForm;
