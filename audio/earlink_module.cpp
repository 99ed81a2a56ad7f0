// The Earlink control library's entry points: class factory, unload check and registration.
#include "audio/earlink_ctrl.h"
#include "platform/com/module.h"

CAM_COM_ENTRY_POINTS(cam::audio::earlink_classes())
