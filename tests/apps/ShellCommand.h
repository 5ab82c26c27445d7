// Runs a shell command line for the program tests and collects what it
// wrote to standard output and standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace ShellCommand {

// Scratch names the two files the output passes through (Scratch.out,
// Scratch.err), removed again. Returns the exit status, -1 when the command
// did not exit normally.
inline int Run(const std::string& CommandLine, const std::string& Scratch, std::string& Out,
               std::string& Err) {
    std::string OutFile = Scratch + ".out", ErrFile = Scratch + ".err";
    int Raw = std::system((CommandLine + " >" + OutFile + " 2>" + ErrFile).c_str());
    std::ifstream O(OutFile), E(ErrFile);
    Out.assign((std::istreambuf_iterator<char>(O)), {});
    Err.assign((std::istreambuf_iterator<char>(E)), {});
    std::remove(OutFile.c_str());
    std::remove(ErrFile.c_str());
    return WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
}

} // namespace ShellCommand
