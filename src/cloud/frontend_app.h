// A front-end app of a cloud project, passed from the cloud to the page with its
// absent values filled in and its date-times in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/date_time.h"
#include "util/json_decode_fwd.h"
#include "util/json_encode.h"
#include "util/record_fields.h"
#include "workspace/runner.h"

namespace cloud {

// One of two kinds, carried as 0 or 1; the record gives them no meaning.
struct AppType {
    std::uint8_t value = 0;
};
util::jdec::Status decode_value(const util::jdec::Value& v, AppType& out);
inline void encode_value(util::jenc::Writer& w, AppType t) { w.number(std::uint64_t{t.value}); }

struct FrontendApp {
    std::string id;
    std::string name;
    AppType app_type;
    workspace::Runner runner = workspace::Runner::NodeJs;
    workspace::DeploymentMethod deployment_method = workspace::DeploymentMethod::Git;  // Git when missing
    std::int32_t project_id = 0;
    std::int32_t tenant_id = 0;
    std::optional<std::string> repository, description;
    std::vector<std::int32_t> project_ids;  // empty when missing
    std::optional<std::string> kind, source, output, package_manager, pm2_app, shared_lib, compile_cmd, path;
    service::DateTime created_at, updated_at;
};
VOREL_RECORD_FIELDS(FrontendApp, id, name, app_type, runner, deployment_method, project_id, tenant_id, repository,
                    description, project_ids, kind, source, output, package_manager, pm2_app, shared_lib,
                    compile_cmd, path, created_at, updated_at)
util::jdec::FieldMode field_mode(const FrontendApp&, std::string_view name);
util::jdec::Status decode_value(const util::jdec::Value& v, FrontendApp& out);

}  // namespace cloud
