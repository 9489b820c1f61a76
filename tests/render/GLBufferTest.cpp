// SB::GLBuffer: every buffer name has one owner and is deleted exactly once,
// when its owner goes, is reset or takes another owner's name.
#include "support/GLContextFixture.h"

#include "render/GL.h"
#include "render/GLBuffer.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

using LumivoxTest::GLTest;

namespace {

static_assert(!std::is_copy_constructible_v<SB::GLBuffer> && !std::is_copy_assignable_v<SB::GLBuffer>,
              "a copy would delete the name twice");
static_assert(std::is_nothrow_move_constructible_v<SB::GLBuffer> && std::is_nothrow_move_assignable_v<SB::GLBuffer>,
              "owners move inside containers and members");

// A generated name is a buffer for glIsBuffer only once it has been bound.
SB::GLBuffer BoundBuffer()
{
    SB::GLBuffer buffer = SB::GLBuffer::Generate();
    glBindBuffer(GL_ARRAY_BUFFER, buffer.GetId());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

using GLBufferTest = GLTest;

TEST_F(GLBufferTest, DestructionAndResetDeleteTheName)
{
    SB::GLBuffer empty;
    EXPECT_EQ(empty.GetId(), 0u);
    EXPECT_TRUE(empty.IsEmpty());
    empty.Reset(); // nothing to delete

    GLuint destroyed = 0;
    {
        const SB::GLBuffer buffer = BoundBuffer();
        destroyed = buffer.GetId();
        ASSERT_NE(destroyed, 0u);
        ASSERT_TRUE(glIsBuffer(destroyed));
    }
    EXPECT_FALSE(glIsBuffer(destroyed));

    SB::GLBuffer reset = BoundBuffer();
    const GLuint name = reset.GetId();
    reset.Reset();
    EXPECT_TRUE(reset.IsEmpty());
    EXPECT_FALSE(glIsBuffer(name));
}

TEST_F(GLBufferTest, AMoveHandsTheNameOverAndLeavesZero)
{
    SB::GLBuffer first = BoundBuffer();
    const GLuint name = first.GetId();
    SB::GLBuffer second(std::move(first));
    EXPECT_EQ(first.GetId(), 0u);
    EXPECT_EQ(second.GetId(), name);
    first = SB::GLBuffer(); // a moved-from owner deletes nothing
    EXPECT_TRUE(glIsBuffer(name));

    // Assigning replaces: the name held before is deleted, the moved one kept.
    SB::GLBuffer third = BoundBuffer();
    const GLuint replaced = third.GetId();
    third = std::move(second);
    EXPECT_EQ(second.GetId(), 0u);
    EXPECT_EQ(third.GetId(), name);
    EXPECT_FALSE(glIsBuffer(replaced));
    EXPECT_TRUE(glIsBuffer(name));

    third = SB::GLBuffer();
    EXPECT_FALSE(glIsBuffer(name));
}

} // namespace
