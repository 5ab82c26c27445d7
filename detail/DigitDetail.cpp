// How a digit is measured.
//
// Tone: the search region is the detector's span widened by a tone window
// on each side. Each 10 ms block gets the Goertzel power at the key's two
// nominal frequencies; the digit is the run of blocks around the strongest
// one that hold at least a quarter of its power (half its amplitude), and
// its edges are interpolated within the edge blocks by their amplitude. In
// the middle of that run (one block in from each edge) the frequencies are
// found by a fine scan of a Hann-windowed transform (1 Hz steps within 4 %
// of the nominal, then a parabola through the peak), and both sines are
// fitted together by least squares: their amplitudes give the levels, what
// the fit leaves over gives the noise.
//
// Pulse: clicks are sharp steps, so they stand out in the first difference
// of the samples. Peaks of its magnitude at least 20 ms apart and above a
// fifth of the strongest are clicks; the loud ones (over 60 % of the
// strongest) are the breaks, the quieter ones between them the makes. The
// click level is the peak sample within 2 ms after each break.
#include "DigitDetail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace DigitDetail {

namespace {

constexpr double TwoPi = 6.283185307179586;
constexpr double FullScale = 32768.0;
constexpr int ToneMargin = 512;        // samples searched beyond the span
constexpr double FrequencySpan = 0.04; // searched around the nominal
constexpr double MaxSnrDb = 99.0;
constexpr int ClickSpacing = 160;  // 20 ms between two clicks
constexpr int ClickReach = 16;     // 2 ms: where a click's peak lies
constexpr int PulseLeadIn = 240;   // the span starts at a click's peak
constexpr int MakeReach = 700;     // farthest make after its break, 87.5 ms
constexpr double ClickShare = 0.2; // of the strongest step
constexpr double BreakShare = 0.6;

double Dbfs(double Amplitude) {
    return Amplitude > 0 ? 20.0 * std::log10(Amplitude / FullScale) : -200.0;
}

double Clamp01(double Value) {
    return std::clamp(Value, 0.0, 1.0);
}

double GoertzelPower(const short* X, int Length, double Hz) {
    const double Coefficient = 2.0 * std::cos(TwoPi * Hz / SampleRate);
    double S1 = 0, S2 = 0;
    for (int N = 0; N < Length; ++N) {
        double S0 = X[N] + Coefficient * S1 - S2;
        S2 = S1;
        S1 = S0;
    }
    return S1 * S1 + S2 * S2 - Coefficient * S1 * S2;
}

// Magnitude at Hz of the transform of X weighted by Window.
double WindowedMagnitude(const short* X, const std::vector<double>& Window, double Hz) {
    // A phasor turned by multiplication: no sine per sample.
    const std::complex<double> Turn = std::polar(1.0, -TwoPi * Hz / SampleRate);
    std::complex<double> Phasor = 1, Sum = 0;
    for (size_t N = 0; N < Window.size(); ++N) {
        Sum += Window[N] * X[N] * Phasor;
        Phasor *= Turn;
    }
    return std::abs(Sum);
}

double PeakFrequency(const short* X, int Length, double Nominal) {
    std::vector<double> Window(Length);
    for (int N = 0; N < Length; ++N)
        Window[N] = 0.5 - 0.5 * std::cos(TwoPi * N / (Length - 1));
    const int From = static_cast<int>(std::floor(Nominal * (1 - FrequencySpan)));
    const int To = static_cast<int>(std::ceil(Nominal * (1 + FrequencySpan)));
    double Best = -1;
    int BestHz = From;
    std::vector<double> Magnitudes;
    for (int Hz = From; Hz <= To; ++Hz) {
        double M = WindowedMagnitude(X, Window, Hz);
        Magnitudes.push_back(M);
        if (M > Best) {
            Best = M;
            BestHz = Hz;
        }
    }
    const int I = BestHz - From;
    if (I <= 0 || I + 1 >= static_cast<int>(Magnitudes.size()))
        return BestHz;
    const double A = std::log(Magnitudes[I - 1] + 1e-9), B = std::log(Magnitudes[I] + 1e-9),
                 C = std::log(Magnitudes[I + 1] + 1e-9);
    const double Denominator = A - 2 * B + C;
    const double Offset = Denominator < 0 ? 0.5 * (A - C) / Denominator : 0.0;
    return BestHz + std::clamp(Offset, -0.5, 0.5);
}

// Least-squares fit of sines at the given frequencies: amplitude of each,
// and the power the fit leaves over (mean square).
void FitSines(const short* X, int Length, const std::vector<double>& Hz,
              std::vector<double>& Amplitudes, double& ResidualPower, double& TotalPower) {
    const int K = 2 * static_cast<int>(Hz.size());
    std::array<std::array<double, 5>, 4> M{}; // normal equations, K <= 4
    double Energy = 0;
    for (int N = 0; N < Length; ++N) {
        double Basis[4];
        for (size_t F = 0; F < Hz.size(); ++F) {
            double Phase = TwoPi * Hz[F] * N / SampleRate;
            Basis[2 * F] = std::cos(Phase);
            Basis[2 * F + 1] = std::sin(Phase);
        }
        for (int R = 0; R < K; ++R) {
            for (int C = 0; C < K; ++C)
                M[R][C] += Basis[R] * Basis[C];
            M[R][K] += Basis[R] * X[N];
        }
        Energy += static_cast<double>(X[N]) * X[N];
    }
    std::array<double, 4> Rhs{};
    for (int R = 0; R < K; ++R)
        Rhs[R] = M[R][K];
    // Gaussian elimination with partial pivoting.
    for (int Col = 0; Col < K; ++Col) {
        int Pivot = Col;
        for (int R = Col + 1; R < K; ++R)
            if (std::fabs(M[R][Col]) > std::fabs(M[Pivot][Col]))
                Pivot = R;
        std::swap(M[Col], M[Pivot]);
        if (std::fabs(M[Col][Col]) < 1e-12)
            continue;
        for (int R = 0; R < K; ++R) {
            if (R == Col)
                continue;
            double Factor = M[R][Col] / M[Col][Col];
            for (int C = Col; C <= K; ++C)
                M[R][C] -= Factor * M[Col][C];
        }
    }
    std::array<double, 4> Coefficients{};
    for (int R = 0; R < K; ++R)
        Coefficients[R] = std::fabs(M[R][R]) < 1e-12 ? 0.0 : M[R][K] / M[R][R];
    double Explained = 0;
    for (int R = 0; R < K; ++R)
        Explained += Coefficients[R] * Rhs[R];
    Amplitudes.clear();
    for (size_t F = 0; F < Hz.size(); ++F)
        Amplitudes.push_back(std::hypot(Coefficients[2 * F], Coefficients[2 * F + 1]));
    TotalPower = Energy / Length;
    ResidualPower = std::max(0.0, Energy - Explained) / Length;
}

void MeasureTone(const short* Samples, int Count, int Begin, int End, char Digit,
                 const TReceptionLimits& Limits, TDigitDetail& D) {
    double LowHz = 0, HighHz = 0;
    if (Digit == '.') {
        LowHz = 425.0;
    } else if (!KeyFrequencies(Digit, LowHz, HighHz)) {
        return;
    }
    const int From = std::max(0, Begin - ToneMargin);
    const int To = std::min(Count, End + ToneMargin);
    const int Blocks = (To - From) / AnalysisBlock;
    if (Blocks < 1)
        return;
    std::vector<double> Power(Blocks);
    for (int B = 0; B < Blocks; ++B) {
        const short* X = Samples + From + B * AnalysisBlock;
        Power[B] = GoertzelPower(X, AnalysisBlock, LowHz) +
                   (HighHz > 0 ? GoertzelPower(X, AnalysisBlock, HighHz) : 0.0);
    }
    // The strongest block within the detector's span, then its run.
    int Strongest = -1;
    for (int B = 0; B < Blocks; ++B) {
        const int At = From + B * AnalysisBlock;
        if (At + AnalysisBlock > Begin && At < End &&
            (Strongest < 0 || Power[B] > Power[Strongest]))
            Strongest = B;
    }
    if (Strongest < 0 || Power[Strongest] <= 0)
        return;
    const double Peak = Power[Strongest];
    int First = Strongest, Last = Strongest;
    while (First > 0 && Power[First - 1] >= Peak / 4)
        --First;
    while (Last + 1 < Blocks && Power[Last + 1] >= Peak / 4)
        ++Last;
    // The edge blocks hold the tone in proportion to their amplitude.
    auto Share = [&](int B) { return std::min(1.0, std::sqrt(Power[B] / Peak)); };
    const double Start = From + (First + 1) * AnalysisBlock - Share(First) * AnalysisBlock;
    const double Stop = From + Last * AnalysisBlock + Share(Last) * AnalysisBlock;
    D.StartSample = static_cast<int>(std::lround(Start));
    D.EndSample = static_cast<int>(std::lround(Stop));

    // The middle of the tone, away from its edges.
    int MidBegin = D.StartSample + AnalysisBlock / 2, MidEnd = D.EndSample - AnalysisBlock / 2;
    if (MidEnd - MidBegin < 2 * AnalysisBlock) {
        MidBegin = D.StartSample;
        MidEnd = D.EndSample;
    }
    MidBegin = std::clamp(MidBegin, 0, Count);
    MidEnd = std::clamp(MidEnd, MidBegin, Count);
    const int Length = MidEnd - MidBegin;
    if (Length < AnalysisBlock)
        return;
    const short* X = Samples + MidBegin;
    std::vector<double> Hz{PeakFrequency(X, Length, LowHz)};
    if (HighHz > 0)
        Hz.push_back(PeakFrequency(X, Length, HighHz));
    std::vector<double> Amplitudes;
    double Residual = 0, Total = 0;
    FitSines(X, Length, Hz, Amplitudes, Residual, Total);
    D.Measured = true;
    D.LowHz = Hz[0];
    D.LowDbfs = Dbfs(Amplitudes[0]);
    double SignalPower = Amplitudes[0] * Amplitudes[0] / 2;
    if (Hz.size() > 1) {
        D.HighHz = Hz[1];
        D.HighDbfs = Dbfs(Amplitudes[1]);
        D.TwistDb = D.HighDbfs - D.LowDbfs;
        SignalPower += Amplitudes[1] * Amplitudes[1] / 2;
    }
    D.SnrDb = Residual > SignalPower * std::pow(10.0, -MaxSnrDb / 10)
                  ? 10.0 * std::log10(SignalPower / Residual)
                  : MaxSnrDb;
    const double Weaker = Hz.size() > 1 ? std::min(D.LowDbfs, D.HighDbfs) : D.LowDbfs;
    D.Confidence = Clamp01(std::min((Weaker - Limits.ToneFloorDbfs) / Limits.ToneScaleDb,
                                    (D.SnrDb - Limits.ToneDominanceDb) / 10.0));
}

void MeasurePulse(const short* Samples, int Count, int Begin, int End, char Digit, TPulseCode Code,
                  const TReceptionLimits& Limits, TDigitDetail& D) {
    const int From = std::clamp(Begin - PulseLeadIn, 1, Count);
    // The detector's span may end at the last break: its make lies beyond.
    const int To = std::clamp(End + MakeReach, From, Count);
    // Peaks of the first difference, the strongest within each 20 ms.
    struct TStep {
        int At;
        int Size;
    };
    std::vector<TStep> Steps;
    int Strongest = 0;
    for (int N = From; N < std::min(To, End + ClickReach); ++N)
        Strongest = std::max(Strongest, std::abs(static_cast<int>(Samples[N]) - Samples[N - 1]));
    if (Strongest == 0)
        return;
    for (int N = From; N < To; ++N) {
        int Size = std::abs(static_cast<int>(Samples[N]) - Samples[N - 1]);
        if (Size < ClickShare * Strongest)
            continue;
        if (!Steps.empty() && N - Steps.back().At < ClickSpacing) {
            if (Size > Steps.back().Size)
                Steps.back() = {N, Size};
            continue;
        }
        Steps.push_back({N, Size});
    }
    for (const TStep& S : Steps)
        if (S.Size >= BreakShare * Strongest && S.At < End + ClickReach)
            D.BreakClicks.push_back(S.At);
    if (D.BreakClicks.empty())
        return;
    // Each break's make: the first quieter click before the next break, or
    // within a period (700 samples for a lone pulse) after the last one.
    const int Reach = D.BreakClicks.size() > 1 ? (D.BreakClicks.back() - D.BreakClicks.front()) /
                                                     static_cast<int>(D.BreakClicks.size() - 1)
                                               : MakeReach;
    for (size_t K = 0; K < D.BreakClicks.size(); ++K) {
        const int After = D.BreakClicks[K];
        const int Before = K + 1 < D.BreakClicks.size() ? D.BreakClicks[K + 1] : After + Reach;
        for (const TStep& S : Steps)
            if (S.Size < BreakShare * Strongest && S.At > After && S.At < Before) {
                D.MakeClicks.push_back(S.At);
                break;
            }
    }
    D.Measured = true;
    D.PulseCount = static_cast<int>(D.BreakClicks.size());
    double Level = 0;
    for (int At : D.BreakClicks) {
        int PeakSample = 0;
        for (int N = At; N < std::min(Count, At + ClickReach); ++N)
            PeakSample = std::max(PeakSample, std::abs(static_cast<int>(Samples[N])));
        Level += PeakSample;
    }
    D.ClickDbfs = Dbfs(Level / D.PulseCount);
    D.StartSample = D.BreakClicks.front();
    D.EndSample = (D.MakeClicks.empty() ? D.BreakClicks.back()
                                        : std::max(D.BreakClicks.back(), D.MakeClicks.back())) +
                  1;
    double Period = 0;
    if (D.PulseCount > 1) {
        Period =
            static_cast<double>(D.BreakClicks.back() - D.BreakClicks.front()) / (D.PulseCount - 1);
        D.PulsesPerSecond = SampleRate / Period;
    }
    if (Period > 0 && !D.MakeClicks.empty()) {
        double Sum = 0;
        int Pairs = 0;
        for (int Make : D.MakeClicks) {
            auto Next = std::upper_bound(D.BreakClicks.begin(), D.BreakClicks.end(), Make);
            if (Next == D.BreakClicks.begin())
                continue;
            Sum += Make - *(Next - 1);
            ++Pairs;
        }
        if (Pairs > 0)
            D.BreakRatio = Sum / Pairs / Period;
    }
    const double ClickMargin = (D.ClickDbfs - Limits.ClickFloorDbfs) / 6.0;
    const double RateMargin = D.PulseCount > 1
                                  ? std::min(D.PulsesPerSecond - Limits.SlowestRatePps,
                                             Limits.FastestRatePps - D.PulsesPerSecond) /
                                        0.5
                                  : 0.5;
    double Confidence = Clamp01(std::min(ClickMargin, RateMargin));
    if (D.PulseCount != PulsesOf(Digit, Code))
        Confidence /= 2;
    D.Confidence = Confidence;
}

} // namespace

bool KeyFrequencies(char Key, double& LowHz, double& HighHz) {
    static const char Keys[] = "123A456B789C*0#D";
    static const double Rows[] = {697, 770, 852, 941};
    static const double Columns[] = {1209, 1336, 1477, 1633};
    for (int I = 0; I < 16; ++I)
        if (Keys[I] == Key) {
            LowHz = Rows[I / 4];
            HighHz = Columns[I % 4];
            return true;
        }
    return false;
}

int PulsesOf(char Digit, TPulseCode Code) {
    if (Digit == '!')
        return 1;
    if (Digit < '0' || Digit > '9')
        return 0;
    for (int Pulses = 1; Pulses <= 10; ++Pulses)
        if (TDigitDetector::PulseDigitOf(Pulses, Code) == Digit)
            return Pulses;
    return 0;
}

const TReceptionLimits& LimitsOf(TReception Reception) {
    return Reception == rcWide ? WideLimits : ClassicLimits;
}

TDigitDetail MeasureDigit(const short* Samples, int Count, int Begin, int End, char Digit,
                          bool IsTone, TPulseCode Code, TReception Reception, double Evidence) {
    TDigitDetail D;
    D.IsTone = IsTone;
    Begin = std::clamp(Begin, 0, std::max(0, Count));
    End = std::clamp(End, Begin, std::max(0, Count));
    D.StartSample = Begin;
    D.EndSample = End;
    if (Samples && Count > 1) {
        TDigitDetail Measuring = D;
        const TReceptionLimits& Limits = LimitsOf(Reception);
        if (IsTone)
            MeasureTone(Samples, Count, Begin, End, Digit, Limits, Measuring);
        else
            MeasurePulse(Samples, Count, Begin, End, Digit, Code, Limits, Measuring);
        if (Measuring.Measured)
            D = Measuring;
    }
    D.Confidence = std::min(D.Confidence, std::clamp(Evidence, 0.0, 1.0));
    D.StartMs = D.StartSample * 1000.0 / SampleRate;
    D.EndMs = D.EndSample * 1000.0 / SampleRate;
    return D;
}

} // namespace DigitDetail
