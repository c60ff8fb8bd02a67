#include "vorel_agent/velt/profile.h"

namespace vorel_agent::velt {

asio::awaitable<std::optional<ax_acp::RpcError>> VeltSignIn::authenticate(ax_acp::SignInContext) const {
    co_return ax_acp::RpcError{-32603, "Sign-in is not available in this build.", std::nullopt};
}

}  // namespace vorel_agent::velt
