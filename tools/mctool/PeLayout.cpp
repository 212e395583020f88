#include "tools/mctool/PeLayout.h"
#include "common/Array.h"
#include "common/StringFormatter.h"

#include <string.h>

namespace PeLayout {

namespace {

const _dword _SECTION_HEADER_SIZE = 40;
const _dword _DIRECTORY_SECURITY = 4;
const _dword _DIRECTORY_RESOURCE = 2;
// The resource tree has three levels (type, name, language); anything
// deeper is corruption.
const int _RESOURCE_DEPTH = 3;

_word ReadWord(const _byte* p) { return (_word)(p[0] | (p[1] << 8)); }
_dword ReadDword(const _byte* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((_dword)p[3] << 24); }
void WriteDword(_byte* p, _dword value) {
    p[0] = (_byte)value;
    p[1] = (_byte)(value >> 8);
    p[2] = (_byte)(value >> 16);
    p[3] = (_byte)(value >> 24);
}
bool AppendZeros(ByteBuffer& buffer, _dword count) {
    if (count == 0)
        return true;
    ByteBuffer zeros;
    if (!zeros.Allocate(count))
        return false;
    memset(zeros.Data(), 0, count);
    return buffer.Append(zeros.Data(), count);
}
_dword AlignUp(_dword value, _dword alignment) {
    return alignment == 0 ? value : (_dword)(((uint64_t)value + alignment - 1) / alignment * alignment);
}

struct Headers {
    _dword mFileHeader;
    _dword mOptional;
    _dword mSectionTable;
    _dword mSectionCount;
    _dword mDirectories;
    _dword mDirectoryCount;
    _dword mSectionAlignment;
    _dword mFileAlignment;
};

struct Section {
    _byte mName[8];
    _dword mVirtualSize;
    _dword mAddress;
    _dword mRawSize;
    _dword mRawOffset;
    // The whole 40-byte header, for the fields this code does not touch.
    _byte mHeader[_SECTION_HEADER_SIZE];
    // The name, looked up in the string table when longer than 8 characters.
    char mLongName[64];

    _dword Span(_dword alignment) const {
        return AlignUp(mVirtualSize != 0 ? mVirtualSize : mRawSize, alignment);
    }
    bool Holds(_dword rva) const { return rva >= mAddress && rva - mAddress < (mVirtualSize > mRawSize ? mVirtualSize : mRawSize); }
    bool Named(const char* name) const { return strcmp(mLongName, name) == 0; }
};

bool ReadHeaders(const ByteBuffer& file, Headers& headers) {
    const _byte* p = file.Data();
    _dword size = file.Size();
    if (size < 0x40 || p[0] != 'M' || p[1] != 'Z')
        return false;
    _dword pe = ReadDword(p + 0x3C);
    if ((uint64_t)pe + 24 > size || memcmp(p + pe, "PE\0\0", 4) != 0)
        return false;
    headers.mFileHeader = pe + 4;
    headers.mSectionCount = ReadWord(p + pe + 6);
    _dword optionalSize = ReadWord(p + pe + 20);
    headers.mOptional = pe + 24;
    if ((uint64_t)headers.mOptional + optionalSize > size || optionalSize < 2)
        return false;
    _word magic = ReadWord(p + headers.mOptional);
    _dword directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (directories == 0 || optionalSize < directories)
        return false;
    headers.mDirectories = headers.mOptional + directories;
    headers.mDirectoryCount = ReadDword(p + headers.mDirectories - 4);
    if (headers.mDirectoryCount > (optionalSize - directories) / 8)
        return false;
    headers.mSectionAlignment = ReadDword(p + headers.mOptional + 32);
    headers.mFileAlignment = ReadDword(p + headers.mOptional + 36);
    headers.mSectionTable = headers.mOptional + optionalSize;
    return (uint64_t)headers.mSectionTable + (uint64_t)headers.mSectionCount * _SECTION_HEADER_SIZE <= size;
}

// strings: the COFF string table's offset in the file, 0 for none.
Section ReadSection(const ByteBuffer& file, const Headers& headers, _dword index, _dword strings) {
    Section section;
    const _byte* p = file.Data() + headers.mSectionTable + index * _SECTION_HEADER_SIZE;
    memcpy(section.mHeader, p, _SECTION_HEADER_SIZE);
    memcpy(section.mName, p, 8);
    memset(section.mLongName, 0, sizeof(section.mLongName));
    memcpy(section.mLongName, p, 8);
    if (section.mName[0] == '/' && strings != 0) {
        _dword at = 0;
        for (int i = 1; i < 8 && section.mName[i] >= '0' && section.mName[i] <= '9'; i++)
            at = at * 10 + (section.mName[i] - '0');
        for (_dword i = 0; i + 1 < sizeof(section.mLongName) && (uint64_t)strings + at + i < file.Size(); i++) {
            section.mLongName[i] = (char)file.Data()[strings + at + i];
            if (section.mLongName[i] == 0)
                break;
        }
    }
    section.mVirtualSize = ReadDword(p + 8);
    section.mAddress = ReadDword(p + 12);
    section.mRawSize = ReadDword(p + 16);
    section.mRawOffset = ReadDword(p + 20);
    return section;
}

String SectionName(const Section& section) {
    String name;
    for (int i = 0; section.mLongName[i] != 0; i++)
        name += (_char)(_byte)section.mLongName[i];
    return name;
}

// Adds delta to every data entry's address below the directory at offset
// (relative to the tree's root, which is at root in data).
bool RebaseResources(_byte* data, _dword size, _dword root, _dword offset, int depth, _dword oldStart,
                     _dword oldEnd, _dword delta) {
    if (depth > _RESOURCE_DEPTH || (uint64_t)root + offset + 16 > size)
        return false;
    const _byte* directory = data + root + offset;
    _dword entries = (_dword)ReadWord(directory + 12) + ReadWord(directory + 14);
    if ((uint64_t)root + offset + 16 + (uint64_t)entries * 8 > size)
        return false;
    for (_dword i = 0; i < entries; i++) {
        _dword target = ReadDword(directory + 16 + i * 8 + 4);
        if ((target & 0x80000000u) != 0) {
            if (!RebaseResources(data, size, root, target & 0x7FFFFFFFu, depth + 1, oldStart, oldEnd, delta))
                return false;
            continue;
        }
        if ((uint64_t)root + target + 16 > size)
            return false;
        _byte* entry = data + root + target;
        _dword address = ReadDword(entry), length = ReadDword(entry + 4);
        if (address < oldStart || (uint64_t)address + length > oldEnd)
            return false;
        WriteDword(entry, address + delta);
    }
    return true;
}

} // namespace

bool IsExecutable(const ByteBuffer& file) {
    Headers headers;
    return ReadHeaders(file, headers) && headers.mSectionCount > 0;
}

bool RemoveSignature(ByteBuffer& file) {
    Headers headers;
    if (!ReadHeaders(file, headers) || headers.mDirectoryCount <= _DIRECTORY_SECURITY)
        return false;
    _byte* entry = file.Data() + headers.mDirectories + _DIRECTORY_SECURITY * 8;
    _dword offset = ReadDword(entry), size = ReadDword(entry + 4);
    if (offset == 0 && size == 0)
        return false;
    memset(entry, 0, 8);
    // The table is the last thing in a signed file (padded to 8 bytes).
    if (offset != 0 && offset <= file.Size() && (uint64_t)offset + size + 8 > file.Size())
        file.Resize(offset);
    return true;
}

bool MoveResourcesLast(ByteBuffer& file, bool& moved, String& error) {
    moved = false;
    Headers headers;
    if (!ReadHeaders(file, headers) || headers.mSectionCount == 0) {
        error = L"it is not a Windows executable";
        return false;
    }
    if (headers.mDirectoryCount <= _DIRECTORY_RESOURCE) {
        error = L"it has no resources";
        return false;
    }
    // The COFF symbol table and its string table follow the sections. A
    // stripped program keeps the string table alone, for section names
    // longer than eight characters (".gnu_debuglink"); it moves with them.
    _dword coffOffset = ReadDword(file.Data() + headers.mFileHeader + 8);
    _dword coffSize = 0, strings = 0;
    if (coffOffset != 0) {
        uint64_t table = coffOffset + (uint64_t)ReadDword(file.Data() + headers.mFileHeader + 12) * 18;
        if (table + 4 > file.Size() || table + ReadDword(file.Data() + table) > file.Size()) {
            error = L"its symbol table is malformed";
            return false;
        }
        strings = (_dword)table;
        coffSize = (_dword)(table + ReadDword(file.Data() + table) - coffOffset);
    }
    _dword resourceRva = ReadDword(file.Data() + headers.mDirectories + _DIRECTORY_RESOURCE * 8);
    Array<Section> sections;
    int resources = -1;
    for (_dword i = 0; i < headers.mSectionCount; i++) {
        Section section = ReadSection(file, headers, i, strings);
        if ((uint64_t)section.mRawOffset + section.mRawSize > file.Size()) {
            error = FormatString(L"its section %ls lies beyond the end of the file", SectionName(section).Text());
            return false;
        }
        if (i > 0 && section.mAddress < sections[i - 1].mAddress) {
            error = L"its sections are not in address order";
            return false;
        }
        if (resourceRva != 0 && resources < 0 && section.Holds(resourceRva))
            resources = (int)i;
        sections.Append(section);
    }
    if (resources < 0) {
        error = L"it has no resource section";
        return false;
    }
    const Section& resource = sections[(_dword)resources];
    _dword end = 0;
    for (const Section& section : sections)
        if (section.mRawSize != 0 && section.mRawOffset + section.mRawSize > end)
            end = section.mRawOffset + section.mRawSize;
    // A table after the sections moves in front of the resources; one in
    // front of them already (a launcher branded before) stays.
    bool coffAtEnd = coffOffset != 0 && coffOffset >= end;
    if (coffOffset != 0 && !coffAtEnd && coffOffset + coffSize > resource.mRawOffset) {
        error = L"its symbol table lies among its sections";
        return false;
    }
    // Anything else after the last section (an overlay) would be lost or
    // would hide the resources' end.
    _dword known = coffAtEnd ? coffOffset + coffSize : end;
    if (known != file.Size() || (coffAtEnd && coffOffset != end)) {
        error = FormatString(L"it carries %d bytes after its last section (appended data): brand the launcher as built",
                             (int)file.Size() - (int)known + (int)(coffAtEnd ? coffOffset - end : 0));
        return false;
    }
    _dword resourceSpan = resource.Span(headers.mSectionAlignment);
    if ((_dword)resources == sections.Length() - 1 && resource.mRawOffset + resource.mRawSize == file.Size() &&
        resource.mRawSize == resourceSpan)
        return true;
    for (_dword i = (_dword)resources + 1; i < sections.Length(); i++) {
        if (!sections[i].Named(".reloc") && !sections[i].Named(".gnu_debuglink")) {
            error = FormatString(L"its section %ls follows the resources and cannot be moved",
                                 SectionName(sections[i]).Text());
            return false;
        }
        if (sections[i].mRawOffset < resource.mRawOffset + resource.mRawSize && sections[i].mRawSize != 0) {
            error = L"its sections after the resources are not laid out in order";
            return false;
        }
    }

    // The new tail: the trailing sections from the resources' old place on,
    // then the resources, each keeping its size and alignment.
    ByteBuffer result;
    if (!result.Set(file.Data(), resource.mRawOffset))
        return false;
    _dword address = resource.mAddress, offset = resource.mRawOffset;
    Array<_dword> order;
    for (_dword i = (_dword)resources + 1; i < sections.Length(); i++)
        order.Append(i);
    order.Append((_dword)resources);
    Array<Section> placed;
    for (_dword index : order) {
        if (index == (_dword)resources && coffAtEnd) {
            // The symbol and string tables go before the resources, which
            // start again on the file alignment.
            WriteDword(result.Data() + headers.mFileHeader + 8, offset);
            if (!result.Append(file.Data() + coffOffset, coffSize))
                return false;
            offset += coffSize;
            _dword aligned = AlignUp(offset, headers.mFileAlignment);
            if (!AppendZeros(result, aligned - offset))
                return false;
            offset = aligned;
        }
        Section section = sections[index];
        _dword oldAddress = section.mAddress;
        section.mAddress = address;
        if (section.mRawSize != 0) {
            section.mRawOffset = offset;
            if (!result.Append(file.Data() + sections[index].mRawOffset, section.mRawSize))
                return false;
        }
        if (index == (_dword)resources && section.mRawSize < resourceSpan) {
            // The resources' file size is their memory size: a writer that
            // grows the section adds the same to both, and to the image size.
            if (!AppendZeros(result, resourceSpan - section.mRawSize))
                return false;
            section.mRawSize = resourceSpan;
            WriteDword(section.mHeader + 16, section.mRawSize);
        }
        if (index == (_dword)resources) {
            _dword root = resourceRva - oldAddress;
            _dword span = section.mVirtualSize > section.mRawSize ? section.mVirtualSize : section.mRawSize;
            if (!RebaseResources(result.Data() + section.mRawOffset, section.mRawSize, root, 0, 1, oldAddress,
                                 oldAddress + span, address - oldAddress)) {
                error = L"its resource directory is malformed";
                return false;
            }
        }
        // Data directories that point into a moved section move with it.
        for (_dword d = 0; d < headers.mDirectoryCount; d++) {
            if (d == _DIRECTORY_SECURITY)
                continue; // a file offset, not an address
            // Read from the original: a directory already moved may point
            // into another section's old place.
            _dword rva = ReadDword(file.Data() + headers.mDirectories + d * 8);
            if (rva != 0 && sections[index].Holds(rva))
                WriteDword(result.Data() + headers.mDirectories + d * 8, rva - oldAddress + address);
        }
        WriteDword(section.mHeader + 12, section.mAddress);
        WriteDword(section.mHeader + 20, section.mRawOffset);
        placed.Append(section);
        address += section.Span(headers.mSectionAlignment);
        offset += section.mRawSize;
        _dword aligned = AlignUp(offset, headers.mFileAlignment);
        if (index != (_dword)resources && !AppendZeros(result, aligned - offset))
            return false;
        offset = index != (_dword)resources ? aligned : offset;
    }
    for (_dword i = 0; i < placed.Length(); i++)
        memcpy(result.Data() + headers.mSectionTable + ((_dword)resources + i) * _SECTION_HEADER_SIZE,
               placed[i].mHeader, _SECTION_HEADER_SIZE);
    // The image ends where it ended; the checksum no longer holds and is
    // not checked for programs.
    WriteDword(result.Data() + headers.mOptional + 56, AlignUp(address, headers.mSectionAlignment));
    WriteDword(result.Data() + headers.mOptional + 64, 0);
    file = result;
    moved = true;
    return true;
}

} // namespace PeLayout
