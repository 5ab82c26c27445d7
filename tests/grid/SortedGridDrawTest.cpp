// The sorted grid's drawing, offscreen: glyph pixels, their places in the
// headers, the narrowed header text, and the layered data-cell backgrounds.
#include "SortedGridFixture.h"

#include "graphics/Canvas.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Draws the sorted grid into offscreen images and checks the pixels. GlyphPictures holds a
// character map of each sort glyph, PictureOf looks one up, and PictureAt compares it with an
// image at a given start point, reading H and S as the palette's Light and Dark colours. PaintGrid
// lays the grid out at the image's size and paints it through the grid's own canvas between
// BeginPaint and EndPaint. The header tests place glyphs and text relative to CellRect, and Look
// sorts each inner pixel of a data cell into hatch, key yellow, base or other. main picks the
// offscreen Qt platform before QApplication exists, so no display is needed.
struct TGlyphPicture {
    bool Row;
    bool Descending;
    TSortedGridGlyphType Size;
    int OriginX, OriginY; // the start point inside the picture
    // Rows from top to bottom, all of equal length: the box width is taken from Lines[0] alone.
    std::vector<const char*> Lines;
};

// Each glyph as drawn from its start point, marked 'o' if that point is
// not itself drawn: H highlight, S shadow, '.' untouched.
const TGlyphPicture GlyphPictures[] = {
    {false,
     true,
     sgLarge,
     0,
     4,
     {"SSSSSSSSH", ".S......H", ".S.....H.", "..S....H.", "o.S...H..", "...S..H..", "...S.H...",
      "....SH...", "....S...."}},
    {false,
     true,
     sgMedium,
     0,
     2,
     {"SSSSSSH", ".S....H", "oS...H.", "..S..H.", "..S.H..", "...SH..", "...S..."}},
    {false, true, sgSmall, 0, 0, {"SSSSH", ".S..H", ".S.H.", "..SH.", "..S.."}},
    {false, true, sgSmallEmbossed, 0, 0, {"HHHHS", ".H..S", ".H.S.", "..HS.", "..H.."}},
    {false,
     false,
     sgLarge,
     0,
     4,
     {"....S....", "....SH...", "...S.H...", "...S..H..", "o.S...H..", "..S....H.", ".S.....H.",
      ".S......H", "HHHHHHHHH"}},
    {false,
     false,
     sgMedium,
     0,
     2,
     {"...S...", "...SH..", "o.S.H..", "..S..H.", ".S...H.", ".S....H", "HHHHHHH"}},
    {false, false, sgSmall, 0, 0, {"o.S..", "..SH.", ".S.H.", ".S..H", "HHHHH"}},
    {false, false, sgSmallEmbossed, 0, 0, {"o.H..", "..HS.", ".H.S.", ".H..S", "SSSSS"}},
    {true,
     true,
     sgLarge,
     4,
     0,
     {"S...o....", "SSS......", "S..SS....", "S....SS..", "S......SS", "S.....HH.", "S...HH...",
      "S.HH.....", "HH......."}},
    {true,
     true,
     sgMedium,
     2,
     0,
     {"S.o....", "SSS....", "S..SS..", "S....SS", "S...HH.", "S.HH...", "HH....."}},
    {true, true, sgSmall, 0, 0, {"S....", "SSS..", "S..SS", "S.HH.", "HH..."}},
    {true, true, sgSmallEmbossed, 0, 0, {"H....", "HHH..", "H..HH", "H.SS.", "SS..."}},
    {true,
     false,
     sgLarge,
     4,
     0,
     {"....o...H", "......SSH", "....SS..H", "..SS....H", "SS......H", ".HH.....H", "...HH...H",
      ".....HH.H", ".......HH"}},
    {true,
     false,
     sgMedium,
     2,
     0,
     {"..o...H", "....SSH", "..SS..H", "SS....H", ".HH...H", "...HH.H", ".....HH"}},
    {true, false, sgSmall, 0, 0, {"o...H", "..SSH", "SS..H", ".HH.H", "...HH"}},
    {true, false, sgSmallEmbossed, 0, 0, {"o...S", "..HHS", "HH..S", ".SS.S", "...SS"}},
};

// Linear search on all three keys. sgAuto and sgNone have no entry and throw, so callers resolve
// sgAuto to a concrete size first, as the header test does with ByRank.
const TGlyphPicture& PictureOf(bool Row, bool Descending, TSortedGridGlyphType Size) {
    for (const auto& Picture : GlyphPictures)
        if (Picture.Row == Row && Picture.Descending == Descending && Picture.Size == Size)
            return Picture;
    throw std::logic_error("no picture");
}

// Rebuilt from rgb() so the colour is opaque and compares equal to pixelColor results from the
// RGB32 images here.
QColor Palette(QPalette::ColorRole Role) {
    return QColor(QApplication::palette().color(Role).rgb());
}

// Compares the picture, placed with its start point at (X, Y), with the
// image: H and S pixels in the palette's light and dark colours, every other
// pixel of the picture's box equal to Untouched.
::testing::AssertionResult PictureAt(const QImage& Image, const TGlyphPicture& Picture, int X,
                                     int Y, const QColor& Untouched, bool Swapped = false) {
    // With Swapped, H is checked against Dark and S against Light.
    const QColor Highlight = Palette(Swapped ? QPalette::Dark : QPalette::Light);
    const QColor Shadow = Palette(Swapped ? QPalette::Light : QPalette::Dark);
    int Drawn = 0;
    for (int Line = 0; Line < static_cast<int>(Picture.Lines.size()); ++Line)
        for (int Col = 0; Picture.Lines[Line][Col] != '\0'; ++Col) {
            const char Mark = Picture.Lines[Line][Col];
            const int Px = X - Picture.OriginX + Col, Py = Y - Picture.OriginY + Line;
            // Both '.' and 'o' expect the untouched colour.
            const QColor Expected = Mark == 'H' ? Highlight : Mark == 'S' ? Shadow : Untouched;
            Drawn += Mark == 'H' || Mark == 'S';
            // Stops at the first mismatch. On success, the message carries the number of drawn
            // pixels.
            if (Image.pixelColor(Px, Py) != Expected)
                return ::testing::AssertionFailure()
                       << "pixel " << Px << "," << Py << " (" << Mark << ") is "
                       << Image.pixelColor(Px, Py).name().toStdString();
        }
    return ::testing::AssertionSuccess() << Drawn << " pixels";
}

// Counts only H and S marks; 'o' and '.' are not drawn.
int PixelCount(const TGlyphPicture& Picture) {
    int Count = 0;
    for (const char* Line : Picture.Lines)
        for (const char* C = Line; *C; ++C)
            Count += *C == 'H' || *C == 'S';
    return Count;
}

TEST(SortedGridGlyphTest, EveryPathDrawsItsPictureInThePaletteColours) {
    TSortedStringGrid G(nullptr);
    const QColor Background(10, 20, 30);
    for (const auto& Picture : GlyphPictures) {
        // A fresh 40×40 image for each picture, with a background that matches no palette colour.
        // Drawing at (20, 20) leaves room for the 9×9 box in any direction.
        QImage Image(40, 40, QImage::Format_RGB32);
        Image.fill(Background);
        {
            // The canvas lives only in this block, so it is destroyed before the pixels are read.
            TCanvas Canvas(&Image);
            EXPECT_TRUE(G.DrawGlyph(
                &Canvas,
                TSortedStringGrid::GlyphPath(Picture.Row, Picture.Descending, Picture.Size), 20,
                20));
        }
        EXPECT_TRUE(PictureAt(Image, Picture, 20, 20, Background))
            << (Picture.Row ? "row " : "column ") << Picture.Descending << " size " << Picture.Size;
        // Nothing outside the picture's box.
        int Outside = 0;
        for (int Y = 0; Y < 40; ++Y)
            for (int X = 0; X < 40; ++X) {
                // The inverse of PictureAt's mapping: image pixel back to picture column and line.
                const int Col = X - 20 + Picture.OriginX, Line = Y - 20 + Picture.OriginY;
                const bool InBox = Line >= 0 && Line < static_cast<int>(Picture.Lines.size()) &&
                                   Col >= 0 &&
                                   Col < static_cast<int>(std::strlen(Picture.Lines[0]));
                Outside += !InBox && Image.pixelColor(X, Y) != Background;
            }
        EXPECT_EQ(Outside, 0);
        // Checks the tables themselves: 24 marks for large, 18 for medium, 12 for small and
        // embossed.
        const int Expected = Picture.Size == sgLarge ? 24 : Picture.Size == sgMedium ? 18 : 12;
        EXPECT_EQ(PixelCount(Picture), Expected);
    }
    // Only concrete sizes have a drawing path; sgAuto and sgNone give nullptr.
    EXPECT_EQ(TSortedStringGrid::GlyphPath(false, false, sgAuto), nullptr);
    EXPECT_EQ(TSortedStringGrid::GlyphPath(true, true, sgNone), nullptr);
}

// Checks the tables only, so the embossed maps cannot drift from the small ones they mirror.
TEST(SortedGridGlyphTest, EmbossedIsTheSmallGlyphWithItsColoursSwapped) {
    for (bool Row : {false, true})
        for (bool Descending : {false, true}) {
            const TGlyphPicture& Small = PictureOf(Row, Descending, sgSmall);
            const TGlyphPicture& Embossed = PictureOf(Row, Descending, sgSmallEmbossed);
            ASSERT_EQ(Small.Lines.size(), Embossed.Lines.size());
            for (std::size_t L = 0; L < Small.Lines.size(); ++L) {
                std::string Swapped = Small.Lines[L];
                for (char& C : Swapped)
                    C = C == 'H' ? 'S' : C == 'S' ? 'H' : C;
                EXPECT_EQ(Swapped, Embossed.Lines[L]);
            }
        }
}

// Paints the whole grid into an image through its own canvas.
QImage PaintGrid(TSortedStringGrid& G, int Width = 420, int Height = 200) {
    QImage Image(Width, Height, QImage::Format_RGB32);
    // Black stays wherever the grid paints nothing.
    Image.fill(Qt::black);
    // The grid lays out for exactly the image's area.
    G.SetClientSize(Width, Height);
    QPainter Painter(&Image);
    // The canvas draws through this painter only between BeginPaint and EndPaint. The painter is
    // ended before the image is returned.
    G.GetCanvas()->BeginPaint(&Painter, Width, Height);
    G.Paint();
    G.GetCanvas()->EndPaint();
    Painter.end();
    // If the environment variable names a directory, the image is saved there under the current
    // test's name for inspection.
    if (const char* Dir = std::getenv("ORVANE_GRAB_DIR"))
        Image.save(QString(Dir) + "/sortedgrid-" +
                   QString::fromStdString(
                       ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   ".png");
    return Image;
}

// Five data columns and rows, a fixed row and column, column keys on 1…4
// in that rank order (and a row key on row 2 when asked).
void Prepare(TSortedStringGrid& G, bool RowKey) {
    // Row and column 0 are the fixed headers; 1…5 hold data.
    G.SetColCount(6);
    G.SetRowCount(6);
    for (int C = 1; C <= 4; ++C)
        G.SetColumnAttributes(C, true, C % 2 == 1, false);
    if (RowKey)
        G.SetRowAttributes(2, true, false, false);
    // Puts the current cell on row and column 5, outside the headers checked below.
    G.SetCol(5);
    G.SetRow(5);
}

class HeaderGlyphTest : public ::testing::TestWithParam<TSortedGridGlyphType> {};

TEST_P(HeaderGlyphTest, EachKeyHeaderShowsItsGlyphAtItsPlace) {
    const TSortedGridGlyphType Type = GetParam();
    TSortedStringGrid G(nullptr);
    Prepare(G, true);
    G.SetColumnGlyph(Type);
    G.SetRowGlyph(Type);
    const QImage Image = PaintGrid(G);
    const QColor Face = Palette(QPalette::Button);
    // Under sgAuto, key ranks 1…4 take these sizes in order.
    static const TSortedGridGlyphType ByRank[] = {sgLarge, sgMedium, sgSmall, sgSmallEmbossed};
    for (int C = 1; C <= 4; ++C) {
        const TRect R = G.CellRect(C, 0);
        const int H = R.Bottom - R.Top;
        const TSortedGridGlyphType Size = Type == sgAuto ? ByRank[C - 1] : Type;
        // The glyph's start point is H/3 - 3 from the cell's left, at mid-height. With H = 24 this
        // is (Left + 5, Top + 12), the place ReversingAKeyFlipsItsGlyph uses.
        EXPECT_TRUE(PictureAt(Image, PictureOf(false, C % 2 == 0, Size), R.Left + H / 3 - 3,
                              R.Top + H / 2, Face))
            << "column " << C;
    }
    const TRect R = G.CellRect(0, 2);
    const int H = R.Bottom - R.Top;
    // The row key sits on the right side, 5 pixels above mid-height. With its flag false it shows
    // the descending picture; under sgAuto, as the only row key, it is large.
    EXPECT_TRUE(PictureAt(Image, PictureOf(true, true, Type == sgAuto ? sgLarge : Type),
                          R.Right - 3 - H / 3, R.Top + H / 2 - 5, Face));
}

INSTANTIATE_TEST_SUITE_P(Types, HeaderGlyphTest,
                         ::testing::Values(sgAuto, sgLarge, sgMedium, sgSmall, sgSmallEmbossed));

// The first column of the cell at which the header text shows.
int TextStart(const QImage& Image, const TRect& R) {
    // Scans column by column from the left, each one top to bottom, inside a one-pixel border. The
    // first pixel that is not face, Light or Dark counts as text. Returns its offset from R.Left,
    // or -1 if none is found.
    const QColor Face = Palette(QPalette::Button);
    for (int X = R.Left + 1; X < R.Right - 1; ++X)
        for (int Y = R.Top + 1; Y < R.Bottom - 1; ++Y)
            if (Image.pixelColor(X, Y) != Face &&
                Image.pixelColor(X, Y) != Palette(QPalette::Light) &&
                Image.pixelColor(X, Y) != Palette(QPalette::Dark))
                return X - R.Left;
    return -1;
}

TEST(SortedGridDrawTest, HeaderTextMakesRoomForTheGlyphUnlessNone) {
    for (TSortedGridGlyphType Type : {sgAuto, sgNone}) {
        TSortedStringGrid G(nullptr);
        G.SetColCount(3);
        G.SetRowCount(3);
        // Three wide letters, so a shift of the text start is visible.
        G.SetCells(2, 0, "WWW"); // a column that is no key: room is made all the same
        G.SetCells(0, 2, "WWWWWWWWWWWW");
        G.SetColumnGlyph(Type);
        G.SetRowGlyph(Type);
        G.SetColumnAttributes(1, true, true, false);
        const QImage Image = PaintGrid(G);
        // The assumed header height: H/3 + 8 = 16 pixels is the glyph's room.
        const int H = 24;
        const int Start = TextStart(Image, G.CellRect(2, 0));
        if (Type == sgNone) {
            // Without glyphs the text starts before the 16-pixel room.
            EXPECT_LT(Start, H / 3 + 8) << "not narrowed";
            // No glyph at all in the key's header.
            const TRect R = G.CellRect(1, 0);
            // The key header has no text and, with sgNone, no glyph, so nothing but face and bevel
            // colours is found.
            EXPECT_EQ(TextStart(Image, R), -1);
            // Key columns keep their background.
            EXPECT_EQ(Image.pixelColor(G.CellRect(1, 2).Right - 3, G.CellRect(1, 2).Bottom - 3),
                      QColor(255, 255, 0));
        } else {
            EXPECT_GE(Start, H / 3 + 8 + 2);
        }
        // The row header's text stops before the glyph's room on the right.
        const TRect Row = G.CellRect(0, 2);
        bool InkInRoom = false;
        // The strip Right - 16 up to Right - 2. The twelve-letter row header text can reach it
        // only if no room is kept.
        for (int X = Row.Right - 8 - H / 3; X < Row.Right - 1; ++X)
            for (int Y = Row.Top + 1; Y < Row.Bottom - 1; ++Y)
                InkInRoom = InkInRoom || Image.pixelColor(X, Y) != Palette(QPalette::Button);
        // With glyphs the strip stays face, even though row 2 is not a key.
        EXPECT_EQ(InkInRoom, Type == sgNone);
    }
}

TEST(SortedGridDrawTest, ReversingAKeyFlipsItsGlyph) {
    TSortedStringGrid G(nullptr);
    G.SetColumnAttributes(1, true, true, false);
    const TRect R = G.CellRect(1, 0);
    const QColor Face = Palette(QPalette::Button);
    // The same start point both times. Changing the second flag alone selects the other
    // direction's picture.
    EXPECT_TRUE(
        PictureAt(PaintGrid(G), PictureOf(false, false, sgLarge), R.Left + 5, R.Top + 12, Face));
    G.SetColumnAttributes(1, true, false, false);
    EXPECT_TRUE(
        PictureAt(PaintGrid(G), PictureOf(false, true, sgLarge), R.Left + 5, R.Top + 12, Face));
}

// What the pixels of a cell's inside show: counts per colour and the
// direction of the hatch lines.
struct TCellLook {
    // Pixel counts by colour, and among hatch pixels how many continue a '/' or '\' line.
    int Hatch = 0, Yellow = 0, Base = 0, Other = 0;
    int Slash = 0, Backslash = 0;
};

// Classifies pixels inside a one-pixel border. For silver pixels, a silver upper-right neighbour
// counts toward '/', a silver lower-right neighbour toward '\'.
TCellLook Look(const QImage& Image, const TRect& R) {
    const QColor Silver(192, 192, 192), Yellow(255, 255, 0), Base = Palette(QPalette::Base);
    TCellLook L;
    for (int Y = R.Top + 1; Y < R.Bottom - 1; ++Y)
        for (int X = R.Left + 1; X < R.Right - 1; ++X) {
            const QColor C = Image.pixelColor(X, Y);
            if (C == Silver) {
                ++L.Hatch;
                L.Slash += Image.pixelColor(X + 1, Y - 1) == Silver;
                L.Backslash += Image.pixelColor(X + 1, Y + 1) == Silver;
            } else if (C == Yellow) {
                ++L.Yellow;
            } else if (C == Base) {
                ++L.Base;
            } else {
                ++L.Other;
            }
        }
    return L;
}

TEST(SortedGridDrawTest, DataCellsLayerKeyColourAndHatches) {
    TSortedStringGrid G(nullptr);
    G.SetColCount(6);
    G.SetRowCount(6);
    G.SetColumnAttributes(1, true, true, false); // key column
    G.SetColumnAttributes(2, false, true, true); // selected column
    G.SetRowAttributes(2, false, true, true);    // selected row
    G.SetColumnAttributes(3, false, true, true); // selected column, crossing row 2
    G.SetCol(5);
    G.SetRow(5);
    G.SetFocused(true);
    // The focused cell's own column is both key and selected, yet the cell must show neither
    // layer.
    G.SetColumnAttributes(5, true, true, true); // the focused cell's column: key and selected
    const QImage Image = PaintGrid(G);

    const TCellLook Key = Look(Image, G.CellRect(1, 1));
    // A key column's cell is filled with yellow alone.
    EXPECT_GT(Key.Yellow, 0);
    EXPECT_EQ(Key.Base + Key.Hatch + Key.Other, 0);

    const TCellLook Column = Look(Image, G.CellRect(2, 1)); // "/" over the base colour
    EXPECT_GT(Column.Hatch, 0);
    // The hatch lines are sparse, so the base colour outweighs them.
    EXPECT_GT(Column.Base, Column.Hatch);
    EXPECT_EQ(Column.Slash, Column.Hatch - 0) << "every hatch pixel has its upper-right neighbour";
    // Fewer than a quarter of the hatch pixels continue a '\' line.
    EXPECT_LT(Column.Backslash, Column.Hatch / 4);

    const TCellLook Row = Look(Image, G.CellRect(4, 2)); // "\"
    EXPECT_GT(Row.Hatch, 0);
    EXPECT_LT(Row.Slash, Row.Hatch / 4);

    // Column 3 and row 2 are both selected, so both hatches meet here.
    const TCellLook Cross = Look(Image, G.CellRect(3, 2)); // both, and the cross over them
    EXPECT_GT(Cross.Slash, Cross.Hatch / 3);
    EXPECT_GT(Cross.Backslash, Cross.Hatch / 3);
    // The crossing adds pixels to the row hatch alone.
    EXPECT_GT(Cross.Hatch, Row.Hatch);

    // Key column 1 on selected row 2: the hatch lies over the yellow, with no base showing.
    const TCellLook KeyCross = Look(Image, G.CellRect(1, 2)); // hatch over the key colour
    EXPECT_GT(KeyCross.Hatch, 0);
    EXPECT_GT(KeyCross.Yellow, 0);
    EXPECT_EQ(KeyCross.Base, 0);

    const TCellLook Focused = Look(Image, G.CellRect(5, 5)); // the inherited look only
    EXPECT_EQ(Focused.Hatch + Focused.Yellow, 0);
    EXPECT_GT(Focused.Base, 0);
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication App(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
