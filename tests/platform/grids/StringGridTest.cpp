// The grid model without a display: counts, moves, deletions, the hooks they
// call, whole lines as string lists, hit-testing.
#include "grids/StringGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the hooks the grid calls, in order.
class TRecordingGrid : public TStringGrid {
public:
    TRecordingGrid() : TStringGrid(nullptr) {}
    // One text entry per hook call, in call order, such as "ColumnMoved(1,3)" or
    // "SizeChanged(4,4)->3x4".
    std::vector<std::string> Calls;

    using TCustomGrid::DeleteColumn;
    using TCustomGrid::DeleteRow;
    using TCustomGrid::MoveColumn;
    using TCustomGrid::MoveRow;

protected:
    // Each override logs and then calls the base, so the grid still moves its cells and widths
    // while being recorded.
    void ColumnMoved(int From, int To) override {
        Calls.push_back("ColumnMoved(" + std::to_string(From) + "," + std::to_string(To) + ")");
        TStringGrid::ColumnMoved(From, To);
    }
    void RowMoved(int From, int To) override {
        Calls.push_back("RowMoved(" + std::to_string(From) + "," + std::to_string(To) + ")");
        TStringGrid::RowMoved(From, To);
    }
    void SizeChanged(int OldCols, int OldRows) override {
        // Logs the old counts passed in beside the counts read now. "->3x4" after a deletion shows
        // the counts are already updated when the hook runs.
        Calls.push_back("SizeChanged(" + std::to_string(OldCols) + "," + std::to_string(OldRows) +
                        ")->" + std::to_string(GetColCount()) + "x" +
                        std::to_string(GetRowCount()));
        TStringGrid::SizeChanged(OldCols, OldRows);
    }
    void ColWidthsChanged() override {
        Calls.push_back("ColWidthsChanged");
        TStringGrid::ColWidthsChanged();
    }
    void RowHeightsChanged() override {
        Calls.push_back("RowHeightsChanged");
        TStringGrid::RowHeightsChanged();
    }
};

// Row 0 and column 0 as headers; cell (c, r) holds "c:r", column c is 10 + c wide.
void Fill(TRecordingGrid& Grid) {
    Grid.SetColCount(4);
    Grid.SetRowCount(4);
    for (int R = 0; R < 4; ++R)
        for (int C = 0; C < 4; ++C)
            Grid.SetCells(C, R, std::to_string(C) + ":" + std::to_string(R));
    for (int C = 0; C < 4; ++C)
        Grid.SetColWidths(C, 10 + C);
    // Clears the hooks fired by the setup above, so each case's expected list holds only what its
    // own change causes.
    Grid.Calls.clear();
}

// Joins a row's cells with single spaces. An empty cell still takes its place, so five cells with
// an empty last one end in a trailing space, as in "0:1 1:1 2:1 3:1 ".
std::string RowText(const TStringGrid& Grid, int Row) {
    std::string Text;
    for (int C = 0; C < Grid.GetColCount(); ++C)
        Text += (C ? " " : "") + Grid.GetCells(C, Row);
    return Text;
}

std::string Widths(const TStringGrid& Grid) {
    std::string Text;
    for (int C = 0; C < Grid.GetColCount(); ++C)
        Text += (C ? " " : "") + std::to_string(Grid.GetColWidths(C));
    return Text;
}

// One table row: the name becomes the test's suffix, Change runs after Fill, and the rest are the
// expected hook log, row 1 text, column widths and row count.
struct TChangeCase {
    const char* Name;
    void (*Change)(TRecordingGrid&);
    std::vector<std::string> Calls;
    const char* Row1;
    const char* ColWidths;
    int RowCount;
};

class GridChangeTest : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(GridChangeTest, CallsItsHooksInOrderAndMovesTheCells) {
    const TChangeCase& Case = GetParam();
    TRecordingGrid Grid;
    Fill(Grid);
    Case.Change(Grid);
    EXPECT_EQ(Grid.Calls, Case.Calls);
    EXPECT_EQ(RowText(Grid, 1), Case.Row1);
    EXPECT_EQ(Widths(Grid), Case.ColWidths);
    EXPECT_EQ(Grid.GetRowCount(), Case.RowCount);
}

// Moving column 1 to 3 rotates columns 1..3 left, turning widths 10 11 12 13 into 10 12 13 11.
// Deleting a column moves it to the end and then shrinks, giving two hooks, but deleting the last
// column needs no move. Equal or out-of-range moves fire no hook. Growing adds an empty column of
// width 64. SetRowCount(0) yields one row, so row 1 no longer exists and reads as four empty
// cells, "   ".
INSTANTIATE_TEST_SUITE_P(
    Table, GridChangeTest,
    ::testing::Values(TChangeCase{"MoveRight",
                                  [](TRecordingGrid& G) { G.MoveColumn(1, 3); },
                                  {"ColumnMoved(1,3)"},
                                  "0:1 2:1 3:1 1:1",
                                  "10 12 13 11",
                                  4},
                      TChangeCase{"MoveLeft",
                                  [](TRecordingGrid& G) { G.MoveColumn(3, 0); },
                                  {"ColumnMoved(3,0)"},
                                  "3:1 0:1 1:1 2:1",
                                  "13 10 11 12",
                                  4},
                      TChangeCase{"MoveEqual",
                                  [](TRecordingGrid& G) { G.MoveColumn(2, 2); },
                                  {},
                                  "0:1 1:1 2:1 3:1",
                                  "10 11 12 13",
                                  4},
                      TChangeCase{"MoveOutOfRange",
                                  [](TRecordingGrid& G) { G.MoveColumn(1, 4); },
                                  {},
                                  "0:1 1:1 2:1 3:1",
                                  "10 11 12 13",
                                  4},
                      TChangeCase{"MoveNegative",
                                  [](TRecordingGrid& G) { G.MoveColumn(-1, 2); },
                                  {},
                                  "0:1 1:1 2:1 3:1",
                                  "10 11 12 13",
                                  4},
                      TChangeCase{"DeleteColumn",
                                  [](TRecordingGrid& G) { G.DeleteColumn(1); },
                                  {"ColumnMoved(1,3)", "SizeChanged(4,4)->3x4"},
                                  "0:1 2:1 3:1",
                                  "10 12 13",
                                  4},
                      TChangeCase{"DeleteLastColumn",
                                  [](TRecordingGrid& G) { G.DeleteColumn(3); },
                                  {"SizeChanged(4,4)->3x4"},
                                  "0:1 1:1 2:1",
                                  "10 11 12",
                                  4},
                      TChangeCase{"DeleteRow",
                                  [](TRecordingGrid& G) { G.DeleteRow(1); },
                                  {"RowMoved(1,3)", "SizeChanged(4,4)->4x3"},
                                  "0:2 1:2 2:2 3:2",
                                  "10 11 12 13",
                                  3},
                      TChangeCase{"MoveRow",
                                  [](TRecordingGrid& G) { G.MoveRow(3, 1); },
                                  {"RowMoved(3,1)"},
                                  "0:3 1:3 2:3 3:3",
                                  "10 11 12 13",
                                  4},
                      TChangeCase{"Grow",
                                  [](TRecordingGrid& G) { G.SetColCount(5); },
                                  {"SizeChanged(4,4)->5x4"},
                                  "0:1 1:1 2:1 3:1 ",
                                  "10 11 12 13 64",
                                  4},
                      TChangeCase{"SameCount",
                                  [](TRecordingGrid& G) { G.SetRowCount(4); },
                                  {},
                                  "0:1 1:1 2:1 3:1",
                                  "10 11 12 13",
                                  4},
                      TChangeCase{"ZeroCountsBecomeOne",
                                  [](TRecordingGrid& G) { G.SetRowCount(0); },
                                  {"SizeChanged(4,4)->4x1"},
                                  "   ",
                                  "10 11 12 13",
                                  1},
                      TChangeCase{"Width",
                                  [](TRecordingGrid& G) { G.SetColWidths(2, 40); },
                                  {"ColWidthsChanged"},
                                  "0:1 1:1 2:1 3:1",
                                  "10 11 40 13",
                                  4},
                      TChangeCase{"Height",
                                  [](TRecordingGrid& G) { G.SetRowHeights(2, 40); },
                                  {"RowHeightsChanged"},
                                  "0:1 1:1 2:1 3:1",
                                  "10 11 12 13",
                                  4}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The fixed counts are set first and then clamped as the counts shrink. With 2 columns, FixedCols
// 3 becomes 1, and with 1 row, FixedRows becomes 0. A later FixedCols of 5 is clamped to 1 again.
// ColCount -3 becomes 1, which pulls FixedCols down to 0.
TEST(StringGridTest, FixedLinesStayBelowTheCounts) {
    TRecordingGrid Grid;
    Grid.SetFixedCols(3);
    Grid.SetFixedRows(2);
    Grid.SetColCount(2);
    Grid.SetRowCount(1);
    EXPECT_EQ(Grid.GetFixedCols(), 1);
    EXPECT_EQ(Grid.GetFixedRows(), 0);
    Grid.SetFixedCols(5);
    EXPECT_EQ(Grid.GetFixedCols(), 1);
    Grid.SetColCount(-3);
    EXPECT_EQ(Grid.GetColCount(), 1);
    EXPECT_EQ(Grid.GetFixedCols(), 0);
}

// GetRows copies a row's texts and objects into a list, and SetRows writes the list back with
// objects attached, here into row 3. A one-item list given to SetCols sets row 0 of column 1 and
// leaves the column's later cells empty.
TEST(StringGridTest, RowsAndColsTravelAsStringListsWithObjects) {
    TRecordingGrid Grid;
    Fill(Grid);
    TObject A, B;
    Grid.SetObjects(2, 1, &A);
    TStringList Row;
    Grid.GetRows(1, Row);
    ASSERT_EQ(Row.Count(), 4);
    EXPECT_EQ(Row.Get(2), "2:1");
    EXPECT_EQ(Row.GetObject(2), &A);
    Row.PutObject(0, &B);
    Grid.SetRows(3, Row);
    EXPECT_EQ(RowText(Grid, 3), "0:1 1:1 2:1 3:1");
    EXPECT_EQ(Grid.GetObjects(0, 3), &B);
    EXPECT_EQ(Grid.GetObjects(2, 3), &A);

    TStringList Short;
    Short.AddObject("x", &B);
    Grid.SetCols(1, Short);
    EXPECT_EQ(Grid.GetCells(1, 0), "x");
    EXPECT_EQ(Grid.GetObjects(1, 0), &B);
    EXPECT_EQ(Grid.GetCells(1, 2), "");
    TStringList Col;
    Grid.GetCols(1, Col);
    EXPECT_EQ(Col.Count(), 4);
    // An out-of-range column empties the list rather than leaving its previous four items.
    Grid.GetCols(9, Col);
    EXPECT_EQ(Col.Count(), 0);

    // A moved row carries its objects: A goes from (2,1) to (2,2).
    Grid.MoveRow(1, 2);
    EXPECT_EQ(Grid.GetObjects(2, 2), &A);
    EXPECT_EQ(Grid.GetCells(7, 1), "");
    // A negative column must be accepted without effect.
    Grid.SetCells(-1, 0, "ignored");
}

struct THitCase {
    int X, Y;
    int Col, Row;
    bool Sizing;
};

class GridHitTest : public ::testing::TestWithParam<THitCase> {};

TEST_P(GridHitTest, MouseToCellAndSizing) {
    // Columns 10, 11, 12, 13 wide and rows 24 high, each followed by a 1 px line.
    TRecordingGrid Grid;
    Fill(Grid);
    Grid.SetOptions(Grid.GetOptions() | goColSizing | goRowSizing);
    // A 200×200 client area holds the whole 4×4 grid. The (16, 250) case lies beyond it
    // vertically, yet still resolves column 1, so each axis is resolved on its own.
    Grid.SetClientSize(200, 200);
    const THitCase& Case = GetParam();
    int Col, Row;
    Grid.MouseToCell(Case.X, Case.Y, Col, Row);
    EXPECT_EQ(Col, Case.Col);
    EXPECT_EQ(Row, Case.Row);
    EXPECT_EQ(Grid.Sizing(Case.X, Case.Y), Case.Sizing);
}

INSTANTIATE_TEST_SUITE_P(
    Points, GridHitTest,
    ::testing::Values(THitCase{5, 12, 0, 0, false},    // fixed corner centre
                      THitCase{16, 37, 1, 1, false},   // data cell centre
                      THitCase{10, 12, 0, 0, true},    // column line in the header row
                      THitCase{10, 37, 0, 1, false},   // same line below the headers
                      THitCase{5, 24, 0, 0, true},     // row line in the header column
                      THitCase{16, 24, 1, 0, false},   // same line right of it
                      THitCase{30, 12, 2, 0, false},   // header centre
                      THitCase{47, 37, 3, 1, false},   // last column
                      THitCase{60, 37, -1, 1, false},  // right of every column
                      THitCase{16, 150, 1, -1, false}, // below every row
                      THitCase{-1, -1, -1, -1, false}, // outside the client area
                      THitCase{16, 250, 1, -1, false}));

// Each sizing option covers only its own lines. With goColSizing alone, the column line at (10,
// 12) sizes but the row line at (5, 24) does not.
TEST(StringGridTest, SizingNeedsItsOption) {
    TRecordingGrid Grid;
    Fill(Grid);
    EXPECT_FALSE(Grid.Sizing(10, 12));
    Grid.SetOptions(Grid.GetOptions() | goColSizing);
    EXPECT_TRUE(Grid.Sizing(10, 12));
    EXPECT_FALSE(Grid.Sizing(5, 24));
}

// Left from the first data column is refused because column 0 is fixed. Right and Down then move
// to (2, 2), and a handled key is cleared to 0.
TEST(StringGridTest, ArrowKeysMoveTheFocusedCellWithinTheDataCells) {
    TRecordingGrid Grid;
    Fill(Grid);
    unsigned short Key = vkLeft;
    Grid.KeyDown(Key, 0);
    EXPECT_EQ(Grid.GetCol(), 1);
    Key = vkRight;
    Grid.KeyDown(Key, 0);
    Key = vkDown;
    Grid.KeyDown(Key, 0);
    EXPECT_EQ(Grid.GetCol(), 2);
    EXPECT_EQ(Grid.GetRow(), 2);
    EXPECT_EQ(Key, 0);
}

// Properties apply in the table's order, not the order given. ColCount, the table's first entry,
// lands before FixedCols, so FixedCols 2 is kept under a count of 3. An unknown set element in
// Options makes the whole call report failure.
TEST(StringGridTest, PublishedPropertiesApplyInDeclarationOrder) {
    TRecordingGrid Grid;
    ASSERT_TRUE(ApplyStoredProperties(&Grid, TStringGrid::PublishedProperties(),
                                      {{"FixedCols", "2"},
                                       {"ColCount", "3"},
                                       {"Color", "clYellow"},
                                       {"Options", "[goColMoving,goVertLine]"}}));
    EXPECT_EQ(Grid.GetColCount(), 3);
    EXPECT_EQ(Grid.GetFixedCols(), 2);
    EXPECT_EQ(Grid.GetColor(), clYellow);
    EXPECT_EQ(Grid.GetOptions(), TGridOptions(goColMoving | goVertLine));
    EXPECT_FALSE(ApplyStoredProperties(&Grid, TStringGrid::PublishedProperties(),
                                       {{"Options", "[goNothing]"}}));
    const auto& Table = TStringGrid::PublishedProperties();
    EXPECT_EQ(Table[0].Name, "ColCount");
    // The table's second entry reads back as text from the grid's current state.
    EXPECT_EQ(Table[1].GetText(&Grid), "5");
}

} // namespace
