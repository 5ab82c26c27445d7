// Starting a program's window part. Each program's own executable is a
// small launcher without Qt: it answers --help, --version and --cli itself,
// so a command-line run loads no Qt library, and replaces itself with the
// window part (an executable linked with Qt Widgets, installed beside the
// program under libexec) only when a window is wanted. The window part gets
// the same arguments, argv[0] included, so Qt names the application as
// before.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace WindowPart {

// The window part's file: ORVANE_WINDOW_DIR (relative to the folder of the
// running executable) and its name.
inline std::string PathOf(const char* WindowProgram) {
    char Self[PATH_MAX];
    ssize_t Length = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
    std::string Folder = ".";
    if (Length > 0) {
        Folder.assign(Self, static_cast<size_t>(Length));
        Folder.erase(Folder.rfind('/'));
    }
    return Folder + "/" ORVANE_WINDOW_DIR "/" + WindowProgram;
}

// Replaces this process with the window part; returns only when that
// fails, with the exit status after telling why on standard error.
inline int Start(const char* Program, const char* WindowProgram, char** argv) {
    const std::string Path = PathOf(WindowProgram);
    ::execv(Path.c_str(), argv);
    std::fprintf(stderr, "%s: cannot start the window (%s): %s\n", Program, Path.c_str(),
                 std::strerror(errno));
    return 2;
}

// The same with the arguments the launcher has put in order (Args without
// the program's name, which stays argv[0]'s).
inline int Start(const char* Program, const char* WindowProgram, char** argv,
                 const std::vector<std::string>& Args) {
    std::vector<char*> Arguments{argv[0]};
    for (const std::string& Arg : Args)
        Arguments.push_back(const_cast<char*>(Arg.c_str()));
    Arguments.push_back(nullptr);
    return Start(Program, WindowProgram, Arguments.data());
}

} // namespace WindowPart
