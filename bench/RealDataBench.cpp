// Accuracy on real recordings that other people made, as users will feed
// them: every recording decoded with tone and pulse analysis on, in classic
// and in wide reception, SpanDSP's touch-tone receiver beside them where it
// is installed.
//
//  - realrec: touch-tone keys from desk telephones, keypads and radio, with
//    their ground truth. Per recording the keys right (longest common
//    subsequence of the truth and the keys reported), keys inserted, and
//    '!' reported (counted wrong). Each reported digit is measured as
//    --details measures it; the medians of the confidence of right and of
//    inserted digits tell whether the confidence ranks them.
//  - talkoff: speech, music, singing and noise without any dialling; every
//    digit reported there is false. Tone keys and pulse digits (with '!')
//    per kind of sound.
//  - espeak-ng speech, when espeak-ng is installed: a text read in eight
//    voices, likewise without dialling.
//
// A benchmark, not a test: it prints tables and asserts nothing. The
// recordings are not the project's; they are read where they lie.
//   bench_real_data [--dir REALDATA] [--verbose]
#include "DigitDetail.h"
#include "DigitDetector.h"
#include "RecordingReader.h"
#include "SpanDspReceiver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef ORVANE_REALDATA_DIR
// Used when the build defines no other place and no --dir is given; being relative, it resolves
// against the working directory.
#define ORVANE_REALDATA_DIR "../shared/realdata"
#endif

namespace {

namespace fs = std::filesystem;
using Samples = std::vector<short>;

// One reported digit: its character, whether it came from tone analysis, its sample span and the
// detector's evidence, which ScoreRecording passes to MeasureDigit.
struct TDigit {
    char Digit;
    bool IsDTMF;
    int Begin, End;
    double Evidence;
};

// Reads the chosen channel in 8000-sample blocks and stops at the first short block; 20,500
// samples arrive as 8000, 8000 and 4500, and an exact multiple ends on a read of 0. Open and read
// errors are printed and return false. A read error leaves the samples read so far in S.
bool ReadRecording(const std::string& Path, int Channel, Samples& S) {
    TRecordingReader Reader;
    TRecordingFormat Format;
    Format.Channel = Channel;
    std::string Error;
    if (!Reader.Open(Path, Format, Error)) {
        std::fprintf(stderr, "bench_real_data: %s: %s\n", Path.c_str(), Error.c_str());
        return false;
    }
    S.clear();
    short Buffer[8000];
    for (int At = 0;;) {
        const int Got = Reader.Read(At, Buffer, 8000);
        if (Got < 0) {
            std::fprintf(stderr, "bench_real_data: %s: %s\n", Path.c_str(),
                         Reader.GetError().c_str());
            return false;
        }
        S.insert(S.end(), Buffer, Buffer + Got);
        At += Got;
        if (Got < 8000)
            return true;
    }
}

// Tone and pulse analysis, digits held and released as the programs do.
std::vector<TDigit> Decode(const Samples& S, TReception Reception) {
    // A new detector for each recording and reception, so no state carries between runs.
    TDigitDetector D(nullptr);
    D.SetReception(Reception);
    std::vector<TDigit> Digits;
    // Available is clamped at zero and the buffer offset at the end of S, so a position past the
    // end yields an empty final chunk, not a pointer beyond the data. Last marks the chunk that
    // reaches the end.
    D.SetDoSupplyBuffer([&](TComponent*, short*& Buffer, int& Length, bool& Last, int Position) {
        const int Available = std::max(0, static_cast<int>(S.size()) - Position);
        Length = std::min(Available, TDigitDetector::ChunkSamples);
        Buffer = const_cast<short*>(S.data()) + std::min<size_t>(Position, S.size());
        Last = Length == Available;
    });
    D.SetOnDigitDetected([&](TComponent*, char Digit, unsigned, bool IsDTMF) {
        // Evidence and span are read inside the callback, while the detector holds them for the
        // digit just reported.
        TDigit Found{Digit, IsDTMF, 0, 0, D.GetReportedEvidence()};
        D.GetReportedSpan(Found.Begin, Found.End);
        Digits.push_back(Found);
    });
    D.BeginDetect(0, 0, true, true, true);
    while (D.ContinueDetect()) {
    }
    return Digits;
}

std::string DecodeSpanDsp(const Samples& S) {
    return SpanDspKeys(S);
}

// Which entries of Found belong to a longest common subsequence with Want.
std::vector<bool> Matched(const std::string& Want, const std::string& Found) {
    const size_t N = Want.size(), M = Found.size();
    std::vector<std::vector<int>> L(N + 1, std::vector<int>(M + 1, 0));
    for (size_t I = N; I-- > 0;)
        for (size_t J = M; J-- > 0;)
            L[I][J] =
                Want[I] == Found[J] ? L[I + 1][J + 1] + 1 : std::max(L[I + 1][J], L[I][J + 1]);
    std::vector<bool> Right(M, false);
    for (size_t I = 0, J = 0; I < N && J < M;) {
        if (Want[I] == Found[J]) {
            Right[J] = true;
            ++I;
            ++J;
        } else if (L[I + 1][J] >= L[I][J + 1]) {
            ++I;
        } else {
            ++J;
        }
    }
    return Right;
}

double Median(std::vector<double> V) {
    // An empty list reads as 0, and an even count averages the middle two; 0.2, 0.4, 0.6 and 0.8
    // give 0.5.
    if (V.empty())
        return 0;
    std::sort(V.begin(), V.end());
    return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

// Rows are tab-separated, and empty lines and lines starting with '#' are skipped; a missing file
// gives no rows. The tab split drops a trailing empty field, so a row can be shorter than its tabs
// suggest.
std::vector<std::vector<std::string>> ReadTable(const std::string& Path) {
    std::vector<std::vector<std::string>> Rows;
    std::ifstream In(Path);
    std::string Line;
    while (std::getline(In, Line)) {
        if (Line.empty() || Line[0] == '#')
            continue;
        std::vector<std::string> Fields;
        std::stringstream Split(Line);
        std::string Field;
        while (std::getline(Split, Field, '\t'))
            Fields.push_back(Field);
        Rows.push_back(Fields);
    }
    return Rows;
}

// The keys a user would read off the result: keys 0-9 * # (the truth has
// no A-D), '!' kept so that it counts as wrong.
std::string KeysOf(const std::vector<TDigit>& Digits, std::vector<const TDigit*>* Kept = nullptr) {
    std::string Keys;
    // Every other character is dropped. Kept receives pointers into Digits in the same order as
    // Keys, valid only while Digits lives.
    for (const TDigit& D : Digits)
        if ((D.Digit >= '0' && D.Digit <= '9') || D.Digit == '*' || D.Digit == '#' ||
            D.Digit == '!') {
            Keys += D.Digit;
            if (Kept)
                Kept->push_back(&D);
        }
    return Keys;
}

// Doubtful counts the '!' among the kept keys. The confidences are gathered separately for right
// and inserted keys to give the medians.
struct TScore {
    long Right = 0, Inserted = 0, Doubtful = 0;
    std::vector<double> RightConfidence, InsertedConfidence;
};

std::string Cell(const TScore& S, long Keys) {
    char Text[80];
    // 45 right of 50 keys with 2 inserted prints "45 (90.0 %) +2"; no keys prints 0.0 %.
    std::snprintf(Text, sizeof Text, "%ld (%.1f %%) +%ld", S.Right,
                  Keys ? 100.0 * S.Right / static_cast<double>(Keys) : 0.0, S.Inserted);
    return Text;
}

void ScoreRecording(const Samples& S, const std::string& Want, TReception Reception, TScore& Score,
                    std::string& Keys) {
    const std::vector<TDigit> Digits = Decode(S, Reception);
    std::vector<const TDigit*> Kept;
    Keys = KeysOf(Digits, &Kept);
    // Kept and Keys are built together, so Right[I] judges Kept[I].
    const std::vector<bool> Right = Matched(Want, Keys);
    for (size_t I = 0; I < Kept.size(); ++I) {
        const TDigit& D = *Kept[I];
        // Each kept digit is measured again over its reported span with pcStandard and the
        // reception it was decoded with.
        const DigitDetail::TDigitDetail Detail =
            DigitDetail::MeasureDigit(S.data(), static_cast<int>(S.size()), D.Begin, D.End, D.Digit,
                                      D.IsDTMF, pcStandard, Reception, D.Evidence);
        (Right[I] ? Score.RightConfidence : Score.InsertedConfidence).push_back(Detail.Confidence);
        // Score is only added to, so callers pass a fresh TScore for each recording.
        Score.Right += Right[I];
        Score.Inserted += !Right[I];
        Score.Doubtful += D.Digit == '!';
    }
}

void RealRecordings(const std::string& Dir, bool Verbose) {
    // The columns are file, truth and channel. Rows with fewer than three fields are skipped, and
    // every row is a case, with no header row.
    const auto Cases = ReadTable(Dir + "/realrec/cases.tsv");
    if (Cases.empty()) {
        std::printf("realrec: no cases.tsv under %s; skipped\n\n", Dir.c_str());
        return;
    }
    std::printf("Touch-tone keys of real recordings (realrec), tone and pulse analysis on\n");
    std::printf("cells: keys right (share of the truth) +inserted; '!' counts wrong\n\n");
    std::printf("| Recording | Keys | Classic | Wide | SpanDSP |\n|---|---|---|---|---|\n");
    TScore Classic, Wide, SpanDsp;
    long Keys = 0;
    for (const auto& Case : Cases) {
        if (Case.size() < 3)
            continue;
        Samples S;
        // An unreadable recording is skipped before its keys join the total, so shares are over
        // the recordings actually read.
        if (!ReadRecording(Dir + "/realrec/" + Case[0], std::atoi(Case[2].c_str()), S))
            continue;
        const std::string& Want = Case[1];
        Keys += static_cast<long>(Want.size());
        TScore C, W, P;
        std::string ClassicKeys, WideKeys, SpanKeys;
        ScoreRecording(S, Want, rcClassic, C, ClassicKeys);
        ScoreRecording(S, Want, rcWide, W, WideKeys);
#if ORVANE_HAVE_SPANDSP
        // A-D are removed because the truth holds none. SpanDSP is scored only on right and
        // inserted keys, without confidence or '!'.
        SpanKeys = DecodeSpanDsp(S);
        SpanKeys.erase(std::remove_if(SpanKeys.begin(), SpanKeys.end(),
                                      [](char K) { return K >= 'A' && K <= 'D'; }),
                       SpanKeys.end());
        const std::vector<bool> Right = Matched(Want, SpanKeys);
        P.Right = std::count(Right.begin(), Right.end(), true);
        P.Inserted = static_cast<long>(SpanKeys.size()) - P.Right;
#endif
        // ORVANE_HAVE_SPANDSP is used here as a value, so the build must define it, to zero or
        // nonzero. The c_str of each temporary Cell lasts until printf returns.
        std::printf("| %s | %zu | %s | %s | %s |\n", Case[0].c_str(), Want.size(),
                    Cell(C, static_cast<long>(Want.size())).c_str(),
                    Cell(W, static_cast<long>(Want.size())).c_str(),
                    ORVANE_HAVE_SPANDSP ? Cell(P, static_cast<long>(Want.size())).c_str() : "-");
        if (Verbose)
            std::printf("    want %s\n    wide %s\n", Want.c_str(), WideKeys.c_str());
        // Folds this recording's scores into the totals; P's confidence lists stay empty.
        for (auto [To, From] : {std::pair{&Classic, &C}, {&Wide, &W}, {&SpanDsp, &P}}) {
            To->Right += From->Right;
            To->Inserted += From->Inserted;
            To->Doubtful += From->Doubtful;
            To->RightConfidence.insert(To->RightConfidence.end(), From->RightConfidence.begin(),
                                       From->RightConfidence.end());
            To->InsertedConfidence.insert(To->InsertedConfidence.end(),
                                          From->InsertedConfidence.begin(),
                                          From->InsertedConfidence.end());
        }
    }
    std::printf("| all | %ld | %s | %s | %s |\n\n", Keys, Cell(Classic, Keys).c_str(),
                Cell(Wide, Keys).c_str(), ORVANE_HAVE_SPANDSP ? Cell(SpanDsp, Keys).c_str() : "-");
    std::printf("'!' reported: classic %ld, wide %ld\n", Classic.Doubtful, Wide.Doubtful);
    std::printf("Median confidence, right / inserted digits: classic %.2f / %.2f, wide %.2f / "
                "%.2f\n\n",
                Median(Classic.RightConfidence), Median(Classic.InsertedConfidence),
                Median(Wide.RightConfidence), Median(Wide.InsertedConfidence));
}

struct TFalse {
    double Minutes = 0;
    long Tone = 0, Pulse = 0, SpanDsp = 0;
};

// Counts what the receptions report on Samples, where nothing was dialled.
void CountFalse(const Samples& S, TFalse& Classic, TFalse& Wide, const std::string& Name,
                bool Verbose) {
    // Each reception adds the whole length to its own Minutes: 960,000 samples add 2.0 minutes to
    // both Classic and Wide.
    for (auto [Reception, Into] : {std::pair{rcClassic, &Classic}, {rcWide, &Wide}}) {
        std::string Said;
        Into->Minutes += S.size() / 8000.0 / 60.0;
        for (const TDigit& D : Decode(S, Reception)) {
            // '.' reports are skipped. Every other digit, '!' included, counts as tone or pulse by
            // its IsDTMF flag alone and is listed with t or p for --verbose.
            if (D.Digit == '.')
                continue;
            (D.IsDTMF ? Into->Tone : Into->Pulse) += 1;
            Said += D.Digit;
            Said += D.IsDTMF ? 't' : 'p';
            Said += ' ';
        }
#if ORVANE_HAVE_SPANDSP
        // SpanDSP runs once per recording, under the wide entry only, and all its keys count, A-D
        // included.
        if (Reception == rcWide)
            Into->SpanDsp += static_cast<long>(DecodeSpanDsp(S).size());
#endif
        if (Verbose && !Said.empty())
            std::printf("    %s %s: %s\n", Reception == rcWide ? "wide" : "classic", Name.c_str(),
                        Said.c_str());
    }
}

void FalseTable(const std::map<std::string, std::pair<TFalse, TFalse>>& Kinds) {
    std::printf("| Kind | Minutes | Tone keys classic | Tone keys wide | Tone keys SpanDSP | "
                "Pulse digits classic | Pulse digits wide |\n|---|---|---|---|---|---|---|\n");
    TFalse C, W;
    // Minutes come from the classic side, since both sides hold the same total. C.SpanDsp stays
    // unused, because the wide side carries SpanDSP's count.
    for (const auto& [Kind, Pair] : Kinds) {
        const auto& [A, B] = Pair;
        std::printf("| %s | %.1f | %ld | %ld | %s | %ld | %ld |\n", Kind.c_str(), A.Minutes, A.Tone,
                    B.Tone, ORVANE_HAVE_SPANDSP ? std::to_string(B.SpanDsp).c_str() : "-", A.Pulse,
                    B.Pulse);
        C.Minutes += A.Minutes;
        C.Tone += A.Tone;
        C.Pulse += A.Pulse;
        W.Tone += B.Tone;
        W.Pulse += B.Pulse;
        W.SpanDsp += B.SpanDsp;
    }
    std::printf("| all | %.1f | %ld | %ld | %s | %ld | %ld |\n\n", C.Minutes, C.Tone, W.Tone,
                ORVANE_HAVE_SPANDSP ? std::to_string(W.SpanDsp).c_str() : "-", C.Pulse, W.Pulse);
}

void TalkOff(const std::string& Dir, bool Verbose) {
    const auto Files = ReadTable(Dir + "/talkoff/files.tsv");
    // The first row is taken as a header, so fewer than two rows means no files. The columns used
    // are the file and, third, its kind, and channel 0 is read.
    if (Files.size() < 2) {
        std::printf("talkoff: no files.tsv under %s; skipped\n\n", Dir.c_str());
        return;
    }
    std::printf("False digits on real speech, music and noise without dialling (talkoff)\n\n");
    std::map<std::string, std::pair<TFalse, TFalse>> Kinds;
    for (size_t I = 1; I < Files.size(); ++I) {
        const auto& F = Files[I];
        if (F.size() < 3)
            continue;
        Samples S;
        if (!ReadRecording(Dir + "/talkoff/" + F[0], 0, S))
            continue;
        // Kinds[F[2]] makes an entry on a kind's first file, and the map prints kinds in name
        // order.
        auto& [Classic, Wide] = Kinds[F[2]];
        CountFalse(S, Classic, Wide, F[0], Verbose);
    }
    FalseTable(Kinds);
}

// A text of about two minutes, read by espeak-ng in eight voices.
void SyntheticSpeech(bool Verbose) {
    // system returns 0 only when the shell finds espeak-ng on the path.
    if (std::system("command -v espeak-ng > /dev/null 2>&1") != 0) {
        std::printf("espeak-ng speech: espeak-ng is not installed; skipped\n\n");
        return;
    }
    const char* Text =
        "The telephone exchange at the end of the valley was built in nineteen fifty four, "
        "and for thirty years every call from the farms passed through its racks. "
        "Operators remember the sound of the selectors stepping, the hum of the batteries, "
        "and the voices of people asking for numbers they had known all their lives. "
        "When the new digital switch arrived, the old equipment was sold for scrap, "
        "but a few engineers kept recordings of the lines: dial pulses, ringing tones, "
        "and conversations about the weather, the harvest and the price of feed. "
        "Listening to them today, one hears how patient everybody was. "
        "A call to the city took minutes to set up, and nobody minded waiting. "
        "Seven, eight, nine; one, two, three; the numbers were read aloud twice to be sure. "
        "Please hold the line, said the operator, I am trying to connect you now. "
        "The archive holds more than four hundred hours of such tapes, "
        "and volunteers are slowly turning them into files that anyone may hear. "
        "Each tape is cleaned, measured and labelled with the date, the place and the people "
        "who spoke on it, so that historians of the countryside can find what they need. "
        "Some of the voices belong to children who are grandparents now; "
        "some of the farms have gone, and only the recordings remain.";
    const char* Voices[] = {"en", "en-us", "en-gb-x-rp", "de", "fr", "es", "it", "pt"};
    const fs::path Folder = fs::temp_directory_path() / "orvane-bench-espeak";
    fs::create_directories(Folder);
    TFalse Classic, Wide;
    for (const char* Voice : Voices) {
        // Eight voices at pitches 30 and 70 give sixteen renderings.
        for (int Pitch : {30, 70}) {
            const fs::path Wav =
                Folder / (std::string(Voice) + "-" + std::to_string(Pitch) + ".wav");
            // The text goes inside double quotes on the shell line, so it must hold no double
            // quote, backtick or dollar sign.
            const std::string Command = std::string("espeak-ng -v ") + Voice + " -p " +
                                        std::to_string(Pitch) + " -w '" + Wav.string() + "' \"" +
                                        Text + "\" > /dev/null 2>&1";
            Samples S;
            // A rendering that fails or cannot be read is skipped silently and adds no minutes.
            if (std::system(Command.c_str()) != 0 || !ReadRecording(Wav.string(), 0, S))
                continue;
            CountFalse(S, Classic, Wide, Wav.filename().string(), Verbose);
        }
    }
    fs::remove_all(Folder);
    std::printf("False digits on espeak-ng speech (8 voices, 2 pitches each)\n\n");
    FalseTable({{"espeak-ng", {Classic, Wide}}});
}

} // namespace

int main(int argc, char** argv) {
    // Only --dir with a following value and --verbose are recognised; anything else is ignored.
    std::string Dir = ORVANE_REALDATA_DIR;
    bool Verbose = false;
    for (int I = 1; I < argc; ++I) {
        const std::string Arg = argv[I];
        if (Arg == "--dir" && I + 1 < argc)
            Dir = argv[++I];
        else if (Arg == "--verbose")
            Verbose = true;
    }
    // A missing directory ends the run before SyntheticSpeech, which needs no recordings but is
    // skipped too.
    if (!fs::is_directory(Dir)) {
        std::printf("bench_real_data: no real recordings at %s; nothing to measure\n", Dir.c_str());
        return 0;
    }
    // Sections run in this order, each printing its own tables. A section whose table file is
    // missing reports itself skipped.
    RealRecordings(Dir, Verbose);
    TalkOff(Dir, Verbose);
    SyntheticSpeech(Verbose);
    return 0;
}
