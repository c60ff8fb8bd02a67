// Managed states registered at set-up whose subsystems are not part of this build yet.
#pragma once

#include <filesystem>
#include <mutex>

namespace app {



}  // namespace app
