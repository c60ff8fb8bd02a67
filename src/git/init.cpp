/*
 * Writes a runner's manifest into a folder and then makes that folder a Git repository. The
 * template name picks a fixed text, which goes to disk through plain system calls. Only after that
 * is libgit2 asked for the repository, with the branch name taken from the user's configuration.
 * Each step that fails ends the call with its own text, so the repository step runs only once the
 * manifest is completely written.
 */
#include "git/init.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "git/error.h"
#include "git/handles.h"
#include "log/log.h"
#include "util/os_error.h"

namespace git {

namespace {

constexpr std::string_view kTarget = "vorel_lib::git::init";

// Raw literals keep backslashes, so the \" in the test script reaches the file as it stands, which
// JSON needs. The text ends at the first closing parenthesis followed by a double quote, so an
// edit must not bring that pair into a template.
constexpr std::string_view kPackageJson = R"({
  "name": "my-project",
  "version": "1.0.0",
  "description": "A sample project",
  "main": "index.js",
  "scripts": {
    "start": "node index.js",
    "test": "echo \"Error: no test specified\" && exit 1"
  },
  "keywords": [],
  "author": "",
  "license": "ISC",
  "dependencies": {},
  "devDependencies": {}
}
)";

constexpr std::string_view kPackageSwift = R"(// swift-tools-version: 5.8
import PackageDescription

let package = Package(
    name: "MySwiftPackage",
    platforms: [
        .iOS(.v13),
        .macOS(.v10_15)
    ],
    products: [
        .library(
            name: "MySwiftPackage",
            targets: ["MySwiftPackage"]
        ),
    ],
    dependencies: [
        // Add dependencies here
    ],
    targets: [
        .target(
            name: "MySwiftPackage",
            dependencies: []
        ),
        .testTarget(
            name: "MySwiftPackageTests",
            dependencies: ["MySwiftPackage"]
        ),
    ]
)
)";

constexpr std::string_view kGemfile = R"(source 'https://rubygems.org'

ruby '3.0.0'

gem 'rails', '~> 7.0'
gem 'sqlite3', '~> 1.4'
gem 'puma', '~> 5.0'
gem 'sass-rails', '>= 6'
gem 'webpacker', '~> 5.0'
gem 'turbolinks', '~> 5'
gem 'jbuilder', '~> 2.7'
gem 'bootsnap', '>= 1.4.4', require: false

group :development, :test do
  gem 'byebug', platforms: [:mri, :mingw, :x64_mingw]
end

group :development do
  gem 'web-console', '>= 4.1.0'
  gem 'listen', '~> 3.3'
  gem 'spring'
end
)";

// Creates (or empties) the file; answers errno on failure.
int create_file(const std::filesystem::path& p) {
    // One int carries both results: a descriptor is zero or more and errno values are positive, so
    // a negated errno cannot be mistaken for a descriptor. An existing manifest loses its content
    // here.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? -errno : fd;
}

// Writes everything; answers 0 or errno.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may take less than it was given: if 4 of 10 bytes go out, the view shrinks to the
        // remaining 6 and the loop goes on.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal that arrived before anything was written is no failure, so the same bytes
            // are tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace

std::string initial_branch() {
    // Needed here as well as in init, because this function can be called on its own and reads
    // configuration through libgit2.
    ensure_libgit2();
    Config cfg;
    if (git_config_open_default(out(cfg)) == 0) {
        // An absent or empty setting, like a configuration that cannot be opened, falls through to
        // "main". The value is copied into a string because the buffer belongs to this block.
        Buf value;
        if (git_config_get_string_buf(&value.buf, cfg.get(), "init.defaultBranch") == 0 && value.buf.size > 0)
            return std::string(value.buf.ptr, value.buf.size);
    }
    return "main";
}

// Names match exactly, case included. The views point at constants that live as long as the
// program, so the result may be kept. An empty file name is how init learns that the name is
// unknown.
Template find_template(std::string_view name) {
    if (name == "NodeJs") return {"package.json", kPackageJson};
    if (name == "Swift") return {"Package.swift", kPackageSwift};
    if (name == "Ruby") return {"Gemfile", kGemfile};
    return {};
}

util::Expected<std::string, std::string> init(std::string_view template_name, const std::filesystem::path& folder) {
    vlog::debug(kTarget, "Initializing git repository at {}", folder.string());
    Template t = find_template(template_name);
    // Checked before anything touches the disk, so an unknown name leaves the folder as it was.
    if (t.file.empty()) {
        vlog::debug(kTarget, "Invalid runner");
        return util::unexpected(std::string("Invalid runner"));
    }
    // The failure text depends on the file and the step; every failure logs the same line.
    auto failed = [&](bool creating, int err) {
        std::string os = util::os_error_text(err);
        vlog::error(kTarget, "Failed to create project directory: {}", os);
        if (t.file == "package.json") return util::unexpected(fmt::format("Failed to create project directory: {}", os));
        if (t.file == "Package.swift") return util::unexpected(std::string("Failed to create Package.swift"));
        return util::unexpected(creating ? fmt::format("Failed to create Gemfile: {}", os)
                                         : fmt::format("Failed to write to Gemfile: {}", os));
    };
    int fd = create_file(folder / t.file);
    // Turns the negated errno back: -2 becomes 2, the code for a missing file or directory on
    // Linux.
    if (fd < 0) return failed(true, -fd);
    int err = write_all(fd, t.text);
    ::close(fd);
    // The write error was returned as a value, so the close above cannot overwrite it, and the
    // descriptor is closed whether or not the write succeeded.
    if (err) return failed(false, err);

    if (template_name == "NodeJs") std::fputs("Created package.json\n", stdout);
    if (template_name == "Swift") std::fputs("Created Package.swift\n", stdout);
    if (template_name == "Ruby") std::fputs("Created Gemfile\nAll package files created successfully!\n", stdout);
    // Pushes the lines out now, since stdout to a pipe is buffered and they would otherwise wait
    // there during the repository step.
    std::fflush(stdout);

    ensure_libgit2();
    std::string branch = initial_branch();
    git_repository_init_options opts;
    git_repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
    // With NO_REINIT an existing repository in the folder is an error instead of being initialized
    // again; MKPATH lets libgit2 create missing folders.
    opts.flags = GIT_REPOSITORY_INIT_NO_REINIT | GIT_REPOSITORY_INIT_MKPATH;
    // The options only borrow this pointer, so the branch string has to live until
    // git_repository_init_ext returns.
    opts.initial_head = branch.c_str();
    Repository repo;
    if (int rc = git_repository_init_ext(out(repo), folder.c_str(), &opts); rc < 0) {
        std::string text = fmt::format("Failed to initialize git repository at {}: {}", folder.string(),
                                       last_failure(rc).message);
        vlog::debug(kTarget, "{}", text);
        return util::unexpected(std::move(text));
    }
    std::string ok = fmt::format("Successfully initialized git repository at {}", folder.string());
    vlog::debug(kTarget, "{}", ok);
    return ok;
}

}  // namespace git
