// TCanvas on a QImage, pixel by pixel.
#include "graphics/Canvas.h"

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The value follows the TColor layout that PixelOf builds, with red in the low byte, green in the
// next byte and blue in bits 16 to 23. So 0xFF0000 is the QColor(0, 0, 255) that MakeImage fills
// with.
constexpr TColor Background = 0xFF0000; // blue

// Every test starts from an image filled entirely with Background, so any pixel that differs from
// it was drawn by the canvas.
QImage MakeImage(int Width, int Height) {
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(QColor(0, 0, 255));
    return Image;
}

// Repacks a Qt pixel into TColor order so it compares directly with cl constants. For example,
// QColor(0, 0, 255) gives 255 << 16 = 0xFF0000, which equals Background.
TColor PixelOf(const QImage& Image, int X, int Y) {
    const QRgb P = Image.pixel(X, Y);
    return TColor(qRed(P)) | TColor(qGreen(P)) << 8 | TColor(qBlue(P)) << 16;
}

// The pixels of Image that are not the background, as a predicate check.
int CountWhere(const QImage& Image, const std::function<bool(int, int, TColor)>& Test) {
    // Counts the pixels for which Test returns true, visiting every pixel row by row. Callers that
    // expect 0 write Test to flag the pixels that break a rule.
    int Count = 0;
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X)
            Count += Test(X, Y, PixelOf(Image, X, Y)) ? 1 : 0;
    return Count;
}

// Rect(1, 1, 4, 4) should paint columns 1 to 3 and rows 1 to 3, because right and bottom are
// exclusive, giving 3 × 3 = 9 red pixels.
TEST(CanvasTest, FillRectCoversExactlyTheRightAndBottomExclusiveArea) {
    QImage Image = MakeImage(6, 6);
    {
        // The canvas lives in an inner block, so every pixel check below runs only after it has
        // been destroyed.
        TCanvas Canvas(&Image);
        Canvas.GetBrush()->SetColor(clRed);
        Canvas.FillRect(Rect(1, 1, 4, 4));
    }
    // Counts the pixels that break the expected layout: inside but not red, or outside but not
    // background. Zero means the fill landed exactly.
    EXPECT_EQ(CountWhere(Image,
                         [](int X, int Y, TColor C) {
                             const bool Inside = X >= 1 && X < 4 && Y >= 1 && Y < 4;
                             return Inside ? C != clRed : C != Background;
                         }),
              0);
    EXPECT_EQ(CountWhere(Image, [](int, int, TColor C) { return C == clRed; }), 9);
}

// With a clear pen, Rectangle(2, 3, 7, 9) should fill x 2..6 and y 3..8 and nothing else. With a
// solid black pen, Rectangle(8, 0, 12, 4) should outline x 8..11 and y 0..3 in black around a
// white inside.
TEST(CanvasTest, RectangleWithClearPenFillsExactlyAndSolidPenOutlines) {
    QImage Image = MakeImage(12, 12);
    {
        TCanvas Canvas(&Image);
        Canvas.GetPen()->SetStyle(psClear);
        Canvas.GetBrush()->SetColor(clYellow);
        Canvas.Rectangle(2, 3, 7, 9);
        Canvas.GetPen()->SetStyle(psSolid);
        Canvas.GetPen()->SetColor(clBlack);
        Canvas.GetBrush()->SetColor(clWhite);
        Canvas.Rectangle(8, 0, 12, 4);
    }
    // Columns 0 to 7 hold only the first rectangle, so every pixel there is either yellow inside
    // it or background.
    for (int Y = 0; Y < 12; ++Y)
        for (int X = 0; X < 8; ++X)
            EXPECT_EQ(PixelOf(Image, X, Y),
                      (X >= 2 && X < 7 && Y >= 3 && Y < 9) ? clYellow : Background)
                << X << "," << Y;
    for (int Y = 0; Y < 4; ++Y)
        for (int X = 8; X < 12; ++X) {
            // The outline sits on x = 11 and y = 3, one pixel inside the right and bottom values
            // passed in, matching the exclusive edges of FillRect.
            const bool Border = X == 8 || X == 11 || Y == 0 || Y == 3;
            EXPECT_EQ(PixelOf(Image, X, Y), Border ? clBlack : clWhite) << X << "," << Y;
        }
    // The pixel just below the outlined rectangle stays background, so the outline does not reach
    // y = 4.
    EXPECT_EQ(PixelOf(Image, 9, 4), Background);
}

struct THatchCase {
    TBrushStyle Style;
    bool Slash;     // "/" lines: (x, y) and (x + 1, y - 1)
    bool Backslash; // "\" lines: (x, y) and (x + 1, y + 1)
};

class CanvasHatchTest : public ::testing::TestWithParam<THatchCase> {};

// Fills the whole 32×32 image with a hatch and, for each red interior pixel, checks its up-right
// and down-right neighbours. A direction counts as present only when every red pixel has a red
// neighbour that way, so bsDiagCross, with its crossings, satisfies neither.
TEST_P(CanvasHatchTest, HatchRunsItsWayAndKeepsTheBackgroundBetweenLines) {
    const THatchCase Case = GetParam();
    QImage Image = MakeImage(32, 32);
    {
        TCanvas Canvas(&Image);
        Canvas.GetBrush()->SetColor(clRed);
        Canvas.GetBrush()->SetStyle(Case.Style);
        Canvas.GetPen()->SetStyle(psClear);
        Canvas.Rectangle(0, 0, 32, 32);
    }
    int Red = 0, Kept = 0, SlashNeighbours = 0, BackslashNeighbours = 0;
    // Only interior pixels are scanned, so X + 1, Y - 1 and Y + 1 always stay inside 0..31.
    for (int Y = 1; Y < 31; ++Y)
        for (int X = 1; X < 31; ++X) {
            const TColor C = PixelOf(Image, X, Y);
            // The hatch may leave only the brush colour or the untouched background; any blended
            // colour fails at once.
            ASSERT_TRUE(C == clRed || C == Background);
            if (C != clRed) {
                ++Kept;
                continue;
            }
            ++Red;
            SlashNeighbours += PixelOf(Image, X + 1, Y - 1) == clRed;
            BackslashNeighbours += PixelOf(Image, X + 1, Y + 1) == clRed;
        }
    EXPECT_GT(Red, 0);
    // Kept > Red requires the hatch lines to cover less area than the gaps between them.
    EXPECT_GT(Kept, Red);
    EXPECT_EQ(SlashNeighbours == Red, Case.Slash);
    EXPECT_EQ(BackslashNeighbours == Red, Case.Backslash);
}

INSTANTIATE_TEST_SUITE_P(Styles, CanvasHatchTest,
                         ::testing::Values(THatchCase{bsBDiagonal, true, false},
                                           THatchCase{bsFDiagonal, false, true},
                                           THatchCase{bsDiagCross, false, false}));

// Since the parameterised test can only show bsDiagCross is neither pure direction, this test
// requires more than 20 red pixels with each kind of diagonal neighbour.
TEST(CanvasTest, DiagCrossHasBothDirections) {
    QImage Image = MakeImage(32, 32);
    {
        TCanvas Canvas(&Image);
        Canvas.GetBrush()->SetColor(clRed);
        Canvas.GetBrush()->SetStyle(bsDiagCross);
        Canvas.FillRect(Rect(0, 0, 32, 32));
    }
    int Slash = 0, Backslash = 0;
    for (int Y = 1; Y < 31; ++Y)
        for (int X = 1; X < 31; ++X)
            if (PixelOf(Image, X, Y) == clRed) {
                Slash += PixelOf(Image, X + 1, Y - 1) == clRed;
                Backslash += PixelOf(Image, X + 1, Y + 1) == clRed;
            }
    EXPECT_GT(Slash, 20);
    EXPECT_GT(Backslash, 20);
}

// The text starts at x = 8, left of the clip's 10..19 column span, and eight Ws run well past 20.
// Any unclipped glyph would therefore land outside Clip.
TEST(CanvasTest, TextRectClipsFillsAndRefusesInvertedRectangles) {
    const TRect Clip = Rect(10, 10, 20, 30);
    QImage Clear = MakeImage(80, 40), Filled = MakeImage(80, 40), Inverted = MakeImage(80, 40);
    for (QImage* Image : {&Clear, &Filled, &Inverted}) {
        TCanvas Canvas(Image);
        Canvas.GetFont()->SetColor(clWhite);
        Canvas.GetFont()->SetSize(14);
        Canvas.GetBrush()->SetColor(clYellow);
        // Clear gets bsClear, so only glyphs may appear. Filled and Inverted get a solid yellow
        // brush behind the text.
        Canvas.GetBrush()->SetStyle(Image == &Clear ? bsClear : bsSolid);
        // Only Inverted receives a rectangle whose Left of 20 exceeds its Right of 10.
        Canvas.TextRect(Image == &Inverted ? Rect(20, 10, 10, 30) : Clip, 8, 10, "WWWWWWWW");
    }
    EXPECT_EQ(CountWhere(Clear, [&](int X, int Y,
                                    TColor C) { return !Clip.Contains(X, Y) && C != Background; }),
              0);
    // More than 10 changed pixels shows the text was drawn at all, not merely clipped away.
    EXPECT_GT(CountWhere(Clear, [](int, int, TColor C) { return C != Background; }), 10);
    EXPECT_EQ(CountWhere(Filled, [&](int X, int Y,
                                     TColor C) { return !Clip.Contains(X, Y) && C != Background; }),
              0);
    // More than 50 yellow pixels within the 10×20 clip shows the solid brush fills the rectangle
    // behind the text.
    EXPECT_GT(CountWhere(Filled, [](int, int, TColor C) { return C == clYellow; }), 50);
    // An inverted rectangle draws nothing at all, neither brush nor text.
    EXPECT_EQ(CountWhere(Inverted, [](int, int, TColor C) { return C != Background; }), 0);
}

// The three off-surface SetPixel calls must change nothing. LineTo leaves out its end point, so
// (0,6) to (5,6) paints x 0..4 (5 pixels) and (7,7) to (7,4) paints y 7, 6, 5 (3 pixels), for 8
// red pixels in total. The lime pixel is not counted.
TEST(CanvasTest, PixelsOffTheSurfaceAreIgnoredAndLinesStopShortOfTheirEnd) {
    QImage Image = MakeImage(8, 8);
    {
        TCanvas Canvas(&Image);
        Canvas.SetPixel(-1, 3, clRed);
        Canvas.SetPixel(8, 3, clRed);
        Canvas.SetPixel(3, 100, clRed);
        Canvas.SetPixel(2, 2, clLime);
        EXPECT_EQ(Canvas.GetPixel(2, 2), clLime);
        // Reading off the surface gives clNone rather than a colour.
        EXPECT_EQ(Canvas.GetPixel(-1, 2), clNone);
        Canvas.GetPen()->SetColor(clRed);
        Canvas.MoveTo(0, 6);
        Canvas.LineTo(5, 6);
        Canvas.MoveTo(7, 7);
        Canvas.LineTo(7, 4);
    }
    EXPECT_EQ(CountWhere(Image, [](int, int, TColor C) { return C == clRed; }), 5 + 3);
    EXPECT_EQ(PixelOf(Image, 5, 6), Background);
    EXPECT_EQ(PixelOf(Image, 4, 6), clRed);
    EXPECT_EQ(PixelOf(Image, 7, 4), Background);
    EXPECT_EQ(PixelOf(Image, 7, 5), clRed);
}

// A named colour prints as its cl name, and any other prints as "$" with eight hex digits. Failed
// parses of an unknown name or bad hex digits leave Color at its last good value, clLime. A system
// colour resolves through the application palette, while a plain colour passes through ColorToRGB
// unchanged.
TEST(GraphicsTest, ColoursHaveTheirTextFormsAndSystemColoursFollowThePalette) {
    EXPECT_EQ(ColorToString(clYellow), "clYellow");
    EXPECT_EQ(ColorToString(0x00123456), "$00123456");
    TColor Color = 0;
    EXPECT_TRUE(StringToColor("clSilver", Color));
    EXPECT_EQ(Color, clSilver);
    EXPECT_TRUE(StringToColor("$0000FF00", Color));
    EXPECT_EQ(Color, clLime);
    EXPECT_FALSE(StringToColor("yellow", Color));
    EXPECT_FALSE(StringToColor("$00GG0000", Color));
    EXPECT_EQ(Color, clLime);
    const QColor Light = QGuiApplication::palette().color(QPalette::Light);
    EXPECT_EQ(ColorToRGB(clBtnHighlight),
              TColor(Light.red()) | TColor(Light.green()) << 8 | TColor(Light.blue()) << 16);
    EXPECT_EQ(ColorToRGB(clRed), clRed);
}

} // namespace

// setenv's last argument 0 keeps any QT_QPA_PLATFORM already set in the environment. The
// application object exists before any test, because the tests read QGuiApplication::palette.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication App(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
