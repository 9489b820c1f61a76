/*
 * Swaps a core's client for the test double, built over that core's own world state.
 */
#include "support/TestMultiplayerClient.h"

#include "app/core/Core.h"

namespace LumivoxTest {

TestMultiplayerClient& InstallTestClient(Core& core)
{
    auto client = std::make_unique<TestMultiplayerClient>(&core.GetWorldState());
    // Taken first, since the move gives `client` away.
    TestMultiplayerClient& installed = *client;
    core.SetMultiplayerClient(std::move(client));
    return installed;
}

} // namespace LumivoxTest
