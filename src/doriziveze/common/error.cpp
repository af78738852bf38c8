#include "doriziveze/common/result.h"
#include "doriziveze/common/embed.h"
