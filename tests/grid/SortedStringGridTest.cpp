// The sorted grid's model: attribute words and keys, sorting, and the
// bookkeeping on insertions, deletions, moves and count changes. No display.
#include "SortedGridFixture.h"

#include <climits>
#include <new>

namespace {

// A fixed row and column; data column c, row r holds Data[r - 1][c - 1].
void Load(TSortedStringGrid& G, const std::vector<std::vector<std::string>>& Data) {
    // Data must hold at least one row, and every row should be as wide as the first, which sets
    // the column count; the extra row and column are the fixed headers.
    G.SetRowCount(static_cast<int>(Data.size()) + 1);
    G.SetColCount(static_cast<int>(Data[0].size()) + 1);
    for (int R = 0; R < static_cast<int>(Data.size()); ++R) {
        // Row headers read r1, r2 … and column headers c1, c2 …, while cell 0, 0 stays empty, so
        // header text shows where a line went.
        G.SetCells(0, R + 1, "r" + std::to_string(R + 1));
        for (int C = 0; C < static_cast<int>(Data[R].size()); ++C)
            G.SetCells(C + 1, R + 1, Data[R][C]);
    }
    for (int C = 1; C < G.GetColCount(); ++C)
        G.SetCells(C, 0, "c" + std::to_string(C));
}

// std::stol throws on text that is not a number; the result is -1, 0 or 1, like a three-way
// comparison.
int NumberOrder(const std::string& A, const std::string& B) {
    const long X = std::stol(A), Y = std::stol(B);
    return X < Y ? -1 : (X > Y ? 1 : 0);
}

// Compares by length, then as the base does.
class TLengthGrid : public TSortedStringGrid {
public:
    TLengthGrid() : TSortedStringGrid(nullptr) {}
    // Shorter text compares lower; texts of equal length fall back to the base comparison.
    int DoCompare(std::string S1, int C1, int R1, std::string S2, int C2, int R2) override {
        if (S1.size() != S2.size())
            return S1.size() < S2.size() ? -1 : 1;
        return TSortedStringGrid::DoCompare(S1, C1, R1, S2, C2, R2);
    }
};

// Setup sets the keys and handlers; ByRows picks SortRows over SortColumns, and Result is the
// expected return of that call.
struct TSortCase {
    const char* Name;
    std::vector<std::vector<std::string>> Data;
    void (*Setup)(TSortedStringGrid&);
    bool ByRows;
    bool Result;
    std::string Expected; // column 1 top to bottom, or row 1 left to right for SortRows
    bool UseLengthGrid = false;
};

class SortTest : public ::testing::TestWithParam<TSortCase> {};

TEST_P(SortTest, OrdersTheLinesByTheirKeys) {
    const TSortCase& Case = GetParam();
    // Both grids are built each time, and G refers to the one the case asks for, so the same steps
    // run on the subclass.
    TLengthGrid LengthGrid;
    TSortedStringGrid PlainGrid(nullptr);
    TSortedStringGrid& G = Case.UseLengthGrid ? LengthGrid : PlainGrid;
    Load(G, Case.Data);
    Case.Setup(G);
    // The invariant is checked after Setup and again after the sort, so a failure points at one or
    // the other.
    ASSERT_TRUE(InvariantHolds(G));
    EXPECT_EQ(Case.ByRows ? G.SortRows() : G.SortColumns(), Case.Result);
    EXPECT_EQ(Case.ByRows ? RowText(G, 1) : ColumnText(G, 1), Case.Expected);
    EXPECT_TRUE(InvariantHolds(G));
}

// NumbersAsText shows that the base compares text, giving "10" < "100" < "9". In
// TwoKeysEachWithItsDirection, column 2 ascending holds rank 0 and column 1 descending rank 1, so
// the rows (x 1)(y 1)(x 2)(y 2) group by 1 then 2, and each pair runs y before x. NoKey and
// NoRowKey both return false and keep the order; the latter shows that SortRows needs a row key
// even when a column key is set.
INSTANTIATE_TEST_SUITE_P(
    Table, SortTest,
    ::testing::Values(
        TSortCase{"CaseInsensitiveAscending",
                  {{"b"}, {"A"}, {"c"}},
                  [](TSortedStringGrid& G) { G.SetColumnAttributes(1, true, true, false); },
                  false,
                  true,
                  "A b c"},
        TSortCase{"CaseInsensitiveDescending",
                  {{"b"}, {"A"}, {"c"}},
                  [](TSortedStringGrid& G) { G.SetColumnAttributes(1, true, false, false); },
                  false,
                  true,
                  "c b A"},
        TSortCase{"NumbersAsText",
                  {{"9"}, {"10"}, {"100"}},
                  [](TSortedStringGrid& G) { G.SetColumnAttributes(1, true, true, false); },
                  false,
                  true,
                  "10 100 9"},
        TSortCase{"NumbersThroughOnCustomCompare",
                  {{"9"}, {"100"}, {"10"}},
                  [](TSortedStringGrid& G) {
                      // With this handler the order follows its numeric result, so "9" < "10" <
                      // "100".
                      G.SetColumnAttributes(1, true, true, false);
                      G.SetOnCustomCompare([](TComponent*, std::string A, int, int, std::string B,
                                              int, int,
                                              int& Result) { Result = NumberOrder(A, B); });
                  },
                  false,
                  true,
                  "9 10 100"},
        TSortCase{"TwoKeysEachWithItsDirection",
                  {{"x", "1"}, {"y", "1"}, {"x", "2"}, {"y", "2"}},
                  [](TSortedStringGrid& G) {
                      // Set in this order, column 2 gets rank 0 and column 1 gets rank 1.
                      G.SetColumnAttributes(2, true, true, false);
                      G.SetColumnAttributes(1, true, false, false);
                  },
                  false,
                  true,
                  "y x y x"},
        TSortCase{"SubclassDoCompare",
                  {{"ccc"}, {"a"}, {"bb"}},
                  [](TSortedStringGrid& G) { G.SetColumnAttributes(1, true, true, false); },
                  false,
                  true,
                  "a bb ccc",
                  true},
        TSortCase{"RowsByTwoRowKeys",
                  {{"b", "a", "b", "a"}, {"1", "2", "2", "1"}},
                  [](TSortedStringGrid& G) {
                      // Row 1 ascending holds rank 0 and row 2 descending rank 1. The columns (b
                      // 1)(a 2)(b 2)(a 1) end up as (a 2)(a 1)(b 2)(b 1), so row 1 reads "a a b
                      // b".
                      G.SetRowAttributes(1, true, true, false);
                      G.SetRowAttributes(2, true, false, false);
                  },
                  true,
                  true,
                  "a a b b"},
        TSortCase{"NoKey", {{"b"}, {"A"}}, [](TSortedStringGrid&) {}, false, false, "b A"},
        TSortCase{"NoRowKey",
                  {{"b", "a"}},
                  [](TSortedStringGrid& G) { G.SetColumnAttributes(1, true, true, false); },
                  true,
                  false,
                  "b a"},
        TSortCase{"CustomCompareExtremesStayOrdered",
                  {{"2"}, {"1"}, {"3"}},
                  [](TSortedStringGrid& G) {
                      // A descending key with a handler that returns INT_MIN and INT_MAX rather
                      // than -1 and 1; the expected "3 2 1" checks that the direction still
                      // applies at these extremes.
                      G.SetColumnAttributes(1, true, false, false);
                      G.SetOnCustomCompare(
                          [](TComponent*, std::string A, int, int, std::string B, int, int,
                             int& Result) { Result = NumberOrder(A, B) < 0 ? INT_MIN : INT_MAX; });
                  },
                  false,
                  true,
                  "3 2 1"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SortedStringGridTest, SortedRowsCarryHeightSelectionIdAndRowKeys) {
    TSortedStringGrid G(nullptr);
    // Column 1 holds c, a, b, so the ascending key below moves old row 2 to row 1, row 3 to row 2
    // and row 1 to row 3.
    Load(G, {{"c", "x"}, {"a", "y"}, {"b", "z"}});
    G.SetRowHeights(1, 31);
    G.SetRowHeights(2, 32);
    G.SetRowHeights(3, 33);
    G.SetRowAttributes(1, false, true, true); // "c" selected
    // 16777215 is the largest id that fits in 24 bits.
    G.SetRowId(1, 16777215);
    G.SetRowId(2, 8388608);                    // word above 2^31
    G.SetRowAttributes(3, true, false, false); // "b" a descending row key
    G.SetColumnAttributes(2, false, false, true);
    G.SetColumnId(2, 77);
    G.SetColumnAttributes(1, true, true, false);
    // The column words are saved to show that sorting rows leaves every column's word as it was.
    const std::uint32_t ColumnWords[3] = {Probe::ColumnWord(G, 0), Probe::ColumnWord(G, 1),
                                          Probe::ColumnWord(G, 2)};
    ASSERT_TRUE(G.SortColumns());
    EXPECT_EQ(ColumnText(G, 1), "a b c");
    EXPECT_EQ(ColumnText(G, 2), "y z x");
    EXPECT_EQ(ColumnText(G, 0), "r2 r3 r1");
    EXPECT_EQ(G.GetRowHeights(1), 32);
    EXPECT_EQ(G.GetRowHeights(2), 33);
    EXPECT_EQ(G.GetRowHeights(3), 31);
    bool Sorted, Ascending, Selected;
    // Row 1's selection and id moved with "c" to row 3. The row key moved with "b" from row 3 to
    // row 2, and the last-sort row followed it.
    ASSERT_TRUE(G.GetRowAttributes(3, Sorted, Ascending, Selected));
    EXPECT_TRUE(Selected);
    EXPECT_EQ(G.GetRowId(3), 16777215u);
    EXPECT_EQ(G.GetRowId(1), 8388608u);
    ASSERT_TRUE(G.GetRowAttributes(2, Sorted, Ascending, Selected));
    EXPECT_TRUE(Sorted);
    EXPECT_FALSE(Ascending);
    EXPECT_EQ(G.GetSortRowIndex(0), 2);
    EXPECT_EQ(Probe::LastSortRow(G), 2);
    for (int C = 0; C < 3; ++C)
        EXPECT_EQ(Probe::ColumnWord(G, C), ColumnWords[C]);
    EXPECT_TRUE(InvariantHolds(G));
}

TEST(SortedStringGridTest, SortRowsCarriesWidthsAndTheLastSortColumnFollowsItsColumn) {
    TSortedStringGrid G(nullptr);
    // Row 1 reads "c a b", so sorting it ascending moves column 2 to 1, column 3 to 2 and column 1
    // to 3. Widths, the column key with its id, and the last-sort column all move with their
    // columns.
    Load(G, {{"c", "a", "b"}, {"1", "2", "3"}});
    G.SetColWidths(1, 41);
    G.SetColWidths(2, 42);
    G.SetColumnAttributes(2, true, true, false); // last sort column: the "a" column
    G.SetColumnId(2, 12345);
    G.SetRowAttributes(1, true, true, false);
    ASSERT_TRUE(G.SortRows());
    EXPECT_EQ(RowText(G, 1), "a b c");
    EXPECT_EQ(RowText(G, 2), "2 3 1");
    EXPECT_EQ(G.GetColWidths(1), 42);
    EXPECT_EQ(G.GetColWidths(3), 41);
    EXPECT_EQ(Probe::LastSortColumn(G), 1);
    EXPECT_EQ(G.GetSortColumnIndex(0), 1);
    EXPECT_EQ(G.GetColumnId(1), 12345u);
    EXPECT_TRUE(InvariantHolds(G));
}

// Counts the layout changes the base grid reports, one per height notification.
class TCountingHost : public TGridHost {
public:
    int Layouts = 0;
    void GridInvalidated() override {}
    void GridLayoutChanged() override { ++Layouts; }
};

TEST(SortedStringGridTest, ASortNotifiesTheHeightsOnce) {
    TSortedStringGrid G(nullptr);
    Load(G, {{"c"}, {"b"}, {"a"}});
    G.SetRowHeights(1, 40);
    G.SetColumnAttributes(1, true, true, false);
    TCountingHost Host;
    G.SetHost(&Host);
    // Three rows change place, yet the host hears of only one layout change.
    ASSERT_TRUE(G.SortColumns());
    EXPECT_EQ(Host.Layouts, 1);
    EXPECT_EQ(G.GetRowHeights(3), 40);
    // G was declared before Host and so outlives it; the host is detached before Host is
    // destroyed.
    G.SetHost(nullptr);
}

TEST(SortedStringGridTest, OutOfMemoryDuringTheSortLeavesTheGridAsItWas) {
    TSortedStringGrid G(nullptr);
    Load(G, {{"c"}, {"b"}, {"a"}});
    G.SetColumnAttributes(1, true, true, false);
    // The handler throws on its first comparison; SortColumns must catch this, return false and
    // leave the cells as they were.
    G.SetOnCustomCompare([](TComponent*, std::string, int, int, std::string, int, int, int&) {
        throw std::bad_alloc();
    });
    EXPECT_FALSE(G.SortColumns());
    EXPECT_EQ(ColumnText(G, 1), "c b a");
    // With the handler cleared, the default text comparison sorts again.
    G.SetOnCustomCompare(nullptr);
    EXPECT_TRUE(G.SortColumns());
    EXPECT_EQ(ColumnText(G, 1), "a b c");
}

TEST(SortedStringGridTest, ThirtyOneKeysAndTheThirtySecondRefusedKeepingItsOtherBits) {
    TSortedStringGrid G(nullptr);
    G.SetColCount(40);
    // Columns 0 to 30 fill ranks 0 to 30.
    for (int C = 0; C < 31; ++C)
        ASSERT_TRUE(G.SetColumnAttributes(C, true, true, false));
    // The 32nd key is refused, yet the call still records the descending direction and the
    // selection, as the reads below show.
    EXPECT_FALSE(G.SetColumnAttributes(35, true, false, true));
    bool Sorted, Ascending, Selected;
    ASSERT_TRUE(G.GetColumnAttributes(35, Sorted, Ascending, Selected));
    EXPECT_FALSE(Sorted);
    EXPECT_FALSE(Ascending);
    EXPECT_TRUE(Selected);
    EXPECT_EQ(G.GetSortColumnIndex(30), 30);
    EXPECT_EQ(G.GetSortColumnIndex(31), -1);
    EXPECT_TRUE(InvariantHolds(G));
}

TEST(SortedStringGridTest, RemovingThePrimaryOfThreeMovesTheOthersUp) {
    TSortedStringGrid G(nullptr);
    G.SetColCount(6);
    // By rank, the keys are 2 ascending, 4 descending with id 99, and 1 ascending, which is set
    // last.
    G.SetColumnId(4, 99);
    G.SetColumnAttributes(2, true, true, false);
    G.SetColumnAttributes(4, true, false, false);
    G.SetColumnAttributes(1, true, true, false);
    EXPECT_EQ(Probe::LastSortColumn(G), 1);
    // Removing rank 0 moves 4 and 1 up to ranks 0 and 1 and resets the last-sort column to -1.
    ASSERT_TRUE(G.SetColumnAttributes(2, false, false, true));
    EXPECT_EQ(G.GetSortColumnIndex(0), 4);
    EXPECT_EQ(G.GetSortColumnIndex(1), 1);
    EXPECT_EQ(G.GetSortColumnIndex(2), -1);
    EXPECT_EQ(Probe::LastSortColumn(G), -1);
    // The removed key keeps what this call wrote: descending, selected, no rank.
    EXPECT_EQ(Probe::ColumnWord(G, 2), 0x5u);
    EXPECT_EQ(G.GetColumnId(4), 99u);
    EXPECT_TRUE(InvariantHolds(G));
    // Removing 4 leaves column 1 as the only key, and the last-sort column goes back to it.
    ASSERT_TRUE(G.SetColumnAttributes(4, false, true, false));
    EXPECT_EQ(Probe::LastSortColumn(G), 1);
    EXPECT_TRUE(InvariantHolds(G));
}

// Ids live in bits 8 to 31, so 16777216 does not fit and reads back as 0, while 16777215
// round-trips. The low byte, which holds the flags and the rank, stays as it was.
TEST(SortedStringGridTest, IdsFitIn24BitsAndLeaveTheLowBitsAlone) {
    TSortedStringGrid G(nullptr);
    G.SetColumnAttributes(1, true, false, true);
    const std::uint32_t Low = Probe::ColumnWord(G, 1);
    G.SetColumnId(1, 16777216);
    EXPECT_EQ(G.GetColumnId(1), 0u);
    G.SetColumnId(1, 16777215);
    EXPECT_EQ(G.GetColumnId(1), 16777215u);
    EXPECT_EQ(Probe::ColumnWord(G, 1) & 0xFFu, Low);
    G.SetRowId(2, 5);
    EXPECT_EQ(G.GetRowId(2), 5u);
}

TEST(SortedStringGridTest, NegativeAndTooLargeIndicesAreRefused) {
    TSortedStringGrid G(nullptr);
    // A default grid has 5 columns and 5 rows, so 5 is one past the end; every call below must
    // refuse or ignore these indices.
    bool Sorted = true, Ascending = true, Selected = true;
    for (int Index : {-1, -100, 5, 1000, INT_MIN}) {
        EXPECT_FALSE(G.SetColumnAttributes(Index, true, true, true));
        EXPECT_FALSE(G.SetRowAttributes(Index, true, true, true));
        EXPECT_FALSE(G.GetColumnAttributes(Index, Sorted, Ascending, Selected));
        EXPECT_FALSE(G.GetRowAttributes(Index, Sorted, Ascending, Selected));
        G.SetColumnId(Index, 1);
        G.SetRowId(Index, 1);
        EXPECT_EQ(G.GetColumnId(Index), 0u);
        EXPECT_EQ(G.GetRowId(Index), 0u);
        EXPECT_EQ(G.GetSortColumnIndex(Index), -1);
        EXPECT_EQ(G.GetSortRowIndex(Index), -1);
        G.DeleteColumn(Index);
        G.DeleteRow(Index);
        G.MoveColumn(Index, 1);
        G.MoveRow(1, Index);
        // InsertColumn(5) and InsertRow(5) append at the end and succeed, as InsertAtEnd shows, so
        // 5 is left out of this check.
        if (Index != 5) {
            EXPECT_FALSE(G.InsertColumn(Index));
            EXPECT_FALSE(G.InsertRow(Index));
        }
    }
    EXPECT_EQ(G.GetColCount(), 5);
    EXPECT_EQ(G.GetRowCount(), 5);
    EXPECT_EQ(G.GetSortColumnIndex(0), -1);
    // The getters leave their outputs alone when they refuse; all three outputs started true.
    EXPECT_TRUE(Sorted && Ascending && Selected);
    EXPECT_TRUE(InvariantHolds(G));
}

// Insertions, deletions, moves and count changes: keys in rank order after.
struct TLineChangeCase {
    const char* Name;
    void (*Change)(TSortedStringGrid&);
    std::vector<int> Keys; // column keys by rank
    int LastSortColumn;
    int ColCount;
    // False when the case deletes column 2, so there is no primary left to check for travelling.
    bool PrimaryIsColumn2 = true;
};

class LineChangeTest : public ::testing::TestWithParam<TLineChangeCase> {};

TEST_P(LineChangeTest, WordsAndKeysFollowTheColumns) {
    const TLineChangeCase& Case = GetParam();
    TSortedStringGrid G(nullptr);
    G.SetColCount(8);
    // Keys: 2 (rank 0, descending, id 42), 6 (rank 1), 4 (rank 2, the last added).
    G.SetColumnAttributes(2, true, false, false);
    G.SetColumnId(2, 42);
    G.SetColumnAttributes(6, true, true, true);
    G.SetColumnAttributes(4, true, true, false);
    // The header texts h0 … h7 show which column's cells ended up where.
    for (int C = 0; C < 8; ++C)
        G.SetCells(C, 0, "h" + std::to_string(C));
    ASSERT_TRUE(InvariantHolds(G));
    Case.Change(G);
    EXPECT_TRUE(InvariantHolds(G));
    std::vector<int> Keys;
    for (int Rank = 0; G.GetSortColumnIndex(Rank) != -1; ++Rank)
        Keys.push_back(G.GetSortColumnIndex(Rank));
    EXPECT_EQ(Keys, Case.Keys);
    EXPECT_EQ(Probe::LastSortColumn(G), Case.LastSortColumn);
    EXPECT_EQ(G.GetColCount(), Case.ColCount);
    // The primary key's cells, direction and id travel together.
    const int Primary = G.GetSortColumnIndex(0);
    if (Case.PrimaryIsColumn2) {
        bool Sorted, Ascending, Selected;
        ASSERT_TRUE(G.GetColumnAttributes(Primary, Sorted, Ascending, Selected));
        EXPECT_FALSE(Ascending);
        EXPECT_EQ(G.GetColumnId(Primary), 42u);
        EXPECT_EQ(G.GetCells(Primary, 0), "h2");
    }
}

// In MoveKeyFrom2To5, columns 3 to 5 shift left by one, so key 4 becomes 3, key 6 stays and key 2
// lands on 5. InsertBeforeKey at 1 shifts every key up by one. DeletePrimaryKey drops column 2 and
// moves 6 and 4 to 5 and 3 at ranks 0 and 1, resetting the last-sort column. Shrinking to 6 drops
// key 6 and also resets it, while shrinking to 3 leaves key 2 alone as the last-sort column.
INSTANTIATE_TEST_SUITE_P(
    Table, LineChangeTest,
    ::testing::Values(
        TLineChangeCase{"Nothing", [](TSortedStringGrid&) {}, {2, 6, 4}, 4, 8},
        TLineChangeCase{
            "MoveKeyFrom2To5", [](TSortedStringGrid& G) { G.MoveColumn(2, 5); }, {5, 6, 3}, 3, 8},
        TLineChangeCase{"MoveLastKeyFrom4To0",
                        [](TSortedStringGrid& G) { G.MoveColumn(4, 0); },
                        {3, 6, 0},
                        0,
                        8},
        TLineChangeCase{
            "InsertBeforeKey", [](TSortedStringGrid& G) { G.InsertColumn(1); }, {3, 7, 5}, 5, 9},
        TLineChangeCase{"InsertAtEnd",
                        [](TSortedStringGrid& G) { EXPECT_TRUE(G.InsertColumn(8)); },
                        {2, 6, 4},
                        4,
                        9},
        TLineChangeCase{"InsertPastEnd",
                        [](TSortedStringGrid& G) { EXPECT_FALSE(G.InsertColumn(9)); },
                        {2, 6, 4},
                        4,
                        8},
        TLineChangeCase{"InsertThenKeyTheNewColumn",
                        [](TSortedStringGrid& G) {
                            // InsertColumn(8) appends column 8, which can then become the fourth
                            // key and the last-sort column.
                            G.InsertColumn(8);
                            EXPECT_TRUE(G.SetColumnAttributes(8, true, true, false));
                        },
                        {2, 6, 4, 8},
                        8,
                        9},
        TLineChangeCase{"DeletePrimaryKey",
                        [](TSortedStringGrid& G) { G.DeleteColumn(2); },
                        {5, 3},
                        -1,
                        7,
                        false},
        TLineChangeCase{
            "DeleteBeforeKeys", [](TSortedStringGrid& G) { G.DeleteColumn(0); }, {1, 5, 3}, 3, 7},
        TLineChangeCase{
            "ShrinkDropsKey6", [](TSortedStringGrid& G) { G.SetColCount(6); }, {2, 4}, -1, 6},
        TLineChangeCase{
            "ShrinkDropsAllButOne", [](TSortedStringGrid& G) { G.SetColCount(3); }, {2}, 2, 3},
        TLineChangeCase{"GrowAddsPlainColumns",
                        [](TSortedStringGrid& G) {
                            // New columns come with a zero word: no key, ascending and unselected.
                            G.SetColCount(12);
                            bool S, A, Sel;
                            EXPECT_TRUE(G.GetColumnAttributes(11, S, A, Sel));
                            EXPECT_FALSE(S || !A || Sel);
                        },
                        {2, 6, 4},
                        4,
                        12}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SortedStringGridTest, RowsFollowTheSameBookkeeping) {
    TSortedStringGrid G(nullptr);
    G.SetRowCount(6);
    // Row 2 becomes a descending key with id 7. Inserting at 1 moves it to row 3 and MoveRow takes
    // it to 5. Deleting row 5 then removes the key and resets the last-sort row, leaving 6 rows.
    G.SetRowAttributes(2, true, false, false);
    G.SetRowId(2, 7);
    G.InsertRow(1);
    EXPECT_EQ(G.GetSortRowIndex(0), 3);
    EXPECT_EQ(G.GetRowId(3), 7u);
    G.MoveRow(3, 5);
    EXPECT_EQ(G.GetSortRowIndex(0), 5);
    EXPECT_EQ(Probe::LastSortRow(G), 5);
    G.DeleteRow(5);
    EXPECT_EQ(G.GetSortRowIndex(0), -1);
    EXPECT_EQ(Probe::LastSortRow(G), -1);
    EXPECT_EQ(G.GetRowCount(), 6);
    EXPECT_TRUE(InvariantHolds(G));
}

TEST(SortedStringGridTest, PropertiesAfterConstructionAndTheirTable) {
    TSortedStringGrid G(nullptr);
    EXPECT_EQ(G.GetSortedColor(), clYellow);
    EXPECT_EQ(G.GetSelectedColor(), clSilver);
    EXPECT_EQ(G.GetFixedFont()->GetStyle(), TFontStyles(fsBold));
    EXPECT_EQ(G.GetFixedFont()->GetName(), G.GetFont()->GetName());
    EXPECT_EQ(G.GetRowGlyph(), sgAuto);
    EXPECT_EQ(G.GetColumnGlyph(), sgAuto);
    EXPECT_FALSE(G.GetToggle());
    // The grid's 13 published properties follow the inherited ones, in the fixed order listed
    // below.
    const TPublishedProperties& Table = TSortedStringGrid::PublishedProperties();
    const TPublishedProperties& Inherited = TStringGrid::PublishedProperties();
    ASSERT_EQ(Table.size(), Inherited.size() + 13);
    const char* Own[] = {"SortedColor", "SelectedColor",    "FixedFont",       "RowGlyph",
                         "ColumnGlyph", "Toggle",           "OnCustomCompare", "OnSelectColumn",
                         "OnSelectRow", "OnDeselectColumn", "OnDeselectRow",   "OnSortColumns",
                         "OnSortRows"};
    for (std::size_t I = 0; I < 13; ++I)
        EXPECT_EQ(Table[Inherited.size() + I].Name, Own[I]);
    // "$00102030" reads as the hex colour 0x00102030, and the font text gives the name, size,
    // colour and style set; ColCount comes from the inherited part of the table.
    ASSERT_TRUE(ApplyStoredProperties(&G, Table,
                                      {{"ColumnGlyph", "sgNone"},
                                       {"SortedColor", "$00102030"},
                                       {"FixedFont", "Serif,12,clRed,[fsItalic,fsBold]"},
                                       {"Toggle", "true"},
                                       {"ColCount", "3"}}));
    EXPECT_EQ(G.GetColumnGlyph(), sgNone);
    EXPECT_EQ(G.GetSortedColor(), 0x00102030u);
    EXPECT_EQ(G.GetFixedFont()->GetName(), "Serif");
    EXPECT_EQ(G.GetFixedFont()->GetSize(), 12);
    EXPECT_EQ(G.GetFixedFont()->GetStyle(), TFontStyles(fsBold | fsItalic));
    EXPECT_TRUE(G.GetToggle());
    EXPECT_EQ(G.GetColCount(), 3);
    // Index Inherited.size() + 2 is FixedFont. Written back, its style set comes out as fsBold,
    // fsItalic whatever the input order was.
    EXPECT_EQ(Table[Inherited.size() + 2].GetText(&G), "Serif,12,clRed,[fsBold,fsItalic]");
    // An unknown glyph name makes the whole apply fail.
    EXPECT_FALSE(ApplyStoredProperties(&G, Table, {{"RowGlyph", "sgHuge"}}));
}

} // namespace
