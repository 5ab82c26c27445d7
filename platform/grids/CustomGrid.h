// TCustomGrid: the class library's grid of cells, without the cells' content.
// It keeps the counts, the fixed lines, the widths and heights, the current
// cell and the scroll position; it lays the cells out, hit-tests points,
// paints every visible cell through its canvas and the virtual DrawCell, and
// runs the mouse (select, resize a line, drag a line) and the arrow keys.
// Derived grids hook in through the virtual methods the class library calls:
// ColumnMoved/RowMoved, SizeChanged, ColWidthsChanged/RowHeightsChanged,
// BeginColumnDrag/BeginRowDrag and DrawCell. A widget hosts it on screen
// (TGridWidget); the model runs without one.
#pragma once

#include "graphics/Canvas.h"
#include "graphics/Graphics.h"
#include "rtl/Component.h"

#include <vector>

enum TGridOption : unsigned {
    goFixedVertLine = 1u << 0,
    goFixedHorzLine = 1u << 1,
    goVertLine = 1u << 2,
    goHorzLine = 1u << 3,
    goRangeSelect = 1u << 4,
    goColSizing = 1u << 5,
    goRowSizing = 1u << 6,
    goColMoving = 1u << 7,
    goRowMoving = 1u << 8,
};
using TGridOptions = unsigned;

enum TGridDrawStateFlag : unsigned {
    gdSelected = 1u << 0,
    gdFocused = 1u << 1,
    gdFixed = 1u << 2,
};
using TGridDrawState = unsigned;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

enum TShiftStateFlag : unsigned {
    ssShift = 1u << 0,
    ssAlt = 1u << 1,
    ssCtrl = 1u << 2,
    ssLeft = 1u << 3,
    ssRight = 1u << 4,
    ssMiddle = 1u << 5,
    ssDouble = 1u << 6,
};
using TShiftState = unsigned;

// Keys the grid answers to.
enum TGridKey : unsigned short {
    vkPageUp = 0x21,
    vkPageDown = 0x22,
    vkEnd = 0x23,
    vkHome = 0x24,
    vkLeft = 0x25,
    vkUp = 0x26,
    vkRight = 0x27,
    vkDown = 0x28,
};

// A block of cells, all four sides inclusive.
struct TGridRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const TGridRect&, const TGridRect&) = default;
};

enum TGridState { gsNormal, gsSelecting, gsRowSizing, gsColSizing, gsRowMoving, gsColMoving };

// What a grid asks of the widget that shows it.
class TGridHost {
public:
    virtual ~TGridHost() = default;
    virtual void GridInvalidated() = 0;
    // Counts, sizes or the scroll position changed: scroll bars follow.
    virtual void GridLayoutChanged() = 0;
};

class TCustomGrid : public TComponent {
public:
    explicit TCustomGrid(TComponent* AOwner);
    ~TCustomGrid() override;

    // At least 1; the fixed lines stay below the count.
    int GetColCount() const { return FColCount; }
    void SetColCount(int Value);
    int GetRowCount() const { return FRowCount; }
    void SetRowCount(int Value);
    int GetFixedCols() const { return FFixedCols; }
    void SetFixedCols(int Value);
    int GetFixedRows() const { return FFixedRows; }
    void SetFixedRows(int Value);

    int GetColWidths(int Index) const;
    void SetColWidths(int Index, int Value);
    int GetRowHeights(int Index) const;
    void SetRowHeights(int Index, int Value);
    // Setting a default resets every line to it.
    int GetDefaultColWidth() const { return FDefaultColWidth; }
    void SetDefaultColWidth(int Value);
    int GetDefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultRowHeight(int Value);
    int GetGridLineWidth() const { return FGridLineWidth; }
    void SetGridLineWidth(int Value);

    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value);
    TColor GetFixedColor() const { return FFixedColor; }
    void SetFixedColor(TColor Value);
    TFont* GetFont() { return &FFont; }
    void SetFont(const TFont& Value);
    TCanvas* GetCanvas() { return &FCanvas; }
    bool GetDefaultDrawing() const { return FDefaultDrawing; }
    void SetDefaultDrawing(bool Value);
    TGridOptions GetOptions() const { return FOptions; }
    void SetOptions(TGridOptions Value);

    // The current (focused) cell, always a data cell.
    int GetCol() const { return FCol; }
    void SetCol(int Value) { FocusCell(Value, FRow, false); }
    int GetRow() const { return FRow; }
    void SetRow(int Value) { FocusCell(FCol, Value, false); }
    TGridRect GetSelection() const;
    int GetTopRow() const { return FTopRow; }
    void SetTopRow(int Value);
    int GetLeftCol() const { return FLeftCol; }
    void SetLeftCol(int Value);

    // The area the grid is shown in; the host sets it.
    int GetClientWidth() const { return FClientWidth; }
    int GetClientHeight() const { return FClientHeight; }
    void SetClientSize(int Width, int Height);
    void SetFocused(bool Value);
    bool GetFocused() const { return FFocused; }
    void SetHost(TGridHost* Host) { FHost = Host; }

    // The cell under a point of the client area; -1 for each coordinate that
    // is outside every visible cell. A cell owns the grid line right of and
    // below it.
    void MouseToCell(int X, int Y, int& ACol, int& ARow) const;
    // The rectangle of a visible cell (grid lines not included); an empty
    // rectangle for a cell scrolled out of view.
    TRect CellRect(int ACol, int ARow) const;
    // The point is on a line border where a press would start resizing.
    bool Sizing(int X, int Y) const;
    // The largest scroll positions that still fill the client area.
    int MaxTopRow() const;
    int MaxLeftCol() const;

    virtual void Invalidate();
    // Paints every visible cell on the canvas, which the host has lent a surface.
    void Paint();

    // Entry points for the host's input.
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void KeyDown(unsigned short& Key, TShiftState Shift);
    TGridState GetGridState() const { return FGridState; }

protected:
    virtual void DrawCell(int ACol, int ARow, const TRect& ARect, TGridDrawState AState);
    // Moves the widths (heights), then calls ColumnMoved (RowMoved). Out-of-
    // range or equal indices do nothing.
    void MoveColumn(int FromIndex, int ToIndex);
    void MoveRow(int FromIndex, int ToIndex);
    // Moves the line to the end, then drops the last line.
    virtual void DeleteColumn(int ACol);
    virtual void DeleteRow(int ARow);
    virtual void ColumnMoved(int FromIndex, int ToIndex);
    virtual void RowMoved(int FromIndex, int ToIndex);
    // Called once the new counts are in place.
    virtual void SizeChanged(int OldColCount, int OldRowCount);
    virtual void ColWidthsChanged();
    virtual void RowHeightsChanged();
    // Asked before a line drag starts; false refuses it.
    virtual bool BeginColumnDrag(int& Origin, int& Destination, const TPoint& MousePt);
    virtual bool BeginRowDrag(int& Origin, int& Destination, const TPoint& MousePt);

private:
    int ColLineWidth(int ACol) const;
    int RowLineWidth(int ARow) const;
    int FixedWidth() const;
    int FixedHeight() const;
    // Left edge of a column on screen, or -1 if it is scrolled out of view.
    int ColumnLeft(int ACol) const;
    int RowTop(int ARow) const;
    void ChangeSize(int NewColCount, int NewRowCount);
    void ClampPositions();
    void FocusCell(int ACol, int ARow, bool ExtendSelection);
    void ScrollIntoView(int ACol, int ARow);
    void LayoutChanged();
    void DrawLines(int ACol, int ARow, const TRect& ARect);
    bool SizingState(int X, int Y, TGridState& State, int& Index) const;

    TGridHost* FHost = nullptr;
    int FColCount = 5;
    int FRowCount = 5;
    int FFixedCols = 1;
    int FFixedRows = 1;
    std::vector<int> FColWidths;
    std::vector<int> FRowHeights;
    int FDefaultColWidth = 64;
    int FDefaultRowHeight = 24;
    int FGridLineWidth = 1;
    TColor FColor = clWindow;
    TColor FFixedColor = clBtnFace;
    TFont FFont;
    TCanvas FCanvas;
    bool FDefaultDrawing = true;
    TGridOptions FOptions =
        goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
    int FCol = 1;
    int FRow = 1;
    int FAnchorCol = 1;
    int FAnchorRow = 1;
    int FTopRow = 1;
    int FLeftCol = 1;
    int FClientWidth = 640;
    int FClientHeight = 480;
    bool FFocused = false;
    TGridState FGridState = gsNormal;
    int FSizingIndex = -1;
    int FMoveIndex = -1;
    int FMovePos = -1;
};
