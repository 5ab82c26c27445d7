// orvane-palette: what a designer sees of a component package. Loads the
// package with LoadPackage, as a designer would, and shows its description,
// version record and units, the palette page with its buttons and bitmaps,
// and the property categories; or inspects one class in design state.
//
// Usage: orvane-palette [OPTIONS] [LIBRARY]   (default: libOrvaneSuite.so.1
// in the library folder that belongs with the program's bin folder)
#include "ArtImage.h"
#include "OptionValue.h"

#include "rtl/Component.h"
#include "rtl/Package.h"
#include "rtl/Registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <elf.h>

namespace {

// Printed for --help. The exit codes it lists are the ones main, Fail and ShowPackage return.
constexpr const char* PaletteUsage =
    "usage: orvane-palette [OPTIONS] [LIBRARY]\n"
    "Loads a component package (default: libOrvaneSuite.so.1 in the lib folder\n"
    "beside the program's bin folder) and shows its description, version\n"
    "record, units, palette page with its buttons, and property categories.\n"
    "\n"
    "  --inspect CLASS      a CLASS instance in design state: its published\n"
    "                       properties with their values, by category\n"
    "  --by-name            with --inspect: by name instead of by category\n"
    "  --write-bitmaps DIR  write each button's bitmap as DIR/NAME.bmp (and the\n"
    "                       package icon as DIR/MAINICON.ico)\n"
    "  --preview            draw the buttons' bitmaps in a colour terminal\n"
    "  --json               the same as JSON\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 shown; 1 a category names a property its class does not\n"
    "publish; 2 the package could not be loaded, a bad option, an unknown\n"
    "class or a folder that could not be written.\n";

// Reports on standard error and returns 2, the status for load failures, bad options, unknown
// classes and folders that could not be written.
int Fail(const std::string& Message) {
    std::cerr << "orvane-palette: " << Message << "\n";
    return 2;
}

// The SONAME in the dynamic section of an ELF file, or empty.
std::string ReadSoname(const std::string& Path) {
    // Reads the whole file. An unreadable or short file leaves too few bytes and yields an empty
    // name.
    std::ifstream File(Path, std::ios::binary);
    std::vector<char> Bytes((std::istreambuf_iterator<char>(File)),
                            std::istreambuf_iterator<char>());
    // Only 64-bit ELF is parsed; anything else returns empty.
    if (Bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(Bytes.data(), ELFMAG, SELFMAG) != 0 ||
        Bytes[EI_CLASS] != ELFCLASS64)
        return {};
    // Copies a field out of the buffer only when it lies wholly inside it, so a truncated file
    // ends the search instead of reading past the end.
    auto Read = [&](std::size_t Offset, auto& Value) {
        if (Offset + sizeof Value > Bytes.size())
            return false;
        std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
        return true;
    };
    Elf64_Ehdr Header;
    // The size check above guarantees the header fits, so the result is not tested.
    Read(0, Header);
    std::vector<Elf64_Phdr> Segments(Header.e_phnum);
    for (std::size_t I = 0; I < Segments.size(); ++I)
        if (!Read(Header.e_phoff + I * sizeof(Elf64_Phdr), Segments[I]))
            return {};
    // Maps a virtual address to a file offset through the loadable segment that contains it:
    // address 0x1000 in a segment with vaddr 0x0 and offset 0x0 maps to 0x1000. An unmapped
    // address yields Bytes.size(), which the bounds test below rejects.
    auto FileOffset = [&](Elf64_Addr Address) -> std::size_t {
        for (const Elf64_Phdr& S : Segments)
            if (S.p_type == PT_LOAD && Address >= S.p_vaddr && Address < S.p_vaddr + S.p_filesz)
                return Address - S.p_vaddr + S.p_offset;
        return Bytes.size();
    };
    // Only the first dynamic segment is examined, because the function returns from inside this
    // loop.
    for (const Elf64_Phdr& S : Segments) {
        if (S.p_type != PT_DYNAMIC)
            continue;
        Elf64_Addr Strings = 0;
        Elf64_Xword Soname = 0;
        bool HasSoname = false;
        // Walks the dynamic entries until DT_NULL or the end of the segment. DT_STRTAB holds an
        // address; DT_SONAME holds an offset into that string table.
        for (std::size_t Off = S.p_offset; Off + sizeof(Elf64_Dyn) <= S.p_offset + S.p_filesz;
             Off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn Entry;
            if (!Read(Off, Entry) || Entry.d_tag == DT_NULL)
                break;
            if (Entry.d_tag == DT_STRTAB)
                Strings = Entry.d_un.d_ptr;
            if (Entry.d_tag == DT_SONAME) {
                Soname = Entry.d_un.d_val;
                HasSoname = true;
            }
        }
        // With the string table at file offset 0x1000 and a SONAME offset of 0x25, the name starts
        // at 0x1025.
        const std::size_t At = FileOffset(Strings) + Soname;
        if (!HasSoname || At >= Bytes.size())
            return {};
        // strnlen stops at the end of the buffer when the name has no terminating zero byte.
        return std::string(Bytes.data() + At, strnlen(Bytes.data() + At, Bytes.size() - At));
    }
    return {};
}

// /proc/self/exe names the running program. The package is looked for first through the build's
// bin-to-lib relative path and then through ../lib from the program's folder, normalised:
// /opt/x/bin/tool gives /opt/x/lib/ plus the file name. Failing both, the bare file name is
// returned for the loader's search path.
std::string DefaultLibrary() {
    std::error_code Error;
    const auto Self = std::filesystem::read_symlink("/proc/self/exe", Error);
    if (!Error)
        for (const char* Relative : {ORVANE_BIN_TO_LIB, "../lib"}) {
            const auto Candidate = Self.parent_path() / Relative / "libOrvaneSuite.so.1";
            if (std::filesystem::exists(Candidate, Error))
                return Candidate.lexically_normal().string();
        }
    return "libOrvaneSuite.so.1";
}

std::string Hex(unsigned Value, int Digits) {
    char Text[16];
    // Zero-padded lower-case hex: Hex(10, 2) is "0a".
    std::snprintf(Text, sizeof Text, "%0*x", Digits, Value);
    return Text;
}

std::string VersionText(const std::uint16_t (&V)[4]) {
    return std::to_string(V[0]) + "." + std::to_string(V[1]) + "." + std::to_string(V[2]) + "." +
           std::to_string(V[3]);
}

std::string FlagsText(std::uint32_t Flags) {
    std::string Text = (Flags & pfPackageModule) ? "package module" : "program module";
    if (Flags & pfNeverBuild)
        Text += ", never built implicitly";
    // Design-only and run-only each count only when the other flag is clear; both or neither read
    // as design and run time.
    if ((Flags & pfDesignOnly) && !(Flags & pfRunOnly))
        Text += ", design time only";
    else if ((Flags & pfRunOnly) && !(Flags & pfDesignOnly))
        Text += ", run time only";
    else
        Text += ", design and run time";
    return Text;
}

std::string Json(const std::string& Text) {
    std::string Out = "\"";
    for (unsigned char C : Text) {
        if (C == '"' || C == '\\')
            Out += std::string("\\") + static_cast<char>(C);
        else if (C < 0x20)
            Out += "\\u00" + Hex(C, 2);
        else
            Out += static_cast<char>(C);
    }
    return Out + "\"";
}

std::string JsonList(const std::vector<std::string>& Items) {
    std::string Out = "[";
    for (std::size_t I = 0; I < Items.size(); ++I)
        Out += (I ? ", " : "") + Json(Items[I]);
    return Out + "]";
}

// A palette bitmap as the designer reads it: a 24-bit bottom-up
// device-independent bitmap.
struct TButtonBitmap {
    // Pixels points into the package's resource data, so a bitmap is usable only while the package
    // stays loaded. Valid stays false when ReadBitmap refused the resource.
    bool Valid = false;
    int Width = 0;
    int Height = 0;
    const unsigned char* Pixels = nullptr;

    // Red, green, blue of the pixel at X, Y counted from the top left.
    unsigned Rgb(int X, int Y) const {
        // Rows are padded to a multiple of four bytes: width 5 needs 15 bytes and takes 16, and
        // width 24 takes 72.
        const int RowBytes = (Width * 3 + 3) / 4 * 4;
        // Rows are stored bottom-up, so Y 0 is the last stored row. Callers must keep X and Y
        // inside Width and Height.
        const unsigned char* P = Pixels + (Height - 1 - Y) * RowBytes + X * 3;
        // Pixel bytes are stored blue, green, red; the result is packed as 0xRRGGBB.
        return (unsigned(P[2]) << 16) | (unsigned(P[1]) << 8) | P[0];
    }
};

std::uint32_t Le32(const unsigned char* P) {
    // A little-endian 32-bit read. The top byte is widened first so the shift by 24 happens in
    // unsigned arithmetic.
    return P[0] | (P[1] << 8) | (P[2] << 16) | (std::uint32_t(P[3]) << 24);
}

// The resource is taken as a 40-byte info header followed directly by the pixels, with no file
// header before it.
TButtonBitmap ReadBitmap(const TPackageResource* Resource) {
    TButtonBitmap Bitmap;
    if (!Resource || Resource->Size < 40)
        return Bitmap;
    const unsigned char* D = Resource->Data;
    const auto Width = static_cast<std::int32_t>(Le32(D + 4));
    const auto Height = static_cast<std::int32_t>(Le32(D + 8));
    const unsigned BitCount = D[14] | (D[15] << 8);
    // Accepts only the 40-byte header, 24 bits per pixel and no compression. Sizes must be
    // positive, so top-down bitmaps with a negative height are refused too. The 1024 limit keeps
    // the row arithmetic small, and the data must hold every padded row: a 24 x 24 bitmap needs 40
    // + 72 x 24 = 1768 bytes.
    if (Le32(D) != 40 || BitCount != 24 || Le32(D + 16) != 0 || Width <= 0 || Height <= 0 ||
        Width > 1024 || Height > 1024 ||
        40 + std::size_t((Width * 3 + 3) / 4 * 4) * Height > Resource->Size)
        return Bitmap;
    Bitmap = {true, Width, Height, D + 40};
    return Bitmap;
}

std::string Uppercase(std::string Text) {
    for (char& C : Text)
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Text;
}

struct TButton {
    std::string ClassName;
    // This is the class name in upper case, which is the resource name looked up for the button.
    std::string BitmapName;
    TButtonBitmap Bitmap;
};

struct TCategoryRow {
    TRegisteredCategory Entry;
    // The names this category lists that its component class does not publish.
    std::vector<std::string> Unpublished;
};

// Two pixel rows a line: the upper half block in the top pixel's colour on
// the bottom pixel's.
void Preview(std::ostream& Out, const TButton& Button) {
    // Each text line shows two pixel rows: the foreground is the top pixel and the background the
    // bottom one, drawn as U+2580. An odd last row uses the top pixel for both. The output needs a
    // terminal that understands 24-bit colour escapes.
    Out << Button.ClassName << " (" << Button.BitmapName << ")\n";
    if (!Button.Bitmap.Valid) {
        Out << "  (no bitmap)\n";
        return;
    }
    const TButtonBitmap& B = Button.Bitmap;
    for (int Y = 0; Y < B.Height; Y += 2) {
        Out << "  ";
        for (int X = 0; X < B.Width; ++X) {
            const unsigned Top = B.Rgb(X, Y);
            const unsigned Bottom = Y + 1 < B.Height ? B.Rgb(X, Y + 1) : Top;
            Out << "\x1b[38;2;" << (Top >> 16) << ";" << ((Top >> 8) & 255) << ";" << (Top & 255)
                << "m\x1b[48;2;" << (Bottom >> 16) << ";" << ((Bottom >> 8) & 255) << ";"
                << (Bottom & 255) << "m\u2580";
        }
        // Resets the colours so the next line starts plain.
        Out << "\x1b[0m\n";
    }
}

struct TOptions {
    std::string Library;
    std::string InspectClass;
    bool ByName = false;
    std::string BitmapDir;
    bool Preview = false;
    bool Json = false;
};

// Groups the class's published properties either as one name-sorted list or by category. It prints
// them as text or JSON with each value read from a live instance, returning 0, or 2 when the class
// is not registered.
int Inspect(const TOptions& Options) {
    TComponentClass Class = FindRegisteredClass(Options.InspectClass);
    if (!Class)
        return Fail("the package registers no class " + Options.InspectClass);
    // A designer's form owns what it hosts: the instance is created under a
    // designing owner and is in design state from the start.
    TComponent Form(nullptr);
    Form.SetDesigning(true);
    // The instance gets Form as its owner and is deleted at the end of this function.
    TComponent* Instance = Class->Create(&Form);
    Instance->SetDesigning(true);
    const TPublishedProperties& Table = Class->PublishedProperties();

    struct TGroup {
        std::string Name;
        std::vector<const TPublishedProperty*> Rows;
    };
    std::vector<TGroup> Groups;
    // Returns the group of that name, appending it if new, so groups keep their order of first
    // use. Each reference is used at once, before another append could move the vector.
    auto GroupOf = [&](const std::string& Name) -> TGroup& {
        for (TGroup& G : Groups)
            if (G.Name == Name)
                return G;
        Groups.push_back({Name, {}});
        return Groups.back();
    };
    if (Options.ByName) {
        TGroup& All = GroupOf("");
        for (const TPublishedProperty& Row : Table)
            All.Rows.push_back(&Row);
        // Sorting compares upper-cased copies, so it ignores case. It is stable, so names that
        // differ only in case keep their table order.
        std::stable_sort(All.Rows.begin(), All.Rows.end(), [](auto* A, auto* B) {
            std::string L = Uppercase(A->Name), R = Uppercase(B->Name);
            return L < R;
        });
    } else {
        // Categories in registration order, then the rest.
        for (const TRegisteredCategory& C : RegisteredCategories())
            if (C.ComponentClass->ClassName == Options.InspectClass)
                GroupOf(C.Name);
        for (const TPublishedProperty& Row : Table) {
            const auto Names = CategoriesOfProperty(Options.InspectClass, Row.Name);
            if (Names.empty())
                GroupOf("(none)").Rows.push_back(&Row);
            for (const std::string& Name : Names)
                GroupOf(Name).Rows.push_back(&Row);
        }
    }
    auto Value = [&](const TPublishedProperty* Row) {
        // A property without a text getter shows an empty value.
        return Row->GetText ? Row->GetText(Instance) : std::string();
    };
    if (Options.Json) {
        std::cout << "{\n  \"class\": " << Json(Options.InspectClass)
                  << ",\n  \"arrangedBy\": " << Json(Options.ByName ? "name" : "category")
                  << ",\n  \"groups\": [";
        for (std::size_t G = 0; G < Groups.size(); ++G) {
            std::cout << (G ? "," : "") << "\n    {\"category\": "
                      << (Options.ByName ? std::string("null") : Json(Groups[G].Name))
                      << ", \"properties\": [";
            for (std::size_t R = 0; R < Groups[G].Rows.size(); ++R) {
                const TPublishedProperty* Row = Groups[G].Rows[R];
                std::cout << (R ? "," : "") << "\n      {\"name\": " << Json(Row->Name)
                          << ", \"type\": " << Json(Row->Type)
                          << ", \"value\": " << Json(Value(Row)) << "}";
            }
            std::cout << "\n    ]}";
        }
        std::cout << "\n  ]\n}\n";
    } else {
        std::cout << Options.InspectClass << " in design state, by "
                  << (Options.ByName ? "name" : "category") << "\n";
        for (const TGroup& G : Groups) {
            // Width is the group's longest name, and values start two spaces after it: with Name
            // and Caption in one group, Name is followed by five spaces.
            std::size_t Width = 0;
            for (const TPublishedProperty* Row : G.Rows)
                Width = std::max(Width, Row->Name.size());
            if (!Options.ByName)
                std::cout << "\n" << G.Name << "\n";
            for (const TPublishedProperty* Row : G.Rows)
                std::cout << "  " << Row->Name << std::string(Width - Row->Name.size() + 2, ' ')
                          << Value(Row) << "\n";
        }
    }
    delete Instance;
    return 0;
}

int ShowPackage(const TOptions& Options, TPackageHandle Package) {
    const TPackageInfo& Info = *GetPackageInfo(Package);
    std::error_code Error;
    std::string File = GetPackageFileName(Package);
    // canonical resolves links, so the file reported and read for its SONAME is the one a link
    // points to. On failure the loader's name stays.
    const auto Real = std::filesystem::canonical(File, Error);
    if (!Error)
        File = Real.string();
    // Empty when the file is not 64-bit ELF or has no SONAME; text output then shows "(none)".
    const std::string Soname = ReadSoname(File);

    std::vector<std::string> Units, Requires, Resources;
    for (std::size_t I = 0; I < Info.ContainsCount; ++I)
        Units.push_back(Info.Contains[I].Name);
    for (std::size_t I = 0; I < Info.RequiresCount; ++I)
        Requires.push_back(Info.Requires[I]);
    for (std::size_t I = 0; I < Info.ResourceCount; ++I)
        Resources.push_back(std::string(Info.Resources[I].Name) + " (" +
                            std::to_string(Info.Resources[I].Size) + " bytes)");

    // Only buttons registered on this one palette page are shown.
    const std::string Page = "OrvanePackage";
    std::vector<TButton> Buttons;
    for (const TRegisteredComponent& Entry : RegisteredComponents(Page)) {
        // Registrations made by other loaded packages are skipped by comparing package tags.
        if (Entry.Package != GetPackageTag(Package))
            continue;
        TButton Button{
            Entry.ComponentClass->ClassName, Uppercase(Entry.ComponentClass->ClassName), {}};
        // An absent or refused resource leaves the bitmap invalid, which is shown as "no bitmap".
        Button.Bitmap = ReadBitmap(FindPackageResource(Info, Button.BitmapName));
        Buttons.push_back(Button);
    }
    std::vector<TCategoryRow> Categories;
    bool AllPublished = true;
    for (const TRegisteredCategory& Entry : RegisteredCategories()) {
        if (Entry.Package != GetPackageTag(Package))
            continue;
        TCategoryRow Row{Entry, {}};
        const TPublishedProperties& Table = Entry.ComponentClass->PublishedProperties();
        // A category name not found in the class's published table is recorded, and any such name
        // turns the exit status to 1.
        for (const std::string& Name : Entry.PropertyNames)
            if (std::none_of(Table.begin(), Table.end(), [&](auto& P) { return P.Name == Name; }))
                Row.Unpublished.push_back(Name);
        AllPublished = AllPublished && Row.Unpublished.empty();
        Categories.push_back(Row);
    }

    if (!Options.BitmapDir.empty()) {
        // Folder creation errors are not reported here; they show up as the first failed write.
        std::filesystem::create_directories(Options.BitmapDir, Error);
        auto Write = [&](const std::string& Name, const std::vector<std::uint8_t>& Bytes) {
            std::ofstream Out(std::filesystem::path(Options.BitmapDir) / Name,
                              std::ios::binary | std::ios::trunc);
            Out.write(reinterpret_cast<const char*>(Bytes.data()),
                      static_cast<std::streamsize>(Bytes.size()));
            return static_cast<bool>(Out);
        };
        for (const TButton& Button : Buttons) {
            const TPackageResource* R = FindPackageResource(Info, Button.BitmapName);
            // Buttons without a resource are skipped. Button bitmaps go through BitmapFile, while
            // the icon below is written byte for byte.
            if (R && !Write(Button.BitmapName + ".bmp", BitmapFile({R->Data, R->Data + R->Size})))
                return Fail("cannot write " + Options.BitmapDir + "/" + Button.BitmapName + ".bmp");
        }
        if (const TPackageResource* Icon = FindPackageResource(Info, "MAINICON"))
            if (!Write("MAINICON.ico", {Icon->Data, Icon->Data + Icon->Size}))
                return Fail("cannot write " + Options.BitmapDir + "/MAINICON.ico");
    }

    const TPackageVersion* V = Info.Version;
    // JSON mode ignores --preview.
    if (Options.Json) {
        std::cout << "{\n  \"file\": " << Json(File) << ",\n  \"soname\": " << Json(Soname)
                  << ",\n  \"description\": " << Json(Info.Description)
                  << ",\n  \"flags\": " << Json(FlagsText(Info.Flags))
                  << ",\n  \"requires\": " << JsonList(Requires)
                  << ",\n  \"options\": " << Info.Options;
        // The version block appears only when the package has a version record.
        if (V)
            std::cout << ",\n  \"version\": {\"fileVersion\": " << Json(VersionText(V->FileVersion))
                      << ", \"productVersion\": " << Json(VersionText(V->ProductVersion))
                      << ", \"fileDescription\": " << Json(V->FileDescription)
                      << ", \"productName\": " << Json(V->ProductName)
                      << ", \"internalName\": " << Json(V->InternalName)
                      << ", \"originalFilename\": " << Json(V->OriginalFilename)
                      << ", \"companyName\": " << Json(V->CompanyName)
                      << ", \"legalTrademarks\": " << Json(V->LegalTrademarks)
                      << ", \"language\": " << Json(Hex(V->Language, 4))
                      << ", \"codePage\": " << V->CodePage << "}";
        std::cout << ",\n  \"units\": " << JsonList(Units) << ",\n  \"page\": " << Json(Page)
                  << ",\n  \"buttons\": [";
        for (std::size_t I = 0; I < Buttons.size(); ++I) {
            const TButton& B = Buttons[I];
            std::cout << (I ? "," : "") << "\n    {\"class\": " << Json(B.ClassName)
                      << ", \"bitmap\": " << Json(B.BitmapName);
            if (B.Bitmap.Valid)
                std::cout << ", \"width\": " << B.Bitmap.Width
                          << ", \"height\": " << B.Bitmap.Height << ", \"bottomLeft\": "
                          << Json(Hex(B.Bitmap.Rgb(0, B.Bitmap.Height - 1), 6));
            std::cout << "}";
        }
        std::cout << "\n  ],\n  \"categories\": [";
        for (std::size_t I = 0; I < Categories.size(); ++I) {
            const TRegisteredCategory& C = Categories[I].Entry;
            std::cout << (I ? "," : "") << "\n    {\"class\": " << Json(C.CategoryClass->ClassName)
                      << ", \"name\": " << Json(C.Name)
                      << ", \"component\": " << Json(C.ComponentClass->ClassName)
                      << ", \"properties\": " << JsonList(C.PropertyNames)
                      << ", \"unpublished\": " << JsonList(Categories[I].Unpublished) << "}";
        }
        std::cout << "\n  ]\n}\n";
    } else {
        auto Join = [](const std::vector<std::string>& Items) {
            std::string Out;
            for (const std::string& Item : Items)
                Out += (Out.empty() ? "" : ", ") + Item;
            return Out;
        };
        std::cout << "File         " << File << "\n"
                  << "SONAME       " << (Soname.empty() ? "(none)" : Soname) << "\n"
                  << "Description  " << Info.Description << "\n"
                  << "Flags        " << FlagsText(Info.Flags) << "\n"
                  << "Requires     " << Join(Requires) << "\n"
                  << "Options      " << Info.Options << "\n";
        if (V)
            std::cout << "Version      file " << VersionText(V->FileVersion) << ", product "
                      << VersionText(V->ProductVersion) << "\n"
                      << "  FileDescription   " << V->FileDescription << "\n"
                      << "  ProductName       " << V->ProductName << "\n"
                      << "  InternalName      " << V->InternalName << "\n"
                      << "  OriginalFilename  " << V->OriginalFilename << "\n"
                      << "  CompanyName       " << V->CompanyName << "\n"
                      << "  LegalTrademarks   " << V->LegalTrademarks << "\n"
                      << "  Language          " << Hex(V->Language, 4) << ", code page "
                      << V->CodePage << "\n";
        std::cout << "Units        " << Join(Units) << "\n"
                  << "Resources    " << Join(Resources) << "\n"
                  << "\nPage \"" << Page << "\"\n";
        for (std::size_t I = 0; I < Buttons.size(); ++I) {
            const TButton& B = Buttons[I];
            char Line[200];
            // Buttons are numbered from 1 in registration order.
            if (B.Bitmap.Valid)
                std::snprintf(Line, sizeof Line, "  %zu  %-18s %-18s %d x %d, bottom left %s\n",
                              I + 1, B.ClassName.c_str(), B.BitmapName.c_str(), B.Bitmap.Width,
                              B.Bitmap.Height,
                              Hex(B.Bitmap.Rgb(0, B.Bitmap.Height - 1), 6).c_str());
            else
                std::snprintf(Line, sizeof Line, "  %zu  %-18s %-18s (no bitmap)\n", I + 1,
                              B.ClassName.c_str(), B.BitmapName.c_str());
            std::cout << Line;
        }
        std::cout << "\nCategories\n";
        for (const TCategoryRow& Row : Categories) {
            const TRegisteredCategory& C = Row.Entry;
            std::cout << "  \"" << C.Name << "\" (" << C.CategoryClass->ClassName << ") of "
                      << C.ComponentClass->ClassName << "\n    " << Join(C.PropertyNames) << "\n";
        }
        if (Options.Preview) {
            std::cout << "\n";
            for (const TButton& B : Buttons)
                Preview(std::cout, B);
        }
    }
    // Unpublished names are reported on standard error in both modes, after the listing.
    for (const TCategoryRow& Row : Categories)
        for (const std::string& Name : Row.Unpublished)
            std::cerr << "orvane-palette: category \"" << Row.Entry.Name << "\" names " << Name
                      << ", which " << Row.Entry.ComponentClass->ClassName << " does not publish\n";
    return AllPublished ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The arguments are copied into a vector for OptionValue::Take.
    const std::vector<std::string> Args(argv + 1, argv + argc);
    TOptions Options;
    for (std::size_t I = 0; I < Args.size();) {
        std::string Error;
        int Taken = OptionValue::Take(Args, I, "--inspect", Options.InspectClass, Error);
        if (Taken == 0)
            Taken = OptionValue::Take(Args, I, "--write-bitmaps", Options.BitmapDir, Error);
        if (Taken < 0)
            return Fail(Error);
        if (Taken > 0)
            continue;
        const std::string& Arg = Args[I++];
        if (Arg == "--help") {
            std::cout << PaletteUsage;
            return 0;
        }
        if (Arg == "--version") {
            std::cout << "orvane-palette (Orvane Suite) " << ORVANE_VERSION << "\n";
            return 0;
        }
        if (Arg == "--by-name")
            Options.ByName = true;
        else if (Arg == "--preview")
            Options.Preview = true;
        else if (Arg == "--json")
            Options.Json = true;
        else if (Arg.size() > 1 && Arg[0] == '-')
            return Fail("unknown option " + Arg + " (see --help)");
        else if (!Options.Library.empty())
            return Fail("one package at a time");
        else
            Options.Library = Arg;
    }
    // --by-name only changes how --inspect arranges its output, so it is refused on its own.
    if (Options.ByName && Options.InspectClass.empty())
        return Fail("--by-name goes with --inspect");
    if (Options.Library.empty())
        Options.Library = DefaultLibrary();
    // dlopen looks a bare name up on the library path; a file in the
    // current folder is meant as such.
    if (Options.Library.find('/') == std::string::npos && std::filesystem::exists(Options.Library))
        Options.Library = "./" + Options.Library;

    std::string Error;
    // On failure Error carries the loader's message.
    TPackageHandle Package = LoadPackage(Options.Library, &Error);
    if (!Package)
        return Fail("cannot load " + Options.Library + ": " + Error);
    // Only one of the two reports runs; both read the registrations that the loaded package made.
    const int Status =
        Options.InspectClass.empty() ? ShowPackage(Options, Package) : Inspect(Options);
    // The package is unloaded only after all output, because button bitmaps point into its
    // resources.
    UnloadPackage(Package);
    return Status;
}
