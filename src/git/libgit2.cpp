/*
 * Starts libgit2 once per process and points its configuration lookup at a chosen folder. The once
 * flag makes concurrent first callers wait until the certificate setting and filter drivers are in
 * place too.
 */
#include <cstdlib>
#include <mutex>

#include "git/filter_driver.h"
#include "git/handles.h"
#include "git/setup.h"

namespace git {

void ensure_libgit2() {
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // The CA-bundle setting (shared with the HTTP layer): trust exactly that bundle.
        if (const char* ca = std::getenv("VOREL_CA_BUNDLE"); ca && *ca)
            git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, ca, nullptr);
        register_filter_drivers();
    });
}

void set_config_search_path(const std::filesystem::path& dir) {
    ensure_libgit2();
    // Search paths are process-wide, so this affects configuration opened afterwards by any
    // caller.
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA})
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, dir.c_str());
}

}  // namespace git
