// wavetool: lists the wave devices, records from one into a raw file, or
// plays a raw file to one, through TWaveDevice. Recordings are 8000 Hz mono
// 16-bit, the format of the suite's ".raw" files.
//
// The record and play loops are the way a program drives TWaveDevice with
// nmEvent: reset the component's event, pop until a pop fails, push the
// buffers back (or the next ones), then wait for the event.
#include "WaveDevice.h"
#include "mm/VirtualWaveDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "Usage: wavetool [--pcm NAME]... list\n"
    "       wavetool [--pcm NAME]... [--device ID|NAME] record SECONDS FILE.raw\n"
    "       wavetool [--pcm NAME]... [--device ID|NAME] play FILE.raw\n"
    "\n"
    "--pcm NAME adds the ALSA PCM NAME (for example null, plughw:1,0 or\n"
    "file:/tmp/out.raw,raw) to the input and output devices. --device picks a\n"
    "device by id or by name (default: the first). Recordings are raw 8000 Hz\n"
    "mono 16-bit little-endian.\n"
    "\n"
    "Exit status: 0 done, 1 the device failed, 2 wrong arguments, unknown device\n"
    "or unreadable file.\n";

constexpr int BufferBytes = 1600; // 100 ms
constexpr int BufferCount = 8;

// Id of the device that NAME (an id or a full or short name) means, or -1.
int FindDevice(bool Input, const std::string& Name) {
    if (Name.empty())
        return 0;
    if (std::all_of(Name.begin(), Name.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return std::atoi(Name.c_str());
    const int Count = static_cast<int>(Input ? waveInGetNumDevs() : waveOutGetNumDevs());
    for (int Id = 0; Id < Count; ++Id) {
        const std::string Long = Input ? GetWaveInDeviceLongName(Id) : GetWaveOutDeviceLongName(Id);
        if (Long == Name || Long == "ALSA " + Name)
            return Id;
    }
    return AddAlsaWaveDevice(Input, Name);
}

int List() {
    int Total = 0;
    for (bool Input : {true, false}) {
        const int Count = static_cast<int>(Input ? waveInGetNumDevs() : waveOutGetNumDevs());
        for (int Id = 0; Id < Count; ++Id) {
            int Channels = 0;
            if (Input) {
                WAVEINCAPSA Caps{};
                if (waveInGetDevCapsA(Id, &Caps, sizeof Caps) == MMSYSERR_NOERROR)
                    Channels = Caps.wChannels;
            } else {
                WAVEOUTCAPSA Caps{};
                if (waveOutGetDevCapsA(Id, &Caps, sizeof Caps) == MMSYSERR_NOERROR)
                    Channels = Caps.wChannels;
            }
            std::printf(
                "%-6s %3d  %d ch  %s\n", Input ? "input" : "output", Id, Channels,
                (Input ? GetWaveInDeviceLongName(Id) : GetWaveOutDeviceLongName(Id)).c_str());
            ++Total;
        }
    }
    std::printf("%d device%s\n", Total, Total == 1 ? "" : "s");
    return 0;
}

void ReportErrors(TWaveDevice& Device) {
    auto Report = [](TComponent*, char* Text, int Code) {
        std::fprintf(stderr, "wavetool: device error %d: %s\n", Code, Text);
    };
    Device.SetOnWaveInError(Report);
    Device.SetOnWaveOutError(Report);
}

int Record(int Id, double Seconds, const std::string& Path) {
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    if (!File) {
        std::fprintf(stderr, "wavetool: cannot write %s\n", Path.c_str());
        return 2;
    }
    TWaveDevice Device(nullptr);
    ReportErrors(Device);
    Device.SetWaveInDeviceID(Id);
    Device.SetWaveInChannels(1);
    Device.SetWaveInNotificationMethod(nmEvent);
    Device.SetWaveInActive(true);
    if (!Device.GetWaveInActive()) {
        std::fprintf(stderr,
                     "wavetool: the input device cannot be opened for 8000 Hz mono 16-bit\n");
        return 1;
    }
    std::vector<std::vector<char>> Buffers(BufferCount, std::vector<char>(BufferBytes));
    for (auto& Buffer : Buffers)
        Device.WaveInPush(Buffer.data(), BufferBytes, 0);
    const long Wanted = static_cast<long>(Seconds * 8000) * 2;
    long Written = 0;
    if (!Device.WaveInStart())
        return 1;
    const HANDLE Event = reinterpret_cast<HANDLE>(Device.GetWaveInCallBack());
    auto Drain = [&](bool PushBack) {
        void* Buffer;
        int Size, Length, Position, Tag;
        while (Device.WaveInPop(Buffer, Size, Length, Position, Tag)) {
            const long Take = std::min<long>(Length, Wanted - Written);
            File.write(static_cast<char*>(Buffer), Take);
            Written += Take;
            if (PushBack)
                Device.WaveInPush(Buffer, Size, Tag);
        }
    };
    while (Written < Wanted) {
        ResetEvent(Event);
        Drain(true);
        if (Written < Wanted && !Device.WaveInWaitForNotify(1000)) {
            std::fprintf(stderr, "wavetool: the input delivers nothing\n");
            break;
        }
    }
    const unsigned Xruns = GetWaveInXruns(Device.GetWaveInHandle());
    Device.WaveInReset();
    Drain(false);
    Device.WaveInClear();
    Device.SetWaveInActive(false);
    std::printf("recorded %ld bytes (%.2f s) from input %d, %u xruns\n", Written, Written / 16000.0,
                Id, Xruns);
    return Written == Wanted ? 0 : 1;
}

int Play(int Id, const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    if (!File) {
        std::fprintf(stderr, "wavetool: cannot read %s\n", Path.c_str());
        return 2;
    }
    TWaveDevice Device(nullptr);
    ReportErrors(Device);
    Device.SetWaveOutDeviceID(Id);
    Device.SetWaveOutChannels(1);
    Device.SetWaveOutNotificationMethod(nmEvent);
    Device.SetWaveOutActive(true);
    if (!Device.GetWaveOutActive()) {
        std::fprintf(stderr,
                     "wavetool: the output device cannot be opened for 8000 Hz mono 16-bit\n");
        return 1;
    }
    std::vector<std::vector<char>> Buffers(BufferCount, std::vector<char>(BufferBytes));
    std::vector<std::vector<char>*> Free;
    for (auto& Buffer : Buffers)
        Free.push_back(&Buffer);
    const HANDLE Event = reinterpret_cast<HANDLE>(Device.GetWaveOutCallBack());
    long Played = 0;
    int Queued = 0;
    bool AtEnd = false;
    while (!AtEnd || Queued > 0) {
        ResetEvent(Event);
        void* Buffer;
        int Size, Length, Position, Tag;
        while (Device.WaveOutPop(Buffer, Size, Length, Position, Tag)) {
            Played += Length;
            --Queued;
            Free.push_back(&Buffers[Tag]);
        }
        while (!AtEnd && !Free.empty()) {
            std::vector<char>* Next = Free.back();
            File.read(Next->data(), BufferBytes);
            const int Got = static_cast<int>(File.gcount());
            if (Got <= 0) {
                AtEnd = true;
                break;
            }
            if (!Device.WaveOutPush(Next->data(), Got, static_cast<int>(Next - &Buffers[0])))
                return 1;
            Free.pop_back();
            ++Queued;
        }
        if (Queued > 0 && !Device.WaveOutWaitForNotify(2000)) {
            std::fprintf(stderr, "wavetool: the output plays nothing\n");
            break;
        }
    }
    const unsigned Xruns = GetWaveOutXruns(Device.GetWaveOutHandle());
    Device.WaveOutReset();
    Device.WaveOutClear();
    Device.SetWaveOutActive(false);
    std::printf("played %ld bytes (%.2f s) to output %d, %u xruns\n", Played, Played / 16000.0, Id,
                Xruns);
    return Queued == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Args(argv + 1, argv + argc);
    std::vector<std::string> Pcms;
    std::string DeviceName;
    std::size_t I = 0;
    for (; I < Args.size(); ++I) {
        if ((Args[I] == "--pcm" || Args[I] == "--device") && I + 1 < Args.size()) {
            (Args[I] == "--pcm" ? Pcms.push_back(Args[I + 1]) : (void)(DeviceName = Args[I + 1]));
            ++I;
        } else if (Args[I] == "--help" || Args[I] == "-h") {
            std::cout << Usage;
            return 0;
        } else {
            break;
        }
    }
    std::vector<std::string> Command(Args.begin() + static_cast<long>(I), Args.end());
    if (Command.empty()) {
        std::cerr << Usage;
        return 2;
    }
    // ALSA's own devices first, so ids stay those that "list" shows.
    (void)waveInGetNumDevs();
    for (const std::string& Pcm : Pcms) {
        const int In = AddAlsaWaveDevice(true, Pcm);
        const int Out = AddAlsaWaveDevice(false, Pcm);
        if (In < 0 && Out < 0) {
            std::fprintf(stderr, "wavetool: ALSA cannot open %s\n", Pcm.c_str());
            return 2;
        }
    }
    if (Command[0] == "list" && Command.size() == 1)
        return List();
    const bool Recording = Command[0] == "record" && Command.size() == 3;
    const bool Playing = Command[0] == "play" && Command.size() == 2;
    if (!Recording && !Playing) {
        std::cerr << Usage;
        return 2;
    }
    const int Id =
        FindDevice(Recording, DeviceName.empty() && !Pcms.empty() ? Pcms.back() : DeviceName);
    const int Count = static_cast<int>(Recording ? waveInGetNumDevs() : waveOutGetNumDevs());
    if (Id < 0 || Id >= Count) {
        std::fprintf(stderr, "wavetool: no such %s device\n", Recording ? "input" : "output");
        return 2;
    }
    if (Recording) {
        const double Seconds = std::atof(Command[1].c_str());
        if (Seconds <= 0) {
            std::cerr << Usage;
            return 2;
        }
        return Record(Id, Seconds, Command[2]);
    }
    return Play(Id, Command[1]);
}
