// The waveIn…/waveOut… calls over the device tables.
//
// Each open handle (TWaveHandle) keeps the queue of added headers, its state
// (running or stopped/paused), the byte position since open or reset, and a
// list of messages still to be delivered. Two threads serve it: the data
// thread moves one period at a time between the device and the head buffer
// (recording through a zeroed buffer of its own, since a device may write
// nothing into it), and the callback thread delivers the messages in order,
// holding no lock of ours, so a callback may call back into the components.
// A stepped virtual device has no data thread: Step moves the bytes.
//
// Header flags are changed with atomic operations: the components poll
// WHDR_DONE from other threads without any lock of ours; a header's recorded
// count is written before its done flag is released.
#include "WaveEndpoint.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace {

// The acquire load pairs with the release in SetFlags and ClearFlags. A thread that sees WHDR_DONE
// here therefore also sees the dwBytesRecorded written before that flag was set. The const_cast is
// needed because atomic_ref needs a non-const object.
DWORD LoadFlags(const WAVEHDR* Header) {
    return std::atomic_ref<DWORD>(const_cast<WAVEHDR*>(Header)->dwFlags)
        .load(std::memory_order_acquire);
}
// fetch_or sets only the given bits and leaves the others as they are. The release order publishes
// every write made before it to a thread that loads the flags with acquire.
void SetFlags(WAVEHDR* Header, DWORD Bits) {
    std::atomic_ref<DWORD>(Header->dwFlags).fetch_or(Bits, std::memory_order_release);
}
// fetch_and with the complement clears only the given bits, with the same release order as
// SetFlags.
void ClearFlags(WAVEHDR* Header, DWORD Bits) {
    std::atomic_ref<DWORD>(Header->dwFlags).fetch_and(~Bits, std::memory_order_release);
}

// One period is the unit each transfer moves. For 44100 Hz 16-bit stereo, nAvgBytesPerSec is
// 176400, and 176400 * 20 / 1000 gives 3528 bytes per period.
constexpr int PeriodMs = 20;

// First-in, first-out storage that keeps its memory: once it has grown to
// the most entries it ever held, pushing and popping allocate nothing (a
// deque allocates and frees blocks as it moves along).
template <class T> class TFifo {
public:
    // The FIFO is a ring over FItems: FHead indexes the oldest entry and FCount says how many
    // follow it.
    bool empty() const { return FCount == 0; }
    T& front() { return FItems[FHead]; }
    // Precondition: not empty. With an empty FItems the modulo would divide by zero.
    void pop_front() {
        FHead = (FHead + 1) % FItems.size();
        --FCount;
    }
    void push_back(const T& Item) {
        // When full, the ring grows to twice its size, or to 16 on first use. The entries are
        // copied oldest first to index 0, which is why FHead is reset.
        if (FCount == FItems.size()) {
            std::vector<T> Grown(std::max<std::size_t>(16, FItems.size() * 2));
            for (std::size_t I = 0; I < FCount; ++I)
                Grown[I] = FItems[(FHead + I) % FItems.size()];
            FItems.swap(Grown);
            FHead = 0;
        }
        // The new entry goes into the slot just past the newest, wrapping round the end of FItems.
        FItems[(FHead + FCount) % FItems.size()] = Item;
        ++FCount;
    }
    template <class... Args> void emplace_back(Args&&... A) {
        // The item is built first and then copied in through push_back, so the two share the
        // growth path.
        push_back(T(std::forward<Args>(A)...));
    }

private:
    std::vector<T> FItems;
    std::size_t FHead = 0;
    std::size_t FCount = 0;
};

} // namespace

// Each byte is stored through atomic_ref, so a thread reading the buffer does not race with this
// write in the language's memory model. Ordering for readers comes from the later release of
// WHDR_DONE, not from these relaxed stores.
void CopyIntoSharedBuffer(BYTE* To, const BYTE* From, std::size_t Bytes) {
    for (std::size_t I = 0; I < Bytes; ++I)
        std::atomic_ref<BYTE>(To[I]).store(From[I], std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Endpoint

MMRESULT TWaveEndpoint::Query(const WAVEFORMATEX& Format) const {
    // The rules are checked in order, and the first one broken returns WAVERR_BADFORMAT. For
    // 16-bit stereo at 44100 Hz, nBlockAlign must be 2 * 16 / 8 = 4 and nAvgBytesPerSec must be 4
    // * 44100 = 176400.
    if (Format.wFormatTag != WAVE_FORMAT_PCM)
        return WAVERR_BADFORMAT;
    const unsigned Bits = Format.wBitsPerSample;
    if (Bits != 8 && Bits != 16 && Bits != 24 && Bits != 32)
        return WAVERR_BADFORMAT;
    if (Format.nChannels < 1 || Format.nChannels > FMaxChannels)
        return WAVERR_BADFORMAT;
    if (Format.nBlockAlign != Format.nChannels * Bits / 8)
        return WAVERR_BADFORMAT;
    if (Format.nSamplesPerSec < FMinRate || Format.nSamplesPerSec > FMaxRate)
        return WAVERR_BADFORMAT;
    // The product is taken in 64 bits so that a large block align times rate cannot wrap before it
    // is compared.
    if (Format.nAvgBytesPerSec != std::uint64_t(Format.nBlockAlign) * Format.nSamplesPerSec)
        return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

// A non-zero Result makes GetFailure report it for that call name, and every entry point below
// returns it before doing its work. MMSYSERR_NOERROR removes the entry again.
void TWaveEndpoint::SetFailure(const std::string& Call, MMRESULT Result) {
    std::lock_guard Lock(FMutex);
    if (Result == MMSYSERR_NOERROR)
        FFailures.erase(Call);
    else
        FFailures[Call] = Result;
}

MMRESULT TWaveEndpoint::GetFailure(const char* Call) const {
    std::lock_guard Lock(FMutex);
    // Looking up by string_view requires FFailures to use a transparent comparator.
    auto Found = FFailures.find(std::string_view(Call)); // no string built on the way
    return Found == FFailures.end() ? MMSYSERR_NOERROR : Found->second;
}

// The endpoint holds the handle only weakly, so it never keeps a handle alive. Open and the
// virtual device lock it to reach the current handle.
std::weak_ptr<TWaveHandle> TWaveEndpoint::GetOpenHandle() const {
    std::lock_guard Lock(FMutex);
    return FOpenHandle;
}

void TWaveEndpoint::SetOpenHandle(std::weak_ptr<TWaveHandle> Handle) {
    std::lock_guard Lock(FMutex);
    FOpenHandle = std::move(Handle);
}

// ---------------------------------------------------------------------------
// Open handle

class TWaveHandle : public std::enable_shared_from_this<TWaveHandle> {
public:
    // FRunning starts true for output, which plays as soon as buffers arrive, and false for input,
    // which waits for waveInStart.
    TWaveHandle(bool Input, DWORD_PTR Value, std::shared_ptr<TWaveEndpoint> Endpoint,
                std::unique_ptr<TWaveBackendStream> Backend, const WAVEFORMATEX& Format,
                DWORD Flags, DWORD_PTR Callback, DWORD_PTR Instance)
        : FInput(Input), FValue(Value), FEndpoint(std::move(Endpoint)),
          FBackend(std::move(Backend)), FFormat(Format), FCallbackType(Flags & CALLBACK_TYPEMASK),
          FCallback(Callback), FInstance(Instance), FRunning(!Input) {
        // Block is at least 1, so the modulo below never divides by zero.
        const std::size_t Block = std::max<std::size_t>(1, Format.nBlockAlign);
        std::size_t Bytes = std::size_t(Format.nAvgBytesPerSec) * PeriodMs / 1000;
        // The period is rounded down to whole blocks but is never less than one block. For 24-bit
        // stereo at 11025 Hz, 66150 * 20 / 1000 = 1323, and 1323 - 1323 % 6 = 1320.
        FPeriodBytes = std::max(Block, Bytes - Bytes % Block);
        // FOwn holds exactly one period, and no transfer asks for more than FPeriodBytes.
        FOwn.assign(FPeriodBytes, 0);
    }

    void Start() {
        // The open message is queued before either thread exists, so it is the first message
        // delivered.
        PostLocked(FInput ? WIM_OPEN : WOM_OPEN, 0);
        // Each thread captures a shared_ptr to the handle, which keeps the handle alive until its
        // loop returns. This requires the handle to be owned by a shared_ptr, as make_shared in
        // Open does.
        FCallbackThread = std::thread([Self = shared_from_this()] { Self->DeliverLoop(); });
        // A stepped device gets no data thread, so FDataFinished is set at once and Finished then
        // waits only on the callback thread.
        if (FEndpoint->FPacing != TWavePacing::Stepped)
            FDataThread = std::thread([Self = shared_from_this()] { Self->DataLoop(); });
        else
            FDataFinished = true;
    }

    MMRESULT Add(WAVEHDR* Header) {
        std::lock_guard Lock(FMutex);
        // An unprepared header is refused first, then one already in the queue. Re-adding a header
        // that is still queued would link it twice.
        const DWORD Flags = LoadFlags(Header);
        if (!(Flags & WHDR_PREPARED))
            return WAVERR_UNPREPARED;
        if (Flags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        // An input buffer is always filled from its start. For output, reserved counts how many
        // bytes the device has taken so far.
        if (FInput)
            Header->dwBytesRecorded = 0;
        Header->reserved = 0;
        // WHDR_DONE is cleared before WHDR_INQUEUE is set, so a poller never sees a queued header
        // that is also marked done.
        ClearFlags(Header, WHDR_DONE);
        SetFlags(Header, WHDR_INQUEUE);
        FQueue.push_back(Header);
        // This wakes the data thread, which waits for a non-empty queue while running.
        FWork.notify_all();
        return MMSYSERR_NOERROR;
    }

    // This reads the flags without the handle lock, relying on the atomic load.
    bool IsQueued(WAVEHDR* Header) const { return (LoadFlags(Header) & WHDR_INQUEUE) != 0; }

    void SetRunning() {
        std::lock_guard Lock(FMutex);
        // This call is a no-op while already running, so the backend is restarted once per stop or
        // pause.
        if (FRunning)
            return;
        FRunning = true;
        FBackend->Restart();
        FWork.notify_all();
    }

    // Stop (input), pause (output) or reset (both).
    void Halt(bool Reset) {
        std::unique_lock Lock(FMutex);
        // Bumping the generation makes DataLoop drop the result of any transfer that was in flight
        // when the halt came.
        ++FGeneration;
        FRunning = false;
        // The wait releases the lock until the data thread has left Transfer, so Drop never runs
        // during a transfer. A stepped device never sets FBusy, so it does not wait.
        FIdle.wait(Lock, [this] { return !FBusy; });
        FBackend->Drop();
        if (Reset) {
            // A reset returns every queued header, oldest first, and each one posts its own done
            // or data message.
            while (!FQueue.empty())
                MarkHeadDone();
            FPosition = 0;
            FWritten = 0;
            if (!FInput) {
                // A reset output is not paused: the next buffer plays.
                FRunning = true;
                FBackend->Restart();
                FWork.notify_all();
            }
        } else if (FInput && !FQueue.empty() && FQueue.front()->dwBytesRecorded > 0) {
            MarkHeadDone();
        }
    }

    std::uint64_t GetPosition() const {
        std::lock_guard Lock(FMutex);
        if (FInput)
            return FPosition;
        // Output position is the bytes written minus those the backend still holds, clamped at
        // zero. For example, 10000 written with 3000 pending gives 7000, and 12000 pending gives
        // 0.
        const std::uint64_t Pending = FBackend->GetPendingBytes();
        return FWritten - std::min(Pending, FWritten);
    }

    MMRESULT Close() {
        std::lock_guard Lock(FMutex);
        // Close is refused while any header is queued, so the caller must reset first and collect
        // the buffers.
        if (!FQueue.empty())
            return WAVERR_STILLPLAYING;
        // FClosing ends DataLoop, and the close message ends DeliverLoop once it has been
        // delivered. Neither thread is joined here.
        FClosing = true;
        FWork.notify_all();
        PostLocked(FInput ? WIM_CLOSE : WOM_CLOSE, 0);
        return MMSYSERR_NOERROR;
    }

    // Process exit with the handle still open: stop both threads, whatever
    // is still queued.
    void Abandon() {
        std::lock_guard Lock(FMutex);
        // If the handle is already closing, no second close message is posted.
        if (FClosing)
            return;
        FClosing = true;
        FWork.notify_all();
        PostLocked(FInput ? WIM_CLOSE : WOM_CLOSE, 0);
    }

    std::size_t Step(std::size_t Bytes) {
        std::lock_guard Lock(FMutex);
        std::size_t Moved = 0;
        // Bytes are moved in pieces of at most one period, under the lock. Moving ends when the
        // handle is stopped, is closing, has an empty queue, or gets nothing from the backend.
        // Asking for 8000 with a 3528-byte period moves 3528, 3528 and then 944.
        while (Moved < Bytes && FRunning && !FClosing && !FQueue.empty()) {
            std::size_t Want = std::min(FPeriodBytes, Bytes - Moved);
            std::size_t Got = TransferLocked(Want);
            if (Got == 0)
                break;
            Moved += Got;
        }
        return Moved;
    }

    void WaitForCallbacks() {
        std::unique_lock Lock(FMutex);
        // The wait ends when no message is left and none is being delivered, or when the callback
        // thread has ended and no more will come.
        FDelivered.wait(
            Lock, [this] { return (FMessages.empty() && !FDelivering) || FCallbackFinished; });
    }

    bool Finished() const {
        std::lock_guard Lock(FMutex);
        // For a stepped device FDataFinished is set in Start, so only the callback thread counts
        // here.
        return FCallbackFinished && FDataFinished;
    }

    void Join() {
        // Each thread is joined only if it was started and not already joined, so calling Join
        // twice is harmless.
        if (FDataThread.joinable())
            FDataThread.join();
        if (FCallbackThread.joinable())
            FCallbackThread.join();
    }

    unsigned GetXruns() const { return FBackend->FXruns.load(); }

    // These fields are public and const, so the registry reads them without the handle lock.
    const bool FInput;
    const DWORD_PTR FValue;
    const std::shared_ptr<TWaveEndpoint> FEndpoint;

private:
    void PostLocked(UINT Message, DWORD_PTR Param) {
        // Callers hold FMutex, except Start, which runs before either thread exists.
        FMessages.emplace_back(Message, Param);
        FDeliver.notify_all();
    }

    void MarkHeadDone() {
        // Precondition: the queue is not empty. WHDR_INQUEUE is cleared before WHDR_DONE is
        // released, so a header seen as done is never still shown as queued.
        WAVEHDR* Header = FQueue.front();
        FQueue.pop_front();
        ClearFlags(Header, WHDR_INQUEUE);
        SetFlags(Header, WHDR_DONE);
        // The message parameter is the header itself, as the callback receives it.
        PostLocked(FInput ? WIM_DATA : WOM_DONE, reinterpret_cast<DWORD_PTR>(Header));
    }

    // Input: puts Bytes of FOwn into the queued buffers, oldest first; what
    // finds no buffer is lost, as on a device nobody gives buffers to.
    void CommitInputLocked(std::size_t Bytes) {
        std::size_t Offset = 0;
        while (Offset < Bytes && !FQueue.empty()) {
            WAVEHDR* Header = FQueue.front();
            // For example, a head of 2000 bytes with 1000 already recorded takes 1000 of a
            // 3528-byte period and is done. The next header gets the other 2528.
            const std::size_t Room = Header->dwBufferLength - Header->dwBytesRecorded;
            const std::size_t Piece = std::min(Room, Bytes - Offset);
            CopyIntoSharedBuffer(reinterpret_cast<BYTE*>(Header->lpData) + Header->dwBytesRecorded,
                                 FOwn.data() + Offset, Piece);
            // The count is written before MarkHeadDone releases WHDR_DONE, as the acquire load in
            // LoadFlags needs.
            Header->dwBytesRecorded += static_cast<DWORD>(Piece);
            Offset += Piece;
            // Only bytes that found a buffer count toward the input position.
            FPosition += Piece;
            if (Header->dwBytesRecorded == Header->dwBufferLength)
                MarkHeadDone();
        }
    }

    void CommitOutputLocked(std::size_t Bytes) {
        // The queue can be empty here after a reset, so the bytes are counted nowhere.
        if (FQueue.empty())
            return;
        WAVEHDR* Header = FQueue.front();
        // A header is done once the device has taken all of its bytes.
        Header->reserved += Bytes;
        FWritten += Bytes;
        if (Header->reserved >= Header->dwBufferLength)
            MarkHeadDone();
    }

    // Output: the next piece of the head buffer into FOwn.
    std::size_t FetchOutputLocked(std::size_t Want) {
        // Precondition: the queue is not empty. A piece never spans two headers: a 5000-byte
        // buffer with 3528 already taken yields a 1472-byte piece.
        WAVEHDR* Header = FQueue.front();
        const std::size_t Left = Header->dwBufferLength - Header->reserved;
        const std::size_t Piece = std::min(Want, Left);
        std::memcpy(FOwn.data(), Header->lpData + Header->reserved, Piece);
        return Piece;
    }

    // Stepped pacing: the backend answers at once, so the lock stays held.
    std::size_t TransferLocked(std::size_t Want) {
        if (FInput) {
            // The whole period buffer is zeroed before each transfer, so bytes the device leaves
            // unwritten read as silence.
            std::fill(FOwn.begin(), FOwn.end(), 0);
            std::size_t Got = FBackend->Transfer(FOwn.data(), Want);
            CommitInputLocked(Got);
            return Got;
        }
        std::size_t Piece = FetchOutputLocked(Want);
        // For output only Piece bytes of FOwn are meaningful, which is why Piece, not Want, is
        // passed to the backend.
        std::size_t Got = FBackend->Transfer(FOwn.data(), Piece);
        CommitOutputLocked(Got);
        return Got;
    }

    void DataLoop() {
        std::unique_lock Lock(FMutex);
        for (;;) {
            // The thread sleeps until the handle is closing, or is running with at least one
            // queued header.
            FWork.wait(Lock, [this] { return FClosing || (FRunning && !FQueue.empty()); });
            if (FClosing)
                break;
            // The generation is snapshotted before the unlock, so a halt during Transfer can be
            // told apart afterwards.
            const std::uint64_t Generation = FGeneration;
            std::size_t Piece = FPeriodBytes;
            if (FInput)
                std::fill(FOwn.begin(), FOwn.end(), 0);
            else
                Piece = FetchOutputLocked(Piece);
            FBusy = true;
            Lock.unlock();
            // Transfer runs without the lock, so Add, GetPosition and Halt can proceed during it.
            // FBusy tells Halt to wait before calling Drop.
            const std::size_t Got = FBackend->Transfer(FOwn.data(), Piece);
            Lock.lock();
            FBusy = false;
            FIdle.notify_all();
            if (Generation != FGeneration || FClosing)
                continue; // stopped or reset meanwhile: the piece is dropped
            if (FInput)
                CommitInputLocked(Got);
            else
                CommitOutputLocked(Got);
        }
        // Finish runs outside the lock, and FDataFinished is set only after it returns.
        Lock.unlock();
        FBackend->Finish();
        Lock.lock();
        FDataFinished = true;
    }

    void Deliver(UINT Message, DWORD_PTR Param) {
        switch (FCallbackType) {
        // A function callback receives the handle value as its handle, then the message, the
        // instance and the parameter.
        case CALLBACK_FUNCTION:
            if (FCallback)
                reinterpret_cast<DRVCALLBACK>(FCallback)(reinterpret_cast<void*>(FValue), Message,
                                                         FInstance, Param, 0);
            break;
        case CALLBACK_EVENT:
            // An event carries no message. It is only signalled, once per message.
            SetEvent(reinterpret_cast<HANDLE>(FCallback));
            break;
        case CALLBACK_THREAD:
        case CALLBACK_WINDOW:
            PostWaveMessage(FCallback, Message, FValue, Param);
            break;
        // CALLBACK_NULL and any other type deliver nothing, but the message still counts as
        // delivered.
        default:
            break;
        }
    }

    void DeliverLoop() {
        std::unique_lock Lock(FMutex);
        for (;;) {
            FDeliver.wait(Lock, [this] { return !FMessages.empty(); });
            auto [Message, Param] = FMessages.front();
            FMessages.pop_front();
            // FDelivering lets WaitForCallbacks know a message is still being delivered after it
            // has left the queue.
            FDelivering = true;
            Lock.unlock();
            Deliver(Message, Param);
            Lock.lock();
            FDelivering = false;
            FDelivered.notify_all();
            // The loop ends after the close message, so any message queued behind it is never
            // delivered.
            if (Message == WIM_CLOSE || Message == WOM_CLOSE)
                break;
        }
        FCallbackFinished = true;
        FDelivered.notify_all();
    }

    std::unique_ptr<TWaveBackendStream> FBackend;
    const WAVEFORMATEX FFormat;
    const DWORD FCallbackType;
    const DWORD_PTR FCallback;
    const DWORD_PTR FInstance;

    // FMutex guards every mutable field below. FWork wakes the data thread, FIdle wakes Halt,
    // FDeliver wakes the callback thread, and FDelivered wakes WaitForCallbacks.
    mutable std::mutex FMutex;
    std::condition_variable FWork, FIdle, FDeliver, FDelivered;
    TFifo<WAVEHDR*> FQueue;
    TFifo<std::pair<UINT, DWORD_PTR>> FMessages;
    std::vector<BYTE> FOwn;
    std::size_t FPeriodBytes = 1;
    bool FRunning;
    bool FClosing = false;
    bool FBusy = false;
    bool FDelivering = false;
    bool FCallbackFinished = false;
    bool FDataFinished = false;
    // Halt bumps this, and DataLoop compares it around each transfer.
    std::uint64_t FGeneration = 0;
    std::uint64_t FPosition = 0; // input: bytes recorded into buffers
    std::uint64_t FWritten = 0;  // output: bytes handed to the device
    std::thread FDataThread, FCallbackThread;
};

// ---------------------------------------------------------------------------
// Device tables and handle table

namespace {

struct TWaveRegistry {
    std::mutex FMutex;
    bool FEnumerated = false;
    std::vector<std::shared_ptr<TWaveEndpoint>> FInputs, FOutputs;
    // These are the open handles, keyed by the value returned to the caller. Close moves a handle
    // from here to FClosed.
    std::map<DWORD_PTR, std::shared_ptr<TWaveHandle>> FHandles;
    std::vector<std::shared_ptr<TWaveHandle>> FClosed; // threads still finishing
    // Values are handed out in increasing order and never reused, so a stale value finds no
    // handle.
    DWORD_PTR FNextHandle = 0x10000;

    // At static destruction, every handle still open is abandoned and then joined together with
    // the closed ones whose threads were still running.
    ~TWaveRegistry() {
        for (auto& [Value, Handle] : FHandles) {
            Handle->Abandon();
            FClosed.push_back(Handle);
        }
        for (auto& Handle : FClosed)
            Handle->Join();
    }
};

TWaveRegistry& Registry() {
    // A function-local static is built on first use, and its construction is thread-safe.
    static TWaveRegistry Instance;
    return Instance;
}

void EnsureEnumerated() {
    TWaveRegistry& R = Registry();
    {
        std::lock_guard Lock(R.FMutex);
        if (R.FEnumerated)
            return;
        // The flag is set under the lock, so only the first caller enumerates. The lock is
        // released before enumerating because RegisterWaveEndpoint takes the same mutex.
        R.FEnumerated = true;
    }
    EnumerateAlsaEndpoints();
}

std::shared_ptr<TWaveEndpoint> FindEndpoint(bool Input, UINT_PTR Id) {
    EnsureEnumerated();
    TWaveRegistry& R = Registry();
    std::lock_guard Lock(R.FMutex);
    auto& Table = Input ? R.FInputs : R.FOutputs;
    if (Table.empty())
        return nullptr;
    // WAVE_MAPPER is compared after narrowing to UINT, and the full-width -1 is also accepted.
    // Either one picks the first device.
    if (static_cast<UINT>(Id) == WAVE_MAPPER || Id == UINT_PTR(-1))
        return Table.front();
    if (Id >= Table.size())
        return nullptr;
    return Table[Id];
}

std::shared_ptr<TWaveHandle> FindHandle(bool Input, DWORD_PTR Value) {
    TWaveRegistry& R = Registry();
    std::lock_guard Lock(R.FMutex);
    auto Found = R.FHandles.find(Value);
    // A value of the other direction is treated as unknown, so an output handle cannot be used
    // with an input call.
    if (Found == R.FHandles.end() || Found->second->FInput != Input)
        return nullptr;
    return Found->second;
}

void ReapClosedLocked(TWaveRegistry& R) {
    for (auto It = R.FClosed.begin(); It != R.FClosed.end();) {
        // Only handles whose threads have ended are joined, so reaping does not wait while the
        // registry lock is held.
        if ((*It)->Finished()) {
            (*It)->Join();
            It = R.FClosed.erase(It);
        } else {
            ++It;
        }
    }
}

UINT CountDevices(bool Input) {
    EnsureEnumerated();
    TWaveRegistry& R = Registry();
    std::lock_guard Lock(R.FMutex);
    return static_cast<UINT>((Input ? R.FInputs : R.FOutputs).size());
}

void FillCaps(const TWaveEndpoint& Endpoint, WORD& Channels, char* Name, DWORD& Formats) {
    // memset leaves the name zero-terminated even when strncpy truncates it to MAXPNAMELEN - 1
    // characters.
    std::memset(Name, 0, MAXPNAMELEN);
    std::strncpy(Name, Endpoint.FLongName.c_str(), MAXPNAMELEN - 1);
    Channels = static_cast<WORD>(std::min(2u, Endpoint.FMaxChannels));
    Formats = 0;
    const DWORD Rates[3] = {11025, 22050, 44100};
    for (int R = 0; R < 3; ++R)
        for (int C = 1; C <= 2; ++C)
            for (int B = 8; B <= 16; B += 8) {
                if (unsigned(C) > Endpoint.FMaxChannels || Rates[R] < Endpoint.FMinRate ||
                    Rates[R] > Endpoint.FMaxRate)
                    continue;
                // The bit index follows the WAVE_FORMAT_ layout: four bits per rate, then mono or
                // stereo, then 8 or 16 bits. For 22050 Hz stereo 16-bit this gives 1 * 4 + 1 + 2 =
                // 7.
                Formats |= DWORD(1) << (R * 4 + (C - 1) + (B == 16 ? 2 : 0));
            }
}

MMRESULT Open(bool Input, DWORD_PTR* Out, UINT DeviceId, const WAVEFORMATEX* Format,
              DWORD_PTR Callback, DWORD_PTR Instance, DWORD Flags) {
    if (!Format)
        return MMSYSERR_INVALPARAM;
    auto Endpoint = FindEndpoint(Input, DeviceId);
    if (!Endpoint)
        return CountDevices(Input) == 0 ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
    const DWORD Type = Flags & CALLBACK_TYPEMASK;
    if (Type != CALLBACK_NULL && Type != CALLBACK_WINDOW && Type != CALLBACK_THREAD &&
        Type != CALLBACK_FUNCTION && Type != CALLBACK_EVENT)
        return MMSYSERR_INVALFLAG;
    // A format query returns before failure injection and before any Out, callback or busy check,
    // so it opens nothing.
    if (MMRESULT Answer = Endpoint->Query(*Format))
        return Answer;
    if (Flags & WAVE_FORMAT_QUERY)
        return MMSYSERR_NOERROR;
    if (MMRESULT Failure = Endpoint->GetFailure(Input ? "waveInOpen" : "waveOutOpen"))
        return Failure;
    if (!Out)
        return MMSYSERR_INVALPARAM;
    if (Type != CALLBACK_NULL && Callback == 0)
        return MMSYSERR_INVALPARAM;
    // The device counts as busy only while its current handle is still registered as open and its
    // threads run. A closed handle whose threads are still finishing does not block a new open.
    if (auto Current = Endpoint->GetOpenHandle().lock(); Current && !Current->Finished()) {
        TWaveRegistry& R = Registry();
        std::lock_guard Lock(R.FMutex);
        if (R.FHandles.count(Current->FValue))
            return MMSYSERR_ALLOCATED;
    }
    std::unique_ptr<TWaveBackendStream> Stream;
    // The backend stream is opened before anything is registered, so a failure here leaves no
    // handle behind.
    if (MMRESULT Result = Endpoint->Open(*Format, Stream))
        return Result;
    TWaveRegistry& R = Registry();
    std::shared_ptr<TWaveHandle> Handle;
    {
        std::lock_guard Lock(R.FMutex);
        ReapClosedLocked(R);
        const DWORD_PTR Value = R.FNextHandle++;
        Handle = std::make_shared<TWaveHandle>(Input, Value, Endpoint, std::move(Stream), *Format,
                                               Flags, Callback, Instance);
        R.FHandles.emplace(Value, Handle);
        *Out = Value;
    }
    // The endpoint learns of the new handle only after it is registered, and the threads start
    // last.
    Endpoint->SetOpenHandle(Handle);
    Handle->Start();
    return MMSYSERR_NOERROR;
}

MMRESULT Close(bool Input, DWORD_PTR Value) {
    auto Handle = FindHandle(Input, Value);
    if (!Handle)
        return MMSYSERR_INVALHANDLE;
    if (MMRESULT Failure = Handle->FEndpoint->GetFailure(Input ? "waveInClose" : "waveOutClose"))
        return Failure;
    // If the handle refuses to close, for example while buffers are queued, it stays open and
    // registered.
    if (MMRESULT Result = Handle->Close())
        return Result;
    TWaveRegistry& R = Registry();
    std::lock_guard Lock(R.FMutex);
    R.FHandles.erase(Value);
    ReapClosedLocked(R);
    // The handle stays in FClosed until its threads have ended and a later reap or the registry's
    // destructor joins them.
    R.FClosed.push_back(Handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Prepare(bool Input, DWORD_PTR Value, WAVEHDR* Header, UINT Size, bool Unprepare) {
    auto Handle = FindHandle(Input, Value);
    if (!Handle)
        return MMSYSERR_INVALHANDLE;
    // Unprepare accepts a header without data. Prepare requires lpData but does not check whether
    // the header is already prepared.
    if (!Header || Size != sizeof(WAVEHDR) || (!Unprepare && !Header->lpData))
        return MMSYSERR_INVALPARAM;
    const char* Call = Unprepare ? (Input ? "waveInUnprepareHeader" : "waveOutUnprepareHeader")
                                 : (Input ? "waveInPrepareHeader" : "waveOutPrepareHeader");
    if (MMRESULT Failure = Handle->FEndpoint->GetFailure(Call))
        return Failure;
    if (Unprepare) {
        // A header still queued cannot be unprepared. Preparing one only sets the flag and touches
        // no handle state.
        if (Handle->IsQueued(Header))
            return WAVERR_STILLPLAYING;
        ClearFlags(Header, WHDR_PREPARED);
    } else {
        SetFlags(Header, WHDR_PREPARED);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT Add(bool Input, DWORD_PTR Value, WAVEHDR* Header, UINT Size) {
    auto Handle = FindHandle(Input, Value);
    if (!Handle)
        return MMSYSERR_INVALHANDLE;
    // A null or zero-length buffer is refused before it reaches the handle's queue.
    if (!Header || Size != sizeof(WAVEHDR) || !Header->lpData || Header->dwBufferLength == 0)
        return MMSYSERR_INVALPARAM;
    if (MMRESULT Failure =
            Handle->FEndpoint->GetFailure(Input ? "waveInAddBuffer" : "waveOutWrite"))
        return Failure;
    return Handle->Add(Header);
}

template <class Action>
MMRESULT Control(bool Input, DWORD_PTR Value, const char* Call, Action&& Act) {
    auto Handle = FindHandle(Input, Value);
    if (!Handle)
        return MMSYSERR_INVALHANDLE;
    if (MMRESULT Failure = Handle->FEndpoint->GetFailure(Call))
        return Failure;
    // The action's own outcome is not reported, so once the checks pass the call answers
    // MMSYSERR_NOERROR.
    Act(*Handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Position(bool Input, DWORD_PTR Value, MMTIME* Time, UINT Size) {
    auto Handle = FindHandle(Input, Value);
    if (!Handle)
        return MMSYSERR_INVALHANDLE;
    if (!Time || Size != sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    if (MMRESULT Failure =
            Handle->FEndpoint->GetFailure(Input ? "waveInGetPosition" : "waveOutGetPosition"))
        return Failure;
    // Bytes is the only kind kept; other requests are answered in bytes,
    // and say so in wType.
    Time->wType = TIME_BYTES;
    // Only the low 32 bits of the 64-bit position are kept.
    Time->u.cb = static_cast<DWORD>(Handle->GetPosition());
    return MMSYSERR_NOERROR;
}

MMRESULT ErrorText(MMRESULT Error, LPSTR Text, UINT Size) {
    if (!Text || Size == 0)
        return MMSYSERR_INVALPARAM;
    const char* Message = nullptr;
    switch (Error) {
    case MMSYSERR_NOERROR:
        Message = "The command completed successfully.";
        break;
    case MMSYSERR_ERROR:
        Message = "The audio system reported an unspecified error.";
        break;
    case MMSYSERR_BADDEVICEID:
        Message = "The device id is out of range.";
        break;
    case MMSYSERR_NOTENABLED:
        Message = "The audio driver could not be enabled.";
        break;
    case MMSYSERR_ALLOCATED:
        Message = "The device is already in use by this or another program.";
        break;
    case MMSYSERR_INVALHANDLE:
        Message = "The device handle is not valid.";
        break;
    case MMSYSERR_NODRIVER:
        Message = "There is no audio device on this system.";
        break;
    case MMSYSERR_NOMEM:
        Message = "There is not enough memory for this audio operation.";
        break;
    case MMSYSERR_NOTSUPPORTED:
        Message = "The device does not support this operation.";
        break;
    case MMSYSERR_BADERRNUM:
        Message = "The error number is not a known audio error.";
        break;
    case MMSYSERR_INVALFLAG:
        Message = "An invalid flag was passed to the audio system.";
        break;
    case MMSYSERR_INVALPARAM:
        Message = "An invalid parameter was passed to the audio system.";
        break;
    case MMSYSERR_HANDLEBUSY:
        Message = "The handle is being used by another thread at the same time.";
        break;
    case WAVERR_BADFORMAT:
        Message = "The device does not support this wave format.";
        break;
    case WAVERR_STILLPLAYING:
        Message = "Buffers are still queued on the device.";
        break;
    case WAVERR_UNPREPARED:
        Message = "The buffer header has not been prepared.";
        break;
    case WAVERR_SYNC:
        Message = "The device is synchronous and cannot be opened without the sync flag.";
        break;
    default:
        break;
    }
    // An unknown code yields an empty string and MMSYSERR_BADERRNUM.
    if (!Message) {
        Text[0] = 0;
        return MMSYSERR_BADERRNUM;
    }
    // At most Size - 1 characters are copied and the text is always terminated, so a Size of 1
    // gives an empty string.
    std::strncpy(Text, Message, Size - 1);
    Text[Size - 1] = 0;
    return MMSYSERR_NOERROR;
}

} // namespace

UINT RegisterWaveEndpoint(std::shared_ptr<TWaveEndpoint> Endpoint) {
    TWaveRegistry& R = Registry();
    std::lock_guard Lock(R.FMutex);
    auto& Table = Endpoint->FInput ? R.FInputs : R.FOutputs;
    Table.push_back(std::move(Endpoint));
    // The device id is the index at registration time, which FindEndpoint uses directly.
    return static_cast<UINT>(Table.size() - 1);
}

std::string GetWaveInDeviceLongName(UINT Id) {
    // The mapper gets an empty name here, even though FindEndpoint would map it to the first
    // device.
    auto Endpoint = Id == WAVE_MAPPER ? nullptr : FindEndpoint(true, Id);
    return Endpoint ? Endpoint->FLongName : std::string();
}

std::string GetWaveOutDeviceLongName(UINT Id) {
    auto Endpoint = Id == WAVE_MAPPER ? nullptr : FindEndpoint(false, Id);
    return Endpoint ? Endpoint->FLongName : std::string();
}

unsigned GetWaveInXruns(HWAVEIN Handle) {
    auto Found = FindHandle(true, reinterpret_cast<DWORD_PTR>(Handle));
    // An unknown handle reports zero underruns or overruns.
    return Found ? Found->GetXruns() : 0;
}

unsigned GetWaveOutXruns(HWAVEOUT Handle) {
    auto Found = FindHandle(false, reinterpret_cast<DWORD_PTR>(Handle));
    return Found ? Found->GetXruns() : 0;
}

std::size_t TVirtualWaveDevice::Step(std::size_t Bytes) {
    auto Handle = FEndpoint->GetOpenHandle().lock();
    // With no open handle nothing moves. A closed handle that is still reachable moves nothing
    // either, because its Step stops on FClosing.
    return Handle ? Handle->Step(Bytes) : 0;
}

void TVirtualWaveDevice::WaitForCallbacks() {
    if (auto Handle = FEndpoint->GetOpenHandle().lock())
        Handle->WaitForCallbacks();
}

// ---------------------------------------------------------------------------
// The calls

#define IN_VALUE(h) reinterpret_cast<DWORD_PTR>(h)

UINT waveInGetNumDevs() {
    return CountDevices(true);
}
UINT waveOutGetNumDevs() {
    return CountDevices(false);
}

MMRESULT waveInGetDevCapsA(UINT_PTR Id, WAVEINCAPSA* Caps, UINT Size) {
    // The size must match the structure exactly, and this is checked before any device lookup.
    if (!Caps || Size != sizeof(WAVEINCAPSA))
        return MMSYSERR_INVALPARAM;
    auto Endpoint = FindEndpoint(true, Id);
    if (!Endpoint)
        return CountDevices(true) == 0 ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
    if (MMRESULT Failure = Endpoint->GetFailure("waveInGetDevCapsA"))
        return Failure;
    std::memset(Caps, 0, sizeof *Caps);
    Caps->vDriverVersion = 0x0100;
    FillCaps(*Endpoint, Caps->wChannels, Caps->szPname, Caps->dwFormats);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetDevCapsA(UINT_PTR Id, WAVEOUTCAPSA* Caps, UINT Size) {
    if (!Caps || Size != sizeof(WAVEOUTCAPSA))
        return MMSYSERR_INVALPARAM;
    auto Endpoint = FindEndpoint(false, Id);
    if (!Endpoint)
        return CountDevices(false) == 0 ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
    if (MMRESULT Failure = Endpoint->GetFailure("waveOutGetDevCapsA"))
        return Failure;
    std::memset(Caps, 0, sizeof *Caps);
    Caps->vDriverVersion = 0x0100;
    FillCaps(*Endpoint, Caps->wChannels, Caps->szPname, Caps->dwFormats);
    // Only output capabilities report sample-accurate positions, and only when the endpoint says
    // so.
    if (Endpoint->FSampleAccurate)
        Caps->dwSupport |= WAVECAPS_SAMPLEACCURATE;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInGetErrorTextA(MMRESULT Error, LPSTR Text, UINT Size) {
    return ErrorText(Error, Text, Size);
}
MMRESULT waveOutGetErrorTextA(MMRESULT Error, LPSTR Text, UINT Size) {
    return ErrorText(Error, Text, Size);
}

MMRESULT waveInOpen(LPHWAVEIN Handle, UINT Id, const WAVEFORMATEX* Format, DWORD_PTR Callback,
                    DWORD_PTR Instance, DWORD Flags) {
    DWORD_PTR Value = 0;
    // Without a handle pointer, Open gets a null Out and refuses the call, unless this is a format
    // query.
    MMRESULT Result = Open(true, Handle ? &Value : nullptr, Id, Format, Callback, Instance, Flags);
    // On a format query no handle exists, so the caller's variable is left untouched.
    if (Result == MMSYSERR_NOERROR && Handle && !(Flags & WAVE_FORMAT_QUERY))
        *Handle = reinterpret_cast<HWAVEIN>(Value);
    return Result;
}

MMRESULT waveOutOpen(LPHWAVEOUT Handle, UINT Id, const WAVEFORMATEX* Format, DWORD_PTR Callback,
                     DWORD_PTR Instance, DWORD Flags) {
    DWORD_PTR Value = 0;
    MMRESULT Result = Open(false, Handle ? &Value : nullptr, Id, Format, Callback, Instance, Flags);
    if (Result == MMSYSERR_NOERROR && Handle && !(Flags & WAVE_FORMAT_QUERY))
        *Handle = reinterpret_cast<HWAVEOUT>(Value);
    return Result;
}

MMRESULT waveInClose(HWAVEIN H) {
    return Close(true, IN_VALUE(H));
}
MMRESULT waveOutClose(HWAVEOUT H) {
    return Close(false, IN_VALUE(H));
}

MMRESULT waveInPrepareHeader(HWAVEIN H, LPWAVEHDR Header, UINT Size) {
    return Prepare(true, IN_VALUE(H), Header, Size, false);
}
MMRESULT waveInUnprepareHeader(HWAVEIN H, LPWAVEHDR Header, UINT Size) {
    return Prepare(true, IN_VALUE(H), Header, Size, true);
}
MMRESULT waveOutPrepareHeader(HWAVEOUT H, LPWAVEHDR Header, UINT Size) {
    return Prepare(false, IN_VALUE(H), Header, Size, false);
}
MMRESULT waveOutUnprepareHeader(HWAVEOUT H, LPWAVEHDR Header, UINT Size) {
    return Prepare(false, IN_VALUE(H), Header, Size, true);
}

MMRESULT waveInAddBuffer(HWAVEIN H, LPWAVEHDR Header, UINT Size) {
    return Add(true, IN_VALUE(H), Header, Size);
}
MMRESULT waveOutWrite(HWAVEOUT H, LPWAVEHDR Header, UINT Size) {
    return Add(false, IN_VALUE(H), Header, Size);
}

MMRESULT waveInStart(HWAVEIN H) {
    // Input start and output restart share SetRunning. Stop and pause share Halt(false), and both
    // resets share Halt(true).
    return Control(true, IN_VALUE(H), "waveInStart", [](TWaveHandle& W) { W.SetRunning(); });
}
MMRESULT waveInStop(HWAVEIN H) {
    return Control(true, IN_VALUE(H), "waveInStop", [](TWaveHandle& W) { W.Halt(false); });
}
MMRESULT waveInReset(HWAVEIN H) {
    return Control(true, IN_VALUE(H), "waveInReset", [](TWaveHandle& W) { W.Halt(true); });
}
MMRESULT waveOutPause(HWAVEOUT H) {
    return Control(false, IN_VALUE(H), "waveOutPause", [](TWaveHandle& W) { W.Halt(false); });
}
MMRESULT waveOutRestart(HWAVEOUT H) {
    return Control(false, IN_VALUE(H), "waveOutRestart", [](TWaveHandle& W) { W.SetRunning(); });
}
MMRESULT waveOutReset(HWAVEOUT H) {
    return Control(false, IN_VALUE(H), "waveOutReset", [](TWaveHandle& W) { W.Halt(true); });
}

MMRESULT waveInGetPosition(HWAVEIN H, LPMMTIME Time, UINT Size) {
    return Position(true, IN_VALUE(H), Time, Size);
}
MMRESULT waveOutGetPosition(HWAVEOUT H, LPMMTIME Time, UINT Size) {
    return Position(false, IN_VALUE(H), Time, Size);
}
