/*
 * Checks the status value type: a default-made status is success, each named factory yields its
 * matching code, and the message and code survive being rebuilt or copied. One table drives the
 * failure checks, so a new code needs a row there.
 */
#include "foundation/Status.h"

#include <gtest/gtest.h>

// Ok says nothing; every failure keeps its code and says what failed, in
// its own words or, when given none, the name of its code; copies are
// independent values.
TEST(StatusTest, OkOrACodeWithOneLine)
{
    const SB::Status ok;
    EXPECT_TRUE(ok.IsOk());
    EXPECT_TRUE(static_cast<bool>(ok));
    EXPECT_EQ(ok.GetCode(), SB::Status::Code::Ok);
    EXPECT_EQ(ok.GetMessage(), "");
    EXPECT_TRUE(SB::Status::Ok().IsOk());

    using Code = SB::Status::Code;
    const struct {
        SB::Status status;
        Code code;
        const char* name;
    } rows[] = {
        {SB::Status::NotFound("input not found: a.tif"), Code::NotFound, "not found"},
        {SB::Status::Unreadable("cannot read a.tif: Permission denied"), Code::Unreadable, "unreadable"},
        {SB::Status::Unsupported("unsupported file: a.tif"), Code::Unsupported, "unsupported"},
        {SB::Status::Invalid("a.vxg: the block index has an impossible number of slots"), Code::Invalid, "invalid"},
        {SB::Status::Usage("no input given"), Code::Usage, "usage"},
        {SB::Status::TooLarge("a.tif: does not fit"), Code::TooLarge, "too large"},
        {SB::Status::Cancelled("stopped"), Code::Cancelled, "cancelled"},
        {SB::Status::Failed("something else"), Code::Failed, "failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.status.IsOk());
        EXPECT_FALSE(static_cast<bool>(row.status));
        EXPECT_EQ(row.status.GetCode(), row.code);
        // Wrapping the expected name in std::string makes this compare text, not pointers.
        EXPECT_EQ(SB::Status::CodeName(row.code), std::string(row.name));
        // Building a status from a code and a message must keep the text the named factory kept.
        EXPECT_EQ(SB::Status::Error(row.code, row.status.GetMessage()).GetMessage(), row.status.GetMessage());
        // With an empty message the code's name takes its place, so a failure still has something
        // to print.
        EXPECT_EQ(SB::Status::Error(row.code, "").GetMessage(), row.name);
    }
    EXPECT_EQ(SB::Status::CodeName(Code::Ok), std::string("ok"));

    SB::Status copy = rows[0].status;
    // Overwriting the copy must leave the table's first row with its own code and text.
    copy = SB::Status::Usage("changed");
    EXPECT_EQ(rows[0].status.GetCode(), Code::NotFound);
    EXPECT_EQ(rows[0].status.GetMessage(), "input not found: a.tif");
}
