/*
 * Implements the "Batch Digit Detector" window, a Qt form that acts as the TBatchDisplay of a
 * TBatchLogic it owns. User actions go to the logic: open a batch, stop it, step over the last
 * recording, zoom, scroll and select. The logic calls back through the display methods at the end
 * of the file to write the log, show digits, enable controls and ask for confirmation. Repaint is
 * the place that copies the form's state into the logic's view fields and the signal view's flags
 * before it paints, so each control that changes the view ends by calling it. Resizing moves the
 * controls by anchor rules applied to the designed size.
 */
#include "Unit1.h"

#include "ui_Unit1.h"

#include "qt/Application.h"
#include "qt/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStyle>

#include <cmath>
#include <cstdio>

TBulkDecodeForm* BulkDecodeForm = nullptr;

namespace {

// The 12 x 12 glyphs of the speed buttons.
enum class TGlyph { OpenFolder, StopSquare, MagnifierShaded, MagnifierEmpty };

// Paints each speed button's 12 by 12 glyph at run time; the two magnifiers differ only in their
// fill colour.
QIcon GlyphIcon(TGlyph Glyph) {
    QPixmap Map(12, 12);
    Map.fill(Qt::transparent);
    QPainter P(&Map);
    P.setRenderHint(QPainter::Antialiasing);
    switch (Glyph) {
    case TGlyph::OpenFolder: {
        P.setPen(QColor(96, 64, 0));
        P.setBrush(QColor(255, 208, 64));
        P.drawRect(0, 4, 10, 7);
        P.drawRect(0, 3, 4, 1);
        QPainterPath Arrow;
        Arrow.moveTo(4, 3);
        Arrow.quadTo(7, -1, 10, 2);
        P.setBrush(Qt::NoBrush);
        P.setPen(QPen(Qt::darkGreen, 1.2));
        P.drawPath(Arrow);
        P.drawLine(10, 2, 8, 1);
        P.drawLine(10, 2, 10, 4);
        break;
    }
    case TGlyph::StopSquare:
        P.fillRect(2, 2, 8, 8, Qt::black);
        break;
    case TGlyph::MagnifierShaded:
    case TGlyph::MagnifierEmpty:
        P.setPen(QPen(Qt::black, 1.2));
        P.setBrush(Glyph == TGlyph::MagnifierShaded ? QColor(128, 160, 255) : QColor(Qt::white));
        P.drawEllipse(1, 1, 7, 7);
        P.setPen(QPen(Qt::black, 2));
        P.drawLine(7, 7, 11, 11);
        break;
    }
    return QIcon(Map);
}

// The class library's general float format: significant digits, no
// trailing zeros.
QString GeneralFloat(double Value, int Digits = 15) {
    char Text[64];
    // %.*g takes its precision from Digits. For example, 0.1f widened to double prints as
    // 0.100000001490116 with 15 digits but as 0.1 with 7.
    std::snprintf(Text, sizeof Text, "%.*g", Digits, Value);
    return QString::fromLatin1(Text);
}

// Picks the first of Desktop/Records/Pulse_Test and Records/Pulse_Test under the home folder that
// exists, or else the home folder itself.
std::string InitialRecordsFolder() {
    for (const QString& Base : {QDir::homePath() + "/Desktop", QDir::homePath()}) {
        QString Folder = Base + "/Records/Pulse_Test";
        if (QDir(Folder).exists())
            return Folder.toStdString();
    }
    return QDir::homePath().toStdString();
}

} // namespace

TBulkDecodeForm::TBulkDecodeForm(QWidget* Parent)
    : QWidget(Parent), Form(new Ui::TBulkDecodeForm), OpenDialog1(this) {
    Form->setupUi(this);
    TApplication::ApplyFormFonts(this);
    // The designed size serves both as the minimum size and as the base the anchors add extra
    // width and height to, so it is taken before any resize.
    DesignedSize = size();
    setMinimumSize(DesignedSize);
    AnchorControls();
    addAction(Form->Help1);

    auto* StatusLayout = new QHBoxLayout(Form->StatusBar1);
    StatusLayout->setContentsMargins(0, 0, 0, 0);
    StatusLayout->setSpacing(2);
    // Fixed 120-pixel sunken labels in a row; UpdateStatus writes them by index.
    for (QLabel*& Panel : StatusPanels) {
        Panel = new QLabel(Form->StatusBar1);
        Panel->setFixedWidth(120);
        Panel->setFrameShape(QFrame::Panel);
        Panel->setFrameShadow(QFrame::Sunken);
        StatusLayout->addWidget(Panel);
    }
    StatusLayout->addStretch();

    Form->BTOpen->setIcon(GlyphIcon(TGlyph::OpenFolder));
    Form->BTStop->setIcon(GlyphIcon(TGlyph::StopSquare));
    Form->SpeedButton9->setIcon(GlyphIcon(TGlyph::MagnifierShaded));
    Form->SpeedButton10->setIcon(GlyphIcon(TGlyph::MagnifierEmpty));
    Form->SpeedButton11->setIcon(GlyphIcon(TGlyph::MagnifierShaded));
    Form->SpeedButton12->setIcon(GlyphIcon(TGlyph::MagnifierEmpty));
    // The readouts keep the highlight text colour of the form, on the
    // highlight colour it is made for: on the button face it cannot be read.
    QPalette Highlight = Form->Label3->palette();
    Highlight.setColor(QPalette::WindowText, palette().color(QPalette::HighlightedText));
    Highlight.setColor(QPalette::Window, palette().color(QPalette::Highlight));
    for (QLabel* Label : {Form->Label3, Form->Label4, Form->Label5})
        Label->setPalette(Highlight);

    OpenDialog1.DefaultExt = "*.raw";
    OpenDialog1.Filter = TBatchLogic::DialogFilter();
    OpenDialog1.InitialDir = InitialRecordsFolder();
    OpenDialog1.AllowMultiSelect = true;

    // The scales come first, then the view range, then the priority shown,
    // then the arrays (in the logic).
    Logic = new TBatchLogic(nullptr, this);
    Form->PaintBox1->SetModel(Logic);
    UpdateViewRange();
    // The combo box index equals the priority value; ComboBox1Change casts the index back.
    Form->ComboBox1->setCurrentIndex(Logic->DigitDetector1->GetPriority());

    connect(Form->BTOpen, &QToolButton::clicked, this, &TBulkDecodeForm::Button25Click);
    connect(Form->BTStop, &QToolButton::clicked, this, &TBulkDecodeForm::Button30Click);
    connect(Form->CheckBox1, &QCheckBox::clicked, this, &TBulkDecodeForm::CheckBox1Click);
    connect(Form->ComboBox1, &QComboBox::activated, this, &TBulkDecodeForm::ComboBox1Change);
    connect(Form->CBReception, &QComboBox::activated, this, &TBulkDecodeForm::CBReceptionChange);
    // Drops go to the window, which takes them as a batch.
    setAcceptDrops(true);
    // Without this, the log widget would take a drop itself instead of leaving it to the window.
    Form->Memo1->setAcceptDrops(false);
    connect(Form->Help1, &QAction::triggered, this, &TBulkDecodeForm::Help1Click);
    connect(Form->ScrollBar1, &QScrollBar::valueChanged, this, &TBulkDecodeForm::ScrollBar1Change);
    for (QCheckBox* Box :
         {Form->CBSignal, Form->CBSignalDiff, Form->CBSignalLevel, Form->CBNormalized})
        connect(Box, &QCheckBox::clicked, this, &TBulkDecodeForm::CheckBoxClick);
    connect(Form->SpeedButton9, &QToolButton::clicked, this, &TBulkDecodeForm::SpeedButton9Click);
    connect(Form->SpeedButton10, &QToolButton::clicked, this, &TBulkDecodeForm::SpeedButton10Click);
    connect(Form->SpeedButton11, &QToolButton::clicked, this, &TBulkDecodeForm::SpeedButton11Click);
    connect(Form->SpeedButton12, &QToolButton::clicked, this, &TBulkDecodeForm::SpeedButton12Click);
    connect(Form->PaintBox1, &TSignalView::MousePressed, this,
            &TBulkDecodeForm::PaintBox1MouseDown);
    connect(Form->PaintBox1, &TSignalView::MouseReleased, this, &TBulkDecodeForm::PaintBox1MouseUp);
    connect(Form->Button28, &QPushButton::clicked, this, &TBulkDecodeForm::Button28Click);
    connect(Form->Button26, &QPushButton::clicked, this, &TBulkDecodeForm::Button26Click);
    connect(Form->Button27, &QPushButton::clicked, this, &TBulkDecodeForm::Button27Click);
    connect(Form->Button29, &QPushButton::clicked, this, &TBulkDecodeForm::Button29Click);
    connect(Form->Button16, &QPushButton::clicked, this, &TBulkDecodeForm::Button16Click);
    connect(Form->Button24, &QPushButton::clicked, this, &TBulkDecodeForm::Button24Click);
    connect(Form->Button23, &QPushButton::clicked, this, &TBulkDecodeForm::Button23Click);
    connect(Form->EDCoef, &QLineEdit::textEdited, this, &TBulkDecodeForm::EDCoefChange);
    // The first repaint fills the status panels and the view from the logic's initial state.
    Repaint();
}

TBulkDecodeForm::~TBulkDecodeForm() {
    // The logic stops and destroys the detector before its arrays go.
    delete Logic;
    delete Form;
}

// --- Run controls --------------------------------------------------------

void TBulkDecodeForm::Button25Click() {
    // The log, cursor and scroll position are reset before the dialog opens, so they stay reset
    // even if the dialog is cancelled.
    Form->Memo1->clear();
    Logic->CursorPosition = 0;
    Form->ScrollBar1->setValue(0);
    Repaint();
    if (!OpenDialog1.Execute())
        return;
    OpenFiles(OpenDialog1.Files);
}

void TBulkDecodeForm::dragEnterEvent(QDragEnterEvent* Event) {
    // Only URL drags are accepted, and only while Open is enabled; dropEvent checks again and
    // skips any URL that is not a local file.
    if (Event->mimeData()->hasUrls() && Form->BTOpen->isEnabled())
        Event->acceptProposedAction();
}

void TBulkDecodeForm::dropEvent(QDropEvent* Event) {
    std::vector<std::string> Files;
    for (const QUrl& Url : Event->mimeData()->urls())
        if (Url.isLocalFile())
            Files.push_back(Url.toLocalFile().toStdString());
    // Only when Open Files could be pressed: never during a batch.
    if (Files.empty() || !Form->BTOpen->isEnabled())
        return;
    Event->acceptProposedAction();
    Form->Memo1->clear();
    Logic->CursorPosition = 0;
    Form->ScrollBar1->setValue(0);
    Repaint();
    OpenFiles(Files);
}

// The Open button and drops both end here.
void TBulkDecodeForm::OpenFiles(const std::vector<std::string>& Files) {
    Logic->RunBatch(Files);
}

// Turns the delta and level curves on, then steps to the next digit as the Next Digit button does.
void TBulkDecodeForm::ShowFirstDigit() {
    ShowCurves(true, true);
    Button16Click();
}

void TBulkDecodeForm::Button30Click() {
    Logic->Stop();
}

void TBulkDecodeForm::CheckBox1Click() {
    // The check box and the priority combo are set back from the detector, so they show what it
    // accepted. Priority is disabled while blocking.
    Logic->SetBlocking(Form->CheckBox1->isChecked());
    bool Blocking = Logic->DigitDetector1->GetBlocking();
    Form->CheckBox1->setChecked(Blocking);
    Form->ComboBox1->setEnabled(!Blocking);
}

void TBulkDecodeForm::ComboBox1Change() {
    Logic->SetPriority(static_cast<TThreadPriority>(Form->ComboBox1->currentIndex()));
    Form->ComboBox1->setCurrentIndex(Logic->DigitDetector1->GetPriority());
}

void TBulkDecodeForm::CBReceptionChange() {
    TDigitDetector& Detector = *Logic->DigitDetector1;
    // A batch keeps the reception it started with.
    if (Logic->IsRunning()) {
        // While a batch runs, the combo reverts to the detector's reception: index 1 stands for
        // rcWide, 0 for rcClassic.
        Form->CBReception->setCurrentIndex(Detector.GetReception() == rcWide ? 1 : 0);
        return;
    }
    Detector.SetReception(Form->CBReception->currentIndex() == 1 ? rcWide : rcClassic);
}

void TBulkDecodeForm::Help1Click() {
    TApplication::Instance().HelpCommand(TApplication::HELP_CONTENTS, 0, this);
}

// --- Signal view -----------------------------------------------------------

void TBulkDecodeForm::ScrollBar1Change() {
    Repaint();
    // Scrolling sets ViewMoved, so the next step starts from the scroll position instead of the
    // previous step's end.
    Logic->ViewMoved = true;
}

void TBulkDecodeForm::CheckBoxClick() {
    Repaint();
}

void TBulkDecodeForm::SpeedButton9Click() {
    // Doubles the drawn amplitude; the next button halves it, so the two undo each other.
    Logic->AmplitudeScale *= 2;
    Repaint();
}

void TBulkDecodeForm::SpeedButton10Click() {
    Logic->AmplitudeScale *= 0.5f;
    Repaint();
}

void TBulkDecodeForm::SpeedButton11Click() {
    // Halving the samples per pixel zooms in; UpdateViewRange then places the view around the
    // cursor.
    Logic->SamplesPerPixel *= 0.5f;
    UpdateViewRange();
}

void TBulkDecodeForm::SpeedButton12Click() {
    Logic->SamplesPerPixel *= 2;
    UpdateViewRange();
}

void TBulkDecodeForm::PaintBox1MouseDown(int X, Qt::KeyboardModifiers Shift) {
    // Maps a pixel to a sample: for example, X 100 at 8 samples per pixel with ViewStart 4000
    // gives 4800. With Ctrl, a new selection starts there and any old end is dropped.
    Logic->CursorPosition = Logic->ViewStart + static_cast<int>(X * Logic->SamplesPerPixel);
    if (Shift & Qt::ControlModifier) {
        Logic->SelectionStart = Logic->CursorPosition;
        Logic->SelectionEnd = -1;
    }
}

void TBulkDecodeForm::PaintBox1MouseUp(int X, Qt::KeyboardModifiers Shift) {
    if (Form->ScrollBar1->isEnabled())
        Form->ScrollBar1->setFocus();
    int Position = Logic->ViewStart + static_cast<int>(X * Logic->SamplesPerPixel);
    // A Ctrl release at the press point clears the selection. Elsewhere it sets the end, swapping
    // the two so that start comes first, and marks the view moved so the next step starts at the
    // selection start. Without Ctrl, the release moves the cursor.
    if ((Shift & Qt::ControlModifier) && Logic->SelectionStart != -1) {
        if (Position == Logic->SelectionStart) {
            Logic->SelectionStart = Logic->SelectionEnd = -1;
        } else {
            Logic->SelectionEnd = Position;
            if (Logic->SelectionStart > Logic->SelectionEnd)
                std::swap(Logic->SelectionStart, Logic->SelectionEnd);
            Logic->ViewMoved = true;
        }
    } else {
        Logic->CursorPosition = Position;
    }
    Repaint();
}

bool TBulkDecodeForm::UpdateScrollRange() {
    QScrollBar* Bar = Form->ScrollBar1;
    const float Spp = Logic->SamplesPerPixel;
    const int Pixels = Logic->ViewPixels;
    // When the whole range fits in the view, the bar is disabled at 0 and false tells
    // UpdateViewRange to skip placing it.
    if (ScrollMax <= Pixels * Spp) {
        Bar->setValue(0);
        Bar->setEnabled(false);
        return false;
    }
    Bar->setEnabled(true);
    // The page is the view's width in samples, but no less than the style's minimum slider length.
    // For example, ScrollMax 50000 with 640 pixels at 8 samples per pixel gives a page of 5120 and
    // a maximum of 44881.
    int PageSize = std::max(static_cast<int>(Pixels * Spp),
                            style()->pixelMetric(QStyle::PM_ScrollBarSliderMin));
    // Positions run from 0 to Max - PageSize + 1, as the page covers the rest.
    Bar->setMaximum(std::max(0, ScrollMax - PageSize + 1));
    // A page step is 80 pixels' worth of samples; a single step is 8 samples.
    Bar->setPageStep(static_cast<int>(80 * Spp));
    Bar->setSingleStep(8);
    return true;
}

void TBulkDecodeForm::UpdateViewRange() {
    if (!UpdateScrollRange())
        return;
    QScrollBar* Bar = Form->ScrollBar1;
    int Position = Bar->value();
    const int Cursor = Logic->CursorPosition;
    // With the cursor inside the old view, the cursor's sample offset from the left edge is
    // halved. For example, cursor 5000 and position 4000 give 4500, which keeps the cursor at the
    // same pixel after zooming in. Otherwise the cursor is placed 80 samples from the left edge.
    if (Logic->ViewStart < Cursor && Cursor < Logic->ViewEnd)
        Position = Cursor + (Position - Cursor) / 2;
    else
        Position = Cursor - 80;
    Bar->setValue(Position);
    Repaint();
    Bar->setFocus();
}

void TBulkDecodeForm::AnchorControls() {
    // A quarter of the extra height goes to the log, the rest to the view;
    // the amplitude magnifiers stay at the view's middle.
    constexpr double Log = 0.25, Middle = Log + (1 - Log) / 2;
    // Each rule gives the fractions of extra width and height added to the designed left, top,
    // right and bottom edges. For example, 1, 0, 1, 0 keeps a control's size and moves it right
    // with the window.
    const struct {
        const char* Name;
        double Left, Top, Right, Bottom;
    } Rules[] = {
        {"Bevel2", 0, 0, 1, 0},
        {"Label1", 0, 0, 1, 0},
        {"Label13", 0, 0, 1, 0},
        {"Memo1", 0, 0, 1, Log},
        {"Bevel4", 1, 0, 1, 0},
        {"BTOpen", 1, 0, 1, 0},
        {"BTStop", 1, 0, 1, 0},
        {"CBConfirm", 1, 0, 1, 0},
        {"CheckBox1", 1, 0, 1, 0},
        {"Label18", 1, 0, 1, 0},
        {"ComboBox1", 1, 0, 1, 0},
        {"Label6", 1, 0, 1, 0},
        {"Label7", 1, 0, 1, 0},
        {"Label9", 1, 0, 1, 0},
        {"Label3", 1, 0, 1, 0},
        {"Label4", 1, 0, 1, 0},
        {"Label5", 1, 0, 1, 0},
        {"Label19", 1, 0, 1, 0},
        {"CBReception", 1, 0, 1, 0},
        {"Label12", 0, Log, 0, Log},
        {"Label8", 0, Log, 0, Log},
        {"Bevel1", 0, Log, 1, 1},
        {"PaintBox1", 0, Log, 1, 1},
        {"SpeedButton9", 0, Middle, 0, Middle},
        {"SpeedButton10", 0, Middle, 0, Middle},
        {"SpeedButton11", 1, 1, 1, 1},
        {"SpeedButton12", 1, 1, 1, 1},
        {"ScrollBar1", 0, 1, 1, 1},
        {"Bevel3", 1, Log, 1, Log},
        {"Label11", 1, Log, 1, Log},
        {"CBSignal", 1, Log, 1, Log},
        {"CBSignalDiff", 1, Log, 1, Log},
        {"CBSignalLevel", 1, Log, 1, Log},
        {"GroupBox1", 1, Log, 1, Log},
        {"StatusBar1", 0, 1, 1, 1},
    };
    // Controls are found by object name among direct children only, and a name that is not found
    // is skipped. Each designed geometry is recorded here, before any resize.
    for (const auto& Rule : Rules)
        if (auto* Widget = findChild<QWidget*>(Rule.Name, Qt::FindDirectChildrenOnly))
            Anchors.push_back(
                {Widget, Widget->geometry(), Rule.Left, Rule.Top, Rule.Right, Rule.Bottom});
}

void TBulkDecodeForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // The extra size is never negative, since the window's minimum size is the designed size.
    const int ExtraWidth = std::max(0, width() - DesignedSize.width());
    const int ExtraHeight = std::max(0, height() - DesignedSize.height());
    for (const TAnchor& A : Anchors)
        A.Widget->setGeometry(
            A.Designed.adjusted(qRound(A.Left * ExtraWidth), qRound(A.Top * ExtraHeight),
                                qRound(A.Right * ExtraWidth), qRound(A.Bottom * ExtraHeight)));
    if (!Logic)
        return;
    // ViewPixels follows the paint box width minus one, the same width paintEvent draws to.
    Logic->ViewPixels = Form->PaintBox1->width() - 1;
    UpdateScrollRange();
    Repaint();
}

void TBulkDecodeForm::UpdateStatus() {
    const TBatchLogic& M = *Logic;
    const int C = M.CursorPosition;
    // Amplitude, level and delta are shown only for a cursor inside the recording. With the
    // coefficient on, level and delta are multiplied by AmplitudeCoef, and the delta is truncated
    // to an int.
    const bool Readable = C >= 0 && C < M.SampleCount;
    StatusPanels[1]->setText("Sample = " + QString::number(C));
    StatusPanels[2]->setText("Amplitude = " +
                             (Readable ? QString::number(M.Samples[C]) : QString()));
    StatusPanels[0]->setText(
        M.SelectionStart > 0 ? "Selection = " + QString::number(M.SelectionEnd - M.SelectionStart)
                             : QString());
    const bool Multiply = Form->CBNormalized->isChecked();
    if (Readable) {
        double Level = Multiply ? M.Levels[C] * M.AmplitudeCoef : M.Levels[C];
        int Delta = Multiply ? static_cast<int>(M.Deltas[C] * M.AmplitudeCoef) : M.Deltas[C];
        // A level is a float: its 7 significant digits are all it has (more
        // are noise of the widening, and overflow the panel).
        StatusPanels[4]->setText("Level = " + GeneralFloat(Level, 7));
        StatusPanels[3]->setText("Delta = " + QString::number(Delta));
    } else {
        StatusPanels[4]->setText("Level = ");
        StatusPanels[3]->setText("Delta = ");
    }
}

void TBulkDecodeForm::ShowCurves(bool Delta, bool Level) {
    Form->CBSignalDiff->setChecked(Delta);
    Form->CBSignalLevel->setChecked(Level);
    // CheckBoxClick is called directly because setChecked emits no clicked signal.
    CheckBoxClick();
}

QString TBulkDecodeForm::StatusText(int Panel) const {
    return StatusPanels[Panel]->text();
}

void TBulkDecodeForm::Repaint() {
    TBatchLogic& M = *Logic;
    // ViewEnd is clamped to SampleCount. For example, ViewStart 1000 with 640 pixels at 8 samples
    // per pixel gives 6120, or SampleCount if that is smaller.
    M.Multiply = Form->CBNormalized->isChecked();
    UpdateStatus();
    M.ViewStart = Form->ScrollBar1->value();
    M.ViewEnd =
        std::min(static_cast<int>(M.ViewStart + M.ViewPixels * M.SamplesPerPixel), M.SampleCount);
    // The view start is shown divided by 8, the same unit NextDigit uses for a digit's time.
    Form->Label8->setText(QString::number(M.ViewStart / 8));
    TSignalView* View = Form->PaintBox1;
    View->ShowSignal = Form->CBSignal->isChecked();
    View->ShowDelta = Form->CBSignalDiff->isChecked();
    View->ShowLevel = Form->CBSignalLevel->isChecked();
    // Mirrors TBatchLogic::Coefficient, so the curves and the status panels use the same gain.
    View->CurveGain = M.Multiply ? M.AmplitudeCoef : 1.0f;
    View->update();
}

// --- Stepping --------------------------------------------------------------

void TBulkDecodeForm::Button28Click() {
    Logic->StepPulse(TBatchLogic::FirstPulse);
}
void TBulkDecodeForm::Button26Click() {
    Logic->StepPulse(TBatchLogic::NextPulse);
}
void TBulkDecodeForm::Button27Click() {
    Logic->StepPulse(TBatchLogic::NextMinor);
}
void TBulkDecodeForm::Button29Click() {
    Logic->StepPulse(TBatchLogic::LastPulse);
}
void TBulkDecodeForm::Button16Click() {
    Logic->NextDigit();
}
void TBulkDecodeForm::Button24Click() {
    Logic->AllPulseDigits();
}
void TBulkDecodeForm::Button23Click() {
    Logic->AllToneDigits();
}

void TBulkDecodeForm::EDCoefChange() {
    std::string Error;
    // textEdited fires on each keystroke, so an in-between text such as an emptied field reports
    // an error and keeps the old coefficient.
    if (!Logic->SetCoefficientText(Form->EDCoef->text().toStdString(), Error))
        TMessageBox::Show(this, Error);
    Repaint();
}

// --- TBatchDisplay -------------------------------------------------------

void TBulkDecodeForm::AddLine(const std::string& Line) {
    Form->Memo1->appendPlainText(QString::fromStdString(Line));
}
void TBulkDecodeForm::ClearLog() {
    Form->Memo1->clear();
}
void TBulkDecodeForm::SetDialed(const std::string& Digits) {
    Form->Label1->setText(QString::fromStdString(Digits));
}
void TBulkDecodeForm::SetDetected(const std::string& Digits) {
    Form->Label13->setText(QString::fromStdString(Digits));
}

void TBulkDecodeForm::ShowDigit(const std::string& Digit, const std::string& Time,
                                const std::string& Type) {
    Form->Label3->setText(QString::fromStdString(Digit));
    Form->Label4->setText(QString::fromStdString(Time));
    Form->Label5->setText(QString::fromStdString(Type));
    // The readouts fill their highlight background only while they have text, so empty readouts
    // blend into the form.
    for (QLabel* Label : {Form->Label3, Form->Label4, Form->Label5})
        Label->setAutoFillBackground(!Label->text().isEmpty());
}

int TBulkDecodeForm::GetScrollPosition() {
    return Form->ScrollBar1->value();
}
void TBulkDecodeForm::SetScrollPosition(int Position) {
    Form->ScrollBar1->setValue(Position);
}
void TBulkDecodeForm::SetScrollMax(int Max) {
    ScrollMax = Max;
}
void TBulkDecodeForm::ProcessDisplay() {
    // Excluding user input lets the window repaint during a long loop without a click running
    // another handler in the middle of it.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
void TBulkDecodeForm::Beep() {
    QApplication::beep();
}
void TBulkDecodeForm::ShowFailure(const std::string& Text, const std::string& Detail) {
    TMessageBox::Show(this, Text, Detail);
}

void TBulkDecodeForm::ShowMessage(const std::string& Text) {
    TMessageBox::Show(this, Text);
}
bool TBulkDecodeForm::Confirm(const std::string& Text, const std::string& Caption) {
    return TMessageBox::Confirm(this, Text, Caption);
}

void TBulkDecodeForm::SetControls(bool OpenEnabled, bool StopEnabled, bool StepsEnabled) {
    Form->BTOpen->setEnabled(OpenEnabled);
    Form->BTStop->setEnabled(StopEnabled);
    // Reception can be changed only while a batch could be started; the group box holds the
    // stepping controls.
    Form->CBReception->setEnabled(OpenEnabled);
    Form->GroupBox1->setEnabled(StepsEnabled);
}

bool TBulkDecodeForm::ConfirmEachStep() {
    return Form->CBConfirm->isChecked();
}
