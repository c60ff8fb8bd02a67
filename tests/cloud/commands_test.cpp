// The cloud-project commands through the real dispatcher, against the cloud fake on
// the Dev origin localhost:8088 (with its HTTPS probe) and the test sshd at
// 127.0.0.2:22, all inside the private network namespace of with-servers.sh.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>

#include "app/app_fixture.h"
#include "git/setup.h"
#include "log/log.h"
#include "service/service_fake.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Returns the raw status of system(), which is 0 when the command succeeded. Callers that need
// success compare with 0, and paths are put in single quotes, so they must not contain one.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// A file that is missing or cannot be opened reads as an empty string, not as an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// system() gives back a status but no output, so the output goes through a file. The shell empties
// that file before git starts, so a failed git gives "" and not the text of an earlier call. The
// file lies beside dir: for a cloned repository that is the repos folder, where folders() would
// list it as well.
std::string git_out(const fs::path& dir, const std::string& args) {
    const fs::path out = dir.parent_path() / ".git-out";
    sh("git -C '" + dir.string() + "' " + args + " > '" + out.string() + "' 2>/dev/null");
    std::string s = slurp(out);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Each test starts an app and a cloud fake of its own, drives commands through f, then compares
// three things: the answer, the requests in the fake's journal and the captured log. Comparing the
// number of requests before and after a call is how tests prove that a command was refused
// locally.
class CloudCommands : public ::testing::Test {
protected:
    CloudCommands() : fake({"--cloud", "8088"}) {}

    void SetUp() override {
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // Together with the variable above, this keeps the git configuration of the machine out of
        // the tests.
        git::set_config_search_path(f.home().root);
        fake.use_tls_endpoints();
        // The account has to exist before a token is asked for it.
        fake.control("seed", {{"email", "a@b.c"}});
        token = fake.control("token", {{"email", "a@b.c"}})["token"];
        vlog::set_observer([this](vlog::Level level, std::string_view target, std::string_view msg) {
            std::lock_guard l(log_mu);
            // Errors start with "E ", all other levels with "- ", then come target and message, as
            // in "- vorel_lib::git::command_list_projects Getting all projects." Tests search for
            // these exact lines, so the format is part of what they check.
            log += (level == vlog::Level::Error ? "E " : "- ") + std::string(target) + " " + std::string(msg) + "\n";
        });
    }
    void TearDown() override {
        // Detached first, since the lambda refers to this object.
        vlog::set_observer({});
        // No token or client secret reaches a log record.
        EXPECT_EQ(logs().find(token), std::string::npos);
        // This string is the client_secret that goes out in the query of cloud requests, so a
        // logged request URL would be caught here. CloudClones inherits the check. An empty token
        // would fail the line above too, because an empty string is found at position 0.
        EXPECT_EQ(logs().find("vorelcloudcli"), std::string::npos);
    }
    // Gives a copy made under the lock, so a caller can search it while more records arrive.
    std::string logs() {
        std::lock_guard l(log_mu);
        return log;
    }
    // update() replaces equal keys, so a value in extra wins over the default env or token.
    json args(json extra = json::object()) {
        json a = {{"env", "Dev"}, {"accessToken", token}};
        a.update(extra);
        return a;
    }
    // Journal entries of other origins are left out, so they do not disturb the counts.
    json cloud_requests() {
        json out = json::array();
        for (auto& e : fake.journal())
            if (e["origin"] == "cloud") out.push_back(e);
        return out;
    }
    // The last request the cloud saw; an empty object, and a failure, when it saw none.
    json last_cloud_request() {
        auto all = cloud_requests();
        if (all.empty()) {
            ADD_FAILURE() << "the cloud fake saw no request";
            return json::object();
        }
        return all.back();
    }
    // The body is sent as given but labelled as JSON, even when it is empty or malformed, so the
    // client has to cope with the content itself.
    void fault(const std::string& route, int status, const std::string& body) {
        fake.control("fault", {{"route", route}, {"kind", "raw"}, {"status", status}, {"body", body},
                               {"headers", {{"Content-Type", "application/json"}}}});
    }
    json seed_project(json project, bool repository = false) {
        return fake.control("cloud/project", {{"email", "a@b.c"}, {"project", project}, {"repository", repository}});
    }

    // Declared before fake, so the app is built first and destroyed last.
    test::AppFixture f;
    testsupport::ServiceFake fake;
    std::string token;
    std::mutex log_mu;
    std::string log;
};

// What the caller gets when the reply is a 202 or 204, or an error reply whose error_code is not a
// known one.
const json kParseError = {{"err", {{"error_code", 1}, {"message", "Parse error."}}}};

TEST_F(CloudCommands, CreateAndListWithExactRequests) {
    // "extra" is not part of the command's project type: it is accepted here, and the body check
    // below shows that it is not passed on.
    std::string created = f.call_text("create_project_cloud", args({{"project", {{"name", "a"}, {"description", "b"}, {"extra", 1}}}}));
    auto c = json::parse(created);
    ASSERT_TRUE(c.contains("ok")) << created;
    // Project has 27 fields, as ProjectArgumentForms shows; without pm2_env that leaves 26.
    EXPECT_EQ(c["ok"].size(), 26u);  // no pm2_env
    EXPECT_EQ(c["ok"]["name"], "a");
    auto sent = last_cloud_request();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/v1/projects");
    EXPECT_EQ(sent["query"], json({{"client_id", "cli"}, {"client_secret", "vorelcloudcli"}}));
    // The token goes as it is, without a "Bearer " prefix.
    EXPECT_EQ(sent["headers"]["authorization"], token);
    EXPECT_EQ(sent["headers"]["user-agent"], "brelmont-cli");
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    // Compared as text, which also fixes the order of the fields.
    EXPECT_EQ(sent["body"], R"({"name":"a","description":"b"})");

    auto listed = f.call("get_list_projects", args());
    // The listed project must equal the created one in all fields, so both commands have to decode
    // it alike.
    ASSERT_EQ(listed["ok"], json::array({c["ok"]})) << listed;
    EXPECT_EQ(last_cloud_request()["method"], "GET");
    EXPECT_NE(logs().find("- vorel_lib::project::command_create_project_cloud Creating Brelmont project: a\n"),
              std::string::npos);
    EXPECT_NE(logs().find("- vorel_lib::git::command_list_projects Getting all projects.\n"), std::string::npos);

    // The same array form and refusals as the record's.
    EXPECT_TRUE(f.call("create_project_cloud", args({{"project", {"c", "d"}}})).contains("ok"));
    const auto before = cloud_requests().size();
    EXPECT_EQ(f.call("create_project_cloud", args({{"project", {"a"}}})),
              json({{"err", "invalid args `project` for command `create_project_cloud`: invalid length 1, expected "
                            "struct ProjectCreate with 2 elements"}}));
    EXPECT_EQ(f.call("create_project_cloud", args({{"project", {{"name", "a"}}}})),
              json({{"err", "invalid args `project` for command `create_project_cloud`: missing field `description`"}}));
    // Both malformed arguments were refused before anything was sent.
    EXPECT_EQ(cloud_requests().size(), before);
}

TEST_F(CloudCommands, StatusesAndBodies) {
    // Covers three kinds of reply: a list that decodes, an error body whose code is kept while
    // fields such as "more" are dropped, and replies that cannot be decoded.
    struct Case {
        int status;
        std::string body;
        json want;
    } cases[] = {
        {201, "[]", {{"ok", json::array()}}},
        {204, "", kParseError},
        {202, "", kParseError},
        {401, R"({"error_code":100,"message":"Unauthorized access."})",
         {{"err", {{"error_code", 100}, {"message", "Unauthorized access."}}}}},
        {401, R"({"error_code":9999,"message":"x"})", kParseError},
        {404, R"({"error_code":2000,"message":"Project not found.","more":1})",
         {{"err", {{"error_code", 2000}, {"message", "Project not found."}}}}},
        {200, "", {{"err", {{"error_code", 1}, {"message", "EOF while parsing a value at line 1 column 0"}}}}},
        {200, "{}", {{"err", {{"error_code", 1}, {"message", "invalid type: map, expected a sequence at line 1 column 0"}}}}},
        {200, "[] x", {{"err", {{"error_code", 1}, {"message", "trailing characters at line 1 column 4"}}}}},
    };
    for (const auto& k : cases) {
        // Set anew before each call, so every round gets its own reply.
        fault("GET v1/projects", k.status, k.body);
        auto got = f.call("get_list_projects", args());
        if (k.want["err"].is_object() && k.status == 200)
            EXPECT_EQ(got["err"]["error_code"], 1) << k.body << got;
        else
            EXPECT_EQ(got, k.want) << k.status << " " << k.body;
    }
    // The caller sees just a parse error for the 204; the status itself is found in the log.
    EXPECT_NE(logs().find("E brelmont_network::network Failed to get response: 204\n"), std::string::npos) << logs();

    // The probe fails: nothing is sent.
    const auto before = cloud_requests().size();
    ::setenv("VOREL_PROBE_HOST", "127.0.0.1:9", 1);
    // With the probe host pointed at port 9 of the loopback address, the command stops at error 2
    // before it contacts the cloud.
    EXPECT_EQ(f.call("get_list_projects", args()),
              json({{"err", {{"error_code", 2},
                             {"message", "No internet connection. Please check your network settings and try again."}}}}));
    EXPECT_EQ(f.call("get_deployments", args({{"projectId", 1}}))["err"]["error_code"], 2);
    // Undoes the probe override. Without it the next call would also end in error 2, but because
    // of the probe and not because of the token.
    fake.use_tls_endpoints();
    EXPECT_EQ(cloud_requests().size(), before);

    // A token that cannot be a header value never leaves.
    auto bad = f.call("get_list_projects", {{"env", "Dev"}, {"accessToken", "a\nb"}});
    // A line feed would end the header early, so the token is refused while the request is being
    // built.
    EXPECT_EQ(bad["err"]["error_code"], 2) << bad;
    EXPECT_EQ(cloud_requests().size(), before);
}

TEST_F(CloudCommands, DeploymentsAndFrontendApps) {
    json p = seed_project({{"name", "site"}});
    const int id = p["id"];
    // The item has no frontend app fields; the answer below has to show them as null and not leave
    // them out.
    fake.control("cloud/deployments",
                 {{"projectId", id},
                  {"items", {{{"id", 7}, {"project_id", id}, {"commit_hash", "abc"}, {"status", 2},
                              {"created_at", "2024-05-01T12:34:56Z"}, {"updated_at", "2024-05-01T12:35:00.5+02:00"}}}}});
    // Times are turned into UTC without a zone mark: 12:35:00.5+02:00 becomes 10:35:00.500, two
    // hours back and the fraction filled up to three digits. A time without a fraction is printed
    // without one. The text comparison fixes the field order too.
    EXPECT_EQ(f.call_text("get_deployments", args({{"projectId", id}})),
              R"({"ok":[{"id":7,"project_id":)" + std::to_string(id) +
                  R"(,"frontend_app_id":null,"frontend_app_name":null,"commit_hash":"abc","status":2,)"
                  R"("created_at":"2024-05-01 12:34:56","updated_at":"2024-05-01 10:35:00.500"}]})");
    EXPECT_EQ(last_cloud_request()["path"], "/v1/projects/" + std::to_string(id) + "/deployment");
    EXPECT_NE(logs().find("Getting project deployments: " + std::to_string(id)), std::string::npos);

    // Negative ids are not refused locally: -5 goes into the path unchanged and the error comes
    // from the cloud.
    EXPECT_EQ(f.call("get_deployments", args({{"projectId", -5}})),
              json({{"err", {{"error_code", 2000}, {"message", "Project not found."}}}}));
    EXPECT_EQ(last_cloud_request()["path"], "/v1/projects/-5/deployment");

    fake.control("cloud/frontend_apps",
                 {{"projectId", -5},
                  {"items", {{{"id", "f"}, {"name", "web"}, {"app_type", 0}, {"runner", 1}, {"project_id", -5},
                              {"tenant_id", 1}, {"created_at", "2024-05-01T10:00:00+02:00"},
                              {"updated_at", "2024-05-01T10:00:00Z"}}}}});
    auto apps = f.call("get_frontend_apps", args({{"projectId", -5}}));
    ASSERT_EQ(apps["ok"].size(), 1u) << apps;
    // 10:00 at +02:00 is 08:00 UTC. Unlike deployments, this command keeps the form with T and Z.
    EXPECT_EQ(apps["ok"][0]["created_at"], "2024-05-01T08:00:00Z");
    // The seeded app has no project_ids, which reads as an empty list.
    EXPECT_EQ(apps["ok"][0]["project_ids"], json::array());
    auto sent = last_cloud_request();
    EXPECT_EQ(sent["path"], "/v1/frontend_apps");
    // Here the project id travels in the query, as a string, and not in the path as for
    // deployments.
    EXPECT_EQ(sent["query"], json({{"client_id", "cli"}, {"client_secret", "vorelcloudcli"}, {"project_id", "-5"}}));
    EXPECT_EQ(sent["headers"]["authorization"], token);
    fault("GET v1/frontend_apps", 200, R"([{"id":"f","name":"w","app_type":2}])");
    // Column 34 is the digit 2 itself: "app_type" with its quotes takes columns 23 to 32 and the
    // colon is 33.
    EXPECT_EQ(f.call("get_frontend_apps", args({{"projectId", 1}})),
              json({{"err", {{"error_code", 1}, {"message", "invalid value: 2, expected 0 or 1 at line 1 column 34"}}}}));
}

TEST_F(CloudCommands, ProjectFromRepositoryFile) {
    // The cloud's runner is 255 while the descriptor below says 0, so the 255 in the answer proves
    // that the project came from the cloud.
    json p = seed_project({{"name", "site"}, {"runner", 255}});
    const fs::path repo = f.home().root / "repo";
    fs::create_directories(repo / ".brm");
    const fs::path file = repo / ".brm" / "config.toml";
    // Takes the repository by its path on each call, so the test can swap the config file between
    // calls.
    auto from_repo = [&] {
        json descriptor = {{"is_brelmont_project", true}, {"short_name", "s"}, {"name", "n"}, {"path", repo.string()}, {"runner", 0}};
        return f.call("get_project_from_repo", args({{"repository", descriptor}}));
    };
    // The id in the [project] table decides which project is fetched; the request path below
    // confirms it.
    std::ofstream(file) << "name = \"site\"\n[project]\nid = " << p["id"].get<int>() << "\n";
    auto got = from_repo();
    ASSERT_TRUE(got.contains("ok")) << got;
    EXPECT_EQ(got["ok"]["runner"], 255);
    EXPECT_EQ(last_cloud_request()["path"], "/v1/projects/" + std::to_string(p["id"].get<int>()));
    EXPECT_NE(logs().find("Getting project from: Repository { is_brelmont_project: true, short_name: \"s\", name: \"n\", path: \"" +
                          repo.string() + "\", runner: NodeJs }"),
              std::string::npos);

    const json missing = {{"err", {{"error_code", 4}, {"message", "Missing config."}}}};
    // Taken after the one successful fetch; the last line of the test compares with it to show
    // that no bad config led to a request.
    const auto sent = cloud_requests().size();
    // Unreadable inputs: no error record.
    fs::remove(file);
    EXPECT_EQ(from_repo(), missing);
    // The byte 0xff cannot occur in UTF-8, which TOML requires.
    std::ofstream(file, std::ios::binary) << "name = \"\xff\"\n";
    EXPECT_EQ(from_repo(), missing);
    fs::remove(file);
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // The command has to notice that this is not a regular file, or at least not wait for it.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(from_repo(), missing);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    fs::remove(file);
    {
        // The inner scope closes the stream, so the whole file is on disk before the command reads
        // it.
        std::ofstream big(file);
        big << "name = \"a\"\n#";
        // 5 << 20 is 5242880 characters, all in a comment line. The rest is valid and has an id,
        // so size is the one reason left to refuse it.
        big << std::string(5 << 20, 'x') << "\n[project]\nid = 1\n";
    }
    EXPECT_EQ(from_repo(), missing);
    // Has to stand before the undecodable files below, since those do write an error record under
    // this target.
    EXPECT_EQ(logs().find("E vorel_lib::project::command_get_project_from_repo"), std::string::npos) << logs();
    // Undecodable: "Error: {}" first.
    std::ofstream(file, std::ios::trunc) << "name = \"a\"\n[project\n";
    EXPECT_EQ(from_repo(), missing);
    // The table header lacks its closing bracket, so the parser's own message follows "Error: ".
    EXPECT_NE(logs().find("E vorel_lib::project::command_get_project_from_repo Error: "), std::string::npos);
    std::ofstream(file, std::ios::trunc) << "name = \"a\"\n";
    EXPECT_EQ(from_repo(), missing);
    // This file is valid TOML but has no [project] table, so decoding fails one step later and
    // names the field.
    EXPECT_NE(logs().find("Error: missing field `project`"), std::string::npos) << logs();
    EXPECT_EQ(cloud_requests().size(), sent);
}

TEST_F(CloudCommands, IsDeployableOnRepositoriesGitMade) {
    const fs::path root = f.home().root;
    // Two repositories that differ in the name of their remote: "d" has brelmont and "o" has
    // origin.
    ASSERT_EQ(sh("git init -q '" + (root / "d").string() + "' && git -C '" + (root / "d").string() +
                 "' remote add brelmont ssh://example.invalid/x && git init -q '" + (root / "o").string() +
                 "' && git -C '" + (root / "o").string() + "' remote add origin https://example.invalid/x"),
              0);
    // The array holds is_brelmont_project, short_name, name, path and runner, in that order. The
    // flag is true in every call, so a false answer can come only from the repository itself.
    auto deployable = [&](const std::string& path) {
        return f.call("is_deployable", {{"repo", {true, "s", "n", path, 0}}});
    };
    EXPECT_EQ(deployable((root / "d").string()), json({{"ok", true}}));
    EXPECT_EQ(deployable((root / "o").string()), json({{"ok", false}}));
    // A path without a repository is an error and not a plain false.
    EXPECT_EQ(deployable((root / "none").string()), json({{"err", {{"GitError", "Cannot construct git repo."}}}}));
    // A relative path lies under the application-data folder.
    ASSERT_EQ(sh("git init -q '" + (f.home().data_dir() / "rel").string() + "' && git -C '" +
                 (f.home().data_dir() / "rel").string() + "' remote add brelmont x"),
              0);
    EXPECT_EQ(deployable("rel"), json({{"ok", true}}));
    // Four values leave out runner; the array form needs all five.
    EXPECT_EQ(f.call("is_deployable", {{"repo", {true, "s", "n", "/x"}}}),
              json({{"err", "invalid args `repo` for command `is_deployable`: invalid length 4, expected struct "
                            "Repository with 5 elements"}}));
    EXPECT_NE(logs().find("Check if repo is deployable: Repository { is_brelmont_project: true"), std::string::npos);
}

// ---- SSH clones from the test sshd -------------------------------------------------

class CloudClones : public CloudCommands {
protected:
    void SetUp() override {
        // Runs before the skip below, because TearDown still runs for a skipped test and searches
        // the log for the token.
        CloudCommands::SetUp();
        const char* s = std::getenv("VOREL_TEST_SSH_STATE");
        if (!s) GTEST_SKIP() << "sshd is not running";
        ssh = s;
        data = f.home().data_dir();
        fs::create_directories(data / ".ssh");
        fs::create_directories(data / "ssh");
        // The empty passphrase lets the key be used without a prompt.
        ASSERT_EQ(sh("ssh-keygen -q -t ed25519 -N '' -C test -f '" + (data / ".ssh/id_ed25519").string() + "'"), 0);
        // Appended, so that keys already in the server's list stay valid; each test adds a key of
        // its own.
        std::ofstream(ssh / "authorized_keys", std::ios::app) << slurp(data / ".ssh/id_ed25519.pub");
        // Gives the app the server's host key. FailuresLeaveNothing moves this copy away to make
        // the host unknown.
        fs::copy_file(ssh / "known_hosts", data / "ssh" / "known_hosts", fs::copy_options::overwrite_existing);
        ::setenv("VOREL_GIT_SSH_HOST", "127.0.0.2", 1);
        ASSERT_EQ(f.call("workspace_set_profile", {{"key", "local"}}), json({{"ok", nullptr}}));
    }
    json entries() { return f.call("workspace_list")["ok"]; }
    // Every folder under the profile's repos folder.
    std::set<std::string> folders() {
        std::set<std::string> out;
        for (auto& e : entries()) repos_dir = fs::path(e["path"].get<std::string>()).parent_path();
        if (repos_dir.empty()) return out;
        for (auto& d : fs::directory_iterator(repos_dir)) out.insert(d.path().filename());
        return out;
    }
    // A call that fails quickly and leaves neither a folder nor an entry.
    void fails_clean(const std::string& name, const json& a, const json& want) {
        const auto before_entries = entries().size();
        const auto before_folders = folders();
        const auto start = std::chrono::steady_clock::now();
        auto got = f.call(name, a);
        // Allows for a slow machine, but catches a clone that waits for a prompt or a timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << a;
        if (want.is_string())
            EXPECT_EQ(got["err"].begin().key(), want.get<std::string>()) << got;
        else
            EXPECT_EQ(got, want) << a;
        EXPECT_EQ(entries().size(), before_entries);
        EXPECT_EQ(folders(), before_folders);
    }

    fs::path ssh, data, repos_dir;
};

// clone_project gives this answer whenever its clone step fails, whatever the cause, and the cause
// goes to the log. clone_frontend_app returns its own GitError text instead, so the tests below
// expect different answers for the same fault.
const json kCancelled = {{"err", {{"GitError", "Error { error_code: Cancel, message: \"Cancelled.\" }"}}}};

TEST_F(CloudClones, CloneProjectAndFrontendApp) {
    auto created = f.call("create_project_cloud", args({{"project", {{"name", "site"}, {"description", "d"}}}}));
    ASSERT_TRUE(created["ok"]["repository"].is_string()) << created;
    const std::string repository = created["ok"]["repository"];
    // The project object from the create answer is passed back unchanged, so what one command
    // returns the other must accept.
    EXPECT_EQ(f.call("clone_project", {{"project", created["ok"]}}), json({{"ok", nullptr}}));
    auto list = entries();
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0]["repo"]["name"], "site");
    EXPECT_EQ(list[0]["repo"]["remote"], nullptr);
    const fs::path dir = list[0]["path"].get<std::string>();
    // The README carries the project id, which proves that the right repository was cloned.
    EXPECT_EQ(slurp(dir / "README.md"), "# project-" + std::to_string(created["ok"]["id"].get<int>()) + "\n");
    // The one remote is called brelmont and not git's usual origin. The branch has to track that
    // name too, and is_deployable below looks for it.
    EXPECT_EQ(git_out(dir, "remote"), "brelmont");
    // The host comes from VOREL_GIT_SSH_HOST, set in SetUp, and the path from the project's
    // repository field.
    EXPECT_EQ(git_out(dir, "remote get-url brelmont"), "git@127.0.0.2:" + repository + ".git");
    EXPECT_EQ(git_out(dir, "config branch.main.remote"), "brelmont");
    EXPECT_EQ(f.call("is_deployable", {{"repo", {true, "s", "site", dir.string(), 0}}}), json({{"ok", true}}));

    // The same name again: a second entry in another folder.
    EXPECT_EQ(f.call("clone_frontend_app", {{"name", "site"}, {"repository", repository}}), json({{"ok", nullptr}}));
    list = entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[0]["path"], list[1]["path"]);
    EXPECT_EQ(git_out(list[1]["path"].get<std::string>(), "remote get-url brelmont"), "git@127.0.0.2:" + repository + ".git");
    EXPECT_NE(logs().find("Cloning frontend app 'site' from repo '" + repository + "'"), std::string::npos);
    EXPECT_NE(logs().find("Cloning git@127.0.0.2:" + repository + ".git \u2192 "), std::string::npos);
}

TEST_F(CloudClones, FailuresLeaveNothing) {
    auto created = f.call("create_project_cloud", args({{"project", {{"name", "site"}, {"description", "d"}}}}));
    json project = created["ok"];
    const std::string repository = project["repository"];
    // Also makes the repos folder known to folders(), without which the folder comparisons in
    // fails_clean would compare two empty sets.
    ASSERT_EQ(f.call("clone_project", {{"project", project}}), json({{"ok", nullptr}}));  // a first entry

    json no_repository = project;
    no_repository.erase("repository");
    fails_clean("clone_project", {{"project", no_repository}}, kCancelled);
    json elsewhere = project;
    elsewhere["repository"] = repository + "-missing";
    fails_clean("clone_project", {{"project", elsewhere}}, kCancelled);
    // The caller was told just "Cancelled."; the real reason is kept in the log.
    EXPECT_NE(logs().find("E vorel_lib::_git::clone_project Cannot clone: Error { code: "), std::string::npos) << logs();
    fails_clean("clone_frontend_app", {{"name", "x"}, {"repository", repository + "-missing"}}, "GitError");
    // A project without a name decodes, and is then refused by the name check before any clone
    // starts.
    fails_clean("clone_project", {{"project", {{"id", 1}}}},
                {{"err", {{"InvalidName", "Give the project a name of up to 100 characters."}}}});
    // The hex escape ends after 01, because z is not a hex digit, so the name is three characters
    // long. It is refused for its control character, with the same message as a missing name.
    fails_clean("clone_frontend_app", {{"name", "a\x01z"}, {"repository", repository}},
                {{"err", {{"InvalidName", "Give the project a name of up to 100 characters."}}}});

    // An unknown host key.
    fs::rename(data / "ssh" / "known_hosts", data / "ssh" / "known_hosts.off");
    fails_clean("clone_project", {{"project", project}}, kCancelled);
    fails_clean("clone_frontend_app", {{"name", "x"}, {"repository", repository}}, "GitError");
    // Put back before the key cases, so that those fail because of the key and not because of the
    // host.
    fs::rename(data / "ssh" / "known_hosts.off", data / "ssh" / "known_hosts");
    // A key the server refuses, then no key at all.
    fs::rename(data / ".ssh", data / ".ssh-off");
    fs::create_directories(data / ".ssh");
    // A new key pair that is not added to authorized_keys, so the server knows the host side is
    // fine but does not accept the login.
    ASSERT_EQ(sh("ssh-keygen -q -t ed25519 -N '' -f '" + (data / ".ssh/id_ed25519").string() + "'"), 0);
    fails_clean("clone_project", {{"project", project}}, kCancelled);
    // Called directly and not through fails_clean, because the reason in the message matters here.
    auto refused = f.call("clone_frontend_app", {{"name", "x"}, {"repository", repository}});
    EXPECT_NE(refused["err"]["GitError"].get<std::string>().find("the server refused the SSH key"), std::string::npos)
        << refused;
    fs::remove_all(data / ".ssh");
    fails_clean("clone_project", {{"project", project}}, kCancelled);
    fails_clean("clone_frontend_app", {{"name", "x"}, {"repository", repository}}, "GitError");
    // Covers the direct call above as well: the first clone is still the sole entry.
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(CloudClones, ProjectArgumentForms) {
    json a = json::array({1, nullptr, "n", 0, 0});
    // The loop fills indexes 5 to 25, which makes 26 values in all. Indexes 11 and 12 get a time,
    // the others null.
    for (int i = 5; i < 26; ++i) a.push_back(i == 11 || i == 12 ? json("2024-05-01T00:00:00Z") : json(nullptr));
    EXPECT_EQ(f.call("clone_project", {{"project", a}}),
              json({{"err", "invalid args `project` for command `clone_project`: invalid length 26, expected struct "
                            "Project with 27 elements"}}));
    // Two more nulls make 28 values, one too many, and the message differs from the one for too
    // few.
    a.push_back(nullptr);
    a.push_back(nullptr);
    EXPECT_EQ(f.call("clone_project", {{"project", a}}),
              json({{"err", "invalid args `project` for command `clone_project`: invalid length 28, expected fewer "
                            "elements in array"}}));
    EXPECT_EQ(f.call("clone_project", {{"project", "x"}}),
              json({{"err", "invalid args `project` for command `clone_project`: invalid type: string \"x\", expected "
                            "struct Project"}}));
    a.erase(a.end() - 1);  // 27 values, no repository: the clone step cancels
    EXPECT_EQ(f.call("clone_project", {{"project", a}}), kCancelled);
    // A missing argument is reported by its name before the command does any work.
    EXPECT_EQ(f.call("clone_frontend_app", {{"name", "x"}}),
              json({{"err", "invalid args `repository` for command `clone_frontend_app`: command clone_frontend_app "
                            "missing required key repository"}}));
}

}  // namespace
