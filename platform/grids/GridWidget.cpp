/*
 * Adapts a TCustomGrid to a Qt scroll area. Qt paint, resize, mouse, key and focus events are
 * turned into the grid's own calls. Once this widget is registered as the grid's host, the grid
 * calls back through GridInvalidated and GridLayoutChanged. While painting, the grid's canvas is
 * lent a QPainter on the viewport, but only between BeginPaint and EndPaint. The scroll bars count
 * whole lines, not pixels, and FUpdatingScrollBars keeps the grid-to-bars and bars-to-grid updates
 * from feeding back into each other.
 */
#include "GridWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// Folds Qt's separate modifier and button sets into one TShiftState. For example, dragging with
// the left button while Shift is held gives ssShift | ssLeft.
TShiftState ToShiftState(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons) {
    TShiftState Shift = 0;
    if (Modifiers & Qt::ShiftModifier)
        Shift |= ssShift;
    if (Modifiers & Qt::ControlModifier)
        Shift |= ssCtrl;
    if (Modifiers & Qt::AltModifier)
        Shift |= ssAlt;
    if (Buttons & Qt::LeftButton)
        Shift |= ssLeft;
    if (Buttons & Qt::RightButton)
        Shift |= ssRight;
    if (Buttons & Qt::MiddleButton)
        Shift |= ssMiddle;
    return Shift;
}

// Only the left, right and middle buttons map. Any other button returns false, and the press and
// release handlers then ignore the event.
bool ToMouseButton(Qt::MouseButton Button, TMouseButton& Result) {
    switch (Button) {
    case Qt::LeftButton:
        Result = mbLeft;
        return true;
    case Qt::RightButton:
        Result = mbRight;
        return true;
    case Qt::MiddleButton:
        Result = mbMiddle;
        return true;
    default:
        return false;
    }
}

} // namespace

TGridWidget::TGridWidget(TCustomGrid* Grid, QWidget* Parent)
    : QAbstractScrollArea(Parent), FGrid(Grid) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(false);
    // Registering as host comes first so the grid can call back. The grid also learns the viewport
    // size before the scroll ranges are first read from it.
    FGrid->SetHost(this);
    FGrid->SetClientSize(viewport()->width(), viewport()->height());
    UpdateScrollBars();
}

TGridWidget::~TGridWidget() {
    // Detaches from the grid so it no longer calls back into a widget that is being destroyed.
    FGrid->SetHost(nullptr);
}

QSize TGridWidget::sizeHint() const {
    return QSize(420, 260);
}

void TGridWidget::GridInvalidated() {
    viewport()->update();
}

void TGridWidget::GridLayoutChanged() {
    UpdateScrollBars();
}

void TGridWidget::UpdateScrollBars() {
    if (FUpdatingScrollBars)
        return;
    // Setting a value below makes Qt call scrollContentsBy, and this flag makes that call return
    // without writing the value back into the grid. With 2 fixed rows, the vertical range starts
    // at 2, the first row that can scroll to the top.
    FUpdatingScrollBars = true;
    // One scroll step is one line: the values are the first scrolled line.
    verticalScrollBar()->setRange(FGrid->GetFixedRows(), FGrid->MaxTopRow());
    verticalScrollBar()->setPageStep(1);
    verticalScrollBar()->setValue(FGrid->GetTopRow());
    horizontalScrollBar()->setRange(FGrid->GetFixedCols(), FGrid->MaxLeftCol());
    horizontalScrollBar()->setPageStep(1);
    horizontalScrollBar()->setValue(FGrid->GetLeftCol());
    FUpdatingScrollBars = false;
}

void TGridWidget::scrollContentsBy(int, int) {
    if (FUpdatingScrollBars)
        return;
    FUpdatingScrollBars = true;
    // The bar values are the first scrolled row and column and go straight to the grid. If the
    // grid reports a layout change from inside these setters, the flag makes UpdateScrollBars
    // return at once.
    FGrid->SetTopRow(verticalScrollBar()->value());
    FGrid->SetLeftCol(horizontalScrollBar()->value());
    FUpdatingScrollBars = false;
    viewport()->update();
}

void TGridWidget::paintEvent(QPaintEvent*) {
    QPainter Painter(viewport());
    TCanvas* Canvas = FGrid->GetCanvas();
    // The canvas draws with this painter only until EndPaint. The painter is created here because
    // Qt allows painting on the viewport only inside its paint event.
    Canvas->BeginPaint(&Painter, viewport()->width(), viewport()->height());
    FGrid->Paint();
    Canvas->EndPaint();
}

void TGridWidget::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    // The base handler runs first. The grid is then given the new viewport size, not the size of
    // the outer widget.
    FGrid->SetClientSize(viewport()->width(), viewport()->height());
}

void TGridWidget::mousePressEvent(QMouseEvent* Event) {
    TMouseButton Button;
    if (!ToMouseButton(Event->button(), Button))
        return;
    const QPoint At = Event->position().toPoint();
    // During a press, buttons() already includes the button being pressed.
    TShiftState Shift = ToShiftState(Event->modifiers(), Event->buttons());
    FGrid->MouseDown(Button, Shift, At.x(), At.y());
}

void TGridWidget::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint At = Event->position().toPoint();
    FGrid->MouseMove(ToShiftState(Event->modifiers(), Event->buttons()), At.x(), At.y());
}

void TGridWidget::mouseReleaseEvent(QMouseEvent* Event) {
    TMouseButton Button;
    if (!ToMouseButton(Event->button(), Button))
        return;
    const QPoint At = Event->position().toPoint();
    // During a release, buttons() no longer includes the button being released.
    FGrid->MouseUp(Button, ToShiftState(Event->modifiers(), Event->buttons()), At.x(), At.y());
}

void TGridWidget::keyPressEvent(QKeyEvent* Event) {
    unsigned short Key = 0;
    switch (Event->key()) {
    case Qt::Key_Left:
        Key = vkLeft;
        break;
    case Qt::Key_Right:
        Key = vkRight;
        break;
    case Qt::Key_Up:
        Key = vkUp;
        break;
    case Qt::Key_Down:
        Key = vkDown;
        break;
    case Qt::Key_PageUp:
        Key = vkPageUp;
        break;
    case Qt::Key_PageDown:
        Key = vkPageDown;
        break;
    case Qt::Key_Home:
        Key = vkHome;
        break;
    case Qt::Key_End:
        Key = vkEnd;
        break;
    default:
        // Keys other than the eight navigation keys go to the scroll area's default handling and
        // never reach the grid.
        QAbstractScrollArea::keyPressEvent(Event);
        return;
    }
    // A key event carries no mouse buttons, so only the modifiers enter the shift state.
    FGrid->KeyDown(Key, ToShiftState(Event->modifiers(), Qt::NoButton));
    Event->accept();
}

void TGridWidget::focusInEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusInEvent(Event);
    // Keeps the grid's focus flag in step with Qt keyboard focus.
    FGrid->SetFocused(true);
}

void TGridWidget::focusOutEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusOutEvent(Event);
    FGrid->SetFocused(false);
}
