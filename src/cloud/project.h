// The Brelmont cloud's project record and the record of a project to create: read
// from replies, command arguments and the project file (objects or arrays of their
// fields, in order), written as compact JSON in field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/date_time.h"
#include "util/json_decode_fwd.h"
#include "util/json_encode.h"
#include "util/record_fields.h"
#include "workspace/runner.h"

namespace cloud {

using workspace::DeploymentMethod;
using workspace::Runner;

// A JSON object held as its compact text: members of any JSON value, in their order,
// a repeated key keeping its last value.
struct JsonObjectText {
    std::string json;
    bool operator==(const JsonObjectText&) const = default;
};
util::jdec::Status decode_value(const util::jdec::Value& v, JsonObjectText& out);  // "a map"
inline void encode_value(util::jenc::Writer& w, const JsonObjectText& o) { w.raw(o.json); }
inline void debug_value(std::string& out, const JsonObjectText& o) { out += o.json; }

struct Project {
    std::int32_t id = 0;
    std::optional<std::int64_t> tenant_id;
    std::string name;
    Runner runner = Runner::NodeJs;
    DeploymentMethod deployment_method = DeploymentMethod::Git;
    std::optional<std::string> path, repository, description, frontend_app_id;
    std::optional<std::int64_t> deploy_repo_id;
    std::optional<std::string> source_path;
    service::DateTime created_at, updated_at;  // the Unix epoch when missing
    std::optional<std::string> kind, source, output, package_manager, pm2_app;
    std::optional<JsonObjectText> pm2_env;  // left out of the written object when none
    std::optional<std::uint16_t> port;
    std::optional<std::string> shared_lib, compile_cmd, install_command, binary_name, rust_target, swift_sdk,
        swift_toolchain;
};

VOREL_RECORD_FIELDS(Project, id, tenant_id, name, runner, deployment_method, path, repository, description,
                    frontend_app_id, deploy_repo_id, source_path, created_at, updated_at, kind, source, output,
                    package_manager, pm2_app, pm2_env, port, shared_lib, compile_cmd, install_command, binary_name,
                    rust_target, swift_sdk, swift_toolchain)

// Nine fields have a declared default, which also fills them in a short array.
util::jdec::FieldMode field_mode(const Project&, std::string_view name);

inline constexpr std::string_view kProjectRecord = "struct Project";

util::jdec::Status decode_value(const util::jdec::Value& v, Project& out);

// `Project { id: 1, tenant_id: None, name: "x", runner: NodeJs, ... }`
std::string debug_text(const Project& p);

struct ProjectCreate {
    std::string name;
    std::string description;
};
VOREL_RECORD_FIELDS(ProjectCreate, name, description)
util::jdec::Status decode_value(const util::jdec::Value& v, ProjectCreate& out);

}  // namespace cloud
