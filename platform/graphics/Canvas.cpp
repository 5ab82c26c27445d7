/*
 * Draws the class library's primitives with a QPainter, either one it creates over a QImage for
 * its whole life or one a widget lends between BeginPaint and EndPaint. Every drawing call first
 * checks FPainter, so with no surface it does nothing. Before each draw, the Prepare methods copy
 * the current TFont, TPen and TBrush onto the painter. Changes to those objects therefore take
 * effect at the next call, and each call that strokes, fills or writes text sets the state it
 * needs.
 */
#include "Canvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <cstdlib>

namespace {

// TColor keeps red in the low byte and blue in bits 16–23, so 0x0000FF maps to QColor(255, 0, 0).
// System colours are resolved to RGB first.
QColor ToQColor(TColor Color) {
    const TColor Rgb = ColorToRGB(Color);
    return QColor(Rgb & 0xFF, (Rgb >> 8) & 0xFF, (Rgb >> 16) & 0xFF);
}

// Any style not listed draws no fill.
Qt::BrushStyle ToQtStyle(TBrushStyle Style) {
    switch (Style) {
    case bsSolid:
        return Qt::SolidPattern;
    case bsClear:
        return Qt::NoBrush;
    case bsBDiagonal:
        return Qt::BDiagPattern;
    case bsFDiagonal:
        return Qt::FDiagPattern;
    case bsDiagCross:
        return Qt::DiagCrossPattern;
    }
    return Qt::NoBrush;
}

QRect ToQRect(const TRect& R) {
    return QRect(R.Left, R.Top, R.Width(), R.Height());
}

} // namespace

TCanvas::TCanvas() = default;

// With a null or empty image no painter is made, so this canvas never draws or reads pixels.
TCanvas::TCanvas(QImage* Image) : FImage(Image) {
    if (Image == nullptr || Image->isNull())
        return;
    FOwnPainter = std::make_unique<QPainter>(Image);
    BeginPaint(FOwnPainter.get(), Image->width(), Image->height());
}

// Ends painting on the owned image; the image must outlive the canvas.
TCanvas::~TCanvas() {
    if (FOwnPainter)
        FOwnPainter->end();
}

// Width and Height bound Plot and GetPixel. They are not a clip for the other drawing calls.
void TCanvas::BeginPaint(QPainter* Painter, int Width, int Height) {
    FPainter = Painter;
    FWidth = Width;
    FHeight = Height;
    if (FPainter) {
        FPainter->setRenderHint(QPainter::Antialiasing, false);
        FPainter->setRenderHint(QPainter::TextAntialiasing, true);
        // Hatch brushes leave the pixels between their lines alone.
        FPainter->setBackgroundMode(Qt::TransparentMode);
    }
}

// Only forgets the lent painter; the widget that lent it ends it.
void TCanvas::EndPaint() {
    FPainter = nullptr;
}

// Only an image canvas can be read back; a widget canvas has no FImage and yields clNone. The
// result is packed red-low, like TColor.
TColor TCanvas::GetPixel(int X, int Y) const {
    if (FImage == nullptr || !FPainter || X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return clNone;
    const QRgb Pixel = FImage->pixel(X, Y);
    return static_cast<TColor>(qRed(Pixel)) | static_cast<TColor>(qGreen(Pixel)) << 8 |
           static_cast<TColor>(qBlue(Pixel)) << 16;
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
    Plot(X, Y, Color);
}

void TCanvas::Plot(int X, int Y, TColor Color) {
    if (!FPainter || X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return;
    // fillRect with a colour goes straight to the paint engine: no brush or
    // pen object is made per pixel.
    FPainter->fillRect(QRect(X, Y, 1, 1), ToQColor(Color));
}

// Fixes the brush origin so hatch patterns line up with the surface origin from call to call.
void TCanvas::PrepareBrush() const {
    FPainter->setBrush(QBrush(ToQColor(FBrush.GetColor()), ToQtStyle(FBrush.GetStyle())));
    FPainter->setBrushOrigin(0, 0);
}

// Every style except psClear is drawn as a solid line.
void TCanvas::PreparePen() const {
    if (FPen.GetStyle() == psClear)
        FPainter->setPen(Qt::NoPen);
    else
        FPainter->setPen(QPen(ToQColor(FPen.GetColor()), FPen.GetWidth(), Qt::SolidLine,
                              Qt::SquareCap, Qt::MiterJoin));
}

// A size of zero or less falls back to 9 points. Setting the pen to the font colour is why shape
// calls re-run PreparePen.
void TCanvas::PrepareFont() const {
    QFont Font(QString::fromStdString(FFont.GetName()));
    Font.setPointSize(FFont.GetSize() > 0 ? FFont.GetSize() : 9);
    const TFontStyles Style = FFont.GetStyle();
    Font.setBold((Style & fsBold) != 0);
    Font.setItalic((Style & fsItalic) != 0);
    Font.setUnderline((Style & fsUnderline) != 0);
    Font.setStrikeOut((Style & fsStrikeOut) != 0);
    FPainter->setFont(Font);
    FPainter->setPen(ToQColor(FFont.GetColor()));
}

void TCanvas::FillRect(const TRect& R) {
    if (!FPainter || R.IsEmpty() || FBrush.GetStyle() == bsClear)
        return;
    PrepareBrush();
    FPainter->fillRect(ToQRect(R), FPainter->brush());
}

// Example: R (0,0)-(10,10) is drawn as QRect(0,0,9,9), whose outline covers columns 0 to 9.
void TCanvas::Rectangle(const TRect& R) {
    if (!FPainter || R.IsEmpty())
        return;
    if (FPen.GetStyle() == psClear) {
        FillRect(R);
        return;
    }
    PreparePen();
    PrepareBrush();
    // A one-pixel pen on QRect(x, y, w, h) covers w + 1 columns.
    FPainter->drawRect(QRect(R.Left, R.Top, R.Width() - 1, R.Height() - 1));
}

void TCanvas::MoveTo(int X, int Y) {
    FPenPos = TPoint{X, Y};
}

// The pen position moves to (X, Y) even when nothing is drawn.
void TCanvas::LineTo(int X, int Y) {
    const TPoint From = FPenPos;
    FPenPos = TPoint{X, Y};
    if (!FPainter || FPen.GetStyle() == psClear || (From.X == X && From.Y == Y))
        return;
    const TColor Color = FPen.GetColor();
    // Bresenham, stopping one pixel short of the end as the class library does.
    int Dx = std::abs(X - From.X), Sx = From.X < X ? 1 : -1;
    int Dy = -std::abs(Y - From.Y), Sy = From.Y < Y ? 1 : -1;
    // A horizontal or vertical line is filled as one rectangle, pen-width thick. Example: (7,5) to
    // (2,5) gives Left = min(7, 3) = 3 and width 5, covering columns 3 to 7 and leaving out the
    // end point 2.
    if (Dy == 0 || Dx == 0) {
        const int Left = std::min(From.X, X + (Dx == 0 ? 0 : (Sx > 0 ? -1 : 1)));
        const int Top = std::min(From.Y, Y + (Dy == 0 ? 0 : (Sy > 0 ? -1 : 1)));
        const QRect Line(Left, Top, Dx == 0 ? FPen.GetWidth() : Dx,
                         Dy == 0 ? FPen.GetWidth() : -Dy);
        FPainter->fillRect(Line, ToQColor(Color));
        return;
    }
    // The loop ends on reaching (X, Y) before plotting it. Sloped lines are one pixel wide
    // whatever the pen width.
    int Error = Dx + Dy;
    int Px = From.X, Py = From.Y;
    while (Px != X || Py != Y) {
        Plot(Px, Py, Color);
        const int Twice = 2 * Error;
        if (Twice >= Dy) {
            Error += Dy;
            Px += Sx;
        }
        if (Twice <= Dx) {
            Error += Dx;
            Py += Sy;
        }
    }
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const std::string& Text) {
    // Qt would still draw through an inverted clip rectangle.
    if (!FPainter || R.IsEmpty())
        return;
    FillRect(R);
    // Saving and restoring keeps the clip from affecting later drawing.
    FPainter->save();
    FPainter->setClipRect(ToQRect(R));
    TextOut(X, Y, Text);
    FPainter->restore();
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
    if (!FPainter || Text.empty())
        return;
    PrepareFont();
    const QString String = QString::fromStdString(Text);
    const QFontMetrics Metrics = FPainter->fontMetrics();
    // drawText places the baseline at the point, so adding the ascent puts the text's top at Y.
    // The pen position then moves to the end of the text.
    FPainter->drawText(QPoint(X, Y + Metrics.ascent()), String);
    FPenPos = TPoint{X + Metrics.horizontalAdvance(String), Y};
}

int TCanvas::TextWidth(const std::string& Text) const {
    if (!FPainter)
        return 0;
    // The painter's font may be left from another call, so it is set again before measuring.
    PrepareFont();
    return FPainter->fontMetrics().horizontalAdvance(QString::fromStdString(Text));
}

// The result is the font's line height and does not depend on Text.
int TCanvas::TextHeight(const std::string& Text) const {
    if (!FPainter)
        return 0;
    PrepareFont();
    (void)Text;
    return FPainter->fontMetrics().height();
}
