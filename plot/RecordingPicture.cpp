/*
 * Draws a recording of 16-bit samples at 8 kHz as a picture. It has a title strip with the
 * reported digits and a legend, then one row per stretch of time showing the waveform, a
 * spectrogram and a time axis, with each digit shaded across them. The constructor fixes how many
 * samples a row holds and how many rows there are. Paint draws the title and calls PaintRow for
 * each row, which maps samples to pixels through XOf. Save paints into an SVG generator or into an
 * image written as PNG, and Draw builds a picture and saves it in one call.
 */
#include "RecordingPicture.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

constexpr int SampleRate = 8000;
constexpr int LeftMargin = 64, RightMargin = 16;
constexpr int TitleHeight = TRecordingPicture::TitleHeight;
// At 31.25 Hz per line, the 128 pixel lines of SpectrumHeight cover 0 up to 3968.75 Hz, just below
// half the sample rate, one bin per pixel.
constexpr int LabelHeight = 24, WaveHeight = 100, Gap = 4, SpectrumHeight = 128, AxisHeight = 22;
constexpr int RowHeight = TRecordingPicture::RowHeight;
// Label, waveform, gap, spectrogram and axis are stacked in that order inside each row and must
// fit within RowHeight.
static_assert(LabelHeight + WaveHeight + Gap + SpectrumHeight + AxisHeight < RowHeight);
constexpr int FftSize = 256; // 32 ms, 31.25 Hz per line
constexpr double FloorDbfs = -90.0;
constexpr double TwoPi = 6.283185307179586;

// Alphas of 60 and 70 leave the waveform and spectrogram visible under a shaded span.
const QColor ToneShade(40, 120, 255, 60), PulseShade(255, 140, 0, 70);
const QColor ToneInk(20, 80, 200), PulseInk(200, 90, 0);
const QColor BreakInk(220, 30, 30), MakeInk(30, 150, 60);

// The width left for the plots between the margins; every row is scaled to it.
int PlotWidth() {
    return TRecordingPicture::Width - LeftMargin - RightMargin;
}

// In-place radix-2 transform of FftSize points.
void Transform(std::complex<double>* X) {
    // J tracks the bit-reversed I: each step clears the run of top set bits of J and sets the next
    // one, which is adding one in reversed order. Swapping only when I < J exchanges each pair
    // once.
    for (int I = 1, J = 0; I < FftSize; ++I) {
        int Bit = FftSize >> 1;
        for (; J & Bit; Bit >>= 1)
            J ^= Bit;
        J ^= Bit;
        if (I < J)
            std::swap(X[I], X[J]);
    }
    // Butterfly stages of doubling length up to FftSize; W steps through e^(-2πiK/Length), giving
    // an unnormalised forward transform.
    for (int Length = 2; Length <= FftSize; Length <<= 1) {
        const std::complex<double> Step = std::polar(1.0, -TwoPi / Length);
        for (int I = 0; I < FftSize; I += Length) {
            std::complex<double> W = 1;
            for (int K = 0; K < Length / 2; ++K) {
                std::complex<double> A = X[I + K], B = X[I + K + Length / 2] * W;
                X[I + K] = A + B;
                X[I + K + Length / 2] = A - B;
                W *= Step;
            }
        }
    }
}

// Dark blue for silence through red and yellow to white at full scale.
QRgb HeatColour(double Dbfs) {
    // T maps FloorDbfs to 0 and 0 dBFS to 1, clamped; for -45 dBFS, T is 0.5, Position 2, Low 2
    // and F 0, giving the middle stop.
    const double T = std::clamp((Dbfs - FloorDbfs) / -FloorDbfs, 0.0, 1.0);
    static const double Stops[][3] = {
        {8, 8, 32}, {40, 30, 140}, {200, 40, 90}, {250, 170, 30}, {255, 255, 230}};
    const double Position = T * 4;
    // Capping Low at 3 keeps Low + 1 within the five stops: at T of 1, Low is 3 and F is 1, which
    // gives the last stop exactly.
    const int Low = std::min(3, static_cast<int>(Position));
    const double F = Position - Low;
    auto Mix = [&](int C) {
        return static_cast<int>(Stops[Low][C] + (Stops[Low + 1][C] - Stops[Low][C]) * F);
    };
    return qRgb(Mix(0), Mix(1), Mix(2));
}

std::string SecondsText(double Seconds) {
    return DigitReport::Number(Seconds, 2) + " s";
}

} // namespace

TRecordingPicture::TRecordingPicture(std::string Title, const short* Samples, int Count,
                                     std::vector<TReportedDigit> Digits,
                                     std::vector<DigitDetail::TDigitDetail> Details)
    : FTitle(std::move(Title)), FSamples(Samples), FCount(Samples ? std::max(0, Count) : 0),
      FDigits(std::move(Digits)), FDetails(std::move(Details)) {
    // Every row holds the same time, however short the recording, so that
    // pictures compare at one scale; only the row cap stretches it.
    FRowSamples = static_cast<int>(RowSeconds * SampleRate);
    // The row count is rounded up. When it exceeds MaxRows, each row is widened to ceil(FCount /
    // MaxRows) samples, so with ten rows' worth of samples and a cap of four, every row holds a
    // quarter of the recording.
    if ((FCount + FRowSamples - 1) / FRowSamples > MaxRows)
        FRowSamples = (FCount + MaxRows - 1) / MaxRows;
    // At least one row, so an empty or missing recording still gets a framed row.
    FRows = std::max(1, (FCount + FRowSamples - 1) / FRowSamples);
    // PaintRow pairs FDetails[I] with FDigits[I], so details that do not line up with the digits
    // are dropped and the digits' own positions are used.
    if (FDetails.size() != FDigits.size())
        FDetails.clear();
}

QSize TRecordingPicture::Size() const {
    return QSize(Width, TitleHeight + FRows * RowHeight);
}

// Sample RowStart maps to LeftMargin and RowStart + FRowSamples to the right edge of the plot.
// Samples outside the row give x values outside it, which callers clamp or skip.
double TRecordingPicture::XOf(int Sample, int RowStart) const {
    return LeftMargin + static_cast<double>(Sample - RowStart) * PlotWidth() / FRowSamples;
}

void TRecordingPicture::Paint(QPainter& Painter) const {
    Painter.fillRect(QRect(QPoint(0, 0), Size()), Qt::white);
    QFont Font("DejaVu Sans");
    Font.setPixelSize(14);
    Font.setBold(true);
    Painter.setFont(Font);
    Painter.setPen(Qt::black);
    std::string Reported;
    for (const TReportedDigit& D : FDigits)
        Reported += D.Digit;
    // The length in seconds comes from the sample count at SampleRate.
    const std::string Heading = FTitle + "   " +
                                SecondsText(static_cast<double>(FCount) / SampleRate) +
                                ", digits: " + (Reported.empty() ? "none" : Reported);
    Painter.drawText(QRect(LeftMargin, 0, PlotWidth(), TitleHeight),
                     Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(Heading));

    // Legend, right-aligned in the title strip.
    Font.setBold(false);
    Font.setPixelSize(11);
    Painter.setFont(Font);
    // The legend starts 430 pixels left of the right margin, and each of its four items advances
    // 100 pixels.
    int X = Width - RightMargin - 430;
    const int Y = TitleHeight / 2;
    auto Swatch = [&](const QColor& Colour, const char* Text) {
        Painter.fillRect(QRect(X, Y - 6, 14, 12), Colour);
        Painter.setPen(Qt::black);
        Painter.drawText(QPoint(X + 18, Y + 4), Text);
        X += 100;
    };
    Swatch(ToneShade, "tone digit");
    Swatch(PulseShade, "pulse digit");
    // The triangle and circle repeat the marks PaintRow draws for break and make clicks.
    QPainterPath Triangle;
    Triangle.moveTo(X, Y - 5);
    Triangle.lineTo(X + 10, Y - 5);
    Triangle.lineTo(X + 5, Y + 4);
    Triangle.closeSubpath();
    Painter.fillPath(Triangle, BreakInk);
    Painter.drawText(QPoint(X + 16, Y + 4), "break click");
    X += 100;
    Painter.setPen(QPen(MakeInk, 1.5));
    Painter.setBrush(Qt::NoBrush);
    Painter.drawEllipse(QPointF(X + 5, Y), 4, 4);
    Painter.setPen(Qt::black);
    Painter.drawText(QPoint(X + 16, Y + 4), "make click");

    for (int Row = 0; Row < FRows; ++Row)
        PaintRow(Painter, Row);
}

void TRecordingPicture::PaintRow(QPainter& Painter, int Row) const {
    const int RowStart = Row * FRowSamples;
    // The last row ends at FCount, so it can be shorter than FRowSamples.
    const int RowEnd = std::min(FCount, RowStart + FRowSamples);
    const int Top = TitleHeight + Row * RowHeight;
    const int WaveTop = Top + LabelHeight, SpectrumTop = WaveTop + WaveHeight + Gap;
    const int AxisTop = SpectrumTop + SpectrumHeight;
    // The number of pixel columns the row's samples cover, rounded up and at least one. This keeps
    // the spectrogram image from being empty and lets a short last row stop early.
    const int Columns =
        std::max(1, static_cast<int>(std::ceil(XOf(RowEnd, RowStart))) - LeftMargin);
    QFont Font("DejaVu Sans");
    Font.setPixelSize(11);
    Painter.setFont(Font);

    // Frames and the scales at the left.
    Painter.setPen(QColor(160, 160, 160));
    Painter.setBrush(Qt::NoBrush);
    Painter.drawRect(QRect(LeftMargin, WaveTop, PlotWidth(), WaveHeight));
    Painter.setPen(Qt::black);
    Painter.drawText(QRect(0, WaveTop, LeftMargin - 6, WaveHeight),
                     Qt::AlignRight | Qt::AlignVCenter, "wave");
    Painter.drawText(QRect(0, SpectrumTop - 6, LeftMargin - 6, 14), Qt::AlignRight, "4 kHz");
    Painter.drawText(QRect(0, SpectrumTop + SpectrumHeight / 2 - 7, LeftMargin - 6, 14),
                     Qt::AlignRight, "2 kHz");
    Painter.drawText(QRect(0, AxisTop - 12, LeftMargin - 6, 14), Qt::AlignRight, "0 Hz");

    // Waveform: the least and greatest sample under each pixel column.
    const double Mid = WaveTop + WaveHeight / 2.0, Scale = (WaveHeight / 2.0 - 2) / 32768.0;
    Painter.setPen(QColor(210, 210, 210));
    Painter.drawLine(QPointF(LeftMargin, Mid), QPointF(LeftMargin + PlotWidth(), Mid));
    Painter.setPen(QColor(60, 60, 60));
    for (int C = 0; C < Columns; ++C) {
        const int From =
            RowStart + static_cast<int>(static_cast<double>(C) * FRowSamples / PlotWidth());
        // To is at least From + 1, so each column still reads one sample when a pixel spans less
        // than a sample; it is capped at RowEnd.
        const int To = std::min(
            RowEnd, std::max(From + 1, RowStart + static_cast<int>(static_cast<double>(C + 1) *
                                                                   FRowSamples / PlotWidth())));
        if (From >= RowEnd)
            break;
        short Low = FSamples[From], High = FSamples[From];
        for (int N = From; N < To; ++N) {
            Low = std::min(Low, FSamples[N]);
            High = std::max(High, FSamples[N]);
        }
        // Drawing at C + 0.5 centres the one-pixel line on its column.
        Painter.drawLine(QPointF(LeftMargin + C + 0.5, Mid - High * Scale),
                         QPointF(LeftMargin + C + 0.5, Mid - Low * Scale));
    }

    // Spectrogram: a Hann-windowed transform centred on each pixel column.
    QImage Spectrum(Columns, SpectrumHeight, QImage::Format_RGB32);
    Spectrum.fill(HeatColour(FloorDbfs));
    std::vector<std::complex<double>> Bins(FftSize);
    std::vector<double> Window(FftSize);
    double WindowSum = 0;
    for (int N = 0; N < FftSize; ++N)
        WindowSum += Window[N] = 0.5 - 0.5 * std::cos(TwoPi * N / FftSize);
    // A full-scale sine at a bin frequency gives a bin magnitude of 32768 times half the window
    // sum, so dividing by this puts such a tone at 0 dBFS.
    const double FullScaleBin = WindowSum / 2 * 32768.0;
    for (int C = 0; C < Columns && FCount > 0; ++C) {
        // The window is centred on the sample under the middle of column C.
        const int Centre = RowStart + static_cast<int>((C + 0.5) * FRowSamples / PlotWidth());
        if (Centre >= RowEnd)
            break;
        for (int N = 0; N < FftSize; ++N) {
            const int At = Centre - FftSize / 2 + N;
            // Window samples before the start or past the end of the recording count as zero.
            // Those past RowEnd are read from the next row, so the spectrogram runs on across row
            // breaks.
            const double Sample = At >= 0 && At < FCount ? FSamples[At] : 0.0;
            Bins[N] = Sample * Window[N];
        }
        Transform(Bins.data());
        // Only the first SpectrumHeight bins are drawn, with the lowest frequency at the bottom of
        // the image.
        for (int K = 0; K < SpectrumHeight; ++K) {
            const double Magnitude = std::abs(Bins[K]) / FullScaleBin;
            const double Dbfs = Magnitude > 0 ? 20 * std::log10(Magnitude) : FloorDbfs;
            Spectrum.setPixel(C, SpectrumHeight - 1 - K, HeatColour(Dbfs));
        }
    }
    Painter.drawImage(QPoint(LeftMargin, SpectrumTop), Spectrum);
    // The telephone band, 300 to 3400 Hz.
    Painter.setPen(QPen(QColor(255, 255, 255, 140), 1, Qt::DashLine));
    for (double Hz : {300.0, 3400.0}) {
        // For 300 Hz the line lies 300 / 4000 × 128 = 9.6 pixels above the axis.
        const double Y = AxisTop - Hz / (SampleRate / 2.0) * SpectrumHeight;
        Painter.drawLine(QPointF(LeftMargin, Y), QPointF(LeftMargin + Columns, Y));
    }

    // Digits: shaded spans, keys above, clicks on the waveform.
    Font.setPixelSize(15);
    Font.setBold(true);
    for (size_t I = 0; I < FDigits.size(); ++I) {
        const TReportedDigit& D = FDigits[I];
        const DigitDetail::TDigitDetail* Detail = FDetails.empty() ? nullptr : &FDetails[I];
        // A digit's detail sample range, when there is one, takes the place of its reported
        // positions; End is kept at least one past Begin.
        const int Begin = Detail ? Detail->StartSample : D.BeginPosition;
        const int End = std::max(Begin + 1, Detail ? Detail->EndSample : D.EndPosition);
        // Spans wholly before or after this row's time are skipped; one that crosses a row break
        // is drawn in each row it touches.
        if (End <= RowStart || Begin >= RowStart + FRowSamples)
            continue;
        const double Left = std::max<double>(LeftMargin, XOf(Begin, RowStart));
        const double Right = std::min<double>(LeftMargin + PlotWidth(), XOf(End, RowStart));
        // Spans are clamped to the plot and kept at least 2 pixels wide, so a very short digit
        // still shows.
        const double SpanWidth = std::max(2.0, Right - Left);
        Painter.fillRect(QRectF(Left, WaveTop, SpanWidth, AxisTop - WaveTop),
                         D.IsDTMF ? ToneShade : PulseShade);
        // Edges across the spectrogram, where the shade hardly shows.
        Painter.setPen(QPen(D.IsDTMF ? ToneShade.lighter(150) : PulseShade.lighter(120), 1));
        // Edges that were clamped onto the plot border are not drawn.
        for (double Edge : {Left, Left + SpanWidth})
            if (Edge > LeftMargin && Edge < LeftMargin + PlotWidth())
                Painter.drawLine(QPointF(Edge, SpectrumTop), QPointF(Edge, AxisTop));
        // A span that crosses a row break is shaded on both rows but keyed
        // once, on the row where it starts.
        if (Begin >= RowStart || Row == 0) {
            Painter.setFont(Font);
            Painter.setPen(D.IsDTMF ? ToneInk : PulseInk);
            Painter.drawText(QRectF(Left + SpanWidth / 2 - 20, Top, 40, LabelHeight),
                             Qt::AlignHCenter | Qt::AlignBottom, QString(QChar(D.Digit)));
        }
        // Click marks are drawn only for pulse digits that have details.
        if (!Detail || D.IsDTMF)
            continue;
        for (int At : Detail->BreakClicks) {
            // Clicks outside this row are skipped, so each click is drawn once.
            if (At < RowStart || At >= RowStart + FRowSamples)
                continue;
            const double Cx = XOf(At, RowStart);
            QPainterPath Mark;
            Mark.moveTo(Cx - 4, WaveTop + 1);
            Mark.lineTo(Cx + 4, WaveTop + 1);
            Mark.lineTo(Cx, WaveTop + 9);
            Mark.closeSubpath();
            Painter.fillPath(Mark, BreakInk);
        }
        Painter.setPen(QPen(MakeInk, 1.5));
        Painter.setBrush(Qt::NoBrush);
        for (int At : Detail->MakeClicks)
            if (At >= RowStart && At < RowStart + FRowSamples)
                Painter.drawEllipse(QPointF(XOf(At, RowStart), WaveTop + WaveHeight - 6), 3, 3);
    }

    // Time axis: a step that leaves at least 80 pixels between labels.
    Font.setPixelSize(11);
    Font.setBold(false);
    Painter.setFont(Font);
    Painter.setPen(Qt::black);
    // Pixels per second, from the row's sample span at the sample rate.
    const double PixelsPerSecond = static_cast<double>(PlotWidth()) * SampleRate / FRowSamples;
    double Step = 600;
    // The first candidate that leaves 80 pixels is kept. At 100 pixels per second, 0.5 s gives 50
    // and 1 s gives 100, so labels go every second. If none qualifies, 600 s is used.
    for (double Candidate : {0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 30.0, 60.0, 120.0, 300.0})
        if (Candidate * PixelsPerSecond >= 80) {
            Step = Candidate;
            break;
        }
    const double FirstSecond = static_cast<double>(RowStart) / SampleRate;
    const double LastSecond = static_cast<double>(RowStart + FRowSamples) / SampleRate;
    // Ticks start at the first multiple of Step at or after the row's start, and the 1e-9
    // allowances keep a tick that falls exactly on a row edge from being lost to rounding.
    // LastSecond uses the full row length, so the last row's axis runs past its samples.
    for (double T = std::ceil(FirstSecond / Step - 1e-9) * Step; T <= LastSecond + 1e-9;
         T += Step) {
        const double X = LeftMargin + (T - FirstSecond) * PixelsPerSecond;
        Painter.drawLine(QPointF(X, AxisTop), QPointF(X, AxisTop + 4));
        Painter.drawText(QRectF(X - 40, AxisTop + 4, 80, AxisHeight - 4),
                         Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(SecondsText(T)));
    }
}

bool TRecordingPicture::Save(const std::string& Path, std::string& Error) const {
    const QString Name = QString::fromStdString(Path);
    // Only a name ending in .svg, in any case, gets SVG; every other name is written as PNG.
    if (Name.endsWith(".svg", Qt::CaseInsensitive)) {
        QFile File(Name);
        if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            Error = File.errorString().toStdString();
            return false;
        }
        QSvgGenerator Generator;
        Generator.setOutputDevice(&File);
        Generator.setSize(Size());
        Generator.setViewBox(QRect(QPoint(0, 0), Size()));
        Generator.setTitle(QString::fromStdString(FTitle));
        Generator.setDescription("Recording with its decoded digits");
        QPainter Painter;
        if (!Painter.begin(&Generator)) {
            Error = "cannot paint the picture";
            return false;
        }
        Paint(Painter);
        Painter.end();
        // Closing before checking the error also catches a write that fails only when the file is
        // flushed.
        File.close();
        if (File.error() != QFileDevice::NoError) {
            Error = File.errorString().toStdString();
            return false;
        }
        return true;
    }
    QImage Image(Size(), QImage::Format_RGB32);
    // A null image means memory for this size could not be allocated.
    if (Image.isNull()) {
        Error = "the picture is too large";
        return false;
    }
    {
        // The painter lives in its own block, so painting has ended before the image is saved.
        QPainter Painter(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        Paint(Painter);
    }
    QFile File(Name);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Error = File.errorString().toStdString();
        return false;
    }
    if (!Image.save(&File, "PNG")) {
        Error = File.error() != QFileDevice::NoError ? File.errorString().toStdString()
                                                     : std::string("cannot encode the PNG");
        return false;
    }
    return true;
}

bool TRecordingPicture::Draw(const std::string& Path, const std::string& Title,
                             const short* Samples, int Count,
                             const std::vector<TReportedDigit>& Digits,
                             const std::vector<DigitDetail::TDigitDetail>& Details,
                             std::string& Error) {
    // Paints from a temporary picture, so the samples need only last through this call.
    return TRecordingPicture(Title, Samples, Count, Digits, Details).Save(Path, Error);
}
