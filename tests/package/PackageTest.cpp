// The OrvaneSuite package as a designer loads it: the registry it fills,
// its record, its bitmaps and icon, and unloading.
#include "ArtImage.h"

#include "rtl/Package.h"
#include "rtl/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives the Name of each row in table order, so the tests can compare or search published names as
// plain strings.
std::vector<std::string> Names(const TPublishedProperties& Table) {
    std::vector<std::string> Out;
    for (const auto& Row : Table)
        Out.push_back(Row.Name);
    return Out;
}

// Reads PICTURES_DIR/<Name>.txt and parses it. A parse failure is a non-fatal EXPECT, so Image is
// returned anyway and the comparison that follows fails as well.
TArtImage ReadArt(const std::string& Name) {
    std::ifstream File(std::string(PICTURES_DIR) + "/" + Name + ".txt");
    std::stringstream Text;
    Text << File.rdbuf();
    TArtImage Image;
    std::string Error;
    EXPECT_TRUE(ParseArt(Text.str(), Image, Error)) << Name << ": " << Error;
    return Image;
}

// A null resource, meaning none was found, becomes an empty vector, so size assertions fail
// instead of dereferencing null.
std::vector<std::uint8_t> Bytes(const TPackageResource* Resource) {
    return Resource ? std::vector<std::uint8_t>(Resource->Data, Resource->Data + Resource->Size)
                    : std::vector<std::uint8_t>();
}

class PackageTest : public testing::Test {
protected:
    // Each test loads the package afresh. When loading fails, the ASSERT ends the test with
    // Package still null, and TearDown then skips unloading.
    void SetUp() override {
        std::string Error;
        Package = LoadPackage(PACKAGE_PATH, &Error);
        ASSERT_NE(Package, nullptr) << Error;
        Info = GetPackageInfo(Package);
    }
    // The registry is shared across tests, and unloading clears the package's entries, as
    // PackageLifetime checks, so every test starts without them.
    void TearDown() override {
        if (Package) {
            EXPECT_TRUE(UnloadPackage(Package));
        }
    }
    TPackageHandle Package = nullptr;
    const TPackageInfo* Info = nullptr;
};

TEST_F(PackageTest, PutsTheFourClassesOnItsPageInOrder) {
    EXPECT_EQ(RegisteredPages(), std::vector<std::string>{"OrvanePackage"});
    std::vector<std::string> Classes;
    for (const TRegisteredComponent& Entry : RegisteredComponents("OrvanePackage")) {
        Classes.push_back(Entry.ComponentClass->ClassName);
        EXPECT_EQ(Entry.Package, GetPackageTag(Package));
    }
    EXPECT_EQ(Classes, (std::vector<std::string>{"TDigitDetector", "TMultimediaTimer",
                                                 "TSortedStringGrid", "TWaveDevice"}));
}

TEST_F(PackageTest, FilesPropertiesUnderTheirCategoriesInOrder) {
    struct TExpected {
        const char* CategoryClass;
        const char* Name;
        const char* Component;
        std::vector<std::string> Properties;
    };
    // The categories are compared index by index, so this order is the order of registration.
    // Description is expected to equal Name.
    const std::vector<TExpected> Expected = {
        {"TVisualCategory",
         "Visual",
         "TSortedStringGrid",
         {"SortedColor", "SelectedColor", "FixedFont", "ColumnGlyph", "RowGlyph"}},
        {"TSortedGridCategory",
         "Sorted Grid",
         "TSortedStringGrid",
         {"OnCustomCompare", "OnSelectColumn", "OnSelectRow", "OnDeselectColumn", "OnDeselectRow",
          "OnSortColumns", "OnSortRows", "Toggle"}},
        {"TWaveInCategory",
         "Wave In",
         "TWaveDevice",
         {"WaveInActive", "WaveInAbsolutePosition", "WaveInAvgBytesPerSec", "WaveInBitsPerSample",
          "WaveInBlockAlign", "WaveInChannels", "WaveInDeviceID", "WaveInDeviceName",
          "WaveInSampleAccurate", "WaveInSamplesPerSec", "WaveInStopped",
          "WaveInNotificationMethod", "WaveInUnprepareOnPop", "OnWaveInBufferDone", "OnWaveInError",
          "OnWaveInPop", "OnWaveInEnumerate"}},
        {"TWaveOutCategory",
         "Wave Out",
         "TWaveDevice",
         {"WaveOutActive", "WaveOutAbsolutePosition", "WaveOutAvgBytesPerSec",
          "WaveOutBitsPerSample", "WaveOutBlockAlign", "WaveOutChannels", "WaveOutDeviceID",
          "WaveOutDeviceName", "WaveOutSampleAccurate", "WaveOutSamplesPerSec", "WaveOutStopped",
          "WaveOutNotificationMethod", "WaveOutUnprepareOnPop", "OnWaveOutBufferDone",
          "OnWaveOutError", "OnWaveOutPop"}},
    };
    const auto Categories = RegisteredCategories();
    ASSERT_EQ(Categories.size(), Expected.size());
    for (std::size_t I = 0; I < Expected.size(); ++I) {
        const TRegisteredCategory& C = Categories[I];
        SCOPED_TRACE(Expected[I].Name);
        EXPECT_STREQ(C.CategoryClass->ClassName, Expected[I].CategoryClass);
        EXPECT_EQ(C.Name, Expected[I].Name);
        EXPECT_EQ(C.Description, Expected[I].Name);
        EXPECT_STREQ(C.ComponentClass->ClassName, Expected[I].Component);
        EXPECT_EQ(C.PropertyNames, Expected[I].Properties);
        // Every property a category names must also be published by its class, the rule
        // MisfiledPackage breaks.
        const auto Published = Names(C.ComponentClass->PublishedProperties());
        for (const std::string& Name : C.PropertyNames)
            EXPECT_NE(std::find(Published.begin(), Published.end(), Name), Published.end())
                << Name << " is not published";
    }
    EXPECT_EQ(CategoriesOfProperty("TWaveDevice", "WaveInDeviceName"),
              std::vector<std::string>{"Wave In"});
    EXPECT_EQ(CategoriesOfProperty("TWaveDevice", "OnWaveOutPop"),
              std::vector<std::string>{"Wave Out"});
    EXPECT_EQ(CategoriesOfProperty("TSortedStringGrid", "Toggle"),
              std::vector<std::string>{"Sorted Grid"});
    EXPECT_EQ(CategoriesOfProperty("TSortedStringGrid", "SortedColor"),
              std::vector<std::string>{"Visual"});
}

// A property filed under no category yields an empty list rather than an error.
TEST_F(PackageTest, LeavesHalfDuplexAndEveryDetectorAndTimerPropertyInNoCategory) {
    EXPECT_TRUE(CategoriesOfProperty("TWaveDevice", "HalfDuplex").empty());
    for (const char* ClassName : {"TDigitDetector", "TMultimediaTimer"}) {
        TComponentClass Class = FindRegisteredClass(ClassName);
        ASSERT_NE(Class, nullptr) << ClassName;
        // A non-empty table ensures the inner loop checks at least one property and cannot pass
        // with nothing tested.
        ASSERT_FALSE(Class->PublishedProperties().empty());
        for (const std::string& Name : Names(Class->PublishedProperties()))
            EXPECT_TRUE(CategoriesOfProperty(ClassName, Name).empty()) << ClassName << "." << Name;
    }
}

// A fresh Form is created on each pass, so its count starts at 0 and reaches 1 only if Create
// registers the instance with its owner. Every getter runs in design state, and rows without a
// GetText are skipped.
TEST_F(PackageTest, CreatesEachClassInDesignStateThroughItsReference) {
    for (const TRegisteredComponent& Entry : RegisteredComponents()) {
        TComponent Form(nullptr);
        Form.SetDesigning(true);
        TComponent* Instance = Entry.ComponentClass->Create(&Form);
        ASSERT_NE(Instance, nullptr);
        Instance->SetDesigning(true);
        for (const TPublishedProperty& Row : Entry.ComponentClass->PublishedProperties())
            if (Row.GetText)
                Row.GetText(Instance);
        EXPECT_EQ(Form.GetComponentCount(), 1);
    }
}

// Unit 0, "Orvanesuite", has no Register function, while the other four each have one; that is
// what Register != nullptr == (I > 0) encodes.
TEST_F(PackageTest, DescribesItselfInItsRecord) {
    EXPECT_STREQ(Info->Description, "Orvane Suite");
    EXPECT_EQ(Info->Flags & (pfDesignOnly | pfRunOnly), 0u);
    EXPECT_EQ(Info->Flags & pfPackageModule, pfPackageModule);
    ASSERT_EQ(Info->RequiresCount, 1u);
    EXPECT_STREQ(Info->Requires[0], "OrvaneRtl");
    const std::vector<std::string> Units = {"Orvanesuite", "Digitdetector", "Multimediatimer",
                                            "Sortedstringgrid", "Wavedevice"};
    ASSERT_EQ(Info->ContainsCount, Units.size());
    for (std::size_t I = 0; I < Units.size(); ++I) {
        EXPECT_EQ(Info->Contains[I].Name, Units[I]);
        EXPECT_EQ(Info->Contains[I].Register != nullptr, I > 0) << Units[I];
    }
    EXPECT_EQ(Info->Options, 48u);
    // ProductVersion must match FileVersion element by element, and both must equal {1, 0, 1, 1}.
    const TPackageVersion& V = *Info->Version;
    const std::uint16_t Expected[4] = {1, 0, 1, 1};
    for (int I = 0; I < 4; ++I) {
        EXPECT_EQ(V.FileVersion[I], Expected[I]);
        EXPECT_EQ(V.ProductVersion[I], V.FileVersion[I]);
    }
    EXPECT_STREQ(V.FileDescription, "Orvane Suite");
    EXPECT_STREQ(V.ProductName, "Orvane Suite 1.0.1.1");
    EXPECT_STREQ(V.InternalName, "OrvaneSuite");
    EXPECT_STREQ(V.OriginalFilename, "OrvaneSuite");
    EXPECT_STREQ(V.CompanyName, "");
    EXPECT_STREQ(V.LegalTrademarks, "");
    EXPECT_EQ(V.Language, 0x0409);
    EXPECT_EQ(V.CodePage, 1252);
}

// TDIGITDETECTOR's 0,0,255 is blue, green, red, that is red, matching the Red background
// PicturesShowWhatTheirClassesAre expects.
TEST_F(PackageTest, BitmapsAre24BitBottomUpWithTheirBottomLeftColour) {
    const std::uint8_t Header[40] = {0x28, 0,    0, 0, 0x18, 0, 0,    0, 0x18, 0, 0,    0,    1, 0,
                                     0x18, 0,    0, 0, 0,    0, 0xc0, 6, 0,    0, 0xc4, 0x0e, 0, 0,
                                     0xc4, 0x0e, 0, 0, 0,    0, 0,    0, 0,    0, 0,    0};
    const struct {
        const char* Name;
        std::uint8_t Blue, Green, Red;
    } Cases[] = {{"TDIGITDETECTOR", 0, 0, 255},
                 {"TMULTIMEDIATIMER", 255, 255, 255},
                 {"TSORTEDSTRINGGRID", 0, 0, 255},
                 {"TWAVEDEVICE", 255, 255, 255}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const auto Data = Bytes(FindPackageResource(*Info, Case.Name));
        // 1768 = the 40 header bytes compared below plus 24 × 24 pixels × 3 bytes = 1728. Each row
        // is 72 bytes, already a multiple of 4, so the rows carry no padding.
        ASSERT_EQ(Data.size(), 1768u);
        EXPECT_EQ(std::memcmp(Data.data(), Header, sizeof Header), 0);
        // Bottom-up rows put the bottom-left pixel first, right after the header, stored blue,
        // green, red.
        EXPECT_EQ(Data[40], Case.Blue);
        EXPECT_EQ(Data[41], Case.Green);
        EXPECT_EQ(Data[42], Case.Red);
        // The pictures regenerate the same bytes.
        EXPECT_EQ(EncodeBitmap24(ReadArt(Case.Name)), Data);
    }
}

// Pixels of one colour connected through their edges, counted in groups.
int CountRegions(const TArtImage& Image, const TArtColor& Color, const TArtColor& Around) {
    // One flag per pixel, indexed Y * Width + X, which relies on Pixels holding Width × Height
    // entries.
    std::vector<bool> Seen(Image.Pixels.size());
    int Regions = 0;
    for (int Y = 0; Y < Image.Height; ++Y)
        for (int X = 0; X < Image.Width; ++X) {
            // Each pixel of Color not yet claimed by a region seeds a new one.
            if (Seen[Y * Image.Width + X] || !(Image.At(X, Y) == Color))
                continue;
            ++Regions;
            // An explicit stack flood-fills the region without recursion.
            std::vector<std::pair<int, int>> Stack{{X, Y}};
            Seen[Y * Image.Width + X] = true;
            while (!Stack.empty()) {
                auto [Px, Py] = Stack.back();
                Stack.pop_back();
                // Only the four edge neighbours count, so two pixels touching at a corner stay in
                // separate regions.
                for (auto [Dx, Dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int Nx = Px + Dx, Ny = Py + Dy;
                    if (Nx < 0 || Ny < 0 || Nx >= Image.Width || Ny >= Image.Height)
                        continue;
                    // Nothing white touches the background: the disc holds it all.
                    EXPECT_FALSE(Image.At(Nx, Ny) == Around) << Nx << "," << Ny;
                    // A pixel is marked when it is pushed, not when it is popped, so it enters the
                    // stack at most once.
                    if (!Seen[Ny * Image.Width + Nx] && Image.At(Nx, Ny) == Color) {
                        Seen[Ny * Image.Width + Nx] = true;
                        Stack.push_back({Nx, Ny});
                    }
                }
            }
        }
    return Regions;
}

// Every pixel on all four edges must be the background colour.
TEST_F(PackageTest, PicturesShowWhatTheirClassesAre) {
    const TArtColor Red{255, 0, 0}, White{255, 255, 255}, Black{0, 0, 0}, Blue{0, 0, 255},
        Grey{128, 128, 128};
    const std::pair<const char*, TArtColor> Backgrounds[] = {{"TDIGITDETECTOR", Red},
                                                             {"TMULTIMEDIATIMER", White},
                                                             {"TSORTEDSTRINGGRID", Red},
                                                             {"TWAVEDEVICE", White}};
    for (const auto& [Name, Background] : Backgrounds) {
        const TArtImage Image = ReadArt(Name);
        ASSERT_EQ(Image.Width, 24);
        ASSERT_EQ(Image.Height, 24);
        for (int I = 0; I < 24; ++I) {
            EXPECT_EQ(Image.At(I, 0), Background) << Name;
            EXPECT_EQ(Image.At(I, 23), Background) << Name;
            EXPECT_EQ(Image.At(0, I), Background) << Name;
            EXPECT_EQ(Image.At(23, I), Background) << Name;
        }
    }
    // Ten finger holes and the centre, white in the grey disc.
    const TArtImage Dial = ReadArt("TDIGITDETECTOR");
    EXPECT_EQ(CountRegions(Dial, White, Red), 11);
    EXPECT_EQ(Dial.At(11, 11), White);
    // (11, 2) lies above the white centre at (11, 11) and must be grey, part of the disc.
    EXPECT_EQ(Dial.At(11, 2), Grey);
    // Pixels holds palette indices, so each one is looked up in Palette before comparing colours.
    auto Has = [](const TArtImage& Image, const TArtColor& Color) {
        for (int P : Image.Pixels)
            if (Image.Palette[P] == Color)
                return true;
        return false;
    };
    const TArtImage Clock = ReadArt("TMULTIMEDIATIMER");
    EXPECT_TRUE(Has(Clock, Red));
    EXPECT_TRUE(Has(Clock, Blue));
    EXPECT_TRUE(Has(Clock, Black));
}

TEST_F(PackageTest, MainIconIs32By32In16Colours) {
    // The icon must match both the fixed leading bytes and a fresh encoding of the MAINICON
    // picture.
    const auto Icon = Bytes(FindPackageResource(*Info, "MAINICON"));
    ASSERT_EQ(Icon.size(), 766u);
    const std::uint8_t Directory[] = {0, 0, 1, 0, 1, 0, 32, 32, 16, 0, 1, 0, 4, 0};
    EXPECT_EQ(std::memcmp(Icon.data(), Directory, sizeof Directory), 0);
    EXPECT_EQ(Icon, EncodeIcon16(ReadArt("MAINICON")));
}

// Three rounds show that loading after an unload works again and that every round returns the
// registry to empty.
TEST(PackageLifetime, UnloadRemovesItsEntriesAndLoadsAgain) {
    for (int Round = 0; Round < 3; ++Round) {
        std::string Error;
        TPackageHandle Package = LoadPackage(PACKAGE_PATH, &Error);
        ASSERT_NE(Package, nullptr) << Error;
        EXPECT_EQ(RegisteredComponents().size(), 4u);
        EXPECT_EQ(RegisteredCategories().size(), 4u);
        TComponentClass Detector = FindRegisteredClass("TDigitDetector");
        ASSERT_NE(Detector, nullptr);
        // Created without an owner, so the test deletes the instance itself.
        delete Detector->Create(nullptr);
        EXPECT_TRUE(UnloadPackage(Package));
        EXPECT_TRUE(RegisteredComponents().empty());
        EXPECT_TRUE(RegisteredCategories().empty());
        EXPECT_TRUE(RegisteredPages().empty());
        EXPECT_EQ(FindRegisteredClass("TDigitDetector"), nullptr);
    }
}

// A missing file and a library that is not a package both fail with a message, and a failed load
// registers nothing. Unloading a null handle returns false.
TEST(PackageLifetime, RefusesWhatIsNoPackage) {
    std::string Error;
    EXPECT_EQ(LoadPackage("/nonexistent/libNothing.so", &Error), nullptr);
    EXPECT_FALSE(Error.empty());
    Error.clear();
    EXPECT_EQ(LoadPackage(RUNTIME_PATH, &Error), nullptr);
    EXPECT_NE(Error.find("not a package"), std::string::npos) << Error;
    EXPECT_TRUE(RegisteredComponents().empty());
    EXPECT_FALSE(UnloadPackage(nullptr));
}

// A class registered by the program itself, outside any package.
class TProbeComponent : public TComponent {
public:
    static constexpr const char* ClassName() { return "TProbeComponent"; }
    explicit TProbeComponent(TComponent* AOwner) : TComponent(AOwner) {}
    static const TPublishedProperties& PublishedProperties() {
        static const TPublishedProperties Table = {{"Tag", "int", "0", nullptr, nullptr}};
        return Table;
    }
};

TEST(PackageLifetime, ProgramEntriesStayWhenAPackageGoes) {
    // The trailing nullptr adds no entry: after the package unloads, exactly one component,
    // TProbeComponent, remains.
    RegisterComponents("Probes", {ClassOf<TProbeComponent>(), nullptr});
    RegisterPropertiesInCategory(CategoryClassOf<TVisualCategory>(), ClassOf<TProbeComponent>(),
                                 {"Tag"});
    std::string Error;
    TPackageHandle Package = LoadPackage(PACKAGE_PATH, &Error);
    ASSERT_NE(Package, nullptr) << Error;
    // Pages are listed in the order they were first registered, so the program's page comes first.
    EXPECT_EQ(RegisteredPages(), (std::vector<std::string>{"Probes", "OrvanePackage"}));
    EXPECT_TRUE(UnloadPackage(Package));
    ASSERT_EQ(RegisteredComponents().size(), 1u);
    EXPECT_STREQ(RegisteredComponents()[0].ComponentClass->ClassName, "TProbeComponent");
    EXPECT_EQ(CategoriesOfProperty("TProbeComponent", "Tag"), std::vector<std::string>{"Visual"});
    UnregisterPackage("");
    EXPECT_TRUE(RegisteredComponents().empty());
    EXPECT_TRUE(RegisteredCategories().empty());
}

} // namespace
