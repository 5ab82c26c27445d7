// TCanvas: the class library's drawing surface, over a QPainter. It draws on
// a widget during its paint event (BeginPaint/EndPaint) or on a QImage it
// paints into for its whole life. Drawing without a surface does nothing.
// Pixel-exact: no antialiasing, rectangles right- and bottom-exclusive.
#pragma once

#include "Graphics.h"

#include <memory>
#include <string>

class QImage;
class QPainter;

class TCanvas : public TObject {
public:
    TCanvas();
    // A canvas that paints into Image until it is destroyed.
    explicit TCanvas(QImage* Image);
    ~TCanvas() override;

    // A widget's paint event lends its painter for the paint; Width and
    // Height bound the surface for pixel writes.
    void BeginPaint(QPainter* Painter, int Width, int Height);
    void EndPaint();
    bool HasSurface() const { return FPainter != nullptr; }

    TFont* GetFont() { return &FFont; }
    void SetFont(const TFont& Value) { FFont.Assign(Value); }
    TPen* GetPen() { return &FPen; }
    TBrush* GetBrush() { return &FBrush; }
    TPoint GetPenPos() const { return FPenPos; }

    // Reads clNone off the surface or where the surface cannot be read back
    // (a widget); writes off the surface are ignored.
    TColor GetPixel(int X, int Y) const;
    void SetPixel(int X, int Y, TColor Color);

    // Fills the rectangle with the brush (nothing with bsClear).
    void FillRect(const TRect& R);
    // Outline with the pen, inside with the brush. With psClear the brush
    // fills exactly [Left, Right) x [Top, Bottom).
    void Rectangle(const TRect& R);
    void Rectangle(int Left, int Top, int Right, int Bottom) {
        Rectangle(TRect{Left, Top, Right, Bottom});
    }
    void MoveTo(int X, int Y);
    // Draws from the pen position up to, but not including, (X, Y).
    void LineTo(int X, int Y);
    // Text with its top-left corner at (X, Y), clipped to R; R filled with
    // the brush first unless bsClear. An empty or inverted R draws nothing.
    void TextRect(const TRect& R, int X, int Y, const std::string& Text);
    void TextOut(int X, int Y, const std::string& Text);
    int TextWidth(const std::string& Text) const;
    int TextHeight(const std::string& Text) const;

private:
    void PrepareBrush() const;
    void PreparePen() const;
    void PrepareFont() const;
    void Plot(int X, int Y, TColor Color);

    QPainter* FPainter = nullptr;
    std::unique_ptr<QPainter> FOwnPainter;
    QImage* FImage = nullptr;
    int FWidth = 0;
    int FHeight = 0;
    TFont FFont;
    TPen FPen;
    TBrush FBrush;
    TPoint FPenPos;
};
