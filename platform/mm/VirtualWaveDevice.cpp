// Virtual wave devices: inputs that record from a function or a raw file,
// outputs that play into memory or a file, paced by the real clock, as fast
// as buffers come, or by a test's steps.
#include "WaveEndpoint.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// Real-clock pacing on absolute deadlines: the n-th byte of a run is due at
// run start + n / bytes per second, so sleeping late never accumulates.
class TPacer {
public:
    TPacer(TWavePacing Pacing, DWORD BytesPerSecond)
        : FPacing(Pacing), FBytesPerSecond(BytesPerSecond) {}
    // Starts a new run with deadlines counted from now. Without it, time spent stopped would leave
    // past deadlines, and the next buffers would move without sleeping.
    void Restart() {
        FStart = TClock::now();
        FBytes = 0;
    }
    // Counts the bytes first, then sleeps until the end of this chunk's time. At 176400 bytes per
    // second, a total of 17640 bytes is due 100000 µs after the start. A zero rate would divide by
    // zero, so then it does not sleep.
    void Wait(std::size_t Bytes) {
        FBytes += Bytes;
        if (FPacing != TWavePacing::RealTime || FBytesPerSecond == 0)
            return;
        std::this_thread::sleep_until(
            FStart + std::chrono::microseconds(FBytes * 1000000 / FBytesPerSecond));
    }

private:
    TWavePacing FPacing;
    DWORD FBytesPerSecond;
    TClock::time_point FStart = TClock::now();
    std::uint64_t FBytes = 0;
};

class TSourceStream : public TWaveBackendStream {
public:
    TSourceStream(TWaveSource Source, TPacer Pacer) : FSource(std::move(Source)), FPacer(Pacer) {}
    // Reports the full count whatever the source returned. With no source, the data is left as the
    // caller passed it.
    std::size_t Transfer(BYTE* Data, std::size_t Bytes) override {
        FPacer.Wait(Bytes);
        if (FSource)
            FSource(Data, Bytes);
        return Bytes;
    }
    void Restart() override { FPacer.Restart(); }

private:
    TWaveSource FSource;
    TPacer FPacer;
};

class TSinkStream : public TWaveBackendStream {
public:
    TSinkStream(TWaveEndpoint* Endpoint, std::FILE* File, TPacer Pacer)
        : FEndpoint(Endpoint), FFile(File), FPacer(Pacer) {}
    // The stream owns the output file, so destroying the stream closes it, and the next open
    // appends through a new one.
    ~TSinkStream() override {
        if (FFile)
            std::fclose(FFile);
    }
    std::size_t Transfer(BYTE* Data, std::size_t Bytes) override {
        FPacer.Wait(Bytes);
        // Flushing after each write lets the file hold what has played so far while the handle is
        // still open.
        if (FFile) {
            std::fwrite(Data, 1, Bytes, FFile);
            std::fflush(FFile);
        } else {
            // GetPlayed and ClearPlayed reach FPlayed from other threads, hence the endpoint's
            // mutex.
            std::lock_guard Lock(FEndpoint->FPlayedMutex);
            FEndpoint->FPlayed.insert(FEndpoint->FPlayed.end(), Data, Data + Bytes);
        }
        return Bytes;
    }
    void Restart() override { FPacer.Restart(); }

private:
    TWaveEndpoint* FEndpoint;
    std::FILE* FFile;
    TPacer FPacer;
};

class TVirtualEndpoint : public TWaveEndpoint {
public:
    TWaveSource FSource;
    std::string FPath;

    MMRESULT Open(const WAVEFORMATEX& Format,
                  std::unique_ptr<TWaveBackendStream>& Stream) override {
        // The pacer runs at the opened format's average byte rate.
        TPacer Pacer(FPacing, Format.nAvgBytesPerSec);
        if (FInput) {
            TWaveSource Source = FSource;
            if (!FPath.empty()) {
                // Reopened at each open so recording starts from the file's first byte. The
                // shared_ptr lets the copyable std::function hold the file and closes it when the
                // last copy of the source is gone.
                std::shared_ptr<std::FILE> File(std::fopen(FPath.c_str(), "rb"), [](std::FILE* F) {
                    if (F)
                        std::fclose(F);
                });
                // A file that cannot be opened fails the open with MMSYSERR_NODRIVER and leaves
                // Stream unset.
                if (!File)
                    return MMSYSERR_NODRIVER;
                Source = [File](void* Data, std::size_t Bytes) {
                    // At end of file fread returns fewer bytes, and later calls return none.
                    return std::fread(Data, 1, Bytes, File.get());
                };
            }
            Stream = std::make_unique<TSourceStream>(std::move(Source), Pacer);
        } else {
            std::FILE* File = nullptr;
            // Append mode creates a missing file and keeps what earlier opens wrote.
            if (!FPath.empty() && !(File = std::fopen(FPath.c_str(), "ab")))
                return MMSYSERR_NODRIVER;
            Stream = std::make_unique<TSinkStream>(this, File, Pacer);
        }
        return MMSYSERR_NOERROR;
    }
};

std::shared_ptr<TVirtualWaveDevice> Register(std::shared_ptr<TVirtualEndpoint> Endpoint) {
    // Every virtual device reports sample accuracy and at most two channels, whatever it records
    // from or plays into.
    Endpoint->FSampleAccurate = true;
    Endpoint->FMaxChannels = 2;
    return MakeVirtualWaveDevice(Endpoint->FInput, Endpoint);
}

std::shared_ptr<TVirtualEndpoint> NewEndpoint(bool Input, const std::string& Name,
                                              TWavePacing Pacing) {
    auto Endpoint = std::make_shared<TVirtualEndpoint>();
    Endpoint->FInput = Input;
    Endpoint->FLongName = Name;
    Endpoint->FPacing = Pacing;
    return Endpoint;
}

} // namespace

std::shared_ptr<TVirtualWaveDevice> MakeVirtualWaveDevice(bool Input,
                                                          std::shared_ptr<TWaveEndpoint> Endpoint) {
    // Uses new rather than make_shared because the constructor is private and only this friend
    // function may call it.
    auto Device = std::shared_ptr<TVirtualWaveDevice>(new TVirtualWaveDevice);
    Device->FInput = Input;
    Device->FEndpoint = Endpoint;
    // Endpoint was copied into FEndpoint before it is moved into the registration, which returns
    // the device's id.
    Device->FId = RegisterWaveEndpoint(std::move(Endpoint));
    return Device;
}

void TVirtualWaveDevice::FailCall(const std::string& Call, MMRESULT Result) {
    FEndpoint->SetFailure(Call, Result);
}

// Returns a copy taken under the lock, so the caller can keep it while playing goes on.
std::vector<BYTE> TVirtualWaveDevice::GetPlayed() const {
    std::lock_guard Lock(FEndpoint->FPlayedMutex);
    return FEndpoint->FPlayed;
}

void TVirtualWaveDevice::ClearPlayed() {
    std::lock_guard Lock(FEndpoint->FPlayedMutex);
    FEndpoint->FPlayed.clear();
}

std::shared_ptr<TVirtualWaveDevice> AddVirtualWaveInput(const std::string& Name, TWaveSource Source,
                                                        TWavePacing Pacing) {
    auto Endpoint = NewEndpoint(true, Name, Pacing);
    Endpoint->FSource = std::move(Source);
    return Register(Endpoint);
}

std::shared_ptr<TVirtualWaveDevice> AddVirtualWaveInputFromFile(const std::string& Name,
                                                                const std::string& RawPath,
                                                                TWavePacing Pacing) {
    auto Endpoint = NewEndpoint(true, Name, Pacing);
    Endpoint->FPath = RawPath;
    return Register(Endpoint);
}

std::shared_ptr<TVirtualWaveDevice> AddVirtualWaveOutput(const std::string& Name,
                                                         TWavePacing Pacing) {
    return Register(NewEndpoint(false, Name, Pacing));
}

std::shared_ptr<TVirtualWaveDevice>
AddVirtualWaveOutputToFile(const std::string& Name, const std::string& Path, TWavePacing Pacing) {
    auto Endpoint = NewEndpoint(false, Name, Pacing);
    Endpoint->FPath = Path;
    return Register(Endpoint);
}
