// The detector asks for its buffers at its current position, and a whole
// recording hands out SampleBufferBytes / 2 samples there (fewer only at the
// end). A step is therefore run only when that many samples are held from
// the current position on, or at the end; samples before the position are
// never asked for again and are let go.
#include "StreamDecoder.h"

#include <algorithm>

namespace {
constexpr int BufferSamples = TDetectLogic::SampleBufferBytes / 2;
}

TStreamDecoder::TStreamDecoder(bool Wide, bool Pulse, TPulseCode Code)
    : FLogic(std::make_unique<TDetectLogic>(
          nullptr, [](const std::string&) {}, nullptr)) {
    FLogic->DigitDetector1->SetIgnorePulseDigits(!Pulse);
    FLogic->DigitDetector1->SetPulseCode(Code);
    FLogic->DigitDetector1->SetReception(Wide ? rcWide : rcClassic);
    FLogic->DigitDetector1->SetBlocking(true);
    FLogic->GetReader().OpenSamples(nullptr, 0);
    std::string Reason;
    FLogic->Start("<stream>", Reason);
}

TStreamDecoder::~TStreamDecoder() = default;

bool TStreamDecoder::Feed(const short* Samples, std::int64_t Count) {
    if (FFinished)
        return false;
    if (Count > 0)
        FHeld.insert(FHeld.end(), Samples, Samples + Count);
    Run(false);
    return true;
}

void TStreamDecoder::Finish() {
    if (FFinished)
        return;
    Run(true);
    FFinished = true;
}

void TStreamDecoder::Run(bool Final) {
    TDigitDetector* Detector = FLogic->DigitDetector1;
    TRecordingReader& Reader = FLogic->GetReader();
    while (FLogic->IsDetecting()) {
        const std::int64_t Position = Detector->GetCurrentPosition();
        // Let go of what lies behind the detector, in large steps.
        const std::int64_t Behind = std::clamp<std::int64_t>(
            Position - FHeldFirst, 0, static_cast<std::int64_t>(FHeld.size()));
        if (Behind >= BufferSamples) {
            FHeld.erase(FHeld.begin(), FHeld.begin() + Behind);
            FHeldFirst += Behind;
        }
        Reader.SetSampleWindow(FHeld.data(), FHeldFirst, static_cast<std::int64_t>(FHeld.size()));
        const std::int64_t Ahead = FHeldFirst + static_cast<std::int64_t>(FHeld.size()) - Position;
        if (!Final && Ahead < BufferSamples)
            return;
        if (!Detector->ContinueDetect())
            return;
    }
}
