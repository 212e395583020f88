/*
 * Checks that Resource::LoadEmbedded fills a ByteBuffer with an embedded resource's bytes, looked
 * up by name, and takes ownership of them. On any failure the buffer must keep its earlier
 * contents, and in every case its name is left alone.
 */
#include "platform/Resource.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

// TestResources.rc embeds these in this program.
TEST(Resource, LoadsEmbeddedResourcesByName) {
    struct Case {
        const wchar_t* name;
        bool ok;
        const char* bytes;
    } cases[] = {
        {L"TESTDATA", true, "hello"},
        {L"config.lua", true, "print(1)\n"}, // names compare without case
        {L"CONFIG.LUA", true, "print(1)\n"},
        {L"EMPTYRES", false, nullptr},  // size 0
        {L"OTHERTYPE", false, nullptr}, // not of type WEXELRES
        {L"missing", false, nullptr},
        {L"", false, nullptr},
    };
    for (const Case& c : cases) {
        ByteBuffer buffer;
        // Seeds the buffer with four known bytes and a name, so a failed load can be seen to leave
        // them untouched.
        buffer.Set("kept", 4);
        buffer.SetName(L"name");
        EXPECT_EQ(c.ok, Resource::LoadEmbedded(c.name, buffer)) << c.name;
        if (c.ok) {
            ASSERT_EQ(strlen(c.bytes), buffer.Size()) << c.name;
            EXPECT_EQ(0, memcmp(c.bytes, buffer.Data(), buffer.Size()));
            EXPECT_TRUE(buffer.Owns());
        } else {
            ASSERT_EQ(4u, buffer.Size()) << c.name;
            EXPECT_EQ(0, memcmp("kept", buffer.Data(), 4)) << c.name;
        }
        EXPECT_TRUE(buffer.Name() == L"name");
    }
}
