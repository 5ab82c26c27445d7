// Rotary conditions of the wide-reception corpus. Every recording dials
// three to five pulse digits on a line that is clean apart from the one
// condition its name gives: the dial's rate or break ratio, the clicks'
// level and shape, line noise, mains hum, the loop current's leak; "real"
// draws all of them at once. Outside its condition a recording has the
// classic corpus' dial (9-11 pulses per second, 55-70 % break, step clicks
// at -8 to -3 dBFS) and a quiet line (noise -75 to -65 dBFS).
#include "WideCorpus.h"

#include <functional>

namespace dialgen {

namespace {

struct TDice {
    Synth Source;
    explicit TDice(std::uint32_t Seed) : Source(Line(Seed)) {}
    static LineParams Line(std::uint32_t Seed) {
        LineParams L;
        L.Seed = Seed * 2246822519u + 374761393u;
        return L;
    }
    double Uniform(double Low, double High) { return Low + (High - Low) * Source.NextUniform(); }
    int Integer(int Low, int High) {
        return std::min(High, Low + static_cast<int>(Source.NextUniform() * (High - Low + 1)));
    }
};

RecordingSpec CleanRotary(TDice& Dice, std::uint32_t Seed) {
    RecordingSpec Spec;
    const int Count = Dice.Integer(3, 5);
    for (int I = 0; I < Count; ++I) {
        Spec.Digits += static_cast<char>('0' + Dice.Integer(0, 9));
        Spec.Kinds += 'P';
    }
    Spec.Pulse.PulsesPerSecond = Dice.Uniform(9, 11);
    Spec.Pulse.BreakPercent = Dice.Uniform(55, 70);
    Spec.Pulse.InterDigitMs = Dice.Integer(500, 900);
    Spec.Pulse.ClickLevelDb = Dice.Uniform(-8, -3);
    Spec.Pulse.DecayMs = Dice.Uniform(1.0, 2.5);
    Spec.Pulse.SwingHz = Dice.Uniform(60, 200);
    Spec.Pulse.SecondClickRatio = Dice.Uniform(0.2, 0.5);
    Spec.Pulse.JitterPercent = Dice.Uniform(0, 1.5);
    Spec.Line.NoiseDb = Dice.Uniform(-75, -65);
    Spec.Line.LeadMs = Dice.Integer(300, 1200);
    Spec.Line.TrailMs = Dice.Integer(500, 1200);
    Spec.Line.Seed = Seed;
    return Spec;
}

void Ringing(TDice& Dice, PulseParams& P) {
    P.ClickShape = 1;
    P.RingHz = Dice.Uniform(1000, 3000);
    P.RingDecayMs = Dice.Uniform(1.0, 4.0);
}

void Burst(TDice& Dice, PulseParams& P) {
    P.ClickShape = 2;
    P.BurstMs = Dice.Uniform(2, 5);
}

void Hum(TDice& Dice, RecordingSpec& S, int Hz) {
    S.Line.HumHz = Hz;
    S.Line.HumDb = Dice.Uniform(-20, -12);
    S.Line.HumHarmonicRatio = Dice.Uniform(0.1, 0.4);
    S.Pulse.ClickLevelDb = Dice.Uniform(-12, -6);
}

void Leak(TDice& Dice, PulseParams& P, double Ratio) {
    P.LeakRatio = Ratio;
    P.LeakDecayMs = Dice.Uniform(5, 100);
}

// Step, ringing or burst clicks at random, with a leak of up to 0.3.
void AnyShapeAndLeak(TDice& Dice, PulseParams& P) {
    const int Shape = Dice.Integer(0, 2);
    if (Shape == 1)
        Ringing(Dice, P);
    else if (Shape == 2)
        Burst(Dice, P);
    Leak(Dice, P, Dice.Uniform(0, 0.3));
}

} // namespace

std::vector<WideCondition> WidePulseConditions(std::uint32_t Seed, int PerCondition) {
    using TShape = std::function<void(TDice&, RecordingSpec&)>;
    auto Rate = [](double Pps) {
        return [Pps](TDice& D, RecordingSpec& S) {
            S.Pulse.PulsesPerSecond = Pps;
            S.Pulse.BreakPercent = D.Uniform(50, 72);
        };
    };
    auto Break = [](double Percent) {
        return [Percent](TDice& D, RecordingSpec& S) {
            S.Pulse.PulsesPerSecond = D.Uniform(8, 12);
            S.Pulse.BreakPercent = Percent;
        };
    };
    const std::vector<std::pair<const char*, TShape>> Conditions = {
        {"pclean", [](TDice&, RecordingSpec&) {}},
        {"prate7", Rate(7)},
        {"prate8", Rate(8)},
        {"prate9", Rate(9)},
        {"prate10", Rate(10)},
        {"prate11", Rate(11)},
        {"prate12", Rate(12)},
        {"prate13", Rate(13)},
        {"pbreak50", Break(50)},
        {"pbreak72", Break(72)},
        {"pclick-10",
         [](TDice& D, RecordingSpec& S) {
             S.Pulse.ClickLevelDb = -10;
             S.Line.NoiseDb = D.Uniform(-75, -65);
         }},
        {"pclick-20",
         [](TDice&, RecordingSpec& S) {
             S.Pulse.ClickLevelDb = -20;
             S.Line.NoiseDb = -60;
         }},
        {"pclick-30",
         [](TDice&, RecordingSpec& S) {
             S.Pulse.ClickLevelDb = -30;
             S.Line.NoiseDb = -70;
         }},
        {"pnoise-50",
         [](TDice&, RecordingSpec& S) {
             S.Pulse.ClickLevelDb = -6;
             S.Line.NoiseDb = -50;
         }},
        {"pnoise-45",
         [](TDice&, RecordingSpec& S) {
             S.Pulse.ClickLevelDb = -6;
             S.Line.NoiseDb = -45;
         }},
        {"pnoise-40",
         [](TDice&, RecordingSpec& S) {
             S.Pulse.ClickLevelDb = -6;
             S.Line.NoiseDb = -40;
         }},
        {"phum50", [](TDice& D, RecordingSpec& S) { Hum(D, S, 50); }},
        {"phum60", [](TDice& D, RecordingSpec& S) { Hum(D, S, 60); }},
        {"pleak10", [](TDice& D, RecordingSpec& S) { Leak(D, S.Pulse, 0.1); }},
        {"pleak30", [](TDice& D, RecordingSpec& S) { Leak(D, S.Pulse, 0.3); }},
        {"pleak50", [](TDice& D, RecordingSpec& S) { Leak(D, S.Pulse, 0.5); }},
        {"pring", [](TDice& D, RecordingSpec& S) { Ringing(D, S.Pulse); }},
        {"pburst", [](TDice& D, RecordingSpec& S) { Burst(D, S.Pulse); }},
        // The whole envelope at once: any rate, break, click shape and
        // level, noise and leak a line may bring.
        {"penvelope",
         [](TDice& D, RecordingSpec& S) {
             S.Pulse.PulsesPerSecond = D.Uniform(8, 12);
             S.Pulse.BreakPercent = D.Uniform(50, 72);
             S.Pulse.ClickLevelDb = D.Uniform(-20, -1);
             S.Line.NoiseDb = D.Uniform(-75, -50);
             AnyShapeAndLeak(D, S.Pulse);
         }},
        // A mixed line: touch-tone keys with dialled 1s between them and one
        // longer train somewhere, so that the 1s must wait for the dial.
        {"pmixedones",
         [](TDice& D, RecordingSpec& S) {
             const int Count = D.Integer(5, 8);
             const int Longer = D.Integer(0, (Count - 2) / 2) * 2 + 1;
             S.Digits.clear();
             S.Kinds.clear();
             for (int I = 0; I < Count; ++I) {
                 const bool Pulse = I % 2 == 1;
                 char Digit = static_cast<char>('0' + D.Integer(0, 9));
                 if (Pulse)
                     Digit = I == Longer ? static_cast<char>('0' + D.Integer(3, 9)) : '1';
                 S.Digits += Digit;
                 S.Kinds += Pulse ? 'P' : 'T';
             }
             S.Tone.ToneMs = D.Integer(60, 200);
             S.Tone.PauseMs = D.Integer(80, 300);
         }},
        {"preal",
         [](TDice& D, RecordingSpec& S) {
             S.Pulse.PulsesPerSecond = D.Uniform(7.5, 12.5);
             S.Pulse.BreakPercent = D.Uniform(50, 72);
             S.Pulse.ClickLevelDb = D.Uniform(-30, -6);
             S.Line.NoiseDb = S.Pulse.ClickLevelDb - D.Uniform(30, 50);
             AnyShapeAndLeak(D, S.Pulse);
             if (D.Integer(0, 1) == 1) {
                 S.Line.HumHz = D.Integer(0, 1) ? 60 : 50;
                 S.Line.HumDb = S.Pulse.ClickLevelDb - D.Uniform(0, 10);
                 S.Line.HumHarmonicRatio = D.Uniform(0.1, 0.4);
             }
         }},
    };
    std::vector<WideCondition> List;
    std::uint32_t Index = 0;
    for (const auto& [Name, Shape] : Conditions)
        for (int N = 0; N < PerCondition; ++N, ++Index) {
            // The top bit keeps these apart from the tone conditions' recordings.
            const std::uint32_t RecordingSeed = CorpusSeed(Seed, 0x80000000u | Index);
            TDice Dice(RecordingSeed);
            RecordingSpec Spec = CleanRotary(Dice, RecordingSeed);
            Shape(Dice, Spec);
            List.push_back({"pulse", Name, Spec});
        }
    return List;
}

} // namespace dialgen
