// Inside of the wave layer: a device of the tables (TWaveEndpoint) and the
// data path of one open handle (TWaveBackendStream). ALSA and the virtual
// devices implement both; WaveAudio.cpp runs the handles over them.
#pragma once

#include "MMSystem.h"
#include "VirtualWaveDevice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TWaveHandle;

class TWaveBackendStream {
public:
    virtual ~TWaveBackendStream() = default;
    // Moves up to Bytes (input: into Data, output: out of Data), waiting at
    // most about one period; returns the bytes moved, possibly 0.
    virtual std::size_t Transfer(BYTE* Data, std::size_t Bytes) = 0;
    // Output: bytes accepted by the device and not yet played.
    virtual std::uint64_t GetPendingBytes() const { return 0; }
    // Stop, pause or reset: forget what the device buffers.
    virtual void Drop() {}
    // Start or restart after Drop.
    virtual void Restart() {}
    // Close: let the device play out what it holds, then release it.
    virtual void Finish() {}
    std::atomic<unsigned> FXruns{0};
};

class TWaveEndpoint {
public:
    virtual ~TWaveEndpoint() = default;

    bool FInput = false;
    std::string FLongName;
    unsigned FMaxChannels = 2;
    unsigned FMinRate = 1, FMaxRate = 384000;
    bool FSampleAccurate = false;
    TWavePacing FPacing = TWavePacing::RealTime;

    // What an open would answer about the format, without opening.
    MMRESULT Query(const WAVEFORMATEX& Format) const;
    virtual MMRESULT Open(const WAVEFORMATEX& Format,
                          std::unique_ptr<TWaveBackendStream>& Stream) = 0;

    void SetFailure(const std::string& Call, MMRESULT Result);
    MMRESULT GetFailure(const char* Call) const;

    // The handle open on this endpoint, for stepping and waiting.
    std::weak_ptr<TWaveHandle> GetOpenHandle() const;
    void SetOpenHandle(std::weak_ptr<TWaveHandle> Handle);

    // Memory output: what has been played.
    mutable std::mutex FPlayedMutex;
    std::vector<BYTE> FPlayed;

private:
    mutable std::mutex FMutex;
    std::map<std::string, MMRESULT, std::less<>> FFailures;
    std::weak_ptr<TWaveHandle> FOpenHandle;
};

// Device table access for the ALSA and virtual parts.
UINT RegisterWaveEndpoint(std::shared_ptr<TWaveEndpoint> Endpoint);
// Probes ALSA and appends what opens; called once, at the first enumeration.
void EnumerateAlsaEndpoints();
std::shared_ptr<TWaveEndpoint> MakeAlsaEndpoint(bool Input, const std::string& PcmName,
                                                const std::string& ConfigText);

// Posts a wave message to a message queue (nothing if the queue is gone).
void PostWaveMessage(DWORD_PTR Queue, UINT Message, DWORD_PTR Handle, DWORD_PTR Param);

// Moves Bytes from a handle's own period buffer into a program buffer that
// another thread may be reading while it fills (relaxed atomic bytes).
void CopyIntoSharedBuffer(BYTE* To, const BYTE* From, std::size_t Bytes);
