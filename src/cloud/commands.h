// The cloud-project commands: the project list and creation, a project's deployments
// and front-end apps, the project of a repository (through its project file), whether
// a repository has the deployment remote, and the SSH clones of a project or a
// front-end app into new managed workspace entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/descriptor.h"
#include "cloud/project.h"
#include "command/arg_types.h"
#include "command/command_error.h"
#include "command/encode.h"
#include "command/services.h"
#include "command/task.h"
#include "service/error_code.h"
#include "util/expected.h"

namespace command {
class Table;
}

namespace cloud {

using CloudAnswer = util::Expected<command::JsonText, service::ErrorResponse>;
using LocalAnswer = util::Expected<std::nullptr_t, command::CommandError>;

command::Task<CloudAnswer> get_list_projects(command::Environment env, std::string access_token);
command::Task<CloudAnswer> create_project_cloud(command::Environment env, std::string access_token,
                                                ProjectCreate project);
command::Task<CloudAnswer> get_deployments(command::Environment env, std::string access_token, std::int32_t project_id);
command::Task<CloudAnswer> get_frontend_apps(command::Environment env, std::string access_token,
                                             std::int32_t project_id);
command::Task<CloudAnswer> get_project_from_repo(command::Environment env, std::string access_token,
                                                 RepositoryDescriptor repository);

util::Expected<bool, command::CommandError> is_deployable(const command::Services& s, const RepositoryDescriptor& repo);

// "git@<host>:<path>.git", the host being the VOREL_GIT_SSH_HOST setting.
std::string ssh_clone_address(const std::string& repository_path);

command::Task<LocalAnswer> clone_project(command::Services& s, Project project);
command::Task<LocalAnswer> clone_frontend_app(command::Services& s, std::string name, std::string repository);

void add_cloud_commands(command::Table& t);

}  // namespace cloud
