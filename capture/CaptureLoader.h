// CaptureLoader: reading a packet capture through the capture module
// (orvane-capture.so, see CaptureModule.cpp), loaded on first use, so that
// a program links none of the capture's libraries and loads them only when
// a capture is read.
//
// The module is looked for where ORVANE_CAPTURE_MODULE names it, else in
// the suite's module folder beside the running program's (bin/../lib/
// orvane-suite, in the build tree as installed), else where the build tree
// and the installation put it (for the Python module and the tests, which
// run from other folders).
#pragma once

#include "CaptureReader.h"
#include "CaptureResult.h"

#include <string>

namespace CaptureLoader {

// Changed whenever TCaptureResult or TCaptureListener change shape, so that
// a module of another build is refused instead of misread.
constexpr int InterfaceVersion = 1;

// As TCaptureReader::Read. When the module cannot be loaded, false with the
// reason in Result.Error.
bool Read(const std::string& FileName, TCaptureResult& Result,
          const TCaptureListener& Listener = {});

} // namespace CaptureLoader
