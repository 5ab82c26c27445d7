// What both command lines report beyond the digits' times: the detail of
// each digit (--details), every channel on its own (--channel all), the
// national pulse codes (--pulse-code), and pictures (--plot, --plot-dir).
#include "DialSynth.h"
#include "RecordingPicture.h"
#include "ShellCommand.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QStringList>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Paths of the two command lines under test. Every test below runs them through Shell and checks
// their exit status: 0 for success, 1 when the batch finds a mismatch, and 2 for a bad option or
// an unwritable output.
const std::string Decode = DECODEDIALING_PATH;
const std::string Bulk = BULKDECODE_PATH;

// The process id in each name keeps concurrent runs of this test binary from sharing files, and
// Name tells apart the files within one run. For example, Name "sh" under pid 4242 becomes
// "<temp>/digitreport_test_4242_sh".
std::string Temp(const std::string& Name) {
    return (fs::temp_directory_path() /
            ("digitreport_test_" + std::to_string(::getpid()) + "_" + Name))
        .string();
}

// Returns the command's exit status with its standard output and error captured separately.
// Temp("sh") is passed as a per-process scratch path for ShellCommand.
int Shell(const std::string& CommandLine, std::string& Out, std::string& Err) {
    return ShellCommand::Run(CommandLine, Temp("sh"), Out, Err);
}

// Kinds holds one letter per digit, 'T' for tone and 'P' for pulse, as in "3806" with "TPTP". The
// two tone levels give a twist of -6 - (-9) = 3 dB, and the pulse rate is the 10.5 that the
// details test expects within 0.2. Events, when given, receives each digit's generated sample
// span.
std::vector<std::int16_t> Recording(const std::string& Digits, const std::string& Kinds,
                                    std::vector<dialgen::DigitEvent>* Events = nullptr) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = Digits;
    Spec.Kinds = Kinds;
    Spec.Tone.LowLevelDb = -9;
    Spec.Tone.HighLevelDb = -6;
    Spec.Pulse.PulsesPerSecond = 10.5;
    return dialgen::MakeRecording(Spec, Events);
}

// A failed write is recorded as a test failure, but the path is still returned so the test carries
// on.
std::string WriteRaw(const std::string& Name, const std::vector<std::int16_t>& Samples) {
    std::string Path = Temp(Name), Error;
    EXPECT_TRUE(dialgen::WriteRaw(Path, Samples, Error)) << Error;
    return Path;
}

// A 16-bit stereo WAV at 8000 Hz: Left and Right side by side, the shorter
// one padded with silence.
std::string WriteStereo(const std::string& Name, std::vector<std::int16_t> Left,
                        std::vector<std::int16_t> Right) {
    const size_t Frames = std::max(Left.size(), Right.size());
    Left.resize(Frames);
    Right.resize(Frames);
    std::string Bytes;
    auto Put = [&Bytes](std::uint32_t Value, int Size) {
        for (int I = 0; I < Size; ++I)
            Bytes += static_cast<char>((Value >> (8 * I)) & 0xFF);
    };
    // The data size counts 4 bytes per frame, two channels of 2 bytes each.
    const std::uint32_t Data = static_cast<std::uint32_t>(Frames * 4);
    Bytes += "RIFF";
    // The RIFF size is 36 plus the data: 4 bytes for "WAVE", 24 for the fmt chunk with its header,
    // and 8 for the data chunk header. For example, 1000 frames give 4000 data bytes and a RIFF
    // size of 4036.
    Put(36 + Data, 4);
    Bytes += "WAVEfmt ";
    Put(16, 4);
    Put(1, 2);        // PCM
    Put(2, 2);        // channels
    Put(8000, 4);     // rate
    Put(8000 * 4, 4); // bytes per second
    Put(4, 2);        // block
    Put(16, 2);       // bits
    Bytes += "data";
    Put(Data, 4);
    // Samples are interleaved as left then right for each frame, written little-endian by Put. The
    // uint16 cast keeps the two's-complement bits of negative samples.
    for (size_t N = 0; N < Frames; ++N) {
        Put(static_cast<std::uint16_t>(Left[N]), 2);
        Put(static_cast<std::uint16_t>(Right[N]), 2);
    }
    std::string Path = Temp(Name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed back.
    std::ofstream(Path, std::ios::binary)
        .write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    return Path;
}

// On a parse error the failure is recorded together with the text. A null document yields an empty
// object, so later lookups give empty values instead of crashing.
QJsonObject ParseJson(const std::string& Text) {
    QJsonParseError Problem{};
    QJsonDocument Document = QJsonDocument::fromJson(QByteArray::fromStdString(Text), &Problem);
    EXPECT_EQ(Problem.error, QJsonParseError::NoError) << Text;
    return Document.object();
}

// getline drops each newline, so "a\nb\n" gives two lines and no empty third one.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        Out.push_back(Line);
    return Out;
}

// Splits on commas with no quoting, so it relies on no field holding a comma.
std::vector<std::string> Fields(const std::string& Row) {
    std::vector<std::string> Out;
    std::string Field;
    std::istringstream In(Row);
    while (std::getline(In, Field, ','))
        Out.push_back(Field);
    // getline yields nothing after a trailing comma, so the empty last field is added here. For
    // example, "a,,b," gives "a", "", "b" and then "", four fields in all, matching a header whose
    // last column is blank in this row.
    if (!Row.empty() && Row.back() == ',')
        Out.emplace_back();
    return Out;
}

TEST(DigitDetails, JsonAndCsvCarryEachDigitsMeasurementsOnlyWhenAsked) {
    std::vector<dialgen::DigitEvent> Events;
    const std::string Path = WriteRaw("details_3806_a.raw", Recording("3806", "TPTP", &Events));
    std::string Plain, Json, Csv, Err;
    ASSERT_EQ(Shell(Decode + " --cli --format json " + Path, Plain, Err), 0) << Err;
    // Without --details the JSON must not gain the per-digit measurement names.
    EXPECT_EQ(Plain.find("start_ms"), std::string::npos) << "unchanged without --details";
    ASSERT_EQ(Shell(Decode + " --cli --format json --details " + Path, Json, Err), 0) << Err;
    ASSERT_EQ(Shell(Decode + " --cli --format csv --details " + Path, Csv, Err), 0) << Err;

    const QJsonArray Digits = ParseJson(Json)["digits"].toArray();
    ASSERT_EQ(Digits.size(), 4);
    const std::vector<std::string> Rows = Lines(Csv);
    // The header plus one row for each of the four digits.
    ASSERT_EQ(Rows.size(), 5u);
    const std::vector<std::string> Header = Fields(Rows[0]);
    EXPECT_EQ(Rows[0], "digit,time_ms,kind,start_ms,end_ms,start_sample,end_sample,low_hz,high_hz,"
                       "low_dbfs,high_dbfs,twist_db,snr_db,pulse_count,pulses_per_second,"
                       "break_ratio,click_dbfs,confidence");
    for (int I = 0; I < 4; ++I) {
        const QJsonObject D = Digits[I].toObject();
        const std::vector<std::string> Row = Fields(Rows[I + 1]);
        ASSERT_EQ(Row.size(), Header.size()) << Rows[I + 1];
        // Both formats say the same, name for name.
        for (size_t F = 3; F < Header.size(); ++F) {
            const QString Name = QString::fromStdString(Header[F]);
            if (Row[F].empty())
                EXPECT_TRUE(!D.contains(Name) || D[Name].isNull()) << Header[F];
            else
                EXPECT_NEAR(D[Name].toDouble(), std::stod(Row[F]), 1e-9) << Header[F];
        }
        // 80 samples is 10 ms at 8000 Hz.
        EXPECT_NEAR(D["start_sample"].toInt(), Events[I].BeginSample, 80);
        EXPECT_NEAR(D["end_sample"].toInt(), Events[I].EndSample, 80);
        // At 8000 Hz a millisecond is 8 samples, so start sample 4000 must read 500 ms.
        EXPECT_DOUBLE_EQ(D["start_ms"].toDouble(), D["start_sample"].toInt() / 8.0);
        const double Confidence = D["confidence"].toDouble();
        EXPECT_TRUE(Confidence > 0 && Confidence <= 1) << Confidence;
        if (D["kind"] == "tone") {
            EXPECT_NEAR(D["low_dbfs"].toDouble(), -9, 1);
            EXPECT_NEAR(D["high_dbfs"].toDouble(), -6, 1);
            EXPECT_NEAR(D["twist_db"].toDouble(), 3, 1);
            EXPECT_FALSE(D.contains("pulse_count"));
        } else {
            // A pulse digit is its own count of pulses, except '0', which is ten.
            const int Pulses = Events[I].Digit == '0' ? 10 : Events[I].Digit - '0';
            EXPECT_EQ(D["pulse_count"].toInt(), Pulses);
            EXPECT_NEAR(D["pulses_per_second"].toDouble(), 10.5, 0.2);
            EXPECT_FALSE(D.contains("low_hz"));
        }
    }

    // The batch: the same detail per recording (json) and per digit (csv).
    ASSERT_EQ(Shell(Bulk + " --cli --format json --details " + Path, Json, Err), 0) << Err;
    const QJsonArray BatchDigits =
        ParseJson(Json)["recordings"].toArray()[0].toObject()["digits"].toArray();
    ASSERT_EQ(BatchDigits.size(), 4);
    // In "3806" dialled TPTP, the second digit is the pulsed 8, so eight pulses.
    EXPECT_EQ(BatchDigits[1].toObject()["pulse_count"].toInt(), 8);
    ASSERT_EQ(Shell(Bulk + " --cli --format csv --details " + Path, Csv, Err), 0) << Err;
    ASSERT_EQ(Lines(Csv).size(), 5u);
    // rfind with position 0 tests for a prefix: the batch CSV puts a file column before the same
    // columns.
    EXPECT_EQ(Lines(Csv)[0].rfind("file,digit,time_ms,kind,start_ms,", 0), 0u);
    std::remove(Path.c_str());
}

TEST(EveryChannel, EachSideOfAStereoCallIsDecodedOnItsOwnAndLabelled) {
    const std::string Path =
        WriteStereo("call.wav", Recording("123", "TTT"), Recording("4#6", "TTP"));
    std::string Out, Err;
    ASSERT_EQ(Shell(Decode + " --cli --channel all --format number " + Path, Out, Err), 0) << Err;
    EXPECT_EQ(Out, "channel 1: 123\nchannel 2: 4#6\n");
    ASSERT_EQ(Shell(Decode + " --cli --channel 2 --format number " + Path, Out, Err), 0) << Err;
    EXPECT_EQ(Out, "4#6\n");

    ASSERT_EQ(Shell(Decode + " --cli --channel all " + Path, Out, Err), 0) << Err;
    const std::vector<std::string> Log = Lines(Out);
    // The log format gives six lines per channel. Every line carries its channel prefix, and the
    // sixth line of each channel holds the number.
    ASSERT_EQ(Log.size(), 2u * 6u);
    for (size_t I = 0; I < Log.size(); ++I)
        EXPECT_EQ(Log[I].rfind(I < 6 ? "channel 1: " : "channel 2: ", 0), 0u) << Log[I];
    EXPECT_EQ(Log[5], "channel 1:  Dialed Numer = 123");
    EXPECT_EQ(Log[11], "channel 2:  Dialed Numer = 4#6");

    ASSERT_EQ(Shell(Decode + " --cli --channel all --format json " + Path, Out, Err), 0) << Err;
    const QJsonArray Channels = ParseJson(Out)["channels"].toArray();
    ASSERT_EQ(Channels.size(), 2);
    EXPECT_EQ(Channels[0].toObject()["channel"].toInt(), 1);
    EXPECT_EQ(Channels[1].toObject()["number"].toString(), "4#6");
    EXPECT_EQ(Channels[1].toObject()["digits"].toArray()[2].toObject()["kind"], "pulse");

    ASSERT_EQ(Shell(Decode + " --cli --channel all --format csv " + Path, Out, Err), 0) << Err;
    EXPECT_EQ(Out, "channel,digit,time_ms,kind\n1,1,448,tone\n1,2,672,tone\n1,3,864,tone\n"
                   "2,4,448,tone\n2,#,672,tone\n2,6,900,pulse\n")
        << Out;

    // The batch: one result per channel, each compared with the name's digits.
    const std::string Named = Temp("side_123_a.wav");
    fs::copy_file(Path, Named, fs::copy_options::overwrite_existing);
    ASSERT_EQ(Shell(Bulk + " --cli --channel all --format json " + Named, Out, Err), 1) << Err;
    const QJsonArray Results = ParseJson(Out)["recordings"].toArray();
    ASSERT_EQ(Results.size(), 2);
    EXPECT_EQ(Results[0].toObject()["channel"].toInt(), 1);
    EXPECT_TRUE(Results[0].toObject()["match"].toBool());
    EXPECT_EQ(Results[1].toObject()["detected"].toString(), "4#6");
    ASSERT_EQ(Shell(Bulk + " --cli --channel all " + Named, Out, Err), 1) << Err;
    // The matched channel shows the recording's stem, and the mismatched one shows the run of
    // underscores the next line spells out.
    EXPECT_EQ(Lines(Out)[0], "channel 1: " + fs::path(Named).stem().string());
    EXPECT_EQ(Lines(Out)[1], "channel 2: _______________");
    EXPECT_NE(Err.find("2 channels of recordings: 1 matched, 1 mismatched"), std::string::npos)
        << Err;

    // Standard input cannot be read once per channel.
    EXPECT_EQ(Shell(Decode + " --cli --channel all - < " + Path, Out, Err), 2);
    EXPECT_NE(Err.find("--channel all"), std::string::npos);
    std::remove(Path.c_str());
    std::remove(Named.c_str());
}

TEST(PulseCodes, BothCommandLinesReadTheTrainsAsTheCountryDials) {
    const std::string Path = WriteRaw("code_5190_a.raw", Recording("5190", "PPPP"));
    struct TCase {
        const char* Code;
        const char* Number;
    };
    std::string Out, Err;
    // Each digit is sent as its standard pulse count (5, 1, 9 and ten), so the expected strings
    // give each code's reading. Sweden reads them as 4, 0, 8, 9 and new-zealand as 5, 9, 1, 0.
    for (const TCase& C :
         {TCase{"standard", "5190\n"}, TCase{"sweden", "4089\n"}, TCase{"new-zealand", "5910\n"}}) {
        ASSERT_EQ(
            Shell(Decode + " --cli --format number --pulse-code " + C.Code + " " + Path, Out, Err),
            0)
            << Err;
        EXPECT_EQ(Out, C.Number) << C.Code;
    }
    // Status 1 because the name's 5190 differs from the detected 4089. The CSV row shows both
    // values and match false.
    ASSERT_EQ(Shell(Bulk + " --cli --format csv --pulse-code=sweden " + Path, Out, Err), 1);
    EXPECT_NE(Out.find(",5190,4089,false,"), std::string::npos) << Out;
    EXPECT_EQ(Shell(Decode + " --cli --pulse-code norway " + Path, Out, Err), 2);
    EXPECT_NE(Err.find("--pulse-code must be standard, sweden or new-zealand"), std::string::npos);
    // The option with no value after it is a usage error as well.
    EXPECT_EQ(Shell(Bulk + " --cli --pulse-code ", Out, Err), 2);
    std::remove(Path.c_str());
}

// The texts of an SVG, in document order.
std::vector<std::string> SvgTexts(const std::string& Path, QSize& Size) {
    QFile File(QString::fromStdString(Path));
    EXPECT_TRUE(File.open(QIODevice::ReadOnly));
    QXmlStreamReader Xml(&File);
    std::vector<std::string> Texts;
    while (!Xml.atEnd()) {
        Xml.readNext();
        if (Xml.isStartElement() && Xml.name() == QLatin1String("svg")) {
            const QStringList Box = Xml.attributes().value("viewBox").toString().split(' ');
            if (Box.size() == 4)
                Size = QSize(Box[2].toInt(), Box[3].toInt());
        }
        if (Xml.isStartElement() && Xml.name() == QLatin1String("text"))
            Texts.push_back(Xml.readElementText().trimmed().toStdString());
    }
    EXPECT_FALSE(Xml.hasError()) << Xml.errorString().toStdString();
    return Texts;
}

TEST(Pictures, EveryDigitIsLabelledInTheSvgAndThePngOpens) {
    // 20 s: two rows of at most 15 s.
    dialgen::RecordingSpec Spec;
    Spec.Digits = "7*40#9";
    Spec.Kinds = "TTPTTP";
    Spec.Line.TrailMs = 13000;
    // With TrailMs at 13000 the recording runs to about 20 s, which needs two rows of 15 s.
    const std::string Path = WriteRaw("picture_7*40#9_a.raw", dialgen::MakeRecording(Spec));
    const std::string Svg = Temp("picture.svg"), Png = Temp("picture.png");
    std::string Out, Err;
    // The path is single-quoted because the '*' in its name would otherwise be expanded by the
    // shell.
    ASSERT_EQ(Shell(Decode + " --plot " + Svg + " '" + Path + "'", Out, Err), 0) << Err;
    EXPECT_EQ(Out, "") << "a picture alone prints nothing";
    QSize SvgSize;
    const std::vector<std::string> Texts = SvgTexts(Svg, SvgSize);
    std::multiset<std::string> Labels(Texts.begin(), Texts.end());
    // The multiset counts each label, so every key must appear exactly once, not once per row or
    // once per mark.
    for (char Key : Spec.Digits)
        EXPECT_EQ(Labels.count(std::string(1, Key)), 1u) << Key;
    const QSize Expected(TRecordingPicture::Width,
                         TRecordingPicture::TitleHeight + 2 * TRecordingPicture::RowHeight);
    EXPECT_EQ(SvgSize, Expected);

    ASSERT_EQ(Shell(Decode + " --cli --format number --plot " + Png + " '" + Path + "'", Out, Err),
              0)
        << Err;
    EXPECT_EQ(Out, "7*40#9\n");
    QImage Image(QString::fromStdString(Png));
    ASSERT_FALSE(Image.isNull());
    EXPECT_EQ(Image.size(), Expected);

    // An unwritable picture path is reported with status 2.
    EXPECT_EQ(Shell(Decode + " --plot /nonexistent/x.png '" + Path + "'", Out, Err), 2);
    EXPECT_NE(Err.find("cannot write /nonexistent/x.png"), std::string::npos) << Err;

    // The batch: one PNG per recording, named after it.
    const std::string Folder = Temp("pictures");
    fs::create_directories(Folder);
    // Each PNG in the folder is named after the recording's stem, with ".png" in place of ".raw".
    ASSERT_EQ(Shell(Bulk + " --cli --jobs 2 --plot-dir " + Folder + " '" + Path + "'", Out, Err), 0)
        << Err;
    const std::string Picture = Folder + "/" + fs::path(Path).stem().string() + ".png";
    EXPECT_FALSE(QImage(QString::fromStdString(Picture)).isNull()) << Picture;
    // A folder that cannot be made (a file stands where it would go): said
    // before the batch runs.
    EXPECT_EQ(Shell(Bulk + " --cli --plot-dir '" + Path + "/pictures' '" + Path + "'", Out, Err),
              2);
    EXPECT_NE(Err.find("cannot make the folder " + Path + "/pictures for --plot-dir"),
              std::string::npos)
        << Err;
    EXPECT_EQ(Out, "") << "nothing decoded";
    fs::remove_all(Folder);
    for (const std::string& F : {Path, Svg, Png})
        std::remove(F.c_str());
}

TEST(Pictures, RowsHoldFifteenSecondsUpToACap) {
    struct TCase {
        int Samples;
        int Rows;
    };
    // 900 s of silence at 8000 Hz, or 60 rows at 15 s each. The last case must be clipped to
    // MaxRows, and every case reads from this one buffer.
    std::vector<short> Quiet(8000 * 3600 / 4);
    // Exactly 15 s still fits one row, and one more sample opens a second. Zero samples still give
    // one row, and 60 s give four.
    for (const TCase& C :
         {TCase{0, 1}, TCase{8000 * 5, 1}, TCase{8000 * 15, 1}, TCase{8000 * 15 + 1, 2},
          TCase{8000 * 60, 4}, TCase{static_cast<int>(Quiet.size()), TRecordingPicture::MaxRows}}) {
        TRecordingPicture Picture("quiet", Quiet.data(), C.Samples, {}, {});
        EXPECT_EQ(Picture.RowCount(), C.Rows) << C.Samples;
        EXPECT_EQ(Picture.Size().width(), TRecordingPicture::Width);
    }
}

TEST(Pictures, ADigitAcrossARowBreakIsKeyedOnceWhereItStarts) {
    std::vector<short> Quiet(8000 * 20);
    // Sample index where the second row begins.
    const int Break = static_cast<int>(TRecordingPicture::RowSeconds * 8000);
    struct TCase {
        char Key;
        int Begin, End;
    };
    std::vector<TReportedDigit> Digits;
    // Digit 5 runs 800 samples (100 ms) on each side of the break, 8 lies wholly in the first row,
    // and 9 lies one second into the second row.
    for (const TCase& C : {TCase{'5', Break - 800, Break + 800}, TCase{'8', 1000, 2000},
                           TCase{'9', Break + 8000, Break + 9000}}) {
        TReportedDigit D;
        D.Digit = C.Key;
        D.IsDTMF = true;
        D.BeginPosition = C.Begin;
        D.EndPosition = C.End;
        Digits.push_back(D);
    }
    // 20 s of silence makes two rows, so the break lies inside the recording.
    const TRecordingPicture Picture("break", Quiet.data(), static_cast<int>(Quiet.size()), Digits,
                                    {});
    ASSERT_EQ(Picture.RowCount(), 2);
    const std::string Svg = Temp("break.svg");
    std::string Error;
    ASSERT_TRUE(Picture.Save(Svg, Error)) << Error;
    QSize Size;
    const std::vector<std::string> Texts = SvgTexts(Svg, Size);
    for (char Key : std::string("589"))
        EXPECT_EQ(std::count(Texts.begin(), Texts.end(), std::string(1, Key)), 1) << Key;
    std::remove(Svg.c_str());
}

QImage Painted(const TRecordingPicture& Picture) {
    // Painting onto an image exactly the picture's size lets two pictures be compared pixel for
    // pixel.
    QImage Image(Picture.Size(), QImage::Format_RGB32);
    QPainter Painter(&Image);
    Picture.Paint(Painter);
    return Image;
}

// A recording and the same recording continued: with one time scale for
// every picture the seconds they share are drawn alike, and the shorter one
// leaves the rest of its row empty.
TEST(Pictures, EveryPictureHasOneTimeScale) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "2";
    // The 200 ms lead and 2.5 s trail give a short recording well inside one row.
    Spec.Line.LeadMs = 200;
    Spec.Line.TrailMs = 2500;
    std::vector<std::int16_t> Samples = dialgen::MakeRecording(Spec);
    const int Short = static_cast<int>(Samples.size());
    // The first second holds the lead and the start of the digit. Appending it three times adds 3
    // s of sound past the short recording's end.
    const std::vector<std::int16_t> Tone(Samples.begin(), Samples.begin() + 8000);
    for (int I = 0; I < 3; ++I)
        Samples.insert(Samples.end(), Tone.begin(), Tone.end());
    const std::vector<short> Data(Samples.begin(), Samples.end());
    // A sees only the first Short samples of the same data that B sees in full.
    const QImage A = Painted(TRecordingPicture("a", Data.data(), Short, {}, {}));
    const QImage B =
        Painted(TRecordingPicture("b", Data.data(), static_cast<int>(Data.size()), {}, {}));
    ASSERT_EQ(A.size(), B.size());
    const double SecondsShort = Short / 8000.0;
    // The x position where the short recording ends, scaled by 0.8 to stay clear of the end. For
    // example, 3 s of a 15 s row reaches 0.2 of Width, so the compared strip is 0.16 of Width
    // wide.
    const int SharedWidth = static_cast<int>(TRecordingPicture::Width * SecondsShort /
                                             TRecordingPicture::RowSeconds * 0.8);
    // The lowest 40 pixels of the row are left out of the comparison.
    const QRect Shared(0, TRecordingPicture::TitleHeight, SharedWidth,
                       TRecordingPicture::RowHeight - 40);
    EXPECT_EQ(A.copy(Shared), B.copy(Shared)) << "the seconds both hold";
    // One to two and a half seconds after the shorter one ends.
    auto X = [](double Seconds) {
        return static_cast<int>(TRecordingPicture::Width * Seconds / TRecordingPicture::RowSeconds);
    };
    // This strip lies 1 to 2.5 s past the short recording's end, which is inside B's extra 3 s but
    // beyond any of A's samples.
    const QRect Beyond(X(SecondsShort + 1), TRecordingPicture::TitleHeight,
                       X(SecondsShort + 2.5) - X(SecondsShort + 1),
                       TRecordingPicture::RowHeight - 40);
    EXPECT_NE(A.copy(Beyond), B.copy(Beyond)) << "only the longer one reaches there";
    const QImage Empty = A.copy(Beyond);
    // Counts pixels whose gray value is below 100. A must have none where it holds no samples.
    int Dark = 0;
    for (int Y = 0; Y < Empty.height(); ++Y)
        for (int X = 0; X < Empty.width(); ++X)
            Dark += qGray(Empty.pixel(X, Y)) < 100;
    EXPECT_EQ(Dark, 0) << "nothing recorded there";
}

} // namespace
