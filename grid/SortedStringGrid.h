// TSortedStringGrid: a string grid whose rows and columns the user sorts by
// several keys. Each column and each row carries an attribute word:
//   bit 0      direction (1 descending)
//   bit 1      the line is a sort key
//   bit 2      the line is selected
//   bits 3-7   the key's rank, its index in the key list
//   bits 8-31  a 24-bit user id
// and the key lists name the key lines in priority order. Invariant: for a
// key line L of rank r, keys[r] = L, and the ranks are exactly 0 … count - 1;
// FLastSortColumn (FLastSortRow) is -1 or a key line.
// SortColumns reorders the data rows by the column keys, SortRows the data
// columns by the row keys; every line carries its cells, objects, height
// (width) and attribute word along. The words follow every move, insertion,
// deletion and count change through the grid's own hooks.
#pragma once

#include "graphics/Graphics.h"
#include "grids/StringGrid.h"
#include "rtl/PublishedProperty.h"
#include "rtl/Registry.h"
#include "rtl/StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TSortedGridGlyphType { sgAuto, sgLarge, sgMedium, sgSmall, sgSmallEmbossed, sgNone };

enum TGridSortEventType { gsAddKey = 0, gsRemoveKey = 1, gsReplaceKey = 2, gsReverseKey = 3 };

// Must not change the grid: it runs in the middle of a sort.
using TGridCompareEvent =
    std::function<void(TComponent* Sender, std::string String1, int ColumnIndex1, int RowIndex1,
                       std::string String2, int ColumnIndex2, int RowIndex2, int& Result)>;
using TGridSortEvent = std::function<void(TComponent* Sender, int Index,
                                          TGridSortEventType EventType, bool& CanProceed)>;
using TGridSelectEvent = std::function<void(TComponent* Sender, int Index, bool& CanProceed)>;

class TSortedStringGrid : public TStringGrid {
public:
    static constexpr int MaxSortKeys = 31;

    static constexpr const char* ClassName() { return "TSortedStringGrid"; }

    explicit TSortedStringGrid(TComponent* AOwner);
    ~TSortedStringGrid() override;

    TColor GetSortedColor() const { return FSortedColor; }
    void SetSortedColor(TColor Value);
    TColor GetSelectedColor() const { return FSelectedColor; }
    void SetSelectedColor(TColor Value);
    TFont* GetFixedFont() const { return FFixedFont.get(); }
    void SetFixedFont(const TFont& Value);
    TSortedGridGlyphType GetRowGlyph() const { return FRowGlyph; }
    void SetRowGlyph(TSortedGridGlyphType Value);
    TSortedGridGlyphType GetColumnGlyph() const { return FColumnGlyph; }
    void SetColumnGlyph(TSortedGridGlyphType Value);
    bool GetToggle() const { return FToggle; }
    void SetToggle(bool Value) { FToggle = Value; }

    const TGridCompareEvent& GetOnCustomCompare() const { return FOnCustomCompare; }
    void SetOnCustomCompare(TGridCompareEvent Value) { FOnCustomCompare = std::move(Value); }
    const TGridSelectEvent& GetOnSelectColumn() const { return FOnSelectColumn; }
    void SetOnSelectColumn(TGridSelectEvent Value) { FOnSelectColumn = std::move(Value); }
    const TGridSelectEvent& GetOnSelectRow() const { return FOnSelectRow; }
    void SetOnSelectRow(TGridSelectEvent Value) { FOnSelectRow = std::move(Value); }
    const TGridSelectEvent& GetOnDeselectColumn() const { return FOnDeselectColumn; }
    void SetOnDeselectColumn(TGridSelectEvent Value) { FOnDeselectColumn = std::move(Value); }
    const TGridSelectEvent& GetOnDeselectRow() const { return FOnDeselectRow; }
    void SetOnDeselectRow(TGridSelectEvent Value) { FOnDeselectRow = std::move(Value); }
    const TGridSortEvent& GetOnSortColumns() const { return FOnSortColumns; }
    void SetOnSortColumns(TGridSortEvent Value) { FOnSortColumns = std::move(Value); }
    const TGridSortEvent& GetOnSortRows() const { return FOnSortRows; }
    void SetOnSortRows(TGridSortEvent Value) { FOnSortRows = std::move(Value); }

    // Indices below 0 or at or above the count are refused: false, 0, -1 or nothing.
    bool GetColumnAttributes(int Index, bool& Sorted, bool& Ascending, bool& Selected) const;
    // Changes the model only: no sort, no repaint.
    bool SetColumnAttributes(int Index, bool Sorted, bool Ascending, bool Selected);
    bool GetRowAttributes(int Index, bool& Sorted, bool& Ascending, bool& Selected) const;
    bool SetRowAttributes(int Index, bool Sorted, bool Ascending, bool Selected);
    unsigned GetColumnId(int Index) const;
    // Ids above 16777215 are ignored.
    void SetColumnId(int Index, unsigned Id);
    unsigned GetRowId(int Index) const;
    void SetRowId(int Index, unsigned Id);
    int GetSortColumnIndex(int Rank) const;
    int GetSortRowIndex(int Rank) const;

    bool InsertColumn(int Index);
    bool InsertRow(int Index);
    void DeleteColumn(int Index) override;
    void DeleteRow(int Index) override;
    using TStringGrid::MoveColumn;
    using TStringGrid::MoveRow;

    // Reorder the data rows by the column keys (the data columns by the row
    // keys). False with no key, or when memory runs out; the grid is then
    // unchanged.
    bool SortColumns();
    bool SortRows();
    virtual int DoCompare(std::string String1, int ColumnIndex1, int RowIndex1, std::string String2,
                          int ColumnIndex2, int RowIndex2);

    // Draws a glyph path from (X, Y): "<" ">" "^" "v" step, "H" and "S" put
    // the pen down in the button highlight or shadow colour, "T" lifts it;
    // after every character a pixel is set while the pen is down. Pen and
    // colour carry over to the next glyph. Always true.
    bool DrawGlyph(TCanvas* Canvas, const char* Path, int X, int Y);
    // The path of a column (row) glyph of a fixed size (sgLarge …
    // sgSmallEmbossed); nullptr for sgAuto and sgNone.
    static const char* GlyphPath(bool RowGlyph, bool Descending, TSortedGridGlyphType Size);

    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

    static const TPublishedProperties& PublishedProperties();

protected:
    void DrawCell(int ACol, int ARow, const TRect& ARect, TGridDrawState AState) override;
    bool BeginColumnDrag(int& Origin, int& Destination, const TPoint& MousePt) override;
    bool BeginRowDrag(int& Origin, int& Destination, const TPoint& MousePt) override;
    // Raise the events; true when the change may proceed.
    bool DoSortColumns(int Index, TGridSortEventType EventType);
    bool DoSortRows(int Index, TGridSortEventType EventType);
    bool DoSelectColumn(int Index);
    bool DoSelectRow(int Index);
    bool DoDeselectColumn(int Index);
    bool DoDeselectRow(int Index);
    void ColumnMoved(int FromIndex, int ToIndex) override;
    void RowMoved(int FromIndex, int ToIndex) override;
    void SizeChanged(int OldColCount, int OldRowCount) override;
    void ColWidthsChanged() override;
    void RowHeightsChanged() override;

private:
    // Tests read the words and the last-sort lines to check the invariant.
    friend struct TSortedStringGridProbe;

    // The bookkeeping of one kind of line, so that columns and rows share
    // one implementation of the rules.
    struct TLineBook {
        std::vector<std::uint32_t>& Flags;
        int* Keys;
        int& KeyCount;
        int& LastSort;
        bool& Toggled;
    };
    TLineBook ColumnBook() {
        return {FColumnFlags, FColumnKeys, FColumnKeyCount, FLastSortColumn, FColumnToggled};
    }
    TLineBook RowBook() { return {FRowFlags, FRowKeys, FRowKeyCount, FLastSortRow, FRowToggled}; }

    bool SetAttributes(TLineBook Book, int LineCount, int Index, bool Sorted, bool Ascending,
                       bool Selected);
    // Takes a key out of the list; the keys after it move up one rank. The
    // line's key and rank bits are cleared; the rest of its word stays.
    void RemoveKey(TLineBook Book, int Index);
    void LineMoved(TLineBook Book, int FromIndex, int ToIndex);
    void ResizeFlags(bool Columns, int NewCount);
    // Reorders the data rows by the column keys (ByColumnKeys) or the data
    // columns by the row keys.
    bool SortLines(bool ByColumnKeys);
    int CompareEntries(bool ByColumnKeys, TStringList* List, int Index1, int Index2);
    void FreeSortList();
    // The header click rules for one kind of line.
    void LineClicked(bool Columns, int Index, TShiftState Shift);
    // A key the mouse removes keeps only its selection and id, ascending.
    void MouseRemoveKey(TLineBook Book, int Index);
    void DrawKeyGlyph(bool RowGlyph, std::uint32_t Word, int X, int Y);

    int FLastSortColumn = -1;
    int FLastSortRow = -1;
    bool FDragAllowed = false;
    bool FResizing = false;
    bool FColumnToggled = false;
    bool FRowToggled = false;
    std::unique_ptr<TStringList> FSortList;
    TStringList* FLineList = nullptr;
    TColor FSortedColor = clYellow;
    TColor FSelectedColor = clSilver;
    std::unique_ptr<TFont> FFixedFont;
    TSortedGridGlyphType FRowGlyph = sgAuto;
    TSortedGridGlyphType FColumnGlyph = sgAuto;
    bool FToggle = false;
    TGridCompareEvent FOnCustomCompare;
    TGridSelectEvent FOnSelectColumn;
    TGridSelectEvent FOnSelectRow;
    TGridSelectEvent FOnDeselectColumn;
    TGridSelectEvent FOnDeselectRow;
    TGridSortEvent FOnSortColumns;
    TGridSortEvent FOnSortRows;
    bool FSorting = false;
    int FColumnKeys[32] = {};
    int FRowKeys[32] = {};
    int FColumnKeyCount = 0;
    int FRowKeyCount = 0;
    std::vector<std::uint32_t> FColumnFlags;
    std::vector<std::uint32_t> FRowFlags;
    // The glyph pen, carried from one glyph to the next.
    bool FGlyphPenDown = false;
    TColor FGlyphColor = clBtnShadow;
};

// The property category of the grid's sorting events and Toggle.
class TSortedGridCategory : public TPropertyCategory {
public:
    static constexpr const char* ClassName() { return "TSortedGridCategory"; }
    std::string Name() const override;
    std::string Description() const override;
};

namespace Sortedstringgrid {
// Puts TSortedStringGrid on the palette page "OrvanePackage" and files its
// properties under the visual and the sorted-grid categories.
void Register();
} // namespace Sortedstringgrid
