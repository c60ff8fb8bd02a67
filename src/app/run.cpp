/*
 * Brings the process up in a fixed order: allocator, options, plugins and handlers, context,
 * environment, application, log file, window loop. The set-up callback is registered before its
 * data exists, so it shares a holder with run(), which fills it before the application is built.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "account/account_store.h"
#include "app/dispatch.h"
#include "app/generated_context.h"
#include "app/setting.h"
#include "app/setup.h"
#include "assets/embedded.h"
#include "framework/app.h"
#include "framework/core_plugins.h"
#include "log/log.h"
#include "runtime/allocator.h"
#include "util/os_error.h"

namespace app {

namespace {

// The failure text in context_on_big_stack repeats this size, so change both together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<framework::Context> result;
};

void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // An exception that escaped a thread's entry function would end the process, so a failure is
    // reported as an empty result instead.
    try {
        job->result = generated_context(assets::embedded_assets());
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}

framework::Context context_on_big_stack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    ContextJob job;
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error code and does not set errno, so rc is what gets translated.
    if (rc != 0) framework::fatal("unable to create thread with 8MiB stack: " + util::os_error_text(rc));
    // Linux allows 15 characters in a thread name; this one has 13.
    pthread_setname_np(thread, "generated-ctx");
    // The job lives on this stack frame and has no lock: it may be read only after the join, and
    // the frame must not end earlier.
    pthread_join(thread, nullptr);
    if (!job.result) framework::fatal("the generated context failed during its creation");
    return std::move(*job.result);
}

}  // namespace

int run(int argc, char** argv) {
    runtime::configure_allocator();
    framework::RunOptions opts;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") opts.automation = true;

    framework::Builder builder;
    // The page reads and writes the settings store and only reads the account store.
    builder.plugin(framework::make_store_plugin({{kSettingStore, true}, {account::kAccountStore, false}}))
        .plugin(framework::make_log_plugin())
        .plugin(framework::make_opener_plugin())
        .plugin(std::make_unique<framework::NamedPlugin>("process"))
        .plugin(framework::make_os_plugin())
        .plugin(framework::make_dialog_plugin())
        .plugin(std::make_unique<framework::NamedPlugin>("http"))
        .plugin(std::make_unique<framework::NamedPlugin>("shell"))
        .plugin(framework::make_clipboard_plugin())
        .plugin(std::make_unique<framework::NamedPlugin>("notification"));
    // Filled in once the context exists, before the framework calls set-up.
    auto early = std::make_shared<std::optional<EarlyPreparation>>();
    // The holder is read when the callback runs, not now. If no data folder was found it stays
    // empty and set-up gets null.
    builder.setup([early](framework::App& app) { return setup_callback(app, *early ? &**early : nullptr); });
    builder.invoke_handler(dispatch_command);

    framework::Context ctx = context_on_big_stack();
    // The only other thread so far (the context's) has ended: change the environment
    // now, before GTK, WebKit or the runtime start theirs.
    *early = prepare_environment_early(ctx.identifier);
    auto app = builder.build(std::move(ctx), opts, argc, argv);
    if (!app) framework::fatal("error while running vorel application: " + app.error());
    if (auto dir = (*app)->app_log_dir()) vlog::init_file(*dir, std::string(kProductName) + ".log");
    (*app)->run();
    return 0;
}

}  // namespace app
