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
    TWaveErrorEvent GetOnWaveInError() const { return FIn.OnError; }
    void SetOnWaveInError(TWaveErrorEvent Handler) { FIn.OnError = std::move(Handler); }
    TWavePopEvent GetOnWaveInPop() const { return FIn.OnPop; }
    void SetOnWaveInPop(TWavePopEvent Handler) { FIn.OnPop = std::move(Handler); }
    TWaveEnumerateEvent GetOnWaveInEnumerate() const { return FOnWaveInEnumerate; }
    void SetOnWaveInEnumerate(TWaveEnumerateEvent Handler) {
        FOnWaveInEnumerate = std::move(Handler);
    }
    TWaveOutBufferDoneEvent GetOnWaveOutBufferDone() const { return FOnWaveOutBufferDone; }
    void SetOnWaveOutBufferDone(TWaveOutBufferDoneEvent Handler) {
        FOnWaveOutBufferDone = std::move(Handler);
    }
    TWaveErrorEvent GetOnWaveOutError() const { return FOut.OnError; }
    void SetOnWaveOutError(TWaveErrorEvent Handler) { FOut.OnError = std::move(Handler); }
    TWavePopEvent GetOnWaveOutPop() const { return FOut.OnPop; }
    void SetOnWaveOutPop(TWavePopEvent Handler) { FOut.OnPop = std::move(Handler); }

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
    struct TWaveCalls;

    // One direction: its format, device, state, notification method, queue,
    // positions and locks. The two directions differ only where recording
    // and playing do (a recording buffer is filled, a playing one emptied;
    // the input counts its positions over the queue) and in the layer's
    // calls, which Calls names.
    struct TDirection {
        bool Input = false;
        const TWaveCalls* Calls = nullptr;

        // Queue (the queue lock).
        WAVEHDR** Headers = nullptr;
        std::uint32_t QueueAbsolute = 0;
        int Count = 0;
        int Recycle = -1;
        int Head = 0;
        int Tail = 0;
        std::int64_t PositionBase = 0;
        std::int64_t PoppedBytes = 0;
        // Input only: the bytes of the current run before the counted index.
        int CountedIndex = 0;
        std::int64_t CountedBytes = 0;

        // Device (the device lock).
        DWORD OpenFlags = 0;
        WAVEFORMATEX Format{};
        void* Handle = nullptr;
        HANDLE Event = nullptr;
        int UnprepareIndex = -1;
        int Prepared = 0;
        std::int64_t StopPosition = 0; // input only
        std::atomic<bool> Stopped{true};
        bool UnprepareOnPop = true;
        bool UserCallBack = false;
        int DeviceCount = 0;
        // The input's capabilities carry no dwSupport; it stays 0.
        WAVEOUTCAPSA Caps{};
        bool Absolute = false;
        std::atomic<bool> Active{false};
        int AvgBytesPerSec = 0;
        int BitsPerSample = 16;
        int BlockAlign = 0;
        long CallBack = 0;
        int Channels = 0;
        int DeviceID = 0;
        bool SampleAccurate = true; // input only
        TNotificationMethod NotificationMethod = nmNone;
        int SamplesPerSec = 8000;

        // Done events of the component's callback (the done lock).
        int PendingDone = 0;
        std::int64_t DoneBytes = 0;
        std::int64_t DoneBase = 0;
        bool DoneAbsolute = false;

        TMREWS* QueueLock = nullptr;
        TMREWS* DeviceLock = nullptr;
        TMREWS* DoneLock = nullptr;

        TWaveErrorEvent OnError;
        TWavePopEvent OnPop;
    };

    static const TWaveCalls InputCalls;
    static const TWaveCalls OutputCalls;

    static void WaveInDeviceCallback(void* Handle, UINT Message, DWORD_PTR Instance,
                                     DWORD_PTR Param1, DWORD_PTR Param2);
    static void WaveOutDeviceCallback(void* Handle, UINT Message, DWORD_PTR Instance,
                                      DWORD_PTR Param1, DWORD_PTR Param2);

    // The paths the two directions share. Error goes through the virtual
    // WaveInError or WaveOutError; ReportError is what those do by default.
    bool Error(TDirection& D, unsigned ErrorCode);
    void ReportError(TDirection& D, unsigned ErrorCode);
    static bool IsComponentCallback(const TDirection& D);
    void SetActive(TDirection& D, bool Value);
    bool StartDirection(TDirection& D);
    void SetStopped(TDirection& D, bool Value);
    bool UnprepareBuffers(TDirection& D);
    bool BuffersUnprepared(TDirection& D);
    bool Push(TDirection& D, void* Buffer, int BufferSize, int Tag);
    bool Pop(TDirection& D, void*& Buffer, int& BufferSize, int& Length, int& Position, int& Tag);
    bool Clear(TDirection& D);
    bool WaitForNotify(TDirection& D, int Timeout);
    static void CountDone(TDirection& D, const WAVEHDR* Header);
    std::int64_t DonePosition(TDirection& D);
    void SetAvgBytesPerSec(TDirection& D, int Value);
    void SetBitsPerSample(TDirection& D, int Value);
    void SetBlockAlign(TDirection& D, int Value);
    void SetChannels(TDirection& D, int Value);
    void SetSamplesPerSec(TDirection& D, int Value);
    void SetDeviceID(TDirection& D, int Id);
    void SetUnprepareOnPop(TDirection& D, bool Value);
    void SetAbsolutePosition(TDirection& D, bool Value);
    void SetNotificationMethod(TDirection& D, TNotificationMethod Value);
    void SetCallBack(TDirection& D, long Value);
    void WaitForPendingCallbacks(TDirection& D);

    static void BuildFormat(TDirection& D);
    // Length of the recorded part of a buffer being filled: up to and
    // including the last byte that no longer holds its fill pattern.
    static std::int64_t FilledLength(const WAVEHDR* Header);
    // The walk shared by WaveInWriteTo and WaveInEnumerate; Piece gets each
    // piece in stream order.
    bool WaveInWalk(int& Position, int& Length, bool Absolute, bool KeepOffset,
                    const std::function<void(const BYTE* Piece, std::int64_t Bytes,
                                             std::int64_t Offset)>& Piece);

    TDirection FIn;
    TDirection FOut;

    TWaveInBufferDoneEvent FOnWaveInBufferDone;
    TWaveEnumerateEvent FOnWaveInEnumerate;
    TWaveOutBufferDoneEvent FOnWaveOutBufferDone;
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
