/*
 * Records from an input device and feeds the samples to a digit detector while recording goes on.
 * Start opens the device, pushes every record buffer to it and begins detection. Pump, called in a
 * loop on the caller's thread, pops filled buffers into FStore and pushes them back to the device.
 * The detector's supply handler waits on FArrived until enough samples are held, then copies one
 * chunk from FStore into FSupply. Stop sets FStopping so the handler hands out what is left;
 * DetectionEnd then closes the device, writes the closing lines and clears FDetecting.
 */
#include "LiveDecode.h"

#include "mm/VirtualWaveDevice.h"
#include "rtl/Thread.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

TLiveDecode::TLiveDecode(TComponent* AOwner, TLineSink AddLine)
    : TComponent(AOwner), FAddLine(std::move(AddLine)) {
    // FSupply holds one chunk. The supply handler copies at most ChunkSamples into it, so it never
    // has to grow.
    FSupply.resize(TDigitDetector::ChunkSamples);
    // 16 buffers of 1600 bytes each hold 800 16-bit samples, so 12,800 samples (1.6 s at 8000 Hz)
    // can be in flight.
    FRecordBuffers.assign(RecordBufferCount, std::vector<char>(RecordBufferBytes));
    WaveDevice1 = new TWaveDevice(this);
    WaveDevice1->SetName("WaveDevice1");
    DigitDetector1 = new TDigitDetector(this);
    DigitDetector1->SetName("DigitDetector1");
    DigitDetector1->SetBlocking(false);
    DigitDetector1->BindEvents(this, &TLiveDecode::DigitDetector1DigitDetected,
                               &TLiveDecode::DigitDetector1DoSupplyBuffer,
                               &TLiveDecode::DigitDetector1DetectionEnd);
}

TLiveDecode::~TLiveDecode() {
    Stop(); // a supply call waiting for samples returns at once
    delete DigitDetector1;
    DigitDetector1 = nullptr;
    CloseDevice();
    delete WaveDevice1;
}

int TLiveDecode::FindInputDevice(const std::string& IdOrName) {
    // A text of digits only is taken as an id and checked against the device count, so "3" with
    // two devices gives -1. An empty text is not an id.
    if (!IdOrName.empty() && std::all_of(IdOrName.begin(), IdOrName.end(),
                                         [](char C) { return C >= '0' && C <= '9'; })) {
        const int Id = std::atoi(IdOrName.c_str());
        return Id < static_cast<int>(waveInGetNumDevs()) ? Id : -1;
    }
    const int Count = static_cast<int>(waveInGetNumDevs());
    for (int Id = 0; Id < Count; ++Id) {
        const std::string Name = GetWaveInDeviceLongName(Id);
        // A device matches by its full name, or by that name with "ALSA " in front.
        if (Name == IdOrName || Name == "ALSA " + IdOrName)
            return Id;
    }
    // With no match, a non-empty name is handed to AddAlsaWaveDevice and its result is returned.
    return IdOrName.empty() ? -1 : AddAlsaWaveDevice(true, IdOrName);
}

bool TLiveDecode::Start(int DeviceId, std::string& Reason) {
    WaveDevice1->SetWaveInDeviceID(DeviceId);
    // The id is read back, so an id the component does not take is caught here.
    if (WaveDevice1->GetWaveInDeviceID() != DeviceId) {
        Reason = "no input device " + std::to_string(DeviceId);
        return false;
    }
    WaveDevice1->SetWaveInChannels(1);
    WaveDevice1->SetWaveInNotificationMethod(nmEvent);
    std::string DeviceError;
    // The handler writes to a local, so every path that returns after this clears the handler
    // again.
    WaveDevice1->SetOnWaveInError(
        [&DeviceError](TComponent*, char* Text, int) { DeviceError = Text; });
    WaveDevice1->SetWaveInActive(true);
    if (!WaveDevice1->GetWaveInActive()) {
        Reason = DeviceError.empty() ? "it does not record 8000 Hz mono 16-bit" : DeviceError;
        WaveDevice1->SetOnWaveInError(nullptr);
        return false;
    }
    // All buffers go to the device before it starts, so it has room to record from the first
    // sample.
    for (auto& Buffer : FRecordBuffers)
        WaveDevice1->WaveInPush(Buffer.data(), RecordBufferBytes, 0);
    if (!WaveDevice1->WaveInStart()) {
        Reason = DeviceError.empty() ? "it does not start" : DeviceError;
        WaveDevice1->SetOnWaveInError(nullptr);
        // The device is already active here, so it is closed before failing.
        CloseDevice();
        return false;
    }
    WaveDevice1->SetOnWaveInError(nullptr);
    FDetecting = true;
    // The begin line is written before detection starts, so it comes before any digit line.
    FAddLine(TDetectLogic::BeginLine);
    DigitDetector1->BeginDetect(0, 0, true, true, true);
    return true;
}

void TLiveDecode::Pump(int TimeoutMs) {
    if (!WaveDevice1->GetWaveInActive())
        return;
    // Reset the component's event first, then pop until a pop fails: a
    // buffer finished meanwhile signals the event again, so the wait below
    // neither misses it nor spins.
    ResetEvent(reinterpret_cast<HANDLE>(WaveDevice1->GetWaveInCallBack()));
    void* Buffer;
    int Size, Length, Position, Tag;
    bool Arrived = false;
    while (WaveDevice1->WaveInPop(Buffer, Size, Length, Position, Tag)) {
        // Length counts bytes, at two per sample. With a limit of 1000, 800 already recorded and a
        // full 1600-byte buffer, Samples becomes min(800, 200) = 200.
        std::int64_t Samples = Length / 2;
        {
            std::lock_guard Lock(FStoreMutex);
            if (FSampleLimit > 0)
                Samples = std::min(Samples, FSampleLimit - FRecorded);
            // After Stop, or at the limit, the samples are dropped. The buffer is still pushed
            // back below, so the device keeps its whole ring.
            if (!FStopping && Samples > 0) {
                const short* From = static_cast<const short*>(Buffer);
                FStore.insert(FStore.end(), From, From + Samples);
                FRecorded += Samples;
                Arrived = true;
            }
        }
        WaveDevice1->WaveInPush(Buffer, Size, Tag);
    }
    // One notify is sent after the whole batch, outside the lock.
    if (Arrived)
        FArrived.notify_all();
    if (FSampleLimit > 0 && FRecorded >= FSampleLimit)
        Stop();
    // The wait returns early when the device finishes a buffer, and otherwise after TimeoutMs.
    WaveDevice1->WaveInWaitForNotify(TimeoutMs);
}

void TLiveDecode::Stop() {
    {
        std::lock_guard Lock(FStoreMutex);
        // The flag is set under the lock, so the supply handler's wait cannot miss it between its
        // check and its sleep.
        FStopping = true;
    }
    FArrived.notify_all();
}

// Worker thread. Waits until the detector can work on a buffer (a non-last
// one must hold at least MinSupplySamples) or the run is stopping; hands out
// a copy, so the store may grow meanwhile.
void TLiveDecode::DigitDetector1DoSupplyBuffer(TComponent*, short*& Buffer, int& Length,
                                               bool& IsLastBuffer, int Position) {
    std::unique_lock Lock(FStoreMutex);
    auto Available = [&] {
        // This counts the samples held from Position to the end of the store. It is negative while
        // the store has not yet reached Position.
        return FStoreStart + static_cast<std::int64_t>(FStore.size()) - Position;
    };
    FArrived.wait(Lock,
                  [&] { return FStopping || Available() >= TDigitDetector::MinSupplySamples; });
    // Samples before the asked position are never asked for again.
    const std::int64_t Drop = std::clamp<std::int64_t>(Position - FStoreStart, 0, FStore.size());
    // With FStoreStart 1000, 3000 samples held and Position 1800, 800 samples are erased and
    // FStoreStart becomes 1800, so Offset below is 0.
    FStore.erase(FStore.begin(), FStore.begin() + Drop);
    FStoreStart += Drop;
    const std::int64_t Left = std::max<std::int64_t>(0, Available());
    // At most one chunk is handed out per call; anything more stays for the next call.
    const std::int64_t Count = std::min<std::int64_t>(Left, TDigitDetector::ChunkSamples);
    const std::int64_t Offset = Position - FStoreStart;
    std::copy(FStore.begin() + Offset, FStore.begin() + Offset + Count, FSupply.begin());
    Buffer = FSupply.data();
    Length = static_cast<int>(Count);
    // The chunk is last only when stopping and it takes all that is left. With 500 left and a
    // larger ChunkSamples it is last; with more than a chunk left, the next call goes on.
    IsLastBuffer = FStopping && Count == Left;
}

void TLiveDecode::DigitDetector1DigitDetected(TComponent*, char Digit, unsigned TimeTicks,
                                              bool IsDTMF) {
    FAddLine(TDetectLogic::DigitLine(Digit, TimeTicks, IsDTMF));
    FDialedNumber += Digit;
}

void TLiveDecode::DigitDetector1DetectionEnd(TObject*) {
    // The device is closed first, so Pump returns at once from then on.
    CloseDevice();
    FAddLine(TDetectLogic::EndLine);
    FAddLine(TDetectLogic::NumberLinePrefix + FDialedNumber);
    // Clearing this flag ends RunLiveDecode's loop.
    FDetecting = false;
}

void TLiveDecode::CloseDevice() {
    // This runs both from DetectionEnd and from the destructor; the active check makes a second
    // call do nothing.
    if (!WaveDevice1->GetWaveInActive())
        return;
    WaveDevice1->WaveInReset();
    void* Buffer;
    int Size, Length, Position, Tag;
    // After the reset, every buffer still queued is popped and discarded before the queue is
    // cleared.
    while (WaveDevice1->WaveInPop(Buffer, Size, Length, Position, Tag)) {
    }
    WaveDevice1->WaveInClear();
    WaveDevice1->SetWaveInActive(false);
}

namespace {

// This is the only state the signal handler touches, and the pump loop polls it.
volatile std::sig_atomic_t Interrupted = 0;

extern "C" void OnInterrupt(int) {
    Interrupted = 1;
}

} // namespace

int RunLiveDecode(const std::string& Device, TReception Reception) {
    const int Id = TLiveDecode::FindInputDevice(Device);
    TLiveDecode Live(nullptr, [](const std::string& Line) {
        std::fputs(Line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    Live.DigitDetector1->SetReception(Reception);
    // The reason is preset for an unknown device; Start replaces it when it fails.
    std::string Reason = "no input device \"" + Device + "\"";
    if (Id < 0 || !Live.Start(Id, Reason)) {
        std::cerr << TLiveDecode::OpenFailedMessage << " " << Reason << "\n";
        return 2;
    }
    // Handlers are installed only once recording runs, and they are reset to the default after the
    // run.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    while (Live.IsDetecting()) {
        // The 20 ms bound on each wait lets an interrupt be seen soon after it arrives.
        Live.Pump(20);
        CheckSynchronize(0);
        // An interrupt does not quit at once: Stop lets the detector finish what was recorded, and
        // the loop ends when detection ends.
        if (Interrupted)
            Live.Stop();
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return 0;
}
