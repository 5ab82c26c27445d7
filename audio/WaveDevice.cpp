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
// The layer's calls of each direction, over an untyped handle

struct TWaveDevice::TWaveCalls {
    using TOpen = MMRESULT(void** Handle, UINT Id, const WAVEFORMATEX* Format, DWORD_PTR CallBack,
                           DWORD_PTR Instance, DWORD Flags);
    using TDeviceCallback = void(void* Handle, UINT Message, DWORD_PTR Instance, DWORD_PTR Param1,
                                 DWORD_PTR Param2);

    UINT (*NumDevs)();
    MMRESULT (*GetCaps)(UINT_PTR Id, WAVEOUTCAPSA& Caps);
    // Handle null: only asks whether the device takes the format.
    TOpen* Open;
    MMRESULT (*Close)(void* Handle);
    MMRESULT (*Prepare)(void* Handle, WAVEHDR* Header);
    MMRESULT (*Unprepare)(void* Handle, WAVEHDR* Header);
    // Hands a buffer to the device: to record into, or to play.
    MMRESULT (*Add)(void* Handle, WAVEHDR* Header);
    // Starts the input, restarts the paused output.
    MMRESULT (*Start)(void* Handle);
    // Stops the input, pauses the output.
    MMRESULT (*Stop)(void* Handle);
    MMRESULT (*Reset)(void* Handle);
    MMRESULT (*Position)(void* Handle, MMTIME& Time);
    MMRESULT (*ErrorText)(MMRESULT Error, LPSTR Text, UINT Size);
    TDeviceCallback* DeviceCallback;
};

namespace {

// The layer's typed calls over an untyped handle; Handle is HWAVEIN or
// HWAVEOUT.
template <class Handle,
          MMRESULT (*Call)(Handle*, UINT, const WAVEFORMATEX*, DWORD_PTR, DWORD_PTR, DWORD)>
MMRESULT OpenCall(void** Opened, UINT Id, const WAVEFORMATEX* Format, DWORD_PTR CallBack,
                  DWORD_PTR Instance, DWORD Flags) {
    if (!Opened)
        return Call(nullptr, Id, Format, CallBack, Instance, Flags);
    Handle Typed = static_cast<Handle>(*Opened);
    const MMRESULT Result = Call(&Typed, Id, Format, CallBack, Instance, Flags);
    *Opened = Typed;
    return Result;
}

template <class Handle, MMRESULT (*Call)(Handle)> MMRESULT HandleCall(void* Open) {
    return Call(static_cast<Handle>(Open));
}

template <class Handle, MMRESULT (*Call)(Handle, LPWAVEHDR, UINT)>
MMRESULT HeaderCall(void* Open, WAVEHDR* Header) {
    return Call(static_cast<Handle>(Open), Header, sizeof(WAVEHDR));
}

template <class Handle, MMRESULT (*Call)(Handle, LPMMTIME, UINT)>
MMRESULT PositionCall(void* Open, MMTIME& Time) {
    return Call(static_cast<Handle>(Open), &Time, sizeof Time);
}

MMRESULT InputCaps(UINT_PTR Id, WAVEOUTCAPSA& Caps) {
    WAVEINCAPSA In{};
    const MMRESULT Result = waveInGetDevCapsA(Id, &In, sizeof In);
    if (Result == MMSYSERR_NOERROR) {
        Caps = WAVEOUTCAPSA{};
        Caps.wMid = In.wMid;
        Caps.wPid = In.wPid;
        Caps.vDriverVersion = In.vDriverVersion;
        std::memcpy(Caps.szPname, In.szPname, sizeof Caps.szPname);
        Caps.dwFormats = In.dwFormats;
        Caps.wChannels = In.wChannels;
    }
    return Result;
}

MMRESULT OutputCaps(UINT_PTR Id, WAVEOUTCAPSA& Caps) {
    return waveOutGetDevCapsA(Id, &Caps, sizeof Caps);
}

} // namespace

const TWaveDevice::TWaveCalls TWaveDevice::InputCalls = {
    waveInGetNumDevs,
    InputCaps,
    OpenCall<HWAVEIN, waveInOpen>,
    HandleCall<HWAVEIN, waveInClose>,
    HeaderCall<HWAVEIN, waveInPrepareHeader>,
    HeaderCall<HWAVEIN, waveInUnprepareHeader>,
    HeaderCall<HWAVEIN, waveInAddBuffer>,
    HandleCall<HWAVEIN, waveInStart>,
    HandleCall<HWAVEIN, waveInStop>,
    HandleCall<HWAVEIN, waveInReset>,
    PositionCall<HWAVEIN, waveInGetPosition>,
    waveInGetErrorTextA,
    &TWaveDevice::WaveInDeviceCallback,
};

const TWaveDevice::TWaveCalls TWaveDevice::OutputCalls = {
    waveOutGetNumDevs,
    OutputCaps,
    OpenCall<HWAVEOUT, waveOutOpen>,
    HandleCall<HWAVEOUT, waveOutClose>,
    HeaderCall<HWAVEOUT, waveOutPrepareHeader>,
    HeaderCall<HWAVEOUT, waveOutUnprepareHeader>,
    HeaderCall<HWAVEOUT, waveOutWrite>,
    HandleCall<HWAVEOUT, waveOutRestart>,
    HandleCall<HWAVEOUT, waveOutPause>,
    HandleCall<HWAVEOUT, waveOutReset>,
    PositionCall<HWAVEOUT, waveOutGetPosition>,
    waveOutGetErrorTextA,
    &TWaveDevice::WaveOutDeviceCallback,
};

// ---------------------------------------------------------------------------
// Construction and destruction

TWaveDevice::TWaveDevice(TComponent* Owner) : TComponent(Owner) {
    FNameSink.clear();
    FDesigning = IsDesigning() || (Owner && Owner->IsDesigning());
    FHalfDuplex = false;
    FIn.Input = true;
    FIn.Calls = &InputCalls;
    FOut.Calls = &OutputCalls;
    for (TDirection* D : {&FIn, &FOut}) {
        D->Headers = new WAVEHDR*[PhysicalSlots];
        D->QueueLock = new TMREWS;
        D->DeviceLock = new TMREWS;
        D->DoneLock = new TMREWS;
        D->NotificationMethod = nmNone;
        D->UserCallBack = false;
        D->DeviceCount = static_cast<int>(D->Calls->NumDevs());
        D->DeviceID = 0;
        D->Channels = 0;
        if (D->DeviceCount > 0 && D->Calls->GetCaps(0, D->Caps) == MMSYSERR_NOERROR)
            D->Channels = D->Caps.wChannels;
        D->SamplesPerSec = 8000;
        D->BitsPerSample = 16;
        D->BlockAlign = D->Channels * 16 / 8;
        D->AvgBytesPerSec = D->BlockAlign * 8000;
    }
}

void TWaveDevice::WaitForPendingCallbacks(TDirection& D) {
    for (;;) {
        int Left;
        {
            TReadGuard Done(*D.DoneLock);
            Left = D.PendingDone;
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
    for (TDirection* D : {&FIn, &FOut}) {
        if (D->Input)
            WaveInReset();
        else
            WaveOutReset();
        bool AllDone = true;
        {
            TReadGuard Queue(*D->QueueLock);
            for (int I = D->Head; I != D->Tail; I = Next(I))
                AllDone = AllDone && IsDone(D->Headers[I]);
        }
        if (AllDone)
            WaitForPendingCallbacks(*D);
        SetActive(*D, false);
        if (D->Active && AllDone && !FDesigning) {
            // Kept open by headers the program never unprepared.
            for (int I = D->Head; I != D->Tail; I = Next(I))
                D->Calls->Unprepare(D->Handle, D->Headers[I]);
            D->Prepared = 0;
            D->UnprepareIndex = -1;
            SetActive(*D, false);
        }
        if ((!D->Active || FDesigning) && AllDone)
            for (int I = D->Recycle == -1 ? D->Head : D->Recycle; I != D->Tail; I = Next(I))
                delete D->Headers[I];
        delete[] D->Headers;
        delete D->QueueLock;
        delete D->DeviceLock;
        delete D->DoneLock;
    }
}

// ---------------------------------------------------------------------------
// Published properties

bool TWaveDevice::GetHalfDuplex() {
    TReadGuard Device(*FIn.DeviceLock);
    return FHalfDuplex;
}

void TWaveDevice::SetHalfDuplex(bool Value) {
    TWriteGuard Device(*FIn.DeviceLock);
    FHalfDuplex = Value;
}

// A getter of each direction, reading Expression of the direction D under
// its device lock.
#define WAVE_GETTERS(Type, Name, Expression)                                                       \
    Type TWaveDevice::GetWaveIn##Name() {                                                          \
        const TDirection& D = FIn;                                                                 \
        TReadGuard Hold(*D.DeviceLock);                                                            \
        return Expression;                                                                         \
    }                                                                                              \
    Type TWaveDevice::GetWaveOut##Name() {                                                         \
        const TDirection& D = FOut;                                                                \
        TReadGuard Hold(*D.DeviceLock);                                                            \
        return Expression;                                                                         \
    }

WAVE_GETTERS(bool, Active, D.Active.load())
WAVE_GETTERS(bool, AbsolutePosition, D.Absolute)
WAVE_GETTERS(int, AvgBytesPerSec, D.AvgBytesPerSec)
WAVE_GETTERS(int, BitsPerSample, D.BitsPerSample)
WAVE_GETTERS(int, BlockAlign, D.BlockAlign)
WAVE_GETTERS(int, Channels, D.Channels)
WAVE_GETTERS(int, DeviceID, D.DeviceID)
WAVE_GETTERS(std::string, DeviceName, std::string(D.Caps.szPname))
WAVE_GETTERS(int, SamplesPerSec, D.SamplesPerSec)
WAVE_GETTERS(bool, Stopped, D.Stopped.load())
WAVE_GETTERS(TNotificationMethod, NotificationMethod, D.NotificationMethod)
WAVE_GETTERS(bool, UnprepareOnPop, D.UnprepareOnPop)
WAVE_GETTERS(long, CallBack, D.CallBack)

#undef WAVE_GETTERS

bool TWaveDevice::GetWaveInSampleAccurate() {
    TReadGuard Device(*FIn.DeviceLock);
    return FIn.SampleAccurate;
}

bool TWaveDevice::GetWaveOutSampleAccurate() {
    TReadGuard Device(*FOut.DeviceLock);
    return (FOut.Caps.dwSupport & WAVECAPS_SAMPLEACCURATE) != 0;
}

HWAVEIN TWaveDevice::GetWaveInHandle() {
    TReadGuard Device(*FIn.DeviceLock);
    return static_cast<HWAVEIN>(FIn.Active ? FIn.Handle : nullptr);
}

HWAVEOUT TWaveDevice::GetWaveOutHandle() {
    TReadGuard Device(*FOut.DeviceLock);
    return static_cast<HWAVEOUT>(FOut.Active ? FOut.Handle : nullptr);
}

void TWaveDevice::SetWaveInDeviceNameSink(const std::string& Value) {
    FNameSink = Value;
}
void TWaveDevice::SetWaveOutDeviceNameSink(const std::string& Value) {
    FNameSink = Value;
}
void TWaveDevice::SetWaveOutSampleAccurateSink(bool Value) {
    FSampleAccurateSink = Value;
}

// The public setters of both directions, each handing its direction to the
// shared one.
#define WAVE_SETTERS(Type, Name, Shared)                                                           \
    void TWaveDevice::SetWaveIn##Name(Type Value) {                                                \
        Shared(FIn, Value);                                                                        \
    }                                                                                              \
    void TWaveDevice::SetWaveOut##Name(Type Value) {                                               \
        Shared(FOut, Value);                                                                       \
    }

WAVE_SETTERS(bool, Active, SetActive)
WAVE_SETTERS(bool, AbsolutePosition, SetAbsolutePosition)
WAVE_SETTERS(int, AvgBytesPerSec, SetAvgBytesPerSec)
WAVE_SETTERS(int, BitsPerSample, SetBitsPerSample)
WAVE_SETTERS(int, BlockAlign, SetBlockAlign)
WAVE_SETTERS(int, Channels, SetChannels)
WAVE_SETTERS(int, DeviceID, SetDeviceID)
WAVE_SETTERS(int, SamplesPerSec, SetSamplesPerSec)
WAVE_SETTERS(bool, Stopped, SetStopped)
WAVE_SETTERS(TNotificationMethod, NotificationMethod, SetNotificationMethod)
WAVE_SETTERS(bool, UnprepareOnPop, SetUnprepareOnPop)
WAVE_SETTERS(long, CallBack, SetCallBack)

#undef WAVE_SETTERS

// Format setters: ignored when equal or while the direction is open.
void TWaveDevice::SetAvgBytesPerSec(TDirection& D, int Value) {
    TWriteGuard Device(*D.DeviceLock);
    if (Value == D.AvgBytesPerSec || D.Active)
        return;
    D.AvgBytesPerSec = Value;
}

void TWaveDevice::SetBitsPerSample(TDirection& D, int Value) {
    TWriteGuard Device(*D.DeviceLock);
    if (Value == D.BitsPerSample || D.Active)
        return;
    D.BitsPerSample = Value;
    D.BlockAlign = D.Channels * D.BitsPerSample / 8;
    D.AvgBytesPerSec = D.BlockAlign * D.SamplesPerSec;
}

void TWaveDevice::SetBlockAlign(TDirection& D, int Value) {
    TWriteGuard Device(*D.DeviceLock);
    if (Value == D.BlockAlign || D.Active)
        return;
    D.BlockAlign = Value;
    D.AvgBytesPerSec = D.BlockAlign * D.SamplesPerSec;
}

void TWaveDevice::SetChannels(TDirection& D, int Value) {
    TWriteGuard Device(*D.DeviceLock);
    if (Value == D.Channels || D.Active || Value > D.Caps.wChannels)
        return;
    D.Channels = Value;
    D.BlockAlign = D.Channels * D.BitsPerSample / 8;
    D.AvgBytesPerSec = D.BlockAlign * D.SamplesPerSec;
}

void TWaveDevice::SetSamplesPerSec(TDirection& D, int Value) {
    TWriteGuard Device(*D.DeviceLock);
    if (Value == D.SamplesPerSec || D.Active)
        return;
    D.SamplesPerSec = Value;
    D.AvgBytesPerSec = D.BlockAlign * D.SamplesPerSec;
}

void TWaveDevice::SetDeviceID(TDirection& D, int Id) {
    TWriteGuard Device(*D.DeviceLock);
    if (Id == D.DeviceID || D.Active || Id >= D.DeviceCount || D.DeviceCount == 0)
        return;
    if (D.Calls->GetCaps(static_cast<UINT_PTR>(static_cast<std::intptr_t>(Id)), D.Caps) ==
        MMSYSERR_NOERROR)
        D.DeviceID = Id;
    else
        D.Calls->GetCaps(static_cast<UINT_PTR>(static_cast<std::intptr_t>(D.DeviceID)), D.Caps);
}

void TWaveDevice::SetWaveInSampleAccurate(bool Value) {
    TWriteGuard Device(*FIn.DeviceLock);
    FIn.SampleAccurate = Value;
}

void TWaveDevice::SetUnprepareOnPop(TDirection& D, bool Value) {
    TWriteGuard Device(*D.DeviceLock);
    D.UnprepareOnPop = Value;
}

void TWaveDevice::SetAbsolutePosition(TDirection& D, bool Value) {
    TWriteGuard Queue(*D.QueueLock);
    TWriteGuard Device(*D.DeviceLock);
    TWriteGuard Done(*D.DoneLock);
    D.QueueAbsolute = Value ? 1 : 0;
    D.Absolute = Value;
    D.DoneAbsolute = Value;
}

void TWaveDevice::SetNotificationMethod(TDirection& D, TNotificationMethod Value) {
    TWriteGuard Device(*D.DeviceLock);
    if (Value == D.NotificationMethod || D.Active)
        return;
    if (!D.UserCallBack && (Value == nmThreadMessage || Value == nmWindowMessage))
        return;
    D.NotificationMethod = Value;
}

// The supplied value is compared, not the stored one: after a clear (0) the
// same value supplied again must take effect again.
void TWaveDevice::SetCallBack(TDirection& D, long Value) {
    TWriteGuard Device(*D.DeviceLock);
    if (Value == (D.UserCallBack ? D.CallBack : 0))
        return;
    if (Value != 0) {
        D.CallBack = Value;
        D.UserCallBack = true;
        return;
    }
    D.UserCallBack = false;
    if (D.NotificationMethod == nmThreadMessage || D.NotificationMethod == nmWindowMessage)
        D.NotificationMethod = nmNone;
}

bool TWaveDevice::IsComponentCallback(const TDirection& D) {
    return D.NotificationMethod == nmCallbackFunction && !D.UserCallBack;
}

void TWaveDevice::BuildFormat(TDirection& D) {
    WAVEFORMATEX& Format = D.Format;
    Format.wFormatTag = WAVE_FORMAT_PCM;
    Format.nChannels = static_cast<WORD>(D.Channels);
    Format.nSamplesPerSec = static_cast<DWORD>(D.SamplesPerSec);
    Format.nAvgBytesPerSec = static_cast<DWORD>(D.AvgBytesPerSec);
    Format.nBlockAlign = static_cast<WORD>(D.BlockAlign);
    Format.wBitsPerSample = static_cast<WORD>(D.BitsPerSample);
    Format.cbSize = 0;
}

// ---------------------------------------------------------------------------
// Opening and closing

void TWaveDevice::SetActive(TDirection& D, bool Value) {
    if (Value && !D.Input) {
        // The input's device lock comes first, as everywhere.
        TReadGuard Input(*FIn.DeviceLock);
        const bool Refused = FHalfDuplex && FIn.Active;
        Input.Unlock();
        if (Refused)
            return;
    }
    TWriteGuard Device(*D.DeviceLock);
    if (Value) {
        if (D.Input && FHalfDuplex) {
            TReadGuard Output(*FOut.DeviceLock);
            if (FOut.Active)
                return;
        }
        if (D.Active)
            return;
        BuildFormat(D);
        const UINT Id = static_cast<UINT>(D.DeviceID);
        if (D.Calls->Open(nullptr, Id, &D.Format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
            return;
        if (FDesigning) {
            D.Active = true;
            return;
        }
        BuildFormat(D);
        bool OwnEvent = false;
        if (!D.UserCallBack) {
            if (D.NotificationMethod == nmEvent) {
                D.Event = CreateEventA(nullptr, 1, 1, nullptr);
                D.CallBack = static_cast<long>(reinterpret_cast<std::intptr_t>(D.Event));
                OwnEvent = true;
            } else if (D.NotificationMethod == nmCallbackFunction) {
                D.CallBack =
                    static_cast<long>(reinterpret_cast<std::intptr_t>(D.Calls->DeviceCallback));
            }
        }
        D.OpenFlags = CallbackFlag(D.NotificationMethod) | WAVE_MAPPED;
        const MMRESULT Result =
            D.Calls->Open(&D.Handle, Id, &D.Format, static_cast<DWORD_PTR>(D.CallBack),
                          reinterpret_cast<DWORD_PTR>(this), D.OpenFlags);
        if (Result != MMSYSERR_NOERROR) {
            Error(D, Result);
            if (OwnEvent) {
                CloseHandle(D.Event);
                D.Event = nullptr;
            }
            return;
        }
        D.Active = true;
        // An opened output plays at once; an opened input waits for a start.
        if (!D.Input)
            D.Stopped = false;
        return;
    }

    if (!D.Active)
        return;
    if (FDesigning) {
        D.Active = false;
        return;
    }
    if (D.Prepared > 0 && !(D.UnprepareOnPop ? UnprepareBuffers(D) : BuffersUnprepared(D)))
        return;
    if (!D.Input) {
        // The output asks for its position first; a device that cannot tell
        // it is not closed.
        MMTIME Time{};
        Time.wType = TIME_BYTES;
        const MMRESULT Result = D.Calls->Position(D.Handle, Time);
        if (Result != MMSYSERR_NOERROR) {
            Error(D, Result);
            return;
        }
    }
    const MMRESULT Result = D.Calls->Close(D.Handle);
    if (Result != MMSYSERR_NOERROR) {
        Error(D, Result);
        return;
    }
    D.Active = false;
    D.Stopped = true;
    D.StopPosition = 0;
    D.Handle = nullptr;
    if (D.Event) {
        CloseHandle(D.Event);
        D.Event = nullptr;
    }
    Device.Unlock();

    // End the device run: its length moves into the base, so relative
    // positions restart at 0 at the next open. The input's run is what it
    // recorded; the output's is what its buffers played (what was popped
    // plus the played counts still queued), which equals the device's count
    // when the device reports exactly and keeps pop positions continuous
    // when not.
    TWriteGuard Queue(*D.QueueLock);
    std::int64_t Run = 0;
    if (D.Input) {
        for (int I = D.CountedIndex; I != D.Tail && IsDone(D.Headers[I]); I = Next(I))
            D.CountedBytes += Recorded(D.Headers[I]);
        D.CountedIndex = D.Tail;
        Run = D.CountedBytes;
        D.CountedBytes = 0;
    } else {
        Run = D.PoppedBytes;
        for (int I = D.Head; I != D.Tail; I = Next(I))
            Run += Recorded(D.Headers[I]);
    }
    D.PoppedBytes -= Run;
    D.PositionBase -= Run;
    TWriteGuard Done(*D.DoneLock);
    D.DoneBase = D.PositionBase;
}

// ---------------------------------------------------------------------------
// Start, stop, reset

bool TWaveDevice::StartDirection(TDirection& D) {
    TWriteGuard Device(*D.DeviceLock);
    if (!D.Active)
        return false;
    if (!D.Stopped)
        return true;
    const MMRESULT Result = D.Calls->Start(D.Handle);
    if (Result != MMSYSERR_NOERROR) {
        Error(D, Result);
        return false;
    }
    D.Stopped = false;
    return true;
}

bool TWaveDevice::WaveInStart() {
    return StartDirection(FIn);
}

bool TWaveDevice::WaveOutStart() {
    return StartDirection(FOut);
}

bool TWaveDevice::WaveInStop() {
    TWriteGuard Queue(*FIn.QueueLock);
    TWriteGuard Device(*FIn.DeviceLock);
    if (!FIn.Active)
        return false;
    if (FIn.Stopped)
        return true;
    const MMRESULT Result = FIn.Calls->Stop(FIn.Handle);
    if (Result != MMSYSERR_NOERROR) {
        WaveInError(Result);
        return false;
    }
    FIn.Stopped = true;
    while (FIn.CountedIndex != FIn.Tail && IsDone(FIn.Headers[FIn.CountedIndex])) {
        FIn.CountedBytes += Recorded(FIn.Headers[FIn.CountedIndex]);
        FIn.CountedIndex = Next(FIn.CountedIndex);
    }
    FIn.StopPosition = FIn.CountedBytes;
    return true;
}

bool TWaveDevice::WaveOutStop() {
    TWriteGuard Device(*FOut.DeviceLock);
    if (!FOut.Active)
        return false;
    if (FOut.Stopped)
        return true;
    const MMRESULT Result = FOut.Calls->Stop(FOut.Handle);
    if (Result != MMSYSERR_NOERROR) {
        WaveOutError(Result);
        return false;
    }
    FOut.Stopped = true;
    return true;
}

void TWaveDevice::SetStopped(TDirection& D, bool Value) {
    TReadGuard Device(*D.DeviceLock);
    const bool Current = D.Stopped;
    Device.Unlock();
    if (Current == Value)
        return;
    if (!Value)
        StartDirection(D);
    else if (D.Input)
        WaveInStop();
    else
        WaveOutStop();
}

bool TWaveDevice::WaveInReset() {
    TWriteGuard Queue(*FIn.QueueLock);
    TWriteGuard Device(*FIn.DeviceLock);
    if (!FIn.Active)
        return false;
    // Held until the recorded counts are final, so the component's callback
    // adds the trimmed count of the newest buffer, not the raw one.
    TWriteGuard Done(*FIn.DoneLock);
    const MMRESULT Result = FIn.Calls->Reset(FIn.Handle);
    if (Result != MMSYSERR_NOERROR) {
        WaveInError(Result);
        return false;
    }
    FIn.Stopped = true;
    FIn.StopPosition = 0;
    const int Align = FIn.BlockAlign;
    Device.Unlock();
    for (; FIn.CountedIndex != FIn.Tail; FIn.CountedIndex = Next(FIn.CountedIndex)) {
        WaitUntilDone(FIn.Headers[FIn.CountedIndex]);
        FIn.CountedBytes += Recorded(FIn.Headers[FIn.CountedIndex]);
    }
    if (Align > 0) {
        // A partial frame at the end of the run is dropped; it lies in the
        // newest buffers that hold any bytes.
        DWORD Remainder = static_cast<DWORD>(FIn.CountedBytes % Align);
        FIn.CountedBytes -= Remainder;
        for (int I = FIn.Tail; Remainder > 0 && FIn.Count > 0 && I != FIn.Head;) {
            I = Previous(I);
            const DWORD Bytes = Recorded(FIn.Headers[I]);
            const DWORD Cut = std::min(Bytes, Remainder);
            SetRecorded(FIn.Headers[I], Bytes - Cut);
            Remainder -= Cut;
        }
    }
    FIn.PoppedBytes -= FIn.CountedBytes;
    FIn.PositionBase -= FIn.CountedBytes;
    FIn.CountedBytes = 0;
    FIn.DoneBase = FIn.PositionBase;
    return true;
}

bool TWaveDevice::WaveOutReset() {
    TWriteGuard Queue(*FOut.QueueLock);
    TWriteGuard Device(*FOut.DeviceLock);
    if (!FOut.Active)
        return false;
    const int Align = FOut.BlockAlign;
    std::int64_t Played = 0; // what a failed query leaves: nothing counted as played
    MMTIME Time{};
    Time.wType = TIME_BYTES;
    MMRESULT Result = FOut.Calls->Position(FOut.Handle, Time);
    if (Result == MMSYSERR_NOERROR)
        Played = Align > 0 ? Time.u.cb - Time.u.cb % static_cast<DWORD>(Align) : Time.u.cb;
    else
        WaveOutError(Result);
    // Buffers the device finished before the reset keep their played
    // counts; only the rest are recomputed from the device's position.
    int FirstUnfinished = FOut.Head;
    while (FirstUnfinished != FOut.Tail && IsDone(FOut.Headers[FirstUnfinished]))
        FirstUnfinished = Next(FirstUnfinished);
    TWriteGuard Done(*FOut.DoneLock);
    Result = FOut.Calls->Reset(FOut.Handle);
    if (Result != MMSYSERR_NOERROR) {
        WaveOutError(Result);
        return false;
    }
    FOut.Stopped = false;
    Device.Unlock();
    std::int64_t Start = FOut.PoppedBytes;
    std::int64_t Run = FOut.PoppedBytes;
    bool Recompute = false;
    for (int I = FOut.Head; I != FOut.Tail; I = Next(I)) {
        WAVEHDR* Header = FOut.Headers[I];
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
    FOut.PoppedBytes -= Run;
    FOut.PositionBase -= Run;
    FOut.DoneBase = FOut.PositionBase;
    return true;
}

// ---------------------------------------------------------------------------
// Unpreparing

bool TWaveDevice::UnprepareBuffers(TDirection& D) {
    TWriteGuard Device(*D.DeviceLock);
    while (D.Prepared > 0) {
        WAVEHDR* Header = D.Headers[D.UnprepareIndex];
        if (!IsDone(Header))
            return false;
        const MMRESULT Result = D.Calls->Unprepare(D.Handle, Header);
        if (Result != MMSYSERR_NOERROR) {
            Error(D, Result);
            return false;
        }
        D.UnprepareIndex = Next(D.UnprepareIndex);
        --D.Prepared;
    }
    D.UnprepareIndex = -1;
    return true;
}

bool TWaveDevice::BuffersUnprepared(TDirection& D) {
    TWriteGuard Device(*D.DeviceLock);
    while (D.Prepared > 0) {
        WAVEHDR* Header = D.Headers[D.UnprepareIndex];
        if (!IsDone(Header) || IsPrepared(Header))
            return false;
        D.UnprepareIndex = Next(D.UnprepareIndex);
        --D.Prepared;
    }
    D.UnprepareIndex = -1;
    return true;
}

bool TWaveDevice::WaveInUnprepareBuffers() {
    return UnprepareBuffers(FIn);
}
bool TWaveDevice::WaveInBuffersUnprepared() {
    return BuffersUnprepared(FIn);
}
bool TWaveDevice::WaveOutUnprepareBuffers() {
    return UnprepareBuffers(FOut);
}
bool TWaveDevice::WaveOutBuffersUnprepared() {
    return BuffersUnprepared(FOut);
}

// ---------------------------------------------------------------------------
// Errors, device callbacks, waiting

bool TWaveDevice::Error(TDirection& D, unsigned ErrorCode) {
    return D.Input ? WaveInError(ErrorCode) : WaveOutError(ErrorCode);
}

void TWaveDevice::ReportError(TDirection& D, unsigned ErrorCode) {
    if (!D.OnError)
        return;
    char Text[200];
    D.Calls->ErrorText(ErrorCode, Text, sizeof Text);
    D.OnError(this, Text, static_cast<int>(ErrorCode));
}

bool TWaveDevice::WaveInError(unsigned ErrorCode) {
    ReportError(FIn, ErrorCode);
    return true;
}

bool TWaveDevice::WaveOutError(unsigned ErrorCode) {
    ReportError(FOut, ErrorCode);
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
    CountDone(Self->FIn, Header);
}

void TWaveDevice::WaveOutDeviceCallback(void*, UINT Message, DWORD_PTR Instance, DWORD_PTR Param1,
                                        DWORD_PTR) {
    if (Message != WOM_DONE)
        return;
    auto* Self = reinterpret_cast<TWaveDevice*>(Instance);
    auto* Header = reinterpret_cast<WAVEHDR*>(Param1);
    Self->WaveOutDone(Header->lpData, static_cast<int>(Header->dwBufferLength),
                      static_cast<int>(Header->dwUser));
    CountDone(Self->FOut, Header);
}

void TWaveDevice::CountDone(TDirection& D, const WAVEHDR* Header) {
    TWriteGuard Done(*D.DoneLock);
    D.DoneBytes += Recorded(Header);
    --D.PendingDone;
}

// The done bytes count in the absolute frame (since the last clear); the
// relative position adds the base, so buffer-done positions match what a pop
// of the same buffer reports, across closes, resets and clears alike.
std::int64_t TWaveDevice::DonePosition(TDirection& D) {
    TReadGuard Done(*D.DoneLock);
    return D.DoneAbsolute ? D.DoneBytes : D.DoneBytes + D.DoneBase;
}

bool TWaveDevice::WaveInDone(void* Buffer, int BufferSize, int Length, int Tag) {
    if (!FOnWaveInBufferDone)
        return false;
    const std::int64_t Position = DonePosition(FIn);
    FOnWaveInBufferDone(this, Buffer, BufferSize, Length, static_cast<int>(Position), Tag);
    return true;
}

bool TWaveDevice::WaveOutDone(void* Buffer, int Length, int Tag) {
    if (!FOnWaveOutBufferDone)
        return false;
    const std::int64_t Position = DonePosition(FOut);
    FOnWaveOutBufferDone(this, Buffer, Length, static_cast<int>(Position), Tag);
    return true;
}

bool TWaveDevice::WaitForNotify(TDirection& D, int Timeout) {
    TReadGuard Device(*D.DeviceLock);
    const HANDLE Event = D.Event;
    Device.Unlock();
    return Event && WaitForSingleObject(Event, static_cast<DWORD>(Timeout)) == WAIT_OBJECT_0;
}

bool TWaveDevice::WaveInWaitForNotify(int Timeout) {
    return WaitForNotify(FIn, Timeout);
}

bool TWaveDevice::WaveOutWaitForNotify(int Timeout) {
    return WaitForNotify(FOut, Timeout);
}

// ---------------------------------------------------------------------------
// Queues

bool TWaveDevice::Push(TDirection& D, void* Buffer, int BufferSize, int Tag) {
    if (BufferSize <= 0)
        return false;
    TWriteGuard Queue(*D.QueueLock);
    TWriteGuard Device(*D.DeviceLock);
    if (!D.Active)
        return false;
    if (D.Count == RingSlots)
        return false; // no free slot: refused rather than overwriting a queued entry
    const bool Recycled = D.Recycle != -1;
    WAVEHDR* Header = Recycled ? D.Headers[D.Recycle] : new WAVEHDR;
    if (D.Input) {
        auto* Bytes = static_cast<BYTE*>(Buffer);
        for (int I = 0; I < BufferSize; ++I)
            Bytes[I] = static_cast<BYTE>(I % 256);
    }
    *Header = WAVEHDR{};
    Header->lpData = static_cast<LPSTR>(Buffer);
    Header->dwBufferLength = static_cast<DWORD>(BufferSize);
    // A playing buffer counts as played whole until a reset cuts it short.
    if (!D.Input)
        Header->dwBytesRecorded = static_cast<DWORD>(BufferSize);
    Header->dwUser = static_cast<DWORD_PTR>(static_cast<std::intptr_t>(Tag));
    MMRESULT Result = D.Calls->Prepare(D.Handle, Header);
    if (Result != MMSYSERR_NOERROR) {
        Error(D, Result);
        if (!Recycled)
            delete Header;
        return false;
    }
    ++D.Prepared;
    if (D.NotificationMethod == nmEvent && !D.UserCallBack && D.Event)
        SetEvent(D.Event);
    // Counted before the device has the buffer, so its callback never sees
    // the count without this buffer in it.
    const bool Component = IsComponentCallback(D);
    if (Component) {
        TWriteGuard Done(*D.DoneLock);
        ++D.PendingDone;
    }
    Result = D.Calls->Add(D.Handle, Header);
    if (Result != MMSYSERR_NOERROR) {
        Error(D, Result);
        D.Calls->Unprepare(D.Handle, Header);
        --D.Prepared;
        if (Component) {
            TWriteGuard Done(*D.DoneLock);
            --D.PendingDone;
        }
        if (!Recycled)
            delete Header;
        return false;
    }
    if (D.UnprepareIndex == -1)
        D.UnprepareIndex = D.Tail;
    Device.Unlock();
    if (Recycled) {
        D.Recycle = Next(D.Recycle);
        if (D.Recycle == D.Head)
            D.Recycle = -1;
    }
    D.Headers[D.Tail] = Header;
    D.Tail = Next(D.Tail);
    ++D.Count;
    return true;
}

bool TWaveDevice::WaveInPush(void* Buffer, int BufferSize, int Tag) {
    return Push(FIn, Buffer, BufferSize, Tag);
}

bool TWaveDevice::WaveOutPush(void* Buffer, int BufferSize, int Tag) {
    return Push(FOut, Buffer, BufferSize, Tag);
}

// Every refusal but a failing unprepare is decided before the pop handler
// runs, so a buffer the handler was shown is the buffer the pop hands out.
// The handler runs with the queue lock only, so it may wait for a thread that
// reads properties. Meanwhile another thread may unprepare the queued
// headers (UnprepareBuffers, a close), so whether the head's header is still
// the pop's to unprepare is asked again once the handler is done.
//
// Positions advance by each buffer's count: what was recorded into it, or
// what of it played, so that after a reset cut output buffers short the next
// run still starts at 0.
bool TWaveDevice::Pop(TDirection& D, void*& Buffer, int& BufferSize, int& Length, int& Position,
                      int& Tag) {
    TWriteGuard Queue(*D.QueueLock);
    if (D.Count == 0 || !IsDone(D.Headers[D.Head]))
        return false;
    WAVEHDR* Header = D.Headers[D.Head];
    // Final under the queue lock: only a reset, which takes it, changes it.
    const DWORD Bytes = Recorded(Header);
    const std::int64_t At = D.PoppedBytes - (D.QueueAbsolute ? D.PositionBase : 0);
    TWriteGuard Device(*D.DeviceLock);
    if (IsComponentCallback(D)) {
        TReadGuard Done(*D.DoneLock);
        if (D.PendingDone >= D.Count)
            return false;
    }
    const bool Unprepare = D.UnprepareOnPop && D.Active && D.Prepared == D.Count;
    if (!Unprepare) {
        while (D.Prepared > 0 && !IsPrepared(D.Headers[D.UnprepareIndex])) {
            --D.Prepared;
            D.UnprepareIndex = D.Prepared == 0 ? -1 : Next(D.UnprepareIndex);
        }
        if (D.Prepared == D.Count)
            return false;
    }
    Device.Unlock();
    if (D.OnPop) {
        bool Accept = true;
        D.OnPop(this, Accept, Header->lpData, static_cast<int>(Header->dwBufferLength),
                static_cast<int>(Bytes), static_cast<int>(At), static_cast<int>(Header->dwUser));
        if (!Accept)
            return false;
    }
    if (Unprepare) {
        TWriteGuard Again(*D.DeviceLock);
        if (D.Active && D.Prepared == D.Count) {
            const MMRESULT Result = D.Calls->Unprepare(D.Handle, Header);
            if (Result != MMSYSERR_NOERROR) {
                Error(D, Result);
                return false;
            }
            --D.Prepared;
            D.UnprepareIndex = D.Prepared == 0 ? -1 : Next(D.UnprepareIndex);
        }
    }
    Buffer = Header->lpData;
    BufferSize = static_cast<int>(Header->dwBufferLength);
    Length = static_cast<int>(Bytes);
    Position = static_cast<int>(At);
    Tag = static_cast<int>(Header->dwUser);
    if (D.Recycle == -1)
        D.Recycle = D.Head;
    if (D.Input && D.CountedIndex == D.Head) {
        D.CountedBytes += Bytes;
        D.CountedIndex = Next(D.CountedIndex);
    }
    D.Head = Next(D.Head);
    --D.Count;
    D.PoppedBytes += Bytes;
    return true;
}

bool TWaveDevice::WaveInPop(void*& Buffer, int& BufferSize, int& Length, int& Position, int& Tag) {
    return Pop(FIn, Buffer, BufferSize, Length, Position, Tag);
}

bool TWaveDevice::WaveOutPop(void*& Buffer, int& BufferSize, int& Length, int& Position, int& Tag) {
    return Pop(FOut, Buffer, BufferSize, Length, Position, Tag);
}

// All or nothing: nothing changes unless every queued buffer is done, the
// component's callback has finished with all of them, and (when the program
// unprepares) every header has been unprepared.
bool TWaveDevice::Clear(TDirection& D) {
    TWriteGuard Queue(*D.QueueLock);
    {
        TReadGuard Device(*D.DeviceLock);
        for (int I = D.Head; I != D.Tail; I = Next(I))
            if (!IsDone(D.Headers[I]))
                return false;
        if (!D.UnprepareOnPop)
            for (int I = D.UnprepareIndex, N = 0; N < D.Prepared; I = Next(I), ++N)
                if (IsPrepared(D.Headers[I]))
                    return false;
        TReadGuard Done(*D.DoneLock);
        if (D.PendingDone != 0)
            return false;
    }
    if (!(D.UnprepareOnPop ? UnprepareBuffers(D) : BuffersUnprepared(D)))
        return false;
    while (D.Count > 0) {
        if (D.Recycle == -1)
            D.Recycle = D.Head;
        D.Head = Next(D.Head);
        --D.Count;
    }
    D.PoppedBytes = 0;
    D.PositionBase = 0;
    if (D.Recycle != -1)
        for (int I = D.Recycle; I != D.Tail; I = Next(I))
            delete D.Headers[I];
    D.Recycle = -1;
    if (D.Input) {
        // The queue is empty: the counted index sits at the tail, and the
        // counted bytes restart with the positions.
        D.CountedIndex = D.Tail;
        D.CountedBytes = 0;
    }
    Queue.Unlock();
    TWriteGuard Done(*D.DoneLock);
    D.DoneBase = 0;
    D.DoneBytes = 0;
    return true;
}

bool TWaveDevice::WaveInClear() {
    return Clear(FIn);
}

bool TWaveDevice::WaveOutClear() {
    return Clear(FOut);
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
    TReadGuard Device(*FIn.DeviceLock);
    const bool Absolute = FIn.Absolute;
    const bool SampleAccurate = FIn.SampleAccurate;
    const int Align = FIn.BlockAlign;
    if (Align <= 0)
        return 0;
    std::int64_t Position = 0;
    if (FIn.Stopped) {
        Position = TrimToBlock(FIn.StopPosition, Align);
    } else if (!SampleAccurate) {
        MMTIME Time{};
        Time.wType = TIME_BYTES;
        const MMRESULT Result = FIn.Calls->Position(FIn.Handle, Time);
        if (Result != MMSYSERR_NOERROR) {
            WaveInError(Result);
            return -1;
        }
        Position = Time.u.cb - Time.u.cb % static_cast<DWORD>(Align);
    } else {
        // The device lock is let go before the queue lock is taken.
        Device.Unlock();
        TReadGuard Queue(*FIn.QueueLock);
        std::int64_t Total = FIn.CountedBytes;
        int I = FIn.CountedIndex;
        for (; I != FIn.Tail && IsDone(FIn.Headers[I]); I = Next(I))
            Total += Recorded(FIn.Headers[I]);
        if (I != FIn.Tail)
            Total += FilledLength(FIn.Headers[I]);
        Position = TrimToBlock(Total, Align);
        if (Absolute)
            Position -= FIn.PositionBase;
        return static_cast<int>(Position);
    }
    Device.Unlock();
    if (Absolute) {
        TReadGuard Queue(*FIn.QueueLock);
        Position -= FIn.PositionBase;
    }
    return static_cast<int>(Position);
}

int TWaveDevice::GetWaveOutPosition() {
    TReadGuard Device(*FOut.DeviceLock);
    const int Align = FOut.BlockAlign;
    if (Align <= 0)
        return 0;
    std::int64_t Position = 0;
    if (FOut.Active) {
        MMTIME Time{};
        Time.wType = TIME_BYTES;
        const MMRESULT Result = FOut.Calls->Position(FOut.Handle, Time);
        if (Result != MMSYSERR_NOERROR) {
            WaveOutError(Result);
            return -1;
        }
        Position = Time.u.cb - Time.u.cb % static_cast<DWORD>(Align);
    }
    const bool Absolute = FOut.Absolute;
    Device.Unlock();
    if (Absolute) {
        TReadGuard Queue(*FOut.QueueLock);
        Position -= FOut.PositionBase;
    }
    return static_cast<int>(Position);
}

bool TWaveDevice::WaveInWalk(
    int& Position, int& Length, bool Absolute, bool KeepOffset,
    const std::function<void(const BYTE* Piece, std::int64_t Bytes, std::int64_t Offset)>& Piece) {
    TReadGuard Queue(*FIn.QueueLock);
    std::int64_t Start = Position + (Absolute ? FIn.PositionBase : 0);
    std::int64_t Wanted = Length;
    std::int64_t Skipped = 0;
    int I;
    std::int64_t S;
    if (Start < FIn.PoppedBytes) {
        Skipped = FIn.PoppedBytes - Start;
        Start = FIn.PoppedBytes;
        Wanted -= Skipped;
        Position = static_cast<int>(Position + Skipped);
        if (Wanted <= 0) {
            Length = 0;
            return false;
        }
        I = FIn.Head;
        S = FIn.PoppedBytes;
    } else if (Start >= FIn.CountedBytes) {
        I = FIn.CountedIndex;
        S = FIn.CountedBytes;
    } else {
        I = FIn.Head;
        S = FIn.PoppedBytes;
    }
    const std::int64_t Destination = KeepOffset ? Skipped : 0;
    const std::int64_t End = Start + Wanted;
    std::int64_t Copied = 0;
    for (; I != FIn.Tail && Copied < Wanted; I = Next(I)) {
        const WAVEHDR* Header = FIn.Headers[I];
        if (S >= End)
            break;
        if (!IsDone(Header)) {
            TReadGuard Device(*FIn.DeviceLock);
            if (!FIn.Stopped && S < End) {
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
