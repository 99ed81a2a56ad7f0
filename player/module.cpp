// The Flowlink control library's entry points: class factory, unload check and registration.
// Loading the library gives its players their session parts.
#include "platform/com/module.h"
#include "player/parts.h"
#include "player/player_ctrl.h"

namespace {
const bool kPartsInstalled = (cam::player::set_parts_maker(&cam::player::library_parts), true);
}

CAM_COM_ENTRY_POINTS(cam::player::flowlink_classes())
