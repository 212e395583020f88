/*
 * Finds this computer's hardware address. Address resolves the host name to its first IPv4 address
 * inside a Winsock session. AdapterAddressFor then scans the adapter list for the adapter whose
 * first IP address is that text, and formats its first six address bytes as colon-separated
 * hexadecimal.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Network.h"

#include "common/StringFormatter.h"

#include <iphlpapi.h>
#include <stdlib.h>
#include <string.h>

namespace Network {

String AdapterAddressFor(const char* ipText) {
    ULONG size = 0;
    // The call with no buffer only reports the size needed, through ERROR_BUFFER_OVERFLOW.
    if (::GetAdaptersInfo(_null, &size) != ERROR_BUFFER_OVERFLOW || size == 0)
        return String();
    IP_ADAPTER_INFO* adapters = (IP_ADAPTER_INFO*)malloc(size);
    if (adapters == _null)
        return String();
    String address;
    if (::GetAdaptersInfo(adapters, &size) == NO_ERROR) {
        for (IP_ADAPTER_INFO* adapter = adapters; adapter != _null; adapter = adapter->Next) {
            // Adapters with fewer than six address bytes are skipped because the format reads b[0]
            // to b[5].
            if (strcmp(adapter->IpAddressList.IpAddress.String, ipText) != 0 || adapter->AddressLength < 6)
                continue;
            const BYTE* b = adapter->Address;
            address = FormatString(L"%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", b[0], b[1], b[2], b[3], b[4], b[5]);
            break;
        }
    }
    free(adapters);
    return address;
}

String Address() {
    WSADATA data;
    // gethostname and getaddrinfo need an open Winsock session; it is paired with WSACleanup
    // before returning.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return String();
    String address;
    char host[256];
    if (::gethostname(host, sizeof(host)) == 0) {
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        addrinfo* found = _null;
        if (::getaddrinfo(host, _null, &hints, &found) == 0 && found != _null) {
            char text[INET_ADDRSTRLEN] = {};
            sockaddr_in* first = (sockaddr_in*)found->ai_addr;
            if (::inet_ntop(AF_INET, &first->sin_addr, text, sizeof(text)) != _null)
                address = AdapterAddressFor(text);
            ::freeaddrinfo(found);
        }
    }
    ::WSACleanup();
    return address;
}

} // namespace Network
