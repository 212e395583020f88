/*
 * Finds a named resource of the launcher's resource type in a module and copies its bytes into a
 * buffer; by default the module is the running executable.
 */
#include "platform/Resource.h"

#include <windows.h>

namespace Resource {

bool LoadEmbeddedFrom(void* module, StringPtr name, ByteBuffer& buffer) {
    if (name.IsEmpty())
        return false;
    HRSRC resource = ::FindResourceW((HMODULE)module, name, _RESOURCE_TYPE);
    if (resource == _null)
        return false;
    DWORD size = ::SizeofResource((HMODULE)module, resource);
    // A zero size skips loading, so an empty resource fails like a missing one.
    HGLOBAL loaded = size != 0 ? ::LoadResource((HMODULE)module, resource) : _null;
    const void* bytes = loaded != _null ? ::LockResource(loaded) : _null;
    if (bytes == _null)
        return false;
    return buffer.Set(bytes, size, true);
}

bool LoadEmbedded(StringPtr name, ByteBuffer& buffer) { return LoadEmbeddedFrom(::GetModuleHandleW(_null), name, buffer); }

} // namespace Resource
