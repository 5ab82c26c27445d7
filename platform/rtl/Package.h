// Packages: shared libraries of components that a program or a designer
// loads at run time.
//
// A package exports one function, OrvanePackageInfo, that returns its
// package record: its description, flags, the runtime it requires, the units
// it contains with their Register functions, its options, its version record
// and its resources by name. The record is constant data: a package's static
// initialisers do no work, and nothing in it depends on Register having run.
//
// LoadPackage opens the library and calls each contained unit's Register in
// the record's order, with every registry entry tagged with the package;
// UnloadPackage removes those entries, then closes the library, so that no
// entry outlives the code it points into. Components created through a
// package's class references are its code too: destroy them before
// unloading it. Both refuse silently (null, false) and say why through the
// optional error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum TPackageFlag : std::uint32_t {
    pfNeverBuild = 0x01, // never rebuilt implicitly
    pfDesignOnly = 0x02, // for the designer only
    pfRunOnly = 0x04,    // for programs only
    pfPackageModule = 0x40000000u,
};

struct TPackageUnit {
    const char* Name;
    // Null for a unit that registers nothing (the package's main unit).
    void (*Register)();
};

struct TPackageVersion {
    std::uint16_t FileVersion[4];
    std::uint16_t ProductVersion[4];
    const char* FileDescription;
    const char* ProductName;
    const char* InternalName;
    const char* OriginalFilename;
    const char* CompanyName;
    const char* LegalTrademarks;
    std::uint16_t Language; // 0x0409: US English
    std::uint16_t CodePage; // 1252
};

struct TPackageResource {
    const char* Name;
    const unsigned char* Data;
    std::size_t Size;
};

struct TPackageInfo {
    const char* Description;
    std::uint32_t Flags;
    const char* const* Requires;
    std::size_t RequiresCount;
    const TPackageUnit* Contains;
    std::size_t ContainsCount;
    std::uint32_t Options;
    const TPackageVersion* Version;
    const TPackageResource* Resources;
    std::size_t ResourceCount;
};

// The name of the function every package exports.
inline constexpr const char* PackageInfoSymbol = "OrvanePackageInfo";
using TPackageInfoFunction = const TPackageInfo* (*)();

// The resource of this name, or null.
const TPackageResource* FindPackageResource(const TPackageInfo& Info, const std::string& Name);

class TPackage;
using TPackageHandle = TPackage*;

// Opens the library at Path (as dlopen finds it) and registers its units.
// Null when the library cannot be opened or is no package; Error then says
// why.
TPackageHandle LoadPackage(const std::string& Path, std::string* Error = nullptr);
// Removes the package's registry entries and closes the library. False for
// a null handle or when the library cannot be closed (entries are removed
// and the handle freed either way).
bool UnloadPackage(TPackageHandle Package, std::string* Error = nullptr);

const TPackageInfo* GetPackageInfo(TPackageHandle Package);
// The path the package was loaded from, and the tag of its registry entries.
std::string GetPackagePath(TPackageHandle Package);
std::string GetPackageTag(TPackageHandle Package);
// The file the dynamic linker actually opened, as it reports it.
std::string GetPackageFileName(TPackageHandle Package);
