// orvane-palette as a user runs it: its listing, the bitmaps it writes
// (read back with QImage and pinned by hash), inspection and exit statuses.
#include "ArtImage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

// Status stays -1 when popen fails or the program does not exit normally.
struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs orvane-palette through the shell, with Arguments spliced in unquoted, so paths with spaces
// would split. Stdout comes back through the pipe until EOF, and stderr goes to a file in a
// temporary directory, read after pclose so it is complete.
TRun Palette(const std::string& Arguments) {
    TRun Run;
    QTemporaryDir Dir;
    const std::string ErrorFile = Dir.filePath("stderr").toStdString();
    const std::string Command = std::string(PALETTE_PATH) + " " + Arguments + " 2>" + ErrorFile;
    FILE* Pipe = ::popen(Command.c_str(), "r");
    if (!Pipe)
        return Run;
    char Buffer[4096];
    std::size_t Got;
    while ((Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        Run.Out.append(Buffer, Got);
    const int Status = ::pclose(Pipe);
    // WEXITSTATUS is meaningful only for a normal exit, so a program killed by a signal is
    // reported as -1.
    Run.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    std::ifstream File(ErrorFile);
    std::stringstream Text;
    Text << File.rdbuf();
    Run.Err = Text.str();
    return Run;
}

TEST(Palette, ShowsThePageItsButtonsAndTheCategories) {
    const TRun Run = Palette(PACKAGE_PATH);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_NE(Run.Out.find("SONAME       libOrvaneSuite.so.1\n"), std::string::npos) << Run.Out;
    EXPECT_NE(Run.Out.find("Description  Orvane Suite\n"), std::string::npos);
    const char* InOrder[] = {"Page \"OrvanePackage\"",
                             "1  TDigitDetector     TDIGITDETECTOR     24 x 24, bottom left ff0000",
                             "2  TMultimediaTimer   TMULTIMEDIATIMER   24 x 24, bottom left ffffff",
                             "3  TSortedStringGrid  TSORTEDSTRINGGRID  24 x 24, bottom left ff0000",
                             "4  TWaveDevice        TWAVEDEVICE        24 x 24, bottom left ffffff",
                             "\"Visual\" (TVisualCategory) of TSortedStringGrid",
                             "\"Sorted Grid\" (TSortedGridCategory) of TSortedStringGrid",
                             "\"Wave In\" (TWaveInCategory) of TWaveDevice",
                             "\"Wave Out\" (TWaveOutCategory) of TWaveDevice"};
    // Each line is searched from where the previous one started, so the loop checks their order as
    // well as their presence.
    std::size_t From = 0;
    for (const char* Text : InOrder) {
        const std::size_t At = Run.Out.find(Text, From);
        ASSERT_NE(At, std::string::npos) << Text << "\n" << Run.Out;
        From = At;
    }
}

// The indices assume the same order as the text listing. Category 2 is Wave In, with the 17
// properties PackageTest lists.
TEST(Palette, JsonCarriesTheSameFacts) {
    const TRun Run = Palette(std::string("--json ") + PACKAGE_PATH);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    QJsonParseError Error;
    const QJsonObject Root =
        QJsonDocument::fromJson(QByteArray::fromStdString(Run.Out), &Error).object();
    ASSERT_EQ(Error.error, QJsonParseError::NoError) << Run.Out;
    EXPECT_EQ(Root["soname"].toString(), "libOrvaneSuite.so.1");
    EXPECT_EQ(Root["options"].toInt(), 48);
    EXPECT_EQ(Root["version"].toObject()["productName"].toString(), "Orvane Suite 1.0.1.1");
    const QJsonArray Buttons = Root["buttons"].toArray();
    ASSERT_EQ(Buttons.size(), 4);
    EXPECT_EQ(Buttons[3].toObject()["class"].toString(), "TWaveDevice");
    EXPECT_EQ(Buttons[0].toObject()["bottomLeft"].toString(), "ff0000");
    const QJsonArray Categories = Root["categories"].toArray();
    ASSERT_EQ(Categories.size(), 4);
    EXPECT_EQ(Categories[2].toObject()["name"].toString(), "Wave In");
    EXPECT_EQ(Categories[2].toObject()["properties"].toArray().size(), 17);
}

TEST(Palette, WritesBitmapsThatLoadWithTheirPixels) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const TRun Run = Palette("--write-bitmaps " + Dir.path().toStdString() + " " + PACKAGE_PATH);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    // Pinned: a change to a picture or to the encoding shows here.
    const std::pair<const char*, const char*> Pinned[] = {
        {"TDIGITDETECTOR", "ef4a68860dc5d9345be4337a5e920efbd4ccf062193529b6ac9be465b9be1a4a"},
        {"TMULTIMEDIATIMER", "c8b0f73d2a25dde87e97dc55c029bfe03603bf2f32c15f9a9cd2bed81c3a176a"},
        {"TSORTEDSTRINGGRID", "8696f261d6dbbed6cc7fef63551cd4ad0992c8cec7dad80d2d122a0cea911251"},
        {"TWAVEDEVICE", "2b8df07f57083e5d1ac1e5a62be66581b3272f0c6da22c5b30020a12dc9aecc4"}};
    for (const auto& [Name, Sha] : Pinned) {
        SCOPED_TRACE(Name);
        QFile File(Dir.filePath(QString(Name) + ".bmp"));
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        const QByteArray Data = File.readAll();
        // 14 bytes more than the 1768-byte resource that PackageTest checks.
        EXPECT_EQ(Data.size(), 1782);
        EXPECT_EQ(QCryptographicHash::hash(Data, QCryptographicHash::Sha256).toHex().toStdString(),
                  Sha);
        QImage Image;
        ASSERT_TRUE(Image.loadFromData(Data, "BMP"));
        ASSERT_EQ(Image.size(), QSize(24, 24));
        std::ifstream Art(std::string(PICTURES_DIR) + "/" + Name + ".txt");
        std::stringstream Text;
        Text << Art.rdbuf();
        TArtImage Picture;
        std::string Why;
        ASSERT_TRUE(ParseArt(Text.str(), Picture, Why)) << Why;
        // Every decoded pixel must equal its picture colour; qRgb gives an opaque value for the
        // comparison.
        for (int Y = 0; Y < 24; ++Y)
            for (int X = 0; X < 24; ++X) {
                const TArtColor& C = Picture.At(X, Y);
                ASSERT_EQ(Image.pixel(X, Y), qRgb(C.Red, C.Green, C.Blue)) << X << "," << Y;
            }
    }
    // For the icon, only the file's existence is checked.
    EXPECT_TRUE(QFile::exists(Dir.filePath("MAINICON.ico")));
}

// In the grouped view, headers appear before their properties, and unfiled properties such as
// HalfDuplex follow "(none)". With --by-name, the two pairs checked appear in alphabetical order.
TEST(Palette, InspectsAClassByCategoryOrByName) {
    TRun Run = Palette(std::string("--inspect TWaveDevice ") + PACKAGE_PATH);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    const std::size_t WaveIn = Run.Out.find("\nWave In\n");
    const std::size_t WaveOut = Run.Out.find("\nWave Out\n");
    const std::size_t None = Run.Out.find("\n(none)\n");
    ASSERT_TRUE(WaveIn != std::string::npos && WaveOut != std::string::npos &&
                None != std::string::npos)
        << Run.Out;
    EXPECT_LT(WaveIn, Run.Out.find("WaveInDeviceName"));
    EXPECT_GT(WaveOut, Run.Out.find("WaveInDeviceName"));
    EXPECT_GT(Run.Out.find("HalfDuplex  false"), None);

    Run = Palette(std::string("--inspect TDigitDetector --by-name ") + PACKAGE_PATH);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_LT(Run.Out.find("Blocking"), Run.Out.find("DoSupplyBuffer"));
    EXPECT_LT(Run.Out.find("OnDigitDetected"), Run.Out.find("Priority           tpLowest"));
}

// Status 1 means a misfiled category. Status 2 covers a file that cannot load, a library that is
// not a package, an unknown class and an unknown option.
TEST(Palette, ExitStatusSaysWhatWentWrong) {
    TRun Run = Palette(MISFILED_PATH);
    EXPECT_EQ(Run.Status, 1);
    EXPECT_NE(Run.Err.find("names Colour, which TMisfiledComponent does not publish"),
              std::string::npos)
        << Run.Err;
    Run = Palette("/nonexistent/libOrvaneSuite.so.1");
    EXPECT_EQ(Run.Status, 2);
    EXPECT_NE(Run.Err.find("cannot load"), std::string::npos);
    EXPECT_EQ(Palette(RUNTIME_PATH).Status, 2);
    EXPECT_EQ(Palette(std::string("--inspect TNothing ") + PACKAGE_PATH).Status, 2);
    EXPECT_EQ(Palette("--frobnicate").Status, 2);
}

} // namespace
