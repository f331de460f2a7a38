// The GUIDs of the Kavrel type library, for the client.
#include <initguid.h>

#include "platform/com/kavrel_interface.h"
