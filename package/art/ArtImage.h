// Pictures drawn as text, and the bitmap formats the package's resources
// are encoded in.
//
// A picture is a text file: '#' lines are comments; a legend line gives a
// character and its colour as six hex digits (red, green, blue), followed by
// words that say what it draws; then one line a pixel row, top row first,
// one character a pixel. The legend's order is the palette's order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TArtColor {
    std::uint8_t Red, Green, Blue;
    bool operator==(const TArtColor&) const = default;
};

struct TArtImage {
    int Width = 0;
    int Height = 0;
    std::vector<char> Keys;         // legend characters, palette order
    std::vector<TArtColor> Palette; // their colours
    std::vector<int> Pixels;        // palette indices, top row first

    const TArtColor& At(int X, int Y) const { return Palette[Pixels[Y * Width + X]]; }
};

// False with a message when the text is no picture: a row of another width,
// a character without a colour, a malformed legend line.
bool ParseArt(const std::string& Text, TArtImage& Image, std::string& Error);

// A device-independent bitmap of 24 bits a pixel: a 40-byte header
// (uncompressed, 3780 pixels a metre both ways) and bottom-up rows of blue,
// green, red bytes, each row padded to four bytes. Empty unless the
// picture has a size.
std::vector<std::uint8_t> EncodeBitmap24(const TArtImage& Image);

// An icon file of one 16-colour image (the picture's palette, at most 16
// colours), with an all-opaque mask. Empty when the palette is larger.
std::vector<std::uint8_t> EncodeIcon16(const TArtImage& Image);

// A .bmp file: the 14-byte file header in front of a device-independent
// bitmap as EncodeBitmap24 makes it.
std::vector<std::uint8_t> BitmapFile(const std::vector<std::uint8_t>& Dib);
