// The drawing vocabulary of the class library's graphics unit: colours as
// 0x00BBGGRR words (with the system colours resolved through the application
// palette), rectangles, points and the font, pen and brush a canvas draws
// with. No Qt header here: a component model built on these compiles and runs
// without a display.
#pragma once

#include "rtl/Object.h"

#include <cstdint>
#include <string>

// 0x00BBGGRR for a fixed colour; 0x800000nn for system colour nn.
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

// No colour: what an unreadable pixel reads as.
constexpr TColor clNone = 0x1FFFFFFF;

constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnHighlight = clSystemColor | 20;

// A system colour as the application palette gives it now (Button, Light,
// Dark, Base, Text, Highlight, HighlightedText), as 0x00BBGGRR; fixed colours
// come back unchanged. Without an application object the usual light-theme
// values stand in.
TColor ColorToRGB(TColor Color);
// "clYellow" for a named colour, "$00BBGGRR" otherwise.
std::string ColorToString(TColor Color);
// Reads either text form; false (Color untouched) for anything else.
bool StringToColor(const std::string& Text, TColor& Color);

// Right and bottom are exclusive: the rectangle covers [Left, Right) x [Top, Bottom).
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(int X, int Y) const { return X >= Left && X < Right && Y >= Top && Y < Bottom; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) {
    return TRect{Left, Top, Right, Bottom};
}

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

enum TFontStyle : unsigned {
    fsBold = 1u << 0,
    fsItalic = 1u << 1,
    fsUnderline = 1u << 2,
    fsStrikeOut = 1u << 3,
};
using TFontStyles = unsigned;

// A font description; the canvas turns it into a Qt font when it draws.
class TFont : public TObject {
public:
    const std::string& GetName() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    // Points.
    int GetSize() const { return FSize; }
    void SetSize(int Value) { FSize = Value; }
    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    TFontStyles GetStyle() const { return FStyle; }
    void SetStyle(TFontStyles Value) { FStyle = Value; }
    void Assign(const TFont& Source);
    friend bool operator==(const TFont& A, const TFont& B) {
        return A.FName == B.FName && A.FSize == B.FSize && A.FColor == B.FColor &&
               A.FStyle == B.FStyle;
    }

private:
    std::string FName = "Sans Serif";
    int FSize = 9;
    TColor FColor = clWindowText;
    TFontStyles FStyle = 0;
};

enum TPenStyle { psSolid, psClear };

class TPen : public TObject {
public:
    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    TPenStyle GetStyle() const { return FStyle; }
    void SetStyle(TPenStyle Value) { FStyle = Value; }
    int GetWidth() const { return FWidth; }
    void SetWidth(int Value) { FWidth = Value < 1 ? 1 : Value; }

private:
    TColor FColor = clBlack;
    TPenStyle FStyle = psSolid;
    int FWidth = 1;
};

// bsBDiagonal hatches with "/" lines, bsFDiagonal with "\" lines; a hatch
// leaves the pixels between its lines as they were.
enum TBrushStyle { bsSolid, bsClear, bsBDiagonal, bsFDiagonal, bsDiagCross };

class TBrush : public TObject {
public:
    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    TBrushStyle GetStyle() const { return FStyle; }
    void SetStyle(TBrushStyle Value) { FStyle = Value; }

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};
