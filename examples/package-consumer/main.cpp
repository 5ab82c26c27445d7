// A program of one's own on the installed OrvaneSuite package: decodes a raw
// recording (16-bit signed little-endian mono, 8000 samples a second) with
// TDigitDetector in blocking mode and prints the digits dialled.
//
// Usage: package-consumer FILE.raw
#include "DigitDetector.h"

#include "Orvanesuite.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: package-consumer FILE.raw\n";
        return 2;
    }
    std::ifstream File(argv[1], std::ios::binary);
    std::vector<char> Bytes((std::istreambuf_iterator<char>(File)),
                            std::istreambuf_iterator<char>());
    if (!File.eof() && !File) {
        std::cerr << "package-consumer: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::vector<short> Samples(Bytes.size() / 2);
    for (std::size_t I = 0; I < Samples.size(); ++I)
        Samples[I] = static_cast<short>(static_cast<unsigned char>(Bytes[2 * I]) |
                                        static_cast<unsigned char>(Bytes[2 * I + 1]) << 8);

    std::printf("%s, %s\n", OrvanePackageInfo()->Description,
                OrvanePackageInfo()->Version->ProductName);

    TDigitDetector Detector(nullptr); // blocking by default: this thread drives it
    std::string Number;
    bool Ended = false;
    Detector.SetDoSupplyBuffer(
        [&](TComponent*, short*& Buffer, int& Length, bool& IsLast, int Position) {
            // The whole recording at once; the detector takes what it can and
            // asks again from where it stopped.
            const int Count = static_cast<int>(Samples.size());
            Position = std::min(std::max(Position, 0), Count);
            Buffer = Samples.data() + Position;
            Length = Count - Position;
            IsLast = true;
        });
    Detector.SetOnDigitDetected([&](TComponent*, char Digit, unsigned TimeTicks, bool IsDTMF) {
        std::printf("%c at %u ms (%s)\n", Digit, TimeTicks, IsDTMF ? "tone" : "pulse");
        Number += Digit;
    });
    Detector.SetOnDetectionEnd([&](TObject*) { Ended = true; });

    if (!Detector.BeginDetect(0, 0, true, true, true)) {
        std::cerr << "package-consumer: the detector refused to start\n";
        return 1;
    }
    while (!Ended && Detector.ContinueDetect()) {
    }
    std::printf("Dialled: %s\n", Number.c_str());
    return 0;
}
