// Defines the GUIDs of the type library, the interface and the class, once.
#include <initguid.h>

#include "platform/com/kavrel_interface.h"
