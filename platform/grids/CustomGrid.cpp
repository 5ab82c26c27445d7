/*
 * Implements the grid model's geometry, painting and input. The widths and heights vectors always
 * hold one entry per line, and ClampPositions keeps the current cell, the selection anchor and the
 * scroll position valid after any change to counts, fixed lines, sizes, options or client size.
 * Layout is computed on demand from those vectors: ColumnLeft/RowTop walk the fixed lines and then
 * the scrolled lines, and the hit-testing, painting and scrolling code all build on them. Changes
 * reach the host through LayoutChanged (scroll bars, then repaint) or Invalidate (repaint only).
 * The mouse handlers keep FGridState between MouseDown, MouseMove and MouseUp.
 */
#include "CustomGrid.h"

#include <algorithm>

namespace {

// How near a line border a press counts as grabbing it, in pixels.
constexpr int SizingSlackPx = 2;
// The smallest width or height a drag can set, so dragging never collapses a line to zero;
// SetColWidths itself still accepts 0.
constexpr int MinimumLineSizePx = 1;

} // namespace

// Sizes both vectors to the default counts, so every index below FColCount and FRowCount is valid
// from the start.
TCustomGrid::TCustomGrid(TComponent* AOwner) : TComponent(AOwner) {
    FColWidths.assign(FColCount, FDefaultColWidth);
    FRowHeights.assign(FRowCount, FDefaultRowHeight);
}

TCustomGrid::~TCustomGrid() = default;

void TCustomGrid::SetColCount(int Value) {
    ChangeSize(std::max(1, Value), FRowCount);
}

void TCustomGrid::SetRowCount(int Value) {
    ChangeSize(FColCount, std::max(1, Value));
}

// resize keeps the existing sizes and gives any new line the current default. The fixed counts are
// cut to count - 1 so that at least one data line remains. Positions are clamped before
// SizeChanged runs, so an override sees valid indices.
void TCustomGrid::ChangeSize(int NewColCount, int NewRowCount) {
    if (NewColCount == FColCount && NewRowCount == FRowCount)
        return;
    const int OldColCount = FColCount;
    const int OldRowCount = FRowCount;
    FColCount = NewColCount;
    FRowCount = NewRowCount;
    FColWidths.resize(FColCount, FDefaultColWidth);
    FRowHeights.resize(FRowCount, FDefaultRowHeight);
    FFixedCols = std::min(FFixedCols, FColCount - 1);
    FFixedRows = std::min(FFixedRows, FRowCount - 1);
    ClampPositions();
    SizeChanged(OldColCount, OldRowCount);
    LayoutChanged();
}

void TCustomGrid::SetFixedCols(int Value) {
    Value = std::clamp(Value, 0, FColCount - 1);
    if (Value == FFixedCols)
        return;
    FFixedCols = Value;
    ClampPositions();
    LayoutChanged();
}

void TCustomGrid::SetFixedRows(int Value) {
    Value = std::clamp(Value, 0, FRowCount - 1);
    if (Value == FFixedRows)
        return;
    FFixedRows = Value;
    ClampPositions();
    LayoutChanged();
}

// Data positions stay in [fixed count, count - 1]. The scroll bound is never below the fixed
// count, which keeps std::clamp's low bound at or under its high bound.
void TCustomGrid::ClampPositions() {
    FCol = std::clamp(FCol, FFixedCols, FColCount - 1);
    FRow = std::clamp(FRow, FFixedRows, FRowCount - 1);
    FAnchorCol = std::clamp(FAnchorCol, FFixedCols, FColCount - 1);
    FAnchorRow = std::clamp(FAnchorRow, FFixedRows, FRowCount - 1);
    FLeftCol = std::clamp(FLeftCol, FFixedCols, std::max(FFixedCols, MaxLeftCol()));
    FTopRow = std::clamp(FTopRow, FFixedRows, std::max(FFixedRows, MaxTopRow()));
}

// An index outside the grid reads as 0 rather than failing.
int TCustomGrid::GetColWidths(int Index) const {
    return Index >= 0 && Index < FColCount ? FColWidths[Index] : 0;
}

// Negative widths are ignored, and an unchanged width returns early so no relayout happens.
void TCustomGrid::SetColWidths(int Index, int Value) {
    if (Index < 0 || Index >= FColCount || Value < 0 || FColWidths[Index] == Value)
        return;
    FColWidths[Index] = Value;
    ColWidthsChanged();
}

int TCustomGrid::GetRowHeights(int Index) const {
    return Index >= 0 && Index < FRowCount ? FRowHeights[Index] : 0;
}

void TCustomGrid::SetRowHeights(int Index, int Value) {
    if (Index < 0 || Index >= FRowCount || Value < 0 || FRowHeights[Index] == Value)
        return;
    FRowHeights[Index] = Value;
    RowHeightsChanged();
}

// Overwrites every column, including ones that were resized by hand.
void TCustomGrid::SetDefaultColWidth(int Value) {
    if (Value < 0)
        return;
    FDefaultColWidth = Value;
    std::fill(FColWidths.begin(), FColWidths.end(), Value);
    ColWidthsChanged();
}

void TCustomGrid::SetDefaultRowHeight(int Value) {
    if (Value < 0)
        return;
    FDefaultRowHeight = Value;
    std::fill(FRowHeights.begin(), FRowHeights.end(), Value);
    RowHeightsChanged();
}

void TCustomGrid::SetGridLineWidth(int Value) {
    if (Value < 0 || Value == FGridLineWidth)
        return;
    FGridLineWidth = Value;
    LayoutChanged();
}

void TCustomGrid::SetColor(TColor Value) {
    if (Value != FColor) {
        FColor = Value;
        Invalidate();
    }
}

void TCustomGrid::SetFixedColor(TColor Value) {
    if (Value != FFixedColor) {
        FFixedColor = Value;
        Invalidate();
    }
}

void TCustomGrid::SetFont(const TFont& Value) {
    FFont.Assign(Value);
    Invalidate();
}

void TCustomGrid::SetDefaultDrawing(bool Value) {
    if (Value != FDefaultDrawing) {
        FDefaultDrawing = Value;
        Invalidate();
    }
}

// Dropping goRangeSelect collapses any selection onto the current cell.
void TCustomGrid::SetOptions(TGridOptions Value) {
    if (Value != FOptions) {
        FOptions = Value;
        if ((FOptions & goRangeSelect) == 0) {
            FAnchorCol = FCol;
            FAnchorRow = FRow;
        }
        LayoutChanged();
    }
}

// Orders the corners: for FCol 3 and FAnchorCol 1, Left is 1 and Right is 3, whichever way the
// drag ran.
TGridRect TCustomGrid::GetSelection() const {
    return TGridRect{std::min(FCol, FAnchorCol), std::min(FRow, FAnchorRow),
                     std::max(FCol, FAnchorCol), std::max(FRow, FAnchorRow)};
}

void TCustomGrid::SetTopRow(int Value) {
    Value = std::clamp(Value, FFixedRows, std::max(FFixedRows, MaxTopRow()));
    if (Value != FTopRow) {
        FTopRow = Value;
        LayoutChanged();
    }
}

void TCustomGrid::SetLeftCol(int Value) {
    Value = std::clamp(Value, FFixedCols, std::max(FFixedCols, MaxLeftCol()));
    if (Value != FLeftCol) {
        FLeftCol = Value;
        LayoutChanged();
    }
}

void TCustomGrid::SetClientSize(int Width, int Height) {
    FClientWidth = std::max(0, Width);
    FClientHeight = std::max(0, Height);
    ClampPositions();
    LayoutChanged();
}

void TCustomGrid::SetFocused(bool Value) {
    if (Value != FFocused) {
        FFocused = Value;
        Invalidate();
    }
}

// Fixed columns take their line from goFixedVertLine and data columns from goVertLine, so each
// kind can be hidden separately.
int TCustomGrid::ColLineWidth(int ACol) const {
    return (FOptions & (ACol < FFixedCols ? goFixedVertLine : goVertLine)) ? FGridLineWidth : 0;
}

int TCustomGrid::RowLineWidth(int ARow) const {
    return (FOptions & (ARow < FFixedRows ? goFixedHorzLine : goHorzLine)) ? FGridLineWidth : 0;
}

int TCustomGrid::FixedWidth() const {
    int Width = 0;
    for (int C = 0; C < FFixedCols; ++C)
        Width += FColWidths[C] + ColLineWidth(C);
    return Width;
}

int TCustomGrid::FixedHeight() const {
    int Height = 0;
    for (int R = 0; R < FFixedRows; ++R)
        Height += FRowHeights[R] + RowLineWidth(R);
    return Height;
}

// A fixed column is measured from 0. A data column is measured from the fixed width, adding only
// the columns from FLeftCol onward. The result is -1 once the edge reaches the client width.
// Defaults: column 3 with FLeftCol 1 starts at 65 + 2 * 65 = 195.
int TCustomGrid::ColumnLeft(int ACol) const {
    if (ACol < 0 || ACol >= FColCount || (ACol >= FFixedCols && ACol < FLeftCol))
        return -1;
    int X = 0;
    const int First = ACol < FFixedCols ? 0 : FLeftCol;
    if (ACol >= FFixedCols)
        X = FixedWidth();
    for (int C = First; C < ACol; ++C) {
        X += FColWidths[C] + ColLineWidth(C);
        if (X >= FClientWidth)
            return -1;
    }
    return X < FClientWidth ? X : -1;
}

int TCustomGrid::RowTop(int ARow) const {
    if (ARow < 0 || ARow >= FRowCount || (ARow >= FFixedRows && ARow < FTopRow))
        return -1;
    int Y = 0;
    const int First = ARow < FFixedRows ? 0 : FTopRow;
    if (ARow >= FFixedRows)
        Y = FixedHeight();
    for (int R = First; R < ARow; ++R) {
        Y += FRowHeights[R] + RowLineWidth(R);
        if (Y >= FClientHeight)
            return -1;
    }
    return Y < FClientHeight ? Y : -1;
}

// Returns an all-zero TRect if either the column or the row is hidden. The width excludes the grid
// line.
TRect TCustomGrid::CellRect(int ACol, int ARow) const {
    const int Left = ColumnLeft(ACol);
    const int Top = RowTop(ARow);
    if (Left < 0 || Top < 0)
        return TRect{};
    return TRect{Left, Top, Left + FColWidths[ACol], Top + FRowHeights[ARow]};
}

// Each span includes the line to the right of (below) the cell, and the walk jumps from the last
// fixed line to FLeftCol (FTopRow). Defaults: X = 64 is the line of column 0 and gives column 0; X
// = 65 gives column 1. A point past the last column leaves -1.
void TCustomGrid::MouseToCell(int X, int Y, int& ACol, int& ARow) const {
    ACol = -1;
    ARow = -1;
    if (X >= 0 && X < FClientWidth) {
        int Left = 0;
        for (int C = 0; C < FColCount; ++C) {
            if (C == FFixedCols)
                C = FLeftCol;
            if (C >= FColCount)
                break;
            const int Right = Left + FColWidths[C] + ColLineWidth(C);
            if (X < Right) {
                ACol = C;
                break;
            }
            Left = Right;
        }
    }
    if (Y >= 0 && Y < FClientHeight) {
        int Top = 0;
        for (int R = 0; R < FRowCount; ++R) {
            if (R == FFixedRows)
                R = FTopRow;
            if (R >= FRowCount)
                break;
            const int Bottom = Top + FRowHeights[R] + RowLineWidth(R);
            if (Y < Bottom) {
                ARow = R;
                break;
            }
            Top = Bottom;
        }
    }
}

// Column borders are only grabbed inside the fixed-row band, and row borders inside the
// fixed-column band, so with no fixed rows there is no column sizing. For a border at 64 with a
// 1-pixel line, the zone is X in [62, 67). The first matching line wins.
bool TCustomGrid::SizingState(int X, int Y, TGridState& State, int& Index) const {
    State = gsNormal;
    Index = -1;
    if ((FOptions & goColSizing) && Y >= 0 && Y < FixedHeight()) {
        for (int C = 0; C < FColCount; ++C) {
            const int Left = ColumnLeft(C);
            if (Left < 0)
                continue;
            const int Border = Left + FColWidths[C];
            if (X >= Border - SizingSlackPx && X < Border + ColLineWidth(C) + SizingSlackPx) {
                State = gsColSizing;
                Index = C;
                return true;
            }
        }
    }
    if ((FOptions & goRowSizing) && X >= 0 && X < FixedWidth()) {
        for (int R = 0; R < FRowCount; ++R) {
            const int Top = RowTop(R);
            if (Top < 0)
                continue;
            const int Border = Top + FRowHeights[R];
            if (Y >= Border - SizingSlackPx && Y < Border + RowLineWidth(R) + SizingSlackPx) {
                State = gsRowSizing;
                Index = R;
                return true;
            }
        }
    }
    return false;
}

bool TCustomGrid::Sizing(int X, int Y) const {
    TGridState State;
    int Index;
    return SizingState(X, Y, State, Index);
}

// Walks up from the last row, adding rows while the tail still fits in the room below the fixed
// rows. With rows 24 high plus a 1-pixel line, a client height of 480 and 30 rows, the room is 455
// and 18 rows fit (450), so the result is 12. If even the last row does not fit, the last row is
// the result.
int TCustomGrid::MaxTopRow() const {
    const int Room = FClientHeight - FixedHeight();
    int Used = 0;
    int Top = FRowCount - 1;
    for (int R = FRowCount - 1; R >= FFixedRows; --R) {
        Used += FRowHeights[R] + RowLineWidth(R);
        if (Used > Room)
            break;
        Top = R;
    }
    return std::max(Top, FFixedRows);
}

int TCustomGrid::MaxLeftCol() const {
    const int Room = FClientWidth - FixedWidth();
    int Used = 0;
    int Left = FColCount - 1;
    for (int C = FColCount - 1; C >= FFixedCols; --C) {
        Used += FColWidths[C] + ColLineWidth(C);
        if (Used > Room)
            break;
        Left = C;
    }
    return std::max(Left, FFixedCols);
}

// Without a host this does nothing; the model still runs headless.
void TCustomGrid::Invalidate() {
    if (FHost)
        FHost->GridInvalidated();
}

void TCustomGrid::LayoutChanged() {
    if (FHost)
        FHost->GridLayoutChanged();
    Invalidate();
}

// Nothing is drawn until the host has given the canvas a surface. The whole client area is filled
// first, so any area beyond the last cell shows FColor.
void TCustomGrid::Paint() {
    if (!FCanvas.HasSurface())
        return;
    FCanvas.GetBrush()->SetStyle(bsSolid);
    FCanvas.GetBrush()->SetColor(FColor);
    FCanvas.GetPen()->SetStyle(psSolid);
    FCanvas.FillRect(TRect{0, 0, FClientWidth, FClientHeight});
    const TGridRect Selection = GetSelection();
    for (int R = 0; R < FRowCount; ++R) {
        if (R == FFixedRows)
            R = FTopRow;
        // Rows below the client area are hidden, and every later row lies further down, so the
        // loop can stop here.
        if (R >= FRowCount || RowTop(R) < 0)
            break;
        for (int C = 0; C < FColCount; ++C) {
            if (C == FFixedCols)
                C = FLeftCol;
            if (C >= FColCount)
                break;
            const TRect Cell = CellRect(C, R);
            // An empty rectangle can also come from a visible line of size 0, so only a hidden
            // column (ColumnLeft -1) ends the row.
            if (Cell.IsEmpty() && ColumnLeft(C) < 0)
                break;
            TGridDrawState State = 0;
            const bool Fixed = C < FFixedCols || R < FFixedRows;
            // The focused cell is drawn without gdSelected even inside the selection.
            const bool Focused = !Fixed && C == FCol && R == FRow && FFocused;
            if (Fixed)
                State |= gdFixed;
            else if (C >= Selection.Left && C <= Selection.Right && R >= Selection.Top &&
                     R <= Selection.Bottom && !Focused)
                State |= gdSelected;
            if (Focused)
                State |= gdFocused;
            // Font, brush and pen styles are reset for every cell because the previous cell's
            // highlight colour or its DrawCell may have changed them.
            FCanvas.SetFont(FFont);
            FCanvas.GetBrush()->SetStyle(bsSolid);
            FCanvas.GetPen()->SetStyle(psSolid);
            if (Fixed) {
                FCanvas.GetBrush()->SetColor(FFixedColor);
            } else if (State & gdSelected) {
                FCanvas.GetBrush()->SetColor(clHighlight);
                FCanvas.GetFont()->SetColor(clHighlightText);
            } else {
                FCanvas.GetBrush()->SetColor(FColor);
            }
            // With DefaultDrawing off, no background or bevel is drawn, but DrawCell and the grid
            // lines still are.
            if (FDefaultDrawing)
                FCanvas.FillRect(Cell);
            DrawCell(C, R, Cell, State);
            if (FDefaultDrawing && Fixed && !Cell.IsEmpty()) {
                // The raised edge of a header cell, inside the cell.
                FCanvas.GetPen()->SetStyle(psSolid);
                // Highlight on the left and top edges and shadow on the right and bottom edges
                // give a raised look.
                FCanvas.GetPen()->SetColor(clBtnHighlight);
                FCanvas.MoveTo(Cell.Left, Cell.Bottom - 1);
                FCanvas.LineTo(Cell.Left, Cell.Top);
                FCanvas.LineTo(Cell.Right - 1, Cell.Top);
                FCanvas.GetPen()->SetColor(clBtnShadow);
                FCanvas.MoveTo(Cell.Right - 1, Cell.Top);
                FCanvas.LineTo(Cell.Right - 1, Cell.Bottom - 1);
                FCanvas.LineTo(Cell.Left - 1, Cell.Bottom - 1);
            }
            DrawLines(C, R, Cell);
        }
    }
    // Leaves solid styles on the canvas for whoever draws next.
    FCanvas.GetBrush()->SetStyle(bsSolid);
    FCanvas.GetPen()->SetStyle(psSolid);
}

// Header lines are black and data lines silver. Each strip is lengthened by the other line's width
// so the corner square is filled: cell {0,0,64,24} with 1-pixel lines gives {64,0,65,25} and
// {0,24,65,25}.
void TCustomGrid::DrawLines(int ACol, int ARow, const TRect& ARect) {
    const bool Fixed = ACol < FFixedCols || ARow < FFixedRows;
    const int VerticalPx = ColLineWidth(ACol);
    const int HorizontalPx = RowLineWidth(ARow);
    FCanvas.GetBrush()->SetStyle(bsSolid);
    FCanvas.GetBrush()->SetColor(Fixed ? clBlack : clSilver);
    if (VerticalPx > 0)
        FCanvas.FillRect(
            TRect{ARect.Right, ARect.Top, ARect.Right + VerticalPx, ARect.Bottom + HorizontalPx});
    if (HorizontalPx > 0)
        FCanvas.FillRect(
            TRect{ARect.Left, ARect.Bottom, ARect.Right + VerticalPx, ARect.Bottom + HorizontalPx});
}

void TCustomGrid::DrawCell(int, int, const TRect&, TGridDrawState) {}

// After the erase, inserting at ToIndex lands the width at its final index: [a,b,c,d] moved 1 to 3
// becomes [a,c,d,b]. Only widths move; cell contents are left to ColumnMoved, and the current cell
// index is not adjusted. The total width is unchanged, so only a repaint is needed.
void TCustomGrid::MoveColumn(int FromIndex, int ToIndex) {
    if (FromIndex < 0 || FromIndex >= FColCount || ToIndex < 0 || ToIndex >= FColCount ||
        FromIndex == ToIndex)
        return;
    const int Width = FColWidths[FromIndex];
    FColWidths.erase(FColWidths.begin() + FromIndex);
    FColWidths.insert(FColWidths.begin() + ToIndex, Width);
    ColumnMoved(FromIndex, ToIndex);
    Invalidate();
}

void TCustomGrid::MoveRow(int FromIndex, int ToIndex) {
    if (FromIndex < 0 || FromIndex >= FRowCount || ToIndex < 0 || ToIndex >= FRowCount ||
        FromIndex == ToIndex)
        return;
    const int Height = FRowHeights[FromIndex];
    FRowHeights.erase(FRowHeights.begin() + FromIndex);
    FRowHeights.insert(FRowHeights.begin() + ToIndex, Height);
    RowMoved(FromIndex, ToIndex);
    Invalidate();
}

// With one column, SetColCount clamps to 1 and nothing is removed. ChangeSize reports the old
// counts to SizeChanged.
void TCustomGrid::DeleteColumn(int ACol) {
    if (ACol < 0 || ACol >= FColCount)
        return;
    MoveColumn(ACol, FColCount - 1);
    SetColCount(FColCount - 1);
}

void TCustomGrid::DeleteRow(int ARow) {
    if (ARow < 0 || ARow >= FRowCount)
        return;
    MoveRow(ARow, FRowCount - 1);
    SetRowCount(FRowCount - 1);
}

void TCustomGrid::ColumnMoved(int, int) {}

void TCustomGrid::RowMoved(int, int) {}

void TCustomGrid::SizeChanged(int, int) {}

// The largest scroll position depends on the widths, so the positions are clamped again before the
// host relayouts.
void TCustomGrid::ColWidthsChanged() {
    ClampPositions();
    LayoutChanged();
}

void TCustomGrid::RowHeightsChanged() {
    ClampPositions();
    LayoutChanged();
}

// The default accepts every drag and leaves the origin and destination unchanged.
bool TCustomGrid::BeginColumnDrag(int&, int&, const TPoint&) {
    return true;
}

bool TCustomGrid::BeginRowDrag(int&, int&, const TPoint&) {
    return true;
}

// The target is clamped to a data cell. The anchor follows unless this is a Shift extension with
// range select on, in which case it stays put and the selection grows.
void TCustomGrid::FocusCell(int ACol, int ARow, bool ExtendSelection) {
    ACol = std::clamp(ACol, FFixedCols, FColCount - 1);
    ARow = std::clamp(ARow, FFixedRows, FRowCount - 1);
    FCol = ACol;
    FRow = ARow;
    if (!ExtendSelection || (FOptions & goRangeSelect) == 0) {
        FAnchorCol = ACol;
        FAnchorRow = ARow;
    }
    ScrollIntoView(ACol, ARow);
    Invalidate();
}

// Scrolling down advances the top one row at a time until the row's bottom edge fits, and the host
// is told once at the end. Rows 24 high with 1-pixel lines, a 480-pixel client and target row 20
// from top 1 end at top 3: row 20 then sits at 450 and ends at 474.
void TCustomGrid::ScrollIntoView(int ACol, int ARow) {
    const int OldTop = FTopRow, OldLeft = FLeftCol;
    if (ARow < FTopRow)
        FTopRow = ARow;
    while (FTopRow < ARow && (RowTop(ARow) < 0 || RowTop(ARow) + FRowHeights[ARow] > FClientHeight))
        ++FTopRow;
    if (ACol < FLeftCol)
        FLeftCol = ACol;
    while (FLeftCol < ACol &&
           (ColumnLeft(ACol) < 0 || ColumnLeft(ACol) + FColWidths[ACol] > FClientWidth))
        ++FLeftCol;
    if (FTopRow != OldTop || FLeftCol != OldLeft)
        LayoutChanged();
}

// A press on a resizable border takes priority over any cell under it.
void TCustomGrid::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button != mbLeft)
        return;
    TGridState State;
    int Index;
    if (SizingState(X, Y, State, Index)) {
        FGridState = State;
        FSizingIndex = Index;
        return;
    }
    int ACol, ARow;
    MouseToCell(X, Y, ACol, ARow);
    if (ACol < 0 || ARow < 0)
        return;
    // A header-row press over a data column can start a column drag; a fixed-column press beside a
    // data row can start a row drag; presses on the fixed corner do nothing.
    if (ARow < FFixedRows && ACol >= FFixedCols) {
        if (FOptions & goColMoving) {
            int Origin = ACol, Destination = ACol;
            if (BeginColumnDrag(Origin, Destination, TPoint{X, Y})) {
                FGridState = gsColMoving;
                FMoveIndex = Origin;
                FMovePos = Destination;
            }
        }
        return;
    }
    if (ACol < FFixedCols && ARow >= FFixedRows) {
        if (FOptions & goRowMoving) {
            int Origin = ARow, Destination = ARow;
            if (BeginRowDrag(Origin, Destination, TPoint{X, Y})) {
                FGridState = gsRowMoving;
                FMoveIndex = Origin;
                FMovePos = Destination;
            }
        }
        return;
    }
    if (ACol < FFixedCols || ARow < FFixedRows)
        return;
    // Shift extends the selection from the anchor; a plain press moves both the current cell and
    // the anchor.
    FocusCell(ACol, ARow, (Shift & ssShift) != 0);
    FGridState = gsSelecting;
}

void TCustomGrid::MouseMove(TShiftState, int X, int Y) {
    int ACol, ARow;
    switch (FGridState) {
    case gsSelecting:
        MouseToCell(X, Y, ACol, ARow);
        if (ACol >= FFixedCols && ARow >= FFixedRows && (FOptions & goRangeSelect))
            FocusCell(ACol, ARow, true);
        break;
    case gsColSizing: {
        const int Left = ColumnLeft(FSizingIndex);
        // The new width runs from the column's left edge to the pointer: a left edge of 65 and X =
        // 100 give 35. Nothing happens while the column is hidden.
        if (Left >= 0)
            SetColWidths(FSizingIndex, std::max(MinimumLineSizePx, X - Left));
        break;
    }
    case gsRowSizing: {
        const int Top = RowTop(FSizingIndex);
        if (Top >= 0)
            SetRowHeights(FSizingIndex, std::max(MinimumLineSizePx, Y - Top));
        break;
    }
    case gsColMoving:
        MouseToCell(X, Y, ACol, ARow);
        // A pointer over a fixed column or outside every cell keeps the previous target.
        if (ACol >= FFixedCols)
            FMovePos = ACol;
        break;
    case gsRowMoving:
        MouseToCell(X, Y, ACol, ARow);
        if (ARow >= FFixedRows)
            FMovePos = ARow;
        break;
    case gsNormal:
        break;
    }
}

// Any button release ends the action. The last pointer position is applied first, and the state
// returns to gsNormal before the move, so ColumnMoved and RowMoved run outside the drag.
void TCustomGrid::MouseUp(TMouseButton, TShiftState Shift, int X, int Y) {
    if (FGridState == gsNormal)
        return;
    MouseMove(Shift, X, Y);
    const TGridState Finished = FGridState;
    FGridState = gsNormal;
    if (Finished == gsColMoving)
        MoveColumn(FMoveIndex, FMovePos);
    else if (Finished == gsRowMoving)
        MoveRow(FMoveIndex, FMovePos);
}

void TCustomGrid::KeyDown(unsigned short& Key, TShiftState Shift) {
    int ACol = FCol, ARow = FRow;
    // A page is the span from the first data row to the largest top row, at least 1: 30 rows with
    // a maximum top row of 12 and one fixed row give 11.
    const int Page = std::max(1, MaxTopRow() - FFixedRows);
    switch (Key) {
    case vkLeft:
        --ACol;
        break;
    case vkRight:
        ++ACol;
        break;
    case vkUp:
        --ARow;
        break;
    case vkDown:
        ++ARow;
        break;
    case vkPageUp:
        ARow -= Page;
        break;
    case vkPageDown:
        ARow += Page;
        break;
    case vkHome:
        ACol = FFixedCols;
        break;
    case vkEnd:
        ACol = FColCount - 1;
        break;
    // Other keys keep their code, so the host can still handle them.
    default:
        return;
    }
    // Moves past an edge are clamped by FocusCell. Clearing Key marks the key as used.
    FocusCell(ACol, ARow, (Shift & ssShift) != 0);
    Key = 0;
}
