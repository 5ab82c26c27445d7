// TStreamDecoder: the single-file detector's run over samples that arrive
// chunk by chunk (a live line, a recording read in pieces). It holds what it
// was fed and steps the detector only when the buffer a whole recording
// would hand out at that position is complete, so any chunking gives the
// digits and times of decoding the whole at once.
#pragma once

#include "DetectLogic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TStreamDecoder {
public:
    TStreamDecoder(bool Wide, bool Pulse, TPulseCode Code = pcStandard);
    ~TStreamDecoder();

    // Appends 8000 Hz mono samples and runs the detector as far as they
    // allow. False once the stream has been finished.
    bool Feed(const short* Samples, std::int64_t Count);
    // The end of the stream: decodes what is left.
    void Finish();
    bool IsFinished() const { return FFinished; }

    // Every digit reported so far, in order.
    const std::vector<TDetectLogic::TDetectedDigit>& GetDigits() const {
        return FLogic->GetDigits();
    }

private:
    void Run(bool Final);

    std::unique_ptr<TDetectLogic> FLogic;
    std::vector<short> FHeld;    // the stream from FHeldFirst on
    std::int64_t FHeldFirst = 0; // stream position of FHeld[0]
    bool FFinished = false;
};
