// The package record of OrvaneSuite. Everything here is constant data,
// initialised before any code runs: loading the package does no work of
// its own, and loading or unloading it any number of times is harmless.
#include "Orvanesuite.h"

#include "DigitDetector.h"
#include "MultimediaTimer.h"
#include "SortedStringGrid.h"
#include "WaveDevice.h"

namespace {

// The palette bitmaps (TDIGITDETECTOR …) and the main icon, encoded from
// the pictures in package/bitmaps when the package is built.
#include "PackageResources.inc"

constexpr const char* Requires[] = {"OrvaneRtl"};

// The main unit registers nothing itself.
constexpr TPackageUnit Contains[] = {
    {"Orvanesuite", nullptr},
    {"Digitdetector", &Digitdetector::Register},
    {"Multimediatimer", &Multimediatimer::Register},
    {"Sortedstringgrid", &Sortedstringgrid::Register},
    {"Wavedevice", &Wavedevice::Register},
};

constexpr TPackageVersion Version = {
    {1, 0, 1, 1},
    {1, 0, 1, 1},
    "Orvane Suite",
    "Orvane Suite 1.0.1.1",
    "OrvaneSuite",
    "OrvaneSuite",
    "",
    "",
    0x0409,
    1252,
};

// Serves the designer and programs alike: neither design-only nor run-only.
constexpr TPackageInfo Info = {
    "Orvane Suite",
    pfPackageModule | pfNeverBuild,
    Requires,
    std::size(Requires),
    Contains,
    std::size(Contains),
    48,
    &Version,
    PackageResources,
    std::size(PackageResources),
};

} // namespace

extern "C" const TPackageInfo* OrvanePackageInfo() {
    return &Info;
}
