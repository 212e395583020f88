/*
 * Installs a preload pack folder into the install folder. Plain files go through a temporary copy
 * and then a move. The pack's hash archive is either copied whole or merged resource by resource.
 * The merge opens both archives in a resource manager and refuses a damaged source or a read-only
 * destination before writing. It then walks the source with CopyOne, which shares a MergeContext
 * holding the counts and a damage flag. The manager is released at the end only when the merge
 * itself brought it into being.
 */
#include "launcher/PreloadPack.h"
#include "common/Log.h"
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "storage/HashArchive.h"
#include "storage/ResourceManager.h"

namespace {

// Passed as the enumeration's first context, so CopyOne reaches both archives, the manager that
// releases its streams, the running counts and the flag that reports damage.
struct MergeContext {
    IResourceManager* mManager;
    IDataArchive* mSource;
    IDataArchive* mDestination;
    PreloadMergeCounts mCounts;
    bool mDamaged;
};

// Enumeration callback: returning false stops the walk and true continues it. A name the source
// cannot open is skipped without being counted.
bool CopyOne(StringPtr name, void* context1, void*) {
    MergeContext* merge = (MergeContext*)context1;
    IDataStream* stream = merge->mSource->LoadResource(name);
    if (stream == _null)
        return true;
    ByteBuffer bytes;
    if (!stream->ReadBuffer(bytes, true)) {
        // A resource that cannot be read whole (or expanded) means a damaged
        // pack: nothing more of it goes into the installed archive.
        Log::Error(L"[MC] Preload pack resource cannot be read: %ls", name.Text());
        merge->mManager->ReleaseStream(stream);
        merge->mDamaged = true;
        return false;
    }
    // Checked before the write, so a successful write counts as a replacement when the name
    // already existed and as an addition otherwise. For example, writing an existing name raises
    // mReplaced from 0 to 1.
    bool present = merge->mDestination->HasResource(name);
    if (merge->mDestination->WriteResource(name, bytes.Data(), bytes.Size(), stream->GetDigest())) {
        if (present)
            merge->mCounts.mReplaced++;
        else
            merge->mCounts.mAdded++;
    } else {
        merge->mCounts.mFailed++;
    }
    merge->mManager->ReleaseStream(stream);
    return true;
}

// A pack is a folder beside the launcher named by the script: one plain
// name, never a path that could lead elsewhere.
bool IsPlainFolderName(StringPtr name) {
    if (name.IsEmpty() || name == L"." || name == L"..")
        return false;
    // Control characters and every character Windows forbids in file names are refused. With
    // separators and ':' gone, the name stays a single component of the current folder.
    for (const _char* p = name.Text(); *p != 0; p++)
        if (*p < 32 || *p == L'\\' || *p == L'/' || *p == L':' || *p == L'*' || *p == L'?' || *p == L'"' ||
            *p == L'<' || *p == L'>' || *p == L'|')
            return false;
    return true;
}

// The destination is replaced only by a whole copy: the bytes go to a
// temporary file beside it first.
bool CopyWhole(StringPtr source, StringPtr destination) {
    // For example, destination C:\Game\a.wod is first copied to C:\Game\a.wod.mcpart. A failed
    // copy or move deletes that leftover, and the destination is touched only by the move.
    String temporary = FormatString(L"%ls.mcpart", destination.Text());
    if (!Files::Copy(source, temporary)) {
        Files::Delete(temporary);
        return false;
    }
    if (!Files::Move(temporary, destination)) {
        Files::Delete(temporary);
        return false;
    }
    return true;
}

} // namespace

bool MergeArchiveResources(IResourceManager* manager, IDataArchive* source, IDataArchive* destination,
                           PreloadMergeCounts* counts) {
    // Zero-initialised, so all three counts and the damage flag start clear.
    MergeContext merge = {};
    merge.mManager = manager;
    merge.mSource = source;
    merge.mDestination = destination;
    source->Enumerate(CopyOne, &merge, destination);
    // Damage and failed writes both give false, but the counts are still handed out, so the caller
    // sees what was written before the walk ended.
    bool ok = !merge.mDamaged;
    if (merge.mCounts.mFailed != 0) {
        Log::Error(L"[MC] Preload merge: %u resources could not be written", merge.mCounts.mFailed);
        ok = false;
    }
    Log::Trace(L"[MC] Preload merge: %u added, %u replaced", merge.mCounts.mAdded, merge.mCounts.mReplaced);
    if (counts != _null)
        *counts = merge.mCounts;
    return ok;
}

bool MergePreloadArchive(StringPtr sourcePath, StringPtr destinationPath, StringPtr destinationName,
                         PreloadMergeCounts* counts) {
    // Checked before Instance(), so a manager that this call brings into being is released at the
    // end, while one that already existed is left alone.
    bool made = ResourceManager::Current() == _null;
    IResourceManager* manager = ResourceManager::Instance();
    IDataArchive* source = manager->OpenHashArchive(L"", sourcePath, false, 0, 0);
    bool ok = source != _null;
    if (ok) {
        // A damaged pack is found out before the installed archive is touched.
        HashArchive* pack = static_cast<HashArchive*>(source);
        // The source was opened by OpenHashArchive and is read as a HashArchive. Any refused or
        // invalid record stops the merge before the destination is even opened.
        if (pack->RefusedRecords() != 0 || pack->InvalidRecords() != 0) {
            Log::Error(L"[MC] Preload pack is damaged (%u records refused): %ls",
                       pack->RefusedRecords() + pack->InvalidRecords(), sourcePath.Text());
            ok = false;
        }
    }
    IDataArchive* destination = ok ? manager->OpenHashArchive(destinationName, destinationPath, true, 0, 0) : _null;
    ok = ok && destination != _null;
    if (ok && destination->IsReadOnly()) {
        // Opened, but only for reading: every write would fail.
        Log::Error(L"[MC] Preload merge cannot write to %ls", destinationPath.Text());
        ok = false;
    }
    // Every failure before the walk leaves zeroed counts for the caller.
    if (ok)
        ok = MergeArchiveResources(manager, source, destination, counts);
    else if (counts != _null)
        *counts = PreloadMergeCounts();
    Log::Trace(L"[MC] Preload merge %ls => %ls: %ls", sourcePath.Text(), destinationPath.Text(),
               ok ? L"done" : L"failed");
    manager->CloseArchive(source);
    manager->CloseArchive(destination);
    if (made)
        manager->Release();
    return ok;
}

bool InstallPreloadPack(StringPtr name, StringPtr installFolder) {
    if (!IsPlainFolderName(name)) {
        Log::Error(L"[MC] Preload pack name refused: %ls", name.Text());
        return false;
    }
    // Failures to copy the loader file, .wob or .woc are not reported and do not stop the install.
    String lod = FormatString(L"%ls\\wexel3d.lod", name.Text());
    if (Files::Exists(lod))
        CopyWhole(lod, FormatString(L"%ls\\wexel3d.lod", installFolder.Text()));
    const _char* extensions[] = {L"wob", L"woc"};
    for (const _char* extension : extensions) {
        String file = FormatString(L"%ls\\%ls.%ls", name.Text(), name.Text(), extension);
        if (Files::Exists(file))
            CopyWhole(file, FormatString(L"%ls\\%ls.%ls", installFolder.Text(), name.Text(), extension));
    }
    // A pack without an archive is complete once its plain files are copied. For example, pack
    // demo needs demo\demo.wod to have one.
    String source = FormatString(L"%ls\\%ls.wod", name.Text(), name.Text());
    if (!Files::Exists(source))
        return true;
    String destination = FormatString(L"%ls\\%ls.wod", installFolder.Text(), name.Text());
    if (!Files::Exists(destination)) {
        if (CopyWhole(source, destination))
            return true;
        Log::Error(L"[MC] Copy preload archive failed: %ls => %ls", source.Text(), destination.Text());
        return false;
    }
    // An existing archive is merged rather than overwritten, so data already downloaded stays. The
    // install folder serves as the archive's name in the manager.
    return MergePreloadArchive(source, destination, installFolder, _null);
}
