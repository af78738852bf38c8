// Entry header of package fonts: the standard 14 fonts.
#pragma once

#include "doriziveze/model/internal/fonts/std_font.h"
