// TWaveDevice over virtual devices. Stepped devices move bytes only when a
// test steps them, so positions and queue states are exact; CTest runs each
// case in a process of its own, with fresh device tables.
#include "WaveDevice.h"
#include "mm/VirtualWaveDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// Allocations made on a thread that asked to have them counted.
namespace {
// The flag is per thread, so only allocations of the thread that switched it on are counted.
// Allocations by the virtual device's or the callbacks' threads do not count.
thread_local bool CountAllocations = false;
std::atomic<long> Allocations{0};
} // namespace

// This replaces the global operator new for the whole test binary. A size of 0 asks malloc for 1
// byte so that a non-null pointer comes back, and a failed malloc throws bad_alloc as operator new
// must.
void* operator new(std::size_t Size) {
    if (CountAllocations)
        ++Allocations;
    if (void* P = std::malloc(Size ? Size : 1))
        return P;
    throw std::bad_alloc();
}
// The deletes must use std::free because the operator new above takes its memory from malloc. The
// sized form below routes the same way.
void operator delete(void* P) noexcept {
    std::free(P);
} // NOLINT: pairs with the operator new above
void operator delete(void* P, std::size_t) noexcept {
    std::free(P);
}

namespace {

using namespace std::chrono_literals;

// Each call continues the sequence where the last one ended, because N is mutable and lives in the
// closure. Byte n is n*7+3 with n wrapping at 256: 3, 10, 17, and so on. The fill pattern is 0, 1,
// 2, and so on, so recorded bytes differ from it.
TWaveSource Counting() {
    return [N = BYTE(0)](void* To, std::size_t Bytes) mutable {
        for (std::size_t I = 0; I < Bytes; ++I)
            static_cast<BYTE*>(To)[I] =
                static_cast<BYTE>(N++ * 7 + 3); // never the fill pattern at scale
        return Bytes;
    };
}

// Virtual devices registered before the component reads the device tables.
struct TWaveFixture : ::testing::Test {
    // These are initialised anew for each test, so every test has its own input and output. The
    // input records the Counting sequence.
    std::shared_ptr<TVirtualWaveDevice> In =
        AddVirtualWaveInput("virtual in", Counting(), TWavePacing::Stepped);
    std::shared_ptr<TVirtualWaveDevice> Out =
        AddVirtualWaveOutput("virtual out", TWavePacing::Stepped);
    // Each report is stored as "in|out code text" and compared literally by the tests.
    std::vector<std::string> Errors;

    void Watch(TWaveDevice& Device) {
        Device.SetOnWaveInError([this](TComponent*, char* Text, int Code) {
            Errors.push_back("in " + std::to_string(Code) + " " + Text);
        });
        Device.SetOnWaveOutError([this](TComponent*, char* Text, int Code) {
            Errors.push_back("out " + std::to_string(Code) + " " + Text);
        });
    }
    // One channel at the default 16 bits gives a block align of 2, which the position arithmetic
    // in the tests relies on.
    static void Mono(TWaveDevice& Device) {
        Device.SetWaveInChannels(1);
        Device.SetWaveOutChannels(1);
    }
};

struct TPopped {
    void* Buffer = nullptr;
    int Size = 0, Length = 0, Position = 0, Tag = 0;
};

bool PopIn(TWaveDevice& D, TPopped& P) {
    return D.WaveInPop(P.Buffer, P.Size, P.Length, P.Position, P.Tag);
}
bool PopOut(TWaveDevice& D, TPopped& P) {
    return D.WaveOutPop(P.Buffer, P.Size, P.Length, P.Position, P.Tag);
}

// The calls of one direction, so that a behaviour the two directions share
// is tested once over both.
struct TSide {
    // Member pointers let one loop body call either direction through (D.*S.X)(...). Call builds
    // the virtual device's call name for FailCall; for example, Call("Start") on the input side
    // gives "waveInStart".
    const char* Name;
    bool Input;
    void (TWaveDevice::*SetActive)(bool);
    bool (TWaveDevice::*GetActive)();
    void (TWaveDevice::*SetDeviceID)(int);
    int (TWaveDevice::*GetDeviceID)();
    std::string (TWaveDevice::*GetDeviceName)();
    bool (TWaveDevice::*Start)();
    bool (TWaveDevice::*Push)(void*, int, int);
    bool (TWaveDevice::*Pop)(void*&, int&, int&, int&, int&);
    int (TWaveDevice::*GetPosition)();
    void (TWaveDevice::*SetOnPop)(TWavePopEvent);

    std::string Call(const char* Name) const {
        return (Input ? "waveIn" : "waveOut") + std::string(Name);
    }
    bool PopFrom(TWaveDevice& D, TPopped& P) const {
        return (D.*Pop)(P.Buffer, P.Size, P.Length, P.Position, P.Tag);
    }
};

// Sides[0] is the input and Sides[1] the output; FailedClosesAndPositionQueries picks them by
// index.
const TSide Sides[] = {
    {"in", true, &TWaveDevice::SetWaveInActive, &TWaveDevice::GetWaveInActive,
     &TWaveDevice::SetWaveInDeviceID, &TWaveDevice::GetWaveInDeviceID,
     &TWaveDevice::GetWaveInDeviceName, &TWaveDevice::WaveInStart, &TWaveDevice::WaveInPush,
     &TWaveDevice::WaveInPop, &TWaveDevice::GetWaveInPosition, &TWaveDevice::SetOnWaveInPop},
    {"out", false, &TWaveDevice::SetWaveOutActive, &TWaveDevice::GetWaveOutActive,
     &TWaveDevice::SetWaveOutDeviceID, &TWaveDevice::GetWaveOutDeviceID,
     &TWaveDevice::GetWaveOutDeviceName, &TWaveDevice::WaveOutStart, &TWaveDevice::WaveOutPush,
     &TWaveDevice::WaveOutPop, &TWaveDevice::GetWaveOutPosition, &TWaveDevice::SetOnWaveOutPop},
};

TEST_F(TWaveFixture, FormatRulesAndTableInDeclarationOrder) {
    TWaveDevice D(nullptr);
    // The defaults come from the device: 2 channels at 16 bits give a block align of 4, and 4 ×
    // 8000 Hz gives 32000 bytes per second.
    EXPECT_EQ(D.GetWaveInChannels(), 2); // the device's wChannels
    EXPECT_EQ(D.GetWaveInBlockAlign(), 4);
    EXPECT_EQ(D.GetWaveInAvgBytesPerSec(), 32000);
    EXPECT_EQ(D.GetWaveInSamplesPerSec(), 8000);
    EXPECT_TRUE(D.GetWaveInStopped());
    EXPECT_TRUE(D.GetWaveInSampleAccurate());
    EXPECT_EQ(D.GetWaveInDeviceName(), "virtual in");
    EXPECT_TRUE(D.GetWaveOutSampleAccurate());
    D.SetWaveInChannels(3); // more than the device has
    EXPECT_EQ(D.GetWaveInChannels(), 2);
    D.SetWaveInChannels(1);
    // The byte rate follows block align × rate: 3 × 8000 gives 24000. An explicit rate such as
    // 12345 is kept until the next format change, and then 2 × 11025 gives 22050.
    D.SetWaveInBlockAlign(3);
    EXPECT_EQ(D.GetWaveInAvgBytesPerSec(), 24000);
    D.SetWaveInBlockAlign(2);
    D.SetWaveInAvgBytesPerSec(12345);
    EXPECT_EQ(D.GetWaveInAvgBytesPerSec(), 12345);
    D.SetWaveInSamplesPerSec(11025);
    EXPECT_EQ(D.GetWaveInAvgBytesPerSec(), 22050);
    D.SetWaveInSamplesPerSec(8000);
    D.SetWaveInActive(true);
    ASSERT_TRUE(D.GetWaveInActive());
    D.SetWaveInBitsPerSample(8);
    D.SetWaveInSamplesPerSec(16000);
    EXPECT_EQ(D.GetWaveInBitsPerSample(), 16) << "format setters wait for the close";
    EXPECT_EQ(D.GetWaveInSamplesPerSec(), 8000);
    // Flags that are not part of the format take effect while the input is open.
    D.SetWaveInUnprepareOnPop(false);
    D.SetWaveInSampleAccurate(false);
    D.SetWaveInAbsolutePosition(true);
    D.SetHalfDuplex(true);
    EXPECT_FALSE(D.GetWaveInUnprepareOnPop());
    EXPECT_FALSE(D.GetWaveInSampleAccurate());
    EXPECT_TRUE(D.GetWaveInAbsolutePosition());
    EXPECT_TRUE(D.GetHalfDuplex());
    // The Sink setters are accepted but change nothing: the name and the sample-accuracy flag keep
    // their values.
    D.SetWaveInDeviceNameSink("other");
    D.SetWaveOutSampleAccurateSink(false);
    EXPECT_EQ(D.GetWaveInDeviceName(), "virtual in");
    EXPECT_TRUE(D.GetWaveOutSampleAccurate());

    const TPublishedProperties& Table = TWaveDevice::PublishedProperties();
    const char* Names[] = {"HalfDuplex",
                           "WaveInActive",
                           "WaveInAbsolutePosition",
                           "WaveInAvgBytesPerSec",
                           "WaveInBitsPerSample",
                           "WaveInBlockAlign",
                           "WaveInChannels",
                           "WaveInDeviceID",
                           "WaveInDeviceName",
                           "WaveInSampleAccurate",
                           "WaveInSamplesPerSec",
                           "WaveInStopped",
                           "WaveInNotificationMethod",
                           "WaveInUnprepareOnPop",
                           "WaveOutActive",
                           "WaveOutAbsolutePosition",
                           "WaveOutAvgBytesPerSec",
                           "WaveOutBitsPerSample",
                           "WaveOutBlockAlign",
                           "WaveOutChannels",
                           "WaveOutDeviceID",
                           "WaveOutDeviceName",
                           "WaveOutSampleAccurate",
                           "WaveOutSamplesPerSec",
                           "WaveOutStopped",
                           "WaveOutNotificationMethod",
                           "WaveOutUnprepareOnPop",
                           "OnWaveInBufferDone",
                           "OnWaveInError",
                           "OnWaveInPop",
                           "OnWaveInEnumerate",
                           "OnWaveOutBufferDone",
                           "OnWaveOutError",
                           "OnWaveOutPop"};
    ASSERT_EQ(Table.size(), std::size(Names));
    for (std::size_t I = 0; I < Table.size(); ++I) {
        EXPECT_EQ(Table[I].Name, Names[I]);
        // Every bool and int entry in the table declares "false" or "0" as its default.
        if (Table[I].Type == "bool" || Table[I].Type == "int") {
            EXPECT_TRUE(Table[I].Default == "false" || Table[I].Default == "0") << Names[I];
        }
    }
    D.SetWaveInUnprepareOnPop(true);
    D.SetWaveInActive(false);
}

// Streamed in declaration order: an open stored in the form comes before the
// format values, which are then refused.
TEST_F(TWaveFixture, StoredActiveOpensBeforeTheLaterFormatValues) {
    // WaveInActive precedes WaveInSamplesPerSec in the table, so the input opens first. The later
    // 16000 is then refused like any format change on an open input, and the rate stays 8000.
    TWaveDevice D(nullptr);
    ASSERT_TRUE(
        ApplyStoredProperties(&D, TWaveDevice::PublishedProperties(),
                              {{"WaveInSamplesPerSec", "16000"}, {"WaveInActive", "true"}}));
    EXPECT_TRUE(D.GetWaveInActive());
    EXPECT_EQ(D.GetWaveInSamplesPerSec(), 8000);
}

// This test runs only on a machine with no devices, and it registers no virtual ones. Every format
// value is 0, every id is refused and the id stays 0, activation fails, and positions are 0
// because of the block align of 0.
TEST(WaveDeviceWithoutDevices, FormatIsZeroAndTheDeviceCannotBeChosen) {
    if (waveInGetNumDevs() != 0 || waveOutGetNumDevs() != 0)
        GTEST_SKIP() << "this machine has wave devices";
    TWaveDevice D(nullptr);
    EXPECT_EQ(D.GetWaveInChannels(), 0);
    EXPECT_EQ(D.GetWaveInBlockAlign(), 0);
    EXPECT_EQ(D.GetWaveInAvgBytesPerSec(), 0);
    for (int Id : {1, -1, 5}) {
        D.SetWaveInDeviceID(Id);
        EXPECT_EQ(D.GetWaveInDeviceID(), 0);
    }
    D.SetWaveInActive(true);
    EXPECT_FALSE(D.GetWaveInActive());
    EXPECT_EQ(D.GetWaveInPosition(), 0) << "block align 0";
    EXPECT_EQ(D.GetWaveOutPosition(), 0);
}

// An id is taken when its device answers for its capabilities; refused while
// the direction is open, past the table's end, or when the device does not
// answer (the chosen device's capabilities are read again). −1, the mapper,
// is taken and names the first device.
TEST_F(TWaveFixture, ChoosingADevice) {
    // The second device of each direction gives an id that can be chosen and can then be made to
    // fail its capabilities query.
    auto SecondIn = AddVirtualWaveInput("second in", Counting(), TWavePacing::Stepped);
    auto SecondOut = AddVirtualWaveOutput("second out", TWavePacing::Stepped);
    TWaveDevice D(nullptr);
    Watch(D);
    Mono(D);
    for (const TSide& S : Sides) {
        TVirtualWaveDevice& First = S.Input ? *In : *Out;
        TVirtualWaveDevice& Second = S.Input ? *SecondIn : *SecondOut;
        const std::string FirstName = S.Input ? "virtual in" : "virtual out";
        const std::string SecondName = S.Input ? "second in" : "second out";
        const int A = static_cast<int>(First.GetId()), B = static_cast<int>(Second.GetId());
        // The steps trace as follows. B is taken. 1000 and -2 are refused and B stays. A is taken.
        // B is refused while its capabilities query fails, so A stays. -1 is taken and names the
        // first device.
        const struct {
            int Id;
            const char* Failing; // the device that does not answer
            int Chosen;
            std::string Name;
        } Steps[] = {
            {B, nullptr, B, SecondName},  {1000, nullptr, B, SecondName},
            {-2, nullptr, B, SecondName}, {A, nullptr, A, FirstName},
            {B, "second", A, FirstName},  {-1, nullptr, -1, FirstName},
        };
        for (const auto& Step : Steps) {
            // A code of 0 clears the failure, so only the step that names a failing device sees
            // it.
            Second.FailCall(S.Call("GetDevCapsA"), Step.Failing ? MMSYSERR_ERROR : 0);
            (D.*S.SetDeviceID)(Step.Id);
            EXPECT_EQ((D.*S.GetDeviceID)(), Step.Chosen) << S.Name << " " << Step.Id;
            EXPECT_EQ((D.*S.GetDeviceName)(), Step.Name) << S.Name << " " << Step.Id;
        }
        Second.FailCall(S.Call("GetDevCapsA"), 0);
        (D.*S.SetDeviceID)(A);
        (D.*S.SetActive)(true);
        ASSERT_TRUE((D.*S.GetActive)()) << S.Name;
        (D.*S.SetDeviceID)(B);
        EXPECT_EQ((D.*S.GetDeviceID)(), A) << S.Name << ": open";
        (D.*S.SetActive)(false);
    }
    EXPECT_TRUE(Errors.empty()) << "choosing reports nothing";
}

TEST_F(TWaveFixture, OpeningRulesAndHalfDuplex) {
    TWaveDevice D(nullptr);
    Watch(D);
    Mono(D);
    // A refused format leaves the input closed with no error reported.
    D.SetWaveInBlockAlign(3); // the device refuses the format
    D.SetWaveInActive(true);
    EXPECT_FALSE(D.GetWaveInActive());
    EXPECT_TRUE(Errors.empty());
    D.SetWaveInBlockAlign(2);
    EXPECT_FALSE(D.WaveInStart()) << "closed";
    // In half duplex an open output keeps the input from opening. The output runs as soon as it
    // opens, while the input opens stopped.
    D.SetHalfDuplex(true);
    D.SetWaveOutActive(true);
    ASSERT_TRUE(D.GetWaveOutActive());
    EXPECT_FALSE(D.GetWaveOutStopped()) << "an opened output runs";
    D.SetWaveInActive(true);
    EXPECT_FALSE(D.GetWaveInActive());
    D.SetHalfDuplex(false);
    D.SetWaveInActive(true);
    EXPECT_TRUE(D.GetWaveInActive());
    EXPECT_TRUE(D.GetWaveInStopped()) << "an opened input waits for start";
    D.SetHalfDuplex(true); // closes neither
    EXPECT_TRUE(D.GetWaveInActive() && D.GetWaveOutActive());
    // Activating an open input does nothing, and stopping a stopped input still succeeds.
    D.SetWaveInActive(true);
    EXPECT_TRUE(D.WaveInStop()) << "already stopped";
    // A failed start reports the system code and text, and the input stays stopped.
    In->FailCall("waveInStart", MMSYSERR_NOTSUPPORTED);
    EXPECT_FALSE(D.WaveInStart());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "in 8 The device does not support this operation.");
    EXPECT_TRUE(D.GetWaveInStopped());
    In->FailCall("waveInStart", MMSYSERR_NOERROR);
    EXPECT_TRUE(D.WaveInStart());
    EXPECT_FALSE(D.GetWaveInStopped());
    // The failure is armed before the close so that the next open, with the own event as its
    // notification, fails as "in 4". The event made for that open is closed again, so waiting on
    // it fails.
    In->FailCall("waveInOpen", MMSYSERR_ALLOCATED);
    D.SetWaveInActive(false);
    ASSERT_FALSE(D.GetWaveInActive());
    D.SetHalfDuplex(false);
    D.SetWaveInNotificationMethod(nmEvent);
    D.SetWaveInActive(true);
    EXPECT_FALSE(D.GetWaveInActive());
    EXPECT_EQ(Errors.back(), "in 4 The device is already in use by this or another program.");
    EXPECT_FALSE(D.WaveInWaitForNotify(0)) << "the own event was closed with the failed open";
}

TEST_F(TWaveFixture, NotificationMethodAndCallbackValueRules) {
    TWaveDevice D(nullptr);
    // nmThreadMessage is refused while the callback value is 0. Setting the value back to 0 drops
    // the method to nmNone.
    D.SetWaveInNotificationMethod(nmThreadMessage);
    EXPECT_EQ(D.GetWaveInNotificationMethod(), nmNone) << "needs a callback value first";
    const DWORD_PTR Queue = mmCreateMessageQueue();
    D.SetWaveInCallBack(static_cast<long>(Queue));
    D.SetWaveInNotificationMethod(nmThreadMessage);
    EXPECT_EQ(D.GetWaveInNotificationMethod(), nmThreadMessage);
    D.SetWaveInCallBack(0);
    EXPECT_EQ(D.GetWaveInNotificationMethod(), nmNone);
    D.SetWaveInCallBack(static_cast<long>(Queue)); // the same value again takes effect again
    D.SetWaveInNotificationMethod(nmWindowMessage);
    EXPECT_EQ(D.GetWaveInNotificationMethod(), nmWindowMessage);
    Mono(D);
    // Opening posts MM_WIM_OPEN to the queue. A filled buffer posts MM_WIM_DATA, whose lParam is
    // the header carrying the push's tag 5 in dwUser.
    D.SetWaveInActive(true);
    ASSERT_TRUE(D.GetWaveInActive());
    MSG Message;
    ASSERT_TRUE(mmGetMessage(Queue, &Message, 10000));
    EXPECT_EQ(Message.message, MM_WIM_OPEN);
    std::vector<BYTE> Buffer(64);
    ASSERT_TRUE(D.WaveInPush(Buffer.data(), 64, 5));
    ASSERT_TRUE(D.WaveInStart());
    EXPECT_EQ(In->Step(64), 64u);
    ASSERT_TRUE(mmGetMessage(Queue, &Message, 10000));
    EXPECT_EQ(Message.message, MM_WIM_DATA);
    EXPECT_EQ(reinterpret_cast<WAVEHDR*>(Message.lParam)->dwUser, 5u);
    mmDestroyMessageQueue(Queue);
}

TEST_F(TWaveFixture, FillPatternBeforeTheBufferGoesToTheDevice) {
    TWaveDevice D(nullptr);
    Mono(D);
    std::vector<BYTE> Six(6, 0xEE), Big(300, 0xEE);
    // A push is refused on a closed input and for 0 bytes.
    EXPECT_FALSE(D.WaveInPush(Six.data(), 6, 0)) << "closed";
    EXPECT_FALSE(D.WaveInPush(Six.data(), 0, 0));
    D.SetWaveInActive(true);
    ASSERT_TRUE(D.WaveInPush(Six.data(), 6, 0));
    ASSERT_TRUE(D.WaveInPush(Big.data(), 300, 0));
    // An accepted push overwrites the buffer with the fill pattern, byte i = i mod 256. In the
    // 300-byte buffer, byte 256 is 0 again.
    EXPECT_EQ(Six, (std::vector<BYTE>{0, 1, 2, 3, 4, 5}));
    for (int I = 0; I < 300; ++I)
        ASSERT_EQ(Big[I], I % 256);
    EXPECT_TRUE(D.WaveInReset());
}

struct TRecording : TWaveFixture {
    // Open pushes Count buffers of Size bytes tagged 100+I. Stream draws twice that capacity from
    // a fresh Counting source, which starts where the device's source does, so Stream[k] is the
    // k-th recorded byte.
    TWaveDevice D{nullptr};
    std::vector<std::vector<BYTE>> Buffers;
    std::vector<BYTE> Stream; // what the source gave, in order

    void Open(int Count, int Size, int Channels = 1) {
        D.SetWaveInChannels(Channels);
        Watch(D);
        D.SetWaveInActive(true);
        ASSERT_TRUE(D.GetWaveInActive());
        Buffers.assign(Count, std::vector<BYTE>(Size));
        for (int I = 0; I < Count; ++I)
            ASSERT_TRUE(D.WaveInPush(Buffers[I].data(), Size, 100 + I));
        auto Source = Counting();
        Stream.resize(std::size_t(Count) * Size * 2);
        Source(Stream.data(), Stream.size());
    }
};

TEST_F(TRecording, PopsPositionsAndCopiesOfRecordedData) {
    Open(3, 100);
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(In->Step(300), 300u);
    std::vector<BYTE> Copy(200, 0);
    int Position = 50, Length = 100;
    // All 300 bytes are recorded, so the range 50..149 is copied whole across the boundary between
    // buffers 0 and 1, and Position and Length come back unchanged.
    ASSERT_TRUE(D.WaveInWriteTo(Copy.data(), Position, Length, false, false));
    EXPECT_EQ(Length, 100);
    EXPECT_EQ(Position, 50);
    EXPECT_TRUE(std::equal(Copy.begin(), Copy.begin() + 100, Stream.begin() + 50));
    TPopped P;
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Buffer, Buffers[0].data());
    EXPECT_EQ(P.Position, 0);
    EXPECT_EQ(P.Length, 100);
    EXPECT_EQ(P.Tag, 100);
    std::fill(Copy.begin(), Copy.end(), 0);
    Position = 50, Length = 100;
    // With the last argument true, a range that starts in popped data is clipped. 50..149 becomes
    // 100..149, with Length 50, and the bytes land at offset 50 of Copy, where they would have
    // been.
    ASSERT_TRUE(D.WaveInWriteTo(Copy.data(), Position, Length, false, true));
    EXPECT_EQ(Position, 100);
    EXPECT_EQ(Length, 50);
    EXPECT_TRUE(std::equal(Copy.begin() + 50, Copy.begin() + 100, Stream.begin() + 100))
        << "kept at offset 50";
    Position = 0, Length = 90;
    // With the last argument false, the range 0..89 lies wholly in popped data. The call fails and
    // reports Length 0 from Position 100.
    EXPECT_FALSE(D.WaveInWriteTo(Copy.data(), Position, Length, false, false));
    EXPECT_EQ(Length, 0);
    EXPECT_EQ(Position, 100);
    Position = 150, Length = 1000;
    EXPECT_FALSE(D.WaveInEnumerate(Position, Length, false)) << "no handler";
    EXPECT_EQ(Position, 150);
    EXPECT_EQ(Length, 1000);
    int Pieces = 0, Total = 0;
    D.SetOnWaveInEnumerate([&](TComponent*, void*, int Bytes) { ++Pieces, Total += Bytes; });
    Position = 150, Length = 1000;
    // 150..1149 is clipped to the 150 recorded bytes 150..299. They come in 2 pieces: 150..199
    // from buffer 1 and 200..299 from buffer 2.
    ASSERT_TRUE(D.WaveInEnumerate(Position, Length, false));
    EXPECT_EQ(Pieces, 2);
    EXPECT_EQ(Total, 150);
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Position, 100);
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Position, 200);
    EXPECT_FALSE(PopIn(D, P)) << "empty";
}

TEST_F(TRecording, TheBufferBeingFilledCountsUpToItsLastRecordedByte) {
    Open(2, 100);
    ASSERT_TRUE(D.WaveInStart());
    // 130 bytes fill buffer 0 and 30 of buffer 1, so the position is 130 and the range 90..189
    // yields only 40 bytes.
    ASSERT_EQ(In->Step(130), 130u);
    EXPECT_EQ(D.GetWaveInPosition(), 130);
    std::vector<BYTE> Copy(200);
    int Position = 90, Length = 100;
    ASSERT_TRUE(D.WaveInWriteTo(Copy.data(), Position, Length, false, false));
    EXPECT_EQ(Length, 40);
    EXPECT_TRUE(std::equal(Copy.begin(), Copy.begin() + 40, Stream.begin() + 90));
    TPopped P;
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_FALSE(PopIn(D, P)) << "still recording";
    // Only the stop hands back the partly filled buffer, with the 30 bytes it holds.
    ASSERT_TRUE(D.WaveInStop());
    EXPECT_EQ(D.GetWaveInPosition(), 130) << "the stop position";
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Length, 30);
}

TEST_F(TRecording, CloseWaitsForTheBuffersAndResetTrimsToWholeBlocks) {
    // Buffer 0 gets 600 bytes and buffer 1 gets 402.
    Open(2, 600, 2); // block align 4
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(In->Step(1002), 1002u);
    // The close is refused while a buffer is still with the device. The reset returns it, trimmed
    // to 250 whole blocks, which is 1000 bytes.
    D.SetWaveInActive(false);
    EXPECT_TRUE(D.GetWaveInActive()) << "a buffer is still with the device";
    ASSERT_TRUE(D.WaveInReset());
    D.SetWaveInAbsolutePosition(true);
    TPopped P;
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Length, 600);
    EXPECT_EQ(P.Position, 0);
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Length, 400) << "402 recorded: 1002 bytes trimmed to 1000";
    EXPECT_EQ(P.Position, 600);
    D.SetWaveInAbsolutePosition(false);
    std::vector<BYTE> Next(40);
    ASSERT_TRUE(D.WaveInPush(Next.data(), 40, 0));
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(In->Step(40), 40u);
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Position, 0) << "relative positions restart with the run";
    D.SetWaveInAbsolutePosition(true);
    // In the absolute frame the reset run's 1000 bytes stay in the base, so the buffer after the
    // 40-byte run starts at 1000 + 40 = 1040.
    ASSERT_TRUE(D.WaveInPush(Next.data(), 40, 0));
    ASSERT_EQ(In->Step(40), 40u);
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Position, 1040) << "absolute positions run on";
    ASSERT_TRUE(D.WaveInClear());
    ASSERT_TRUE(D.WaveInPush(Next.data(), 40, 0));
    ASSERT_EQ(In->Step(40), 40u);
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Position, 0) << "a clear restarts both frames";
    D.SetWaveInActive(false);
    EXPECT_FALSE(D.GetWaveInActive());
}

TEST_F(TRecording, ClearIsAllOrNothing) {
    Open(2, 100);
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(In->Step(100), 100u);
    // The second buffer is still queued with the device, so the clear is refused and leaves the
    // first buffer where it was.
    EXPECT_FALSE(D.WaveInClear()) << "the second buffer is still with the device";
    TPopped P;
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Tag, 100) << "the refused clear dropped nothing";
    ASSERT_TRUE(D.WaveInReset());
    ASSERT_TRUE(D.WaveInClear());
    EXPECT_FALSE(PopIn(D, P));
}

TEST_F(TRecording, PopsWaitForTheProgramWhenItUnpreparesHeaders) {
    Open(2, 100);
    // With UnprepareOnPop off, a recorded buffer cannot be popped until WaveInUnprepareBuffers has
    // unprepared its header.
    D.SetWaveInUnprepareOnPop(false);
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(In->Step(200), 200u);
    TPopped P;
    EXPECT_FALSE(PopIn(D, P));
    ASSERT_TRUE(D.WaveInUnprepareBuffers());
    EXPECT_TRUE(PopIn(D, P));
    EXPECT_TRUE(PopIn(D, P));
}

TEST_F(TRecording, APopRefusedByItsHandlerLeavesTheBuffer) {
    Open(1, 100);
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(In->Step(100), 100u);
    int Shown = 0;
    D.SetOnWaveInPop(
        [&](TComponent*, bool& Accept, void*, int, int, int, int) { Accept = ++Shown > 1; });
    TPopped P;
    EXPECT_FALSE(PopIn(D, P));
    EXPECT_EQ(P.Buffer, nullptr) << "nothing handed out";
    EXPECT_TRUE(PopIn(D, P));
    EXPECT_EQ(Shown, 2);
}

// Pop handlers run with the queue lock only: a handler may wait for another
// thread that reads the direction's properties, or unprepares its headers
// (the pop then leaves the head's header alone). A hold of the device lock
// would make the wait run into its time-out.
TEST_F(TWaveFixture, APopHandlerMayWaitForAThreadThatUsesTheDevice) {
    // The handler starts another thread and waits up to 10 s for it. Waited starts as deferred, so
    // a handler that never ran fails the check too.
    TWaveDevice D(nullptr);
    Watch(D);
    Mono(D);
    D.SetWaveInActive(true);
    D.SetWaveOutActive(true);
    std::vector<BYTE> A(100), B(100);
    const struct {
        const char* Name;
        std::function<bool()> Other;
    } Cases[] = {
        {"in, reads", [&] { return D.GetWaveInActive() && D.GetWaveInBlockAlign() == 2; }},
        {"in, unprepares", [&] { return D.WaveInUnprepareBuffers(); }},
        {"out, reads", [&] { return D.GetWaveOutActive() && !D.GetWaveOutStopped(); }},
        {"out, unprepares", [&] { return D.WaveOutUnprepareBuffers(); }},
    };
    for (const auto& Case : Cases) {
        // The direction is taken from the case name: "in…" or "out…".
        const bool Input = Case.Name[0] == 'i';
        std::future<bool> Other;
        std::future_status Waited = std::future_status::deferred;
        const TWavePopEvent Handler = [&](TComponent*, bool&, void*, int, int, int, int) {
            Other = std::async(std::launch::async, Case.Other);
            Waited = Other.wait_for(10s);
        };
        TPopped P;
        if (Input) {
            ASSERT_TRUE(D.WaveInPush(A.data(), 100, 1));
            ASSERT_TRUE(D.WaveInStart());
            ASSERT_EQ(In->Step(100), 100u);
            D.SetOnWaveInPop(Handler);
            EXPECT_TRUE(PopIn(D, P)) << Case.Name;
        } else {
            ASSERT_TRUE(D.WaveOutPush(B.data(), 100, 2));
            ASSERT_EQ(Out->Step(100), 100u);
            D.SetOnWaveOutPop(Handler);
            EXPECT_TRUE(PopOut(D, P)) << Case.Name;
        }
        EXPECT_EQ(Waited, std::future_status::ready)
            << Case.Name << ": the other thread never got in";
        EXPECT_TRUE(Other.get()) << Case.Name;
        EXPECT_EQ(P.Tag, Input ? 1 : 2) << Case.Name;
    }
    EXPECT_TRUE(Errors.empty()) << "no header was unprepared twice";
    D.SetWaveInActive(false);
    D.SetWaveOutActive(false);
    EXPECT_FALSE(D.GetWaveInActive() || D.GetWaveOutActive()) << "no header is left prepared";
}

TEST_F(TWaveFixture, WaitForNotifyWithTheOwnEvent) {
    TWaveDevice D(nullptr);
    Mono(D);
    D.SetWaveInActive(true);
    // Under nmNone there is no event, so the wait fails.
    EXPECT_FALSE(D.WaveInWaitForNotify(0)) << "nmNone";
    D.WaveInReset();
    D.SetWaveInActive(false);
    D.SetWaveInNotificationMethod(nmEvent);
    D.SetWaveInActive(true);
    EXPECT_TRUE(D.WaveInWaitForNotify(0)) << "starts signalled";
    In->WaitForCallbacks(); // the open message signals it too
    // Under nmEvent the callback value holds the own event's handle, so the test can reset that
    // event directly.
    const HANDLE Event = reinterpret_cast<HANDLE>(D.GetWaveInCallBack());
    ASSERT_TRUE(ResetEvent(Event));
    EXPECT_FALSE(D.WaveInWaitForNotify(0));
    std::vector<BYTE> Buffer(64);
    ASSERT_TRUE(D.WaveInPush(Buffer.data(), 64, 0));
    EXPECT_TRUE(D.WaveInWaitForNotify(0)) << "a push signals it";
    D.WaveInReset();
    D.WaveInClear();
    D.SetWaveInActive(false);
    EXPECT_FALSE(D.WaveInWaitForNotify(0)) << "closed";
}

TEST_F(TWaveFixture, OutputResetCountsWhatWasPlayed) {
    TWaveDevice D(nullptr);
    Mono(D); // block align 2
    D.SetWaveOutActive(true);
    std::vector<std::vector<BYTE>> Buffers(3, std::vector<BYTE>(1000, 9));
    for (int I = 0; I < 3; ++I)
        ASSERT_TRUE(D.WaveOutPush(Buffers[I].data(), 1000, I));
    // The 1500 bytes played are all of buffer 0 and half of buffer 1. The stop freezes the device,
    // so a further step moves nothing.
    ASSERT_EQ(Out->Step(1500), 1500u);
    EXPECT_EQ(D.GetWaveOutPosition(), 1500);
    ASSERT_TRUE(D.WaveOutStop());
    EXPECT_TRUE(D.GetWaveOutStopped());
    EXPECT_EQ(Out->Step(10), 0u);
    ASSERT_TRUE(D.WaveOutReset());
    EXPECT_FALSE(D.GetWaveOutStopped());
    // After the reset, positions count from the end of the 1500-byte run. Buffer 0 started 1500
    // before it, buffer 1 played 500 and started 500 before it, and buffer 2 played nothing.
    const int Lengths[] = {1000, 500, 0}, Positions[] = {-1500, -500, 0};
    for (int I = 0; I < 3; ++I) {
        TPopped P;
        ASSERT_TRUE(PopOut(D, P));
        EXPECT_EQ(P.Length, Lengths[I]);
        EXPECT_EQ(P.Position, Positions[I]);
    }
    ASSERT_TRUE(D.WaveOutPush(Buffers[0].data(), 1000, 9));
    ASSERT_EQ(Out->Step(1000), 1000u);
    TPopped P;
    ASSERT_TRUE(PopOut(D, P));
    EXPECT_EQ(P.Position, 0) << "the next run starts at 0";
    EXPECT_EQ(P.Length, 1000);
    // The device played 2500 bytes in all: 1500 in the first run and 1000 in the next.
    EXPECT_EQ(Out->GetPlayed().size(), 2500u);
}

TEST_F(TWaveFixture, AFailedPositionQueryBeforeAnOutputResetCountsNothingPlayed) {
    TWaveDevice D(nullptr);
    Watch(D);
    Mono(D);
    D.SetWaveOutActive(true);
    std::vector<BYTE> A(1000), B(1000);
    ASSERT_TRUE(D.WaveOutPush(A.data(), 1000, 0));
    ASSERT_TRUE(D.WaveOutPush(B.data(), 1000, 1));
    // 1200 bytes finish buffer A and play 200 of B, but the failed position query means only
    // finished buffers count. A is credited 1000 bytes at -1000, and B is credited 0 bytes at 0.
    ASSERT_EQ(Out->Step(1200), 1200u);
    Out->FailCall("waveOutGetPosition", MMSYSERR_ERROR);
    ASSERT_TRUE(D.WaveOutReset());
    EXPECT_EQ(Errors.size(), 1u);
    Out->FailCall("waveOutGetPosition", MMSYSERR_NOERROR);
    TPopped P;
    ASSERT_TRUE(PopOut(D, P));
    EXPECT_EQ(P.Length, 1000) << "finished before the reset";
    EXPECT_EQ(P.Position, -1000);
    ASSERT_TRUE(PopOut(D, P));
    EXPECT_EQ(P.Length, 0);
    EXPECT_EQ(P.Position, 0);
    EXPECT_EQ(D.GetWaveOutPosition(), 0);
}

// The output's done events go through WaveOutDone, which a descendant may
// override and which tells whether a handler ran. The handler gets the
// buffer's length (not what it played) and the position a pop of the buffer
// reports.
struct TDoneProbe : TWaveDevice {
    using TWaveDevice::TWaveDevice;
    std::vector<int> Tags;
    std::vector<bool> Handled;
    // Each done event records its tag and whether the base class ran a handler. Buffer A finishes
    // before a handler is set, hence false.
    bool WaveOutDone(void* Buffer, int Length, int Tag) override {
        Tags.push_back(Tag);
        Handled.push_back(TWaveDevice::WaveOutDone(Buffer, Length, Tag));
        return Handled.back();
    }
};

TEST_F(TWaveFixture, OutputBufferDoneEvents) {
    TDoneProbe D(nullptr);
    Mono(D);
    D.SetWaveOutNotificationMethod(nmCallbackFunction);
    D.SetWaveOutActive(true);
    std::vector<BYTE> A(100), B(60), C(100);
    TPopped P;
    ASSERT_TRUE(D.WaveOutPush(A.data(), 100, 1));
    ASSERT_EQ(Out->Step(100), 100u);
    Out->WaitForCallbacks();
    ASSERT_TRUE(PopOut(D, P));
    struct TDone {
        void* Buffer;
        int Length, Position, Tag;
        bool operator==(const TDone&) const = default;
    };
    std::vector<TDone> Done;
    D.SetOnWaveOutBufferDone([&](TComponent*, void* Buffer, int Length, int Position, int Tag) {
        Done.push_back({Buffer, Length, Position, Tag});
    });
    ASSERT_TRUE(D.WaveOutPush(B.data(), 60, 2));
    ASSERT_TRUE(D.WaveOutPush(C.data(), 100, 3));
    // The 110 bytes finish B, which started at run position 100, and play 50 of C. C's done event
    // comes with the reset, giving its full length of 100 and a position 50 before the end of the
    // run. At pop time the run is 210 bytes, so B is at -110.
    ASSERT_EQ(Out->Step(110), 110u);
    Out->WaitForCallbacks();
    ASSERT_TRUE(D.WaveOutReset()); // C played 50 of its 100 bytes
    Out->WaitForCallbacks();
    EXPECT_EQ(D.Tags, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(D.Handled, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(Done, (std::vector<TDone>{{B.data(), 60, 100, 2}, {C.data(), 100, -50, 3}}));
    const int Lengths[] = {60, 50}, Positions[] = {-110, -50};
    for (int I = 0; I < 2; ++I) {
        ASSERT_TRUE(PopOut(D, P));
        EXPECT_EQ(P.Length, Lengths[I]);
        EXPECT_EQ(P.Position, Positions[I]);
    }
}

// Closing the output ends its run: what the run played moves into the
// position base, so relative positions restart at the next open while
// absolute ones (and the position of a closed output, 0 relative) run on.
TEST_F(TWaveFixture, OutputCloseRebasesPositions) {
    TWaveDevice D(nullptr);
    Mono(D);
    D.SetWaveOutActive(true);
    std::vector<BYTE> A(100), B(100), C(100);
    ASSERT_TRUE(D.WaveOutPush(A.data(), 100, 0));
    ASSERT_TRUE(D.WaveOutPush(B.data(), 100, 1));
    // A and B play 200 bytes, and A pops at position 0.
    ASSERT_EQ(Out->Step(200), 200u);
    TPopped P;
    ASSERT_TRUE(PopOut(D, P));
    EXPECT_EQ(P.Position, 0);
    D.SetWaveOutActive(false);
    ASSERT_FALSE(D.GetWaveOutActive()) << "the queued buffer is done: nothing holds the close";
    EXPECT_EQ(D.GetWaveOutPosition(), 0);
    D.SetWaveOutAbsolutePosition(true);
    // The closed run's 200 bytes form the base, so the absolute position is 200 and B pops at 100.
    EXPECT_EQ(D.GetWaveOutPosition(), 200);
    ASSERT_TRUE(PopOut(D, P));
    EXPECT_EQ(P.Position, 100) << "popped after the close, in the absolute frame";
    D.SetWaveOutActive(true);
    ASSERT_TRUE(D.WaveOutPush(C.data(), 100, 2));
    ASSERT_EQ(Out->Step(50), 50u);
    // The 50 bytes the reopened run has played sit on top of the base of 200.
    EXPECT_EQ(D.GetWaveOutPosition(), 250);
    D.SetWaveOutAbsolutePosition(false);
    EXPECT_EQ(D.GetWaveOutPosition(), 50);
    ASSERT_EQ(Out->Step(50), 50u);
    ASSERT_TRUE(PopOut(D, P));
    EXPECT_EQ(P.Position, 0) << "the new run";
    D.SetWaveOutAbsolutePosition(true);
    ASSERT_TRUE(D.WaveOutPush(C.data(), 100, 3));
    ASSERT_EQ(Out->Step(100), 100u);
    ASSERT_TRUE(PopOut(D, P));
    // C's second push starts at 200 + 100 = 300 in the absolute frame.
    EXPECT_EQ(P.Position, 300);
}

// A refused close or position query reports the error and changes nothing;
// a position that cannot be had is −1.
TEST_F(TWaveFixture, FailedClosesAndPositionQueries) {
    TWaveDevice D(nullptr);
    Watch(D);
    Mono(D);
    // Without sample accuracy the input asks the device for its position, so the query failure can
    // reach it.
    D.SetWaveInSampleAccurate(false); // the position comes from the device
    const struct {
        const TSide& Side;
        const char* Call;
        bool Close; // else a position query
    } Cases[] = {
        {Sides[0], "Close", true},        {Sides[0], "GetPosition", false},
        {Sides[1], "GetPosition", true},  {Sides[1], "Close", true},
        {Sides[1], "GetPosition", false},
    };
    for (const auto& Case : Cases) {
        const TSide& S = Case.Side;
        TVirtualWaveDevice& Device = S.Input ? *In : *Out;
        (D.*S.SetActive)(true);
        ASSERT_TRUE((D.*S.Start)());
        Errors.clear();
        Device.FailCall(S.Call(Case.Call), MMSYSERR_NOMEM);
        const std::string What = std::string(S.Name) + " " + Case.Call;
        if (Case.Close) {
            (D.*S.SetActive)(false);
            EXPECT_TRUE((D.*S.GetActive)()) << What;
        } else {
            EXPECT_EQ((D.*S.GetPosition)(), -1) << What;
        }
        EXPECT_EQ(Errors, std::vector<std::string>{std::string(S.Name) +
                                                   " 7 There is not enough memory for this audio "
                                                   "operation."})
            << What;
        // Code 0 clears the failure, so the closing SetActive(false) succeeds.
        Device.FailCall(S.Call(Case.Call), 0);
        (D.*S.SetActive)(false);
        EXPECT_FALSE((D.*S.GetActive)()) << What;
    }
}

// Without sample accuracy a running input's position is the device's count
// of recorded bytes, trimmed to whole blocks; with it, the component counts
// the recorded part of its buffers itself, and a buffer being filled ends at
// its last byte that differs from the fill pattern, so a recording that
// happens to repeat the pattern is not counted yet.
TEST_F(TWaveFixture, RunningInputPositionFromTheDevice) {
    // This source's byte n is n mod 256, which is the fill pattern itself. Sample-accurate
    // counting therefore finds nothing recorded.
    auto Pattern = AddVirtualWaveInput(
        "pattern",
        [N = 0](void* To, std::size_t Bytes) mutable {
            for (std::size_t I = 0; I < Bytes; ++I)
                static_cast<BYTE*>(To)[I] = static_cast<BYTE>(N++ % 256);
            return Bytes;
        },
        TWavePacing::Stepped);
    TWaveDevice D(nullptr);
    D.SetWaveInDeviceID(static_cast<int>(Pattern->GetId()));
    D.SetWaveInChannels(2); // block align 4
    D.SetWaveInSampleAccurate(false);
    D.SetWaveInActive(true);
    std::vector<BYTE> A(200), B(200);
    ASSERT_TRUE(D.WaveInPush(A.data(), 200, 0));
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(Pattern->Step(130), 130u);
    // Without sample accuracy, 130 device bytes are trimmed to 32 blocks of 4, which is 128.
    EXPECT_EQ(D.GetWaveInPosition(), 128);
    D.SetWaveInSampleAccurate(true);
    EXPECT_EQ(D.GetWaveInPosition(), 0) << "the recorded bytes equal the fill pattern";
    D.SetWaveInSampleAccurate(false);
    ASSERT_TRUE(D.WaveInReset()); // the run's 128 bytes move into the base
    ASSERT_TRUE(D.WaveInPush(B.data(), 200, 1));
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(Pattern->Step(20), 20u);
    EXPECT_EQ(D.GetWaveInPosition(), 20);
    D.SetWaveInAbsolutePosition(true);
    // The base of 128 plus the new run's 20 gives 148.
    EXPECT_EQ(D.GetWaveInPosition(), 148);
    ASSERT_TRUE(D.WaveInReset());
}

// Done events report a buffer's position as a pop at that moment would,
// in the frame the direction counts in: a reset or close ends the run, a
// clear restarts both frames.
TEST_F(TRecording, BufferDonePositionsAcrossResetsClosesAndClears) {
    // The handler and the pops after the reset both count from the end of the reset's 250-byte
    // run. Done events for buffers 0 and 1 come during the run, at 0 and 100. Buffer 2's event
    // comes with the reset at 200 - 250 = -50, and the pops give -250, -150 and -50.
    std::vector<int> Done;
    D.SetWaveInNotificationMethod(nmCallbackFunction);
    D.SetOnWaveInBufferDone(
        [&](TComponent*, void*, int, int, int Position, int) { Done.push_back(Position); });
    Open(3, 100);
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(In->Step(250), 250u);
    In->WaitForCallbacks();
    ASSERT_TRUE(D.WaveInReset());
    In->WaitForCallbacks();
    std::vector<int> Popped;
    TPopped P;
    while (PopIn(D, P))
        Popped.push_back(P.Position);
    EXPECT_EQ(Done, (std::vector<int>{0, 100, -50}));
    EXPECT_EQ(Popped, (std::vector<int>{-250, -150, -50}));

    // Each Run pushes one buffer, records it, and adds the pop's position after the done event's,
    // so Done fills up in pairs.
    const auto Run = [&](int Tag) {
        ASSERT_TRUE(D.WaveInPush(Buffers[0].data(), 100, Tag));
        ASSERT_TRUE(D.WaveInStart());
        ASSERT_EQ(In->Step(100), 100u);
        In->WaitForCallbacks();
        ASSERT_TRUE(PopIn(D, P));
        Done.push_back(P.Position);
    };
    Done.clear();
    Run(1);
    D.SetWaveInActive(false);
    D.SetWaveInActive(true);
    Run(2);
    // In the absolute frame the base holds 250 + 100, from the reset run and the run ended by the
    // close. Run 3's buffer then starts at 100 into the current run, giving 450.
    D.SetWaveInAbsolutePosition(true);
    Run(3);
    ASSERT_TRUE(D.WaveInClear());
    // After the clear both frames restart. Run 4 is at 0 and Run 5 at 100 in the relative frame.
    Run(4);
    D.SetWaveInAbsolutePosition(false);
    Run(5);
    // Each pair: the done event's position, then the pop's.
    EXPECT_EQ(Done, (std::vector<int>{0, 0, 0, 0, 450, 450, 0, 0, 100, 100}));
}

// With UnprepareOnPop off the program unprepares the headers itself (here
// through the layer, with the headers its thread messages carry); until it
// has, pops, WaveInBuffersUnprepared and the close wait for it.
TEST_F(TWaveFixture, HeadersTheProgramUnprepares) {
    TWaveDevice D(nullptr);
    Watch(D);
    Mono(D);
    const DWORD_PTR Queue = mmCreateMessageQueue();
    D.SetWaveInCallBack(static_cast<long>(Queue));
    D.SetWaveInNotificationMethod(nmThreadMessage);
    D.SetWaveInUnprepareOnPop(false);
    D.SetWaveInActive(true);
    std::vector<BYTE> A(100), B(100);
    ASSERT_TRUE(D.WaveInPush(A.data(), 100, 1));
    ASSERT_TRUE(D.WaveInPush(B.data(), 100, 2));
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(In->Step(200), 200u);
    std::vector<WAVEHDR*> Headers;
    MSG Message;
    // MM_WIM_DATA messages carry the headers the program must unprepare. Other messages, such as
    // the open, are skipped.
    while (Headers.size() < 2 && mmGetMessage(Queue, &Message, 10000))
        if (Message.message == MM_WIM_DATA)
            Headers.push_back(reinterpret_cast<WAVEHDR*>(Message.lParam));
    ASSERT_EQ(Headers.size(), 2u);
    TPopped P;
    EXPECT_FALSE(PopIn(D, P));
    EXPECT_FALSE(D.WaveInBuffersUnprepared());
    D.SetWaveInActive(false);
    EXPECT_TRUE(D.GetWaveInActive()) << "the close waits for the program too";
    const HWAVEIN Handle = D.GetWaveInHandle();
    // Unpreparing through the system call on the component's own handle is enough for the
    // component to see it.
    ASSERT_EQ(waveInUnprepareHeader(Handle, Headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Tag, 1);
    EXPECT_FALSE(PopIn(D, P)) << "the second header is still prepared";
    EXPECT_FALSE(D.WaveInBuffersUnprepared());
    ASSERT_EQ(waveInUnprepareHeader(Handle, Headers[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(D.WaveInBuffersUnprepared());
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Tag, 2);
    D.SetWaveInActive(false);
    EXPECT_FALSE(D.GetWaveInActive());
    EXPECT_TRUE(Errors.empty());
    mmDestroyMessageQueue(Queue);
}

// An unprepare that fails after the pop handler accepted the buffer refuses
// the pop: the error is reported, the buffer stays queued and the next pop
// shows it to the handler again.
TEST_F(TWaveFixture, APopRefusedByAFailingUnprepare) {
    // On each side the pop handler accepts the buffer, but the unprepare that follows fails.
    // P.Buffer stays null, and the second pop shows the buffer to the handler again.
    TWaveDevice D(nullptr);
    Watch(D);
    Mono(D);
    for (const TSide& S : Sides) {
        TVirtualWaveDevice& Device = S.Input ? *In : *Out;
        std::vector<BYTE> Buffer(100);
        (D.*S.SetActive)(true);
        ASSERT_TRUE((D.*S.Push)(Buffer.data(), 100, 5));
        ASSERT_TRUE((D.*S.Start)());
        ASSERT_EQ(Device.Step(100), 100u);
        int Shown = 0;
        (D.*S.SetOnPop)([&](TComponent*, bool&, void*, int, int, int, int) { ++Shown; });
        Errors.clear();
        Device.FailCall(S.Call("UnprepareHeader"), MMSYSERR_ERROR);
        TPopped P;
        EXPECT_FALSE(S.PopFrom(D, P)) << S.Name;
        EXPECT_EQ(P.Buffer, nullptr) << S.Name;
        EXPECT_EQ(Shown, 1) << S.Name;
        EXPECT_EQ(Errors.size(), 1u) << S.Name;
        Device.FailCall(S.Call("UnprepareHeader"), 0);
        ASSERT_TRUE(S.PopFrom(D, P)) << S.Name;
        EXPECT_EQ(P.Tag, 5) << S.Name;
        EXPECT_EQ(Shown, 2) << S.Name;
        (D.*S.SetActive)(false);
        EXPECT_FALSE((D.*S.GetActive)()) << S.Name;
    }
}

// Component callbacks: a pop before the callback has processed the head
// buffer is refused; the buffer-done handler runs without the component's
// locks, so it may read properties.
TEST_F(TRecording, PopsWaitForTheComponentCallback) {
    // The test holds Gate, so the buffer-done handler blocks until Closed is unlocked and the pop
    // above sees unprocessed buffers. The handler reads a property, which would deadlock if the
    // callback held the component's locks.
    std::mutex Gate;
    std::unique_lock Closed(Gate);
    std::atomic<int> Done{0};
    std::vector<int> Positions;
    D.SetWaveInNotificationMethod(nmCallbackFunction);
    D.SetOnWaveInBufferDone([&](TComponent* Sender, void*, int, int, int Position, int) {
        std::lock_guard Wait(Gate);
        (void)static_cast<TWaveDevice*>(Sender)->GetWaveInPosition();
        Positions.push_back(Position);
        ++Done;
    });
    Open(2, 100);
    ASSERT_TRUE(D.WaveInStart());
    ASSERT_EQ(In->Step(200), 200u);
    TPopped P;
    EXPECT_FALSE(PopIn(D, P)) << "the callback has not run yet";
    Closed.unlock();
    In->WaitForCallbacks();
    EXPECT_EQ(Done, 2);
    ASSERT_TRUE(PopIn(D, P));
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(Positions, (std::vector<int>{0, 100}));
}

TEST_F(TWaveFixture, AFullRingRefusesThePush) {
    TWaveDevice D(nullptr);
    Mono(D);
    D.SetWaveInActive(true);
    // RingSlots + 1 buffers of 2 bytes, one mono 16-bit block each, so the last one can probe the
    // full ring.
    std::vector<BYTE> Memory(2 * (TWaveDevice::RingSlots + 1));
    for (int I = 0; I < TWaveDevice::RingSlots; ++I)
        ASSERT_TRUE(D.WaveInPush(&Memory[2 * I], 2, I));
    EXPECT_FALSE(D.WaveInPush(&Memory[2 * TWaveDevice::RingSlots], 2, -1));
    ASSERT_TRUE(D.WaveInReset());
    TPopped P;
    // The reset returned the buffers, and popping one frees a single slot, so one push fits and
    // the next is refused.
    ASSERT_TRUE(PopIn(D, P));
    EXPECT_EQ(P.Tag, 0);
    EXPECT_TRUE(D.WaveInPush(&Memory[2 * TWaveDevice::RingSlots], 2, -1))
        << "the popped header is reused";
    EXPECT_FALSE(D.WaveInPush(&Memory[0], 2, -2)) << "full again";
    // Emptied by pops, the ring holds every header in its recycle list; a
    // clear frees them all (LeakSanitizer checks).
    ASSERT_TRUE(D.WaveInReset());
    int Popped = 0;
    while (PopIn(D, P))
        ++Popped;
    EXPECT_EQ(Popped, TWaveDevice::RingSlots);
    EXPECT_TRUE(D.WaveInClear());
}

// After the first lap of the ring, a steady stream of pushes and pops
// allocates nothing.
TEST_F(TWaveFixture, NoAllocationAfterTheFirstLap) {
    // One buffer is queued before the loop, so each step fills a buffer pushed in an earlier
    // round. A and B alternate, and neither is pushed again while still queued. Counting starts
    // only in the second lap of RingSlots rounds, after the ring's headers exist.
    TWaveDevice D(nullptr);
    Mono(D);
    D.SetWaveInActive(true);
    ASSERT_TRUE(D.WaveInStart());
    std::vector<BYTE> A(64), B(64);
    ASSERT_TRUE(D.WaveInPush(A.data(), 64, 0));
    TPopped P;
    long Counted = 0;
    for (int I = 0; I < 2 * TWaveDevice::RingSlots; ++I) {
        if (I == TWaveDevice::RingSlots)
            Allocations = 0, CountAllocations = true;
        ASSERT_TRUE(D.WaveInPush((I % 2 ? A : B).data(), 64, I));
        ASSERT_EQ(In->Step(64), 64u);
        ASSERT_TRUE(PopIn(D, P));
        (void)D.GetWaveInPosition();
        In->WaitForCallbacks(); // the layer's message queue never has to grow
    }
    CountAllocations = false;
    Counted = Allocations;
    EXPECT_EQ(Counted, 0);
    D.WaveInReset();
}

TEST_F(TWaveFixture, DesignerOnlyFlagsActive) {
    TComponent Form(nullptr);
    Form.SetDesigning(true);
    auto* D = new TWaveDevice(&Form);
    Watch(*D);
    Mono(*D);
    D->SetWaveInActive(true);
    EXPECT_TRUE(D->GetWaveInActive());
    EXPECT_FALSE(D->WaveInStart());
    EXPECT_EQ(Errors.size(), 1u) << "start reaches the system with no handle";
    EXPECT_EQ(In->Step(10), 0u);
}

} // namespace

namespace {

// Aborts the process if a test hangs, so a deadlock shows as a failure with
// a message instead of a CTest time-out.
class TWatchdog {
public:
    // The watchdog thread waits for FFinished or the limit. The predicate form covers spurious
    // wakeups and a notify that comes before the wait begins.
    explicit TWatchdog(std::chrono::seconds Limit)
        : FThread([this, Limit] {
              std::unique_lock Lock(FMutex);
              if (!FDone.wait_for(Lock, Limit, [this] { return FFinished; })) {
                  std::fprintf(stderr, "watchdog: the test hangs\n");
                  std::abort();
              }
          }) {}
    // FFinished is set under the mutex so that the watchdog cannot check it and then miss the
    // notify. The join finishes the thread before the members it uses are destroyed.
    ~TWatchdog() {
        {
            std::lock_guard Lock(FMutex);
            FFinished = true;
        }
        FDone.notify_all();
        FThread.join();
    }

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FFinished = false;
    // FThread is declared last, so it starts after the mutex, condition variable and flag it uses
    // have been constructed.
    std::thread FThread;
};

// Buffer-done handlers that read properties and push the next buffer, while
// another thread pushes and pops: no lock-order cycle, nothing lost.
TEST(WaveDeviceThreads, HandlersReadAndPushWhileAnotherThreadPushes) {
    // The device records without stepping. The handler pushes slots 0..31, each given out once by
    // NextFree, while Other pushes 32..63. The loop pops until 64 buffers have come or 40000 spins
    // have passed, and each position equals the bytes popped before it.
    auto In = AddVirtualWaveInput("fast", Counting(), TWavePacing::AsFastAsPossible);
    TWatchdog Watchdog(std::chrono::seconds(60));
    TWaveDevice D(nullptr);
    D.SetWaveInChannels(1);
    D.SetWaveInNotificationMethod(nmCallbackFunction);
    constexpr int Pool = 64, Size = 160, Rounds = 400;
    std::vector<std::vector<BYTE>> Buffers(Pool, std::vector<BYTE>(Size));
    std::atomic<int> Handled{0}, NextFree{0}, Pushed{0};
    D.SetOnWaveInBufferDone([&](TComponent* Sender, void*, int, int, int, int) {
        auto* Self = static_cast<TWaveDevice*>(Sender);
        (void)Self->GetWaveInPosition();
        (void)Self->GetWaveInActive();
        const int Slot = NextFree.fetch_add(1);
        if (Slot < Pool / 2 && Self->WaveInPush(Buffers[Slot].data(), Size, Slot))
            ++Pushed;
        ++Handled;
    });
    D.SetWaveInActive(true);
    ASSERT_TRUE(D.WaveInStart());
    std::thread Other([&] {
        for (int Slot = Pool / 2; Slot < Pool; ++Slot)
            if (D.WaveInPush(Buffers[Slot].data(), Size, Slot))
                ++Pushed;
    });
    long Popped = 0, Bytes = 0;
    TPopped P;
    for (int Spin = 0; Spin < Rounds * 100 && Popped < Pool; ++Spin) {
        if (PopIn(D, P)) {
            EXPECT_EQ(P.Position, Bytes) << "positions continue across pushers";
            ++Popped, Bytes += P.Length;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    Other.join();
    EXPECT_EQ(Popped, Pushed.load());
    D.WaveInReset();
}

// Destroying the component while buffer-done callbacks are still pending:
// the destructor waits for them, holding no lock, and no callback touches a
// freed header (AddressSanitizer watches this one).
TEST(WaveDeviceThreads, DestroyedWithCallbacksPending) {
    // Each of the 20 buffers of 320 bytes gets a handler call of about 200 µs. The delete comes
    // after the first call, so most calls are still pending, and the check after it requires all
    // 20 to have run by the time the destructor returns.
    auto In = AddVirtualWaveInput("fast", Counting(), TWavePacing::AsFastAsPossible);
    TWatchdog Watchdog(std::chrono::seconds(60));
    for (int Round = 0; Round < 10; ++Round) {
        std::vector<std::vector<BYTE>> Buffers(20, std::vector<BYTE>(320));
        auto* D = new TWaveDevice(nullptr);
        D->SetWaveInChannels(1);
        D->SetWaveInNotificationMethod(nmCallbackFunction);
        std::atomic<int> Calls{0};
        D->SetOnWaveInBufferDone([&](TComponent* Sender, void*, int, int, int, int) {
            (void)static_cast<TWaveDevice*>(Sender)->GetWaveInBlockAlign();
            std::this_thread::sleep_for(200us);
            ++Calls;
        });
        D->SetWaveInActive(true);
        for (auto& B : Buffers)
            ASSERT_TRUE(D->WaveInPush(B.data(), 320, 0));
        ASSERT_TRUE(D->WaveInStart());
        while (Calls == 0)
            std::this_thread::sleep_for(100us);
        delete D; // with most callbacks still to come
        EXPECT_EQ(Calls, 20) << "every pushed buffer came back through the callback first";
    }
}

} // namespace
