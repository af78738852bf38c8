// Entry header of package textencoding: code types and encoder interfaces, glyph names,
// single-byte and Differences encodings.
#pragma once

#include "doriziveze/internal/textencoding/differences_encoding.h"
#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/internal/textencoding/simple_encoding.h"
#include "doriziveze/internal/textencoding/text_encoder.h"
