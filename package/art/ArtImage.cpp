/*
 * Reads the package's text pictures into a palette-indexed image and writes that image out as a
 * 24-bit bitmap, a one-image 16-colour icon, or a .bmp file. ParseArt fills a TArtImage whose
 * pixels are indices into the legend's palette. The encoders only read that image, and each
 * returns an empty vector when it cannot encode it. BitmapFile wraps the output of EncodeBitmap24.
 * All multi-byte fields are written little-endian through Put16 and Put32.
 */
#include "ArtImage.h"

#include <cctype>
#include <sstream>

namespace {

// Writes the low byte first, so 0x1234 becomes 0x34, 0x12.
void Put16(std::vector<std::uint8_t>& Out, unsigned Value) {
    Out.push_back(Value & 0xff);
    Out.push_back((Value >> 8) & 0xff);
}

void Put32(std::vector<std::uint8_t>& Out, std::uint32_t Value) {
    Put16(Out, Value & 0xffff);
    Put16(Out, Value >> 16);
}

constexpr std::uint32_t PixelsPerMetre = 3780; // 96 dots an inch
constexpr std::uint32_t InfoHeaderBytes = 40;
constexpr std::uint32_t FileHeaderBytes = 14;

void PutInfoHeader(std::vector<std::uint8_t>& Out, int Width, int Height, unsigned BitCount,
                   std::uint32_t ImageBytes, std::uint32_t ColorsUsed) {
    Put32(Out, InfoHeaderBytes);
    Put32(Out, static_cast<std::uint32_t>(Width));
    Put32(Out, static_cast<std::uint32_t>(Height)); // positive: bottom-up
    Put16(Out, 1);                                  // planes
    Put16(Out, BitCount);
    Put32(Out, 0); // uncompressed
    Put32(Out, ImageBytes);
    Put32(Out, PixelsPerMetre);
    Put32(Out, PixelsPerMetre);
    Put32(Out, ColorsUsed);
    Put32(Out, 0); // all colours important
}

// Accepts exactly six hex digits in either case, so the std::stoul call below cannot throw.
bool IsHex(const std::string& Text) {
    if (Text.size() != 6)
        return false;
    for (char C : Text)
        if (!std::isxdigit(static_cast<unsigned char>(C)))
            return false;
    return true;
}

} // namespace

bool ParseArt(const std::string& Text, TArtImage& Image, std::string& Error) {
    // Resets Image so a reused one starts empty. On a false return it still holds whatever was
    // parsed before the error.
    Image = TArtImage();
    std::istringstream Lines(Text);
    std::string Line;
    int LineNumber = 0;
    while (std::getline(Lines, Line)) {
        ++LineNumber;
        // Drops the carriage return of CRLF line endings, so a picture saved with them has the
        // same row widths.
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        if (Line.empty() || Line[0] == '#')
            continue;
        const std::string Where = "line " + std::to_string(LineNumber) + ": ";
        // A line counts as legend when it has at least eight characters and a space in second
        // place. A line like that after the first pixel row stops the parse.
        if (Line.size() >= 8 && Line[1] == ' ') {
            if (!Image.Pixels.empty()) {
                Error = Where + "legend after the picture";
                return false;
            }
            const std::string Hex = Line.substr(2, 6);
            // After the six digits only a space may follow; anything past it is the legend's
            // descriptive words and is ignored.
            if (!IsHex(Hex) || (Line.size() > 8 && Line[8] != ' ')) {
                Error = Where + "a legend line is a character, a space and six hex digits";
                return false;
            }
            for (char Key : Image.Keys)
                if (Key == Line[0]) {
                    Error = Where + "'" + std::string(1, Key) + "' has two colours";
                    return false;
                }
            // Example: "FF8000" gives Red 255, Green 128, Blue 0.
            const unsigned long Rgb = std::stoul(Hex, nullptr, 16);
            Image.Keys.push_back(Line[0]);
            Image.Palette.push_back({static_cast<std::uint8_t>(Rgb >> 16),
                                     static_cast<std::uint8_t>(Rgb >> 8),
                                     static_cast<std::uint8_t>(Rgb)});
            continue;
        }
        // The first pixel row fixes the width. Blank lines were skipped above, so the width is at
        // least 1.
        if (Image.Width == 0)
            Image.Width = static_cast<int>(Line.size());
        if (static_cast<int>(Line.size()) != Image.Width) {
            Error = Where + "a row of " + std::to_string(Line.size()) + " pixels, not " +
                    std::to_string(Image.Width);
            return false;
        }
        for (char C : Line) {
            int Index = -1;
            // Keys are unique because of the duplicate check above, so at most one index matches.
            for (std::size_t K = 0; K < Image.Keys.size(); ++K)
                if (Image.Keys[K] == C)
                    Index = static_cast<int>(K);
            if (Index < 0) {
                Error = Where + "'" + std::string(1, C) + "' is not in the legend";
                return false;
            }
            Image.Pixels.push_back(Index);
        }
        ++Image.Height;
    }
    // Text holding only comments and legend lines yields this message, which carries no line
    // number.
    if (Image.Width == 0) {
        Error = "no picture";
        return false;
    }
    return true;
}

std::vector<std::uint8_t> EncodeBitmap24(const TArtImage& Image) {
    std::vector<std::uint8_t> Out;
    if (Image.Width <= 0 || Image.Height <= 0)
        return Out;
    // Rows are padded to a multiple of four bytes. Example: width 5 gives 15 bytes, rounded up to
    // 16, so each row gets one zero byte of padding.
    const int RowBytes = (Image.Width * 3 + 3) / 4 * 4;
    PutInfoHeader(Out, Image.Width, Image.Height, 24,
                  static_cast<std::uint32_t>(RowBytes * Image.Height), 0);
    // Text rows run top first, but the positive header height means bottom-up, so the last text
    // row is written first.
    for (int Y = Image.Height - 1; Y >= 0; --Y) {
        for (int X = 0; X < Image.Width; ++X) {
            const TArtColor& C = Image.At(X, Y);
            Out.insert(Out.end(), {C.Blue, C.Green, C.Red});
        }
        Out.resize(Out.size() + (RowBytes - Image.Width * 3), 0);
    }
    return Out;
}

std::vector<std::uint8_t> EncodeIcon16(const TArtImage& Image) {
    std::vector<std::uint8_t> Out;
    // The directory stores each dimension in one byte, and 4-bit pixels can address only 16
    // palette entries.
    if (Image.Width <= 0 || Image.Height <= 0 || Image.Width > 256 || Image.Height > 256 ||
        Image.Palette.size() > 16)
        return Out;
    // At four bits a pixel, a width of 5 takes 20 bits; both the colour row and the one-bit mask
    // row round up to 4 bytes.
    const int ColorRowBytes = (Image.Width * 4 + 31) / 32 * 4;
    const int MaskRowBytes = (Image.Width + 31) / 32 * 4;
    const std::uint32_t ImageBytes =
        static_cast<std::uint32_t>((ColorRowBytes + MaskRowBytes) * Image.Height);
    // The 40-byte header, the 16 four-byte palette entries, then the pixel and mask rows.
    const std::uint32_t DibBytes = InfoHeaderBytes + 16 * 4 + ImageBytes;
    // The icon directory of one image.
    Put16(Out, 0);
    Put16(Out, 1); // an icon
    Put16(Out, 1); // one image
    // A size of 256 wraps to 0, which the icon format reads as 256.
    Out.push_back(static_cast<std::uint8_t>(Image.Width & 0xff));
    Out.push_back(static_cast<std::uint8_t>(Image.Height & 0xff));
    Out.push_back(16); // colours
    Out.push_back(0);
    Put16(Out, 1); // planes
    Put16(Out, 4); // bits a pixel
    Put32(Out, DibBytes);
    // The image starts after the 6-byte directory header and its single 16-byte entry.
    Put32(Out, 6 + 16);
    // The image: its header counts the colour rows and the mask rows.
    PutInfoHeader(Out, Image.Width, Image.Height * 2, 4, ImageBytes, 16);
    for (int I = 0; I < 16; ++I) {
        // Unused palette slots are filled with black so the table always has 16 entries.
        const TArtColor C =
            I < static_cast<int>(Image.Palette.size()) ? Image.Palette[I] : TArtColor{0, 0, 0};
        Out.insert(Out.end(), {C.Blue, C.Green, C.Red, 0});
    }
    for (int Y = Image.Height - 1; Y >= 0; --Y) {
        std::vector<std::uint8_t> Row(ColorRowBytes, 0);
        for (int X = 0; X < Image.Width; ++X)
            Row[X / 2] |=
                static_cast<std::uint8_t>(Image.Pixels[Y * Image.Width + X] << (X % 2 ? 0 : 4));
        Out.insert(Out.end(), Row.begin(), Row.end());
    }
    // The zero bits of the mask rows leave every pixel opaque.
    Out.resize(Out.size() + static_cast<std::size_t>(MaskRowBytes * Image.Height), 0);
    return Out;
}

std::vector<std::uint8_t> BitmapFile(const std::vector<std::uint8_t>& Dib) {
    std::vector<std::uint8_t> Out;
    if (Dib.size() < InfoHeaderBytes)
        return Out;
    Out.push_back('B');
    Out.push_back('M');
    // The file size counts this 14-byte header plus the whole DIB.
    Put32(Out, static_cast<std::uint32_t>(FileHeaderBytes + Dib.size()));
    Put32(Out, 0);
    Put32(Out, FileHeaderBytes + InfoHeaderBytes); // no colour table at 24 bits
    Out.insert(Out.end(), Dib.begin(), Dib.end());
    return Out;
}
