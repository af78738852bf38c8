// Entry header of package textencoding: code types and encoder interfaces, glyph names.
#pragma once

#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/internal/textencoding/text_encoder.h"
