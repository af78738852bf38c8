// Access to data files linked into the executable by velmorandi_embed() (cmake/embed.cmake).
// The bytes live in read-only memory for the life of the process.
#pragma once

#include <string_view>

// Declares SYMBOL and SYMBOL_size at namespace scope; use once per symbol in a .cpp file.
#define DZ_EMBEDDED(symbol)                         \
  extern "C" const unsigned char symbol[];          \
  extern "C" const unsigned long symbol##_size;     \
  static inline std::string_view symbol##_view() {  \
    return std::string_view(reinterpret_cast<const char*>(symbol), symbol##_size); \
  }
