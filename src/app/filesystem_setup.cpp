/*
 * Prepares the model cache folders and a writable temporary folder, and points the process's
 * environment variables at them. Preparation collects its messages and any error in an outcome
 * instead of logging; setup_application_filesystem later writes those records and reports the
 * error. So prepare_application_filesystem has to run first, and its outcome must be kept until
 * then.
 */
#include "app/filesystem_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "util/os_error.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace app {

namespace {

constexpr const char* kTarget = "vorel_lib::setup::setup_application_filesystem";

// Text that is not UTF-8 counts as unset, so the caller replaces it. An empty value still counts
// as set.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !util::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// Tests by really creating, writing and deleting a file, which also catches a full disk or a
// read-only mount that permission bits would not show.
bool probe_temp(const std::filesystem::path& tmp) {
    auto probe = tmp / ".vorel_tmp_probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = ::write(fd, "probe", 5) == 5;
    // close comes first in the expression so the descriptor is released even after a failed write;
    // its result matters because some file systems report write errors only then.
    written = (::close(fd) == 0) && written;
    // Another process starting at the same moment probes the same file name: when
    // it deleted the file first, the folder still took the write and the delete.
    bool deleted = ::unlink(probe.c_str()) == 0 || errno == ENOENT;
    return written && deleted;
}

// The folder the process really uses for temporary files: TMPDIR when set, else /tmp.
// (A TMPDIR naming a missing folder must be probed and replaced, not skipped.)
std::filesystem::path system_temp_dir() {
    // An empty TMPDIR is treated like an unset one.
    const char* v = std::getenv("TMPDIR");
    return std::filesystem::path(v && *v ? v : "/tmp");
}

}  // namespace

std::string debug_path(const std::filesystem::path& p) {
    return util::json_string(p.string());
}

// For a folder /data this sets HF_HOME to /data/models and HF_HUB_CACHE to /data/models/hub, and
// TMPDIR to /data/tmp if the current one fails the probe. It changes the environment, which is not
// safe while other threads read it, so it belongs before they start.
FilesystemOutcome prepare_application_filesystem(const std::filesystem::path& dir) {
    FilesystemOutcome out;
    auto debug = [&](std::string m) { out.records.push_back({vlog::Level::Debug, std::move(m)}); };
    auto info = [&](std::string m) { out.records.push_back({vlog::Level::Info, std::move(m)}); };
    debug("Apple App Group unavailable on this platform, using app_data_dir: " + debug_path(dir));

    const auto models = dir / "models";
    const auto hub = models / "hub";
    std::error_code ec;
    // Creates the parent "models" folder too, and a folder that already exists is no error.
    std::filesystem::create_directories(hub, ec);
    if (ec) {
        auto text = util::os_error_text(ec.value());
        out.records.push_back({vlog::Level::Error, "Failed to create model hub cache directory at " + debug_path(hub) + ": " + text});
        out.error = text;
        // Leaves before any environment variable has been changed.
        return out;
    }

    if (auto v = env_text("HF_HOME")) {
        debug("HF_HOME already set to: " + *v);
    } else {
        ::setenv("HF_HOME", models.c_str(), 1);
        info("HF_HOME set to: " + debug_path(models));
    }
    // Checked apart from HF_HOME: a user who set only HF_HOME still gets the hub cache under the
    // application's folder.
    if (!env_text("HF_HUB_CACHE")) {
        ::setenv("HF_HUB_CACHE", hub.c_str(), 1);
        info("HF_HUB_CACHE set to: " + debug_path(hub));
    }

    const auto tmp = system_temp_dir();
    if (probe_temp(tmp)) {
        debug("TMPDIR is writable at: " + debug_path(tmp));
        return out;
    }
    const auto own_tmp = dir / "tmp";
    std::filesystem::create_directories(own_tmp, ec);
    if (ec) {
        auto text = util::os_error_text(ec.value());
        out.records.push_back({vlog::Level::Error, "Failed to create app-local tmp directory at " + debug_path(own_tmp) + ": " + text});
        // The cache variables are already set by now and stay so; only TMPDIR keeps its old value.
        out.error = text;
        return out;
    }
    ::setenv("TMPDIR", own_tmp.c_str(), 1);
    info("TMPDIR redirected from " + debug_path(tmp) + " to " + debug_path(own_tmp) + " (original was not writable)");
    return out;
}

util::Expected<void, std::string> setup_application_filesystem(const std::filesystem::path&,
                                                               const FilesystemOutcome& prepared) {
    // The records are written before the error is checked, so a failed preparation still leaves
    // its full trail in the log.
    for (const auto& r : prepared.records) vlog::write(r.level, kTarget, r.message);
    if (prepared.error) return util::unexpected(*prepared.error);
    return {};
}

}  // namespace app
