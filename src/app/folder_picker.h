// The real folder chooser: a native GTK dialog shown on the main thread while the
// calling task waits for the answer.
#pragma once

#include <string>

#include "workspace/repos.h"

namespace app {

class GtkFolderPicker : public workspace::FolderPicker {
public:
    explicit GtkFolderPicker(std::string title) : title_(std::move(title)) {}
    std::optional<std::filesystem::path> pick() override;

private:
    std::string title_;
};

}  // namespace app
