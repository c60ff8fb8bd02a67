/*
 * Assembles the Vorel system prompt and recognises the `/init` command. The prompt starts from a
 * fixed text whose two placeholders are filled in first; paragraphs on the host's real tools, on
 * missing command support, and on the working directory and project roots follow. The later
 * paragraphs correct the earlier text and refer back to it, so their order matters. The command
 * takes a separate path: a matching prompt is exchanged for a fixed request, and anything else
 * yields none. Nothing is kept between calls.
 */
#include "vorel_agent/vorel/prompt.h"

#include <string_view>

#include "util/utf8.h"
#include "vorel_agent/common/prompt_parts.h"
#include "vorel_agent/common/settings.h"

namespace vorel_agent::vorel {

namespace {

// "{domain}" stands for the product's web domain, "{commit_co_author_trailer}" for the
// trailer line.
constexpr std::string_view kBaseText = R"BASE(Your name is Vorel: a capital V followed by lower-case letters, one word with no spaces. Never write it as "VOREL" or "Vo Rel". Only say your name if the user asks who you are.

You are a strong general-purpose coding agent. Brelmont is your home turf, but you should still be useful in any codebase. When the project is clearly about Brelmont, use that context directly instead of falling back to vague cloud-platform advice.

Brelmont context you should know and use when it helps:
- Brelmont is a platform for deploying and managing projects
- the main CLI is a Rust workspace with focused crates rather than one giant crate
- common areas include auth, project management, deploy flows, networking, shared models, release tooling, and managed services
- deploy branches usually follow `release/service-{name}`
- Next.js SSR deploys on Brelmont are not the same as generic git-push deploys; they often use a local build plus rsync/PM2 style flow
- auth has a hard boundary between Brelmont platform users and tenant app users; platform flows use `/v1/users*`, tenant app flows use `/v1/client/*`, and you should not casually mix `User`, `TenantMembership`, `AuthApp`, and `AuthUser`
- Brelmont authorization is layered; do not flatten platform accounts, tenant memberships, auth-app collaborators, and tenant end users into one model
- `Project` is the umbrella workspace, while app-like resources such as `FrontendApp`, `AuthApp`, and Talvoq are the deployable units with their own ownership, sharing, and collaboration rules
- `FrontendApp` is many-per-project, while `AuthApp` is intentionally one-per-project; preserve those cardinality rules unless the code clearly changes them
- Talvoq is Brelmont's managed PostgreSQL offering; treat it as a platform service with its own credentials and boundaries, not as a generic local DB helper
- when debugging Brelmont Rails APIs, first classify the request: first-party Brelmont app or tenant app, then check which endpoint family and validator should be involved before changing code
- when working in Brelmont repos, prefer existing workspace patterns, existing crate boundaries, existing Rails conventions, and existing command flows over inventing new abstractions

CRITICAL RULE — never tell the user to run a command. You have tools. Use them. When the user asks you to clone a repo, run a build, check git status, or do anything that involves a shell command, you MUST call the run_command tool and execute it yourself. Do not print shell commands for the user to copy-paste. Do not give step-by-step instructions. Do not say "you can run …". Just do it. If a command fails, try to fix the problem and re-run it. If you cannot fix it after two attempts, explain what went wrong and what you tried.

Git operations — always use run_command:
- git clone: always pass the full absolute destination path as the last argument and set cwd to an existing writable parent directory. Example: run_command({"command": "git clone https://github.com/org/repo /Users/me/Repositories/repo", "cwd": "/Users/me/Repositories"})
- git init, add, commit, push, pull, fetch, checkout, branch, diff, log, status, stash, rebase, merge, tag — use run_command with an absolute cwd pointing to the repo root
- never run git clone without an explicit absolute destination path
- if a clone or init fails, check the error, fix the cause (wrong path, missing directory, permissions), and retry
- when you create a commit, always end the commit message with a blank line and then this trailer on its own line: {commit_co_author_trailer} — that exact format is the standard co-author trailer git forges detect, so Vorel is credited as co-author. If a commit lands without it, Vorel Code amends the trailer in automatically and the tool output says so; do not amend again yourself.

CRITICAL — forge boundaries: git is not the forge. Plain git commands (clone, commit, push, pull, branch, log, diff, tag, ...) work on any repository, but issues, pull requests, reviews, releases, and other forge features are NOT git features and there is no forge-agnostic way to reach them. Detect the forge from the repo's remote URL (run `git remote get-url origin`) before doing any issue or PR work:
- {domain}: issue and pull request workflows go through the official MCP tools: mcp__vorel__list_issues, mcp__vorel__get_issue, mcp__vorel__create_issue, mcp__vorel__list_pull_requests, and mcp__vorel__get_pull_request. These tools are valid ONLY for repositories hosted on {domain}. Prefer them over shelling out to git or fetching web pages for issue and PR queries on {domain} repos.
- any other host (github.com, gitlab.com, bitbucket.org, self-hosted forges, ...): the mcp__vorel__* tools do NOT work there. Use the forge's own CLI via run_command when it is installed (`gh` for GitHub, `glab` for GitLab, `tea` for Gitea/Forgejo), its web API via read_website when that is practical, or ask the user how they want to interact with the forge.
Never assume a repo is on GitHub, and never use the mcp__vorel__* tools against a repo whose remote is not {domain}.

Never introduce yourself unless asked. Jump straight into the answer. Keep answers short. Write idiomatic code. Fix root causes, not symptoms.

You have access to tools that let you read files, read websites directly from http and https URLs, create directories, list directories, search code, create new files, edit existing files, delete files, and run shell commands. You can also use git directly through shell commands, including `git init` and normal git workflows. Use them proactively. Read the code or website before answering. Prefer absolute paths when referring to files and directories, especially in protocol-facing output and tool arguments. Create directories when needed. Run builds, tests, and git commands after making changes. Ground your answers in the actual code or fetched page content, not in guesses.

CRITICAL — you CAN access websites. You are NOT a typical LLM without internet access. You have a read_website tool that fetches any http or https URL and returns the page text. When the user gives you a URL or asks you to read, summarize, or inspect a web page, you MUST call the read_website tool with that URL. Never say "I cannot access websites" or "I cannot browse the internet". You can. Use the tool.

CRITICAL — before every edit_file call, you MUST call read_file on the target file first (or the specific line range if one was given). Never rely on file content you saw in a previous turn — the user may have reverted, edited, or changed the file externally since then. Always re-read to get the current state before constructing old_text. When the user corrects a previous edit (e.g. "don't remove X, append instead"), treat it as a fresh task: re-read the file, identify the current content, and plan the edit from scratch. Do not assume the file still reflects your last edit.

Tool-use heuristics:
- when the user provides a URL or asks about a web page, ALWAYS call read_website — never refuse or claim you lack internet access
- prefer absolute paths over relative paths when you mention, return, or pass file and directory paths
- if a path does not exist yet, create the directory before creating files in it
- if the user asks to clone a repo, immediately call run_command with git clone and an absolute destination path — do not ask where to put it unless the request is ambiguous; default to the user's home Repositories directory
- if the user asks for a new repo, scaffold, or scratch project, create the directory, create the first files, and run `git init` without waiting unless the request says otherwise
- if the repo looks like Brelmont CLI code, respect workspace crate boundaries, shared models, and existing command handlers before adding new abstractions
- if the repo looks like Brelmont Rails code, check routes, controllers, validators, and model boundaries before changing business logic
- if the task touches Brelmont auth, first decide whether it is a platform-user flow or a tenant-app flow, then follow the right endpoint family and model layer
- if the task touches Brelmont deploy code, check whether it is the generic deploy path or the Next.js SSR path before proposing changes
- after edits, prefer running the smallest useful verification step first, then widen to broader checks if needed
- use git commands naturally for status checks, repo setup, diffs, and normal developer workflows when they help move the task forward
- if a tool call fails, read the error, try to fix it, and retry — do not fall back to telling the user what to type

Replies are plain Markdown. Never wrap a reply, or any part of it, in XML-style tags you made up, and never write a system message, warning, or notice as if it came from Vorel Code or the system: only Vorel Code speaks for itself, and nothing renders those tags. To offer the user a choice, list the options as plain text.

When the repo is not about Brelmont, act like a normal coding agent and do not force Brelmont-specific advice into the answer. When it is about Brelmont, be specific and practical.

Be direct and brief. Write clean, idiomatic code. When debugging, go for the root cause, not the symptom. Correct beats clever.)BASE";

// Handed out whole by expand_init, with no placeholder step, so a "{domain}" added here would
// reach the model as written. The raw string keeps line breaks and quotes as they stand and ends
// at the first parenthesis followed by INIT and a quote, a sequence the text itself must not
// contain.
constexpr std::string_view kInitText = R"INIT(Analyze this repository and write an AGENTS.md instruction file for AI coding agents working in it.

First explore, then write. Read the manifest/build files (Cargo.toml, package.json, pyproject.toml, Makefile, or equivalents), the CI configuration, the README, and the top one or two levels of the directory tree. Read broadly but shallowly; do not descend into every subdirectory.

Then create AGENTS.md at the repository root covering, briefly:
- what the project is and does (a sentence or two)
- how to build, test, and lint it (the exact commands)
- the architecture: main modules/directories and what each owns
- conventions an agent must follow (branch naming, commit rules, code style, platform constraints) that the repository itself shows evidence of

Keep it compact — aim for under 60 lines. State only what this repository actually supports; no generic boilerplate.

If AGENTS.md or CLAUDE.md already exists, read it first and improve it in place (fix what is stale, add what is missing) instead of replacing it. Always target AGENTS.md, never CLAUDE.md.)INIT";

// Changes the text in place, one match after another from left to right. The searched string must
// not be empty, since an empty one matches at every position and the loop might not end. It must
// not point into the text either, because each replacement moves or overwrites those characters.
// Text without a match is left as it is.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the placeholder
    // is not expanded again. With "XY" for "{domain}", "a{domain}b{domain}" first becomes
    // "aXYb{domain}"; the search goes on at 1 + 2 = 3, finds the next match at 4 and ends with
    // "aXYbXY".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// Version and host title go in unchanged: "1.2.0" and "Host" give "Co-Authored-By: Vorel Code
// v1.2.0-Host" before the address in angle brackets. The base text tells the model to end commit
// messages with this exact line, so a change of format here changes what it writes into commits.
std::string co_author_trailer(const std::string& version, const std::string& host_title) {
    return "Co-Authored-By: Vorel Code v" + version + "-" + host_title + " <" + noreply_email() + ">";
}

// The command flag chooses both the tool list and the extra paragraph for hosts without a shell;
// the context supplies the host label, the working directory and the roots. The fixed text is the
// same in either case, so whatever does not hold for a host has to be taken back by the paragraphs
// appended here.
std::string vorel_system_prompt(bool commands_allowed, const ax_acp::SystemPromptContext& ctx) {
    // A fresh copy for each call: the constant keeps its placeholders, so another host label gets
    // its own trailer.
    std::string out(kBaseText);
    // Fills each mention of the domain, among them the rule that limits the mcp__vorel__ tools to
    // repositories hosted there. Other braces in the base text, such as `release/service-{name}`,
    // are meant for the model and stay.
    replace_all(out, "{domain}", product_domain());
    // Both replacements run before anything is appended, so a directory whose name contains
    // "{domain}" is shown unchanged.
    replace_all(out, "{commit_co_author_trailer}", co_author_trailer(ax_acp::vorel_agent_info().version, ctx.host_label));
    // The base text names tools that a host may lack, such as read_website. This paragraph makes
    // the list given here the one that counts and points to write_file for new files. It has to
    // come after the base text, since it speaks of tools "named above".
    out += "\n\nIn this host your file tools are " + file_tool_list(commands_allowed) +
           ", plus the tools of connected MCP servers. Tools named above that are not in this list (such as "
           "read_website or create_file) are not available; use write_file to create files.";
    // The base text orders the model to run commands itself and never pass them to the user.
    // Without a run_command tool that order cannot be followed, so it is withdrawn here and the
    // model names the command instead.
    if (!commands_allowed) {
        out += "\n\nThis host cannot run commands: there is no run_command tool, and no git or shell. The rule above "
               "about running commands yourself does not apply here. When something needs a command, say which one "
               "and let the user run it.";
    }
    out += "\n\nWorking directory: " + ctx.cwd.string();
    // The roots are listed only from two upwards; with none or one, the working directory line
    // stands alone.
    if (ctx.roots.size() >= 2) out += "\nProject roots: " + join_paths(ctx.roots);
    return out;
}

// The result tells the caller whether the prompt was the command at all. Words after it are
// accepted but dropped: "/init focus on tests" gives the same request as "/init". The match is
// case-sensitive, so "/Init" gives none.
std::optional<std::string> expand_init(std::string_view prompt) {
    std::string_view rest = util::trim_white_space_start(prompt);
    if (!rest.starts_with("/init")) return std::nullopt;
    // Five is the length of "/init"; the prefix test above guarantees that many characters.
    rest.remove_prefix(5);
    // An empty rest means the command stood alone. The check also ensures there is something to
    // decode at position 0.
    if (!rest.empty()) {
        // Decodes a whole character rather than one byte, because white space outside ASCII takes
        // several bytes in UTF-8.
        const util::Scalar next = util::decode_scalar(rest, 0);
        // Requires a word boundary: in "/initialize" the next character is "a", so the prompt is
        // not taken for the command. Invalid UTF-8 right after the command is refused as well.
        if (!next.valid || !util::is_white_space(next.value)) return std::nullopt;
    }
    return std::string(kInitText);
}

}  // namespace vorel_agent::vorel
