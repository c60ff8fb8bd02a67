// Where the providers' services live and the bounds of their sign-ins. Origins fixed
// by the build come from the build; the rest are read from the environment on every
// call (a set, non-empty variable wins), so tests can point them at local fakes.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vorel_agent {

// The product service's web origin ("https://vorel.dev") and its host name.
const std::string& product_origin();
const std::string& product_domain();
// The no-reply mailbox of the agents' commit trailers.
const std::string& noreply_email();
// The Velt web site's origin (its connect page) and host name.
const std::string& velt_web_origin();
const std::string& velt_web_host();
// The Anthropic API base: VOREL_ANTHROPIC_BASE_URL, else "https://api.anthropic.com/v1".
std::string anthropic_base_url();

// Bounds: the wait for the browser's callback (VOREL_SIGN_IN_WAIT_S, 300 s), the
// stored-credential check (VOREL_SIGN_IN_CHECK_S, 15 s), the Velt code exchange
// (VOREL_VELT_EXCHANGE_S, 30 s) and the Vorel exchange and e-mail lookup
// (VOREL_VOREL_EXCHANGE_S, 60 s).
std::chrono::milliseconds sign_in_wait();
std::chrono::milliseconds stored_check_timeout();
std::chrono::milliseconds velt_exchange_timeout();
std::chrono::milliseconds vorel_exchange_timeout();

// A variable that is set and valid UTF-8 (empty included).
std::optional<std::string> env_text(const char* name);
// A variable that is set, valid UTF-8 and not blank after trimming (kept untrimmed).
std::optional<std::string> env_non_blank(const char* name);
// Every trailing "/" removed.
std::string strip_trailing_slashes(std::string text);

}  // namespace vorel_agent
