/*
 * Sends HTTP requests through libcurl's multi interface, driven by asio. curl names the sockets
 * and the timeout it waits for, asio watches them, and each event goes back through
 * curl_multi_socket_action, after which finished transfers are collected and the coroutine waiting
 * on them is woken. A request runs as one Transfer per redirect hop, and its reply is gathered
 * whole or passed on in chunks through a BodyStream. Engine and Transfer state has no lock and
 * must be touched on the engine's strand; the pool of idle easy handles has a mutex.
 */
#include "http/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "http/charset.h"
#include "http/curl_url.h"
#include "runtime/asio_runtime.h"
#include "util/env_setting.h"

namespace http {

using detail::UrlHandle;

namespace {

// Bounds the requests of one call: hops refuses a redirect that answers the tenth request, so nine
// redirects are followed.
constexpr int kMaxRedirects = 10;
// A streamed body pauses the connection once this much is waiting for the reader.
constexpr std::size_t kStreamHighWater = std::size_t{1} << 20;
constexpr long kReceiveBuffer = 96 * 1024;

// curl_global_init has to run before other curl use, and the flag lets engines built on several
// threads share a single run of it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sorts curl's result codes into the kinds a caller can act on. A code not listed stays Body,
// which finish may still turn into NoReply. The text in errbuf is more specific, but curl leaves
// it empty for some failures, and then the code's general text is used.
Error error_from_code(CURLcode code, const char* errbuf) {
    std::string cause = (errbuf && *errbuf) ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    ErrorKind kind = ErrorKind::Body;
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            kind = ErrorKind::Request;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            kind = ErrorKind::Connect;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            kind = ErrorKind::Timeout;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
            kind = ErrorKind::Tls;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            kind = ErrorKind::Cancelled;
            break;
        default:
            break;
    }
    return Error{kind, std::move(cause)};
}

// A large body's pages are faulted in one by one as it arrives; huge pages (where the
// system offers them on request) make that a few hundred faults instead of tens of
// thousands. Advice only: nothing changes if it is declined.
void advise_large(std::string& body) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    // Bodies under 8 MiB, four huge pages, are left alone.
    if (body.capacity() < 4 * kHuge) return;
    // The start is rounded up and the end down, so the advice covers whole huge pages inside the
    // buffer. A 10 MiB buffer that begins 1 MiB past a boundary gets 8 MiB advised: from 2 MiB to
    // 10 MiB, counted from that boundary.
    auto start = (reinterpret_cast<std::uintptr_t>(body.data()) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(body.data()) + body.capacity()) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

bool is_http_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Resolves a Location value against the address that answered it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    UrlHandle u;
    if (curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Setting a URL on a handle that already has one resolves it relative to the first: against
    // the path /a/b, the value ../c becomes /c. An absolute value replaces the base.
    if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
    auto scheme = u.get(CURLUPART_SCHEME);
    if (!scheme || !is_http_scheme(*scheme)) return std::nullopt;
    return u.get(CURLUPART_URL);
}

bool has_query(const std::string& url) {
    UrlHandle u;
    // An address that does not parse counts as having a query, so the request gets the stricter
    // redirect rule.
    if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return true;
    auto query = u.get(CURLUPART_QUERY);
    return query && !query->empty();
}

// Whether the request carries something that may be secret: a body, credentials in a
// header, or a query (a token or a code often travels there, and which parameters are
// secret is not known here).
bool may_carry_secrets(const Request& r) {
    return r.body.has_value() || r.credentials || r.headers.contains("Authorization") ||
           r.headers.contains("Cookie") || r.headers.contains("Proxy-Authorization") || has_query(r.url);
}

}  // namespace

// Builds scheme, host and port as one comparable string. The host is lowered and a missing port
// filled in, so an https address with :443 written out equals one without it. Empty when a part is
// missing or the address does not parse.
std::optional<std::string> origin_of(const std::string& url) {
    UrlHandle u;
    if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = u.get(CURLUPART_SCHEME);
    auto host = u.get(CURLUPART_HOST);
    auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    std::string lower_host = *host;
    for (char& c : lower_host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return *scheme + "://" + lower_host + ":" + *port;
}

Options default_options(std::string user_agent) {
    Options o;
    o.user_agent = std::move(user_agent);
    // The value already in the options is the fallback, so a default stays in force unless the
    // environment overrides it.
    o.connect_timeout = util::env::milliseconds("VOREL_HTTP_CONNECT_TIMEOUT_MS", o.connect_timeout);
    o.stall_timeout = util::env::seconds("VOREL_HTTP_STALL_TIMEOUT_S", o.stall_timeout);
    // A variable that is set but empty counts as unset and leaves the option as it is.
    if (const char* ca = std::getenv("VOREL_CA_BUNDLE"); ca && *ca) o.ca_bundle = ca;
    return o;
}

// Decodes the body again on each call, so a caller that needs the text more than once should keep
// it.
std::string Response::text() const { return decode_text(body, headers.get("Content-Type")); }

namespace detail {

using Strand = asio::strand<asio::io_context::executor_type>;

// One exchange on the wire (one hop of a request). Lives on the engine's strand.
struct Transfer {
    // Keeps the engine, and with it the multi handle, alive for as long as a transfer exists.
    std::shared_ptr<Engine> engine;
    CURL* easy = nullptr;
    // curl stores pointers to this list and to errbuf, not copies, so both must stay in place
    // while the handle is set up to use them.
    curl_slist* header_list = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};

    // Zero until a status line has arrived, which finish takes to mean that nothing of a reply
    // came.
    int status = 0;
    Headers headers;
    // Set by a final reply head, not by an interim 1xx one.
    bool head_done = false;

    bool streaming = false;
    // The size limit in bytes for a body gathered whole. The streaming path is held back by
    // kStreamHighWater instead.
    std::size_t cap = 0;
    std::string body;
    std::deque<std::string> chunks;
    // The total size of the pieces in chunks. It has to change together with them, as pausing and
    // resuming are decided by it.
    std::size_t buffered = 0;
    bool paused = false;

    // True while the easy handle is in the multi. The handle must be taken out before it is reset
    // for another request.
    bool running = false;
    // Set once, with error filled in when the end was a failure. Whoever sets it first decides the
    // outcome, and later endings leave it alone.
    bool finished = false;
    bool too_large = false;
    // The no-progress bound: the time of the last byte that went either way, checked
    // by `stall_timer`. libcurl's own low-speed check averages over a window of its
    // own and fires seconds late.
    std::chrono::steady_clock::duration stall{};
    std::chrono::steady_clock::time_point last_progress;
    curl_off_t sent_bytes = 0;
    // Requests other than GET: set once the request has gone out on a connection.
    bool once_only = false;
    bool sent = false;
    bool resend_refused = false;
    std::optional<Error> error;
    // Used as a condition variable: it never expires by itself, and wake cancels the pending wait
    // to resume the coroutine.
    asio::steady_timer signal;
    asio::steady_timer stall_timer;

    explicit Transfer(std::shared_ptr<Engine> e, const Strand& strand)
        : engine(std::move(e)), signal(strand, asio::steady_timer::time_point::max()), stall_timer(strand) {}
    ~Transfer();
    void wake() { signal.cancel(); }
    void progressed() { last_progress = std::chrono::steady_clock::now(); }
};

class Engine : public std::enable_shared_from_this<Engine> {
public:
    // The strand is built first because the timer is made from it.
    explicit Engine(Options options)
        : strand_(asio::make_strand(runtime::io_context())), options_(std::move(options)), timer_(strand_) {
        global_init();
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        // Several HTTP/2 streams on one connection stall now and then under this
        // libcurl's socket interface (data read for one stream is left unprocessed
        // for another); each concurrent request gets its own connection instead,
        // and idle connections are still reused.
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
    }
    ~Engine() {
        // No transfer is left (each holds the engine); this closes idle connections.
        for (CURL* e : idle_easy_) curl_easy_cleanup(e);
        // This can still call on_socket for the connections it closes, and that callback uses
        // watches_, so the leftover watches are closed afterwards.
        curl_multi_cleanup(multi_);
        for (auto& [fd, w] : watches_) {
            asio::error_code ec;
            w->desc.close(ec);
        }
    }

    const Strand& strand() const { return strand_; }
    const Options& options() const { return options_; }

    // Easy handles are reset and kept for the next request instead of being made
    // afresh each time (any thread: a transfer may end anywhere).
    CURL* take_easy() {
        {
            std::lock_guard lock(idle_mu_);
            if (!idle_easy_.empty()) {
                CURL* e = idle_easy_.back();
                idle_easy_.pop_back();
                return e;
            }
        }
        return curl_easy_init();
    }
    void give_back(CURL* e) {
        // The reset removes this request's headers, body and callback pointers, which would
        // otherwise reach into a dead Transfer on the next use.
        curl_easy_reset(e);
        {
            std::lock_guard lock(idle_mu_);
            // At most eight handles are kept, and one beyond that is freed after the lock is
            // released.
            if (idle_easy_.size() < kIdleEasyHandles) {
                idle_easy_.push_back(e);
                return;
            }
        }
        curl_easy_cleanup(e);
    }

    asio::awaitable<Result<Response>> send(Request request);
    asio::awaitable<Result<StreamedResponse>> open(Request request);
    asio::awaitable<Result<std::optional<std::string>>> next(std::shared_ptr<Transfer> t);
    void abort(Transfer& t, ErrorKind why);

private:
    // What curl wants from one socket and which waits are pending. The two flags keep arm from
    // starting a second wait in the same direction.
    struct Watch {
        asio::posix::stream_descriptor desc;
        std::uint64_t gen;
        int what = 0;
        bool reading = false;
        bool writing = false;
    };

    Result<std::shared_ptr<Transfer>> start(const Request& r, const Headers& headers, const std::string& url,
                                            Method method, bool with_body, bool streaming);
    asio::awaitable<bool> wait(std::shared_ptr<Transfer> t);
    asio::awaitable<Result<void>> wait_head(std::shared_ptr<Transfer> t);
    asio::awaitable<Result<void>> wait_done(std::shared_ptr<Transfer> t);
    asio::awaitable<Result<std::shared_ptr<Transfer>>> hops(Request& request, bool streaming);

    static int on_socket(CURL*, curl_socket_t s, int what, void* userp, void*);
    static int on_timer(CURLM*, long ms, void* userp);
    static size_t on_header(char* data, size_t size, size_t n, void* userp);
    static size_t on_write(char* data, size_t size, size_t n, void* userp);
    static int on_prereq(void* userp, char*, char*, int, int);
    static int on_progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);

    void arm(curl_socket_t s, Watch& w);
    void on_ready(curl_socket_t s, std::uint64_t gen, bool read, const asio::error_code& ec);
    void act(curl_socket_t s, int ev);
    void collect();
    void finish(Transfer& t, CURLcode code);
    void watch_stall(const std::shared_ptr<Transfer>& t, std::chrono::steady_clock::time_point at);

    // Declared before the timer and the watches, which are built on it, so it is also destroyed
    // after them.
    Strand strand_;
    Options options_;
    CURLM* multi_ = nullptr;
    asio::steady_timer timer_;
    // Keyed by curl's own socket number, while the descriptor inside each watch is our duplicate
    // with another number.
    std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> watches_;
    std::uint64_t next_gen_ = 0;
    static constexpr std::size_t kIdleEasyHandles = 8;
    std::mutex idle_mu_;
    std::vector<CURL*> idle_easy_;
};

Transfer::~Transfer() {
    // A handle still in the multi (never the case once finished or aborted) is not reused.
    if (easy) {
        if (running) curl_easy_cleanup(easy);
        else engine->give_back(easy);
    }
    // Freed last, since the handle pointed to this list until it was reset or cleaned up.
    if (header_list) curl_slist_free_all(header_list);
}

// ---- curl callbacks (all run inside curl calls made on the strand) --------------

int Engine::on_socket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<Engine*>(userp);
    auto it = self->watches_.find(s);
    // Closing cancels the pending waits, but their handlers still run later. They look the socket
    // up again and find it gone or under a newer generation.
    if (what == CURL_POLL_REMOVE) {
        if (it != self->watches_.end()) {
            asio::error_code ec;
            it->second->desc.close(ec);
            self->watches_.erase(it);
        }
        return 0;
    }
    if (it == self->watches_.end()) {
        // Watch a duplicate so that closing our side never closes curl's socket.
        int fd = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return -1;
        // A fresh generation number for each watch, because the system soon reuses a closed
        // socket's number and an old wait must not act on the new connection.
        auto w = std::unique_ptr<Watch>(new Watch{asio::posix::stream_descriptor(self->strand_), ++self->next_gen_});
        asio::error_code ec;
        w->desc.assign(fd, ec);
        // The descriptor did not take ownership, so the duplicate is closed by hand. Returning -1
        // reports the failure to curl.
        if (ec) {
            ::close(fd);
            return -1;
        }
        it = self->watches_.emplace(s, std::move(w)).first;
    }
    // Also reached for a socket already watched, when curl changes its mind about reading or
    // writing. A pending wait is not cancelled then; on_ready checks whether its direction is
    // still wanted.
    it->second->what = what;
    self->arm(s, *it->second);
    return 0;
}

// curl keeps a single timeout per multi and calls this whenever it changes; a negative value
// removes it. The callback only schedules, because curl must not be called again from inside its
// own callback. The handlers hold the engine weakly, so a pending timeout does not keep it alive.
int Engine::on_timer(CURLM*, long ms, void* userp) {
    auto* self = static_cast<Engine*>(userp);
    if (ms < 0) {
        self->timer_.cancel();
        return 0;
    }
    std::weak_ptr<Engine> weak = self->weak_from_this();
    if (ms == 0) {
        // "Act now": a posted call costs no timer syscall and no extra trip through the
        // reactor, which every request's start asks for.
        self->timer_.cancel();
        asio::post(self->strand_, [weak] {
            if (auto e = weak.lock()) e->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }
    // Setting a new expiry cancels the wait for the previous one, whose handler then returns on
    // its error.
    self->timer_.expires_after(std::chrono::milliseconds(ms));
    self->timer_.async_wait([weak](const asio::error_code& ec) {
        if (ec) return;
        if (auto e = weak.lock()) e->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

size_t Engine::on_header(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    t->progressed();
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new head: an interim 1xx reply or the final one.
        t->headers.clear();
        t->status = 0;
        auto sp = line.find(' ');
        // Takes the three characters after the first space, so both "HTTP/1.1 404 Not Found" and
        // "HTTP/2 404" give 404.
        if (sp != std::string_view::npos) t->status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line.empty()) {
        // The blank line after a 1xx head falls through here, and the waiter sleeps on until the
        // final head.
        if (t->status >= 200) {
            // A whole body of announced size is received into one allocation.
            if (!t->streaming)
                if (auto len = t->headers.get("Content-Length")) {
                    auto n = std::strtoull(std::string(*len).c_str(), nullptr, 10);
                    // A missing number parses as 0, and a length above the limit reserves nothing.
                    // The header is just a hint: on_write enforces the limit on the bytes that
                    // really arrive.
                    if (n > 0 && n <= t->cap) {
                        t->body.reserve(static_cast<std::size_t>(n));
                        advise_large(t->body);
                    }
                }
            t->head_done = true;
            t->wake();
        }
    } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
        // An obsolete folded continuation line joins the previous field.
        auto fields = t->headers.fields();
        std::string name = fields.back().first, value = fields.back().second;
        t->headers.remove(name);
        for (auto& f : fields)
            if (!iequals(f.first, name)) t->headers.add(f.first, f.second);
        auto trimmed = line.substr(line.find_first_not_of(" \t"));
        t->headers.add(name, value + " " + std::string(trimmed));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        t->headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
}

size_t Engine::on_write(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    std::size_t len = size * n;
    t->progressed();
    if (!t->streaming) {
        // Checked before appending, so the body never grows past the limit. With a limit of 1000
        // and 900 held, a piece of 200 is refused. Returning 0 makes curl end the transfer with a
        // write error, which finish replaces by TooLarge.
        if (t->body.size() + len > t->cap) {
            t->too_large = true;
            return 0;
        }
        t->body.append(data, len);
        return len;
    }
    // Tested before the piece is taken, so the buffer can pass the mark by one delivery. On a
    // pause curl keeps the refused data and delivers it again after the transfer resumes, so
    // nothing is lost here.
    if (t->buffered >= kStreamHighWater) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t->chunks.emplace_back(data, len);
    t->buffered += len;
    t->wake();
    return len;
}

// Called each time the request is about to go out on a connection. libcurl sends a
// request again on a fresh connection when a reused one died before any reply; for a
// request that is not a GET that second sending is refused.
int Engine::on_prereq(void* userp, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(userp);
    // The flag starts out false on each redirect hop, since every hop has its own Transfer. The
    // abort reaches finish as a callback error, and resend_refused turns it into NoReply instead
    // of Cancelled.
    if (t->once_only && t->sent) {
        t->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t->sent = true;
    return CURL_PREREQFUNC_OK;
}

// Bytes of the request body going out count as progress too.
int Engine::on_progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(userp);
    // curl calls this regularly even when nothing moves, so only a changed count is progress.
    // Received bytes are noted in on_header and on_write.
    if (ulnow != t->sent_bytes) {
        t->sent_bytes = ulnow;
        t->progressed();
    }
    return 0;
}

// ---- readiness ------------------------------------------------------------------

void Engine::arm(curl_socket_t s, Watch& w) {
    std::weak_ptr<Engine> weak = weak_from_this();
    std::uint64_t gen = w.gen;
    if ((w.what & CURL_POLL_IN) && !w.reading) {
        w.reading = true;
        w.desc.async_wait(asio::posix::stream_descriptor::wait_read, [weak, s, gen](const asio::error_code& ec) {
            if (auto e = weak.lock()) e->on_ready(s, gen, true, ec);
        });
    }
    if ((w.what & CURL_POLL_OUT) && !w.writing) {
        w.writing = true;
        w.desc.async_wait(asio::posix::stream_descriptor::wait_write, [weak, s, gen](const asio::error_code& ec) {
            if (auto e = weak.lock()) e->on_ready(s, gen, false, ec);
        });
    }
}

void Engine::on_ready(curl_socket_t s, std::uint64_t gen, bool read, const asio::error_code& ec) {
    auto it = watches_.find(s);
    if (it == watches_.end() || it->second->gen != gen) return;  // a closed socket's wait
    (read ? it->second->reading : it->second->writing) = false;
    if (ec) return;
    // curl may have changed its wishes while the wait was pending, and an event it no longer wants
    // is dropped.
    int wanted = it->second->what & (read ? CURL_POLL_IN : CURL_POLL_OUT);
    if (wanted) act(s, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    // Looked up again because act can make curl close this socket and erase the watch, or even
    // open another with the same number.
    it = watches_.find(s);
    if (it != watches_.end() && it->second->gen == gen) arm(s, *it->second);
}

// Every call that drives curl forward comes through here, so transfers that ended during it are
// collected at once.
void Engine::act(curl_socket_t s, int ev) {
    int running = 0;
    curl_multi_socket_action(multi_, s, ev, &running);
    collect();
}

void Engine::collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        // The result is passed by value because the message does not survive the removal of the
        // handle inside finish.
        if (t) finish(*t, msg->data.result);
    }
}

// Records how curl ended a transfer. The handle leaves the multi first, even when an earlier abort
// already settled the outcome, and then the cause is chosen and the waiter woken.
void Engine::finish(Transfer& t, CURLcode code) {
    if (t.running) {
        curl_multi_remove_handle(multi_, t.easy);
        t.running = false;
    }
    t.stall_timer.cancel();
    if (t.finished) return;
    t.finished = true;
    // The two flags are tested before the code because curl only knows that a callback stopped it,
    // and its code would give a misleading kind.
    if (t.too_large) {
        t.error = Error{ErrorKind::TooLarge, "the body is larger than " + std::to_string(t.cap) + " bytes"};
    } else if (t.resend_refused) {
        t.error = Error{ErrorKind::NoReply, ""};
    } else if (code != CURLE_OK) {
        t.error = error_from_code(code, t.errbuf);
        // Nothing of a reply arrived: the server closed or reset the connection.
        if (t.status == 0 && t.error->kind == ErrorKind::Body) {
            // An empty reply carries no text, while a failed send or receive keeps curl's
            // description and changes only its kind.
            if (code == CURLE_GOT_NOTHING) t.error = Error{ErrorKind::NoReply, ""};
            else if (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR) t.error->kind = ErrorKind::NoReply;
        }
    }
    t.wake();
}

// Stops a transfer, or tidies one that is already over: then the recorded outcome stays and just
// the unread chunks go. The whole body and the headers are not touched, so send can still take
// them afterwards.
void Engine::abort(Transfer& t, ErrorKind why) {
    if (t.running) {
        curl_multi_remove_handle(multi_, t.easy);
        t.running = false;
    }
    if (!t.finished) {
        t.finished = true;
        t.error = Error{why, why == ErrorKind::Cancelled ? "" : "stopped"};
    }
    t.stall_timer.cancel();
    t.chunks.clear();
    t.buffered = 0;
    t.wake();
}

// ---- requests -------------------------------------------------------------------

Result<std::shared_ptr<Transfer>> Engine::start(const Request& r, const Headers& headers, const std::string& url,
                                                Method method, bool with_body, bool streaming) {
    // A failed return below drops this last reference, and the destructor then gives back the
    // handle and frees the list built so far.
    auto t = std::make_shared<Transfer>(shared_from_this(), strand_);
    t->streaming = streaming;
    t->cap = options_.max_body;
    t->easy = take_easy();
    if (!t->easy) return util::unexpected(Error{ErrorKind::Request, "out of memory"});
    CURL* e = t->easy;

    for (const auto& [name, value] : headers.fields()) {
        if (!is_valid_header_name(name))
            return util::unexpected(Error{ErrorKind::Request, "invalid header name"});
        if (!is_valid_header_value(value))
            return util::unexpected(Error{ErrorKind::Request, "invalid value for header `" + name + "`"});
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    // A body is sent at once, not after an interim 100 reply.
    if (!headers.contains("Expect")) t->header_list = curl_slist_append(t->header_list, "Expect:");

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which would be unsound in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    // How collect finds the Transfer again from a finished handle. Like the callback arguments
    // below it is a raw pointer, so the Transfer must not move or go away while curl drives the
    // handle.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    // hops follows redirects itself, since it has to check the origin before the next request
    // leaves.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (method != Method::Get) {
        t->once_only = true;
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Engine::on_prereq);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
    }
    if (!options_.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
    if (!options_.ca_bundle.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_bundle.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    // The request's own bound wins over the engine's, and zero turns off both the progress
    // callback and the stall timer.
    t->stall = r.stall.value_or(options_.stall_timeout);
    if (t->stall.count() > 0) {
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Engine::on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    }
    // Applies to one transfer, so each redirect hop starts with the full time again.
    if (r.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout->count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // Fewer, larger reads for big bodies (the default is 16 KiB).
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);

    switch (method) {
        case Method::Get: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
        case Method::Post: curl_easy_setopt(e, CURLOPT_POST, 1L); break;
        case Method::Put: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT"); break;
        case Method::Delete: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    if (with_body && r.body) {
        // The size is set before the data: without it curl would measure up to the first zero byte
        // and cut a binary body short. The data is copied by curl, so the request's string need
        // not stay in place.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body->c_str());
    } else if (method == Method::Post || method == Method::Put) {
        // Gives curl an explicit empty body. A POST without one would make it ask a read callback
        // for data.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, "");
    }

    // If this fails, running is still false, so the destructor puts the handle back into the pool.
    if (curl_multi_add_handle(multi_, e) != CURLM_OK)
        return util::unexpected(Error{ErrorKind::Request, "the transfer could not be started"});
    t->running = true;
    if (t->stall.count() > 0) {
        // The clock starts now, so connecting and waiting for the first byte count toward the
        // bound too.
        t->progressed();
        watch_stall(t, t->last_progress + t->stall);
    }
    return t;
}

// Ends the transfer once nothing has gone either way for its stall bound. A body
// paused because its reader has not taken what came is not the server's stall: the
// bound counts again from when the reader takes it.
void Engine::watch_stall(const std::shared_ptr<Transfer>& t, std::chrono::steady_clock::time_point at) {
    // The timer is not moved for each byte. It fires at the earliest possible end and checks
    // again: with a bound of 30 s and the last byte at 12 s, it fires at 30 s, sees 18 s of
    // silence and is set for 42 s.
    t->stall_timer.expires_at(at);
    std::weak_ptr<Transfer> weak = t;
    t->stall_timer.async_wait([this, weak](const asio::error_code& ec) {
        // Holding the Transfer also holds its engine, which is what keeps the captured this valid.
        auto t = weak.lock();
        if (ec || !t || t->finished) return;
        const auto now = std::chrono::steady_clock::now();
        if (t->paused) t->last_progress = now;
        if (now - t->last_progress < t->stall) {
            watch_stall(t, t->last_progress + t->stall);
            return;
        }
        // Does the work of finish by hand, because curl has no result code for this ending.
        if (t->running) {
            curl_multi_remove_handle(multi_, t->easy);
            t->running = false;
        }
        t->finished = true;
        const auto stall = std::chrono::duration_cast<std::chrono::milliseconds>(t->stall);
        t->error = Error{ErrorKind::Timeout, "no progress for " + util::env::seconds_text(stall) + " seconds"};
        t->wake();
    });
}

// Sleeps until wake or cancellation and answers false for the latter. Both end the timer wait with
// the same error, so the coroutine's cancellation state tells them apart. A wake with nobody
// waiting leaves no trace, so callers test the transfer's state before they wait and again
// afterwards.
asio::awaitable<bool> Engine::wait(std::shared_ptr<Transfer> t) {
    t->signal.expires_at(asio::steady_timer::time_point::max());
    co_await t->signal.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
}

asio::awaitable<Result<void>> Engine::wait_head(std::shared_ptr<Transfer> t) {
    while (!t->head_done && !t->finished) {
        bool ok = co_await wait(t);
        // abort marks the transfer finished, which also ends the loop.
        if (!ok) abort(*t, ErrorKind::Cancelled);
    }
    // A head that arrived counts as success even if the transfer has failed since. That error
    // comes out of wait_done or next.
    if (!t->head_done) co_return util::unexpected(t->error.value_or(Error{ErrorKind::Body, "no reply head"}));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> Engine::wait_done(std::shared_ptr<Transfer> t) {
    while (!t->finished) {
        bool ok = co_await wait(t);
        if (!ok) abort(*t, ErrorKind::Cancelled);
    }
    if (t->error) co_return util::unexpected(*t->error);
    co_return Result<void>{};
}

// Runs the hops of a request until a reply that is no followed redirect; answers
// that hop's transfer with its head received.
asio::awaitable<Result<std::shared_ptr<Transfer>>> Engine::hops(Request& request, bool streaming) {
    std::string url = request.url;
    Method method = request.method;
    Headers headers = request.headers;
    bool with_body = request.body.has_value();
    // Decided once from the original request, so the rule still holds after a redirect has dropped
    // the body.
    const bool guarded = request.same_origin_only || may_carry_secrets(request);
    for (int hop = 0;; ++hop) {
        auto started = start(request, headers, url, method, with_body, streaming);
        if (!started) co_return util::unexpected(started.error());
        auto t = *started;
        auto head = co_await wait_head(t);
        if (!head) {
            abort(*t, ErrorKind::Cancelled);
            co_return util::unexpected(head.error());
        }
        int s = t->status;
        auto location = t->headers.get("Location");
        bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && location;
        if (!redirect || !request.follow_redirects) co_return t;

        if (hop + 1 >= kMaxRedirects) {
            abort(*t, ErrorKind::Redirect);
            co_return util::unexpected(Error{ErrorKind::Redirect, "too many redirects"});
        }
        // Resolved against the address of this hop, not the first one, so a relative Location
        // works after earlier redirects.
        auto target = resolve_location(url, std::string(*location));
        if (!target) {
            abort(*t, ErrorKind::Redirect);
            co_return util::unexpected(Error{ErrorKind::Redirect, "the redirect address is not a web address"});
        }
        // Compared with the first address, so a chain cannot drift from origin to origin. The
        // scheme is part of an origin, so a move from https to http is refused as well.
        if (guarded && origin_of(*target) != origin_of(request.url)) {
            abort(*t, ErrorKind::Redirect);
            co_return util::unexpected(Error{ErrorKind::Redirect, "redirect to another origin refused"});
        }
        // A whole-body redirect is read to its end so that its connection can be
        // reused; a streamed one is simply dropped.
        if (!streaming) {
            auto done = co_await wait_done(t);
            // Other failures, such as an oversized body, are ignored because the next address is
            // already known.
            if (!done && done.error().kind == ErrorKind::Cancelled) co_return util::unexpected(done.error());
        }
        abort(*t, ErrorKind::Cancelled);
        // A 303 turns any method into GET, while 301 and 302 do so for POST alone. A PUT answered
        // with 302 goes out again as PUT with its body, as does any method after 307 or 308.
        if (s == 303 || ((s == 301 || s == 302) && method == Method::Post)) {
            // The body stays behind, and with it the fields that describe it.
            method = Method::Get;
            with_body = false;
            for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding"}) headers.remove(name);
        }
        url = *target;
    }
}

asio::awaitable<Result<Response>> Engine::send(Request request) {
    auto hop = co_await hops(request, false);
    if (!hop) co_return util::unexpected(hop.error());
    auto t = *hop;
    auto done = co_await wait_done(t);
    // The transfer is over by now, so this clears leftovers without changing the result checked
    // below.
    abort(*t, ErrorKind::Cancelled);
    if (!done) co_return util::unexpected(done.error());
    Response r;
    r.status = t->status;
    r.headers = std::move(t->headers);
    r.body = std::move(t->body);
    co_return r;
}

asio::awaitable<Result<StreamedResponse>> Engine::open(Request request) {
    auto hop = co_await hops(request, true);
    if (!hop) co_return util::unexpected(hop.error());
    auto t = *hop;
    StreamedResponse r;
    r.status = t->status;
    r.headers = t->headers;
    // The body stream takes over the transfer: dropping the reply cancels what is still running.
    r.body = BodyStream(t);
    co_return r;
}

asio::awaitable<Result<std::optional<std::string>>> Engine::next(std::shared_ptr<Transfer> t) {
    for (;;) {
        if (!t->chunks.empty()) {
            // Everything that came in since the last read goes out as one piece: a model
            // streams one small chunk per network write, and a hand-off per chunk between
            // the transfer's strand and the reader would cost more than the chunk itself.
            std::string chunk = std::move(t->chunks.front());
            t->chunks.pop_front();
            while (!t->chunks.empty() && chunk.size() < kStreamHighWater) {
                chunk += t->chunks.front();
                t->chunks.pop_front();
            }
            // Joined pieces count in full, so buffered again matches what is left in chunks.
            t->buffered -= chunk.size();
            // Resumes at under half the mark, 512 KiB, rather than just below it, so the
            // connection does not flip between paused and running. The flag is cleared first
            // because curl may deliver the held data, and pause again, before curl_easy_pause
            // returns.
            if (t->paused && t->buffered < kStreamHighWater / 2 && t->running) {
                t->paused = false;
                t->progressed();
                curl_easy_pause(t->easy, CURLPAUSE_CONT);
            }
            co_return std::optional<std::string>(std::move(chunk));
        }
        // Reached once the chunks are used up, so data that came before a failure is handed out
        // ahead of the error. An empty optional marks a normal end, and further calls give it
        // again.
        if (t->finished) {
            if (t->error) co_return util::unexpected(*t->error);
            co_return std::optional<std::string>();
        }
        bool ok = co_await wait(t);
        if (!ok) {
            abort(*t, ErrorKind::Cancelled);
            co_return util::unexpected(Error{ErrorKind::Cancelled, ""});
        }
    }
}

}  // namespace detail

// ---- public face ----------------------------------------------------------------

Client::Client(Options options) : engine_(std::make_shared<detail::Engine>(std::move(options))) {}
Client::~Client() = default;

asio::awaitable<Result<Response>> Client::send(Request request) {
    // This copy keeps the engine alive if the Client is destroyed during the await. The work is
    // spawned on the strand, and the caller resumes on its own executor.
    auto engine = engine_;
    co_return co_await asio::co_spawn(engine->strand(), engine->send(std::move(request)), asio::use_awaitable);
}

asio::awaitable<Result<StreamedResponse>> Client::open(Request request) {
    auto engine = engine_;
    co_return co_await asio::co_spawn(engine->strand(), engine->open(std::move(request)), asio::use_awaitable);
}

BodyStream::BodyStream(std::shared_ptr<detail::Transfer> t) : transfer_(std::move(t)) {}
BodyStream::BodyStream(BodyStream&&) noexcept = default;
BodyStream& BodyStream::operator=(BodyStream&& other) noexcept {
    if (this != &other) {
        // The stream being replaced is stopped first, or its transfer would run on with no reader.
        cancel();
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}
BodyStream::~BodyStream() { cancel(); }

void BodyStream::cancel() {
    if (!transfer_) return;
    // Moving the pointer out makes a second cancel do nothing and a later next answer Cancelled.
    auto t = std::move(transfer_);
    auto strand = t->engine->strand();
    // Posted because cancel may run on any thread while abort belongs on the strand. The closure
    // holds the transfer until the abort has run.
    asio::post(strand, [t] { t->engine->abort(*t, ErrorKind::Cancelled); });
}

asio::awaitable<Result<std::optional<std::string>>> BodyStream::next() {
    if (!transfer_) co_return util::unexpected(Error{ErrorKind::Cancelled, ""});
    // Local references, so cancelling or destroying the stream during the await leaves the
    // transfer valid until the read returns.
    auto t = transfer_;
    auto engine = t->engine;
    co_return co_await asio::co_spawn(engine->strand(), engine->next(t), asio::use_awaitable);
}

asio::awaitable<Result<std::string>> BodyStream::read_all(std::size_t cap) {
    std::string out;
    for (;;) {
        auto chunk = co_await next();
        if (!chunk) co_return util::unexpected(chunk.error());
        if (!*chunk) co_return out;
        // Tested before the piece is added, so the result never exceeds the cap. On this or any
        // other error the text read so far is discarded.
        if (out.size() + (*chunk)->size() > cap) {
            cancel();
            co_return util::unexpected(
                Error{ErrorKind::TooLarge, "the body is larger than " + std::to_string(cap) + " bytes"});
        }
        out += **chunk;
    }
}

}  // namespace http
