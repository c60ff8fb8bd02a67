// The records of a profile's registry file `workspace.json` and the answer form of
// one entry. Plain data; encoding and decoding live in registry.h.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace workspace {

struct Remote {
    std::string host;
    std::string full_name;
    std::string web_url;
    bool operator==(const Remote&) const = default;
};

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

struct WorkspaceRepo {
    std::string id;
    std::string name;
    Location location;
    std::optional<Remote> remote;
    std::string added_at;
    std::string last_opened_at;
    bool operator==(const WorkspaceRepo&) const = default;
};

struct Registry {
    std::vector<WorkspaceRepo> repos;
    bool operator==(const Registry&) const = default;
};

struct WorkspaceEntryView {
    WorkspaceRepo repo;
    std::string path;  // the resolved folder as text, U+FFFD for ill-formed sequences
    bool missing = false;
    bool operator==(const WorkspaceEntryView&) const = default;
};

}  // namespace workspace
