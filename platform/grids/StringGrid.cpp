/*
 * Stores each cell's text and object pointer in a row-major table that is kept the same shape as
 * the grid's row and column counts. It also draws each cell's text when the base grid paints.
 * Single cells, whole rows and whole columns are read and written through bounds-checked
 * accessors, and text writes request a repaint. When the base grid moves a line or changes its
 * counts, the overrides here move or resize the stored cells to match. A static table of published
 * properties exposes the grid's settings as text, with parsing and formatting for each property.
 */
#include "StringGrid.h"

#include <algorithm>
#include <cstdlib>

// The base grid is built first, so its current row and column counts size the table from the
// start.
TStringGrid::TStringGrid(TComponent* AOwner)
    : TCustomGrid(AOwner), FCells(GetRowCount(), std::vector<TCell>(GetColCount())) {}

// Checks against the table's own dimensions, which SizeChanged keeps equal to the grid's counts.
bool TStringGrid::InRange(int ACol, int ARow) const {
    return ARow >= 0 && ARow < static_cast<int>(FCells.size()) && ACol >= 0 &&
           ACol < static_cast<int>(FCells[ARow].size());
}

std::string TStringGrid::GetCells(int ACol, int ARow) const {
    return InRange(ACol, ARow) ? FCells[ARow][ACol].Text : std::string();
}

void TStringGrid::SetCells(int ACol, int ARow, const std::string& Value) {
    if (!InRange(ACol, ARow))
        return;
    FCells[ARow][ACol].Text = Value;
    Invalidate();
}

TObject* TStringGrid::GetObjects(int ACol, int ARow) const {
    return InRange(ACol, ARow) ? FCells[ARow][ACol].Object : nullptr;
}

void TStringGrid::SetObjects(int ACol, int ARow, TObject* Value) {
    // Changing an object does not request a repaint, since DrawCell draws only the text.
    if (InRange(ACol, ARow))
        FCells[ARow][ACol].Object = Value;
}

void TStringGrid::GetRows(int Index, TStringList& Into) const {
    Into.Clear();
    if (Index < 0 || Index >= static_cast<int>(FCells.size()))
        return;
    for (const TCell& Cell : FCells[Index])
        Into.AddObject(Cell.Text, Cell.Object);
}

void TStringGrid::SetRows(int Index, const TStringList& Value) {
    if (Index < 0 || Index >= static_cast<int>(FCells.size()))
        return;
    std::vector<TCell>& Row = FCells[Index];
    // With a five-cell row and a three-entry list, cells 0 to 2 take the entries with their
    // objects. Cells 3 and 4 become empty with no object.
    for (int C = 0; C < static_cast<int>(Row.size()); ++C)
        Row[C] = C < Value.Count() ? TCell{Value.Get(C), Value.GetObject(C)} : TCell{};
    Invalidate();
}

void TStringGrid::GetCols(int Index, TStringList& Into) const {
    Into.Clear();
    // The column index is checked against GetColCount and then used in every row, which relies on
    // each row having that many cells.
    if (Index < 0 || Index >= GetColCount())
        return;
    for (const auto& Row : FCells)
        Into.AddObject(Row[Index].Text, Row[Index].Object);
}

void TStringGrid::SetCols(int Index, const TStringList& Value) {
    if (Index < 0 || Index >= GetColCount())
        return;
    for (int R = 0; R < static_cast<int>(FCells.size()); ++R)
        FCells[R][Index] = R < Value.Count() ? TCell{Value.Get(R), Value.GetObject(R)} : TCell{};
    Invalidate();
}

void TStringGrid::DrawCell(int ACol, int ARow, const TRect& ARect, TGridDrawState) {
    // The text is placed 2 pixels in from the cell's top-left corner.
    GetCanvas()->TextRect(ARect, ARect.Left + 2, ARect.Top + 2, GetCells(ACol, ARow));
}

namespace {

// Moves element From to position To, shifting those between toward From.
template <typename T> void MoveElement(std::vector<T>& Items, int From, int To) {
    // For [a,b,c,d,e], From 1 and To 3 rotate b past c and d, giving [a,c,d,b,e]. From 3 and To 1
    // give [a,d,b,c,e].
    if (From < To)
        std::rotate(Items.begin() + From, Items.begin() + From + 1, Items.begin() + To + 1);
    else
        std::rotate(Items.begin() + To, Items.begin() + From, Items.begin() + From + 1);
}

} // namespace

void TStringGrid::ColumnMoved(int FromIndex, int ToIndex) {
    const int Count = GetColCount();
    // Out-of-range or equal indices leave the cells unchanged. Otherwise every row moves its cell,
    // so each column's contents travel together.
    if (FromIndex < 0 || FromIndex >= Count || ToIndex < 0 || ToIndex >= Count ||
        FromIndex == ToIndex)
        return;
    for (auto& Row : FCells)
        MoveElement(Row, FromIndex, ToIndex);
    Invalidate();
}

void TStringGrid::RowMoved(int FromIndex, int ToIndex) {
    const int Count = GetRowCount();
    // Rows are whole vectors, so a single rotation of the outer table moves every cell of the row.
    if (FromIndex < 0 || FromIndex >= Count || ToIndex < 0 || ToIndex >= Count ||
        FromIndex == ToIndex)
        return;
    MoveElement(FCells, FromIndex, ToIndex);
    Invalidate();
}

void TStringGrid::SizeChanged(int OldColCount, int OldRowCount) {
    // New rows and new cells at the end of each row start empty, and shrinking drops the cells
    // past the new counts. The storage already matches the new counts when the base handler runs.
    FCells.resize(GetRowCount());
    for (auto& Row : FCells)
        Row.resize(GetColCount());
    TCustomGrid::SizeChanged(OldColCount, OldRowCount);
}

const TPublishedProperties& TStringGrid::PublishedProperties() {
    // Each accessor casts its object to TStringGrid, so the table must only be applied to string
    // grids.
    auto Self = [](TObject* O) { return static_cast<TStringGrid*>(O); };
    auto ParseInt = [](const std::string& S, int& V) {
        // Rejects empty text, any character after the number, and values outside ±1,000,000. "12x"
        // fails because End stops on the x. Leading whitespace and a sign are accepted by strtol,
        // so " +7" gives 7.
        if (S.empty())
            return false;
        char* End = nullptr;
        const long Value = std::strtol(S.c_str(), &End, 10);
        if (*End != '\0' || Value < -1000000 || Value > 1000000)
            return false;
        V = static_cast<int>(Value);
        return true;
    };
    // The getter prints the value in decimal. If the text does not parse, the setter leaves the
    // grid untouched and returns false.
    auto IntRow = [=](const char* Name, const char* Default, int (TCustomGrid::*Get)() const,
                      void (TCustomGrid::*Set)(int)) {
        return TPublishedProperty{Name, "int", Default,
                                  [=](TObject* O) { return std::to_string((Self(O)->*Get)()); },
                                  [=](TObject* O, const std::string& S) {
                                      int V;
                                      if (!ParseInt(S, V))
                                          return false;
                                      (Self(O)->*Set)(V);
                                      return true;
                                  }};
    };
    // Follows the same pattern for colours, converting through ColorToString and StringToColor.
    auto ColorRow = [=](const char* Name, const char* Default, TColor (TCustomGrid::*Get)() const,
                        void (TCustomGrid::*Set)(TColor)) {
        return TPublishedProperty{Name, "TColor", Default,
                                  [=](TObject* O) { return ColorToString((Self(O)->*Get)()); },
                                  [=](TObject* O, const std::string& S) {
                                      TColor V;
                                      if (!StringToColor(S, V))
                                          return false;
                                      (Self(O)->*Set)(V);
                                      return true;
                                  }};
    };
    static const char* const OptionNames[] = {"goFixedVertLine", "goFixedHorzLine", "goVertLine",
                                              "goHorzLine",      "goRangeSelect",   "goColSizing",
                                              "goRowSizing",     "goColMoving",     "goRowMoving"};
    // The table is built once, by static initialisation on the first call, and later calls return
    // the same table.
    static const TPublishedProperties Table = {
        IntRow("ColCount", "5", &TStringGrid::GetColCount, &TCustomGrid::SetColCount),
        IntRow("RowCount", "5", &TStringGrid::GetRowCount, &TCustomGrid::SetRowCount),
        IntRow("FixedCols", "1", &TStringGrid::GetFixedCols, &TCustomGrid::SetFixedCols),
        IntRow("FixedRows", "1", &TStringGrid::GetFixedRows, &TCustomGrid::SetFixedRows),
        IntRow("DefaultColWidth", "64", &TStringGrid::GetDefaultColWidth,
               &TCustomGrid::SetDefaultColWidth),
        IntRow("DefaultRowHeight", "24", &TStringGrid::GetDefaultRowHeight,
               &TCustomGrid::SetDefaultRowHeight),
        IntRow("GridLineWidth", "1", &TStringGrid::GetGridLineWidth,
               &TCustomGrid::SetGridLineWidth),
        ColorRow("Color", "clWindow", &TStringGrid::GetColor, &TCustomGrid::SetColor),
        ColorRow("FixedColor", "clBtnFace", &TStringGrid::GetFixedColor,
                 &TCustomGrid::SetFixedColor),
        BoolProperty<TStringGrid>("DefaultDrawing", "true", &TStringGrid::GetDefaultDrawing,
                                  &TStringGrid::SetDefaultDrawing),
        {"Options", "TGridOptions",
         "[goFixedVertLine,goFixedHorzLine,goVertLine,goHorzLine,goRangeSelect]",
         [=](TObject* O) {
             std::string Text = "[";
             // Bit n of the options stands for OptionNames[n]. With bits 0 and 2 set the text is
             // "[goFixedVertLine,goVertLine]", and with no bits set it is "[]".
             for (unsigned Bit = 0; Bit < std::size(OptionNames); ++Bit)
                 if (Self(O)->GetOptions() & (1u << Bit))
                     Text += std::string(Text.size() > 1 ? "," : "") + OptionNames[Bit];
             return Text + "]";
         },
         [=](TObject* O, const std::string& S) {
             // The text must be enclosed in brackets. "[]" clears every option.
             if (S.size() < 2 || S.front() != '[' || S.back() != ']')
                 return false;
             TGridOptions Options = 0;
             std::size_t Start = 1;
             while (Start < S.size() - 1) {
                 std::size_t End = S.find(',', Start);
                 if (End == std::string::npos)
                     End = S.size() - 1;
                 // Names are split at commas and compared exactly. A space after a comma or an
                 // empty name therefore fails the whole text before any option is set. A repeated
                 // name only sets its bit again.
                 const std::string Name = S.substr(Start, End - Start);
                 const auto Found = std::find_if(std::begin(OptionNames), std::end(OptionNames),
                                                 [&](const char* N) { return Name == N; });
                 if (Found == std::end(OptionNames))
                     return false;
                 Options |= 1u << (Found - std::begin(OptionNames));
                 Start = End + 1;
             }
             Self(O)->SetOptions(Options);
             return true;
         }},
    };
    return Table;
}
