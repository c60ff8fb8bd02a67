// The commands of the user's repositories hosted on the product service: listing,
// publishing, pushing, pulling and cloning one into the workspace.
#pragma once

namespace command { class Table; }

namespace hosted {

void add_hosted_commands(command::Table& t);

}  // namespace hosted
