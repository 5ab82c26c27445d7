/*
 * Checks the detector outside of any run. It covers the state of a new detector, how
 * SetCurrentPosition turns sample positions into ticks, and that a position set from inside the
 * buffer supplier is discarded. It also covers the published-property table, with its names,
 * defaults and order, and how stored text values are applied or rejected.
 */
#include "Harness.h"

#include <gtest/gtest.h>

namespace {

TEST(DetectorFrame, FreshDetectorIsStoppedAndBlocking) {
    TDigitDetector D(nullptr);
    EXPECT_EQ(D.GetDonePosition(), 0);
    EXPECT_EQ(D.GetCurrentPosition(), 0);
    EXPECT_EQ(D.GetCurrentTimeTicks(), 0u);
    EXPECT_TRUE(D.GetBlocking());
    EXPECT_FALSE(D.GetIgnorePulseDigits());
    EXPECT_EQ(D.GetPriority(), tpLowest);
    EXPECT_FALSE(D.ContinueDetect()) << "no run is active";
    EXPECT_EQ(D.GetPulseCount(), 0);
    EXPECT_EQ(D.GetLastPeakPosition(), 0);
    EXPECT_EQ(D.DecodeDialing(), 0) << "stopped: returns the done position";
}

// Each call adds the change in position divided by 8, truncated toward zero. Going from 8 to 16008
// adds 2000 ticks, for 2001. Going back to 8 subtracts 2000, for 1. The step from 8 to 5 adds -3 /
// 8 = 0.
TEST(DetectorFrame, SetCurrentPositionAccumulatesTicks) {
    TDigitDetector D(nullptr);
    D.SetCurrentPosition(8);
    EXPECT_EQ(D.GetCurrentTimeTicks(), 1u);
    D.SetCurrentPosition(16008);
    EXPECT_EQ(D.GetCurrentTimeTicks(), 2001u);
    D.SetCurrentPosition(8);
    EXPECT_EQ(D.GetCurrentTimeTicks(), 1u);
    D.SetCurrentPosition(5); // -3 / 8 truncates to 0
    EXPECT_EQ(D.GetCurrentTimeTicks(), 1u);
    EXPECT_EQ(D.GetCurrentPosition(), 5);
}

// The supplier's SetCurrentPosition(123456) has no effect. The step then advances the position by
// the 500 samples it consumed.
TEST(DetectorFrame, SetCurrentPositionIsIgnoredWhileAStepRuns) {
    TDigitDetector D(nullptr);
    harness::Samples S = harness::Silence(500);
    int Seen = -1;
    D.SetDoSupplyBuffer([&](TComponent*, short*& B, int& L, bool& Last, int) {
        D.SetCurrentPosition(123456);
        Seen = D.GetCurrentPosition();
        B = S.data();
        L = 500;
        Last = true;
    });
    D.BeginDetect(0, 0, true, true, true);
    D.ContinueDetect();
    EXPECT_EQ(Seen, 0);
    EXPECT_EQ(D.GetCurrentPosition(), 500);
}

TEST(DetectorFrame, PublishedPropertiesWithStoredDefaultsInOrder) {
    const TPublishedProperties& Table = TDigitDetector::PublishedProperties();
    std::vector<std::string> Names, Defaults;
    for (const auto& Row : Table) {
        Names.push_back(Row.Name);
        Defaults.push_back(Row.Default);
    }
    // The classic properties first, in their order; the settings beyond
    // them after, each defaulting to the classic behaviour.
    EXPECT_EQ(Names, (std::vector<std::string>{"Blocking", "IgnorePulseDigits", "Priority",
                                               "OnDigitDetected", "DoSupplyBuffer",
                                               "OnDetectionEnd", "Reception", "PulseCode"}));
    // The three event handlers have empty defaults, and the loop below skips them when comparing
    // text.
    EXPECT_EQ(Defaults, (std::vector<std::string>{"true", "false", "tpLowest", "", "", "",
                                                  "rcClassic", "pcStandard"}));

    TDigitDetector D(nullptr);
    for (const auto& Row : Table) {
        if (!Row.Default.empty()) {
            EXPECT_EQ(Row.GetText(&D), Row.Default) << Row.Name;
        }
    }
    // A stored form: Priority first in the file, applied after Blocking.
    EXPECT_TRUE(
        ApplyStoredProperties(&D, Table, {{"Priority", "tpHigher"}, {"Blocking", "false"}}));
    EXPECT_FALSE(D.GetBlocking());
    EXPECT_EQ(D.GetPriority(), tpHigher);
    // A name outside the enum makes the whole apply return false.
    EXPECT_FALSE(ApplyStoredProperties(&D, Table, {{"Priority", "tpFast"}}));
    EXPECT_TRUE(ApplyStoredProperties(&D, Table, {{"Reception", "rcWide"}}));
    EXPECT_EQ(D.GetReception(), rcWide);
    EXPECT_FALSE(ApplyStoredProperties(&D, Table, {{"Reception", "rcNarrow"}}));
    EXPECT_TRUE(ApplyStoredProperties(&D, Table, {{"PulseCode", "pcNewZealand"}}));
    EXPECT_EQ(D.GetPulseCode(), pcNewZealand);
    EXPECT_FALSE(ApplyStoredProperties(&D, Table, {{"PulseCode", "pcMars"}}));
}

} // namespace
