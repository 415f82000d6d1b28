/*
 * Checks how host buffers are lent 32-bit addresses. A CAddress32Loan maps a buffer for as long as
 * it lives, and Address32_Resolve or Address32_Resolve64 turn an address and a size back into a
 * pointer only when the whole span lies inside one live loan. Loans are placed from a base that
 * the fixture sets before each test and restores after it. The tests cover bounds, reuse of freed
 * space, empty and null buffers, zero-extended 64-bit fields and wrapping at the top of the space.
 */
#include "platform/kernel/address32.h"

#include <gtest/gtest.h>

namespace {

// Every test starts from its own base so that loans of other tests do not meet it.
class Address32Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The base is process-wide, so the old one is saved for TearDown; tests that move it again
        // still leave nothing behind for the next test.
        old_ = Address32_Base();
        Address32_SetBase(0x00600000);
    }
    void TearDown() override { Address32_SetBase(old_); }

    DWORD old_ = 0;
};

TEST_F(Address32Test, LoansResolveOnlyInsideTheirRange) {
    char a[20], b[5];
    CAddress32Loan first(a, sizeof a);
    CAddress32Loan second(b, sizeof b);
    ASSERT_NE(first.Address(), 0u);
    ASSERT_NE(second.Address(), 0u);
    EXPECT_EQ(first.Address() % 16, 0u);
    // The second loan lies wholly above the first: with a holding 20 bytes, its address is at
    // least first + 20.
    EXPECT_GE(second.Address(), first.Address() + sizeof a);

    const struct {
        DWORD address;
        DWORD size;
        void* expected;
    } cases[] = {
        {first.Address(), 20, a},
        {first.Address() + 4, 16, a + 4},
        {first.Address() + 4, 17, nullptr},  // one byte past the end
        {first.Address() + 20, 0, nullptr},  // just past the end
        {first.Address() + 20, 1, nullptr},  // the gap after a range belongs to nobody
        {first.Address() - 1, 1, nullptr},
        {second.Address(), 5, b},
        {second.Address() + 4, 1, b + 4},
    };
    // A span resolves only when address + size stays inside one loan: first + 4 with 16 bytes ends
    // exactly at byte 20 and passes, while 17 bytes overruns by one and gives null.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(Address32_Resolve(c.address, c.size), c.expected);
    }
}

TEST_F(Address32Test, EndedLoansNoLongerResolveAndTheirSpaceIsReused) {
    char a[8];
    DWORD address;
    {
        CAddress32Loan loan(a, sizeof a);
        address = loan.Address();
        EXPECT_EQ(Address32_Resolve(address, 8), a);
    }
    // Once the loan's destructor has run, its address resolves to nothing, and unmapping it again
    // returns false.
    EXPECT_EQ(Address32_Resolve(address, 1), nullptr);
    EXPECT_FALSE(Address32_Unmap(address));
    CAddress32Loan again(a, sizeof a);
    // The freed space is handed out again, so a new loan of the same size gets the very same
    // address.
    EXPECT_EQ(again.Address(), address);
}

TEST_F(Address32Test, NullBuffersGetNoAddressButEmptyOnesDo) {
    // A null buffer gets address 0, which these tests treat as no address at all.
    EXPECT_EQ(Address32_Map(nullptr, 8), 0u);
    char a[1];
    CAddress32Loan empty(a, 0);
    CAddress32Loan next(a, 1);
    ASSERT_NE(empty.Address(), 0u);
    // A zero-length loan still takes an address of its own, distinct from the next loan's, and it
    // resolves only for a zero-byte span.
    EXPECT_NE(empty.Address(), next.Address());
    EXPECT_EQ(Address32_Resolve(empty.Address(), 0), a);
    EXPECT_EQ(Address32_Resolve(empty.Address(), 1), nullptr);
}

TEST_F(Address32Test, SixtyFourBitFieldsCarryZeroExtendedAddresses) {
    Address32_SetBase(0x80001000);
    char high[4];
    CAddress32Loan loan(high, sizeof high);
    // The first loan starts exactly at the base, above 2 GiB, so its 64-bit form tells zero
    // extension apart from sign extension.
    ASSERT_EQ(loan.Address(), 0x80001000u);
    Address32_SetBase(0x00601000);
    char low[4];
    CAddress32Loan lowLoan(low, sizeof low);
    ASSERT_LT(lowLoan.Address(), 0x80000000u);

    const struct {
        ULONGLONG field;
        void* expected;
    } cases[] = {
        {0xFFFFFFFF80001000ull, nullptr},                            // sign-extended
        {0x0000000080001000ull, high},                               // zero-extended
        {lowLoan.Address(), low},                                    // below 2 GiB
        {0xFFFFFFFF00000000ull | lowLoan.Address(), nullptr},        // not a sign extension
        {0x0000000180001000ull, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Only the zero-extended field resolves; sign-extended, half-filled and above-4 GiB values
        // all give null.
        EXPECT_EQ(Address32_Resolve64(c.field, 4), c.expected);
    }
}

TEST_F(Address32Test, TheTopOfTheSpaceWrapsToTheBottom) {
    Address32_SetBase(0xFFFFFF00);
    char a[0x80], b[0x80];
    CAddress32Loan top(a, sizeof a);
    // The first loan takes the base itself, which leaves at most 0x100 bytes of the 32-bit space
    // above it.
    EXPECT_EQ(top.Address(), 0xFFFFFF00u);
    CAddress32Loan wrapped(b, sizeof b);  // no room above: taken from the bottom
    ASSERT_NE(wrapped.Address(), 0u);
    EXPECT_LT(wrapped.Address(), 0xFFFFFF00u);
    // The wrapped loan was placed below the top one, and it resolves for its full size.
    EXPECT_EQ(Address32_Resolve(wrapped.Address(), sizeof b), b);
}

}  // namespace
