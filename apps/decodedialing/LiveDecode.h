// TLiveDecode: "Digit Detector" on a line as it is recorded. A TWaveDevice
// records 8000 Hz mono 16-bit from an input device into a ring of 100 ms
// buffers; the main thread pops them into a store of samples, and the
// detector's supply handler (on the detector's worker) hands the store out
// from the position the detector asks for, so no sample is lost or read
// twice across buffer boundaries. Digits are logged as they are found; Stop
// decodes what was recorded so far and ends the run with the end line and
// the dialled number, as for a file.
#pragma once

#include "DetectLogic.h"
#include "DigitDetector.h"
#include "WaveDevice.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TLiveDecode : public TComponent {
public:
    using TLineSink = TDetectLogic::TLineSink;

    static constexpr int RecordBufferBytes = 1600; // 100 ms
    static constexpr int RecordBufferCount = 16;
    static constexpr const char* OpenFailedMessage = "The device cannot be opened!";

    TLiveDecode(TComponent* AOwner, TLineSink AddLine);
    ~TLiveDecode() override;

    // The input device that IdOrName means: an id, a device's full name, or
    // an ALSA PCM name, which is then added. -1 when there is none.
    static int FindInputDevice(const std::string& IdOrName);

    // Opens the input device, starts recording and detecting. Returns false
    // with a reason when the device cannot be opened.
    bool Start(int DeviceId, std::string& Reason);
    // Main thread: moves recorded buffers to the store, then waits up to
    // TimeoutMs for the device to finish another one.
    void Pump(int TimeoutMs);
    // Ends the run after what has been recorded so far.
    void Stop();
    // Stops on its own after this many samples (0: never).
    void SetSampleLimit(std::int64_t Samples) { FSampleLimit = Samples; }
    bool IsDetecting() const { return FDetecting; }
    const std::string& GetDialedNumber() const { return FDialedNumber; }

    TDigitDetector* DigitDetector1;
    TWaveDevice* WaveDevice1;

private:
    void DigitDetector1DoSupplyBuffer(TComponent* Sender, short*& Buffer, int& Length,
                                      bool& IsLastBuffer, int Position);
    void DigitDetector1DigitDetected(TComponent* Sender, char Digit, unsigned TimeTicks,
                                     bool IsDTMF);
    void DigitDetector1DetectionEnd(TObject* Sender);
    void CloseDevice();

    TLineSink FAddLine;
    bool FDetecting = false;
    std::string FDialedNumber;
    std::int64_t FSampleLimit = 0;
    std::int64_t FRecorded = 0;
    std::vector<std::vector<char>> FRecordBuffers;

    std::mutex FStoreMutex;
    std::condition_variable FArrived;
    std::vector<short> FStore;    // recorded samples from FStoreStart on
    std::int64_t FStoreStart = 0; // absolute index of FStore[0]
    bool FStopping = false;
    std::vector<short> FSupply; // what the detector is working on
};

// The command-line mode over a device: runs until Ctrl-C (or the end of the
// input), printing the log; exit status 0, or 2 when the device cannot be
// found or opened. Reception is the detector's envelope (--wide).
int RunLiveDecode(const std::string& Device, TReception Reception = rcClassic);
