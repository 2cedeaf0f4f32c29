/*
 * Checks that tickets and tokens know when they are out of date. An Epoch's ticket goes stale on
 * advance() or when the epoch is destroyed; a Lifetime's token ends on renew() or with its owner.
 * The owners sit in unique pointers so that a test can destroy them and still ask the ticket or
 * token left behind.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/epoch.h"

using namespace tv;

TEST(EpochTest, ATicketIsCurrentUntilTheNextWorldOrTheEpochGoes)
{
    auto epoch = std::make_unique<Epoch>();
    const Epoch::Ticket first = epoch->ticket();
    EXPECT_TRUE(first.isCurrent());
    EXPECT_EQ(first, epoch->ticket());

    const Epoch::Ticket second = epoch->advance();
    EXPECT_FALSE(first.isCurrent());
    EXPECT_TRUE(second.isCurrent());
    EXPECT_FALSE(first == second);
    EXPECT_EQ(epoch->current(), second.value());

    epoch.reset();
    EXPECT_FALSE(second.isCurrent());
    EXPECT_FALSE(Epoch::Ticket().isCurrent());
}

TEST(EpochTest, TicketsOfTwoEpochsAreNeverEqual)
{
    Epoch a;
    Epoch b;
    // The numbers are equal, so comparing tickets must also take into account which epoch issued
    // them.
    EXPECT_EQ(a.ticket().value(), b.ticket().value());
    EXPECT_FALSE(a.ticket() == b.ticket());
}

TEST(LifetimeTest, ATokenEndsWithItsOwnerOrARenewal)
{
    auto owner = std::make_unique<Lifetime>();
    const Lifetime::Token before = owner->token();
    EXPECT_TRUE(before.alive());

    owner->renew();
    EXPECT_FALSE(before.alive());
    const Lifetime::Token after = owner->token();
    EXPECT_TRUE(after.alive());

    const Lifetime copy = *owner; // a copy owns tokens of its own
    const Lifetime::Token ofCopy = copy.token();
    owner.reset();
    EXPECT_FALSE(after.alive());
    EXPECT_TRUE(ofCopy.alive());
    EXPECT_FALSE(Lifetime::Token().alive());
}
