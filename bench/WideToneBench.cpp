// Accuracy of touch-tone reception over the wide-reception corpus (dialgen's
// tone conditions): per condition the digits dialled, right and inserted, in
// classic and in wide reception side by side, with SpanDSP's receiver beside
// them where it is installed; the false digits on speech-like sound and on
// noise; and the throughput of both receptions over the whole corpus.
//
// A benchmark, not a test: it prints a table and asserts nothing.
//   bench_wide_tone [RECORDINGS-PER-CONDITION [SEED]]
#include "DigitDetector.h"
#include "SpanDspReceiver.h"
#include "WideCorpus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<short>;

// Tone digits found by the detector, fed in buffers of 80000 samples as the
// programs feed it. Pulse analysis off: this measures the tone receiver.
std::string Decode(const Samples& S, TReception Reception, bool IgnorePulse = true) {
    TDigitDetector D(nullptr);
    D.SetReception(Reception);
    D.SetIgnorePulseDigits(IgnorePulse);
    std::string Digits;
    D.SetDoSupplyBuffer([&](TComponent*, short*& Buffer, int& Length, bool& Last, int Position) {
        const int Available = std::max(0, static_cast<int>(S.size()) - Position);
        Length = std::min(Available, 80000);
        Buffer = const_cast<short*>(S.data()) + Position;
        Last = Length == Available;
    });
    D.SetOnDigitDetected([&](TComponent*, char Digit, unsigned, bool IsDTMF) {
        if (IsDTMF)
            Digits += Digit;
    });
    D.BeginDetect(0, 0, true, true, true);
    while (D.ContinueDetect()) {
    }
    return Digits;
}

std::string DecodeSpanDsp(const Samples& S) {
    return SpanDspKeys(S);
}

// Digits right: the longest common subsequence of dialled and found.
int Right(const std::string& Dialled, const std::string& Found) {
    std::vector<int> Row(Found.size() + 1, 0), Next(Found.size() + 1, 0);
    for (char A : Dialled) {
        for (size_t J = 0; J < Found.size(); ++J)
            Next[J + 1] = A == Found[J] ? Row[J] + 1 : std::max(Row[J + 1], Next[J]);
        std::swap(Row, Next);
    }
    return Row[Found.size()];
}

struct Score {
    long Right = 0, Inserted = 0;
    void Add(const std::string& Dialled, const std::string& Found) {
        const int R = ::Right(Dialled, Found);
        Right += R;
        Inserted += static_cast<long>(Found.size()) - R;
    }
};

std::string Cell(const Score& S, long Dialled) {
    char Text[64];
    if (Dialled > 0)
        std::snprintf(Text, sizeof Text, "%ld (%.0f %%) +%ld", S.Right,
                      100.0 * S.Right / static_cast<double>(Dialled), S.Inserted);
    else
        std::snprintf(Text, sizeof Text, "+%ld", S.Inserted);
    return Text;
}

} // namespace

int main(int argc, char** argv) {
    const int PerCondition = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const auto Seed = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1);
    const std::vector<dialgen::WideCondition> Corpus =
        dialgen::WideToneConditions(Seed, PerCondition);

    struct Row {
        long Dialled = 0, Seconds = 0;
        Score Classic, Wide, SpanDsp;
    };
    std::vector<std::string> Order;
    std::map<std::string, Row> Rows;
    std::vector<Samples> Recordings;
    long TotalSamples = 0;
    for (const dialgen::WideCondition& C : Corpus) {
        Samples S;
        {
            std::vector<std::int16_t> Made = dialgen::MakeRecording(C.Spec);
            S.assign(Made.begin(), Made.end());
        }
        if (!Rows.count(C.Name))
            Order.push_back(C.Name);
        Row& R = Rows[C.Name];
        // Tones too short to be keys are dialled but must not be heard.
        const std::string Dialled = C.Name == "tone20ms" ? std::string() : C.Spec.Digits;
        R.Dialled += static_cast<long>(Dialled.size());
        R.Seconds += static_cast<long>(S.size()) / 8000;
        R.Classic.Add(Dialled, Decode(S, rcClassic));
        R.Wide.Add(Dialled, Decode(S, rcWide));
#if ORVANE_HAVE_SPANDSP
        R.SpanDsp.Add(Dialled, DecodeSpanDsp(S));
#endif
        TotalSamples += static_cast<long>(S.size());
        Recordings.push_back(std::move(S));
    }

    std::printf("Touch-tone reception, %d recordings per condition, seed %u\n", PerCondition, Seed);
    std::printf("cells: digits right (share of dialled) +inserted\n\n");
    std::printf("| Condition | Dialled | Classic | Wide | SpanDSP |\n");
    std::printf("|---|---|---|---|---|\n");
    Row Total;
    for (const std::string& Name : Order) {
        const Row& R = Rows[Name];
        std::printf("| %s | %ld | %s | %s | %s |\n", Name.c_str(), R.Dialled,
                    Cell(R.Classic, R.Dialled).c_str(), Cell(R.Wide, R.Dialled).c_str(),
                    ORVANE_HAVE_SPANDSP ? Cell(R.SpanDsp, R.Dialled).c_str() : "-");
        Total.Dialled += R.Dialled;
        for (auto [To, From] : {std::pair{&Total.Classic, &R.Classic},
                                {&Total.Wide, &R.Wide},
                                {&Total.SpanDsp, &R.SpanDsp}}) {
            To->Right += From->Right;
            To->Inserted += From->Inserted;
        }
    }
    std::printf("| all | %ld | %s | %s | %s |\n", Total.Dialled,
                Cell(Total.Classic, Total.Dialled).c_str(), Cell(Total.Wide, Total.Dialled).c_str(),
                ORVANE_HAVE_SPANDSP ? Cell(Total.SpanDsp, Total.Dialled).c_str() : "-");

    // Throughput with both analyses on, as the programs run, and SpanDSP's
    // receiver (tone only) on the same recordings.
    double SpanDspSeconds = 0;
    if (ORVANE_HAVE_SPANDSP) {
        const auto Start = std::chrono::steady_clock::now();
        for (const Samples& S : Recordings)
            DecodeSpanDsp(S);
        SpanDspSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    }
    for (TReception Reception : {rcClassic, rcWide}) {
        const auto Start = std::chrono::steady_clock::now();
        for (const Samples& S : Recordings)
            Decode(S, Reception, false);
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        std::printf("\n%s: %.1f s of audio in %.2f s, %.0f x real time (tone and pulse analysis)",
                    Reception == rcClassic ? "classic" : "wide", TotalSamples / 8000.0, Seconds,
                    TotalSamples / 8000.0 / Seconds);
        if (SpanDspSeconds > 0)
            std::printf("; against SpanDSP %.2f", SpanDspSeconds / Seconds);
    }
    if (SpanDspSeconds > 0)
        std::printf("\nSpanDSP dtmf_rx: %.1f s of audio in %.2f s, %.0f x real time (tone only)",
                    TotalSamples / 8000.0, SpanDspSeconds, TotalSamples / 8000.0 / SpanDspSeconds);
    std::printf("\n");
    return 0;
}
