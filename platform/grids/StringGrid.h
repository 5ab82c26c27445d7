// TStringGrid: a grid whose cells hold a string and an object pointer each
// (the grid does not own the objects). Cells move with their lines, and a
// line can be read or assigned whole as a string list with its objects.
#pragma once

#include "CustomGrid.h"

#include "rtl/PublishedProperty.h"
#include "rtl/StringList.h"

#include <string>
#include <vector>

class TStringGrid : public TCustomGrid {
public:
    explicit TStringGrid(TComponent* AOwner);

    // Out-of-range cells read empty and ignore writes.
    std::string GetCells(int ACol, int ARow) const;
    void SetCells(int ACol, int ARow, const std::string& Value);
    TObject* GetObjects(int ACol, int ARow) const;
    void SetObjects(int ACol, int ARow, TObject* Value);
    // A row (column) as a string list, one entry per cell, objects included;
    // Into is cleared first and left empty for an index out of range.
    void GetRows(int Index, TStringList& Into) const;
    // Assigns the list's entries to the row's cells from the first on; the
    // cells past the list's end are cleared.
    void SetRows(int Index, const TStringList& Value);
    void GetCols(int Index, TStringList& Into) const;
    void SetCols(int Index, const TStringList& Value);

    static const TPublishedProperties& PublishedProperties();

protected:
    void DrawCell(int ACol, int ARow, const TRect& ARect, TGridDrawState AState) override;
    void ColumnMoved(int FromIndex, int ToIndex) override;
    void RowMoved(int FromIndex, int ToIndex) override;
    void SizeChanged(int OldColCount, int OldRowCount) override;

private:
    struct TCell {
        std::string Text;
        TObject* Object = nullptr;
    };
    bool InRange(int ACol, int ARow) const;

    // FCells[row][column].
    std::vector<std::vector<TCell>> FCells;
};
