// Touch-tone (DTMF) recognition in the classic reception.
//
// How it works. A 512-sample window (64 ms) slides over the stretch in steps
// of 256 samples. Each window's samples, as fractions of full scale, go
// through a 512-point radix-2 FFT (no taper), and its power spectrum is read in the
// 256 bins below half the sample rate, 15.625 Hz each. The threshold is ten
// times the mean bin power, at least 300 (so that silence and faint noise
// hold no peak), and a peak is a run of bins over it, counted at its
// strongest bin; at most ten peaks are counted. A window with one to three
// peaks whose two strongest lie the lower in a row band and the higher in a
// column band is that key (each band 4 bins around 697, 770, 852, 941 and
// 1209, 1336, 1477 Hz; the 1633 Hz column is no key here); a window with
// one peak at 406 to 437 Hz is '.', a tone that is no key; anything else is
// blank. A digit stands when two consecutive windows agree, and is reported
// once the windows stop agreeing: its run is [first window, first different
// window). A digit still sounding where the stretch ends is left for the
// next call, which sees more of it.
//
// The transform and the classification are the detector's behaviour as
// tuned: the constant pi, the twiddle recurrence and every threshold are
// kept exactly. The tone windows' transform runs from tables built at
// construction, with each butterfly's complex product formed both parts at
// once, giving the plain transform's values to the bit.
#include "DigitDetector.h"

#include "DetectorInternals.h"
#include "VectorPaths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Digitdetector::Internal::MinToneStretch;

// The real and imaginary parts of a complex value, side by side.
using TComplexLanes = double __attribute__((vector_size(2 * sizeof(double))));

constexpr double Pi = 3.14159265358979;
constexpr int ToneWindowStep = 256; // samples, half a window
constexpr int ToneBins = 256;       // below half the sample rate
constexpr double ThresholdOverMean = 10.0;
constexpr double ThresholdFloor = 300.0; // bin power, full scale = 1
constexpr int MaxCountedPeaks = 10;
constexpr int MaxKeyPeaks = 3;        // more peaks in a window: no key
constexpr double FullScale = 32768.0; // raw sample units

} // namespace

// The transform of the tone windows, prepared once: the pairs the bit
// reversal swaps, and each level's twiddles by the same recurrence
// u := u * w that the plain transform runs, so the values are identical.
void TDigitDetector::BuildToneTables() {
    const int N = ToneWindow;
    FSwapPairCount = 0;
    int J = 1;
    for (int I = 1; I <= N - 1; ++I) {
        if (I < J) {
            FSwapPairs[2 * FSwapPairCount] = I;
            FSwapPairs[2 * FSwapPairCount + 1] = J;
            ++FSwapPairCount;
        }
        int K = N / 2;
        while (K < J) {
            J -= K;
            K /= 2;
        }
        J += K;
    }
    std::complex<double>* Twiddle = FTwiddles;
    for (int L = 1; L <= ToneOrder; ++L) {
        const int Half = 1 << (L - 1);
        std::complex<double> U(1.0, 0.0);
        const std::complex<double> W(std::cos(Pi / Half), -std::sin(Pi / Half));
        for (int Jj = 0; Jj < Half; ++Jj) {
            Twiddle[Jj] = U;
            U = U * W;
        }
        Twiddle += Half;
    }
    // Two planes of lanes, so that consecutive twiddles load as one vector:
    // (ur, ur) of every twiddle, then (-ui, ui) of every twiddle.
    double* Real = FTwiddleLanes;
    double* Imaginary = FTwiddleLanes + 2 * ToneWindow;
    for (int K = 0; K < ToneWindow - 1; ++K) {
        Real[2 * K] = FTwiddles[K].real();
        Real[2 * K + 1] = FTwiddles[K].real();
        Imaginary[2 * K] = -FTwiddles[K].imag();
        Imaginary[2 * K + 1] = FTwiddles[K].imag();
    }
    // Where the bit reversal puts each sample of a window.
    for (int I = 0; I < N; ++I)
        FBitReversed[I] = I;
    for (int K = 0; K < FSwapPairCount; ++K)
        std::swap(FBitReversed[FSwapPairs[2 * K] - 1], FBitReversed[FSwapPairs[2 * K + 1] - 1]);
}

namespace {

// The butterflies of one level of the tone windows' transform, Lanes
// complex values (real, imaginary side by side) per vector: with b the
// bottom value and twiddle u, t = b * (ur, ur) + (bi, br) * (-ui, ui), that
// is (br*ur - bi*ui, bi*ur + br*ui), the complex product to the bit (x + -y
// is x - y, and sums commute); bottom := a - t, top := a + t. Each lane
// performs exactly the operations of the one-butterfly loop, so the width
// changes the speed only.
// Vectors of one, two and four complex values (a vector size that depends on
// a template argument would be lost on an alias).
template <int Lanes> struct TLanesOf;
template <> struct TLanesOf<1> {
    using Type = double __attribute__((vector_size(2 * sizeof(double))));
};
template <> struct TLanesOf<2> {
    using Type = double __attribute__((vector_size(4 * sizeof(double))));
};
template <> struct TLanesOf<4> {
    using Type = double __attribute__((vector_size(8 * sizeof(double))));
};

// (re, im) pairs swapped to (im, re), each lane moved whole.
template <class TLanes>
__attribute__((always_inline)) inline void SwapParts(const TLanes& In, TLanes& Out) {
    if constexpr (sizeof(TLanes) == 2 * sizeof(double))
        Out = __builtin_shufflevector(In, In, 1, 0);
    else if constexpr (sizeof(TLanes) == 4 * sizeof(double))
        Out = __builtin_shufflevector(In, In, 1, 0, 3, 2);
    else
        Out = __builtin_shufflevector(In, In, 1, 0, 3, 2, 5, 4, 7, 6);
}

template <int Lanes>
__attribute__((always_inline)) inline void
ButterflyLevel(double* Data, int Points, int Half, const double* Real, const double* Imaginary) {
    using TLanes = typename TLanesOf<Lanes>::Type;
    for (int Block = 0; Block < Points; Block += 2 * Half) {
        double* Top = Data + 2 * Block;
        double* Bottom = Top + 2 * Half;
        for (int Jj = 0; Jj < Half; Jj += Lanes) {
            TLanes Re, Im, B, A;
            std::memcpy(&Re, Real + 2 * Jj, sizeof Re);
            std::memcpy(&Im, Imaginary + 2 * Jj, sizeof Im);
            std::memcpy(&B, Bottom + 2 * Jj, sizeof B);
            std::memcpy(&A, Top + 2 * Jj, sizeof A);
            TLanes Swapped;
            SwapParts(B, Swapped);
            const TLanes T = B * Re + Swapped * Im;
            const TLanes Difference = A - T, Sum = A + T;
            std::memcpy(Bottom + 2 * Jj, &Difference, sizeof Difference);
            std::memcpy(Top + 2 * Jj, &Sum, sizeof Sum);
        }
    }
}

// Every level of a transform whose input already stands in bit-reversed
// order; Data holds Points complex values as doubles, 0-based. Levels of
// MaxLanes or more butterflies per block take MaxLanes at once (or two).
template <int MaxLanes>
__attribute__((always_inline)) inline void
ButterflyLevelsOf(double* Data, int Order, const double* Real, const double* Imaginary,
                  const short* Window, const int* Reversed) {
    const int Points = 1 << Order;
    int L = 1;
    if (Window && (MaxLanes < 2 || Order < 2)) {
        for (int N = 0; N < Points; ++N) {
            Data[2 * Reversed[N]] = Window[N] / FullScale;
            Data[2 * Reversed[N] + 1] = 0.0;
        }
        Window = nullptr;
    }
    if constexpr (MaxLanes >= 2) {
        if (Order >= 2) {
            // The first two levels together, four values at a time, kept in
            // registers between them: level one pairs (c0, c1) and (c2, c3) with
            // the twiddle of its one butterfly, level two (c0, c2) and (c1, c3)
            // with its two. The same products, sums and differences as the
            // levels one by one, two butterflies per vector.
            using THalf = TLanesOf<2>::Type;
            THalf Re1, Im1, Re2, Im2;
            const double Once[4] = {Real[0], Real[1], Real[0], Real[1]};
            const double OnceIm[4] = {Imaginary[0], Imaginary[1], Imaginary[0], Imaginary[1]};
            std::memcpy(&Re1, Once, sizeof Re1);
            std::memcpy(&Im1, OnceIm, sizeof Im1);
            std::memcpy(&Re2, Real + 2, sizeof Re2);
            std::memcpy(&Im2, Imaginary + 2, sizeof Im2);
            for (int Block = 0; Block < Points; Block += 4) {
                double* At = Data + 2 * Block;
                THalf A1, B1; // (c0, c2), (c1, c3)
                if (Window) {
                    // A window's samples straight from the recording: c0 to
                    // c3 of the block are the samples the bit reversal puts
                    // there, as fractions of full scale, imaginary part 0.
                    const int R = Reversed[Block];
                    A1 = THalf{Window[R] / FullScale, 0.0, Window[R + Points / 4] / FullScale, 0.0};
                    B1 = THalf{Window[R + Points / 2] / FullScale, 0.0,
                               Window[R + 3 * Points / 4] / FullScale, 0.0};
                } else {
                    THalf Low, High; // (c0, c1), (c2, c3)
                    std::memcpy(&Low, At, sizeof Low);
                    std::memcpy(&High, At + 4, sizeof High);
                    A1 = __builtin_shufflevector(Low, High, 0, 1, 4, 5);
                    B1 = __builtin_shufflevector(Low, High, 2, 3, 6, 7);
                }
                THalf Swapped1;
                SwapParts(B1, Swapped1);
                const THalf T1 = B1 * Re1 + Swapped1 * Im1;
                const THalf Sum1 = A1 + T1, Difference1 = A1 - T1; // (c0, c2), (c1, c3)
                const THalf A2 = __builtin_shufflevector(Sum1, Difference1, 0, 1, 4, 5); // c0, c1
                const THalf B2 = __builtin_shufflevector(Sum1, Difference1, 2, 3, 6, 7); // c2, c3
                THalf Swapped2;
                SwapParts(B2, Swapped2);
                const THalf T2 = B2 * Re2 + Swapped2 * Im2;
                const THalf Sum2 = A2 + T2, Difference2 = A2 - T2;
                std::memcpy(At, &Sum2, sizeof Sum2);
                std::memcpy(At + 4, &Difference2, sizeof Difference2);
            }
            Real += 2 * 3;
            Imaginary += 2 * 3;
            L = 3;
        }
    }
    for (; L <= Order; ++L) {
        const int Half = 1 << (L - 1);
        if constexpr (MaxLanes >= 4) {
            if (Half >= 4) {
                ButterflyLevel<4>(Data, Points, Half, Real, Imaginary);
                Real += 2 * Half;
                Imaginary += 2 * Half;
                continue;
            }
        }
        if constexpr (MaxLanes >= 2) {
            if (Half >= 2) {
                ButterflyLevel<2>(Data, Points, Half, Real, Imaginary);
                Real += 2 * Half;
                Imaginary += 2 * Half;
                continue;
            }
        }
        ButterflyLevel<1>(Data, Points, Half, Real, Imaginary);
        Real += 2 * Half;
        Imaginary += 2 * Half;
    }
}

// The widest form the processor runs well: four complex values a vector with
// AVX-512, two with AVX2 (where a vector of four would be split and spilled),
// one otherwise. Every form performs the same operations on each value.
using TButterflyLevels = void (*)(double*, int, const double*, const double*, const short*,
                                  const int*);

void ButterflyLevelsBaseline(double* Data, int Order, const double* Real, const double* Imaginary,
                             const short* Window, const int* Reversed) {
    ButterflyLevelsOf<1>(Data, Order, Real, Imaginary, Window, Reversed);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void ButterflyLevelsAvx2(double* Data, int Order,
                                                         const double* Real,
                                                         const double* Imaginary,
                                                         const short* Window, const int* Reversed) {
    ButterflyLevelsOf<2>(Data, Order, Real, Imaginary, Window, Reversed);
}

__attribute__((target("arch=x86-64-v4"))) void
ButterflyLevelsAvx512(double* Data, int Order, const double* Real, const double* Imaginary,
                      const short* Window, const int* Reversed) {
    ButterflyLevelsOf<4>(Data, Order, Real, Imaginary, Window, Reversed);
}
#endif

TButterflyLevels ChooseButterflyLevels() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
        return ButterflyLevelsAvx512;
    if (__builtin_cpu_supports("avx2"))
        return ButterflyLevelsAvx2;
#endif
    return ButterflyLevelsBaseline;
}

// The transform's levels over Data, already in bit-reversed order; or, with
// Window, over the window's samples, which it places itself.
void ButterflyLevels(double* Data, int Order, const double* Real, const double* Imaginary,
                     const short* Window = nullptr, const int* Reversed = nullptr) {
    static const TButterflyLevels Chosen = ChooseButterflyLevels();
    Chosen(Data, Order, Real, Imaginary, Window, Reversed);
}

} // namespace

// In-place radix-2 decimation-in-time transform of Data[1..N], N = 2^Order;
// forward, unscaled. Twiddles advance by the recurrence u := u * w.
//
// The tone windows' order runs from the tables built at construction, with
// the complex product formed as the compiler forms it for finite values
// (re = ar*br - ai*bi, im = ar*bi + ai*br), both parts at once, and no
// contraction: the same operations on the same values, without the library's
// NaN recovery, and with the butterflies of a level taken block by block
// (they are independent).
void TDigitDetector::fft(std::complex<double>* Data, int Order) {
    if (Order < 0 || Order > MaxFftOrder)
        return;
    const int N = 1 << Order;
    if (Order == ToneOrder && !FScalar) {
        for (int K = 0; K < FSwapPairCount; ++K)
            std::swap(Data[FSwapPairs[2 * K]], Data[FSwapPairs[2 * K + 1]]);
        ButterflyLevels(reinterpret_cast<double*>(Data + 1), Order, FTwiddleLanes,
                        FTwiddleLanes + 2 * ToneWindow);
        return;
    }
    if (Order == ToneOrder) {
        for (int K = 0; K < FSwapPairCount; ++K)
            std::swap(Data[FSwapPairs[2 * K]], Data[FSwapPairs[2 * K + 1]]);
        // Each twiddle as two lanes (ur, ur) and (-ui, ui): with b = (br, bi),
        // b * (ur, ur) + (bi, br) * (-ui, ui) is (br*ur - bi*ui, bi*ur + br*ui),
        // the product to the bit (x + -y is x - y, and sums commute).
        const double* TwiddleReal = FTwiddleLanes;
        const double* TwiddleImaginary = FTwiddleLanes + 2 * ToneWindow;
        for (int L = 1; L <= Order; ++L) {
            const int Span = 1 << L;
            const int Half = Span / 2;
            for (int Block = 1; Block <= N; Block += Span) {
                std::complex<double>* Top = Data + Block;
                std::complex<double>* Bottom = Top + Half;
                for (int Jj = 0; Jj < Half; ++Jj) {
                    TComplexLanes Real, Imaginary, B, A;
                    std::memcpy(&Real, TwiddleReal + 2 * Jj, sizeof Real);
                    std::memcpy(&Imaginary, TwiddleImaginary + 2 * Jj, sizeof Imaginary);
                    std::memcpy(&B, Bottom + Jj, sizeof B);
                    std::memcpy(&A, Top + Jj, sizeof A);
                    const TComplexLanes Swapped = {B[1], B[0]};
                    const TComplexLanes T = B * Real + Swapped * Imaginary;
                    const TComplexLanes Difference = A - T, Sum = A + T;
                    std::memcpy(static_cast<void*>(Bottom + Jj), &Difference, sizeof Difference);
                    std::memcpy(static_cast<void*>(Top + Jj), &Sum, sizeof Sum);
                }
            }
            TwiddleReal += 2 * Half;
            TwiddleImaginary += 2 * Half;
        }
        return;
    }
    int J = 1;
    for (int I = 1; I <= N - 1; ++I) {
        if (I < J)
            std::swap(Data[I], Data[J]);
        int K = N / 2;
        while (K < J) {
            J -= K;
            K /= 2;
        }
        J += K;
    }
    for (int L = 1; L <= Order; ++L) {
        const int Span = 1 << L;
        const int Half = Span / 2;
        std::complex<double> U(1.0, 0.0);
        const std::complex<double> W(std::cos(Pi / Half), -std::sin(Pi / Half));
        for (int Jj = 1; Jj <= Half; ++Jj) {
            for (int I = Jj; I <= N; I += Span) {
                const int P = I + Half;
                const std::complex<double> T = Data[P] * U;
                Data[P] = Data[I] - T;
                Data[I] = Data[I] + T;
            }
            U = U * W;
        }
    }
}

namespace {

// The bins (15.625 Hz each) of the touch-tone frequencies: the rows
// 697, 770, 852 and 941 Hz, the columns 1209, 1336 and 1477 Hz.
struct TBinBand {
    int First, Last;
};
constexpr TBinBand RowBands[4] = {{43, 46}, {48, 51}, {53, 56}, {59, 62}};
constexpr TBinBand ColumnBands[3] = {{76, 79}, {84, 87}, {93, 96}};

// Index of the band that holds Bin, or -1.
template <int Count> int BandOfBin(const TBinBand (&Bands)[Count], int Bin) {
    for (int I = 0; I < Count; ++I)
        if (Bin >= Bands[I].First && Bin <= Bands[I].Last)
            return I;
    return -1;
}

constexpr char KeyTable[4][3] = {
    {'1', '2', '3'}, {'4', '5', '6'}, {'7', '8', '9'}, {'*', '0', '#'}};
constexpr int SingleToneLowBin = 26, SingleToneHighBin = 28; // 406-437 Hz

} // namespace

// Slides a 512-sample window in steps of 256 over Samples[Begin, End) and
// reports the first digit that holds for two consecutive windows. A window
// is classified by the peaks of its power spectrum above ten times the mean
// bin power (at least 300): one row and one column peak make a key, a lone
// peak at 406-437 Hz makes '.', anything else is blank.
bool TDigitDetector::DetectTone(int& Begin, int& End, char& Digit, short* Samples,
                                std::complex<double>* Spectrum) {
    char Current = ' ';
    // Windows lie within the analysed data; a reversed stretch is too short.
    const int From = std::max(Begin, 0);
    const int Limit = std::min(End, FAnalysedLength);
    if (Limit < From || Limit - From < MinToneStretch)
        return false;
    char Previous = ' ';
    bool Confirmed = false;
    bool Ready = false;
    int Position = From;
    int RunStart = From;
    while (Position < Limit - ToneWindow && !Ready) {
        Previous = Current;
        if (FScalar) {
            for (int N = 0; N < ToneWindow; ++N)
                Spectrum[N + 1] = std::complex<double>(Samples[Position + N] / FullScale, 0.0);
            fft(Spectrum, ToneOrder);
        } else {
            // The window's samples go straight to their bit-reversed places,
            // the array the plain copy and the transform's swaps make.
            ButterflyLevels(reinterpret_cast<double*>(Spectrum + 1), ToneOrder, FTwiddleLanes,
                            FTwiddleLanes + 2 * ToneWindow, Samples + Position, FBitReversed);
        }

        double Power[ToneBins];
        double Sum = 0;
        for (int B = 0; B < ToneBins; ++B) {
            const std::complex<double>& X = Spectrum[B + 1];
            Power[B] = X.real() * X.real() + X.imag() * X.imag();
            Sum += Power[B];
        }
        double Threshold = ThresholdOverMean * (Sum * (1.0 / ToneBins));
        if (Threshold < ThresholdFloor)
            Threshold = ThresholdFloor;

        int Peaks = 0;
        double Largest = 0, Second = 0;
        int LargestBin = -1, SecondBin = -1;
        bool InRun = false;
        double RunPower = 0;
        int RunBin = -1;
        for (int B = 0; B < ToneBins && Peaks < MaxCountedPeaks; ++B) {
            if (Power[B] > Threshold) {
                if (!InRun) {
                    InRun = true;
                    RunPower = Power[B];
                    RunBin = B;
                } else if (Power[B] > RunPower) {
                    RunPower = Power[B];
                    RunBin = B;
                }
                continue;
            }
            if (!InRun)
                continue;
            InRun = false;
            ++Peaks;
            if (RunPower > Largest) {
                Second = Largest;
                SecondBin = LargestBin;
                Largest = RunPower;
                LargestBin = RunBin;
            } else if (RunPower > Second) {
                Second = RunPower;
                SecondBin = RunBin;
            }
        }

        Current = ' ';
        if (Peaks >= 1 && Peaks <= MaxKeyPeaks) {
            int LowBin = -1, HighBin = LargestBin;
            if (SecondBin >= 0) {
                LowBin = std::min(LargestBin, SecondBin);
                HighBin = std::max(LargestBin, SecondBin);
            }
            int Row = LowBin >= 0 ? BandOfBin(RowBands, LowBin) : -1;
            int Column = BandOfBin(ColumnBands, HighBin);
            if (Peaks == 1 && HighBin >= SingleToneLowBin && HighBin <= SingleToneHighBin)
                Current = '.';
            else if (Row >= 0 && Column >= 0)
                Current = KeyTable[Row][Column];
        }

        if (Current == ' ') {
            if (Confirmed) {
                End = Position;
                Begin = RunStart;
                Digit = Previous;
                Ready = true;
            }
            Confirmed = false;
        } else if (Confirmed) {
            if (Current != Previous) {
                End = Position;
                Begin = RunStart;
                Digit = Previous;
                Ready = true;
            }
        } else if (Current == Previous) {
            Confirmed = true;
        } else {
            RunStart = Position;
        }
        Position += ToneWindowStep;
    }
    if (Ready)
        return true;
    Digit = Current;
    if (Current != ' ') {
        Begin = RunStart;
        return false;
    }
    End = Position;
    return true;
}
