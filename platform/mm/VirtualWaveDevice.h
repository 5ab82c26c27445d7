// Wave devices that need no sound card, and the calls that add devices to the
// process's device tables beyond what ALSA enumerates.
//
// A virtual input records from a function or from a raw file; a virtual
// output plays into memory or into a file. Each is paced by the real clock
// (bytes per second of the opened format), as fast as buffers come, or
// stepped: then nothing moves until a test calls Step, which moves the given
// number of bytes on the device's open handle before it returns (a step that
// is not a whole number of frames records or plays a partial frame).
//
// Failure switches make a named call ("waveInStart", "waveOutWrite",
// "waveInGetDevCapsA", "waveInOpen", ...) on this device fail with a chosen
// result code, so that every refusal the components handle can be tested.
#pragma once

#include "MMSystem.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class TWavePacing { RealTime, AsFastAsPossible, Stepped };

// Fills Data with up to Bytes recorded bytes and returns how many it wrote;
// the rest of the period stays silent (zero).
using TWaveSource = std::function<std::size_t(void* Data, std::size_t Bytes)>;

class TWaveEndpoint;
class TVirtualWaveDevice;
std::shared_ptr<TVirtualWaveDevice> MakeVirtualWaveDevice(bool Input,
                                                          std::shared_ptr<TWaveEndpoint> Endpoint);

class TVirtualWaveDevice {
public:
    bool IsInput() const { return FInput; }
    UINT GetId() const { return FId; }

    // Result 0 removes the switch.
    void FailCall(const std::string& Call, MMRESULT Result);

    // Stepped pacing: moves up to Bytes on the open handle (input: from the
    // source into queued buffers; output: out of queued buffers). Returns the
    // bytes moved; 0 when the device is closed, stopped or has no buffer.
    std::size_t Step(std::size_t Bytes);

    // Waits until the open handle's callback thread has delivered every
    // message queued so far; returns at once when the device is closed.
    void WaitForCallbacks();

    // What a memory output has played, over every open since it was added.
    std::vector<BYTE> GetPlayed() const;
    void ClearPlayed();

private:
    friend std::shared_ptr<TVirtualWaveDevice>
    MakeVirtualWaveDevice(bool, std::shared_ptr<TWaveEndpoint>);
    TVirtualWaveDevice() = default;
    bool FInput = false;
    UINT FId = 0;
    std::shared_ptr<TWaveEndpoint> FEndpoint;
};

std::shared_ptr<TVirtualWaveDevice> AddVirtualWaveInput(const std::string& Name, TWaveSource Source,
                                                        TWavePacing Pacing);
// Records the file's bytes from its start at each open, then silence.
std::shared_ptr<TVirtualWaveDevice> AddVirtualWaveInputFromFile(const std::string& Name,
                                                                const std::string& RawPath,
                                                                TWavePacing Pacing);
std::shared_ptr<TVirtualWaveDevice> AddVirtualWaveOutput(const std::string& Name,
                                                         TWavePacing Pacing);
// Appends what is played to the file (created at the first open).
std::shared_ptr<TVirtualWaveDevice>
AddVirtualWaveOutputToFile(const std::string& Name, const std::string& Path, TWavePacing Pacing);

// Adds an ALSA PCM by name (for example "null", "plughw:1,0"), or one that a
// configuration text defines (the text holds pcm.NAME { ... } and PcmName is
// NAME), to the input or output table. Returns the new id, or -1 when ALSA
// cannot open the PCM in that direction.
int AddAlsaWaveDevice(bool Input, const std::string& PcmName, const std::string& ConfigText = "");

// The full device name (capabilities carry at most 31 characters of it);
// empty for an unknown id.
std::string GetWaveInDeviceLongName(UINT Id);
std::string GetWaveOutDeviceLongName(UINT Id);

// Over- and underruns that a handle recovered from; 0 for an unknown handle.
unsigned GetWaveInXruns(HWAVEIN Handle);
unsigned GetWaveOutXruns(HWAVEOUT Handle);
