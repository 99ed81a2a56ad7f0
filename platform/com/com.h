#pragma once
// The object model that hosts the controls: reference-counted interfaces queried by identifier,
// automation (dispatch by name and id, type descriptions, variants and wide strings), property
// persistence, events through connection points, the site and browser interfaces of in-place
// hosting, object safety, the command target, property pages and their frame, class factories
// and registration, and the loader that finds a control library through its registration records.
#include "platform/com/base.h"
#include "platform/com/control.h"
#include "platform/com/dispatch.h"
#include "platform/com/events.h"
#include "platform/com/module.h"
#include "platform/com/persist.h"
#include "platform/com/propframe.h"
#include "platform/com/proppage.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "platform/com/typeinfo.h"
#include "platform/com/variant.h"
