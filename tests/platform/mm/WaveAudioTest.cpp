// The wave layer over virtual devices, ALSA's null and file PCMs, and the
// event objects. CTest runs each case in a process of its own, so every case
// starts with fresh device tables.
#include "mm/MMSystem.h"
#include "mm/VirtualWaveDevice.h"

#include "DialSynth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Derives block align and average rate from the other fields, so the format stays consistent. For
// example, Pcm(2, 44100, 16) gives nBlockAlign 4 and nAvgBytesPerSec 176400, and Mono8k gives
// 2-byte frames and 16000 bytes per second.
WAVEFORMATEX Pcm(int Channels, int Rate, int Bits) {
    WAVEFORMATEX F{};
    F.wFormatTag = WAVE_FORMAT_PCM;
    F.nChannels = static_cast<WORD>(Channels);
    F.nSamplesPerSec = static_cast<DWORD>(Rate);
    F.wBitsPerSample = static_cast<WORD>(Bits);
    F.nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
    F.nAvgBytesPerSec = F.nBlockAlign * F.nSamplesPerSec;
    return F;
}

const WAVEFORMATEX Mono8k = Pcm(1, 8000, 16);

bool IsDone(const WAVEHDR& H) {
    // The device's threads set WHDR_DONE while the test polls, so the flag is read atomically.
    // atomic_ref needs a non-const reference, hence the const_cast.
    return std::atomic_ref<DWORD>(const_cast<DWORD&>(H.dwFlags)).load() & WHDR_DONE;
}

// Messages a handle delivered, in order, whatever the callback kind.
struct TMessageLog {
    // Guards Messages and Thread, because Callback runs on the device's callback thread while the
    // test reads.
    std::mutex Mutex;
    std::vector<std::pair<UINT, DWORD_PTR>> Messages;
    // The thread of the most recent callback, compared with the test thread to show function
    // callbacks arrive elsewhere.
    std::thread::id Thread;

    // Instance carries the TMessageLog pointer given at open. Param is recorded with the message,
    // which is the header pointer for data messages in the expectations below.
    static void Callback(void*, UINT Message, DWORD_PTR Instance, DWORD_PTR Param, DWORD_PTR) {
        auto* Self = reinterpret_cast<TMessageLog*>(Instance);
        std::lock_guard Lock(Self->Mutex);
        Self->Messages.emplace_back(Message, Param);
        Self->Thread = std::this_thread::get_id();
    }
    // Returns a copy taken under the lock, so the caller can compare it while callbacks keep
    // arriving.
    std::vector<std::pair<UINT, DWORD_PTR>> Get() {
        std::lock_guard Lock(Mutex);
        return Messages;
    }
};

// Builds a dialgen recording with one 'T' kind per digit and returns its 16-bit samples as raw
// bytes in host order, two bytes per sample.
std::vector<BYTE> RecordingBytes(const std::string& Digits) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = Digits;
    Spec.Kinds = std::string(Digits.size(), 'T');
    std::vector<std::int16_t> Samples = dialgen::MakeRecording(Spec);
    std::vector<BYTE> Bytes(Samples.size() * 2);
    std::memcpy(Bytes.data(), Samples.data(), Bytes.size());
    return Bytes;
}

// Offset is shared, so every copy of the returned source advances the same position. Each call
// copies at most what remains, then returns 0 once the data is used up. For example, 2500 bytes
// read in 1000-byte requests give 1000, 1000, 500, 0.
TWaveSource SourceOf(std::shared_ptr<std::vector<BYTE>> Data) {
    auto Offset = std::make_shared<std::size_t>(0);
    return [Data, Offset](void* To, std::size_t Bytes) {
        std::size_t N = std::min(Bytes, Data->size() - *Offset);
        std::memcpy(To, Data->data() + *Offset, N);
        *Offset += N;
        return N;
    };
}

// Devices added before the first enumeration take id 0. Ones added later append after ALSA's
// devices, at id InCount, and no existing id moves. WAVE_MAPPER answers with device 0, an id past
// the end is refused, and an undersized caps buffer is rejected before anything is copied.
TEST(WaveDevices, VirtualDevicesComeFirstAndIdsNeverShift) {
    auto In0 = AddVirtualWaveInput("first input", nullptr, TWavePacing::Stepped);
    auto Out0 = AddVirtualWaveOutput("first output", TWavePacing::Stepped);
    const UINT InCount = waveInGetNumDevs(); // the first enumeration adds ALSA's devices
    const UINT OutCount = waveOutGetNumDevs();
    EXPECT_EQ(In0->GetId(), 0u);
    EXPECT_EQ(Out0->GetId(), 0u);
    auto In1 = AddVirtualWaveInput("later input", nullptr, TWavePacing::Stepped);
    EXPECT_EQ(In1->GetId(), InCount);
    EXPECT_EQ(waveInGetNumDevs(), InCount + 1);
    EXPECT_EQ(waveOutGetNumDevs(), OutCount);
    WAVEINCAPSA Caps{};
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &Caps, sizeof Caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(Caps.szPname, "first input");
    ASSERT_EQ(waveInGetDevCapsA(In1->GetId(), &Caps, sizeof Caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(Caps.szPname, "later input");
    EXPECT_EQ(waveInGetDevCapsA(InCount + 1, &Caps, sizeof Caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInGetDevCapsA(0, &Caps, 48 - 1), MMSYSERR_INVALPARAM); // size checked
}

// Without a sound card and without virtual devices there is nothing.
TEST(WaveDevices, NoSoundCardGivesNoDevices) {
    // Runs only when the cards file is missing, empty, or reports no soundcards. In that case both
    // counts are 0, and both open and caps give MMSYSERR_NODRIVER rather than a bad-id error.
    std::ifstream Cards("/proc/asound/cards");
    std::string First;
    if (Cards && std::getline(Cards, First) && First.find("no soundcards") == std::string::npos)
        GTEST_SKIP() << "this machine has a sound card";
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    HWAVEIN Handle = nullptr;
    EXPECT_EQ(waveInOpen(&Handle, WAVE_MAPPER, &Mono8k, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    WAVEOUTCAPSA Caps{};
    EXPECT_EQ(waveOutGetDevCapsA(0, &Caps, sizeof Caps), MMSYSERR_NODRIVER);
}

// szPname keeps only the first 31 characters plus its terminator, while GetWaveOutDeviceLongName
// returns the full name.
TEST(WaveDevices, CapabilitiesCutTheNameAndTellSampleAccuracy) {
    const std::string Long = "A virtual output whose name is longer than thirty-one characters";
    auto Out = AddVirtualWaveOutput(Long, TWavePacing::Stepped);
    WAVEOUTCAPSA Caps{};
    ASSERT_EQ(waveOutGetDevCapsA(Out->GetId(), &Caps, sizeof Caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(Caps.szPname), Long.substr(0, 31));
    EXPECT_EQ(GetWaveOutDeviceLongName(Out->GetId()), Long);
    EXPECT_EQ(Caps.wChannels, 2);
    EXPECT_TRUE(Caps.dwSupport & WAVECAPS_SAMPLEACCURATE);
}

// A WAVE_FORMAT_QUERY open takes no handle and only checks the format. It accepts 1 or 2 channels
// at 8 or 16 bits. It rejects a block align other than channels × bits / 8 (3 instead of 2), an
// average rate other than align × rate (12345 instead of 16000), and a tag other than PCM.
TEST(WaveDevices, FormatQueryAnswersWithoutOpening) {
    auto In = AddVirtualWaveInput("in", nullptr, TWavePacing::Stepped);
    struct Case {
        WAVEFORMATEX Format;
        MMRESULT Expected;
    };
    WAVEFORMATEX BadAlign = Mono8k, BadAverage = Mono8k, NotPcm = Mono8k;
    BadAlign.nBlockAlign = 3;
    BadAverage.nAvgBytesPerSec = 12345;
    NotPcm.wFormatTag = 3;
    const Case Cases[] = {
        {Mono8k, MMSYSERR_NOERROR},           {Pcm(2, 44100, 16), MMSYSERR_NOERROR},
        {Pcm(1, 8000, 8), MMSYSERR_NOERROR},  {Pcm(3, 8000, 16), WAVERR_BADFORMAT},
        {Pcm(1, 8000, 12), WAVERR_BADFORMAT}, {BadAlign, WAVERR_BADFORMAT},
        {BadAverage, WAVERR_BADFORMAT},       {NotPcm, WAVERR_BADFORMAT}};
    for (const Case& C : Cases)
        EXPECT_EQ(waveInOpen(nullptr, In->GetId(), &C.Format, 0, 0, WAVE_FORMAT_QUERY), C.Expected)
            << C.Format.nChannels << " ch " << C.Format.wBitsPerSample << " bits";
    // The query opened nothing: a real open still succeeds.
    HWAVEIN Handle = nullptr;
    ASSERT_EQ(waveInOpen(&Handle, In->GetId(), &Mono8k, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(Handle), MMSYSERR_NOERROR);
}

// The callback mechanism chosen at open. None opens with CALLBACK_NULL and checks only the data.
enum class TKind { Function, Event, Thread, Window, None };

// A dialgen recording recorded through the calls comes out byte for byte, and
// every kind of callback sees open, one done per buffer in order, and close.
std::string KindName(const ::testing::TestParamInfo<TKind>& Info) {
    // The names follow the enumerators' order, so a new enumerator needs a name at the same index.
    static const char* const Names[] = {"Function", "Event", "Thread", "Window", "None"};
    return Names[static_cast<int>(Info.param)];
}

class RecordThrough : public ::testing::TestWithParam<TKind> {};

TEST_P(RecordThrough, ByteIdenticalWithEveryMessageInOrder) {
    auto Recording = std::make_shared<std::vector<BYTE>>(RecordingBytes("159#"));
    auto In = AddVirtualWaveInput("dialgen", SourceOf(Recording), TWavePacing::Stepped);
    TMessageLog Log;
    HANDLE Event = nullptr;
    DWORD_PTR Queue = 0;
    DWORD_PTR Callback = 0;
    DWORD Flags = CALLBACK_NULL;
    // Function passes the static Callback with the log as instance. Event uses an auto-reset,
    // initially clear event. Thread and Window share one message queue handle. None passes 0.
    switch (GetParam()) {
    case TKind::Function:
        Callback = reinterpret_cast<DWORD_PTR>(&TMessageLog::Callback), Flags = CALLBACK_FUNCTION;
        break;
    case TKind::Event:
        Event = CreateEventA(nullptr, 0, 0, nullptr);
        Callback = reinterpret_cast<DWORD_PTR>(Event), Flags = CALLBACK_EVENT;
        break;
    case TKind::Thread:
    case TKind::Window:
        Queue = mmCreateMessageQueue();
        Callback = Queue, Flags = GetParam() == TKind::Thread ? CALLBACK_THREAD : CALLBACK_WINDOW;
        break;
    case TKind::None:
        break;
    }
    HWAVEIN Handle = nullptr;
    ASSERT_EQ(waveInOpen(&Handle, In->GetId(), &Mono8k, Callback, reinterpret_cast<DWORD_PTR>(&Log),
                         Flags),
              MMSYSERR_NOERROR);
    if (Event) {
        EXPECT_EQ(WaitForSingleObject(Event, 10000), WAIT_OBJECT_0); // signalled at open
    }

    const std::size_t BufferBytes = 1000; // not a divisor of the recording
    // Rounds up, so the last buffer takes the recording's tail plus bytes past its end. For
    // example, 2500 bytes would need 3 buffers.
    const std::size_t Count = (Recording->size() + BufferBytes - 1) / BufferBytes;
    std::vector<std::vector<BYTE>> Buffers(Count, std::vector<BYTE>(BufferBytes));
    std::vector<WAVEHDR> Headers(Count);
    for (std::size_t I = 0; I < Count; ++I) {
        Headers[I] = WAVEHDR{};
        Headers[I].lpData = reinterpret_cast<LPSTR>(Buffers[I].data());
        Headers[I].dwBufferLength = BufferBytes;
        ASSERT_EQ(waveInPrepareHeader(Handle, &Headers[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(Handle, &Headers[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(In->Step(BufferBytes), 0u) << "nothing records before start";
    ASSERT_EQ(waveInStart(Handle), MMSYSERR_NOERROR);
    // Stepped pacing moves data only when Step is called. Step returns the bytes actually moved,
    // here enough to fill every queued buffer.
    EXPECT_EQ(In->Step(Count * BufferBytes), Count * BufferBytes);
    MMTIME Time{};
    Time.wType = TIME_MS;
    ASSERT_EQ(waveInGetPosition(Handle, &Time, sizeof Time), MMSYSERR_NOERROR);
    // The time was asked in TIME_MS but comes back in TIME_BYTES, the unit this device answers in.
    EXPECT_EQ(Time.wType, TIME_BYTES);
    EXPECT_EQ(Time.u.cb, Count * BufferBytes);
    std::vector<BYTE> Recorded;
    for (std::size_t I = 0; I < Count; ++I) {
        ASSERT_TRUE(IsDone(Headers[I]));
        EXPECT_EQ(Headers[I].dwBytesRecorded, BufferBytes);
        EXPECT_EQ(waveInUnprepareHeader(Handle, &Headers[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        Recorded.insert(Recorded.end(), Buffers[I].begin(), Buffers[I].end());
    }
    // Drops the bytes past the recording's end, which the last buffer held, before the
    // byte-for-byte comparison.
    Recorded.resize(Recording->size());
    EXPECT_EQ(Recorded, *Recording);
    // Lets every pending data message be delivered before close adds its own. A second close of
    // the same handle must then be refused.
    In->WaitForCallbacks();
    ASSERT_EQ(waveInClose(Handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(Handle), MMSYSERR_INVALHANDLE);

    // The expected log is one open, one data message per header in queue order carrying that
    // header's address, then one close.
    std::vector<std::pair<UINT, DWORD_PTR>> Expected;
    Expected.emplace_back(WIM_OPEN, 0);
    for (auto& H : Headers)
        Expected.emplace_back(WIM_DATA, reinterpret_cast<DWORD_PTR>(&H));
    Expected.emplace_back(WIM_CLOSE, 0);
    switch (GetParam()) {
    case TKind::Function:
        // Function callbacks arrive on another thread, so the log is polled for up to about 10 s.
        for (int Wait = 0; Log.Get().size() < Expected.size() && Wait < 10000; ++Wait)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(Log.Get(), Expected);
        EXPECT_NE(Log.Thread, std::this_thread::get_id());
        break;
    case TKind::Thread:
    case TKind::Window: {
        std::vector<std::pair<UINT, DWORD_PTR>> Got;
        MSG Message;
        // Each message carries the handle in wParam. mmGetMessage returning false after its 10 s
        // timeout ends the loop, leaving Got short.
        while (Got.size() < Expected.size() && mmGetMessage(Queue, &Message, 10000)) {
            EXPECT_EQ(Message.wParam, reinterpret_cast<DWORD_PTR>(Handle));
            Got.emplace_back(Message.message, Message.lParam);
        }
        EXPECT_EQ(Got, Expected);
        EXPECT_TRUE(mmDestroyMessageQueue(Queue));
        break;
    }
    case TKind::Event:
        // The event was taken at open and is signalled again by later messages. This wait shows
        // only that at least one more arrived.
        EXPECT_EQ(WaitForSingleObject(Event, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(Event));
        break;
    case TKind::None:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, RecordThrough,
                         ::testing::Values(TKind::Function, TKind::Event, TKind::Thread,
                                           TKind::Window, TKind::None),
                         KindName);

// Opens a counting virtual input with a function callback and queues Count prepared buffers of
// Size bytes. The source yields bytes 0, 1, 2 and so on, wrapping at 256, so a buffer's first byte
// tells where in the stream it started.
struct TQueuedInput {
    std::shared_ptr<TVirtualWaveDevice> Device;
    HWAVEIN Handle = nullptr;
    TMessageLog Log;
    std::vector<std::vector<BYTE>> Buffers;
    std::vector<WAVEHDR> Headers;

    // Buffers and Headers get their final size in the initialiser list and are never resized, so
    // the addresses handed to the device stay valid.
    TQueuedInput(int Count, DWORD Size) : Buffers(Count, std::vector<BYTE>(Size)), Headers(Count) {
        Device = AddVirtualWaveInput(
            "counting",
            [N = BYTE(0)](void* To, std::size_t Bytes) mutable {
                for (std::size_t I = 0; I < Bytes; ++I)
                    static_cast<BYTE*>(To)[I] = N++;
                return Bytes;
            },
            TWavePacing::Stepped);
        EXPECT_EQ(waveInOpen(&Handle, Device->GetId(), &Mono8k,
                             reinterpret_cast<DWORD_PTR>(&TMessageLog::Callback),
                             reinterpret_cast<DWORD_PTR>(&Log), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        for (int I = 0; I < Count; ++I) {
            Headers[I] = WAVEHDR{};
            Headers[I].lpData = reinterpret_cast<LPSTR>(Buffers[I].data());
            Headers[I].dwBufferLength = Size;
            // The prepare result is not checked here, but waveInAddBuffer's result is.
            waveInPrepareHeader(Handle, &Headers[I], sizeof(WAVEHDR));
            EXPECT_EQ(waveInAddBuffer(Handle, &Headers[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    // The log lives here: wait for the close message before it goes.
    ~TQueuedInput() {
        // A bounded wait of about 10 s, in 1 ms steps.
        for (int Wait = 0; Wait < 10000; ++Wait) {
            auto Got = Log.Get();
            if (!Got.empty() && Got.back().first == WIM_CLOSE)
                break;
            std::this_thread::sleep_for(1ms);
        }
    }
    DWORD Position() {
        MMTIME Time{};
        Time.wType = TIME_BYTES;
        EXPECT_EQ(waveInGetPosition(Handle, &Time, sizeof Time), MMSYSERR_NOERROR);
        return Time.u.cb;
    }
};

// Three 100-byte buffers and 150 stepped bytes fill header 0 and half of header 1. Stop hands back
// header 1 with 50 bytes, keeps header 2 queued and holds the position at 150. After a restart, 31
// bytes go into header 2, taking the position to 181. Close is refused while a buffer is queued,
// and reset returns header 2 and zeroes the position.
TEST(WaveInput, StopHandsBackThePartlyFilledBufferAndKeepsThePosition) {
    TQueuedInput In(3, 100);
    ASSERT_EQ(waveInStart(In.Handle), MMSYSERR_NOERROR);
    EXPECT_EQ(In.Device->Step(150), 150u);
    ASSERT_EQ(waveInStop(In.Handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(IsDone(In.Headers[1]));
    EXPECT_EQ(In.Headers[1].dwBytesRecorded, 50u);
    EXPECT_FALSE(IsDone(In.Headers[2]));
    EXPECT_EQ(In.Position(), 150u);
    EXPECT_EQ(In.Device->Step(10), 0u) << "stopped";
    ASSERT_EQ(waveInStart(In.Handle), MMSYSERR_NOERROR);
    EXPECT_EQ(In.Device->Step(31), 31u); // a partial frame
    EXPECT_EQ(In.Position(), 181u);
    EXPECT_EQ(waveInClose(In.Handle), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(In.Handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(IsDone(In.Headers[2]));
    EXPECT_EQ(In.Headers[2].dwBytesRecorded, 31u);
    EXPECT_EQ(In.Position(), 0u);
    // Buffer 0 took bytes 0..99 and buffer 1 took 100..149 before the stop. The stopped buffer is
    // not refilled, so recording resumes in buffer 2 at byte 150.
    EXPECT_EQ(In.Buffers[2][0], 150); // the source's byte 150
    In.Device->WaitForCallbacks();
    ASSERT_EQ(waveInClose(In.Handle), MMSYSERR_NOERROR);
    In.Device->WaitForCallbacks();
    // The expected five messages are open, three data messages and close.
    for (int Wait = 0; In.Log.Get().size() < 5 && Wait < 10000; ++Wait)
        std::this_thread::sleep_for(1ms);
    const auto Got = In.Log.Get();
    ASSERT_EQ(Got.size(), 5u);
    EXPECT_EQ(Got[0].first, WIM_OPEN);
    for (int I = 0; I < 3; ++I)
        EXPECT_EQ(Got[1 + I],
                  std::make_pair(WIM_DATA, reinterpret_cast<DWORD_PTR>(&In.Headers[I])));
    EXPECT_EQ(Got[4].first, WIM_CLOSE);
}

// Nothing is stepped, so all four headers are still queued. Reset must mark every one done
// synchronously, letting each be unprepared and the handle closed straight away.
TEST(WaveInput, ResetMarksEveryQueuedHeaderDoneBeforeItReturns) {
    TQueuedInput In(4, 100);
    ASSERT_EQ(waveInStart(In.Handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInReset(In.Handle), MMSYSERR_NOERROR);
    for (auto& H : In.Headers) {
        EXPECT_TRUE(IsDone(H));
        EXPECT_EQ(waveInUnprepareHeader(In.Handle, &H, sizeof H), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveInClose(In.Handle), MMSYSERR_NOERROR);
}

// A device allows one open handle. A buffer must be prepared with the full header size before it
// is queued. A queued header can be neither added again nor unprepared until reset returns it.
TEST(WaveInput, HeadersMustBePreparedAndSizesAreChecked) {
    auto In = AddVirtualWaveInput("in", nullptr, TWavePacing::Stepped);
    HWAVEIN Handle = nullptr;
    ASSERT_EQ(waveInOpen(&Handle, In->GetId(), &Mono8k, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    HWAVEIN Second = nullptr;
    EXPECT_EQ(waveInOpen(&Second, In->GetId(), &Mono8k, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    std::vector<BYTE> Buffer(64);
    WAVEHDR Header{};
    Header.lpData = reinterpret_cast<LPSTR>(Buffer.data());
    Header.dwBufferLength = 64;
    EXPECT_EQ(waveInAddBuffer(Handle, &Header, sizeof Header), WAVERR_UNPREPARED);
    EXPECT_EQ(waveInPrepareHeader(Handle, &Header, 32), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveInPrepareHeader(Handle, &Header, sizeof Header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(Handle, &Header, sizeof Header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(Handle, &Header, sizeof Header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInUnprepareHeader(Handle, &Header, sizeof Header), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(Handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(Handle, &Header, sizeof Header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(Handle), MMSYSERR_NOERROR);
    // Handles are never reused.
    HWAVEIN Again = nullptr;
    ASSERT_EQ(waveInOpen(&Again, In->GetId(), &Mono8k, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_NE(Again, Handle);
    // The old handle stays invalid even after a new open on the same device.
    EXPECT_EQ(waveInStart(Handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(Again), MMSYSERR_NOERROR);
}

// An output starts playing on its first write, with no start call. Each buffer holds (I * 1000 +
// B) cut to a byte. Stepping 1500 bytes plays header 0 and half of header 1. Pause stops the
// stepping, restart resumes it, and reset returns every header and zeroes the position. Only the
// 1600 stepped bytes reach GetPlayed.
TEST(WaveOutput, PlaysIntoMemoryAndKeepsThePositionOverPauseAndReset) {
    auto Out = AddVirtualWaveOutput("memory", TWavePacing::Stepped);
    HWAVEOUT Handle = nullptr;
    TMessageLog Log;
    ASSERT_EQ(waveOutOpen(&Handle, Out->GetId(), &Mono8k,
                          reinterpret_cast<DWORD_PTR>(&TMessageLog::Callback),
                          reinterpret_cast<DWORD_PTR>(&Log), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<std::vector<BYTE>> Buffers(3, std::vector<BYTE>(1000));
    std::vector<WAVEHDR> Headers(3);
    for (int I = 0; I < 3; ++I) {
        for (int B = 0; B < 1000; ++B)
            Buffers[I][B] = static_cast<BYTE>(I * 1000 + B);
        Headers[I] = WAVEHDR{};
        Headers[I].lpData = reinterpret_cast<LPSTR>(Buffers[I].data());
        Headers[I].dwBufferLength = 1000;
        Headers[I].dwBytesRecorded = 1000;
        ASSERT_EQ(waveOutPrepareHeader(Handle, &Headers[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(Handle, &Headers[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    auto Position = [&] {
        MMTIME Time{};
        Time.wType = TIME_BYTES;
        EXPECT_EQ(waveOutGetPosition(Handle, &Time, sizeof Time), MMSYSERR_NOERROR);
        return Time.u.cb;
    };
    EXPECT_EQ(Out->Step(1500), 1500u); // an opened output runs
    EXPECT_EQ(Position(), 1500u);
    EXPECT_TRUE(IsDone(Headers[0]));
    EXPECT_FALSE(IsDone(Headers[1]));
    ASSERT_EQ(waveOutPause(Handle), MMSYSERR_NOERROR);
    EXPECT_EQ(Out->Step(100), 0u);
    EXPECT_EQ(Position(), 1500u);
    ASSERT_EQ(waveOutRestart(Handle), MMSYSERR_NOERROR);
    EXPECT_EQ(Out->Step(100), 100u);
    EXPECT_EQ(Position(), 1600u);
    ASSERT_EQ(waveOutReset(Handle), MMSYSERR_NOERROR);
    EXPECT_EQ(Position(), 0u);
    for (auto& H : Headers) {
        EXPECT_TRUE(IsDone(H));
        EXPECT_EQ(H.dwBytesRecorded, 1000u) << "the played count is the component's";
        EXPECT_EQ(waveOutUnprepareHeader(Handle, &H, sizeof H), MMSYSERR_NOERROR);
    }
    const std::vector<BYTE> Played = Out->GetPlayed();
    ASSERT_EQ(Played.size(), 1600u);
    for (int B = 0; B < 1600; ++B)
        ASSERT_EQ(Played[B], static_cast<BYTE>((B / 1000) * 1000 + B % 1000));
    Out->WaitForCallbacks();
    ASSERT_EQ(waveOutClose(Handle), MMSYSERR_NOERROR);
    for (int Wait = 0; Log.Get().size() < 5 && Wait < 10000; ++Wait)
        std::this_thread::sleep_for(1ms);
    // The close message must come last, after open and the three done messages.
    EXPECT_EQ(Log.Get().back().first, WOM_CLOSE);
}

// FailCall makes the named call return the chosen code, and MMSYSERR_NOERROR clears it. A forced
// close failure leaves the handle open, so clearing it lets the later close succeed.
TEST(WaveDevices, FailureSwitchesGiveTheChosenCode) {
    auto In = AddVirtualWaveInput("failing", nullptr, TWavePacing::Stepped);
    In->FailCall("waveInOpen", MMSYSERR_ALLOCATED);
    HWAVEIN Handle = nullptr;
    EXPECT_EQ(waveInOpen(&Handle, In->GetId(), &Mono8k, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    In->FailCall("waveInOpen", MMSYSERR_NOERROR);
    ASSERT_EQ(waveInOpen(&Handle, In->GetId(), &Mono8k, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    const char* Calls[] = {"waveInStart", "waveInStop", "waveInReset", "waveInGetPosition",
                           "waveInClose"};
    for (const char* Call : Calls)
        In->FailCall(Call, MMSYSERR_NOTSUPPORTED);
    MMTIME Time{};
    EXPECT_EQ(waveInStart(Handle), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveInStop(Handle), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveInReset(Handle), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveInGetPosition(Handle, &Time, sizeof Time), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveInClose(Handle), MMSYSERR_NOTSUPPORTED);
    In->FailCall("waveInClose", MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(Handle), MMSYSERR_NOERROR);
}

TEST(WaveDevices, ErrorTextsFitTwoHundredCharacters) {
    char Text[200];
    // Codes without a text return MMSYSERR_BADERRNUM and are skipped. Every other code must give a
    // non-empty text that fits the buffer.
    for (MMRESULT Code = 0; Code < 40; ++Code) {
        const MMRESULT Result = waveInGetErrorTextA(Code, Text, sizeof Text);
        if (Result == MMSYSERR_BADERRNUM)
            continue;
        EXPECT_EQ(Result, MMSYSERR_NOERROR);
        EXPECT_LT(std::strlen(Text), 200u);
        EXPECT_GT(std::strlen(Text), 0u);
    }
    EXPECT_EQ(waveOutGetErrorTextA(1000, Text, sizeof Text), MMSYSERR_BADERRNUM);
    char Small[8];
    // A short buffer still succeeds, with the text cut to 7 characters plus its terminator.
    EXPECT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, Small, sizeof Small), MMSYSERR_NOERROR);
    EXPECT_EQ(std::strlen(Small), 7u);
}

// Real-clock pacing: the data and callback threads run on their own; the
// test only waits for the buffers, so it asserts nothing about time.
TEST(WaveDevices, RealClockInputRecordsOnItsOwnThreads) {
    auto Recording = std::make_shared<std::vector<BYTE>>(RecordingBytes("7"));
    auto In = AddVirtualWaveInput("clocked", SourceOf(Recording), TWavePacing::RealTime);
    HANDLE Event = CreateEventA(nullptr, 0, 0, nullptr);
    HWAVEIN Handle = nullptr;
    ASSERT_EQ(waveInOpen(&Handle, In->GetId(), &Mono8k, reinterpret_cast<DWORD_PTR>(Event), 0,
                         CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    std::vector<BYTE> Buffer(800); // 50 ms
    WAVEHDR Header{};
    Header.lpData = reinterpret_cast<LPSTR>(Buffer.data());
    Header.dwBufferLength = 800;
    ASSERT_EQ(waveInPrepareHeader(Handle, &Header, sizeof Header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(Handle, &Header, sizeof Header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(Handle), MMSYSERR_NOERROR);
    // Waits at most 100 rounds of 100 ms for the buffer, whatever the device's clock does.
    for (int Wait = 0; !IsDone(Header) && Wait < 100; ++Wait)
        WaitForSingleObject(Event, 100);
    ASSERT_TRUE(IsDone(Header));
    // The buffer must equal the recording's first 800 bytes.
    EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Recording->begin()));
    ASSERT_EQ(waveInReset(Handle), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInUnprepareHeader(Handle, &Header, sizeof Header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(Handle), MMSYSERR_NOERROR);
    CloseHandle(Event);
}

// The two numeric arguments of CreateEventA are manual-reset and initially-signalled. A
// manual-reset event stays signalled across waits until ResetEvent. An auto-reset event set from
// another thread is consumed by the wait that sees it. A closed handle fails to close again and
// fails waits, and a new event gets a different handle.
TEST(EventObjects, ManualAndAutoResetAndClosedHandles) {
    HANDLE Manual = CreateEventA(nullptr, 1, 1, nullptr);
    EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_OBJECT_0) << "stays signalled";
    EXPECT_TRUE(ResetEvent(Manual));
    EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_TIMEOUT);
    HANDLE Auto = CreateEventA(nullptr, 0, 0, nullptr);
    std::thread Setter([&] { SetEvent(Auto); });
    EXPECT_EQ(WaitForSingleObject(Auto, INFINITE), WAIT_OBJECT_0);
    Setter.join();
    EXPECT_EQ(WaitForSingleObject(Auto, 0), WAIT_TIMEOUT)
        << "an auto-reset event is taken by the wait";
    EXPECT_TRUE(CloseHandle(Manual));
    EXPECT_FALSE(CloseHandle(Manual));
    EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_FAILED);
    HANDLE Next = CreateEventA(nullptr, 1, 0, nullptr);
    EXPECT_NE(Next, Manual);
    CloseHandle(Next);
    CloseHandle(Auto);
}

// ALSA's null PCM opens in both directions and runs; capture gives silence.
TEST(Alsa, NullOpensAndRuns) {
    // The first argument chooses capture or playback. A negative id means ALSA could not add the
    // named PCM, and the long name reads "ALSA " followed by that name.
    const int InId = AddAlsaWaveDevice(true, "null");
    const int OutId = AddAlsaWaveDevice(false, "null");
    ASSERT_GE(InId, 0);
    ASSERT_GE(OutId, 0);
    EXPECT_EQ(GetWaveInDeviceLongName(InId), "ALSA null");
    HANDLE Event = CreateEventA(nullptr, 0, 0, nullptr);
    HWAVEIN In = nullptr;
    ASSERT_EQ(waveInOpen(&In, InId, &Mono8k, reinterpret_cast<DWORD_PTR>(Event), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    // The buffer is pre-filled with non-zero bytes, so all zeros afterwards shows the capture
    // really wrote it.
    std::vector<BYTE> Buffer(320, 0x55);
    WAVEHDR Header{};
    Header.lpData = reinterpret_cast<LPSTR>(Buffer.data());
    Header.dwBufferLength = 320;
    ASSERT_EQ(waveInPrepareHeader(In, &Header, sizeof Header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(In, &Header, sizeof Header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(In), MMSYSERR_NOERROR);
    for (int Wait = 0; !IsDone(Header) && Wait < 100; ++Wait)
        WaitForSingleObject(Event, 100);
    ASSERT_TRUE(IsDone(Header));
    EXPECT_EQ(Buffer, std::vector<BYTE>(320, 0)) << "silence through our own zeroed buffer";
    ASSERT_EQ(waveInReset(In), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInUnprepareHeader(In, &Header, sizeof Header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(In), MMSYSERR_NOERROR);

    HWAVEOUT Out = nullptr;
    ASSERT_EQ(
        waveOutOpen(&Out, OutId, &Mono8k, reinterpret_cast<DWORD_PTR>(Event), 0, CALLBACK_EVENT),
        MMSYSERR_NOERROR);
    // The same header, with its 320 zero bytes, is prepared again, this time for output.
    ASSERT_EQ(waveOutPrepareHeader(Out, &Header, sizeof Header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(Out, &Header, sizeof Header), MMSYSERR_NOERROR);
    for (int Wait = 0; !IsDone(Header) && Wait < 100; ++Wait)
        WaitForSingleObject(Event, 100);
    EXPECT_TRUE(IsDone(Header));
    ASSERT_EQ(waveOutReset(Out), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutUnprepareHeader(Out, &Header, sizeof Header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
    CloseHandle(Event);
}

// A file PCM defined by an in-process configuration text: what is played
// lands in the file byte for byte.
TEST(Alsa, FilePcmFromConfigurationTextRoundTrips) {
    // The process id in the name keeps concurrent runs apart. The file is removed first, so the
    // size checks see only this run's bytes.
    const std::filesystem::path File = std::filesystem::temp_directory_path() /
                                       ("orvane-filepcm-" + std::to_string(::getpid()) + ".raw");
    std::filesystem::remove(File);
    // Defines a PCM named orvanefile that writes raw frames to File over a null slave, given as
    // configuration text rather than read from disk.
    const std::string Config = "pcm.orvanefile { type file slave { pcm { type null } } file \"" +
                               File.string() + "\" format \"raw\" }\n";
    const int OutId = AddAlsaWaveDevice(false, "orvanefile", Config);
    ASSERT_GE(OutId, 0);
    std::vector<BYTE> Data = RecordingBytes("42");
    // Truncates to a multiple of 320 bytes; for example, 1000 bytes would become 960.
    Data.resize(Data.size() / 320 * 320);
    HANDLE Event = CreateEventA(nullptr, 0, 0, nullptr);
    HWAVEOUT Out = nullptr;
    ASSERT_EQ(
        waveOutOpen(&Out, OutId, &Mono8k, reinterpret_cast<DWORD_PTR>(Event), 0, CALLBACK_EVENT),
        MMSYSERR_NOERROR);
    WAVEHDR Header{};
    Header.lpData = reinterpret_cast<LPSTR>(Data.data());
    Header.dwBufferLength = static_cast<DWORD>(Data.size());
    ASSERT_EQ(waveOutPrepareHeader(Out, &Header, sizeof Header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(Out, &Header, sizeof Header), MMSYSERR_NOERROR);
    // Waits at most 600 rounds of 100 ms for the whole buffer to play.
    for (int Wait = 0; !IsDone(Header) && Wait < 600; ++Wait)
        WaitForSingleObject(Event, 100);
    ASSERT_TRUE(IsDone(Header));
    ASSERT_EQ(waveOutUnprepareHeader(Out, &Header, sizeof Header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(Out), MMSYSERR_NOERROR);
    CloseHandle(Event);
    // The PCM is closed by the handle's last thread; wait for the file.
    std::vector<BYTE> Written;
    // Polls the file for up to 1000 × 10 ms until it holds at least as many bytes as were played.
    for (int Wait = 0; Wait < 1000; ++Wait) {
        std::ifstream In(File, std::ios::binary);
        Written.assign(std::istreambuf_iterator<char>(In), {});
        if (Written.size() >= Data.size())
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Written.size(), Data.size());
    EXPECT_TRUE(Written == Data);
    std::filesystem::remove(File);
}

} // namespace
