/*
 * Produces a key pair and installs it as two files that must match. The key material is made in
 * memory first, then the folder, the private file and the public file follow in that order. The
 * old private key is held in memory from before the first write, so that a failed public write can
 * be undone by putting it back beside its public half.
 */
#include "ssh/generate_ssh_key.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include <openssl/crypto.h>

#include "ssh/create_dirs.h"
#include "ssh/key_comment.h"
#include "ssh/key_files.h"
#include "ssh/key_material.h"
#include "ssh/key_permissions.h"
#include "util/utf8.h"
#include "sys/atomic_file.h"
#include "sys/read_file.h"
#include "util/limits.h"

namespace ssh {

namespace {

constexpr mode_t kKeyFolderMode = 0700;
constexpr mode_t kPrivateKeyMode = 0600;
constexpr mode_t kPublicKeyMode = 0644;

util::Unexpected<command::CommandError> ssh_error(std::string_view what, const std::string& cause) {
    return util::unexpected(command::CommandError::ssh(std::string(what) + ": " + cause));
}

// The previous private key, kept so that a pair is never left half replaced.
struct PreviousKey {
    std::optional<std::string> text;
    bool existed = false;
    ~PreviousKey() {
        // The old key is a secret, so it is wiped before its memory is freed; a plain memset here
        // could be optimized away, OPENSSL_cleanse is not.
        if (text) OPENSSL_cleanse(text->data(), text->size());
    }
};

void load_previous(const std::filesystem::path& path, PreviousKey& prev) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as existing but is neither
    // chmodded nor read.
    if (::lstat(path.c_str(), &st) != 0) return;
    prev.existed = true;
    if (!S_ISREG(st.st_mode)) return;
    // The replacement keeps the old file's mode; make sure that mode is private
    // before the new secret lands in it.
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), kPrivateKeyMode);
    if (auto text = sys::read_regular_file(path, util::limits::kKeyFileMaxBytes)) prev.text = std::move(text).value();
}

// Best effort: the outcome is dropped, and the caller reports the public key failure. Unlinking
// needs `existed` to be false, so a path that held something unreadable is not deleted.
void restore_previous(const std::filesystem::path& path, const PreviousKey& prev) {
    if (prev.text)
        (void)sys::write_file_atomic(path, *prev.text, kPrivateKeyMode, true);
    else if (!prev.existed)
        ::unlink(path.c_str());
}

}  // namespace

util::Expected<SshKeyInfo, command::CommandError> generate_key_pair(const KeyRequest& request) {
    auto material = make_key_material(request.comment);
    if (!material) return util::unexpected(std::move(material).error());

    const std::filesystem::path& private_path = request.private_key_path;
    if (private_path.has_parent_path()) {
        if (auto made = create_dir_all(private_path.parent_path(), kKeyFolderMode); !made)
            return ssh_error("Failed to create directory", util::os_error_text(made.error()));
    }

    PreviousKey previous;
    load_previous(private_path, previous);
    if (auto written = sys::write_file_atomic(private_path, material->private_key_pem, kPrivateKeyMode, true); !written)
        return ssh_error("Failed to write private key", written.error());

    const std::filesystem::path public_path = public_key_path(private_path);
    if (auto written = sys::write_file_atomic(public_path, material->public_key_line, kPublicKeyMode); !written) {
        restore_previous(private_path, previous);
        return ssh_error("Failed to write public key", written.error());
    }

    // Runs after both writes, so a failure here returns an error with the new pair already on
    // disk.
    if (auto failed = set_private_key_permissions(private_path)) return util::unexpected(std::move(*failed));

    SshKeyInfo info;
    // These paths are texts for the answer: the lossy conversion can differ from the real name, so
    // file access stays with the path objects.
    info.private_key_path = util::path_text_lossy(private_path);
    info.public_key_path = info.private_key_path + ".pub";
    info.public_key_content = material->public_key_line;
    info.fingerprint = material->fingerprint;
    return info;
}

util::Expected<SshKeyInfo, command::CommandError> generate_ssh_key(const std::filesystem::path& app_data_dir,
                                                                 std::string_view comment_number) {
    return generate_key_pair(KeyRequest{private_key_path(app_data_dir), key_comment(comment_number)});
}

}  // namespace ssh
