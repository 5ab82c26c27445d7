// TGridWidget: shows a grid model on screen. It lends the grid's canvas its
// painter while painting, keeps the grid told of its size and focus, passes
// the mouse and the arrow keys on, and scrolls by whole cells.
#pragma once

#include "CustomGrid.h"

#include <QAbstractScrollArea>

class TGridWidget : public QAbstractScrollArea, public TGridHost {
    Q_OBJECT

public:
    explicit TGridWidget(TCustomGrid* Grid, QWidget* Parent = nullptr);
    ~TGridWidget() override;

    TCustomGrid* GetGrid() const { return FGrid; }
    QSize sizeHint() const override;

    void GridInvalidated() override;
    void GridLayoutChanged() override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;

private:
    void UpdateScrollBars();

    TCustomGrid* FGrid;
    bool FUpdatingScrollBars = false;
};
