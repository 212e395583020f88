// The bridge to the QQ Game client process through Tencent's helper library
// "QQGameProcMsgHelper.dll": create the client object once the script asks
// for it, then send it messages. The library and the client object stay
// alive until the process ends; this module is their one owner.
//
// The library is loaded by full path from the launcher's own folder, never by
// bare name: a bare name would be looked for in the current folder and along
// the search path, where anyone could have put a library of that name.
#pragma once

#include "common/String.h"

namespace TencentClient {

// The message buffer handed to the client: the message, zero-filled beyond.
const _dword _BUFFER_BYTES = 65540;
// UTF-8 bytes kept of each text; longer texts are cut, even inside a character.
const _dword _MAX_TITLE_BYTES = 63;
const _dword _MAX_BODY_BYTES = 2047;
const _dword _MAX_CONNECT_BYTES = 2047;

// Writes the message (type 3) for the two numbers and two texts into buffer,
// which holds _BUFFER_BYTES and is zero-filled beyond the message. Returns
// the payload length L (the bytes after the first eight); the size that goes
// with the buffer is 2 * L + 8.
_dword BuildMessage(int a, int b, StringPtr s1, StringPtr s2, _byte* buffer);

// The folder the helper library is loaded from; empty (the default) is the
// launcher's own folder. Tests point it at their substitute library.
void SetLibraryFolder(StringPtr folder);

} // namespace TencentClient

// The script member createTencentClient: loads the library when it is not
// loaded yet, creates a client object with its event handler and connects
// it with the text. False (and logged) when any step fails.
bool CreateTencentClient(StringPtr text);

// Sends one message to the client object. False without a client object or
// while the client is not ready (neither is logged), and when the client
// refuses the message (logged with its error code).
bool SendToTencentClient(int a, int b, StringPtr s1, StringPtr s2);
