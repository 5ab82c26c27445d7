// Built without Qt's include path: the canvas and grid headers must not need it.
#include "graphics/Canvas.h"
#include "graphics/Graphics.h"
#include "grids/CustomGrid.h"
#include "grids/StringGrid.h"

int HeadersWithoutQtCompile() {
    return sizeof(TStringGrid) > 0 && sizeof(TCanvas) > 0 ? 1 : 0;
}
