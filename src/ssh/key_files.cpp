#include "ssh/key_files.h"

#include <fstream>
#include <iterator>

#include "sys/read_file.h"
#include "util/limits.h"
#include "util/utf8.h"

namespace ssh {

std::filesystem::path key_folder(const std::filesystem::path& app_data_dir) { return app_data_dir / ".ssh"; }

std::filesystem::path private_key_path(const std::filesystem::path& app_data_dir) {
    return key_folder(app_data_dir) / "id_ed25519";
}

std::filesystem::path public_key_path(const std::filesystem::path& private_key) {
    std::filesystem::path p = private_key;
    p += ".pub";
    return p;
}

std::optional<std::string> read_ssh_public_key(const std::filesystem::path& app_data_dir) {
    auto text = sys::read_regular_file(public_key_path(private_key_path(app_data_dir)), util::limits::kKeyFileMaxBytes);
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    return std::move(text).value();
}

}  // namespace ssh
