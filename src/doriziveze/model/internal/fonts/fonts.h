// Entry header of package fonts: the standard 14 fonts and the TrueType reader.
#pragma once

#include "doriziveze/model/internal/fonts/std_font.h"
#include "doriziveze/model/internal/fonts/ttf.h"
