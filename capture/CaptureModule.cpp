// The capture reader as a module of its own, loaded by CaptureLoader the
// first time a capture is read: libpcap, GNU oSIP and above all libavcodec,
// which brings some ninety libraries with it, then load only into a process
// that reads a capture, and a recording starts as fast as it did before
// captures were read at all.
#include "CaptureLoader.h"
#include "CaptureReader.h"

extern "C" __attribute__((visibility("default"))) int
OrvaneCaptureRead(int InterfaceVersion, const char* FileName, TCaptureResult* Result,
                  const TCaptureListener* Listener) {
    if (InterfaceVersion != CaptureLoader::InterfaceVersion)
        return -1;
    return TCaptureReader().Read(FileName, *Result, *Listener) ? 1 : 0;
}
