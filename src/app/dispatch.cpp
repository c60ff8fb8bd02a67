#include "app/dispatch.h"
#include "util/json_text.h"

#include <nlohmann/json.hpp>

#include "app/managed_states.h"
#include "app/registry.h"
#include "framework/app.h"
#include "runtime/runtime.h"
#include "workspace/state.h"

namespace app {

namespace {

bool context_managed(framework::App& app, Context c) {
    switch (c) {
        case Context::App: return true;
        case Context::Workspace: return app.state<workspace::WorkspaceState>() != nullptr;
        case Context::Agents: return app.state<AgentHostState>() != nullptr;
    }
    return false;
}

// Decodes and runs one call; everything a task does after it was spawned.
void run_call(framework::App& app, const CommandSpec& spec, std::shared_ptr<const nlohmann::json> payload,
              bool bytes_payload, std::shared_ptr<framework::Reply> reply) {
    for (auto c : spec.contexts) {
        if (!context_managed(app, c)) {
            reply->err(util::json_string(shell::state_not_managed_text(context_key(spec, c), spec.name)));
            return;
        }
    }
    static const nlohmann::json kNull;
    shell::CommandArgs args = bytes_payload ? shell::CommandArgs::bytes_payload(spec.name)
                                            : shell::CommandArgs(spec.name, util::jdec::Value(payload ? *payload : kNull));
    if (auto refusal = check_arguments(spec, args)) {
        reply->err(util::json_string(*refusal));
        return;
    }
    if (!spec.body) {
        fail_command_error(*reply, not_available(spec.name));
        return;
    }
    CommandCall call{app, payload, std::move(args), reply};
    try {
        spec.body(call);
    } catch (const std::exception& e) {
        // A body must never take the process down; report what happened instead.
        reply->err(util::json_string(std::string("internal error in ") + spec.name + ": " + e.what()));
    }
}

}  // namespace

bool dispatch_command(framework::App& app, framework::Call call) {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) return false;
    // Synchronous commands answer one after another in call order, but off the GTK
    // thread, so a large file read or folder listing never freezes the window.
    if (spec->mode != Mode::Inline) {
        auto job = [&app, spec, payload = std::move(call.args), bytes = call.bytes_payload,
                    reply = std::move(call.reply)] { run_call(app, *spec, payload, bytes, reply); };
        auto& rt = runtime::Runtime::instance();
        if (spec->mode == Mode::Sync)
            rt.spawn_serial(std::move(job));
        else
            rt.spawn_blocking(std::move(job));
        return true;
    }
    run_call(app, *spec, std::move(call.args), call.bytes_payload, std::move(call.reply));
    return true;
}

}  // namespace app
