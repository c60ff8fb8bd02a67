// The records of a profile's registry file `workspace.json` and the answer form of
// one entry. Plain data with their field lists (`visit_fields`, read by the strict
// decoder and the JSON writer); the file's encoding and decoding live in registry.h.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/record_fields.h"

namespace util::jenc {
class Writer;
}

namespace workspace {

struct Remote {
    std::string host;
    std::string full_name;
    std::string web_url;
    bool operator==(const Remote&) const = default;
};

VOREL_RECORD_FIELDS(Remote, host, full_name, web_url)

// Where an entry's folder is: a slug below the profile's `repos` folder, or a folder
// the user chose anywhere on disk.
struct Location {
    struct Managed {
        std::string slug;
        bool operator==(const Managed&) const = default;
    };
    struct Linked {
        std::string path;
        std::optional<std::string> bookmark;  // kept when read, never made on this platform
        bool operator==(const Linked&) const = default;
    };
    std::variant<Managed, Linked> value;

    static Location managed(std::string slug) { return {Managed{std::move(slug)}}; }
    static Location linked(std::string path, std::optional<std::string> bookmark = std::nullopt) {
        return {Linked{std::move(path), std::move(bookmark)}};
    }
    const Managed* as_managed() const { return std::get_if<Managed>(&value); }
    const Linked* as_linked() const { return std::get_if<Linked>(&value); }
    bool operator==(const Location&) const = default;
};

// The variants' own fields; `kind`, the tag, comes first and is written separately.
template <class F>
void visit_fields(Location::Managed& m, F&& f) {
    f("slug", m.slug);
}
template <class F>
void visit_fields(Location::Linked& l, F&& f) {
    f("path", l.path);
    f("bookmark", l.bookmark);
}
void encode_value(util::jenc::Writer& w, const Location& location);

struct WorkspaceRepo {
    std::string id;
    std::string name;
    Location location;
    std::optional<Remote> remote;
    std::string added_at;
    std::string last_opened_at;
    bool operator==(const WorkspaceRepo&) const = default;
};

VOREL_RECORD_FIELDS(WorkspaceRepo, id, name, location, remote, added_at, last_opened_at)

struct Registry {
    std::vector<WorkspaceRepo> repos;
    bool operator==(const Registry&) const = default;
};

// `repos` may be missing from the file: an empty list.
template <class F>
void visit_fields(Registry& r, F&& f) {
    f("repos", r.repos, util::jdec::keep_when_absent);
}

struct WorkspaceEntryView {
    WorkspaceRepo repo;
    std::string path;  // the resolved folder as text, U+FFFD for ill-formed sequences
    bool missing = false;
    bool operator==(const WorkspaceEntryView&) const = default;
};

template <class F>
void visit_fields(WorkspaceEntryView& v, F&& f) {
    f("repo", v.repo);
    f("path", v.path);
    f("missing", v.missing);
}

}  // namespace workspace
