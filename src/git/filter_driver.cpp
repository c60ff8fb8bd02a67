/*
 * Puts a filter into libgit2's chain that pipes content bound for the object database through a
 * configured shell command. For each path, `check` looks the driver up in the configuration and
 * allocates a payload, and `stream` builds a record that borrows it. Writes only gather bytes;
 * closing runs the command and hands its output to the next stream. The payload must therefore
 * outlive the stream, and each has its own release callback. The configuration lookup and the
 * command-line builder are plain functions that these callbacks share with outside callers.
 */
#include "git/filter_driver.h"

#include <git2/sys/filter.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "git/git_program.h"
#include "git/handles.h"
#include "util/limits.h"

namespace git {

namespace {

// A missing key, a failed read and an empty value all come back as empty text. The error is
// cleared so that a mere probe leaves no message behind for a later failure to show.
std::string config_text(git_config* cfg, const std::string& key) {
    Buf value;
    if (git_config_get_string_buf(&value.buf, cfg, key.c_str()) < 0) {
        git_error_clear();
        return {};
    }
    return std::string(value.buf.ptr, value.buf.size);
}

bool config_true(git_config* cfg, const std::string& key) {
    int v = 0;
    if (git_config_get_bool(&v, cfg, key.c_str()) < 0) {
        git_error_clear();
        return false;
    }
    return v != 0;
}

// What one file's filtering knows: the driver, where it runs, the path.
struct Payload {
    FilterDriver driver;
    std::string folder;
};

// Collects the file's content, then runs the clean command over it on close.
struct DriverStream {
    git_writestream parent;  // first, so that libgit2's pointer is this record's
    // Borrowed: allocated in `check`, deleted in `cleanup`.
    const Payload* payload;
    std::string path;
    // Written to and closed from `stream_close`, but not freed with this record.
    git_writestream* next;
    std::string content;
};

int fail(const std::string& text) {
    git_error_set_str(GIT_ERROR_FILTER, text.c_str());
    return -1;
}

std::string described(const FilterDriver& d, const std::string& line, const std::string& path) {
    return fmt::format("the clean filter '{}' ({}) on '{}'", d.name, line, path);
}

// Nothing goes downstream yet, so a command that fails later leaves the next stream without a
// single byte.
int stream_write(git_writestream* s, const char* buffer, size_t len) {
    auto* self = reinterpret_cast<DriverStream*>(s);
    self->content.append(buffer, len);
    return 0;
}

int stream_close(git_writestream* s) {
    auto* self = reinterpret_cast<DriverStream*>(s);
    const FilterDriver& d = self->payload->driver;
    // `filter_driver` lets a driver without a clean command through only if it has a process
    // command or is required, so the second message can rely on `required`.
    if (d.clean.empty()) {
        if (!d.process.empty())
            return fail(fmt::format("'{}': the filter '{}' has only a long-running process command ({}), which this "
                                    "application does not run; give it a clean command",
                                    self->path, d.name, d.process));
        return fail(fmt::format("'{}': clean filter '{}' failed: it is required and has no command", self->path, d.name));
    }
    std::string line = clean_command_line(d.clean, self->path);
    process::Command cmd = configured_command(self->payload->folder, line);
    // `configured_command` gives the child a null standard input; without this the content could
    // not reach it.
    cmd.in = process::Stdio::Pipe;
    process::RunOptions options = local_run_options(util::limits::git_filter_max_bytes());
    options.input = std::move(self->content);
    self->content.clear();
    auto ran = process::run_here(std::move(cmd), std::move(options));
    if (!ran) return fail(fmt::format("Couldn't run {}: {}", described(d, line, self->path), ran.error()));
    if (std::string why = run_failure(*ran, described(d, line, self->path)); !why.empty()) {
        // The description starts in lower case to fit inside a sentence, but here it opens the
        // message. The cast matters because `toupper` is undefined for negative `char` values.
        why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        return fail(why);
    }
    if (int rc = self->next->write(self->next, ran->out.data(), ran->out.size()); rc < 0) return rc;
    return self->next->close(self->next);
}

void stream_free(git_writestream* s) { delete reinterpret_cast<DriverStream*>(s); }

int check(git_filter*, void** payload, const git_filter_source* src, const char** attr_values) {
    // Only the way into the object database: checkouts keep what libgit2 writes.
    if (git_filter_source_mode(src) != GIT_FILTER_TO_ODB) return GIT_PASSTHROUGH;
    const char* name = attr_values ? attr_values[0] : nullptr;
    // A bare `filter` or `-filter` attribute carries no string and so names no driver.
    if (git_attr_value(name) != GIT_ATTR_VALUE_STRING) return GIT_PASSTHROUGH;
    git_repository* repo = git_filter_source_repo(src);
    if (!repo) return GIT_PASSTHROUGH;
    Config cfg;
    // A failed snapshot is returned as an error, not as a passthrough, which would store the
    // content unfiltered. `cfg` is filled once this declaration ends, so the next lines may read
    // it.
    if (int rc = git_repository_config_snapshot(out(cfg), repo); rc < 0) return rc;
    auto driver = filter_driver(cfg.get(), name);
    if (!driver) return GIT_PASSTHROUGH;
    // A bare repository has no working tree; its Git folder then serves as the command's folder.
    const char* workdir = git_repository_workdir(repo);
    *payload = new Payload{std::move(*driver), workdir ? workdir : git_repository_path(repo)};
    return 0;
}

int stream(git_writestream** out_stream, git_filter*, void** payload, const git_filter_source* src,
           git_writestream* next) {
    auto* s = new DriverStream{};
    s->parent.write = stream_write;
    s->parent.close = stream_close;
    s->parent.free = stream_free;
    s->payload = static_cast<const Payload*>(*payload);
    s->path = git_filter_source_path(src) ? git_filter_source_path(src) : "";
    s->next = next;
    *out_stream = &s->parent;
    return 0;
}

void cleanup(git_filter*, void* payload) { delete static_cast<Payload*>(payload); }

}  // namespace

std::optional<FilterDriver> filter_driver(git_config* cfg, const std::string& name) {
    FilterDriver d;
    d.name = name;
    d.clean = config_text(cfg, "filter." + name + ".clean");
    d.process = config_text(cfg, "filter." + name + ".process");
    d.required = config_true(cfg, "filter." + name + ".required");
    // `required` alone is enough: such a driver must reach `stream_close` and fail there instead
    // of being skipped.
    if (d.clean.empty() && d.process.empty() && !d.required) return std::nullopt;
    return d;
}

std::vector<std::string> filter_driver_names(git_config* cfg) {
    struct Found {
        git_config* cfg;
        std::vector<std::string> names;
    } found{cfg, {}};
    auto each = [](const git_config_entry* e, void* p) {
        auto* f = static_cast<Found*>(p);
        std::string key = e->name;  // "filter.<name>.<key>"; the name may hold dots
        // For "filter.a.b.clean" the last dot is at 10, so 10 - 7 = 3 characters from position 7
        // give "a.b".
        std::string name = key.substr(7, key.rfind('.') - 7);
        // A driver with several keys is met once per key, hence the search. The lookup drops names
        // such as one whose sole setting is `required = false`.
        if (std::find(f->names.begin(), f->names.end(), name) == f->names.end() && filter_driver(f->cfg, name))
            f->names.push_back(std::move(name));
        return 0;
    };
    if (git_config_foreach_match(cfg, "^filter\\..+\\.(clean|process|required)$", each, &found) < 0) git_error_clear();
    return found.names;
}

std::string clean_command_line(const std::string& command, const std::string& path) {
    std::string quoted = "'";
    // A quote inside the path closes the quoting, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    std::string line;
    for (size_t i = 0; i < command.size(); ++i) {
        // Other uses of "%", such as "%d" or one at the very end, are copied unchanged.
        if (command[i] == '%' && i + 1 < command.size() && (command[i + 1] == 'f' || command[i + 1] == '%')) {
            line += command[i + 1] == 'f' ? quoted : std::string("%");
            ++i;
        } else {
            line += command[i];
        }
    }
    return line;
}

void register_filter_drivers() {
    // Static because libgit2 keeps this pointer instead of copying the record.
    static git_filter filter;
    git_filter_init(&filter, GIT_FILTER_VERSION);
    // Matches any string value of the attribute; being the sole attribute listed, it arrives in
    // `check` as `attr_values[0]`.
    filter.attributes = "filter=*";
    filter.check = check;
    filter.stream = stream;
    filter.cleanup = cleanup;
    git_filter_register("vorel/driver", &filter, GIT_FILTER_DRIVER_PRIORITY);
}

}  // namespace git
