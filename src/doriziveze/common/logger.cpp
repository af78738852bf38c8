/*
 * Binds the engine-wide logger reference to one file-local, silent instance.
 */
#include "doriziveze/common/logger.h"

namespace doriziveze::common {

namespace {
DummyLogger dummyLogger;
}  // namespace

Logger& Log = dummyLogger;

}  // namespace doriziveze::common
