/*
 * Finds the capture module, loads it at most once per process, and forwards each read to its entry
 * point. A missing module, a failed load, a missing symbol or a module built against another
 * interface each become a false result with the reason in Result.Error. Candidates gives the paths
 * in order of preference. TModule walks them and stops at the first path that exists, whether or
 * not that file then loads.
 */
#include "CaptureLoader.h"

#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace CaptureLoader {

namespace {

using TReadFunction = int (*)(int, const char*, TCaptureResult*, const TCaptureListener*);

constexpr char ModuleName[] = "orvane-capture.so";

// Order of preference: the environment variable (ignored when set but empty), then the folder
// beside the running program, then the build tree, then the installation.
std::vector<std::string> Candidates() {
    std::vector<std::string> Paths;
    if (const char* Named = std::getenv("ORVANE_CAPTURE_MODULE"); Named && *Named)
        Paths.emplace_back(Named);
    char Self[PATH_MAX];
    const ssize_t Length = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
    if (Length > 0) {
        std::string Folder(Self, static_cast<size_t>(Length));
        // Cuts the program's own name, so a program at /a/bin/tool leaves /a/bin.
        Folder.erase(Folder.rfind('/'));
        Paths.push_back(Folder + "/" ORVANE_MODULE_DIR "/" + ModuleName);
    }
    Paths.emplace_back(ORVANE_MODULE_BUILD_DIR "/" + std::string(ModuleName));
    Paths.emplace_back(ORVANE_MODULE_INSTALL_DIR "/" + std::string(ModuleName));
    return Paths;
}

struct TModule {
    TReadFunction ReadCapture = nullptr;
    std::string Error;

    TModule() {
        std::string Tried;
        for (const std::string& Path : Candidates()) {
            // Only paths that do not exist are passed over. An existing file that fails to load
            // ends the search, and later candidates are not tried.
            if (::access(Path.c_str(), F_OK) != 0) {
                Tried += (Tried.empty() ? "" : ", ") + Path;
                continue;
            }
            // RTLD_NOW makes a missing dependency fail here rather than at the first call. The
            // handle stays open because ReadCapture points into the module.
            void* Handle = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!Handle) {
                Error = std::string("cannot load the capture reader: ") + ::dlerror();
                return;
            }
            ReadCapture = reinterpret_cast<TReadFunction>(::dlsym(Handle, "OrvaneCaptureRead"));
            if (!ReadCapture)
                Error = "cannot load the capture reader: " + Path + " is no capture module";
            return;
        }
        Error = "cannot load the capture reader: " + std::string(ModuleName) +
                " is not installed (looked for " + Tried + ")";
    }
};

// A failed load is remembered too, so every later read gets the same Error without trying again.
const TModule& Module() {
    // Loaded once, whichever thread reads the first capture.
    static const TModule Loaded;
    return Loaded;
}

} // namespace

bool Read(const std::string& FileName, TCaptureResult& Result, const TCaptureListener& Listener) {
    const TModule& M = Module();
    if (!M.ReadCapture) {
        Result = {};
        Result.Error = M.Error;
        return false;
    }
    // The module returns -1 for an interface mismatch, 0 when its reader failed (with Result
    // filled by it), and 1 on success.
    const int Read = M.ReadCapture(InterfaceVersion, FileName.c_str(), &Result, &Listener);
    if (Read < 0) {
        Result = {};
        Result.Error = "cannot load the capture reader: the installed module is of another build";
        return false;
    }
    return Read == 1;
}

} // namespace CaptureLoader
