// The fixed error values of package model, and the object layer's type names that its messages
// print. Callers compare the values by identity with common::Is, which also finds one wrapped
// in another error. They are not core's: ErrTypeCheck ("type check") is not core::ErrTypeError
// ("type check error"), nor errRangeError core::ErrRangeError, though the texts of the last two
// agree.
#pragma once

#include <string>

#include "doriziveze/common/result.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/core/type_name.h"

namespace doriziveze::model {

using common::Error;
using common::ErrorId;
using common::Result;
using common::Status;

inline constexpr ErrorId ErrRequiredAttributeMissing{"required attribute missing"};
inline constexpr ErrorId ErrInvalidAttribute{"invalid attribute"};
inline constexpr ErrorId ErrTypeCheck{"type check"};
inline constexpr ErrorId errRangeError{"range check error"};

using core::TypeName;

}  // namespace doriziveze::model
