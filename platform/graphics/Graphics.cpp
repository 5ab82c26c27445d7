/*
 * Converts TColor values to RGB and to and from text. Plain colours keep RGB in the low three
 * bytes with red lowest. Values with the clSystemColor bits name palette roles, resolved through
 * the running GUI application's palette or through fixed fallbacks when there is none.
 * ColorToString and StringToColor share the NamedColors table, so every name in it round-trips.
 */
#include "Graphics.h"

#include <QGuiApplication>
#include <QPalette>

#include <cstdio>

namespace {

struct TNamedColor {
    TColor Color;
    const char* Name;
};

// Both lookups take the first match in this order.
constexpr TNamedColor NamedColors[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clNone, "clNone"},
    {clWindow, "clWindow"},
    {clWindowText, "clWindowText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"},
    {clBtnHighlight, "clBtnHighlight"},
};

TColor FromQColor(const QColor& Color) {
    return static_cast<TColor>(Color.red()) | static_cast<TColor>(Color.green()) << 8 |
           static_cast<TColor>(Color.blue()) << 16;
}

} // namespace

TColor ColorToRGB(TColor Color) {
    // Plain colours lose their top byte.
    if ((Color & clSystemColor) == 0)
        return Color & 0x00FFFFFF;
    QPalette::ColorRole Role;
    TColor Fallback;
    switch (Color) {
    case clWindow:
        Role = QPalette::Base;
        Fallback = clWhite;
        break;
    case clWindowText:
        Role = QPalette::Text;
        Fallback = clBlack;
        break;
    case clHighlight:
        Role = QPalette::Highlight;
        Fallback = 0x6A3D30;
        break;
    case clHighlightText:
        Role = QPalette::HighlightedText;
        Fallback = clWhite;
        break;
    case clBtnFace:
        Role = QPalette::Button;
        Fallback = 0xEFEFEF;
        break;
    case clBtnShadow:
        Role = QPalette::Dark;
        Fallback = 0x9F9F9F;
        break;
    case clBtnHighlight:
        Role = QPalette::Light;
        Fallback = clWhite;
        break;
    // An unknown system colour becomes black.
    default:
        return clBlack;
    }
    // Without a QGuiApplication, such as in a console program, there is no palette to ask, so the
    // fixed fallback is used.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return Fallback;
    return FromQColor(QGuiApplication::palette().color(QPalette::Active, Role));
}

std::string ColorToString(TColor Color) {
    for (const auto& Named : NamedColors)
        if (Named.Color == Color)
            return Named.Name;
    char Text[16];
    // Example: 0x00123456 gives "$00123456".
    std::snprintf(Text, sizeof Text, "$%08X", static_cast<unsigned>(Color));
    return Text;
}

bool StringToColor(const std::string& Text, TColor& Color) {
    for (const auto& Named : NamedColors)
        if (Text == Named.Name) {
            Color = Named.Color;
            return true;
        }
    // Accepts one to eight hex digits after '$', which fit in 32 bits; "$FF" gives 0x000000FF.
    // Names are matched first and are case-sensitive, while digits may be either case.
    if (Text.size() < 2 || Text.size() > 9 || Text[0] != '$')
        return false;
    TColor Value = 0;
    for (std::size_t I = 1; I < Text.size(); ++I) {
        const char C = Text[I];
        unsigned Digit;
        if (C >= '0' && C <= '9')
            Digit = C - '0';
        else if (C >= 'A' && C <= 'F')
            Digit = C - 'A' + 10;
        else if (C >= 'a' && C <= 'f')
            Digit = C - 'a' + 10;
        else
            return false;
        Value = Value << 4 | Digit;
    }
    Color = Value;
    return true;
}

void TFont::Assign(const TFont& Source) {
    FName = Source.FName;
    FSize = Source.FSize;
    FColor = Source.FColor;
    FStyle = Source.FStyle;
}
