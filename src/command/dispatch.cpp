/*
 * Takes one call from its table entry to its reply. A managed state that is not registered refuses
 * the call before anything is decoded; then a coroutine body is spawned on the runtime, or a plain
 * one becomes a job that the entry's mode places. Both routes end in the result's envelope or in a
 * failure value made from the exception's text. Entry and services are held by reference, so they
 * must outlive the call.
 */
#include "command/dispatch.h"

#include <exception>

#include <asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "runtime/asio_runtime.h"

namespace command {

namespace {

constexpr const char* kTarget = "vorel_command";

std::string thrown_failure(const Entry& entry, const std::string& what) {
    vlog::error(kTarget, "The command {} failed unexpectedly: {}", entry.name, what);
    if (entry.on_throw) return entry.on_throw(what);
    return failure_in_family(entry.family, "The command " + entry.name + " failed: " + what);
}

std::string what_of(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

void answer(Reply& reply, Result r) {
    // With `text` set, `json` holds raw text, not JSON; sending it through ok would put an
    // unquoted string in the envelope.
    if (r.ok && r.text)
        reply.ok_text(TextAnswer{std::move(r.json), std::move(r.sealed)});
    else if (r.ok)
        reply.ok(r.json);
    else
        reply.err(r.json);
}

// Decodes and runs a plain body, here and now; a throw answers in the family.
void run_plain(const Entry& entry, Services& services, const nlohmann::ordered_json* payload, bool bytes_payload,
               Reply& reply) {
    // Covers decoding as well as the body, so a throw from either becomes an answer instead of
    // escaping into the executor.
    try {
        auto args = detail::make_args(entry.name, payload, bytes_payload);
        answer(reply, entry.run(services, args));
    } catch (...) {
        reply.err(thrown_failure(entry, what_of(std::current_exception())));
    }
}

}  // namespace

std::string_view context_key(const Entry& entry, Context context) {
    switch (context) {
        case Context::App: return "app";
        case Context::Agents: return "agents";
        case Context::Workspace:
            // A search from position 0 can match only at the start, so this is a prefix test:
            // "workspace_rename" gives "state", "open_workspace_x" gives "workspace".
            return std::string_view(entry.name).rfind("workspace_", 0) == 0 ? "state" : "workspace";
    }
    return "app";
}

void dispatch(const Entry& entry, Services& services, std::shared_ptr<const nlohmann::ordered_json> payload,
              bool bytes_payload, std::shared_ptr<Reply> reply) {
    for (const auto& need : entry.needs) {
        if (need.context == Context::App || services.find_state(need.type)) continue;
        reply->err_text(state_not_managed_text(context_key(entry, need.context), entry.name));
        return;
    }
    auto& rt = runtime::Runtime::instance();
    if (entry.run_async) {
        asio::co_spawn(runtime::io_context(), entry.run_async(services, std::move(payload), bytes_payload),
                       [&entry, reply](std::exception_ptr e, Result r) {
                           if (e)
                               reply->err(thrown_failure(entry, what_of(e)));
                           else
                               answer(*reply, std::move(r));
                       });
        return;
    }
    // May run after dispatch has returned, so it holds its own shares of the payload and the
    // reply.
    auto job = [&entry, &services, payload = std::move(payload), bytes_payload, reply] {
        run_plain(entry, services, payload.get(), bytes_payload, *reply);
    };
    switch (entry.mode) {
        case Mode::Inline: job(); break;
        case Mode::Sync: rt.spawn_serial(std::move(job)); break;
        case Mode::Task: rt.spawn_blocking(std::move(job)); break;
        case Mode::Main: services.post_main(std::move(job)); break;
    }
}

}  // namespace command
