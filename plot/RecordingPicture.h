// TRecordingPicture: a picture of a recording for checking a decoding by
// eye. Each row shows the waveform and, below it, a spectrogram of the
// telephone band (0 to 4000 Hz, 31 Hz per line) over the same time; every
// digit's span is shaded across both and labelled with its key above, and
// each pulse train's clicks are marked (break clicks as red triangles, make
// clicks as small circles). Every row holds RowSeconds, so that pictures
// share one time scale and a short recording takes part of the width;
// longer recordings continue on further rows, at most MaxRows (beyond that
// the rows hold more time each). A digit whose span crosses a row break is
// keyed on the row where it starts.
//
// Painted with QPainter on any paint device: Save writes a PNG through
// QImage or an SVG through QSvgGenerator, with no display (a QGuiApplication
// must exist; the offscreen platform serves).
#pragma once

#include "DigitReport.h"

#include <QSize>

#include <string>
#include <vector>

class QPainter;

class TRecordingPicture {
public:
    static constexpr int Width = 1600;
    static constexpr double RowSeconds = 15.0;
    static constexpr int MaxRows = 40;
    static constexpr int TitleHeight = 36, RowHeight = 290; // pixels

    TRecordingPicture(std::string Title, const short* Samples, int Count,
                      std::vector<TReportedDigit> Digits,
                      std::vector<DigitDetail::TDigitDetail> Details);

    QSize Size() const;
    int RowCount() const { return FRows; }
    void Paint(QPainter& Painter) const;
    // Path ending in ".svg" (any case): SVG; otherwise PNG. False with a
    // reason in Error.
    bool Save(const std::string& Path, std::string& Error) const;

    // The hook the command lines call (TPlotHook).
    static bool Draw(const std::string& Path, const std::string& Title, const short* Samples,
                     int Count, const std::vector<TReportedDigit>& Digits,
                     const std::vector<DigitDetail::TDigitDetail>& Details, std::string& Error);

private:
    void PaintRow(QPainter& Painter, int Row) const;
    double XOf(int Sample, int RowStart) const;

    std::string FTitle;
    const short* FSamples;
    int FCount;
    std::vector<TReportedDigit> FDigits;
    std::vector<DigitDetail::TDigitDetail> FDetails;
    int FRows = 1;
    int FRowSamples = 1; // samples a row holds
};
