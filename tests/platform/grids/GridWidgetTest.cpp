// The grid in its widget, offscreen: line drags asked of BeginColumnDrag, a
// painted grid that looks like a string grid.
#include "grids/GridWidget.h"
#include "grids/StringGrid.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Counts each BeginColumnDrag call and records the origin and mouse point it received. Only when
// AllowDrag is set does it go on to the base class. With AllowDrag false, the && short-circuits,
// so the base is never asked.
class TDragGrid : public TStringGrid {
public:
    TDragGrid() : TStringGrid(nullptr) {}
    bool AllowDrag = false;
    int DragsAsked = 0;

protected:
    bool BeginColumnDrag(int& Origin, int& Destination, const TPoint& MousePt) override {
        ++DragsAsked;
        AskedOrigin = Origin;
        AskedAt = MousePt;
        return AllowDrag && TStringGrid::BeginColumnDrag(Origin, Destination, MousePt);
    }

public:
    int AskedOrigin = -1;
    TPoint AskedAt;
};

// Builds a 5×6 grid where row 0 holds "Head C" and every other cell holds C * 10 + R. For example,
// column 2, row 2 holds "22".
void Fill(TStringGrid& Grid) {
    Grid.SetColCount(5);
    Grid.SetRowCount(6);
    for (int R = 0; R < 6; ++R)
        for (int C = 0; C < 5; ++C)
            Grid.SetCells(C, R, R == 0 ? "Head " + std::to_string(C) : std::to_string(C * 10 + R));
}

// Centre of a cell in viewport coordinates.
QPoint Centre(const TCustomGrid& Grid, int Col, int Row) {
    // The midpoint of CellRect, in the same viewport coordinates the mouse events below use.
    const TRect R = Grid.CellRect(Col, Row);
    return QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
}

class GridWidgetDragTest : public ::testing::TestWithParam<bool> {};

// The parameter decides whether the drag is allowed. The press at header column 1 must trigger
// exactly one BeginColumnDrag call, carrying origin 1 and the press point rather than the move
// point. When allowed, column 1 ends at index 3 and the old column 2 shifts left, so its "22" sits
// in column 1.
TEST_P(GridWidgetDragTest, HeaderPressAsksBeginColumnDragAndMovesOnlyWhenAllowed) {
    TDragGrid Grid;
    Fill(Grid);
    Grid.SetOptions(Grid.GetOptions() | goColMoving);
    Grid.AllowDrag = GetParam();
    TGridWidget Widget(&Grid);
    Widget.resize(420, 240);
    Widget.show();
    QWidget* View = Widget.viewport();
    const QPoint From = Centre(Grid, 1, 0), To = Centre(Grid, 3, 0);
    QTest::mousePress(View, Qt::LeftButton, Qt::NoModifier, From);
    // The move event is built by hand with LeftButton among its held buttons, so the viewport sees
    // a press-and-drag rather than a hover.
    QMouseEvent Move(QEvent::MouseMove, QPointF(To), View->mapToGlobal(QPointF(To)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View, &Move);
    QTest::mouseRelease(View, Qt::LeftButton, Qt::NoModifier, To);
    EXPECT_EQ(Grid.DragsAsked, 1);
    EXPECT_EQ(Grid.AskedOrigin, 1);
    EXPECT_EQ(Grid.AskedAt, (TPoint{From.x(), From.y()}));
    if (GetParam()) {
        EXPECT_EQ(Grid.GetCells(3, 0), "Head 1");
        EXPECT_EQ(Grid.GetCells(1, 2), "22");
    } else {
        EXPECT_EQ(Grid.GetCells(1, 0), "Head 1");
        EXPECT_EQ(Grid.GetCells(3, 0), "Head 3");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, GridWidgetDragTest, ::testing::Bool());

// Even with AllowDrag true, a header click without goColMoving never asks for a drag. A click on a
// data cell still makes it current.
TEST(GridWidgetTest, WithoutMovingOptionNoDragIsAsked) {
    TDragGrid Grid;
    Fill(Grid);
    Grid.AllowDrag = true;
    TGridWidget Widget(&Grid);
    Widget.resize(420, 240);
    Widget.show();
    QTest::mouseClick(Widget.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(Grid, 2, 0));
    EXPECT_EQ(Grid.DragsAsked, 0);
    QTest::mouseClick(Widget.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(Grid, 2, 3));
    EXPECT_EQ(Grid.GetCol(), 2);
    EXPECT_EQ(Grid.GetRow(), 3);
}

TEST(GridWidgetTest, PaintsFixedCellsDataCellsAndLinesBetweenThem) {
    TStringGrid Grid(nullptr);
    Fill(Grid);
    TGridWidget Widget(&Grid);
    Widget.resize(420, 240);
    Widget.show();
    const QImage Image = Widget.viewport()->grab().toImage();
    // When ORVANE_GRAB_DIR is set, the grab is also saved there. The checks below do not depend on
    // the file.
    if (const char* Dir = std::getenv("ORVANE_GRAB_DIR"))
        Image.save(QString(Dir) + "/stringgrid.png");
    const QColor Fixed = QApplication::palette().color(QPalette::Button);
    const QColor Base = QApplication::palette().color(QPalette::Base);
    // Inside the corner cell, away from its raised edge and text.
    EXPECT_EQ(Image.pixelColor(60, 20), Fixed);
    // A data cell far from its text.
    EXPECT_EQ(Image.pixelColor(185, 45), Base);
    // The current cell of an unfocused grid shows as selected.
    EXPECT_EQ(Image.pixelColor(120, 45), QApplication::palette().color(QPalette::Highlight));
    // The line right of column 1 in the data area and in the header row.
    EXPECT_EQ(Image.pixelColor(129, 45), QColor(192, 192, 192));
    // At the same x, the grid line is silver between data cells and black in the header row.
    EXPECT_EQ(Image.pixelColor(129, 12), QColor(0, 0, 0));
}

// Twenty Down presses from the first data row reach row 21. The grid scrolls so that row's top
// stays at or below 0, and the vertical scroll bar's value equals TopRow, so scrolling moves in
// whole rows.
TEST(GridWidgetTest, ArrowKeysScrollByWholeRows) {
    TStringGrid Grid(nullptr);
    Fill(Grid);
    Grid.SetRowCount(40);
    TGridWidget Widget(&Grid);
    Widget.resize(420, 240);
    Widget.show();
    Widget.setFocus();
    for (int I = 0; I < 20; ++I)
        QTest::keyClick(&Widget, Qt::Key_Down);
    EXPECT_EQ(Grid.GetRow(), 21);
    EXPECT_GT(Grid.GetTopRow(), 1);
    EXPECT_GE(Grid.CellRect(1, 21).Top, 0);
    EXPECT_EQ(Widget.verticalScrollBar()->value(), Grid.GetTopRow());
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication App(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
