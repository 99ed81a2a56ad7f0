// The Viewlink control library's entry points: class factory, unload check and registration.
#include "platform/com/module.h"
#include "viewer/image_ctrl.h"

CAM_COM_ENTRY_POINTS(cam::viewer::viewlink_classes())
