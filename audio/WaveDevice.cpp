// TWaveDevice over the wave layer (platform/mm).
//
// Each direction keeps its queue in a ring of RingSlots header pointers:
// from the recycle index to the head lie popped headers ready for reuse,
// from the head to the tail the queued ones, the newest of them counted as
// prepared from the unprepare index on. Header records are allocated when
// the recycle list is empty and reused afterwards, so a steady stream of
// pushes and pops allocates nothing after the first lap.
//
// Positions are byte counts kept in 64 bits. The input also keeps a counted
// index: the bytes of the buffers before it in the current device run are
// summed in the counted bytes, so position queries and data access need not
// revisit them. A recording buffer is filled with the pattern i mod 256
// before it goes to the device; the end of the recorded part of the buffer
// being filled is found by scanning back over bytes that still hold it.
//
// Header fields that the device's threads and ours both touch (flags,
// recorded or played counts, the bytes of a buffer being filled) are read
// and written as atomics.
#include "WaveDevice.h"

#include "rtl/SynchronizerGuard.h"
#include "rtl/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using TMREWS = TMultiReadExclusiveWriteSynchronizer;

// One slot more than the queue may hold: the recycle list and the queue
// together never hold more headers than the queue once held, so with a
// spare slot the tail never catches up with the recycle start or the head,
// and equal indices always mean an empty region.
constexpr int PhysicalSlots = TWaveDevice::RingSlots + 1;

int Next(int Index) {
    return (Index + 1) % PhysicalSlots;
}
int Previous(int Index) {
    return (Index + PhysicalSlots - 1) % PhysicalSlots;
}

DWORD Flags(const WAVEHDR* Header) {
    return std::atomic_ref<DWORD>(const_cast<WAVEHDR*>(Header)->dwFlags)
        .load(std::memory_order_acquire);
}
bool IsDone(const WAVEHDR* Header) {
    return (Flags(Header) & WHDR_DONE) != 0;
}
bool IsPrepared(const WAVEHDR* Header) {
    return (Flags(Header) & WHDR_PREPARED) != 0;
}

DWORD Recorded(const WAVEHDR* Header) {
    return std::atomic_ref<DWORD>(const_cast<WAVEHDR*>(Header)->dwBytesRecorded)
        .load(std::memory_order_relaxed);
}
void SetRecorded(WAVEHDR* Header, DWORD Value) {
    std::atomic_ref<DWORD>(Header->dwBytesRecorded).store(Value, std::memory_order_relaxed);
}

// The device marks queued buffers done within the reset call itself; the
// wait is kept so that a device that marks them later is waited for too.
void WaitUntilDone(const WAVEHDR* Header) {
    while (!IsDone(Header))
        std::this_thread::yield();
}

std::int64_t TrimToBlock(std::int64_t Bytes, int Align) {
    return Align > 0 ? Bytes - Bytes % Align : 0;
}

DWORD CallbackFlag(TNotificationMethod Method) {
    switch (Method) {
    case nmEvent:
        return CALLBACK_EVENT;
    case nmCallbackFunction:
        return CALLBACK_FUNCTION;
    case nmThreadMessage:
        return CALLBACK_THREAD;
    case nmWindowMessage:
        return CALLBACK_WINDOW;
    default:
        return CALLBACK_NULL;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

TWaveDevice::TWaveDevice(TComponent* Owner) : TComponent(Owner) {
    FNameSink.clear();
    FWaveInHeaders = new WAVEHDR*[PhysicalSlots];
    FWaveOutHeaders = new WAVEHDR*[PhysicalSlots];
    FWaveInQueueLock = new TMREWS;
    FWaveOutQueueLock = new TMREWS;
    FWaveInDoneLock = new TMREWS;
    FWaveInDeviceLock = new TMREWS;
    FWaveOutDeviceLock = new TMREWS;
    FWaveOutDoneLock = new TMREWS;
    FDesigning = IsDesigning() || (Owner && Owner->IsDesigning());
    FWaveInNotificationMethod = nmNone;
    FWaveOutNotificationMethod = nmNone;
    FHalfDuplex = false;
    FWaveInUserCallBack = false;
    FWaveOutUserCallBack = false;

    FWaveInDeviceCount = static_cast<int>(waveInGetNumDevs());
    FWaveInDeviceID = 0;
    FWaveInChannels = 0;
    if (FWaveInDeviceCount > 0 &&
        waveInGetDevCapsA(0, &FWaveInCaps, sizeof FWaveInCaps) == MMSYSERR_NOERROR)
        FWaveInChannels = FWaveInCaps.wChannels;
    FWaveInSamplesPerSec = 8000;
    FWaveInBitsPerSample = 16;
    FWaveInBlockAlign = FWaveInChannels * 16 / 8;
    FWaveInAvgBytesPerSec = FWaveInBlockAlign * 8000;

    FWaveOutDeviceCount = static_cast<int>(waveOutGetNumDevs());
    FWaveOutDeviceID = 0;
    FWaveOutChannels = 0;
    if (FWaveOutDeviceCount > 0 &&
        waveOutGetDevCapsA(0, &FWaveOutCaps, sizeof FWaveOutCaps) == MMSYSERR_NOERROR)
        FWaveOutChannels = FWaveOutCaps.wChannels;
    FWaveOutSamplesPerSec = 8000;
    FWaveOutBitsPerSample = 16;
    FWaveOutBlockAlign = FWaveOutChannels * 16 / 8;
    FWaveOutAvgBytesPerSec = FWaveOutBlockAlign * 8000;
}

void TWaveDevice::WaitForPendingCallbacks(bool Input) {
    TMREWS* DoneLock = Input ? FWaveInDoneLock : FWaveOutDoneLock;
    const int& Pending = Input ? FWaveInPendingDone : FWaveOutPendingDone;
    for (;;) {
        int Left;
        {
            TReadGuard Done(*DoneLock);
            Left = Pending;
        }
        if (Left <= 0)
            return;
        // A buffer-done handler may be waiting in Synchronize for us.
        if (IsMainThread())
            CheckSynchronize(1);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TWaveDevice::~TWaveDevice() {
    // Each direction: reset (every queued buffer comes back done), let the
    // component's callback finish with them, close, clear. Headers are freed
    // only when no device holds them any more; if the device refused to let
    // go, they are left allocated rather than freed under it.
    for (bool Input : {true, false}) {
        WAVEHDR** Ring = Input ? FWaveInHeaders : FWaveOutHeaders;
        TMREWS* QueueLock = Input ? FWaveInQueueLock : FWaveOutQueueLock;
        if (Input)
            WaveInReset();
        else
            WaveOutReset();
        bool AllDone = true;
        {
            TReadGuard Queue(*QueueLock);
            const int Tail = Input ? FWaveInTail : FWaveOutTail;
            for (int I = Input ? FWaveInHead : FWaveOutHead; I != Tail; I = Next(I))
                AllDone = AllDone && IsDone(Ring[I]);
        }
        if (AllDone)
            WaitForPendingCallbacks(Input);
        if (Input) {
            SetWaveInActive(false);
            if (FWaveInActive && AllDone && !FDesigning) {
                // Kept open by headers the program never unprepared.
                for (int I = FWaveInHead; I != FWaveInTail; I = Next(I))
                    waveInUnprepareHeader(FWaveInHandle, Ring[I], sizeof(WAVEHDR));
                FWaveInPrepared = 0;
                FWaveInUnprepareIndex = -1;
                SetWaveInActive(false);
            }
        } else {
            SetWaveOutActive(false);
            if (FWaveOutActive && AllDone && !FDesigning) {
                for (int I = FWaveOutHead; I != FWaveOutTail; I = Next(I))
                    waveOutUnprepareHeader(FWaveOutHandle, Ring[I], sizeof(WAVEHDR));
                FWaveOutPrepared = 0;
                FWaveOutUnprepareIndex = -1;
                SetWaveOutActive(false);
            }
        }
        const bool Closed = Input ? !FWaveInActive || FDesigning : !FWaveOutActive || FDesigning;
        if (Closed && AllDone) {
            int Recycle = Input ? FWaveInRecycle : FWaveOutRecycle;
            const int Head = Input ? FWaveInHead : FWaveOutHead;
            const int Tail = Input ? FWaveInTail : FWaveOutTail;
            for (int I = Recycle == -1 ? Head : Recycle; I != Tail; I = Next(I))
                delete Ring[I];
        }
        delete[] Ring;
        delete QueueLock;
        if (Input) {
            delete FWaveInDeviceLock;
            delete FWaveInDoneLock;
        } else {
            delete FWaveOutDeviceLock;
            delete FWaveOutDoneLock;
        }
    }
}

// ---------------------------------------------------------------------------
// Published properties

bool TWaveDevice::GetHalfDuplex() {
    TReadGuard Device(*FWaveInDeviceLock);
    return FHalfDuplex;
}

void TWaveDevice::SetHalfDuplex(bool Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    FHalfDuplex = Value;
}

#define WAVE_GETTER(Type, Name, Lock, Expression)                                                  \
    Type TWaveDevice::Get##Name() {                                                                \
        TReadGuard Hold(*Lock);                                                                    \
        return Expression;                                                                         \
    }

WAVE_GETTER(bool, WaveInActive, FWaveInDeviceLock, FWaveInActive.load())
WAVE_GETTER(bool, WaveInAbsolutePosition, FWaveInDeviceLock, FWaveInAbsolute)
WAVE_GETTER(int, WaveInAvgBytesPerSec, FWaveInDeviceLock, FWaveInAvgBytesPerSec)
WAVE_GETTER(int, WaveInBitsPerSample, FWaveInDeviceLock, FWaveInBitsPerSample)
WAVE_GETTER(int, WaveInBlockAlign, FWaveInDeviceLock, FWaveInBlockAlign)
WAVE_GETTER(int, WaveInChannels, FWaveInDeviceLock, FWaveInChannels)
WAVE_GETTER(int, WaveInDeviceID, FWaveInDeviceLock, FWaveInDeviceID)
WAVE_GETTER(std::string, WaveInDeviceName, FWaveInDeviceLock, std::string(FWaveInCaps.szPname))
WAVE_GETTER(bool, WaveInSampleAccurate, FWaveInDeviceLock, FWaveInSampleAccurate)
WAVE_GETTER(int, WaveInSamplesPerSec, FWaveInDeviceLock, FWaveInSamplesPerSec)
WAVE_GETTER(bool, WaveInStopped, FWaveInDeviceLock, FWaveInStopped.load())
WAVE_GETTER(TNotificationMethod, WaveInNotificationMethod, FWaveInDeviceLock,
            FWaveInNotificationMethod)
WAVE_GETTER(bool, WaveInUnprepareOnPop, FWaveInDeviceLock, FWaveInUnprepareOnPop)
WAVE_GETTER(long, WaveInCallBack, FWaveInDeviceLock, FWaveInCallBack)
WAVE_GETTER(HWAVEIN, WaveInHandle, FWaveInDeviceLock, FWaveInActive ? FWaveInHandle : nullptr)
WAVE_GETTER(bool, WaveOutActive, FWaveOutDeviceLock, FWaveOutActive.load())
WAVE_GETTER(bool, WaveOutAbsolutePosition, FWaveOutDeviceLock, FWaveOutAbsolute)
WAVE_GETTER(int, WaveOutAvgBytesPerSec, FWaveOutDeviceLock, FWaveOutAvgBytesPerSec)
WAVE_GETTER(int, WaveOutBitsPerSample, FWaveOutDeviceLock, FWaveOutBitsPerSample)
WAVE_GETTER(int, WaveOutBlockAlign, FWaveOutDeviceLock, FWaveOutBlockAlign)
WAVE_GETTER(int, WaveOutChannels, FWaveOutDeviceLock, FWaveOutChannels)
WAVE_GETTER(int, WaveOutDeviceID, FWaveOutDeviceLock, FWaveOutDeviceID)
WAVE_GETTER(std::string, WaveOutDeviceName, FWaveOutDeviceLock, std::string(FWaveOutCaps.szPname))
WAVE_GETTER(bool, WaveOutSampleAccurate, FWaveOutDeviceLock,
            (FWaveOutCaps.dwSupport & WAVECAPS_SAMPLEACCURATE) != 0)
WAVE_GETTER(int, WaveOutSamplesPerSec, FWaveOutDeviceLock, FWaveOutSamplesPerSec)
WAVE_GETTER(bool, WaveOutStopped, FWaveOutDeviceLock, FWaveOutStopped.load())
WAVE_GETTER(TNotificationMethod, WaveOutNotificationMethod, FWaveOutDeviceLock,
            FWaveOutNotificationMethod)
WAVE_GETTER(bool, WaveOutUnprepareOnPop, FWaveOutDeviceLock, FWaveOutUnprepareOnPop)
WAVE_GETTER(long, WaveOutCallBack, FWaveOutDeviceLock, FWaveOutCallBack)
WAVE_GETTER(HWAVEOUT, WaveOutHandle, FWaveOutDeviceLock, FWaveOutActive ? FWaveOutHandle : nullptr)

#undef WAVE_GETTER

void TWaveDevice::SetWaveInDeviceNameSink(const std::string& Value) {
    FNameSink = Value;
}
void TWaveDevice::SetWaveOutDeviceNameSink(const std::string& Value) {
    FNameSink = Value;
}
void TWaveDevice::SetWaveOutSampleAccurateSink(bool Value) {
    FSampleAccurateSink = Value;
}

// Format setters: ignored when equal or while the direction is open.
void TWaveDevice::SetWaveInAvgBytesPerSec(int Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (Value == FWaveInAvgBytesPerSec || FWaveInActive)
        return;
    FWaveInAvgBytesPerSec = Value;
}

void TWaveDevice::SetWaveInBitsPerSample(int Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (Value == FWaveInBitsPerSample || FWaveInActive)
        return;
    FWaveInBitsPerSample = Value;
    FWaveInBlockAlign = FWaveInChannels * FWaveInBitsPerSample / 8;
    FWaveInAvgBytesPerSec = FWaveInBlockAlign * FWaveInSamplesPerSec;
}

void TWaveDevice::SetWaveInBlockAlign(int Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (Value == FWaveInBlockAlign || FWaveInActive)
        return;
    FWaveInBlockAlign = Value;
    FWaveInAvgBytesPerSec = FWaveInBlockAlign * FWaveInSamplesPerSec;
}

void TWaveDevice::SetWaveInChannels(int Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (Value == FWaveInChannels || FWaveInActive || Value > FWaveInCaps.wChannels)
        return;
    FWaveInChannels = Value;
    FWaveInBlockAlign = FWaveInChannels * FWaveInBitsPerSample / 8;
    FWaveInAvgBytesPerSec = FWaveInBlockAlign * FWaveInSamplesPerSec;
}

void TWaveDevice::SetWaveInSamplesPerSec(int Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (Value == FWaveInSamplesPerSec || FWaveInActive)
        return;
    FWaveInSamplesPerSec = Value;
    FWaveInAvgBytesPerSec = FWaveInBlockAlign * FWaveInSamplesPerSec;
}

void TWaveDevice::SetWaveOutAvgBytesPerSec(int Value) {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (Value == FWaveOutAvgBytesPerSec || FWaveOutActive)
        return;
    FWaveOutAvgBytesPerSec = Value;
}

void TWaveDevice::SetWaveOutBitsPerSample(int Value) {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (Value == FWaveOutBitsPerSample || FWaveOutActive)
        return;
    FWaveOutBitsPerSample = Value;
    FWaveOutBlockAlign = FWaveOutChannels * FWaveOutBitsPerSample / 8;
    FWaveOutAvgBytesPerSec = FWaveOutBlockAlign * FWaveOutSamplesPerSec;
}

void TWaveDevice::SetWaveOutBlockAlign(int Value) {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (Value == FWaveOutBlockAlign || FWaveOutActive)
        return;
    FWaveOutBlockAlign = Value;
    FWaveOutAvgBytesPerSec = FWaveOutBlockAlign * FWaveOutSamplesPerSec;
}

void TWaveDevice::SetWaveOutChannels(int Value) {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (Value == FWaveOutChannels || FWaveOutActive || Value > FWaveOutCaps.wChannels)
        return;
    FWaveOutChannels = Value;
    FWaveOutBlockAlign = FWaveOutChannels * FWaveOutBitsPerSample / 8;
    FWaveOutAvgBytesPerSec = FWaveOutBlockAlign * FWaveOutSamplesPerSec;
}

void TWaveDevice::SetWaveOutSamplesPerSec(int Value) {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (Value == FWaveOutSamplesPerSec || FWaveOutActive)
        return;
    FWaveOutSamplesPerSec = Value;
    FWaveOutAvgBytesPerSec = FWaveOutBlockAlign * FWaveOutSamplesPerSec;
}

void TWaveDevice::SetWaveInDeviceID(int Id) {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (Id == FWaveInDeviceID || FWaveInActive || Id >= FWaveInDeviceCount ||
        FWaveInDeviceCount == 0)
        return;
    if (waveInGetDevCapsA(static_cast<UINT_PTR>(static_cast<std::intptr_t>(Id)), &FWaveInCaps,
                          sizeof FWaveInCaps) == MMSYSERR_NOERROR)
        FWaveInDeviceID = Id;
    else
        waveInGetDevCapsA(static_cast<UINT_PTR>(static_cast<std::intptr_t>(FWaveInDeviceID)),
                          &FWaveInCaps, sizeof FWaveInCaps);
}

void TWaveDevice::SetWaveOutDeviceID(int Id) {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (Id == FWaveOutDeviceID || FWaveOutActive || Id >= FWaveOutDeviceCount ||
        FWaveOutDeviceCount == 0)
        return;
    if (waveOutGetDevCapsA(static_cast<UINT_PTR>(static_cast<std::intptr_t>(Id)), &FWaveOutCaps,
                           sizeof FWaveOutCaps) == MMSYSERR_NOERROR)
        FWaveOutDeviceID = Id;
    else
        waveOutGetDevCapsA(static_cast<UINT_PTR>(static_cast<std::intptr_t>(FWaveOutDeviceID)),
                           &FWaveOutCaps, sizeof FWaveOutCaps);
}

void TWaveDevice::SetWaveInSampleAccurate(bool Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    FWaveInSampleAccurate = Value;
}

void TWaveDevice::SetWaveInUnprepareOnPop(bool Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    FWaveInUnprepareOnPop = Value;
}

void TWaveDevice::SetWaveOutUnprepareOnPop(bool Value) {
    TWriteGuard Device(*FWaveOutDeviceLock);
    FWaveOutUnprepareOnPop = Value;
}

void TWaveDevice::SetWaveInAbsolutePosition(bool Value) {
    TWriteGuard Queue(*FWaveInQueueLock);
    TWriteGuard Device(*FWaveInDeviceLock);
    TWriteGuard Done(*FWaveInDoneLock);
    FWaveInQueueAbsolute = Value ? 1 : 0;
    FWaveInAbsolute = Value;
    FWaveInDoneAbsolute = Value;
}

void TWaveDevice::SetWaveOutAbsolutePosition(bool Value) {
    TWriteGuard Queue(*FWaveOutQueueLock);
    TWriteGuard Device(*FWaveOutDeviceLock);
    TWriteGuard Done(*FWaveOutDoneLock);
    FWaveOutQueueAbsolute = Value ? 1 : 0;
    FWaveOutAbsolute = Value;
    FWaveOutDoneAbsolute = Value;
}

void TWaveDevice::SetWaveInNotificationMethod(TNotificationMethod Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (Value == FWaveInNotificationMethod || FWaveInActive)
        return;
    if (!FWaveInUserCallBack && (Value == nmThreadMessage || Value == nmWindowMessage))
        return;
    FWaveInNotificationMethod = Value;
}

void TWaveDevice::SetWaveOutNotificationMethod(TNotificationMethod Value) {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (Value == FWaveOutNotificationMethod || FWaveOutActive)
        return;
    if (!FWaveOutUserCallBack && (Value == nmThreadMessage || Value == nmWindowMessage))
        return;
    FWaveOutNotificationMethod = Value;
}

// The supplied value is compared, not the stored one: after a clear (0) the
// same value supplied again must take effect again.
void TWaveDevice::SetWaveInCallBack(long Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (Value == (FWaveInUserCallBack ? FWaveInCallBack : 0))
        return;
    if (Value != 0) {
        FWaveInCallBack = Value;
        FWaveInUserCallBack = true;
        return;
    }
    FWaveInUserCallBack = false;
    if (FWaveInNotificationMethod == nmThreadMessage ||
        FWaveInNotificationMethod == nmWindowMessage)
        FWaveInNotificationMethod = nmNone;
}

void TWaveDevice::SetWaveOutCallBack(long Value) {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (Value == (FWaveOutUserCallBack ? FWaveOutCallBack : 0))
        return;
    if (Value != 0) {
        FWaveOutCallBack = Value;
        FWaveOutUserCallBack = true;
        return;
    }
    FWaveOutUserCallBack = false;
    if (FWaveOutNotificationMethod == nmThreadMessage ||
        FWaveOutNotificationMethod == nmWindowMessage)
        FWaveOutNotificationMethod = nmNone;
}

bool TWaveDevice::IsWaveInComponentCallback() const {
    return FWaveInNotificationMethod == nmCallbackFunction && !FWaveInUserCallBack;
}

bool TWaveDevice::IsWaveOutComponentCallback() const {
    return FWaveOutNotificationMethod == nmCallbackFunction && !FWaveOutUserCallBack;
}

void TWaveDevice::BuildFormat(WAVEFORMATEX& Format, int Channels, int Rate, int Average, int Align,
                              int Bits) const {
    Format.wFormatTag = WAVE_FORMAT_PCM;
    Format.nChannels = static_cast<WORD>(Channels);
    Format.nSamplesPerSec = static_cast<DWORD>(Rate);
    Format.nAvgBytesPerSec = static_cast<DWORD>(Average);
    Format.nBlockAlign = static_cast<WORD>(Align);
    Format.wBitsPerSample = static_cast<WORD>(Bits);
    Format.cbSize = 0;
}

// ---------------------------------------------------------------------------
// Opening and closing

void TWaveDevice::SetWaveInActive(bool Value) {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (Value) {
        if (FHalfDuplex) {
            TReadGuard Output(*FWaveOutDeviceLock);
            if (FWaveOutActive)
                return;
        }
        if (FWaveInActive)
            return;
        BuildFormat(FWaveInFormat, FWaveInChannels, FWaveInSamplesPerSec, FWaveInAvgBytesPerSec,
                    FWaveInBlockAlign, FWaveInBitsPerSample);
        const UINT Id = static_cast<UINT>(FWaveInDeviceID);
        if (waveInOpen(nullptr, Id, &FWaveInFormat, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
            return;
        if (FDesigning) {
            FWaveInActive = true;
            return;
        }
        BuildFormat(FWaveInFormat, FWaveInChannels, FWaveInSamplesPerSec, FWaveInAvgBytesPerSec,
                    FWaveInBlockAlign, FWaveInBitsPerSample);
        bool OwnEvent = false;
        if (!FWaveInUserCallBack) {
            if (FWaveInNotificationMethod == nmEvent) {
                FWaveInEvent = CreateEventA(nullptr, 1, 1, nullptr);
                FWaveInCallBack = static_cast<long>(reinterpret_cast<std::intptr_t>(FWaveInEvent));
                OwnEvent = true;
            } else if (FWaveInNotificationMethod == nmCallbackFunction) {
                FWaveInCallBack =
                    static_cast<long>(reinterpret_cast<std::intptr_t>(&WaveInDeviceCallback));
            }
        }
        FWaveInOpenFlags = CallbackFlag(FWaveInNotificationMethod) | WAVE_MAPPED;
        const MMRESULT Result =
            waveInOpen(&FWaveInHandle, Id, &FWaveInFormat, static_cast<DWORD_PTR>(FWaveInCallBack),
                       reinterpret_cast<DWORD_PTR>(this), FWaveInOpenFlags);
        if (Result != MMSYSERR_NOERROR) {
            WaveInError(Result);
            if (OwnEvent) {
                CloseHandle(FWaveInEvent);
                FWaveInEvent = nullptr;
            }
            return;
        }
        FWaveInActive = true;
        return;
    }

    if (!FWaveInActive)
        return;
    if (FDesigning) {
        FWaveInActive = false;
        return;
    }
    if (FWaveInPrepared > 0 &&
        !(FWaveInUnprepareOnPop ? WaveInUnprepareBuffers() : WaveInBuffersUnprepared()))
        return;
    const MMRESULT Result = waveInClose(FWaveInHandle);
    if (Result != MMSYSERR_NOERROR) {
        WaveInError(Result);
        return;
    }
    FWaveInActive = false;
    FWaveInStopped = true;
    FWaveInStopPosition = 0;
    FWaveInHandle = nullptr;
    if (FWaveInEvent) {
        CloseHandle(FWaveInEvent);
        FWaveInEvent = nullptr;
    }
    Device.Unlock();

    // End the device run: the positions of what it recorded move into the
    // base, so relative positions restart at 0 at the next open.
    TWriteGuard Queue(*FWaveInQueueLock);
    for (int I = FWaveInCountedIndex; I != FWaveInTail && IsDone(FWaveInHeaders[I]); I = Next(I))
        FWaveInCountedBytes += Recorded(FWaveInHeaders[I]);
    FWaveInCountedIndex = FWaveInTail;
    FWaveInPoppedBytes -= FWaveInCountedBytes;
    FWaveInPositionBase -= FWaveInCountedBytes;
    FWaveInCountedBytes = 0;
    TWriteGuard Done(*FWaveInDoneLock);
    FWaveInDoneBase = FWaveInPositionBase;
}

void TWaveDevice::SetWaveOutActive(bool Value) {
    if (Value) {
        // The input's device lock comes first, as everywhere.
        TReadGuard Input(*FWaveInDeviceLock);
        const bool Refused = FHalfDuplex && FWaveInActive;
        Input.Unlock();
        if (Refused)
            return;
    }
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (Value) {
        if (FWaveOutActive)
            return;
        BuildFormat(FWaveOutFormat, FWaveOutChannels, FWaveOutSamplesPerSec, FWaveOutAvgBytesPerSec,
                    FWaveOutBlockAlign, FWaveOutBitsPerSample);
        const UINT Id = static_cast<UINT>(FWaveOutDeviceID);
        if (waveOutOpen(nullptr, Id, &FWaveOutFormat, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
            return;
        if (FDesigning) {
            FWaveOutActive = true;
            return;
        }
        BuildFormat(FWaveOutFormat, FWaveOutChannels, FWaveOutSamplesPerSec, FWaveOutAvgBytesPerSec,
                    FWaveOutBlockAlign, FWaveOutBitsPerSample);
        bool OwnEvent = false;
        if (!FWaveOutUserCallBack) {
            if (FWaveOutNotificationMethod == nmEvent) {
                FWaveOutEvent = CreateEventA(nullptr, 1, 1, nullptr);
                FWaveOutCallBack =
                    static_cast<long>(reinterpret_cast<std::intptr_t>(FWaveOutEvent));
                OwnEvent = true;
            } else if (FWaveOutNotificationMethod == nmCallbackFunction) {
                FWaveOutCallBack =
                    static_cast<long>(reinterpret_cast<std::intptr_t>(&WaveOutDeviceCallback));
            }
        }
        FWaveOutOpenFlags = CallbackFlag(FWaveOutNotificationMethod) | WAVE_MAPPED;
        const MMRESULT Result = waveOutOpen(&FWaveOutHandle, Id, &FWaveOutFormat,
                                            static_cast<DWORD_PTR>(FWaveOutCallBack),
                                            reinterpret_cast<DWORD_PTR>(this), FWaveOutOpenFlags);
        if (Result != MMSYSERR_NOERROR) {
            WaveOutError(Result);
            if (OwnEvent) {
                CloseHandle(FWaveOutEvent);
                FWaveOutEvent = nullptr;
            }
            return;
        }
        FWaveOutActive = true;
        FWaveOutStopped = false;
        return;
    }

    if (!FWaveOutActive)
        return;
    if (FDesigning) {
        FWaveOutActive = false;
        return;
    }
    if (FWaveOutPrepared > 0 &&
        !(FWaveOutUnprepareOnPop ? WaveOutUnprepareBuffers() : WaveOutBuffersUnprepared()))
        return;
    MMTIME Time{};
    Time.wType = TIME_BYTES;
    MMRESULT Result = waveOutGetPosition(FWaveOutHandle, &Time, sizeof Time);
    if (Result != MMSYSERR_NOERROR) {
        WaveOutError(Result);
        return;
    }
    Result = waveOutClose(FWaveOutHandle);
    if (Result != MMSYSERR_NOERROR) {
        WaveOutError(Result);
        return;
    }
    FWaveOutActive = false;
    FWaveOutStopped = true;
    FWaveOutHandle = nullptr;
    if (FWaveOutEvent) {
        CloseHandle(FWaveOutEvent);
        FWaveOutEvent = nullptr;
    }
    Device.Unlock();

    // The run's length is what its buffers played: what was popped plus the
    // played counts still queued. It equals the device's count when the
    // device reports exactly, and keeps pop positions continuous when not.
    TWriteGuard Queue(*FWaveOutQueueLock);
    std::int64_t Run = FWaveOutPoppedBytes;
    for (int I = FWaveOutHead; I != FWaveOutTail; I = Next(I))
        Run += Recorded(FWaveOutHeaders[I]);
    FWaveOutPoppedBytes -= Run;
    FWaveOutPositionBase -= Run;
    TWriteGuard Done(*FWaveOutDoneLock);
    FWaveOutDoneBase = FWaveOutPositionBase;
}

// ---------------------------------------------------------------------------
// Start, stop, reset

bool TWaveDevice::WaveInStart() {
    TWriteGuard Device(*FWaveInDeviceLock);
    if (!FWaveInActive)
        return false;
    if (!FWaveInStopped)
        return true;
    const MMRESULT Result = waveInStart(FWaveInHandle);
    if (Result != MMSYSERR_NOERROR) {
        WaveInError(Result);
        return false;
    }
    FWaveInStopped = false;
    return true;
}

bool TWaveDevice::WaveInStop() {
    TWriteGuard Queue(*FWaveInQueueLock);
    TWriteGuard Device(*FWaveInDeviceLock);
    if (!FWaveInActive)
        return false;
    if (FWaveInStopped)
        return true;
    const MMRESULT Result = waveInStop(FWaveInHandle);
    if (Result != MMSYSERR_NOERROR) {
        WaveInError(Result);
        return false;
    }
    FWaveInStopped = true;
    while (FWaveInCountedIndex != FWaveInTail && IsDone(FWaveInHeaders[FWaveInCountedIndex])) {
        FWaveInCountedBytes += Recorded(FWaveInHeaders[FWaveInCountedIndex]);
        FWaveInCountedIndex = Next(FWaveInCountedIndex);
    }
    FWaveInStopPosition = FWaveInCountedBytes;
    return true;
}

bool TWaveDevice::WaveOutStart() {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (!FWaveOutActive)
        return false;
    if (!FWaveOutStopped)
        return true;
    const MMRESULT Result = waveOutRestart(FWaveOutHandle);
    if (Result != MMSYSERR_NOERROR) {
        WaveOutError(Result);
        return false;
    }
    FWaveOutStopped = false;
    return true;
}

bool TWaveDevice::WaveOutStop() {
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (!FWaveOutActive)
        return false;
    if (FWaveOutStopped)
        return true;
    const MMRESULT Result = waveOutPause(FWaveOutHandle);
    if (Result != MMSYSERR_NOERROR) {
        WaveOutError(Result);
        return false;
    }
    FWaveOutStopped = true;
    return true;
}

void TWaveDevice::SetWaveInStopped(bool Value) {
    TReadGuard Device(*FWaveInDeviceLock);
    const bool Current = FWaveInStopped;
    Device.Unlock();
    if (Current == Value)
        return;
    if (Value)
        WaveInStop();
    else
        WaveInStart();
}

void TWaveDevice::SetWaveOutStopped(bool Value) {
    TReadGuard Device(*FWaveOutDeviceLock);
    const bool Current = FWaveOutStopped;
    Device.Unlock();
    if (Current == Value)
        return;
    if (Value)
        WaveOutStop();
    else
        WaveOutStart();
}

bool TWaveDevice::WaveInReset() {
    TWriteGuard Queue(*FWaveInQueueLock);
    TWriteGuard Device(*FWaveInDeviceLock);
    if (!FWaveInActive)
        return false;
    // Held until the recorded counts are final, so the component's callback
    // adds the trimmed count of the newest buffer, not the raw one.
    TWriteGuard Done(*FWaveInDoneLock);
    const MMRESULT Result = waveInReset(FWaveInHandle);
    if (Result != MMSYSERR_NOERROR) {
        WaveInError(Result);
        return false;
    }
    FWaveInStopped = true;
    FWaveInStopPosition = 0;
    const int Align = FWaveInBlockAlign;
    Device.Unlock();
    for (; FWaveInCountedIndex != FWaveInTail; FWaveInCountedIndex = Next(FWaveInCountedIndex)) {
        WaitUntilDone(FWaveInHeaders[FWaveInCountedIndex]);
        FWaveInCountedBytes += Recorded(FWaveInHeaders[FWaveInCountedIndex]);
    }
    if (Align > 0) {
        // A partial frame at the end of the run is dropped; it lies in the
        // newest buffers that hold any bytes.
        DWORD Remainder = static_cast<DWORD>(FWaveInCountedBytes % Align);
        FWaveInCountedBytes -= Remainder;
        for (int I = FWaveInTail; Remainder > 0 && FWaveInCount > 0 && I != FWaveInHead;) {
            I = Previous(I);
            const DWORD Bytes = Recorded(FWaveInHeaders[I]);
            const DWORD Cut = std::min(Bytes, Remainder);
            SetRecorded(FWaveInHeaders[I], Bytes - Cut);
            Remainder -= Cut;
        }
    }
    FWaveInPoppedBytes -= FWaveInCountedBytes;
    FWaveInPositionBase -= FWaveInCountedBytes;
    FWaveInCountedBytes = 0;
    FWaveInDoneBase = FWaveInPositionBase;
    return true;
}

bool TWaveDevice::WaveOutReset() {
    TWriteGuard Queue(*FWaveOutQueueLock);
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (!FWaveOutActive)
        return false;
    const int Align = FWaveOutBlockAlign;
    std::int64_t Played = 0; // what a failed query leaves: nothing counted as played
    MMTIME Time{};
    Time.wType = TIME_BYTES;
    MMRESULT Result = waveOutGetPosition(FWaveOutHandle, &Time, sizeof Time);
    if (Result == MMSYSERR_NOERROR)
        Played = Align > 0 ? Time.u.cb - Time.u.cb % static_cast<DWORD>(Align) : Time.u.cb;
    else
        WaveOutError(Result);
    // Buffers the device finished before the reset keep their played
    // counts; only the rest are recomputed from the device's position.
    int FirstUnfinished = FWaveOutHead;
    while (FirstUnfinished != FWaveOutTail && IsDone(FWaveOutHeaders[FirstUnfinished]))
        FirstUnfinished = Next(FirstUnfinished);
    TWriteGuard Done(*FWaveOutDoneLock);
    Result = waveOutReset(FWaveOutHandle);
    if (Result != MMSYSERR_NOERROR) {
        WaveOutError(Result);
        return false;
    }
    FWaveOutStopped = false;
    Device.Unlock();
    std::int64_t Start = FWaveOutPoppedBytes;
    std::int64_t Run = FWaveOutPoppedBytes;
    bool Recompute = false;
    for (int I = FWaveOutHead; I != FWaveOutTail; I = Next(I)) {
        WAVEHDR* Header = FWaveOutHeaders[I];
        Recompute = Recompute || I == FirstUnfinished;
        WaitUntilDone(Header);
        if (Recompute) {
            const std::int64_t Length = Header->dwBufferLength;
            const std::int64_t Count = Played < Start            ? 0
                                       : Played > Start + Length ? Length
                                                                 : Played - Start;
            SetRecorded(Header, static_cast<DWORD>(Count));
            Start += Length;
        } else {
            Start += Recorded(Header);
        }
        Run += Recorded(Header);
    }
    FWaveOutPoppedBytes -= Run;
    FWaveOutPositionBase -= Run;
    FWaveOutDoneBase = FWaveOutPositionBase;
    return true;
}

// ---------------------------------------------------------------------------
// Unpreparing

bool TWaveDevice::WaveInUnprepareBuffers() {
    TWriteGuard Device(*FWaveInDeviceLock);
    while (FWaveInPrepared > 0) {
        WAVEHDR* Header = FWaveInHeaders[FWaveInUnprepareIndex];
        if (!IsDone(Header))
            return false;
        const MMRESULT Result = waveInUnprepareHeader(FWaveInHandle, Header, sizeof(WAVEHDR));
        if (Result != MMSYSERR_NOERROR) {
            WaveInError(Result);
            return false;
        }
        FWaveInUnprepareIndex = Next(FWaveInUnprepareIndex);
        --FWaveInPrepared;
    }
    FWaveInUnprepareIndex = -1;
    return true;
}

bool TWaveDevice::WaveInBuffersUnprepared() {
    TWriteGuard Device(*FWaveInDeviceLock);
    while (FWaveInPrepared > 0) {
        WAVEHDR* Header = FWaveInHeaders[FWaveInUnprepareIndex];
        if (!IsDone(Header) || IsPrepared(Header))
            return false;
        FWaveInUnprepareIndex = Next(FWaveInUnprepareIndex);
        --FWaveInPrepared;
    }
    FWaveInUnprepareIndex = -1;
    return true;
}

bool TWaveDevice::WaveOutUnprepareBuffers() {
    TWriteGuard Device(*FWaveOutDeviceLock);
    while (FWaveOutPrepared > 0) {
        WAVEHDR* Header = FWaveOutHeaders[FWaveOutUnprepareIndex];
        if (!IsDone(Header))
            return false;
        const MMRESULT Result = waveOutUnprepareHeader(FWaveOutHandle, Header, sizeof(WAVEHDR));
        if (Result != MMSYSERR_NOERROR) {
            WaveOutError(Result);
            return false;
        }
        FWaveOutUnprepareIndex = Next(FWaveOutUnprepareIndex);
        --FWaveOutPrepared;
    }
    FWaveOutUnprepareIndex = -1;
    return true;
}

bool TWaveDevice::WaveOutBuffersUnprepared() {
    TWriteGuard Device(*FWaveOutDeviceLock);
    while (FWaveOutPrepared > 0) {
        WAVEHDR* Header = FWaveOutHeaders[FWaveOutUnprepareIndex];
        if (!IsDone(Header) || IsPrepared(Header))
            return false;
        FWaveOutUnprepareIndex = Next(FWaveOutUnprepareIndex);
        --FWaveOutPrepared;
    }
    FWaveOutUnprepareIndex = -1;
    return true;
}

// ---------------------------------------------------------------------------
// Errors, device callbacks, waiting

bool TWaveDevice::WaveInError(unsigned ErrorCode) {
    if (FOnWaveInError) {
        char Text[200];
        waveInGetErrorTextA(ErrorCode, Text, sizeof Text);
        FOnWaveInError(this, Text, static_cast<int>(ErrorCode));
    }
    return true;
}

bool TWaveDevice::WaveOutError(unsigned ErrorCode) {
    if (FOnWaveOutError) {
        char Text[200];
        waveOutGetErrorTextA(ErrorCode, Text, sizeof Text);
        FOnWaveOutError(this, Text, static_cast<int>(ErrorCode));
    }
    return true;
}

// The callbacks act only on done buffers. Open and close messages are
// ignored without touching the instance: the close message may arrive after
// the component is gone.
void TWaveDevice::WaveInDeviceCallback(void*, UINT Message, DWORD_PTR Instance, DWORD_PTR Param1,
                                       DWORD_PTR) {
    if (Message != WIM_DATA)
        return;
    auto* Self = reinterpret_cast<TWaveDevice*>(Instance);
    auto* Header = reinterpret_cast<WAVEHDR*>(Param1);
    Self->WaveInDone(Header->lpData, static_cast<int>(Header->dwBufferLength),
                     static_cast<int>(Recorded(Header)), static_cast<int>(Header->dwUser));
    TWriteGuard Done(*Self->FWaveInDoneLock);
    Self->FWaveInDoneBytes += Recorded(Header);
    --Self->FWaveInPendingDone;
}

void TWaveDevice::WaveOutDeviceCallback(void*, UINT Message, DWORD_PTR Instance, DWORD_PTR Param1,
                                        DWORD_PTR) {
    if (Message != WOM_DONE)
        return;
    auto* Self = reinterpret_cast<TWaveDevice*>(Instance);
    auto* Header = reinterpret_cast<WAVEHDR*>(Param1);
    Self->WaveOutDone(Header->lpData, static_cast<int>(Header->dwBufferLength),
                      static_cast<int>(Header->dwUser));
    TWriteGuard Done(*Self->FWaveOutDoneLock);
    Self->FWaveOutDoneBytes += Recorded(Header);
    --Self->FWaveOutPendingDone;
}

// The done bytes count in the absolute frame (since the last clear); the
// relative position adds the base, so buffer-done positions match what a pop
// of the same buffer reports, across closes, resets and clears alike.
bool TWaveDevice::WaveInDone(void* Buffer, int BufferSize, int Length, int Tag) {
    if (!FOnWaveInBufferDone)
        return false;
    TReadGuard Done(*FWaveInDoneLock);
    const std::int64_t Position =
        FWaveInDoneAbsolute ? FWaveInDoneBytes : FWaveInDoneBytes + FWaveInDoneBase;
    Done.Unlock();
    FOnWaveInBufferDone(this, Buffer, BufferSize, Length, static_cast<int>(Position), Tag);
    return true;
}

bool TWaveDevice::WaveOutDone(void* Buffer, int Length, int Tag) {
    if (!FOnWaveOutBufferDone)
        return false;
    TReadGuard Done(*FWaveOutDoneLock);
    const std::int64_t Position =
        FWaveOutDoneAbsolute ? FWaveOutDoneBytes : FWaveOutDoneBytes + FWaveOutDoneBase;
    Done.Unlock();
    FOnWaveOutBufferDone(this, Buffer, Length, static_cast<int>(Position), Tag);
    return true;
}

bool TWaveDevice::WaveInWaitForNotify(int Timeout) {
    TReadGuard Device(*FWaveInDeviceLock);
    const HANDLE Event = FWaveInEvent;
    Device.Unlock();
    return Event && WaitForSingleObject(Event, static_cast<DWORD>(Timeout)) == WAIT_OBJECT_0;
}

bool TWaveDevice::WaveOutWaitForNotify(int Timeout) {
    TReadGuard Device(*FWaveOutDeviceLock);
    const HANDLE Event = FWaveOutEvent;
    Device.Unlock();
    return Event && WaitForSingleObject(Event, static_cast<DWORD>(Timeout)) == WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------
// Queues

bool TWaveDevice::WaveInPush(void* Buffer, int BufferSize, int Tag) {
    if (BufferSize <= 0)
        return false;
    TWriteGuard Queue(*FWaveInQueueLock);
    TWriteGuard Device(*FWaveInDeviceLock);
    if (!FWaveInActive)
        return false;
    if (FWaveInCount == RingSlots)
        return false; // no free slot: refused rather than overwriting a queued entry
    const bool Recycled = FWaveInRecycle != -1;
    WAVEHDR* Header = Recycled ? FWaveInHeaders[FWaveInRecycle] : new WAVEHDR;
    auto* Bytes = static_cast<BYTE*>(Buffer);
    for (int I = 0; I < BufferSize; ++I)
        Bytes[I] = static_cast<BYTE>(I % 256);
    *Header = WAVEHDR{};
    Header->lpData = static_cast<LPSTR>(Buffer);
    Header->dwBufferLength = static_cast<DWORD>(BufferSize);
    Header->dwUser = static_cast<DWORD_PTR>(static_cast<std::intptr_t>(Tag));
    MMRESULT Result = waveInPrepareHeader(FWaveInHandle, Header, sizeof(WAVEHDR));
    if (Result != MMSYSERR_NOERROR) {
        WaveInError(Result);
        if (!Recycled)
            delete Header;
        return false;
    }
    ++FWaveInPrepared;
    if (FWaveInNotificationMethod == nmEvent && !FWaveInUserCallBack && FWaveInEvent)
        SetEvent(FWaveInEvent);
    // Counted before the device has the buffer, so its callback never sees
    // the count without this buffer in it.
    const bool Component = IsWaveInComponentCallback();
    if (Component) {
        TWriteGuard Done(*FWaveInDoneLock);
        ++FWaveInPendingDone;
    }
    Result = waveInAddBuffer(FWaveInHandle, Header, sizeof(WAVEHDR));
    if (Result != MMSYSERR_NOERROR) {
        WaveInError(Result);
        waveInUnprepareHeader(FWaveInHandle, Header, sizeof(WAVEHDR));
        --FWaveInPrepared;
        if (Component) {
            TWriteGuard Done(*FWaveInDoneLock);
            --FWaveInPendingDone;
        }
        if (!Recycled)
            delete Header;
        return false;
    }
    if (FWaveInUnprepareIndex == -1)
        FWaveInUnprepareIndex = FWaveInTail;
    Device.Unlock();
    if (Recycled) {
        FWaveInRecycle = Next(FWaveInRecycle);
        if (FWaveInRecycle == FWaveInHead)
            FWaveInRecycle = -1;
    }
    FWaveInHeaders[FWaveInTail] = Header;
    FWaveInTail = Next(FWaveInTail);
    ++FWaveInCount;
    return true;
}

bool TWaveDevice::WaveOutPush(void* Buffer, int BufferSize, int Tag) {
    if (BufferSize <= 0)
        return false;
    TWriteGuard Queue(*FWaveOutQueueLock);
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (!FWaveOutActive)
        return false;
    if (FWaveOutCount == RingSlots)
        return false;
    const bool Recycled = FWaveOutRecycle != -1;
    WAVEHDR* Header = Recycled ? FWaveOutHeaders[FWaveOutRecycle] : new WAVEHDR;
    *Header = WAVEHDR{};
    Header->lpData = static_cast<LPSTR>(Buffer);
    Header->dwBufferLength = static_cast<DWORD>(BufferSize);
    Header->dwBytesRecorded = static_cast<DWORD>(BufferSize);
    Header->dwUser = static_cast<DWORD_PTR>(static_cast<std::intptr_t>(Tag));
    MMRESULT Result = waveOutPrepareHeader(FWaveOutHandle, Header, sizeof(WAVEHDR));
    if (Result != MMSYSERR_NOERROR) {
        WaveOutError(Result);
        if (!Recycled)
            delete Header;
        return false;
    }
    ++FWaveOutPrepared;
    if (FWaveOutNotificationMethod == nmEvent && !FWaveOutUserCallBack && FWaveOutEvent)
        SetEvent(FWaveOutEvent);
    const bool Component = IsWaveOutComponentCallback();
    if (Component) {
        TWriteGuard Done(*FWaveOutDoneLock);
        ++FWaveOutPendingDone;
    }
    Result = waveOutWrite(FWaveOutHandle, Header, sizeof(WAVEHDR));
    if (Result != MMSYSERR_NOERROR) {
        WaveOutError(Result);
        waveOutUnprepareHeader(FWaveOutHandle, Header, sizeof(WAVEHDR));
        --FWaveOutPrepared;
        if (Component) {
            TWriteGuard Done(*FWaveOutDoneLock);
            --FWaveOutPendingDone;
        }
        if (!Recycled)
            delete Header;
        return false;
    }
    if (FWaveOutUnprepareIndex == -1)
        FWaveOutUnprepareIndex = FWaveOutTail;
    Device.Unlock();
    if (Recycled) {
        FWaveOutRecycle = Next(FWaveOutRecycle);
        if (FWaveOutRecycle == FWaveOutHead)
            FWaveOutRecycle = -1;
    }
    FWaveOutHeaders[FWaveOutTail] = Header;
    FWaveOutTail = Next(FWaveOutTail);
    ++FWaveOutCount;
    return true;
}

// Every refusal but a failing unprepare is decided before OnWaveInPop runs,
// so a buffer the handler was shown is the buffer the pop hands out. The
// handler runs with the queue lock only, so it may wait for a thread that
// reads properties. Meanwhile another thread may unprepare the queued
// headers (WaveInUnprepareBuffers, a close), so whether the head's header is
// still the pop's to unprepare is asked again once the handler is done.
bool TWaveDevice::WaveInPop(void*& Buffer, int& BufferSize, int& Length, int& Position, int& Tag) {
    TWriteGuard Queue(*FWaveInQueueLock);
    if (FWaveInCount == 0 || !IsDone(FWaveInHeaders[FWaveInHead]))
        return false;
    WAVEHDR* Header = FWaveInHeaders[FWaveInHead];
    const DWORD Bytes = Recorded(Header);
    const std::int64_t At = FWaveInPoppedBytes - (FWaveInQueueAbsolute ? FWaveInPositionBase : 0);
    TWriteGuard Device(*FWaveInDeviceLock);
    if (IsWaveInComponentCallback()) {
        TReadGuard Done(*FWaveInDoneLock);
        if (FWaveInPendingDone >= FWaveInCount)
            return false;
    }
    const bool Unprepare =
        FWaveInUnprepareOnPop && FWaveInActive && FWaveInPrepared == FWaveInCount;
    if (!Unprepare) {
        while (FWaveInPrepared > 0 && !IsPrepared(FWaveInHeaders[FWaveInUnprepareIndex])) {
            --FWaveInPrepared;
            FWaveInUnprepareIndex = FWaveInPrepared == 0 ? -1 : Next(FWaveInUnprepareIndex);
        }
        if (FWaveInPrepared == FWaveInCount)
            return false;
    }
    Device.Unlock();
    if (FOnWaveInPop) {
        bool Accept = true;
        FOnWaveInPop(this, Accept, Header->lpData, static_cast<int>(Header->dwBufferLength),
                     static_cast<int>(Bytes), static_cast<int>(At),
                     static_cast<int>(Header->dwUser));
        if (!Accept)
            return false;
    }
    if (Unprepare) {
        TWriteGuard Again(*FWaveInDeviceLock);
        if (FWaveInActive && FWaveInPrepared == FWaveInCount) {
            const MMRESULT Result = waveInUnprepareHeader(FWaveInHandle, Header, sizeof(WAVEHDR));
            if (Result != MMSYSERR_NOERROR) {
                WaveInError(Result);
                return false;
            }
            --FWaveInPrepared;
            FWaveInUnprepareIndex = FWaveInPrepared == 0 ? -1 : Next(FWaveInUnprepareIndex);
        }
    }
    Buffer = Header->lpData;
    BufferSize = static_cast<int>(Header->dwBufferLength);
    Length = static_cast<int>(Bytes);
    Position = static_cast<int>(At);
    Tag = static_cast<int>(Header->dwUser);
    if (FWaveInRecycle == -1)
        FWaveInRecycle = FWaveInHead;
    if (FWaveInCountedIndex == FWaveInHead) {
        FWaveInCountedBytes += Bytes;
        FWaveInCountedIndex = Next(FWaveInCountedIndex);
    }
    FWaveInHead = Next(FWaveInHead);
    --FWaveInCount;
    FWaveInPoppedBytes += Bytes;
    return true;
}

// Output positions advance by what each buffer played, so that after a reset
// cut buffers short the next run still starts at 0.
bool TWaveDevice::WaveOutPop(void*& Buffer, int& BufferSize, int& Length, int& Position, int& Tag) {
    TWriteGuard Queue(*FWaveOutQueueLock);
    if (FWaveOutCount == 0 || !IsDone(FWaveOutHeaders[FWaveOutHead]))
        return false;
    WAVEHDR* Header = FWaveOutHeaders[FWaveOutHead];
    const std::int64_t At =
        FWaveOutPoppedBytes - (FWaveOutQueueAbsolute ? FWaveOutPositionBase : 0);
    TWriteGuard Device(*FWaveOutDeviceLock);
    if (IsWaveOutComponentCallback()) {
        TReadGuard Done(*FWaveOutDoneLock);
        if (FWaveOutPendingDone >= FWaveOutCount)
            return false;
    }
    const bool Unprepare =
        FWaveOutUnprepareOnPop && FWaveOutActive && FWaveOutPrepared == FWaveOutCount;
    if (!Unprepare) {
        while (FWaveOutPrepared > 0 && !IsPrepared(FWaveOutHeaders[FWaveOutUnprepareIndex])) {
            --FWaveOutPrepared;
            FWaveOutUnprepareIndex = FWaveOutPrepared == 0 ? -1 : Next(FWaveOutUnprepareIndex);
        }
        if (FWaveOutPrepared == FWaveOutCount)
            return false;
    }
    const DWORD Played = Recorded(Header);
    Device.Unlock();
    if (FOnWaveOutPop) {
        bool Accept = true;
        FOnWaveOutPop(this, Accept, Header->lpData, static_cast<int>(Header->dwBufferLength),
                      static_cast<int>(Played), static_cast<int>(At),
                      static_cast<int>(Header->dwUser));
        if (!Accept)
            return false;
    }
    if (Unprepare) {
        TWriteGuard Again(*FWaveOutDeviceLock);
        if (FWaveOutActive && FWaveOutPrepared == FWaveOutCount) {
            const MMRESULT Result = waveOutUnprepareHeader(FWaveOutHandle, Header, sizeof(WAVEHDR));
            if (Result != MMSYSERR_NOERROR) {
                WaveOutError(Result);
                return false;
            }
            --FWaveOutPrepared;
            FWaveOutUnprepareIndex = FWaveOutPrepared == 0 ? -1 : Next(FWaveOutUnprepareIndex);
        }
    }
    Buffer = Header->lpData;
    BufferSize = static_cast<int>(Header->dwBufferLength);
    Length = static_cast<int>(Played);
    Position = static_cast<int>(At);
    Tag = static_cast<int>(Header->dwUser);
    if (FWaveOutRecycle == -1)
        FWaveOutRecycle = FWaveOutHead;
    FWaveOutHead = Next(FWaveOutHead);
    --FWaveOutCount;
    FWaveOutPoppedBytes += Played;
    return true;
}

// All or nothing: nothing changes unless every queued buffer is done, the
// component's callback has finished with all of them, and (when the program
// unprepares) every header has been unprepared.
bool TWaveDevice::WaveInClear() {
    TWriteGuard Queue(*FWaveInQueueLock);
    {
        TReadGuard Device(*FWaveInDeviceLock);
        for (int I = FWaveInHead; I != FWaveInTail; I = Next(I))
            if (!IsDone(FWaveInHeaders[I]))
                return false;
        if (!FWaveInUnprepareOnPop)
            for (int I = FWaveInUnprepareIndex, N = 0; N < FWaveInPrepared; I = Next(I), ++N)
                if (IsPrepared(FWaveInHeaders[I]))
                    return false;
        TReadGuard Done(*FWaveInDoneLock);
        if (FWaveInPendingDone != 0)
            return false;
    }
    if (!(FWaveInUnprepareOnPop ? WaveInUnprepareBuffers() : WaveInBuffersUnprepared()))
        return false;
    while (FWaveInCount > 0) {
        if (FWaveInRecycle == -1)
            FWaveInRecycle = FWaveInHead;
        FWaveInHead = Next(FWaveInHead);
        --FWaveInCount;
    }
    FWaveInPoppedBytes = 0;
    FWaveInPositionBase = 0;
    if (FWaveInRecycle != -1)
        for (int I = FWaveInRecycle; I != FWaveInTail; I = Next(I))
            delete FWaveInHeaders[I];
    FWaveInRecycle = -1;
    // The queue is empty: the counted index sits at the tail, and the
    // counted bytes restart with the positions.
    FWaveInCountedIndex = FWaveInTail;
    FWaveInCountedBytes = 0;
    Queue.Unlock();
    TWriteGuard Done(*FWaveInDoneLock);
    FWaveInDoneBase = 0;
    FWaveInDoneBytes = 0;
    return true;
}

bool TWaveDevice::WaveOutClear() {
    TWriteGuard Queue(*FWaveOutQueueLock);
    {
        TReadGuard Device(*FWaveOutDeviceLock);
        for (int I = FWaveOutHead; I != FWaveOutTail; I = Next(I))
            if (!IsDone(FWaveOutHeaders[I]))
                return false;
        if (!FWaveOutUnprepareOnPop)
            for (int I = FWaveOutUnprepareIndex, N = 0; N < FWaveOutPrepared; I = Next(I), ++N)
                if (IsPrepared(FWaveOutHeaders[I]))
                    return false;
        TReadGuard Done(*FWaveOutDoneLock);
        if (FWaveOutPendingDone != 0)
            return false;
    }
    if (!(FWaveOutUnprepareOnPop ? WaveOutUnprepareBuffers() : WaveOutBuffersUnprepared()))
        return false;
    while (FWaveOutCount > 0) {
        if (FWaveOutRecycle == -1)
            FWaveOutRecycle = FWaveOutHead;
        FWaveOutHead = Next(FWaveOutHead);
        --FWaveOutCount;
    }
    FWaveOutPoppedBytes = 0;
    FWaveOutPositionBase = 0;
    if (FWaveOutRecycle != -1)
        for (int I = FWaveOutRecycle; I != FWaveOutTail; I = Next(I))
            delete FWaveOutHeaders[I];
    FWaveOutRecycle = -1;
    Queue.Unlock();
    TWriteGuard Done(*FWaveOutDoneLock);
    FWaveOutDoneBase = 0;
    FWaveOutDoneBytes = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Positions and recorded data

std::int64_t TWaveDevice::FilledLength(const WAVEHDR* Header) {
    auto* Bytes = reinterpret_cast<BYTE*>(Header->lpData);
    std::int64_t K = static_cast<std::int64_t>(Header->dwBufferLength) - 1;
    while (K >= 0 && std::atomic_ref<BYTE>(Bytes[K]).load(std::memory_order_relaxed) ==
                         static_cast<BYTE>(K % 256))
        --K;
    return K + 1;
}

int TWaveDevice::GetWaveInPosition() {
    TReadGuard Device(*FWaveInDeviceLock);
    const bool Absolute = FWaveInAbsolute;
    const bool SampleAccurate = FWaveInSampleAccurate;
    const int Align = FWaveInBlockAlign;
    if (Align <= 0)
        return 0;
    std::int64_t Position = 0;
    if (FWaveInStopped) {
        Position = TrimToBlock(FWaveInStopPosition, Align);
    } else if (!SampleAccurate) {
        MMTIME Time{};
        Time.wType = TIME_BYTES;
        const MMRESULT Result = waveInGetPosition(FWaveInHandle, &Time, sizeof Time);
        if (Result != MMSYSERR_NOERROR) {
            WaveInError(Result);
            return -1;
        }
        Position = Time.u.cb - Time.u.cb % static_cast<DWORD>(Align);
    } else {
        // The device lock is let go before the queue lock is taken.
        Device.Unlock();
        TReadGuard Queue(*FWaveInQueueLock);
        std::int64_t Total = FWaveInCountedBytes;
        int I = FWaveInCountedIndex;
        for (; I != FWaveInTail && IsDone(FWaveInHeaders[I]); I = Next(I))
            Total += Recorded(FWaveInHeaders[I]);
        if (I != FWaveInTail)
            Total += FilledLength(FWaveInHeaders[I]);
        Position = TrimToBlock(Total, Align);
        if (Absolute)
            Position -= FWaveInPositionBase;
        return static_cast<int>(Position);
    }
    Device.Unlock();
    if (Absolute) {
        TReadGuard Queue(*FWaveInQueueLock);
        Position -= FWaveInPositionBase;
    }
    return static_cast<int>(Position);
}

int TWaveDevice::GetWaveOutPosition() {
    TReadGuard Device(*FWaveOutDeviceLock);
    const int Align = FWaveOutBlockAlign;
    if (Align <= 0)
        return 0;
    std::int64_t Position = 0;
    if (FWaveOutActive) {
        MMTIME Time{};
        Time.wType = TIME_BYTES;
        const MMRESULT Result = waveOutGetPosition(FWaveOutHandle, &Time, sizeof Time);
        if (Result != MMSYSERR_NOERROR) {
            WaveOutError(Result);
            return -1;
        }
        Position = Time.u.cb - Time.u.cb % static_cast<DWORD>(Align);
    }
    const bool Absolute = FWaveOutAbsolute;
    Device.Unlock();
    if (Absolute) {
        TReadGuard Queue(*FWaveOutQueueLock);
        Position -= FWaveOutPositionBase;
    }
    return static_cast<int>(Position);
}

bool TWaveDevice::WaveInWalk(
    int& Position, int& Length, bool Absolute, bool KeepOffset,
    const std::function<void(const BYTE* Piece, std::int64_t Bytes, std::int64_t Offset)>& Piece) {
    TReadGuard Queue(*FWaveInQueueLock);
    std::int64_t Start = Position + (Absolute ? FWaveInPositionBase : 0);
    std::int64_t Wanted = Length;
    std::int64_t Skipped = 0;
    int I;
    std::int64_t S;
    if (Start < FWaveInPoppedBytes) {
        Skipped = FWaveInPoppedBytes - Start;
        Start = FWaveInPoppedBytes;
        Wanted -= Skipped;
        Position = static_cast<int>(Position + Skipped);
        if (Wanted <= 0) {
            Length = 0;
            return false;
        }
        I = FWaveInHead;
        S = FWaveInPoppedBytes;
    } else if (Start >= FWaveInCountedBytes) {
        I = FWaveInCountedIndex;
        S = FWaveInCountedBytes;
    } else {
        I = FWaveInHead;
        S = FWaveInPoppedBytes;
    }
    const std::int64_t Destination = KeepOffset ? Skipped : 0;
    const std::int64_t End = Start + Wanted;
    std::int64_t Copied = 0;
    for (; I != FWaveInTail && Copied < Wanted; I = Next(I)) {
        const WAVEHDR* Header = FWaveInHeaders[I];
        if (S >= End)
            break;
        if (!IsDone(Header)) {
            TReadGuard Device(*FWaveInDeviceLock);
            if (!FWaveInStopped && S < End) {
                const std::int64_t N = FilledLength(Header);
                const std::int64_t From = std::max(Start, S), To = std::min(End, S + N);
                if (From < To) {
                    Piece(reinterpret_cast<const BYTE*>(Header->lpData) + (From - S), To - From,
                          Destination + Copied);
                    Copied += To - From;
                }
            }
            break;
        }
        const std::int64_t N = Recorded(Header);
        const std::int64_t From = std::max(Start, S), To = std::min(End, S + N);
        if (From < To) {
            Piece(reinterpret_cast<const BYTE*>(Header->lpData) + (From - S), To - From,
                  Destination + Copied);
            Copied += To - From;
        }
        S += N;
    }
    Length = static_cast<int>(Copied);
    return true;
}

bool TWaveDevice::WaveInWriteTo(void* Buffer, int& Position, int& Length, bool Absolute,
                                bool KeepOffset) {
    auto* To = static_cast<BYTE*>(Buffer);
    return WaveInWalk(Position, Length, Absolute, KeepOffset,
                      [To](const BYTE* From, std::int64_t Bytes, std::int64_t Offset) {
                          // The buffer being filled is read while the device writes it.
                          for (std::int64_t K = 0; K < Bytes; ++K)
                              To[Offset + K] = std::atomic_ref<BYTE>(const_cast<BYTE&>(From[K]))
                                                   .load(std::memory_order_relaxed);
                      });
}

bool TWaveDevice::WaveInEnumerate(int& Position, int& Length, bool Absolute) {
    if (!FOnWaveInEnumerate)
        return false;
    return WaveInWalk(Position, Length, Absolute, false,
                      [this](const BYTE* From, std::int64_t Bytes, std::int64_t) {
                          FOnWaveInEnumerate(this, const_cast<BYTE*>(From),
                                             static_cast<int>(Bytes));
                      });
}

// ---------------------------------------------------------------------------
// Published-property table, in declaration order. Every integer, enumeration
// and boolean property has the stream default 0 (false, nmNone).

namespace {

const char* const MethodNames[] = {"nmNone", "nmEvent", "nmCallbackFunction", "nmThreadMessage",
                                   "nmWindowMessage"};

TWaveDevice* Self(TObject* O) {
    return static_cast<TWaveDevice*>(O);
}

TPublishedProperty MethodProperty(const char* Name, TNotificationMethod (TWaveDevice::*Get)(),
                                  void (TWaveDevice::*Set)(TNotificationMethod)) {
    return {Name, "TNotificationMethod", "nmNone",
            [Get](TObject* O) { return std::string(MethodNames[(Self(O)->*Get)()]); },
            [Set](TObject* O, const std::string& S) {
                for (int M = nmNone; M <= nmWindowMessage; ++M)
                    if (S == MethodNames[M]) {
                        (Self(O)->*Set)(static_cast<TNotificationMethod>(M));
                        return true;
                    }
                return false;
            }};
}

TPublishedProperty NameProperty(const char* Name, std::string (TWaveDevice::*Get)(),
                                void (TWaveDevice::*Sink)(const std::string&)) {
    return {Name, "AnsiString", "", [Get](TObject* O) { return (Self(O)->*Get)(); },
            [Sink](TObject* O, const std::string& S) {
                (Self(O)->*Sink)(S);
                return true;
            }};
}

template <class Getter>
TPublishedProperty EventProperty(const char* Name, const char* Type, Getter Get) {
    return {Name, Type, "",
            [Get](TObject* O) { return std::string((Self(O)->*Get)() ? "(assigned)" : ""); },
            nullptr};
}

} // namespace

const TPublishedProperties& TWaveDevice::PublishedProperties() {
    using W = TWaveDevice;
    static const TPublishedProperties Table = {
        BoolProperty<TWaveDevice>("HalfDuplex", "false", &W::GetHalfDuplex, &W::SetHalfDuplex),
        BoolProperty<TWaveDevice>("WaveInActive", "false", &W::GetWaveInActive,
                                  &W::SetWaveInActive),
        BoolProperty<TWaveDevice>("WaveInAbsolutePosition", "false", &W::GetWaveInAbsolutePosition,
                                  &W::SetWaveInAbsolutePosition),
        IntProperty<TWaveDevice>("WaveInAvgBytesPerSec", "0", &W::GetWaveInAvgBytesPerSec,
                                 &W::SetWaveInAvgBytesPerSec),
        IntProperty<TWaveDevice>("WaveInBitsPerSample", "0", &W::GetWaveInBitsPerSample,
                                 &W::SetWaveInBitsPerSample),
        IntProperty<TWaveDevice>("WaveInBlockAlign", "0", &W::GetWaveInBlockAlign,
                                 &W::SetWaveInBlockAlign),
        IntProperty<TWaveDevice>("WaveInChannels", "0", &W::GetWaveInChannels,
                                 &W::SetWaveInChannels),
        IntProperty<TWaveDevice>("WaveInDeviceID", "0", &W::GetWaveInDeviceID,
                                 &W::SetWaveInDeviceID),
        NameProperty("WaveInDeviceName", &W::GetWaveInDeviceName, &W::SetWaveInDeviceNameSink),
        BoolProperty<TWaveDevice>("WaveInSampleAccurate", "false", &W::GetWaveInSampleAccurate,
                                  &W::SetWaveInSampleAccurate),
        IntProperty<TWaveDevice>("WaveInSamplesPerSec", "0", &W::GetWaveInSamplesPerSec,
                                 &W::SetWaveInSamplesPerSec),
        BoolProperty<TWaveDevice>("WaveInStopped", "false", &W::GetWaveInStopped,
                                  &W::SetWaveInStopped),
        MethodProperty("WaveInNotificationMethod", &W::GetWaveInNotificationMethod,
                       &W::SetWaveInNotificationMethod),
        BoolProperty<TWaveDevice>("WaveInUnprepareOnPop", "false", &W::GetWaveInUnprepareOnPop,
                                  &W::SetWaveInUnprepareOnPop),
        BoolProperty<TWaveDevice>("WaveOutActive", "false", &W::GetWaveOutActive,
                                  &W::SetWaveOutActive),
        BoolProperty<TWaveDevice>("WaveOutAbsolutePosition", "false",
                                  &W::GetWaveOutAbsolutePosition, &W::SetWaveOutAbsolutePosition),
        IntProperty<TWaveDevice>("WaveOutAvgBytesPerSec", "0", &W::GetWaveOutAvgBytesPerSec,
                                 &W::SetWaveOutAvgBytesPerSec),
        IntProperty<TWaveDevice>("WaveOutBitsPerSample", "0", &W::GetWaveOutBitsPerSample,
                                 &W::SetWaveOutBitsPerSample),
        IntProperty<TWaveDevice>("WaveOutBlockAlign", "0", &W::GetWaveOutBlockAlign,
                                 &W::SetWaveOutBlockAlign),
        IntProperty<TWaveDevice>("WaveOutChannels", "0", &W::GetWaveOutChannels,
                                 &W::SetWaveOutChannels),
        IntProperty<TWaveDevice>("WaveOutDeviceID", "0", &W::GetWaveOutDeviceID,
                                 &W::SetWaveOutDeviceID),
        NameProperty("WaveOutDeviceName", &W::GetWaveOutDeviceName, &W::SetWaveOutDeviceNameSink),
        BoolProperty<TWaveDevice>("WaveOutSampleAccurate", "false", &W::GetWaveOutSampleAccurate,
                                  &W::SetWaveOutSampleAccurateSink),
        IntProperty<TWaveDevice>("WaveOutSamplesPerSec", "0", &W::GetWaveOutSamplesPerSec,
                                 &W::SetWaveOutSamplesPerSec),
        BoolProperty<TWaveDevice>("WaveOutStopped", "false", &W::GetWaveOutStopped,
                                  &W::SetWaveOutStopped),
        MethodProperty("WaveOutNotificationMethod", &W::GetWaveOutNotificationMethod,
                       &W::SetWaveOutNotificationMethod),
        BoolProperty<TWaveDevice>("WaveOutUnprepareOnPop", "false", &W::GetWaveOutUnprepareOnPop,
                                  &W::SetWaveOutUnprepareOnPop),
        EventProperty("OnWaveInBufferDone", "TWaveInBufferDoneEvent", &W::GetOnWaveInBufferDone),
        EventProperty("OnWaveInError", "TWaveErrorEvent", &W::GetOnWaveInError),
        EventProperty("OnWaveInPop", "TWavePopEvent", &W::GetOnWaveInPop),
        EventProperty("OnWaveInEnumerate", "TWaveEnumerateEvent", &W::GetOnWaveInEnumerate),
        EventProperty("OnWaveOutBufferDone", "TWaveOutBufferDoneEvent", &W::GetOnWaveOutBufferDone),
        EventProperty("OnWaveOutError", "TWaveErrorEvent", &W::GetOnWaveOutError),
        EventProperty("OnWaveOutPop", "TWavePopEvent", &W::GetOnWaveOutPop),
    };
    return Table;
}

// ============================================================================
// Registration
// ============================================================================

std::string TWaveInCategory::Name() const {
    return "Wave In";
}

std::string TWaveInCategory::Description() const {
    return "Wave In";
}

std::string TWaveOutCategory::Name() const {
    return "Wave Out";
}

std::string TWaveOutCategory::Description() const {
    return "Wave Out";
}

void Wavedevice::Register() {
    RegisterComponents("OrvanePackage", {ClassOf<TWaveDevice>()});
    // HalfDuplex concerns both directions and stays in no category.
    RegisterPropertiesInCategory(
        CategoryClassOf<TWaveInCategory>(), ClassOf<TWaveDevice>(),
        {"WaveInActive", "WaveInAbsolutePosition", "WaveInAvgBytesPerSec", "WaveInBitsPerSample",
         "WaveInBlockAlign", "WaveInChannels", "WaveInDeviceID", "WaveInDeviceName",
         "WaveInSampleAccurate", "WaveInSamplesPerSec", "WaveInStopped", "WaveInNotificationMethod",
         "WaveInUnprepareOnPop", "OnWaveInBufferDone", "OnWaveInError", "OnWaveInPop",
         "OnWaveInEnumerate"});
    RegisterPropertiesInCategory(
        CategoryClassOf<TWaveOutCategory>(), ClassOf<TWaveDevice>(),
        {"WaveOutActive", "WaveOutAbsolutePosition", "WaveOutAvgBytesPerSec",
         "WaveOutBitsPerSample", "WaveOutBlockAlign", "WaveOutChannels", "WaveOutDeviceID",
         "WaveOutDeviceName", "WaveOutSampleAccurate", "WaveOutSamplesPerSec", "WaveOutStopped",
         "WaveOutNotificationMethod", "WaveOutUnprepareOnPop", "OnWaveOutBufferDone",
         "OnWaveOutError", "OnWaveOutPop"});
}
