#include "vorel_agent/vorel/profile.h"

namespace vorel_agent::vorel {

asio::awaitable<std::optional<ax_acp::RpcError>> VorelSignIn::authenticate(ax_acp::SignInContext) const {
    co_return ax_acp::RpcError{-32603, "Sign-in is not available in this build.", std::nullopt};
}

}  // namespace vorel_agent::vorel
