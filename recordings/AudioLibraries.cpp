/*
 * Opens libsndfile and libsoxr with dlopen the first time each is asked for, and fills each
 * function table by looking up every function with dlsym. Sndfile() and Soxr() each build their
 * table once, in a function-local static, so later calls give the same table or repeat the same
 * stored failure without trying the load again.
 */
#include "AudioLibraries.h"

#include <dlfcn.h>
#include <initializer_list>
#include <utility>

namespace AudioLibraries {

namespace {

// Looks up each name into its slot; false with the reason when the library
// or one of its functions is missing.
bool Load(const char* Library, std::initializer_list<std::pair<void**, const char*>> Slots,
          std::string& Error) {
    // RTLD_NOW resolves every symbol when the library opens, so an unresolved dependency fails
    // here and not at a first call. RTLD_LOCAL keeps the library's symbols out of the global
    // namespace.
    void* Handle = ::dlopen(Library, RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        Error = std::string("cannot load ") + Library + ": " + ::dlerror();
        return false;
    }
    for (const auto& [Slot, Name] : Slots) {
        *Slot = ::dlsym(Handle, Name);
        // The first missing name stops the loop, so Error names only that one.
        if (!*Slot) {
            Error = std::string(Library) + " has no " + Name;
            return false;
        }
    }
    return true;
}

// Gives the address of a function-pointer field as void**, so that Load can store dlsym's result
// straight into the field.
template <typename TFunction> void** Slot(TFunction& Function) {
    return reinterpret_cast<void**>(&Function);
}

struct TLoadedSndfile {
    TSndfile Table{};
    bool Loaded = false;
    std::string Error;
    TLoadedSndfile() {
        Loaded = Load(ORVANE_SNDFILE_SONAME,
                      {{Slot(Table.OpenFd), "sf_open_fd"},
                       {Slot(Table.OpenVirtual), "sf_open_virtual"},
                       {Slot(Table.Close), "sf_close"},
                       {Slot(Table.ReadfFloat), "sf_readf_float"},
                       {Slot(Table.Error), "sf_error"},
                       {Slot(Table.StrError), "sf_strerror"},
                       {Slot(Table.Command), "sf_command"}},
                      Error);
    }
};

struct TLoadedSoxr {
    TSoxr Table{};
    bool Loaded = false;
    std::string Error;
    TLoadedSoxr() {
        Loaded = Load(ORVANE_SOXR_SONAME,
                      {{Slot(Table.Create), "soxr_create"},
                       {Slot(Table.Process), "soxr_process"},
                       {Slot(Table.Delete), "soxr_delete"},
                       {Slot(Table.IoSpec), "soxr_io_spec"},
                       {Slot(Table.QualitySpec), "soxr_quality_spec"}},
                      Error);
    }
};

} // namespace

const TSndfile* Sndfile(std::string& Error) {
    // Loaded once, whichever thread opens the first recording that needs it.
    static const TLoadedSndfile Library;
    // Error is written only on failure, so text a caller already holds survives a successful call.
    if (!Library.Loaded)
        Error = Library.Error;
    return Library.Loaded ? &Library.Table : nullptr;
}

const TSoxr* Soxr(std::string& Error) {
    // Same pattern as Sndfile: one load per run, with its outcome kept.
    static const TLoadedSoxr Library;
    if (!Library.Loaded)
        Error = Library.Error;
    return Library.Loaded ? &Library.Table : nullptr;
}

} // namespace AudioLibraries
