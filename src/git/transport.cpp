/*
 * Builds the libgit2 option structs for a fetch, push or connection and answers the callbacks
 * libgit2 makes while it runs. A caller creates a Session, attaches a token or an SSH key, and
 * only then asks for options, because the redirect rule is fixed when they are built. Those
 * options carry a raw pointer to the Session, and the static callbacks get their state back from
 * it, so the Session has to outlive the operation. A callback stops the transfer by returning a
 * negative value with the libgit2 error text set. The free functions above the class decide
 * whether an SSH host key matches the pinned fingerprint or a known_hosts line.
 */
#include "git/transport.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "git/service.h"
#include "git/error.h"
#include "log/log.h"
#include "util/base64.h"
#include "util/env_setting.h"

namespace git {

namespace {

// Strict base64 with padding: empty text or a length that is not a multiple of 4 gives nullopt.
std::optional<std::string> unbase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string out(3 * text.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so these are cut off again: "QUI=" decodes to
    // 3 bytes, one '=' is found, and 2 bytes remain. Without this a decoded key or hash would
    // never equal the real one.
    size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::move(fallback);
}

// One host pattern of a known_hosts line: a plain name, "[name]:port" or a hashed
// "|1|salt|hash" entry.
bool host_matches(std::string_view pattern, const std::string& host) {
    if (pattern.substr(0, 3) == "|1|") {
        auto rest = pattern.substr(3);
        size_t bar = rest.find('|');
        if (bar == std::string_view::npos) return false;
        auto salt = unbase64(rest.substr(0, bar));
        auto hash = unbase64(rest.substr(bar + 1));
        if (!salt || !hash) return false;
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        // The salt is the HMAC key and the host name the message, so a hashed entry can only be
        // tested against a given name, not read back.
        HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
             reinterpret_cast<const unsigned char*>(host.data()), host.size(), mac, &len);
        // The length is compared first so that std::equal stays inside the bytes HMAC wrote. The
        // cast to char matters too: a signed char and an unsigned char holding the same byte above
        // 0x7f would compare unequal.
        return hash->size() == len && std::equal(hash->begin(), hash->end(), reinterpret_cast<const char*>(mac));
    }
    return pattern == host;
}

// A 32-byte digest encodes to 44 characters ending in one '='; OpenSSH prints fingerprints without
// it, so 43 remain after the prefix and the text can be compared directly with the pinned setting.
std::string sha256_fingerprint(std::string_view blob) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
    std::string b64 = util::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

}  // namespace

std::string token_auth_header(const std::string& token) {
    return "Authorization: Basic " + util::base64_encode("x-access-token:" + token);
}

HostKeyTrust HostKeyTrust::from_settings(const std::filesystem::path& data_dir) {
    HostKeyTrust t;
    t.pinned_host = env_or("VOREL_GIT_SSH_HOST", "");
    t.pinned_fingerprint = env_or("VOREL_GIT_SSH_HOST_KEY", "");
    if (!data_dir.empty()) t.known_hosts = data_dir / "ssh" / "known_hosts";
    return t;
}

// The pin needs both its host and its fingerprint; if either is empty or differs, the known_hosts
// file still gets its say. An empty key, an empty path or an unreadable file all end in false.
bool host_key_trusted(const HostKeyTrust& trust, const std::string& host, const std::string& key_blob) {
    if (key_blob.empty()) return false;
    if (!trust.pinned_host.empty() && !trust.pinned_fingerprint.empty() && host == trust.pinned_host &&
        sha256_fingerprint(key_blob) == trust.pinned_fingerprint)
        return true;
    if (trust.known_hosts.empty()) return false;
    std::ifstream in(trust.known_hosts);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string hosts, type, key;
        // Comments, lines starting with a marker '@' and lines with fewer than three fields are
        // passed over. The key type must be present but is not compared, since the SSH key blob
        // itself begins with its type.
        if (!(fields >> hosts >> type >> key) || hosts.empty() || hosts[0] == '#' || hosts[0] == '@') continue;
        bool named = false;
        std::istringstream names(hosts);
        std::string pattern;
        while (std::getline(names, pattern, ','))
            if (host_matches(pattern, host)) named = true;
        if (!named) continue;
        // A named host with another key does not end the search: a host may have several lines,
        // one for each key type.
        if (auto blob = unbase64(key); blob && *blob == key_blob) return true;
    }
    return false;
}

NetworkBounds NetworkBounds::from_settings() {
    NetworkBounds b;
    b.deadline = util::env::seconds("VOREL_GIT_NETWORK_DEADLINE_S", b.deadline, "VOREL_GIT_NETWORK_DEADLINE_SECS");
    b.stall = util::env::seconds("VOREL_GIT_NETWORK_STALL_S", b.stall, "VOREL_GIT_NETWORK_STALL_SECS");
    return b;
}

// The deadline runs from construction, not from the first network call, so time spent between
// creating the Session and starting the operation counts against it.
Session::Session(NetworkBounds bounds) : bounds_(bounds), start_(std::chrono::steady_clock::now()), last_(start_) {}

// This and follow_redirects write the same flag, so the later call decides.
void Session::use_token(std::string token) {
    token_ = std::move(token);
    redirects_ = false;
}

void Session::use_ssh_key(SshKey key, HostKeyTrust trust) {
    key_ = std::move(key);
    trust_ = std::move(trust);
}

// The quiet spell is measured when the next callback arrives. With the default bounds, a callback
// at 10 s followed by one at 75 s leaves a gap of 65 s, over the 60 s stall, and fails. last_
// moves only on success, and timed_out_ lets the caller tell this failure from others.
int Session::check_time() {
    auto now = std::chrono::steady_clock::now();
    if (now - start_ > bounds_.deadline || now - last_ > bounds_.stall) {
        timed_out_ = true;
        git_error_set_str(GIT_ERROR_NET, "the remote did not answer in time");
        return -1;
    }
    last_ = now;
    return 0;
}

int Session::on_credentials(git_credential** out, const char* url, const char*, unsigned int allowed,
                            void* payload) {
    auto* self = static_cast<Session*>(payload);
    if (self->check_time() < 0) return -1;
    ++self->requests_;
    // A token takes precedence: each path in this block returns, so an attached key is not tried
    // after it.
    if (self->token_) {
        // The address asking may differ from the remote's after a redirect.
        if (!url || !is_service_remote(url)) {
            git_error_set_str(GIT_ERROR_NET, fmt::format("the Git token is only sent to {}", web_domain()).c_str());
            return -1;
        }
        // A second request means the server turned the token down; answering again with the same
        // one would repeat the refusal.
        if (self->requests_ <= 1)
            return git_credential_userpass_plaintext_new(out, "x-access-token", self->token_->c_str());
        git_error_set_str(GIT_ERROR_NONE, token_rejected_text().c_str());
        return -1;
    }
    if (self->key_) {
        // Over SSH libgit2 may ask for the user name first and the key afterwards, so the key can
        // be the second request. That is why key_offered_, not requests_, limits the offers.
        if (allowed & GIT_CREDENTIAL_USERNAME) return git_credential_username_new(out, "git");
        // One offer per connection: libgit2 asks again for as long as it gets a key.
        if (!(allowed & GIT_CREDENTIAL_SSH_KEY) || self->key_offered_) {
            git_error_set_str(GIT_ERROR_SSH, "the server refused the SSH key");
            return -1;
        }
        self->key_offered_ = true;
        int rc = git_credential_ssh_key_new(out, "git", self->key_->public_key.c_str(),
                                            self->key_->private_key.c_str(), nullptr);
        if (rc < 0 && !self->key_log_target_.empty())
            vlog::error(self->key_log_target_, "Failed to build SSH credentials: {}", last_failure(rc).full_text());
        return rc;
    }
    return GIT_PASSTHROUGH;
}

int Session::on_certificate(git_cert* cert, int valid, const char* host, void* payload) {
    auto* self = static_cast<Session*>(payload);
    if (cert->cert_type != GIT_CERT_HOSTKEY_LIBSSH2) return GIT_PASSTHROUGH;  // TLS: libgit2's own verdict
    if (valid) return 0;
    auto* key = reinterpret_cast<git_cert_hostkey*>(cert);
    std::string blob;
    // Without the raw key the blob stays empty, which host_key_trusted refuses.
    if ((key->type & GIT_CERT_SSH_RAW) && key->hostkey) blob.assign(key->hostkey, key->hostkey_len);
    if (host && host_key_trusted(self->trust_, host, blob)) return 0;
    git_error_set_str(GIT_ERROR_SSH, fmt::format("the host key of {} is not trusted", host ? host : "").c_str());
    return GIT_ECERTIFICATE;
}

int Session::on_transfer(const git_indexer_progress*, void* payload) { return static_cast<Session*>(payload)->check_time(); }
int Session::on_sideband(const char* text, int len, void* payload) {
    auto* self = static_cast<Session*>(payload);
    if (text && len > 0) self->remote_lines_.add(std::string_view(text, static_cast<size_t>(len)));
    return self->check_time();
}
int Session::on_pack(int, uint32_t, uint32_t, void* payload) { return static_cast<Session*>(payload)->check_time(); }
int Session::on_push_transfer(unsigned int, unsigned int, size_t, void* payload) {
    return static_cast<Session*>(payload)->check_time();
}

int Session::on_push_update(const char* refname, const char* status, void* payload) {
    // A null status means the server accepted the reference. Returning 0 lets the remaining
    // references report as well, so a push can finish without an error while declined() is not
    // empty.
    if (status) static_cast<Session*>(payload)->declined_.push_back(fmt::format("{}: {}", refname, status));
    return 0;
}

git_remote_callbacks Session::callbacks() {
    git_remote_callbacks cb;
    git_remote_init_callbacks(&cb, GIT_REMOTE_CALLBACKS_VERSION);
    cb.credentials = on_credentials;
    cb.certificate_check = on_certificate;
    cb.transfer_progress = on_transfer;
    cb.sideband_progress = on_sideband;
    cb.pack_progress = on_pack;
    cb.push_transfer_progress = on_push_transfer;
    cb.push_update_reference = on_push_update;
    cb.payload = this;
    return cb;
}

// The callbacks, proxy and redirect rule that fetch, push and connection options share.
template <class Options>
Options Session::options_with(int (*init)(Options*, unsigned), unsigned version) {
    Options o;
    init(&o, version);
    o.callbacks = callbacks();
    o.proxy_opts.type = GIT_PROXY_AUTO;
    // When redirects are allowed the field keeps the value libgit2's init function gave it.
    if (!redirects_) o.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
    return o;
}

git_fetch_options Session::fetch_options() {
    return options_with(git_fetch_options_init, GIT_FETCH_OPTIONS_VERSION);
}

git_remote_connect_options Session::connect_options() {
    return options_with(git_remote_connect_options_init, GIT_REMOTE_CONNECT_OPTIONS_VERSION);
}

git_push_options Session::push_options() {
    auto o = options_with(git_push_options_init, GIT_PUSH_OPTIONS_VERSION);
    // The pack is built with one thread per processor, as git does, not one in all.
    o.pb_parallelism = 0;
    return o;
}

}  // namespace git
