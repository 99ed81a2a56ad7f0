// The Flowlink control library's entry points: class factory, unload check and registration.
#include "platform/com/module.h"
#include "player/player_ctrl.h"

CAM_COM_ENTRY_POINTS(cam::player::flowlink_classes())
