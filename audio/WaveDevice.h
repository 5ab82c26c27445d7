// TWaveDevice: records from one wave input device and plays to one wave
// output device through queues of buffers the program owns.
//
// The two directions are independent (format, device, state, notification
// method, queue, locks); they meet only in HalfDuplex. A program pushes its
// buffers, the component prepares them and hands them to the device in
// order, and gives each back by a pop once the device is done with it. A
// buffer may be reused only after it has been popped. Around the queues the
// component counts byte positions: relative (since the direction's last open
// or reset) or absolute (since its last clear), tied by absolute = relative −
// position base.
//
// Threads: every operation may be called from any thread. OnWave…Error runs
// on the thread of the failing call. With nmCallbackFunction and no callback
// value of the program's own, OnWaveInBufferDone/OnWaveOutBufferDone run on
// the open handle's callback thread (never the main thread), without any of
// the component's locks held, so they may read properties and push buffers.
// OnWave…Pop and OnWaveInEnumerate run on the caller's thread with the queue
// lock held. A pop handler holds no other lock, so it may wait for a thread
// that reads properties or unprepares buffers; not for one that asks for a
// position, recorded data or anything else that takes the queue lock.
//
// Locks, three per direction, always taken in this order: queue, device,
// done. Opening the output checks the input under the input's device lock,
// taken before the output's, so the two directions never wait for each other
// in opposite orders.
#pragma once

#include "mm/MMSystem.h"
#include "rtl/Component.h"
#include "rtl/MultiReadExclusiveWriteSynchronizer.h"
#include "rtl/PublishedProperty.h"
#include "rtl/Registry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

enum TNotificationMethod : std::uint8_t {
    nmNone,
    nmEvent,
    nmCallbackFunction,
    nmThreadMessage,
    nmWindowMessage
};

using TWaveInBufferDoneEvent = std::function<void(TComponent* Sender, void* Buffer, int BufferSize,
                                                  int Length, int Position, int Tag)>;
using TWaveOutBufferDoneEvent =
    std::function<void(TComponent* Sender, void* Buffer, int Length, int Position, int Tag)>;
using TWaveErrorEvent = std::function<void(TComponent* Sender, char* ErrorText, int ErrorCode)>;
using TWavePopEvent = std::function<void(TComponent* Sender, bool& Accept, void* Buffer,
                                         int BufferSize, int Length, int Position, int Tag)>;
using TWaveEnumerateEvent = std::function<void(TComponent* Sender, void* Buffer, int Length)>;

class TWaveDevice : public TComponent {
public:
    // Buffers a direction's queue holds at most.
    static constexpr int RingSlots = 10000;

    explicit TWaveDevice(TComponent* Owner);
    ~TWaveDevice() override;

    static constexpr const char* ClassName() { return "TWaveDevice"; }

    static const TPublishedProperties& PublishedProperties();

    // Published properties.
    bool GetHalfDuplex();
    void SetHalfDuplex(bool Value);

    bool GetWaveInActive();
    void SetWaveInActive(bool Value);
    bool GetWaveInAbsolutePosition();
    void SetWaveInAbsolutePosition(bool Value);
    int GetWaveInAvgBytesPerSec();
    void SetWaveInAvgBytesPerSec(int Value);
    int GetWaveInBitsPerSample();
    void SetWaveInBitsPerSample(int Value);
    int GetWaveInBlockAlign();
    void SetWaveInBlockAlign(int Value);
    int GetWaveInChannels();
    void SetWaveInChannels(int Value);
    int GetWaveInDeviceID();
    void SetWaveInDeviceID(int Id);
    std::string GetWaveInDeviceName();
    bool GetWaveInSampleAccurate();
    void SetWaveInSampleAccurate(bool Value);
    int GetWaveInSamplesPerSec();
    void SetWaveInSamplesPerSec(int Value);
    bool GetWaveInStopped();
    void SetWaveInStopped(bool Value);
    TNotificationMethod GetWaveInNotificationMethod();
    void SetWaveInNotificationMethod(TNotificationMethod Value);
    bool GetWaveInUnprepareOnPop();
    void SetWaveInUnprepareOnPop(bool Value);

    bool GetWaveOutActive();
    void SetWaveOutActive(bool Value);
    bool GetWaveOutAbsolutePosition();
    void SetWaveOutAbsolutePosition(bool Value);
    int GetWaveOutAvgBytesPerSec();
    void SetWaveOutAvgBytesPerSec(int Value);
    int GetWaveOutBitsPerSample();
    void SetWaveOutBitsPerSample(int Value);
    int GetWaveOutBlockAlign();
    void SetWaveOutBlockAlign(int Value);
    int GetWaveOutChannels();
    void SetWaveOutChannels(int Value);
    int GetWaveOutDeviceID();
    void SetWaveOutDeviceID(int Id);
    std::string GetWaveOutDeviceName();
    bool GetWaveOutSampleAccurate();
    int GetWaveOutSamplesPerSec();
    void SetWaveOutSamplesPerSec(int Value);
    bool GetWaveOutStopped();
    void SetWaveOutStopped(bool Value);
    TNotificationMethod GetWaveOutNotificationMethod();
    void SetWaveOutNotificationMethod(TNotificationMethod Value);
    bool GetWaveOutUnprepareOnPop();
    void SetWaveOutUnprepareOnPop(bool Value);

    // Writes to the two names and to WaveOutSampleAccurate are accepted and
    // change nothing (the stored form may hold them).
    void SetWaveInDeviceNameSink(const std::string& Value);
    void SetWaveOutDeviceNameSink(const std::string& Value);
    void SetWaveOutSampleAccurateSink(bool Value);

    TWaveInBufferDoneEvent GetOnWaveInBufferDone() const { return FOnWaveInBufferDone; }
    void SetOnWaveInBufferDone(TWaveInBufferDoneEvent Handler) {
        FOnWaveInBufferDone = std::move(Handler);
    }
    TWaveErrorEvent GetOnWaveInError() const { return FOnWaveInError; }
    void SetOnWaveInError(TWaveErrorEvent Handler) { FOnWaveInError = std::move(Handler); }
    TWavePopEvent GetOnWaveInPop() const { return FOnWaveInPop; }
    void SetOnWaveInPop(TWavePopEvent Handler) { FOnWaveInPop = std::move(Handler); }
    TWaveEnumerateEvent GetOnWaveInEnumerate() const { return FOnWaveInEnumerate; }
    void SetOnWaveInEnumerate(TWaveEnumerateEvent Handler) {
        FOnWaveInEnumerate = std::move(Handler);
    }
    TWaveOutBufferDoneEvent GetOnWaveOutBufferDone() const { return FOnWaveOutBufferDone; }
    void SetOnWaveOutBufferDone(TWaveOutBufferDoneEvent Handler) {
        FOnWaveOutBufferDone = std::move(Handler);
    }
    TWaveErrorEvent GetOnWaveOutError() const { return FOnWaveOutError; }
    void SetOnWaveOutError(TWaveErrorEvent Handler) { FOnWaveOutError = std::move(Handler); }
    TWavePopEvent GetOnWaveOutPop() const { return FOnWaveOutPop; }
    void SetOnWaveOutPop(TWavePopEvent Handler) { FOnWaveOutPop = std::move(Handler); }

    // Callback values: event handle, function address, message queue id.
    long GetWaveInCallBack();
    void SetWaveInCallBack(long Value);
    long GetWaveOutCallBack();
    void SetWaveOutCallBack(long Value);

    bool WaveInStart();
    bool WaveInStop();
    bool WaveInReset();
    bool WaveInWaitForNotify(int Timeout);
    bool WaveOutStart();
    bool WaveOutStop();
    bool WaveOutReset();
    bool WaveOutWaitForNotify(int Timeout);

    bool WaveInUnprepareBuffers();
    bool WaveInBuffersUnprepared();
    bool WaveOutUnprepareBuffers();
    bool WaveOutBuffersUnprepared();

    bool WaveInPush(void* Buffer, int BufferSize, int Tag);
    bool WaveInPop(void*& Buffer, int& BufferSize, int& Length, int& Position, int& Tag);
    bool WaveInClear();
    bool WaveOutPush(void* Buffer, int BufferSize, int Tag);
    bool WaveOutPop(void*& Buffer, int& BufferSize, int& Length, int& Position, int& Tag);
    bool WaveOutClear();

    bool WaveInWriteTo(void* Buffer, int& Position, int& Length, bool Absolute, bool KeepOffset);
    bool WaveInEnumerate(int& Position, int& Length, bool Absolute);

    int GetWaveInPosition();
    int GetWaveOutPosition();

    // The handle of the open device (0 when closed), for a program that
    // wants the layer's own calls (xrun counts, for example).
    HWAVEIN GetWaveInHandle();
    HWAVEOUT GetWaveOutHandle();

protected:
    virtual bool WaveInError(unsigned ErrorCode);
    virtual bool WaveInDone(void* Buffer, int BufferSize, int Length, int Tag);
    virtual bool WaveOutError(unsigned ErrorCode);
    virtual bool WaveOutDone(void* Buffer, int Length, int Tag);

private:
    using TMREWS = TMultiReadExclusiveWriteSynchronizer;

    static void WaveInDeviceCallback(void* Handle, UINT Message, DWORD_PTR Instance,
                                     DWORD_PTR Param1, DWORD_PTR Param2);
    static void WaveOutDeviceCallback(void* Handle, UINT Message, DWORD_PTR Instance,
                                      DWORD_PTR Param1, DWORD_PTR Param2);

    bool IsWaveInComponentCallback() const;
    bool IsWaveOutComponentCallback() const;
    void BuildFormat(WAVEFORMATEX& Format, int Channels, int Rate, int Average, int Align,
                     int Bits) const;
    // Length of the recorded part of a buffer being filled: up to and
    // including the last byte that no longer holds its fill pattern.
    static std::int64_t FilledLength(const WAVEHDR* Header);
    // The walk shared by WaveInWriteTo and WaveInEnumerate; Piece gets each
    // piece in stream order.
    bool WaveInWalk(int& Position, int& Length, bool Absolute, bool KeepOffset,
                    const std::function<void(const BYTE* Piece, std::int64_t Bytes,
                                             std::int64_t Offset)>& Piece);
    void WaitForPendingCallbacks(bool Input);

    // Wave-in block.
    WAVEHDR** FWaveInHeaders;
    DWORD FWaveInOpenFlags = 0;
    WAVEFORMATEX FWaveInFormat{};
    HWAVEIN FWaveInHandle = nullptr;
    HANDLE FWaveInEvent = nullptr;
    TMREWS* FWaveInQueueLock;
    TMREWS* FWaveInDeviceLock;
    TMREWS* FWaveInDoneLock;
    int FWaveInPendingDone = 0;
    std::int64_t FWaveInDoneBytes = 0;
    std::int64_t FWaveInDoneBase = 0;
    bool FWaveInDoneAbsolute = false;
    int FWaveInUnprepareIndex = -1;
    std::int64_t FWaveInStopPosition = 0;
    int FWaveInPrepared = 0;
    std::atomic<bool> FWaveInStopped{true};
    bool FWaveInUnprepareOnPop = true;
    bool FWaveInUserCallBack = false;
    int FWaveInDeviceCount = 0;
    WAVEINCAPSA FWaveInCaps{};
    std::uint32_t FWaveInQueueAbsolute = 0;
    int FWaveInCountedIndex = 0;
    std::int64_t FWaveInCountedBytes = 0;
    int FWaveInCount = 0;
    int FWaveInRecycle = -1;
    std::int64_t FWaveInPositionBase = 0;
    int FWaveInHead = 0;
    std::int64_t FWaveInPoppedBytes = 0;
    int FWaveInTail = 0;

    // Wave-out block.
    WAVEHDR** FWaveOutHeaders;
    DWORD FWaveOutOpenFlags = 0;
    WAVEFORMATEX FWaveOutFormat{};
    HWAVEOUT FWaveOutHandle = nullptr;
    HANDLE FWaveOutEvent = nullptr;
    TMREWS* FWaveOutQueueLock;
    TMREWS* FWaveOutDeviceLock;
    TMREWS* FWaveOutDoneLock;
    int FWaveOutPendingDone = 0;
    std::int64_t FWaveOutDoneBytes = 0;
    std::int64_t FWaveOutDoneBase = 0;
    bool FWaveOutDoneAbsolute = false;
    int FWaveOutUnprepareIndex = -1;
    int FWaveOutPrepared = 0;
    std::atomic<bool> FWaveOutStopped{true};
    bool FWaveOutUnprepareOnPop = true;
    bool FWaveOutUserCallBack = false;
    int FWaveOutDeviceCount = 0;
    WAVEOUTCAPSA FWaveOutCaps{};
    std::uint32_t FWaveOutQueueAbsolute = 0;
    int FWaveOutCount = 0;
    int FWaveOutRecycle = -1;
    std::int64_t FWaveOutPositionBase = 0;
    int FWaveOutHead = 0;
    std::int64_t FWaveOutPoppedBytes = 0;
    int FWaveOutTail = 0;

    // Property block.
    bool FWaveInAbsolute = false;
    std::atomic<bool> FWaveInActive{false};
    int FWaveInAvgBytesPerSec = 0;
    int FWaveInBitsPerSample = 16;
    int FWaveInBlockAlign = 0;
    long FWaveInCallBack = 0;
    int FWaveInChannels = 0;
    int FWaveInDeviceID = 0;
    bool FWaveInSampleAccurate = true;
    TNotificationMethod FWaveInNotificationMethod = nmNone;
    int FWaveInSamplesPerSec = 8000;
    TWaveInBufferDoneEvent FOnWaveInBufferDone;
    TWaveErrorEvent FOnWaveInError;
    TWavePopEvent FOnWaveInPop;
    TWaveEnumerateEvent FOnWaveInEnumerate;
    bool FWaveOutAbsolute = false;
    std::atomic<bool> FWaveOutActive{false};
    int FWaveOutAvgBytesPerSec = 0;
    int FWaveOutBitsPerSample = 16;
    int FWaveOutBlockAlign = 0;
    long FWaveOutCallBack = 0;
    int FWaveOutChannels = 0;
    int FWaveOutDeviceID = 0;
    TNotificationMethod FWaveOutNotificationMethod = nmNone;
    int FWaveOutSamplesPerSec = 8000;
    TWaveOutBufferDoneEvent FOnWaveOutBufferDone;
    TWaveErrorEvent FOnWaveOutError;
    TWavePopEvent FOnWaveOutPop;
    bool FHalfDuplex = false;
    std::string FNameSink;
    bool FSampleAccurateSink = false;

    bool FDesigning = false;
};

// Property categories the package files the wave-in and wave-out properties
// under.
class TWaveInCategory : public TPropertyCategory {
public:
    static constexpr const char* ClassName() { return "TWaveInCategory"; }
    std::string Name() const override;
    std::string Description() const override;
};

class TWaveOutCategory : public TPropertyCategory {
public:
    static constexpr const char* ClassName() { return "TWaveOutCategory"; }
    std::string Name() const override;
    std::string Description() const override;
};

namespace Wavedevice {
// Puts TWaveDevice on the palette page "OrvanePackage" and files its
// wave-in and wave-out properties under their categories.
void Register();
} // namespace Wavedevice
