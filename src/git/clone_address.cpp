#include "git/clone_address.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "util/percent.h"

namespace git {

namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view kForms = "only https://, http://, ssh://, git:// and user@host:path addresses can be cloned";
constexpr std::string_view kOption = "the address holds a command-line option";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A part that the program it reaches (git, ssh) could read as an option.
bool option_like(std::string_view part) { return !part.empty() && part.front() == '-'; }

std::optional<std::string> host_problem(std::string_view host) {
    if (host.empty()) return "the address names no host";
    if (host.front() == '[') {
        const std::string bad = "the address has an invalid IPv6 host";
        if (host.size() < 2 || host.back() != ']') return bad;
        std::string_view inner = host.substr(1, host.size() - 2);
        size_t zone = inner.find('%');
        if (zone != npos) {
            std::string_view id = inner.substr(zone + 1);
            if (id.empty()) return bad;
            for (unsigned char c : id)
                if (!is_alnum(c) && c != '.' && c != '_' && c != '~' && c != '-' && c != '%') return bad;
        }
        std::string literal(inner.substr(0, zone));
        in6_addr parsed{};
        if (::inet_pton(AF_INET6, literal.c_str(), &parsed) != 1) return bad;
        return std::nullopt;
    }
    if (option_like(host)) return std::string(kOption);
    for (unsigned char c : host)
        if (!is_alnum(c) && c != '.' && c != '-' && c != '_' && c != '~' && c != '%' && c < 0x80)
            return "the address has an invalid host name";
    return std::nullopt;
}

// A host name as ssh configurations and DNS spell them ("myserver", "host.local"),
// the one kind of host an address without a user may have besides an IPv6 literal.
bool name_like(std::string_view host) {
    for (unsigned char c : host)
        if (!is_alnum(c) && c != '.' && c != '-' && c != '_' && c < 0x80) return false;
    return true;
}

bool valid_port(std::string_view port) {
    if (port.size() > 5) return false;
    unsigned value = 0;
    for (unsigned char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 65535;
}

// "scheme://[user-info@]host[:port][/path]" with one of the four network schemes.
std::optional<std::string> url_problem(std::string_view address, size_t sep) {
    std::string_view scheme = address.substr(0, sep);
    if (scheme != "https" && scheme != "http" && scheme != "ssh" && scheme != "git") return std::string(kForms);
    std::string_view rest = address.substr(sep + 3);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // The program decodes the address before it takes out the user and the host, so
    // an escaped "-" reaches ssh or a proxy command as one.
    size_t sign = authority.rfind('@');
    if (sign != npos && option_like(util::percent_decoded(authority.substr(0, sign)))) return std::string(kOption);
    std::string_view hostport = sign == npos ? authority : authority.substr(sign + 1);
    std::string_view host = hostport;
    std::optional<std::string_view> port;
    if (!hostport.empty() && hostport.front() == '[') {
        size_t close = hostport.find(']');
        if (close == npos) return "the address has an invalid IPv6 host";
        host = hostport.substr(0, close + 1);
        std::string_view after = hostport.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return "the address has an invalid IPv6 host";
            port = after.substr(1);
        }
    } else if (size_t colon = hostport.find(':'); colon != npos) {
        host = hostport.substr(0, colon);
        port = hostport.substr(colon + 1);
    }
    if (auto problem = host_problem(util::percent_decoded(host))) return problem;
    if (port && !valid_port(*port)) return "the address has an invalid port";
    // The path reaches the remote behind the host, never as an option: "/-dash-repo"
    // is an ordinary repository name.
    return std::nullopt;
}

// "[user@]host:path", the form ssh addresses are usually given in. A colon with no
// "/" before it is never a local path, so no user is needed; "name::address" names a
// helper transport instead.
std::optional<std::string> scp_problem(std::string_view address) {
    size_t sign = address.find('@');
    size_t colon = address.find(':');
    std::string_view user, rest = address;
    if (sign != npos && sign < colon) {
        user = address.substr(0, sign);
        if (user.empty() || user.find_first_of("/:[]") != npos) return std::string(kForms);
        rest = address.substr(sign + 1);
    }
    std::string_view host, path;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::string(kForms);
        host = rest.substr(0, close + 1);
        path = rest.substr(close + 2);
    } else {
        size_t end = rest.find(':');
        if (end == npos) return std::string(kForms);
        host = rest.substr(0, end);
        if (host.find('/') != npos) return std::string(kForms);
        path = rest.substr(end + 1);
        if (user.empty() && (!name_like(host) || (!path.empty() && path.front() == ':'))) return std::string(kForms);
    }
    if (option_like(user)) return std::string(kOption);
    if (auto problem = host_problem(host)) return problem;
    if (path.empty()) return std::string(kForms);
    // The program refuses such a path itself, as ssh would read it as an option.
    if (option_like(path)) return std::string(kOption);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> clone_address_problem(std::string_view address) {
    if (address.empty()) return "the address is empty";
    if (address.find('\0') != npos) return "the address contains a NUL character";
    for (unsigned char c : address)
        if (is_control(c)) return "the address contains a control character";
    if (address.size() > kCloneAddressMaxBytes)
        return fmt::format("the address is longer than {} bytes", kCloneAddressMaxBytes);
    if (option_like(address) || address.find("--upload-pack") != npos || address.find("--receive-pack") != npos)
        return std::string(kOption);
    size_t sep = address.find("://");
    return sep == npos ? scp_problem(address) : url_problem(address, sep);
}

std::string repo_name_from_url(std::string_view address) {
    // The user-info is no part of the name: an address without a path must not name
    // its folder after a password.
    // Nor are a query and a fragment: "…/r.git?ref=main" is the repository "r".
    std::string plain(address);
    if (size_t sep = plain.find("://"); sep != std::string::npos) {
        size_t start = sep + 3;
        size_t end = plain.find_first_of("/?#", start);
        std::string_view authority = std::string_view(plain).substr(start, end == std::string::npos ? npos : end - start);
        if (size_t sign = authority.rfind('@'); sign != npos) plain.erase(start, sign + 1);
        if (size_t extra = plain.find_first_of("?#", start); extra != std::string::npos) plain.erase(extra);
    }
    std::string_view rest(plain);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    size_t cut = rest.find_last_of("/:");
    std::string_view name = cut == npos ? rest : rest.substr(cut + 1);
    while (name.size() >= 4 && name.substr(name.size() - 4) == ".git") name.remove_suffix(4);
    return std::string(name);
}

}  // namespace git
