/*
 * Tests installing a preload pack folder into the install folder. Plain files are copied only when
 * they are present in the pack. The pack's hash archive is copied whole when none is installed,
 * and otherwise merged into the installed one resource by resource through a ResourceManager.
 * MergePreloadArchive and MergeArchiveResources are also driven directly: for added/replaced
 * counts, for missing and damaged archives, for unreadable resources, and under injected write
 * failures at each write. Further tests check that unsafe pack names are refused and that the
 * script member `_launcher:installPreloadPack` reaches the same install. Helpers build archives
 * from name-to-bytes maps and read resources back with their digests.
 */
#include "tests/support/StorageTestFiles.h"
#include "tests/support/TestSupport.h"

#include "common/Compression.h"
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "common/Variable.h"
#include "launcher/LauncherScript.h"
#include "launcher/PreloadPack.h"
#include "script/IScriptManager.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "storage/HashArchive.h"
#include "storage/ResourceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

// Resource name to content; std::map keeps the names sorted, so archives are written in name
// order.
typedef std::map<std::wstring, std::string> Contents;

// Repeats tag, index and ';' until size is reached, then truncates to exactly size; for example,
// Bytes("a", 5) builds "a0;a1;" and returns "a0;a1". Different tags give contents that can be told
// apart when checking old against new.
std::string Bytes(const char* tag, size_t size) {
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; i++)
        bytes += std::string(tag) + std::to_string(i) + ";";
    bytes.resize(size);
    return bytes;
}

// The 128-bit digest that MakeWod stores with each resource and that tests compare against the
// stream's digest after reading.
Digest128 DigestOf(const std::string& bytes) { return Digest::BlockFromScratch(bytes.data(), (_dword)bytes.size()); }

// Creates a fresh archive with 256 as its table parameter, the same value the damaged-pack test
// passes to HashArchiveFormat::TableEnd. A failing ASSERT here returns only from this helper.
void MakeWod(StringPtr path, const Contents& contents) {
    HashArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.Create(path, 256));
    for (const auto& entry : contents)
        ASSERT_TRUE(archive.WriteResource(entry.first.c_str(), (const _byte*)entry.second.data(),
                                          (_dword)entry.second.size(), DigestOf(entry.second)));
}

// The bytes and digest of a resource, or "<absent>".
std::string ReadFrom(HashArchive& archive, StringPtr name, Digest128* digest = nullptr) {
    // A missing resource gives "<absent>" and a failed read gives "<unreadable>". The digest is
    // taken before the stream is released, and the stream is released on both read outcomes.
    IDataStream* stream = archive.LoadResource(name);
    if (stream == nullptr)
        return "<absent>";
    ByteBuffer buffer;
    bool read = stream->ReadBuffer(buffer, false);
    if (digest != nullptr)
        *digest = stream->GetDigest();
    DataStream::Release(stream);
    return read ? std::string((const char*)buffer.Data(), buffer.Size()) : "<unreadable>";
}

// A pack folder and an install folder side by side; the current folder is
// the install folder, as after start-up.
class PreloadPackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The install folder becomes the current folder, and the previous one is restored in
        // TearDown. The pack folder is the "pack" subfolder of the install folder, matching the
        // relative name passed to InstallPreloadPack. It is not created here, so tests that need
        // it create it.
        mInstall = mRoot.File(L"install");
        ASSERT_TRUE(Folders::CreatePath(mInstall));
        mPrevious = Folders::Enter(mInstall);
        mPack = mInstall + L"\\pack";
    }
    void TearDown() override {
        Folders::Enter(mPrevious);
        // Every install or merge must release the ResourceManager it creates, even when it fails.
        EXPECT_EQ(nullptr, ResourceManager::Current()) << "the merge releases its manager";
    }
    String PackFile(const wchar_t* name) const { return mPack + L"\\" + name; }
    String Installed(const wchar_t* name) const { return mInstall + L"\\" + name; }

    TempFolder mRoot;
    String mInstall, mPack, mPrevious;
};

// The two sets overlap in both.bin (500 bytes replaced by 800) and both2.bin (same 90-byte size,
// different bytes). kept.bin exists only in the installed set, and two files exist only in the
// pack. A full merge therefore holds 5 resources: 2 replaced, 2 added, 1 kept.
const Contents kInstalled = {
    {L"data\\kept.bin", Bytes("kept", 700)},
    {L"data\\both.bin", Bytes("old", 500)},
    {L"data\\both2.bin", Bytes("old2", 90)},
};
const Contents kPack = {
    {L"data\\both.bin", Bytes("new", 800)},
    {L"data\\both2.bin", Bytes("new2", 90)},
    {L"data\\added.bin", Bytes("added", 1200)},
    {L"data\\added2.bin", Bytes("added2", 30)},
};

} // namespace

TEST_F(PreloadPackTest, PlainFilesAreCopiedWhenPresent) {
    ASSERT_TRUE(Folders::CreatePath(mPack));
    // On the first run only the .woc exists, so only it is copied; no .wob, .lod or .wod appears
    // in the install folder.
    ASSERT_TRUE(WriteFileBytes(PackFile(L"pack.woc"), "woc bytes"));
    EXPECT_TRUE(InstallPreloadPack(L"pack", mInstall));
    EXPECT_EQ("woc bytes", ReadFileBytes(Installed(L"pack.woc")));
    EXPECT_FALSE(Files::Exists(Installed(L"pack.wob")));
    EXPECT_FALSE(Files::Exists(Installed(L"wexel3d.lod")));
    EXPECT_FALSE(Files::Exists(Installed(L"pack.wod")));

    ASSERT_TRUE(WriteFileBytes(PackFile(L"wexel3d.lod"), "lod"));
    ASSERT_TRUE(WriteFileBytes(PackFile(L"pack.wob"), "wob"));
    // An older installed .woc is overwritten by the pack's copy on the second run, while the newly
    // present .lod and .wob are copied.
    ASSERT_TRUE(WriteFileBytes(Installed(L"pack.woc"), "older woc"));
    EXPECT_TRUE(InstallPreloadPack(L"pack", mInstall));
    EXPECT_EQ("lod", ReadFileBytes(Installed(L"wexel3d.lod")));
    EXPECT_EQ("wob", ReadFileBytes(Installed(L"pack.wob")));
    EXPECT_EQ("woc bytes", ReadFileBytes(Installed(L"pack.woc")));
}

TEST_F(PreloadPackTest, MissingPackFolderCopiesNothing) {
    // An absent pack folder is not an error: the call returns true and copies nothing.
    EXPECT_TRUE(InstallPreloadPack(L"pack", mInstall));
    EXPECT_FALSE(Files::Exists(Installed(L"pack.woc")));
    EXPECT_FALSE(Files::Exists(Installed(L"pack.wod")));
}

TEST_F(PreloadPackTest, WithoutAnInstalledArchiveThePackIsCopiedWhole) {
    ASSERT_TRUE(Folders::CreatePath(mPack));
    MakeWod(PackFile(L"pack.wod"), kPack);
    LogCapture log;
    EXPECT_TRUE(InstallPreloadPack(L"pack", mInstall));
    // Without an installed archive the result is byte-identical to the pack, no ResourceManager is
    // created, and no .mcpart file is left behind.
    EXPECT_EQ(ReadFileBytes(PackFile(L"pack.wod")), ReadFileBytes(Installed(L"pack.wod")));
    EXPECT_FALSE(log.TraceHas(L"[KL] ResourceManager Created")) << "no manager for a whole copy";
    EXPECT_FALSE(Files::Exists(Installed(L"pack.wod.mcpart")));
}

TEST_F(PreloadPackTest, InstalledArchiveReceivesEveryPackResource) {
    ASSERT_TRUE(Folders::CreatePath(mPack));
    MakeWod(PackFile(L"pack.wod"), kPack);
    MakeWod(Installed(L"pack.wod"), kInstalled);
    std::string packBefore = ReadFileBytes(PackFile(L"pack.wod"));
    LogCapture log;
    EXPECT_TRUE(InstallPreloadPack(L"pack", mInstall));
    // Exactly one manager is created for the merge, and the leak line shows every data stream was
    // released.
    EXPECT_EQ(1, (int)std::count_if(log.Trace().begin(), log.Trace().end(), [](const std::wstring& line) {
        return line.find(L"[KL] ResourceManager Created") != std::wstring::npos;
    }));
    EXPECT_TRUE(log.TraceHas(L"[RD] Congratulations! No data stream leaks!"));
    EXPECT_EQ(packBefore, ReadFileBytes(PackFile(L"pack.wod"))) << "the pack is left untouched";

    HashArchive installed(nullptr, L"");
    ASSERT_TRUE(installed.Open(Installed(L"pack.wod"), false, 0, 0));
    // 5 entries: both replaced files, both added files, and kept.bin untouched.
    EXPECT_EQ(5, installed.Enumerate(nullptr, nullptr, nullptr));
    for (const auto& entry : kPack) {
        Digest128 digest;
        EXPECT_EQ(entry.second, ReadFrom(installed, entry.first.c_str(), &digest)) << entry.first;
        EXPECT_EQ(DigestOf(entry.second), digest) << entry.first;
    }
    EXPECT_EQ(kInstalled.at(L"data\\kept.bin"), ReadFrom(installed, L"data\\kept.bin"));
    // Check returning 0 is taken as a consistent archive after the merge.
    EXPECT_EQ(0u, installed.Check(nullptr, nullptr));
}

TEST_F(PreloadPackTest, CompressedPackResourcesAreStoredExpanded) {
    ASSERT_TRUE(Folders::CreatePath(mPack));
    std::string plain = Bytes("plain", 6000);
    ByteBuffer packed;
    packed.Set(plain.data(), (_dword)plain.size());
    // The resource is stored compressed but with the digest of its plain bytes. After install it
    // must read back as the plain bytes with that same digest.
    ASSERT_TRUE(Compression::CompressBuffer(packed, false));
    {
        HashArchive pack(nullptr, L"");
        // A smaller table parameter of 64 is enough for a single resource.
        ASSERT_TRUE(pack.Create(PackFile(L"pack.wod"), 64));
        ASSERT_TRUE(pack.WriteResource(L"c.bin", packed.Data(), packed.Size(), DigestOf(plain)));
    }
    MakeWod(Installed(L"pack.wod"), kInstalled);
    EXPECT_TRUE(InstallPreloadPack(L"pack", mInstall));
    HashArchive installed(nullptr, L"");
    ASSERT_TRUE(installed.Open(Installed(L"pack.wod"), false, 0, 0));
    Digest128 digest;
    EXPECT_EQ(plain, ReadFrom(installed, L"c.bin", &digest));
    EXPECT_EQ(DigestOf(plain), digest);
}

TEST_F(PreloadPackTest, MergeCountsAddedAndReplaced) {
    MakeWod(mRoot.File(L"source.wod"), kPack);
    MakeWod(mRoot.File(L"dest.wod"), kInstalled);
    PreloadMergeCounts counts = {};
    EXPECT_TRUE(MergePreloadArchive(mRoot.File(L"source.wod"), mRoot.File(L"dest.wod"), L"", &counts));
    // Against kInstalled, both.bin and both2.bin are replaced, the two pack-only files are added,
    // and none fail.
    EXPECT_EQ(2u, counts.mAdded);
    EXPECT_EQ(2u, counts.mReplaced);
    EXPECT_EQ(0u, counts.mFailed);
    // Either archive missing: false, and nothing is left open.
    EXPECT_FALSE(MergePreloadArchive(mRoot.File(L"none.wod"), mRoot.File(L"dest.wod"), L"", &counts));
    EXPECT_FALSE(MergePreloadArchive(mRoot.File(L"source.wod"), mRoot.File(L"none.wod"), L"", &counts));
    // A missing destination is reported as false and is not created by the attempt.
    EXPECT_FALSE(Files::Exists(mRoot.File(L"none.wod")));
}

// A damaged pack stops the merge with false; the installed archive keeps
// every resource it had, and nothing of the damaged pack goes in.
TEST_F(PreloadPackTest, DamagedPackLeavesTheInstalledArchiveWhole) {
    MakeWod(mRoot.File(L"good.wod"), kPack);
    std::string good = ReadFileBytes(mRoot.File(L"good.wod"));
    // The table end for the 256 used by MakeWod. Truncating 100 bytes before it cuts the archive
    // inside its table rather than its data.
    _dword tableEnd = HashArchiveFormat::TableEnd(256);
    std::string invalidMagic = good;
    // Record 0 with a magic code no writer makes (records are XOR-ed with one byte).
    invalidMagic[HashArchiveFormat::ItemPosition(0)] ^= 0x5A;
    struct Case { const char* what; std::string bytes; } cases[] = {
        {"truncated in the data", good.substr(0, good.size() - 300)},
        {"truncated in the table", good.substr(0, tableEnd - 100)},
        {"header only", good.substr(0, 40)},
        {"record with an unknown magic", invalidMagic},
        {"empty file", std::string()},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileBytes(mRoot.File(L"bad.wod"), c.bytes));
        // Each case starts from a freshly built destination, so its bytes can be compared before
        // and after the merge.
        MakeWod(mRoot.File(L"dest.wod"), kInstalled);
        std::string before = ReadFileBytes(mRoot.File(L"dest.wod"));
        PreloadMergeCounts counts = {};
        EXPECT_FALSE(MergePreloadArchive(mRoot.File(L"bad.wod"), mRoot.File(L"dest.wod"), L"", &counts)) << c.what;
        EXPECT_EQ(0u, counts.mAdded + counts.mReplaced) << c.what;
        // Byte equality shows the destination was not modified at all, not merely left with the
        // same resources.
        EXPECT_EQ(before, ReadFileBytes(mRoot.File(L"dest.wod"))) << c.what << ": not even opened";
        HashArchive installed(nullptr, L"");
        ASSERT_TRUE(installed.Open(mRoot.File(L"dest.wod"), false, 0, 0)) << c.what;
        EXPECT_EQ(3, installed.Enumerate(nullptr, nullptr, nullptr)) << c.what;
        for (const auto& entry : kInstalled)
            EXPECT_EQ(entry.second, ReadFrom(installed, entry.first.c_str())) << c.what;
        EXPECT_EQ(0u, installed.Check(nullptr, nullptr)) << c.what;
    }
}

// A compressed resource whose body is corrupt cannot be read whole: the
// merge stops there.
TEST_F(PreloadPackTest, UnreadableResourceStopsTheMerge) {
    // Compressed data whose bytes from offset 24 on have every third one inverted, so the stored
    // resource cannot be expanded whole.
    std::string plain = Bytes("z", 5000);
    ByteBuffer packed;
    packed.Set(plain.data(), (_dword)plain.size());
    ASSERT_TRUE(Compression::CompressBuffer(packed, false));
    std::string broken((const char*)packed.Data(), packed.Size());
    for (size_t i = 24; i < broken.size(); i += 3)
        broken[i] = (char)~broken[i];
    Contents pack = {{L"broken.bin", broken}};
    MakeWod(mRoot.File(L"source.wod"), pack);
    MakeWod(mRoot.File(L"dest.wod"), kInstalled);
    LogCapture log;
    // A null counts pointer is accepted.
    EXPECT_FALSE(MergePreloadArchive(mRoot.File(L"source.wod"), mRoot.File(L"dest.wod"), L"", nullptr));
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Preload pack resource cannot be read"));
    HashArchive installed(nullptr, L"");
    ASSERT_TRUE(installed.Open(mRoot.File(L"dest.wod"), false, 0, 0));
    // The merge stops at the unreadable resource: it is not added, and the destination keeps its 3
    // original entries.
    EXPECT_FALSE(installed.HasResource(L"broken.bin"));
    EXPECT_EQ(3, installed.Enumerate(nullptr, nullptr, nullptr));
}

// A merge cut short by a failing write (one failure, or a full disk from
// then on) at every write it makes: the installed archive still opens, and
// each resource is its old or its new version, whole. A merge reported as
// done holds every new version.
TEST_F(PreloadPackTest, InterruptedMergeKeepsEveryResourceOldOrNew) {
    MakeWod(mRoot.File(L"source.wod"), kPack);
    MakeWod(mRoot.File(L"original.wod"), kInstalled);
    std::string original = ReadFileBytes(mRoot.File(L"original.wod"));
    int writesSeen = 0;
    // Sweeps the failing write from the 1st to the 40th, each once as a single failure (sticky 0)
    // and once failing every write from then on (sticky 1). Each run starts from a fresh copy of
    // the original archive.
    for (int failAt = 1; failAt <= 40; failAt++) {
        for (int sticky = 0; sticky < 2; sticky++) {
            String dest = mRoot.File(L"dest.wod");
            ASSERT_TRUE(WriteFileBytes(dest, original));
            IResourceManager* manager = ResourceManager::Instance();
            // Both archives share the manager's lock, and the inner block destroys them before
            // manager->Release().
            StorageLock* lock = static_cast<ResourceManager*>(manager)->Lock();
            bool ok;
            int failed;
            {
                HashArchive source(lock, L"");
                ASSERT_TRUE(source.Open(mRoot.File(L"source.wod"), false, 0, 0));
                HashArchive destination(lock, L"");
                FailingPackFile* failing = new FailingPackFile(DiskFile::Open(dest, DiskFile::_READ_WRITE));
                ASSERT_TRUE(destination.OpenOn(failing, dest, true, 0, 0));
                // Armed after OpenOn, so only writes made by the merge are counted toward failAt.
                failing->Arm(failAt, sticky != 0);
                PreloadMergeCounts counts = {};
                ok = MergeArchiveResources(manager, &source, &destination, &counts);
                failed = failing->Failed();
                failing->Disarm();
            }
            manager->Release();
            // No failure fired because the merge made fewer than failAt writes; such a merge must
            // report success.
            if (failed == 0) {
                EXPECT_TRUE(ok) << failAt;
                continue;
            }
            writesSeen = failAt;
            {
                HashArchive installed(nullptr, L"");
                ASSERT_TRUE(installed.Open(dest, true, 0, 0)) << failAt << " " << sticky;
                for (const auto& entry : kInstalled) {
                    std::string now = ReadFrom(installed, entry.first.c_str());
                    auto packed = kPack.find(entry.first);
                    // An installed resource may hold its old bytes or the pack's bytes, but
                    // nothing else.
                    bool fine = now == entry.second || (packed != kPack.end() && now == packed->second);
                    EXPECT_TRUE(fine) << failAt << " " << sticky << " " << Wide(String(entry.first.c_str()));
                }
                for (const auto& entry : kPack) {
                    std::string now = ReadFrom(installed, entry.first.c_str());
                    auto old = kInstalled.find(entry.first);
                    // A pack resource must be new. Only when the merge reported failure may it
                    // instead be the old version, or absent if it was pack-only. So a merge
                    // reported as done holds every new version.
                    bool fine = now == entry.second ||
                                (!ok && (old != kInstalled.end() ? now == old->second : now == "<absent>"));
                    EXPECT_TRUE(fine) << failAt << " " << sticky << " " << Wide(String(entry.first.c_str()));
                }
            }
            // And the archive takes a whole merge afterwards.
            EXPECT_TRUE(MergePreloadArchive(mRoot.File(L"source.wod"), dest, L"", nullptr)) << failAt << " " << sticky;
            HashArchive merged(nullptr, L"");
            ASSERT_TRUE(merged.Open(dest, false, 0, 0));
            for (const auto& entry : kPack)
                EXPECT_EQ(entry.second, ReadFrom(merged, entry.first.c_str())) << failAt << " " << sticky;
            EXPECT_EQ(kInstalled.at(L"data\\kept.bin"), ReadFrom(merged, L"data\\kept.bin"));
        }
    }
    // writesSeen is the last failAt that actually fired; more than 10 shows the sweep reached into
    // the merge's writes.
    EXPECT_GT(writesSeen, 10) << "the sweep reached into the merge";
}

TEST_F(PreloadPackTest, PackNamesThatAreNotPlainFolderNamesAreRefused) {
    ASSERT_TRUE(Folders::CreatePath(mRoot.File(L"outside")));
    ASSERT_TRUE(WriteFileBytes(mRoot.File(L"outside\\outside.woc"), "woc"));
    // Parent, current and empty names, relative escapes with either slash, drive-absolute and
    // drive-relative paths, a UNC path, a nested name and a wildcard are all refused with the
    // logged error.
    const wchar_t* names[] = {L"..", L".", L"", L"..\\outside", L"../outside", L"C:\\outside", L"c:outside",
                              L"\\\\server\\x", L"a/b", L"p*"};
    for (const wchar_t* name : names) {
        LogCapture log;
        EXPECT_FALSE(InstallPreloadPack(name, mInstall)) << name;
        EXPECT_TRUE(log.ErrorsHave(L"[MC] Preload pack name refused")) << name;
    }
    EXPECT_FALSE(Files::Exists(Installed(L"outside.woc")));
}

// Scripts reach the merge through _launcher:installPreloadPack, which works
// in the current folder (the install folder after start-up).
TEST_F(PreloadPackTest, ScriptMemberInstallsIntoTheCurrentFolder) {
    ASSERT_TRUE(Folders::CreatePath(mPack));
    ASSERT_TRUE(WriteFileBytes(PackFile(L"pack.woc"), "woc"));
    MakeWod(PackFile(L"pack.wod"), kPack);
    MakeWod(Installed(L"pack.wod"), kInstalled);
    ASSERT_TRUE(StartScripting());
    IScriptManager* scripts = gGlobal->mScriptManager;
    // The C++ literal puts `..\\pack` into the script text. Each result is kept in a global that
    // is read back through GetField.
    EXPECT_FALSE(scripts->RunText(L"ok = _launcher:installPreloadPack('pack') "
                                  L"refused = _launcher:installPreloadPack('..\\\\pack')",
                                  L"test", 0)
                     .IsError());
    EXPECT_TRUE(scripts->GetField(nullptr, "ok").AsBool());
    EXPECT_FALSE(scripts->GetField(nullptr, "refused").AsBool());
    // Scripting is stopped before the installed files are inspected.
    StopScripting();
    EXPECT_EQ("woc", ReadFileBytes(Installed(L"pack.woc")));
    HashArchive installed(nullptr, L"");
    ASSERT_TRUE(installed.Open(Installed(L"pack.wod"), false, 0, 0));
    // Going through the script, the merge gives the same 5 entries and the new both.bin as a
    // direct install.
    EXPECT_EQ(5, installed.Enumerate(nullptr, nullptr, nullptr));
    EXPECT_EQ(kPack.at(L"data\\both.bin"), ReadFrom(installed, L"data\\both.bin"));
}
