// The recovery layer: a fault escaping a later layer or a handler is reported on standard
// error and answered 500 with an empty body; the server keeps serving.
#pragma once

#include "web/context.h"

namespace tarnwell::web {

Handler Recovery();

}  // namespace tarnwell::web
