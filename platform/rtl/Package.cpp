/*
 * Loads and unloads packages: LoadPackage opens the shared library, asks it for its record, and
 * runs the units' Register functions while a unique tag is set in the registry, so UnloadPackage
 * can remove exactly those entries before closing the library. TPackage is the concrete type
 * behind a handle; the caller holds it until UnloadPackage deletes it. Loads and unloads are
 * serialised by one mutex because the registering tag is process-wide.
 */
#include "Package.h"

#include "Registry.h"

#include <mutex>

#include <dlfcn.h>
#include <link.h>

class TPackage {
public:
    void* Module = nullptr;
    const TPackageInfo* Info = nullptr;
    std::string Path;
    std::string Tag;
};

namespace {

// One load or unload at a time: the registry's package tag is process-wide.
std::mutex& PackageMutex() {
    static std::mutex Mutex;
    return Mutex;
}

// The error text is optional; with a null pointer the reason is discarded.
void SetError(std::string* Error, std::string Text) {
    if (Error)
        *Error = std::move(Text);
}

// dlerror returns the pending message and clears it; null means nothing was pending.
std::string DlError(const char* Otherwise) {
    const char* Text = ::dlerror();
    return Text ? Text : Otherwise;
}

} // namespace

const TPackageResource* FindPackageResource(const TPackageInfo& Info, const std::string& Name) {
    for (std::size_t I = 0; I < Info.ResourceCount; ++I)
        if (Name == Info.Resources[I].Name)
            return &Info.Resources[I];
    return nullptr;
}

TPackageHandle LoadPackage(const std::string& Path, std::string* Error) {
    std::lock_guard Lock(PackageMutex());
    // Counted under the mutex, so each tag is unique even for one path loaded twice: "a.so" gets
    // "a.so#1", then "a.so#2".
    static unsigned long LoadCount = 0;
    ::dlerror();
    // RTLD_NOW resolves every symbol now, so an unresolved one fails here; RTLD_LOCAL keeps the
    // library's symbols from resolving those of libraries loaded later.
    void* Module = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Module) {
        SetError(Error, DlError("cannot open the library"));
        return nullptr;
    }
    auto InfoFunction = reinterpret_cast<TPackageInfoFunction>(::dlsym(Module, PackageInfoSymbol));
    const TPackageInfo* Info = InfoFunction ? InfoFunction() : nullptr;
    // A library with no such function, or one returning null, is closed again and rejected.
    if (!Info) {
        SetError(Error, Path + ": not a package (no " + PackageInfoSymbol + ")");
        ::dlclose(Module);
        return nullptr;
    }
    auto* Package = new TPackage;
    Package->Module = Module;
    Package->Info = Info;
    Package->Path = Path;
    Package->Tag = Path + "#" + std::to_string(++LoadCount);
    // The previous tag is restored afterwards, so registrations made after the load are not tagged
    // with this package.
    std::string Previous = SetRegisteringPackage(Package->Tag);
    for (std::size_t I = 0; I < Info->ContainsCount; ++I)
        if (Info->Contains[I].Register)
            Info->Contains[I].Register();
    SetRegisteringPackage(Previous);
    return Package;
}

bool UnloadPackage(TPackageHandle Package, std::string* Error) {
    if (!Package) {
        SetError(Error, "no package");
        return false;
    }
    std::lock_guard Lock(PackageMutex());
    // Entries go first, while the code they point into is still loaded.
    UnregisterPackage(Package->Tag);
    ::dlerror();
    const bool Closed = ::dlclose(Package->Module) == 0;
    if (!Closed)
        SetError(Error, DlError("cannot close the library"));
    delete Package;
    return Closed;
}

const TPackageInfo* GetPackageInfo(TPackageHandle Package) {
    return Package ? Package->Info : nullptr;
}

std::string GetPackagePath(TPackageHandle Package) {
    return Package ? Package->Path : std::string();
}

std::string GetPackageTag(TPackageHandle Package) {
    return Package ? Package->Tag : std::string();
}

std::string GetPackageFileName(TPackageHandle Package) {
    if (!Package)
        return {};
    link_map* Map = nullptr;
    // When the linker cannot report a name, the path given to LoadPackage is returned instead.
    if (::dlinfo(Package->Module, RTLD_DI_LINKMAP, &Map) != 0 || !Map || !Map->l_name)
        return Package->Path;
    return Map->l_name;
}
