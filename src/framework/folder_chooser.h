// The native folder chooser. One dialog is shown at a time: a request made while one
// is open waits its turn, so many calls never stack dialogs. Nothing blocks while it
// is open; `done` is called on the main thread when the user answers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace framework {

// Main thread only.
void choose_folder_on_main(std::string title, std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace framework
