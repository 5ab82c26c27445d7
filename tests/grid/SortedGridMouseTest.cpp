// The sorted grid under the mouse: header clicks as sequences, with the
// events they raise, the keys and directions they leave and the row order.
// The model takes the presses directly; one test goes through the widget.
#include "SortedGridFixture.h"

#include "grids/GridWidget.h"

#include <QApplication>
#include <QTest>

#include <cstdlib>

namespace {

// One mouse action on the cell at Col, Row; row 0 is the column header and column 0 the row
// header.
struct TClick {
    TShiftState Shift;
    int Col, Row;
    TMouseButton Button = mbLeft;
    int DragToCol = -1;    // a press, a move to this column's header, a release
    bool OnBorder = false; // on the right border of the cell
};

// Picks the sort-columns handler that replaces the logging one: hnVeto refuses every event, and
// hnShrinkOnAdd cuts the column count to the clicked index when a key is added.
enum THandler { hnNone, hnVeto, hnShrinkOnAdd };

// One table row. Events is the space-separated log that the handlers write, LastSortColumn is the
// expected private last-sort column, and ExtraOptions is OR'd onto the grid's options before the
// clicks.
struct TMouseCase {
    const char* Name;
    std::vector<TClick> Clicks;
    std::string Events;
    std::string Keys;    // column keys by rank: column and a (ascending) or d
    std::string Column1; // column 1 top to bottom after the clicks
    int LastSortColumn;
    bool Toggle = false;
    THandler Handler = hnNone;
    TGridOptions ExtraOptions = 0;
};

// Short names keep the case table readable; Alt is also combined with Ctrl to show it is ignored
// on either kind of click.
constexpr TShiftState None = 0, Ctrl = ssCtrl, Shift = ssShift, ShiftCtrl = ssShift | ssCtrl,
                      Alt = ssAlt;

// Walks the ranks from 0 until the lookup returns -1 and writes each key line with a or d, e.g.
// "3a 2d 1a"; it would stop at a gap, which InvariantHolds rules out.
std::string KeysOf(const TSortedStringGrid& G, bool Columns) {
    std::string Text;
    for (int Rank = 0;; ++Rank) {
        const int Line = Columns ? G.GetSortColumnIndex(Rank) : G.GetSortRowIndex(Rank);
        if (Line == -1)
            break;
        bool Sorted, Ascending, Selected;
        Columns ? G.GetColumnAttributes(Line, Sorted, Ascending, Selected)
                : G.GetRowAttributes(Line, Sorted, Ascending, Selected);
        Text += (Text.empty() ? "" : " ") + std::to_string(Line) + (Ascending ? "a" : "d");
    }
    return Text;
}

// Indexes Names directly by the event type, so the order of Names has to follow the enumeration's
// order.
const char* KindName(TGridSortEventType Type) {
    static const char* const Names[] = {"add", "remove", "replace", "reverse"};
    return Names[Type];
}

// Columns 1-3 hold a word each per row; rows 1-4.
void Prepare(TSortedStringGrid& G, std::string& Log) {
    // Row 0 and column 0 are the fixed headers the clicks hit; column 4 stays empty. Unsorted,
    // column 1 reads "d b a c", which is the expected text of every case that leaves the rows
    // alone.
    G.SetColCount(5);
    G.SetRowCount(5);
    const char* Column1[] = {"d", "b", "a", "c"};
    const char* Column2[] = {"x", "z", "y", "w"};
    // Column 3 holds only two values, so a key on it leaves ties for the next key to break.
    const char* Column3[] = {"1", "1", "2", "2"};
    for (int R = 1; R <= 4; ++R) {
        G.SetCells(1, R, Column1[R - 1]);
        G.SetCells(2, R, Column2[R - 1]);
        G.SetCells(3, R, Column3[R - 1]);
    }
    auto Add = [&Log](const std::string& Text) { Log += (Log.empty() ? "" : " ") + Text; };
    // These handlers never touch CanProceed, so every event goes ahead.
    G.SetOnSortColumns([Add](TComponent*, int Index, TGridSortEventType Type, bool&) {
        Add("col" + std::to_string(Index) + ":" + KindName(Type));
    });
    G.SetOnSortRows([Add](TComponent*, int Index, TGridSortEventType Type, bool&) {
        Add("row" + std::to_string(Index) + ":" + KindName(Type));
    });
    G.SetOnSelectColumn(
        [Add](TComponent*, int Index, bool&) { Add("select col" + std::to_string(Index)); });
    G.SetOnDeselectColumn(
        [Add](TComponent*, int Index, bool&) { Add("deselect col" + std::to_string(Index)); });
    G.SetOnSelectRow(
        [Add](TComponent*, int Index, bool&) { Add("select row" + std::to_string(Index)); });
    G.SetOnDeselectRow(
        [Add](TComponent*, int Index, bool&) { Add("deselect row" + std::to_string(Index)); });
}

// Presses at the cell's centre, or with OnBorder exactly on its right edge where column sizing
// grabs. It releases at the same point unless a drag is asked for. Button and shift stay the same
// throughout.
void Click(TSortedStringGrid& G, const TClick& C) {
    const TRect R = G.CellRect(C.Col, C.Row);
    const int X = C.OnBorder ? R.Right : (R.Left + R.Right) / 2, Y = (R.Top + R.Bottom) / 2;
    G.MouseDown(C.Button, C.Shift, X, Y);
    int ToX = X;
    // The drag moves to the centre of the target header on the same row and releases there. With
    // goColMoving, ShiftDragMovesAKeyColumn moves sorted column 1 to 3: columns 2 and 3 shift
    // left, so column 1 then holds the old column 2, "y z w x", and the key and the last-sort
    // column go to 3.
    if (C.DragToCol != -1) {
        const TRect To = G.CellRect(C.DragToCol, C.Row);
        ToX = (To.Left + To.Right) / 2;
        G.MouseMove(C.Shift, ToX, Y);
    }
    G.MouseUp(C.Button, C.Shift, ToX, Y);
}

class MouseTest : public ::testing::TestWithParam<TMouseCase> {};

TEST_P(MouseTest, HeaderClicks) {
    const TMouseCase& Case = GetParam();
    TSortedStringGrid G(nullptr);
    std::string Log;
    Prepare(G, Log);
    G.SetToggle(Case.Toggle);
    G.SetOptions(G.GetOptions() | Case.ExtraOptions);
    // Replaces the logging handler from Prepare, so this handler logs too; it keeps a pointer to
    // the grid so it can change the column count from inside the event.
    if (Case.Handler != hnNone) {
        const THandler Handler = Case.Handler;
        TSortedStringGrid* Grid = &G;
        G.SetOnSortColumns([&Log, Handler, Grid](TComponent*, int Index, TGridSortEventType Type,
                                                 bool& CanProceed) {
            Log += (Log.empty() ? "" : " ") + std::string("col") + std::to_string(Index) + ":" +
                   KindName(Type);
            // SetColCount(Index) removes the clicked column and every column after it: clicking
            // column 3 leaves columns 0 to 2, and the grid must then add no key.
            if (Handler == hnVeto)
                CanProceed = false;
            else if (Type == gsAddKey)
                Grid->SetColCount(Index);
        });
    }
    // ASSERT_TRUE ends the case at the first click that breaks the invariant, so later clicks
    // don't pile on more failures.
    for (const TClick& C : Case.Clicks) {
        Click(G, C);
        ASSERT_TRUE(InvariantHolds(G));
    }
    EXPECT_EQ(Log, Case.Events);
    EXPECT_EQ(KeysOf(G, true), Case.Keys);
    EXPECT_EQ(ColumnText(G, 1), Case.Column1);
    EXPECT_EQ(Probe::LastSortColumn(G), Case.LastSortColumn);
}

// Each row gives its clicks as {shift, column, row}, then the log, the keys by rank, column 1 and
// the last-sort column. In CtrlClicksBuildKeysInOrder, key 3 puts the rows holding 1 (d x, b z)
// before the rows holding 2 (a y, c w). Key 2 then orders each pair by its second word, x before z
// and w before y, which gives "d b c a"; key 1 is left with no tie to break.
INSTANTIATE_TEST_SUITE_P(
    Table, MouseTest,
    ::testing::Values(
        TMouseCase{"PlainClickMakesTheKey", {{None, 1, 0}}, "col1:add", "1a", "a b c d", 1},
        TMouseCase{"SecondPlainClickReverses",
                   {{None, 1, 0}, {None, 1, 0}},
                   "col1:add col1:reverse",
                   "1d",
                   "d c b a",
                   1},
        // The new key keeps the descending direction; the old one is cleared to ascending.
        TMouseCase{"PlainClickElsewhereReplaces",
                   {{None, 1, 0}, {None, 1, 0}, {None, 2, 0}},
                   "col1:add col1:reverse col2:replace",
                   "2d",
                   "b a d c",
                   2},
        TMouseCase{"CtrlClicksBuildKeysInOrder",
                   {{Ctrl, 3, 0}, {Ctrl, 2, 0}, {Ctrl, 1, 0}},
                   "col3:add col2:add col1:add",
                   "3a 2a 1a",
                   "d b c a",
                   1},
        TMouseCase{"PlainClickReversesOnlyThatKey",
                   {{Ctrl, 3, 0}, {Ctrl, 2, 0}, {Ctrl, 1, 0}, {None, 2, 0}},
                   "col3:add col2:add col1:add col2:reverse",
                   "3a 2d 1a",
                   "b d a c",
                   1},
        TMouseCase{"PlainClickOnNoKeyWithSeveralKeys",
                   {{Ctrl, 3, 0}, {Ctrl, 2, 0}, {None, 1, 0}},
                   "col3:add col2:add",
                   "3a 2a",
                   "d b c a",
                   2},
        TMouseCase{"ToggleReversesThenRemoves",
                   {{Ctrl, 1, 0}, {Ctrl, 1, 0}, {Ctrl, 1, 0}},
                   "col1:add col1:reverse col1:remove",
                   "",
                   "d c b a",
                   -1,
                   true},
        TMouseCase{"WithoutToggleCtrlRemovesAtOnce",
                   {{Ctrl, 1, 0}, {Ctrl, 1, 0}},
                   "col1:add col1:remove",
                   "",
                   "a b c d",
                   -1},
        TMouseCase{"CtrlRemovesAnOlderKey",
                   {{Ctrl, 3, 0}, {Ctrl, 1, 0}, {Ctrl, 2, 0}, {Ctrl, 3, 0}},
                   "col3:add col1:add col2:add col3:remove",
                   "1a 2a",
                   "b d a c",
                   -1},
        // After another key went, the newest goes without reversing first.
        TMouseCase{"ToggledAfterRemovingAnother",
                   {{Ctrl, 3, 0}, {Ctrl, 1, 0}, {Ctrl, 3, 0}, {Ctrl, 1, 0}},
                   "col3:add col1:add col3:remove col1:remove",
                   "",
                   "b d a c",
                   -1,
                   true},
        // Decided: removing the newest leaves the last-sort column at the only remaining key.
        TMouseCase{"RemovingTheNewestKeepsTheRemainingKey",
                   {{Ctrl, 1, 0}, {Ctrl, 2, 0}, {Ctrl, 2, 0}, {None, 1, 0}},
                   "col1:add col2:add col2:remove col1:reverse",
                   "1d",
                   "d c b a",
                   1},
        // Decided: a plain-click add clears the toggle state.
        TMouseCase{"PlainAddClearsToggled",
                   {{Ctrl, 1, 0}, {Ctrl, 1, 0}, {Ctrl, 1, 0}, {None, 2, 0}, {Ctrl, 2, 0}},
                   "col1:add col1:reverse col1:remove col2:add col2:reverse",
                   "2d",
                   "b a d c",
                   2,
                   true},
        TMouseCase{"ReplaceClearsToggled",
                   {{None, 1, 0}, {Ctrl, 1, 0}, {None, 2, 0}, {Ctrl, 2, 0}},
                   "col1:add col1:reverse col2:replace col2:reverse",
                   "2a",
                   "c d a b",
                   2,
                   true},
        TMouseCase{"Veto",
                   {{None, 1, 0}, {Ctrl, 2, 0}},
                   "col1:add col2:add",
                   "",
                   "d b a c",
                   -1,
                   false,
                   hnVeto},
        // Decided: the handler removed the clicked column; the rule does nothing.
        TMouseCase{"HandlerDropsTheLine",
                   {{None, 3, 0}},
                   "col3:add",
                   "",
                   "d b a c",
                   -1,
                   false,
                   hnShrinkOnAdd},
        TMouseCase{"RightButtonDoesNothing", {{None, 1, 0, mbRight}}, "", "", "d b a c", -1},
        TMouseCase{
            "MiddleButtonActsAsLeft", {{None, 1, 0, mbMiddle}}, "col1:add", "1a", "a b c d", 1},
        TMouseCase{"AltIsIgnored",
                   {{Alt, 1, 0}, {Alt | Ctrl, 2, 0}},
                   "col1:add col2:add",
                   "1a 2a",
                   "a b c d",
                   2},
        TMouseCase{"ShiftPressOnlyPreparesADrag", {{Shift, 1, 0}}, "", "", "d b a c", -1},
        TMouseCase{"DataCellsAndCornerDoNothing",
                   {{None, 1, 1}, {None, 0, 0}, {Ctrl, 2, 3}},
                   "",
                   "",
                   "d b a c",
                   -1},
        TMouseCase{"BorderDoesNothing",
                   {{None, 1, 0, mbLeft, -1, true}},
                   "",
                   "",
                   "d b a c",
                   -1,
                   false,
                   hnNone,
                   goColSizing},
        TMouseCase{"ShiftDragMovesAKeyColumn",
                   {{None, 1, 0}, {Shift, 1, 0, mbLeft, 3}},
                   "col1:add",
                   "3a",
                   "y z w x",
                   3,
                   false,
                   hnNone,
                   goColMoving},
        TMouseCase{"PlainPressDoesNotDrag",
                   {{None, 1, 0}, {None, 1, 0, mbLeft, 3}},
                   "col1:add col1:reverse",
                   "1d",
                   "d c b a",
                   1,
                   false,
                   hnNone,
                   goColMoving}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(MouseTest, ShiftCtrlSelectsAndDeselectsLinesAndRowHeadersSortColumns) {
    TSortedStringGrid G(nullptr);
    std::string Log;
    Prepare(G, Log);
    // Shift+Ctrl on a header toggles selection: a second click on the row 2 header deselects it,
    // and on a column header it selects without adding a key.
    Click(G, {ShiftCtrl, 0, 2});
    bool Sorted, Ascending, Selected;
    ASSERT_TRUE(G.GetRowAttributes(2, Sorted, Ascending, Selected));
    EXPECT_TRUE(Selected);
    Click(G, {ShiftCtrl, 0, 2});
    ASSERT_TRUE(G.GetRowAttributes(2, Sorted, Ascending, Selected));
    EXPECT_FALSE(Selected);
    Click(G, {ShiftCtrl, 2, 0});
    ASSERT_TRUE(G.GetColumnAttributes(2, Sorted, Ascending, Selected));
    EXPECT_TRUE(Selected);
    EXPECT_TRUE(KeysOf(G, true).empty());
    // A row key orders the columns by that row's cells: row 1 holds d, x, 1 and an empty cell.
    Click(G, {None, 0, 1});
    // Column 0 is fixed, so columns 1 to 4 sort by their row-1 cells: the empty cell of column 4
    // first, then "1", "d" and "x".
    EXPECT_EQ(RowText(G, 1), " 1 d x");
    EXPECT_EQ(KeysOf(G, false), "1a");
    // Only the row key raises a sort event; the Shift+Ctrl clicks raise selection events alone.
    EXPECT_EQ(Log, "select row2 deselect row2 select col2 row1:add");
    // The selected column travelled with its cells.
    ASSERT_TRUE(G.GetColumnAttributes(4, Sorted, Ascending, Selected));
    EXPECT_TRUE(Selected);
    EXPECT_TRUE(InvariantHolds(G));
}

TEST(MouseTest, SelectionVetoAndKeysRemovedByTheMouseKeepOnlySelectionAndId) {
    TSortedStringGrid G(nullptr);
    std::string Log;
    Prepare(G, Log);
    // Refusing the select event leaves the column unselected.
    G.SetOnSelectColumn([](TComponent*, int, bool& CanProceed) { CanProceed = false; });
    Click(G, {ShiftCtrl, 1, 0});
    bool Sorted, Ascending, Selected;
    ASSERT_TRUE(G.GetColumnAttributes(1, Sorted, Ascending, Selected));
    EXPECT_FALSE(Selected);
    G.SetColumnAttributes(1, true, false, true);
    G.SetColumnId(1, 4242);
    // Without Toggle a Ctrl click removes the key at once. The word keeps only the id from bit 8
    // up and the selected bit 4u, losing the key bit, the descending bit 1u and the rank.
    Click(G, {Ctrl, 1, 0});
    EXPECT_EQ(Probe::ColumnWord(G, 1), (4242u << 8) | 4u);
}

TEST(MouseTest, ReplacingClearsTheOldKeyToSelectionAndId) {
    TSortedStringGrid G(nullptr);
    std::string Log;
    Prepare(G, Log);
    // Column 1 starts as a selected descending key with id 7, and column 2 as a selected non-key
    // with id 9.
    G.SetColumnAttributes(1, true, false, true);
    G.SetColumnId(1, 7);
    G.SetColumnAttributes(2, false, true, true);
    G.SetColumnId(2, 9);
    // A plain click on a non-key replaces the single key: column 2 takes rank 0, the key bit and
    // the old key's descending bit 1u, so its cells read "z y x w".
    Click(G, {None, 2, 0});
    EXPECT_EQ(Log, "col2:replace");
    EXPECT_EQ(Probe::ColumnWord(G, 1), (7u << 8) | 4u);
    EXPECT_EQ(Probe::ColumnWord(G, 2), (9u << 8) | 4u | 2u | 1u);
    EXPECT_EQ(ColumnText(G, 2), "z y x w");
}

TEST(MouseTest, TheThirtySecondKeyIsNotAdded) {
    TSortedStringGrid G(nullptr);
    std::string Log;
    Prepare(G, Log);
    G.SetColCount(34);
    G.SetDefaultColWidth(8);
    // Columns 1 to 31 become keys at ranks 0 to 30.
    for (int C = 1; C <= 31; ++C)
        ASSERT_TRUE(G.SetColumnAttributes(C, true, true, false));
    Log.clear();
    // The Ctrl click that would add a 32nd key raises no event and adds no rank 31.
    Click(G, {Ctrl, 32, 0});
    EXPECT_EQ(Log, "");
    EXPECT_EQ(G.GetSortColumnIndex(30), 31);
    EXPECT_EQ(G.GetSortColumnIndex(31), -1);
}

// Sends real Qt mouse events to the widget's viewport. Without a toggle, the Ctrl click removes
// the key that the plain click added.
TEST(MouseTest, ClicksThroughTheWidget) {
    TSortedStringGrid G(nullptr);
    std::string Log;
    Prepare(G, Log);
    TGridWidget Widget(&G);
    Widget.resize(420, 200);
    Widget.show();
    const TRect R = G.CellRect(1, 0);
    const QPoint Header((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
    QTest::mouseClick(Widget.viewport(), Qt::LeftButton, Qt::NoModifier, Header);
    QTest::mouseClick(Widget.viewport(), Qt::LeftButton, Qt::ControlModifier, Header);
    EXPECT_EQ(Log, "col1:add col1:remove");
    // Removing the key leaves the rows in the order that key gave them.
    EXPECT_EQ(ColumnText(G, 1), "a b c d");
}

} // namespace

// Uses the offscreen platform unless QT_QPA_PLATFORM is already set, since setenv's third argument
// 0 keeps an existing value.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication is built before Google Test parses the command line, so it can strip the Qt
    // arguments it knows first; it must also exist before any widget.
    QApplication App(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
