// Encodes the package's pictures at build time: reads each text picture and
// writes its encoded bytes, with the resource table, as C++ to be included
// by the package's main unit. Constant data only, so loading the package
// runs no initialiser.
//
// Usage: orvane_art2res OUTPUT KIND:NAME=PICTURE...
//   KIND bmp: a 24-bit device-independent bitmap; ico: a 16-colour icon.
#include "ArtImage.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvane_art2res OUTPUT KIND:NAME=PICTURE...\n");
        return 2;
    }
    std::ostringstream Arrays;
    std::ostringstream Table;
    for (int I = 2; I < argc; ++I) {
        const std::string Spec = argv[I];
        const auto Colon = Spec.find(':');
        const auto Equals = Spec.find('=');
        if (Colon == std::string::npos || Equals == std::string::npos || Equals < Colon) {
            std::fprintf(stderr, "orvane_art2res: '%s' is not KIND:NAME=PICTURE\n", Spec.c_str());
            return 2;
        }
        const std::string Kind = Spec.substr(0, Colon);
        const std::string Name = Spec.substr(Colon + 1, Equals - Colon - 1);
        const std::string Path = Spec.substr(Equals + 1);
        std::ifstream File(Path, std::ios::binary);
        std::stringstream Text;
        Text << File.rdbuf();
        TArtImage Image;
        std::string Error;
        if (!File || !ParseArt(Text.str(), Image, Error)) {
            std::fprintf(stderr, "orvane_art2res: %s: %s\n", Path.c_str(),
                         File ? Error.c_str() : "cannot be read");
            return 1;
        }
        const std::vector<std::uint8_t> Bytes = Kind == "bmp"   ? EncodeBitmap24(Image)
                                                : Kind == "ico" ? EncodeIcon16(Image)
                                                                : std::vector<std::uint8_t>();
        if (Bytes.empty()) {
            std::fprintf(stderr, "orvane_art2res: %s cannot be encoded as %s\n", Path.c_str(),
                         Kind.c_str());
            return 1;
        }
        Arrays << "const unsigned char Resource" << Name << "[" << Bytes.size() << "] = {";
        for (std::size_t B = 0; B < Bytes.size(); ++B)
            Arrays << (B % 16 ? " " : "\n    ") << static_cast<unsigned>(Bytes[B]) << ",";
        Arrays << "\n};\n\n";
        Table << "    {\"" << Name << "\", Resource" << Name << ", sizeof Resource" << Name
              << "},\n";
    }
    std::ofstream Out(argv[1], std::ios::binary | std::ios::trunc);
    Out << "// Made by orvane_art2res from the package's text pictures; not edited by hand.\n\n"
        << Arrays.str() << "constexpr TPackageResource PackageResources[] = {\n"
        << Table.str() << "};\n";
    Out.close();
    if (!Out) {
        std::fprintf(stderr, "orvane_art2res: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
