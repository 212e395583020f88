/*
 * Keeps the process-wide manifest, a ManifestTable plus its version text, held in the global
 * context and made on first Create. Load fetches bytes through the installed reader, or else reads
 * a file and expands it, and passes them to LoadText. LoadBinary takes only binary data. Query and
 * GetLength copy fields from the entry that the table finds by name.
 */
#include "storage/ResourceManifest.h"
#include "common/Compression.h"
#include "common/Log.h"
#include "common/StringFormatter.h"
#include "common/Time.h"
#include "platform/File.h"

ResourceManifest::ResourceManifest() : mReader(_null), mReaderContext(_null) {}

ResourceManifest::~ResourceManifest() {}

ResourceManifest* ResourceManifest::Create() {
    if (gGlobal->mResourceManifest == _null)
        gGlobal->mResourceManifest = new ResourceManifest();
    return Current();
}

ResourceManifest* ResourceManifest::Current() { return static_cast<ResourceManifest*>(gGlobal->mResourceManifest); }

void ResourceManifest::Release() {
    if (gGlobal->mResourceManifest == this)
        gGlobal->mResourceManifest = _null;
    delete this;
}

void ResourceManifest::SetVersionText(StringPtr text) {
    // Only one leading 'v' is dropped, so "v1.2" is kept as "1.2".
    mVersionText = text.FirstCharIs(L'v') ? StringPtr(text.Text() + 1) : text;
    _qword version = 0;
    // The loop stops at the first non-digit, so "1.2" gives 1, or once the value passes 32 bits.
    // The 64-bit accumulator can step past that limit only once, and the result is then clamped to
    // 0xFFFFFFFF.
    for (const _char* p = mVersionText.Text(); *p >= L'0' && *p <= L'9' && version <= 0xFFFFFFFFull; p++)
        version = version * 10 + (_qword)(*p - L'0');
    mTable.SetVersion(version > 0xFFFFFFFFull ? 0xFFFFFFFF : (_dword)version);
}

void ResourceManifest::Clear() {
    mTable.Clear();
    mVersionText = String();
}

bool ResourceManifest::LoadBinary(const ByteBuffer& data) {
    // The format check comes before mVersionText is cleared, so refused data leaves the old
    // version text as it was.
    if (!ManifestTable::IsBinary(data.Data(), data.Size()))
        return false;
    _qword start = Time::Counter();
    mVersionText = String();
    bool loaded = mTable.LoadBinary(data, &mVersionText);
    Log::Trace(L"[RM] Load manifest(bin) costs %3.2f ms", Time::ElapsedMs(start, Time::Counter()));
    return loaded;
}

bool ResourceManifest::LoadText(const ByteBuffer& data) {
    _qword start = Time::Counter();
    // LoadText takes both formats; this check only picks the log message.
    bool binary = ManifestTable::IsBinary(data.Data(), data.Size());
    mVersionText = String();
    bool loaded = mTable.LoadText(data, &mVersionText);
    Log::Trace(binary ? L"[RM] Load manifest(bin) costs %3.2f ms" : L"[RM] Load manifest(txt) costs %3.2f ms",
               Time::ElapsedMs(start, Time::Counter()));
    return loaded;
}

void ResourceManifest::SetReader(Reader reader, void* context) {
    mReader = reader;
    mReaderContext = context;
}

bool ResourceManifest::Load(StringPtr name) {
    ByteBuffer data;
    if (mReader != _null) {
        if (!mReader(name, data, mReaderContext))
            return false;
    } else if (!Files::Load(name, data) || !Compression::ExpandBuffer(data)) {
        return false;
    }
    return LoadText(data);
}

bool ResourceManifest::Query(StringPtr name, _dword& length, _dword& offset, Digest128& digest, String& tags) {
    const ManifestEntry* entry = mTable.Find(name);
    // An unknown name returns false and leaves every output parameter unchanged.
    if (entry == _null)
        return false;
    length = entry->mLength;
    offset = entry->mOffset;
    digest = entry->mDigest;
    tags = entry->mTags;
    return true;
}

bool ResourceManifest::GetLength(StringPtr name, _dword& length) {
    const ManifestEntry* entry = mTable.Find(name);
    if (entry == _null)
        return false;
    length = entry->mLength;
    return true;
}
