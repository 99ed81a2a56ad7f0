#pragma once
// The drawing layer: geometry, window surfaces, device-independent bitmaps, the painter (shapes,
// bitmaps, stretching, text), fonts and PNG files.
#include "bitmap.h"
#include "font.h"
#include "geometry.h"
#include "painter.h"
#include "png.h"
#include "surface.h"
