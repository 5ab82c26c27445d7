/*
 * Paints the last recording of a TBatchLogic model and reports mouse presses and releases as pixel
 * columns. Positions are in samples: XOf turns one into a pixel column by subtracting the model's
 * ViewStart and dividing by its samples per pixel. Vertical measures are scaled from the 320-row
 * design height to the actual height. paintEvent draws in layers (selection, signal, centre line,
 * delta and level curves, cursor and onset marks, step bounds, pulse marks, then a held press) and
 * reads the model without changing it. The form sets ShowSignal, ShowDelta, ShowLevel and
 * CurveGain before each update.
 */
#include "SignalView.h"

#include "BatchLogic.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// The form's view is 641 x 321 pixels: the scales below are for its 320
// rows and stretch with a view made taller.
constexpr int DesignBottom = 320, MarkTop = 10;
// Turns a sample value into design pixels before the amplitude scale is applied. The signal and
// the delta curve both use it.
constexpr double SampleScale = 0.0047;
// Half size in pixels of the mark of a click whose train was classified.
constexpr int ClassifiedMarkRadius = 3;
const QColor SelectionColour(181, 167, 159);
const QColor Olive(0x80, 0x80, 0x00), Lime(0x00, 0xFF, 0x00), Silver(0xC0, 0xC0, 0xC0);

} // namespace

TSignalView::TSignalView(QWidget* Parent) : QWidget(Parent) {}

double TSignalView::XOf(int Position) const {
    return (Position - FModel->ViewStart) / static_cast<double>(FModel->SamplesPerPixel);
}

void TSignalView::mousePressEvent(QMouseEvent* Event) {
    // FPressX stays set while the button is held, so paintEvent draws a black line there until the
    // release sets it back to -1.
    FPressX = Event->position().toPoint().x();
    update();
    emit MousePressed(FPressX, Event->modifiers());
}

void TSignalView::mouseReleaseEvent(QMouseEvent* Event) {
    FPressX = -1;
    emit MouseReleased(Event->position().toPoint().x(), Event->modifiers());
}

void TSignalView::paintEvent(QPaintEvent*) {
    if (!FModel)
        return;
    const TBatchLogic& M = *FModel;
    QPainter P(this);
    const float Spp = M.SamplesPerPixel;
    const int Count = M.SampleCount;
    // One less than the widget size, so the last pixel column and row serve as the right and
    // bottom edges.
    const int Width = width() - 1, Bottom = height() - 1, Mid = Bottom / 2;
    const int MarkBottom = Bottom - MarkTop;
    // For example, a view 641 rows high has Bottom 640 and YScale 2, so every design offset
    // doubles.
    const double YScale = static_cast<double>(Bottom) / DesignBottom;
    auto YOf = [&](double Design) { return static_cast<int>(Design * YScale); };
    auto X = [&](int Position) { return static_cast<int>(XOf(Position)); };
    auto InView = [&](int Position) {
        int D = Position - M.ViewStart;
        // Positions within one sample of the left edge, before it or past the right edge are left
        // unmarked.
        return D > 1 && D < Width * Spp;
    };

    if (M.SelectionStart != -1 && M.SelectionEnd != -1) {
        // Both ends are clamped to the view, and the fill happens only when the clamped span still
        // touches it.
        int X1 = std::max(0, X(M.SelectionStart)), X2 = std::min(Width, X(M.SelectionEnd));
        if (X1 <= Width && X2 >= 0)
            P.fillRect(QRect(QPoint(X1, 0), QPoint(X2 - 1, Bottom - 1)), SelectionColour);
    }

    // The loops read only samples inside both the view and the recording, so scrolling past the
    // end draws nothing there.
    const int From = std::max(0, M.ViewStart), To = std::min(M.ViewEnd, Count);
    const double Amp = M.AmplitudeScale * YScale;
    if (ShowSignal) {
        P.setPen(Qt::black);
        // The first segment starts at the left edge on the centre line.
        QPoint Last(0, Mid);
        for (int N = From; N < To; ++N) {
            QPoint Next(X(N), static_cast<int>(Mid - M.Samples[N] * SampleScale * Amp));
            P.drawLine(Last, Next);
            Last = Next;
        }
    }
    P.setPen(Silver);
    P.drawLine(0, Mid, Width, Mid);
    auto Curve = [&](const QColor& Colour, auto&& YOf) {
        if (From >= To)
            return;
        P.setPen(Colour);
        QPoint Last(0, YOf(From));
        for (int N = From; N < To; ++N) {
            QPoint Next(X(N), YOf(N));
            P.drawLine(Last, Next);
            Last = Next;
        }
    };
    // CurveGain carries the amplitude coefficient into both curves when it applies; delta values
    // are drawn upward from the bottom edge.
    if (ShowDelta)
        Curve(Qt::blue, [&](int N) {
            return static_cast<int>(Bottom - M.Deltas[N] * SampleScale * CurveGain * Amp);
        });
    if (ShowLevel)
        Curve(Qt::white, [&](int N) {
            return static_cast<int>(Mid - (M.Levels[N] * CurveGain - 5) * 4.7 * Amp);
        });

    auto Mark = [&](int Position, Qt::PenStyle Style, const QColor& Colour) {
        if (!InView(Position))
            return;
        P.setPen(QPen(Colour, 1, Style));
        int At = static_cast<int>((Position - M.ViewStart) / Spp);
        P.drawLine(At, MarkTop, At, MarkBottom);
    };
    Mark(M.CursorPosition, Qt::DotLine, Qt::cyan);
    Mark(M.NextOnset, Qt::DashLine, Qt::magenta);
    // Each step bound is a yellow bar 2 pixels wide, reaching 60 design rows above and below the
    // centre line.
    for (int Position : {M.StepEnd, M.StepBegin}) {
        if (!InView(Position))
            continue;
        double D = (Position - M.ViewStart) / Spp;
        P.fillRect(QRect(QPoint(static_cast<int>(D - 1), Mid - YOf(60)),
                         QPoint(static_cast<int>(D + 1) - 1, Mid + YOf(60) - 1)),
                   Qt::yellow);
    }

    for (int K = 0; K < M.PulseCount; ++K) {
        const TPulse& Pulse = *M.Pulses[K];
        // Off-grid pulses are red and the rest lime. A classified pulse gets a larger box, a pulse
        // on the primary grid a filled square and the rest an ellipse, centred on the grid
        // position.
        const QColor Colour = Pulse.OffGrid ? QColor(Qt::red) : Lime;
        P.setPen(Colour);
        P.setBrush(Colour);
        const int R = Pulse.Classified ? ClassifiedMarkRadius : 0;
        const double G = XOf(Pulse.GridPosition);
        QRect Box(QPoint(static_cast<int>(G - 1 - R), Mid - 1 - R),
                  QPoint(static_cast<int>(G + 1 + R) - 1, Mid + 1 + R - 1));
        if (Pulse.OnPrimary)
            P.fillRect(Box, Colour);
        else
            P.drawEllipse(Box);
        // The peak-to-end bars alternate between rows 3 and 6, so that neighbouring pulses stay
        // apart.
        const int Row = K % 2 == 0 ? 3 : 6;
        P.fillRect(QRect(QPoint(X(Pulse.Peak), Row), QPoint(X(Pulse.End) - 1, Row + 1)), Colour);
        int Minor = X(Pulse.MinorPosition);
        const int Top = Mid - YOf(20), Low = Mid + YOf(20) - 1;
        P.fillRect(QRect(QPoint(Minor - 1, Top), QPoint(Minor - 1, Low)), Colour);
        int Start = X(Pulse.Start);
        P.fillRect(QRect(QPoint(Start - 1, Top), QPoint(Start - 1, Low)), Olive);
    }
    P.setBrush(Qt::NoBrush);

    if (FPressX >= 0) {
        P.setPen(Qt::black);
        P.drawLine(FPressX, MarkTop, FPressX, MarkBottom);
    }
}
