// The "Sorted Grid Demo" window, offscreen: the controls set the grid's
// properties, header clicks log their events, numbers sort as numbers.
#include "GridDemoForm.h"

#include "grids/GridWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Joins the cells of column Col from row 1 to the last row, one space between cells. Row 0 is the
// header row the tests click, so it is skipped. A grid with only row 0 gives an empty string.
std::string Column(const TSortedStringGrid& Grid, int Col) {
    std::string Text;
    for (int R = 1; R < Grid.GetRowCount(); ++R)
        Text += (R > 1 ? " " : "") + Grid.GetCells(Col, R);
    return Text;
}

TEST(GridDemoTest, ControlsSetTheGridsProperties) {
    TGridDemoForm Form;
    Form.show();
    Form.GetToggleBox()->setChecked(true);
    Form.GetColumnGlyphBox()->setCurrentIndex(sgNone);
    Form.GetRowGlyphBox()->setCurrentIndex(sgSmallEmbossed);
    EXPECT_TRUE(Form.GetGrid()->GetToggle());
    EXPECT_EQ(Form.GetGrid()->GetColumnGlyph(), sgNone);
    EXPECT_EQ(Form.GetGrid()->GetRowGlyph(), sgSmallEmbossed);
}

TEST(GridDemoTest, HeaderClicksSortNumbersAsNumbersAndLogTheirEvents) {
    TGridDemoForm Form;
    Form.show();
    TSortedStringGrid& Grid = *Form.GetGrid();
    // CellRect(4, 0) is the header cell of column 4. Its centre, in viewport coordinates, is where
    // the click lands, so the click takes the same path a user's mouse click would.
    const TRect R = Grid.CellRect(4, 0);
    QTest::mouseClick(Form.GetGridWidget()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2));
    const std::string Founded = Column(Grid, 4);
    EXPECT_EQ(Founded.substr(0, 9), "30 43 47 ");
    // A second click on the same header is logged as gsReverseKey, so the order flips and the
    // largest values, 1275 then 1243, come first.
    Form.ClickHeader(4, 0, false, false);
    EXPECT_EQ(Column(Grid, 4).substr(0, 10), "1275 1243 ");
    // Only the log line for column 2 is checked here. It reads as a selection, not a sort.
    Form.ClickHeader(2, 0, true, true);
    EXPECT_EQ(Form.GetLog()->toPlainText().toStdString(), "OnSortColumns: column 4, gsAddKey\n"
                                                          "OnSortColumns: column 4, gsReverseKey\n"
                                                          "OnSelectColumn: column 2");
}

} // namespace
