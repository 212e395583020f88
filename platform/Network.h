// The hardware address of the network card that carries the computer's
// first host address.
#pragma once

#include "common/String.h"

namespace Network {

// "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", or empty when it cannot be determined.
String Address();
// The address of the first adapter whose first IP address is this text.
String AdapterAddressFor(const char* ipText);

} // namespace Network
