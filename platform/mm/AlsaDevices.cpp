// ALSA PCMs as wave devices.
//
// Enumeration (once, at the first question about devices) adds "default" if
// it opens, then the PCMs of each card through the plug layer ("plughw:C,D"),
// so that 8000 Hz mono opens on a card that only runs 48 kHz stereo. Further
// PCMs come by name or from an in-process configuration text.
//
// PCMs open non-blocking: a busy device answers at once instead of waiting.
// ALSA's own messages are silenced; failures come back as result codes.
// Over- and underruns are recovered and counted, never fatal. A PCM that
// runs faster than its clock (the "null" PCM accepts and delivers at any
// speed) is held to the real clock, so a thread never spins on it.
#include "WaveEndpoint.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdarg>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// Matches the signature of ALSA's error handler and ignores every argument, so the library prints
// nothing.
void SilentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
    // A function-local static is initialised only once, even with concurrent callers, so the
    // handler is installed on the first call only.
    static const bool Done = [] {
        snd_lib_error_set_handler(SilentErrorHandler);
        return true;
    }();
    (void)Done;
}

struct TConfigDeleter {
    void operator()(snd_config_t* Config) const { snd_config_delete(Config); }
};
using TConfig = std::shared_ptr<snd_config_t>;

// Parses configuration text into a fresh top-level node, and returns null if any step fails.
TConfig LoadConfig(const std::string& Text) {
    snd_config_t* Top = nullptr;
    if (snd_config_top(&Top) < 0)
        return nullptr;
    // The node is owned from here on, so every failure path below frees it through TConfigDeleter.
    TConfig Config(Top, TConfigDeleter());
    snd_input_t* Input = nullptr;
    if (snd_input_buffer_open(&Input, Text.data(), static_cast<ssize_t>(Text.size())) < 0)
        return nullptr;
    const int Loaded = snd_config_load(Top, Input);
    // The input is closed whether or not the text loaded.
    snd_input_close(Input);
    return Loaded < 0 ? nullptr : Config;
}

int OpenPcm(snd_pcm_t** Pcm, const std::string& Name, bool Input, const TConfig& Config) {
    const snd_pcm_stream_t Stream = Input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    // With a configuration, the PCM name is resolved in it instead of in the global configuration.
    // Both paths open non-blocking, so a held device fails at once.
    if (Config)
        return snd_pcm_open_lconf(Pcm, Name.c_str(), Stream, SND_PCM_NONBLOCK, Config.get());
    return snd_pcm_open(Pcm, Name.c_str(), Stream, SND_PCM_NONBLOCK);
}

// 8-bit samples are unsigned and the others are signed little-endian, with 24-bit samples packed
// in three bytes. Other sizes give SND_PCM_FORMAT_UNKNOWN, and the format step in Open is left to
// refuse it.
snd_pcm_format_t FormatOf(unsigned Bits) {
    switch (Bits) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

MMRESULT ResultOf(int Error) {
    // ALSA returns negative errno values, so the sign is flipped before matching. For example,
    // -EBUSY from a device already held becomes MMSYSERR_ALLOCATED, and any unlisted error becomes
    // MMSYSERR_ERROR.
    switch (-Error) {
    case EBUSY:
    case EAGAIN:
        return MMSYSERR_ALLOCATED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return MMSYSERR_NODRIVER;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    case EINVAL:
        return WAVERR_BADFORMAT;
    default:
        return MMSYSERR_ERROR;
    }
}

class TAlsaStream : public TWaveBackendStream {
public:
    TAlsaStream(snd_pcm_t* Pcm, bool Input, unsigned BlockAlign, unsigned Rate,
                snd_pcm_uframes_t Period, snd_pcm_uframes_t Buffer)
        : FPcm(Pcm), FInput(Input), FBlockAlign(BlockAlign), FRate(Rate), FPeriod(Period),
          FBuffer(Buffer) {
        // The clock that HoldToClock measures against starts when the stream is created.
        Restart();
    }
    ~TAlsaStream() override { Finish(); }

    void Finish() override {
        if (!FPcm)
            return;
        // Output is switched to blocking mode so the drain waits for queued frames to play;
        // capture is closed at once. Clearing FPcm makes a second call, such as the one in the
        // destructor, return immediately.
        if (!FInput && snd_pcm_nonblock(FPcm, 0) >= 0)
            snd_pcm_drain(FPcm);
        snd_pcm_close(FPcm);
        FPcm = nullptr;
    }

    std::size_t Transfer(BYTE* Data, std::size_t Bytes) override {
        // Only whole frames move: 1001 bytes with a 4-byte block align move at most 250 frames,
        // which is 1000 bytes.
        const snd_pcm_uframes_t Frames = Bytes / FBlockAlign;
        if (Frames == 0)
            return 0;
        HoldToClock();
        // One period in milliseconds, rounded up by adding 1. For example, 960 frames at 48000 Hz
        // give 21 ms, so the wait below lasts at most 42 ms.
        const int PeriodMs = static_cast<int>(FPeriod * 1000 / FRate) + 1;
        // A prepared capture PCM has no data to wait for until it is started.
        if (FInput && snd_pcm_state(FPcm) == SND_PCM_STATE_PREPARED)
            snd_pcm_start(FPcm);
        int Ready = snd_pcm_wait(FPcm, 2 * PeriodMs);
        // A negative wait result, such as an xrun, is recovered, and the caller sees no bytes
        // moved. A timeout returns 0 and falls through to the read or write.
        if (Ready < 0) {
            Recover(Ready);
            return 0;
        }
        snd_pcm_sframes_t Moved =
            FInput ? snd_pcm_readi(FPcm, Data, Frames) : snd_pcm_writei(FPcm, Data, Frames);
        // In non-blocking mode, -EAGAIN means there is no room or data yet, which is not an error.
        if (Moved == -EAGAIN)
            return 0;
        if (Moved < 0) {
            Recover(static_cast<int>(Moved));
            return 0;
        }
        FFrames += static_cast<std::uint64_t>(Moved);
        if (!FInput) {
            snd_pcm_sframes_t Delay = 0;
            // The delay is the number of frames still queued ahead of playback. A failed query or
            // a negative delay counts as nothing pending. The result is stored atomically, so
            // GetPendingBytes may read it from another thread.
            if (snd_pcm_delay(FPcm, &Delay) < 0 || Delay < 0)
                Delay = 0;
            FPending.store(std::uint64_t(Delay) * FBlockAlign);
        }
        return static_cast<std::size_t>(Moved) * FBlockAlign;
    }

    std::uint64_t GetPendingBytes() const override { return FPending.load(); }

    void Drop() override {
        // Discards the queued frames and prepares the PCM again, so the next Transfer can
        // continue.
        snd_pcm_drop(FPcm);
        snd_pcm_prepare(FPcm);
        FPending.store(0);
    }

    void Restart() override {
        // Resets the reference point for HoldToClock, so time already spent does not count.
        FStart = TClock::now();
        FFrames = 0;
    }

private:
    void Recover(int Error) {
        // -EPIPE is an overrun or underrun and -ESTRPIPE is a suspend; both are counted in FXruns.
        if (Error == -EPIPE || Error == -ESTRPIPE)
            ++FXruns;
        // snd_pcm_recover is asked not to print anything. If it cannot recover, dropping and
        // preparing returns the PCM to a usable state.
        if (snd_pcm_recover(FPcm, Error, 1) < 0) {
            snd_pcm_drop(FPcm);
            snd_pcm_prepare(FPcm);
        }
        // Whatever went wrong, do not spin on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // A device may be ahead of the clock by its buffer (output) or a period;
    // beyond that it is not a clocked device, and we wait for the clock.
    void HoldToClock() {
        // Frames beyond the buffer plus one period must have taken real time. At 48000 Hz with a
        // 3840-frame buffer and a 960-frame period, Allowed is 48000 after 52800 frames, so
        // Transfer sleeps until one second after FStart. The first 4800 frames never wait.
        const std::uint64_t Allowed = FFrames > FBuffer + FPeriod ? FFrames - FBuffer - FPeriod : 0;
        const auto Due = FStart + std::chrono::microseconds(Allowed * 1000000 / FRate);
        if (Due > TClock::now())
            std::this_thread::sleep_until(Due);
    }

    snd_pcm_t* FPcm;
    bool FInput;
    // Bytes per frame and frames per second, taken from the wave format.
    unsigned FBlockAlign, FRate;
    // Period and buffer sizes in frames, as the device accepted them rather than as requested.
    snd_pcm_uframes_t FPeriod, FBuffer;
    std::atomic<std::uint64_t> FPending{0};
    TClock::time_point FStart;
    std::uint64_t FFrames = 0;
};

class TAlsaEndpoint : public TWaveEndpoint {
public:
    // The name given to the ALSA open calls. FConfig, when set, is the configuration the name is
    // looked up in.
    std::string FPcmName;
    TConfig FConfig;

    // Reads the channel and rate ranges the PCM accepts; false if it does
    // not open.
    bool Probe() {
        snd_pcm_t* Pcm = nullptr;
        if (OpenPcm(&Pcm, FPcmName, FInput, FConfig) < 0)
            return false;
        snd_pcm_hw_params_t* Params;
        // Allocated on the stack and released when Probe returns.
        snd_pcm_hw_params_alloca(&Params);
        bool Ok = snd_pcm_hw_params_any(Pcm, Params) >= 0;
        unsigned MaxChannels = 0, MinRate = 0, MaxRate = 0;
        int Dir = 0;
        // The ranges come from the PCM's full configuration space before any restriction. Dir is
        // written by ALSA and not used.
        Ok = Ok && snd_pcm_hw_params_get_channels_max(Params, &MaxChannels) >= 0 &&
             snd_pcm_hw_params_get_rate_min(Params, &MinRate, &Dir) >= 0 &&
             snd_pcm_hw_params_get_rate_max(Params, &MaxRate, &Dir) >= 0;
        snd_pcm_close(Pcm);
        // A PCM with no channels counts as unusable. On failure, the endpoint's fields are left
        // untouched.
        if (!Ok || MaxChannels == 0)
            return false;
        FMaxChannels = MaxChannels;
        FMinRate = MinRate;
        FMaxRate = MaxRate;
        return true;
    }

    MMRESULT Open(const WAVEFORMATEX& Format,
                  std::unique_ptr<TWaveBackendStream>& Stream) override {
        snd_pcm_t* Pcm = nullptr;
        if (int Error = OpenPcm(&Pcm, FPcmName, FInput, FConfig); Error < 0)
            return ResultOf(Error);
        snd_pcm_hw_params_t* Params;
        snd_pcm_hw_params_alloca(&Params);
        unsigned Rate = Format.nSamplesPerSec;
        // The period is 20 ms, at least 16 frames, and the buffer is four periods. For example,
        // 8000 Hz gives 160 and 640 frames, and 44100 Hz gives 882 and 3528.
        snd_pcm_uframes_t Period = std::max<snd_pcm_uframes_t>(16, Rate / 50);
        snd_pcm_uframes_t Buffer = Period * 4;
        int Error = snd_pcm_hw_params_any(Pcm, Params);
        // Each step runs only while every earlier step succeeded. The first error skips the rest,
        // the PCM is closed, and the error is mapped by ResultOf.
        if (Error >= 0)
            Error = snd_pcm_hw_params_set_access(Pcm, Params, SND_PCM_ACCESS_RW_INTERLEAVED);
        if (Error >= 0)
            Error = snd_pcm_hw_params_set_format(Pcm, Params, FormatOf(Format.wBitsPerSample));
        if (Error >= 0)
            Error = snd_pcm_hw_params_set_channels(Pcm, Params, Format.nChannels);
        if (Error >= 0)
            Error = snd_pcm_hw_params_set_rate(Pcm, Params, Rate, 0);
        if (Error >= 0) {
            int Dir = 0;
            // The near setters may adjust the requested sizes, and their results are not checked.
            // The real sizes are read back once the parameters are installed.
            snd_pcm_hw_params_set_period_size_near(Pcm, Params, &Period, &Dir);
            snd_pcm_hw_params_set_buffer_size_near(Pcm, Params, &Buffer);
            Error = snd_pcm_hw_params(Pcm, Params);
        }
        if (Error >= 0) {
            int Dir = 0;
            snd_pcm_hw_params_get_period_size(Params, &Period, &Dir);
            snd_pcm_hw_params_get_buffer_size(Params, &Buffer);
            Error = snd_pcm_prepare(Pcm);
        }
        if (Error < 0) {
            snd_pcm_close(Pcm);
            return ResultOf(Error);
        }
        Stream =
            std::make_unique<TAlsaStream>(Pcm, FInput, Format.nBlockAlign, Rate, Period, Buffer);
        return MMSYSERR_NOERROR;
    }
};

std::shared_ptr<TAlsaEndpoint> NewAlsaEndpoint(bool Input, const std::string& PcmName,
                                               const std::string& LongName, TConfig Config) {
    auto Endpoint = std::make_shared<TAlsaEndpoint>();
    Endpoint->FInput = Input;
    Endpoint->FPcmName = PcmName;
    Endpoint->FLongName = LongName;
    Endpoint->FConfig = std::move(Config);
    Endpoint->FSampleAccurate = false;
    // A PCM that does not open is never returned, so it is never registered.
    if (!Endpoint->Probe())
        return nullptr;
    return Endpoint;
}

void AddCardPcms(bool Input) {
    int Card = -1;
    // Card -1 asks for the first card, and ALSA answers -1 when there are no more cards.
    while (snd_card_next(&Card) >= 0 && Card >= 0) {
        const std::string CtlName = "hw:" + std::to_string(Card);
        snd_ctl_t* Ctl = nullptr;
        // Cards whose control interface does not open are skipped.
        if (snd_ctl_open(&Ctl, CtlName.c_str(), SND_CTL_NONBLOCK) < 0)
            continue;
        char* CardName = nullptr;
        snd_card_get_name(Card, &CardName);
        const std::string Card_ = CardName ? CardName : CtlName;
        // ALSA allocates the name with malloc, so it is freed with free once it has been copied.
        std::free(CardName);
        int Device = -1;
        while (snd_ctl_pcm_next_device(Ctl, &Device) >= 0 && Device >= 0) {
            snd_pcm_info_t* Info;
            snd_pcm_info_alloca(&Info);
            snd_pcm_info_set_device(Info, static_cast<unsigned>(Device));
            snd_pcm_info_set_subdevice(Info, 0);
            snd_pcm_info_set_stream(Info, Input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
            // Devices with no subdevice in this stream direction fail the query and are skipped.
            if (snd_ctl_pcm_info(Ctl, Info) < 0)
                continue;
            // Card 0 device 3 becomes "plughw:0,3". Its label is the card name, then the device
            // name, then that PCM name in parentheses.
            const std::string Pcm = "plughw:" + std::to_string(Card) + "," + std::to_string(Device);
            const std::string LongName =
                Card_ + ": " + snd_pcm_info_get_name(Info) + " (" + Pcm + ")";
            if (auto Endpoint = NewAlsaEndpoint(Input, Pcm, LongName, nullptr))
                RegisterWaveEndpoint(Endpoint);
        }
        snd_ctl_close(Ctl);
    }
}

} // namespace

void EnumerateAlsaEndpoints() {
    SilenceAlsa();
    // Capture endpoints are registered before playback ones, and in each direction "default" comes
    // before the card PCMs.
    for (bool Input : {true, false}) {
        if (auto Endpoint = NewAlsaEndpoint(Input, "default", "ALSA default", nullptr))
            RegisterWaveEndpoint(Endpoint);
        AddCardPcms(Input);
    }
}

int AddAlsaWaveDevice(bool Input, const std::string& PcmName, const std::string& ConfigText) {
    // The tables fill in their documented order: ALSA's own devices first.
    (void)waveInGetNumDevs();
    SilenceAlsa();
    TConfig Config;
    // Empty text means the global configuration is used. Text that does not load rejects the
    // device with -1.
    if (!ConfigText.empty() && !(Config = LoadConfig(ConfigText)))
        return -1;
    auto Endpoint = NewAlsaEndpoint(Input, PcmName, "ALSA " + PcmName, Config);
    if (!Endpoint)
        return -1;
    // The result is the index that RegisterWaveEndpoint returns for the new endpoint.
    return static_cast<int>(RegisterWaveEndpoint(Endpoint));
}
