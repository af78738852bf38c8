// The fixed error values of package core. Callers above the object layer compare them by
// identity with common::Is, which also finds one wrapped inside another error.
#pragma once

#include "doriziveze/common/result.h"

namespace doriziveze::core {

using common::Error;
using common::ErrorId;
using common::Result;
using common::Status;

inline constexpr ErrorId ErrTypeError{"type check error"};
inline constexpr ErrorId ErrRangeError{"range check error"};
inline constexpr ErrorId ErrNotSupported{"feature not currently supported"};
inline constexpr ErrorId ErrNotANumber{"not a number"};
inline constexpr ErrorId ErrUnsupportedEncodingParameters{"unsupported encoding parameters"};
inline constexpr ErrorId ErrNoJPXDecode{"JPXDecode encoding is not yet implemented"};
// A filter this build does not contain; its message is "filter not available in this build (NAME)".
inline constexpr ErrorId ErrFilterNotAvailable{"filter not available in this build"};
// Decryption that this build cannot do (no crypter linked in, or the crypter refused).
inline constexpr ErrorId ErrDecryptionUnavailable{"decryption not available in this build"};

}  // namespace doriziveze::core
