// AudioLibraries: libsndfile and libsoxr, loaded the first time a recording
// needs them. A raw recording at 8000 Hz, the commonest input, needs
// neither, and libsndfile brings its codecs' libraries (FLAC, Vorbis, Opus,
// MPEG) with it: loading them at every program start cost about a
// millisecond of each run.
//
// Each table holds the library's functions the reader calls, by the
// library's own names and types; Sndfile() and Soxr() give it, or nullptr
// with the reason in Error when the library cannot be loaded.
#pragma once

#include <sndfile.h>
#include <soxr.h>

#include <string>

namespace AudioLibraries {

struct TSndfile {
    decltype(&sf_open_fd) OpenFd;
    decltype(&sf_open_virtual) OpenVirtual;
    decltype(&sf_close) Close;
    decltype(&sf_readf_float) ReadfFloat;
    decltype(&sf_error) Error;
    decltype(&sf_strerror) StrError;
    decltype(&sf_command) Command;
};

struct TSoxr {
    decltype(&soxr_create) Create;
    decltype(&soxr_process) Process;
    decltype(&soxr_delete) Delete;
    decltype(&soxr_io_spec) IoSpec;
    decltype(&soxr_quality_spec) QualitySpec;
};

const TSndfile* Sndfile(std::string& Error);
const TSoxr* Soxr(std::string& Error);

} // namespace AudioLibraries
