// The local repository descriptor that the cloud-project commands take: whether it
// is a Brelmont project, its names, its folder and its runner.
#pragma once

#include <string>

#include "util/json_decode_fwd.h"
#include "util/record_fields.h"
#include "workspace/runner.h"

namespace cloud {

struct RepositoryDescriptor {
    bool is_brelmont_project = false;
    std::string short_name;
    std::string name;
    std::string path;
    workspace::Runner runner = workspace::Runner::NodeJs;
};
VOREL_RECORD_FIELDS(RepositoryDescriptor, is_brelmont_project, short_name, name, path, runner)
util::jdec::Status decode_value(const util::jdec::Value& v, RepositoryDescriptor& out);  // "struct Repository"

// `Repository { is_brelmont_project: true, short_name: "a", name: "b", path: "/x", runner: NodeJs }`
std::string debug_text(const RepositoryDescriptor& r);

}  // namespace cloud
