// The turn to change a camera's mode, kept by the thread that writes the port
// table: conversations take it directly, collections ask for it and wait for
// the grant, in the order they asked; a collection whose record goes is
// refused, or loses the turn it has.

#include <memory>

#include <gtest/gtest.h>

#include "supervision/ModeSwitchTurn.h"

namespace {

// Stands for a conversation; never looked into.
const Conversation* Talk(int n)
{
    return reinterpret_cast<const Conversation*>(static_cast<std::uintptr_t>(0x100 + n));
}

bool Granted(const std::shared_ptr<TurnGrant>& grant)
{
    return grant->Wait([] { return true; });  // answered already, or not
}

TEST(ModeSwitchTurn, OneAtATimeInTheOrderAsked)
{
    ModeSwitchTurn turn;
    // A conversation has it; a collection asks and waits.
    ASSERT_TRUE(turn.TryTake(Talk(1)));
    const auto seven = std::make_shared<TurnGrant>();
    turn.Ask(7, seven);
    EXPECT_FALSE(Granted(seven));
    // Another conversation asks after it: it comes after the collection.
    EXPECT_FALSE(turn.TryTake(Talk(2)));
    turn.Give(Talk(1));
    EXPECT_TRUE(Granted(seven));
    EXPECT_FALSE(turn.TryTake(Talk(2)));
    // A second collection lines up behind the conversation.
    const auto eight = std::make_shared<TurnGrant>();
    turn.Ask(8, eight);
    turn.Give(7);
    EXPECT_FALSE(Granted(eight));
    EXPECT_TRUE(turn.TryTake(Talk(2)));
    turn.Give(Talk(2));
    EXPECT_TRUE(Granted(eight));
    turn.Give(8);
    EXPECT_FALSE(turn.Held());
}

TEST(ModeSwitchTurn, CollectionOfARecordThatWentIsRefusedOrLosesTheTurn)
{
    ModeSwitchTurn turn;
    const auto seven = std::make_shared<TurnGrant>(), eight = std::make_shared<TurnGrant>(),
               nine = std::make_shared<TurnGrant>();
    turn.Ask(7, seven);
    turn.Ask(8, eight);
    turn.Ask(9, nine);
    EXPECT_TRUE(Granted(seven));
    // Waiting: refused, and the line moves on past it.
    turn.Forget(8);
    EXPECT_FALSE(Granted(eight));
    // Holding it: the turn goes to the next in line.
    turn.Forget(7);
    EXPECT_TRUE(Granted(nine));
    turn.Give(9);
    EXPECT_TRUE(turn.TryTake(Talk(1)));
}

}  // namespace
