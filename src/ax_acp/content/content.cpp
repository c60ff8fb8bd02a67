/*
 * Turns the blocks of a prompt into text or model content, and reads the local files that its
 * links name. inline_resource_links swaps readable text links for embedded resources, asking the
 * client for the file when it offers that and reading the disk otherwise. The two renderers,
 * prompt_plain_text and prompt_blocks_to_content, share the helpers for links and resources, so
 * both word them alike. A link that cannot be inlined passes through unchanged and is rendered as
 * a short reference, so a failed read does not fail the prompt.
 */
#include "ax_acp/content/content.h"
#include "util/percent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "runtime/blocking.h"
#include "log/log.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kLog = "ax_acp::content";

// A missing key, a value that is not a string and a non-object all give an empty string;
// opt_str_member keeps these cases apart from a string that is present but empty.
std::string str_member(const json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::optional<std::string> opt_str_member(const json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> parse_u64_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With v =
        // 1844674407370955161 the digit 5 still fits and gives UINT64_MAX, while 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Lines count from 1 and both ends are included: "L5" gives 5 to 5, "L5:9" and "L5-L9" give 5 to
// 9. "L0", "L9-5" and "L5-" give nothing.
std::optional<LineRange> parse_line_fragment(std::string_view frag) {
    if (frag.empty() || frag.front() != 'L') return std::nullopt;
    std::string_view rest = frag.substr(1);
    std::string_view a = rest, b = rest;
    if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
        a = rest.substr(0, colon);
        b = rest.substr(colon + 1);
    } else if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        a = rest.substr(0, dash);
        b = rest.substr(dash + 1);
    }
    if (b.starts_with('L')) b.remove_prefix(1);
    auto first = parse_u64_digits(a), last = parse_u64_digits(b);
    if (!first || !last || *first < 1 || *last < *first) return std::nullopt;
    return LineRange{*first, *last};
}

}  // namespace

std::optional<FileReference> parse_file_uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    std::optional<std::string_view> fragment;
    // The fragment is cut before the query, so a '?' after the '#' belongs to the fragment. Both
    // cuts come before decoding, so an encoded %23 or %3F stays part of the path.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
    if (rest.empty()) return std::nullopt;
    std::string_view encoded;
    if (rest.front() == '/') {
        encoded = rest;
    } else if (rest.starts_with("localhost")) {
        // Whatever follows the host must start with '/' once decoded; "localhostx/a" leaves "x/a"
        // and is refused below.
        encoded = rest.substr(9);
    } else {
        return std::nullopt;
    }
    std::string decoded = util::percent_decoded(encoded);
    if (!util::is_valid_utf8(decoded)) return std::nullopt;
    if (decoded.empty() || decoded.front() != '/') return std::nullopt;
    FileReference ref{std::move(decoded), std::nullopt};
    // A fragment that is not a line range leaves `lines` empty, which means the whole file and
    // does not reject the URI.
    if (fragment) ref.lines = parse_line_fragment(*fragment);
    return ref;
}

// An audio MIME type decides at once; any other type, or none, still leaves the decision to the
// file extension, so "a.MP3" sent as "text/plain" counts as audio.
bool is_audio_file(std::string_view path, const std::optional<std::string>& mime) {
    if (mime && mime->size() >= 6 && mime->starts_with("audio/")) return true;
    std::string_view name = path;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (name.empty() || name == "..") return false;
    size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".mp3" is not audio.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext(name.substr(dot + 1));
    if (ext.empty()) return false;
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 16> kAudio = {"wav",  "mp3",  "m4a",  "aac",  "mp4",  "ogg",
                                                                "oga",  "aif",  "caf",  "mkv",  "wave", "flac",
                                                                "opus", "aiff", "aifc", "webm"};
    for (auto e : kAudio) {
        if (ext == e) return true;
    }
    return false;
}

std::string select_lines(std::string_view text, std::uint64_t first, std::uint64_t last) {
    std::string out;
    std::uint64_t line = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        ++line;
        if (line > last) break;
        if (line >= first) out.append(text.substr(start, end - start));
        start = end;
    }
    return out;
}

std::string resource_link_text(const json& link, const AudioPlaceholders& ph) {
    const std::string uri = str_member(link, "uri");
    if (auto ref = parse_file_uri(uri); ref && is_audio_file(ref->path, opt_str_member(link, "mimeType"))) {
        return ph.referenced(ref->path);
    }
    return fmt::format("[Referenced: {}]", uri);
}

namespace {

// Text wins over the binary note even when it is empty. Without a resource object there is no
// result, and both renderers then skip the block.
std::optional<std::string> resource_text(const json& block) {
    auto it = block.find("resource");
    if (it == block.end() || !it->is_object()) return std::nullopt;
    const json& r = *it;
    const std::string uri = str_member(r, "uri");
    if (auto text = opt_str_member(r, "text")) return fmt::format("<file uri=\"{}\">\n{}\n</file>", uri, *text);
    auto mime = opt_str_member(r, "mimeType");
    return fmt::format("[Attached binary resource: {} ({})]", uri, mime ? *mime : std::string("unknown type"));
}

}  // namespace

std::string prompt_plain_text(const std::vector<json>& blocks, const AudioPlaceholders& ph) {
    std::string out;
    // Tracks whether a block was added, since testing `out` for emptiness would lose the separator
    // after an empty first block.
    bool any = false;
    auto add = [&](const std::string& t) {
        if (any) out += "\n\n";
        out += t;
        any = true;
    };
    // Image and audio blocks add nothing to the plain text.
    for (const json& b : blocks) {
        const std::string type = str_member(b, "type");
        if (type == "text") {
            add(str_member(b, "text"));
        } else if (type == "resource_link") {
            add(resource_link_text(b, ph));
        } else if (type == "resource") {
            if (auto t = resource_text(b)) add(*t);
        }
    }
    return out;
}

json text_content_part(std::string text) {
    json part;
    part["type"] = "text";
    part["text"] = std::move(text);
    return part;
}

// The replacement stands in for the first text block only, and later ones keep their own text; a
// prompt without a text block does not use it. `saved_audio` must follow the order of the audio
// blocks.
json prompt_blocks_to_content(const std::vector<json>& blocks, const std::vector<std::string>& saved_audio,
                              const std::optional<std::string>& replacement, const AudioPlaceholders& ph) {
    std::vector<json> parts;
    bool any_image = false, replaced = false;
    size_t audio_index = 0;
    for (const json& b : blocks) {
        const std::string type = str_member(b, "type");
        if (type == "text") {
            if (replacement && !replaced) {
                parts.push_back(text_content_part(*replacement));
                replaced = true;
            } else {
                parts.push_back(text_content_part(str_member(b, "text")));
                replaced = true;
            }
        } else if (type == "image") {
            json image_url;
            image_url["url"] = fmt::format("data:{};base64,{}", str_member(b, "mimeType"), str_member(b, "data"));
            json part;
            part["type"] = "image_url";
            part["image_url"] = std::move(image_url);
            parts.push_back(std::move(part));
            any_image = true;
        } else if (type == "audio") {
            if (audio_index < saved_audio.size()) {
                parts.push_back(text_content_part(ph.attached(str_member(b, "mimeType"), saved_audio[audio_index])));
            } else {
                parts.push_back(text_content_part("[Attached audio could not be saved]"));
            }
            // Advances for unsaved audio as well, so the index stays the count of audio blocks
            // seen.
            ++audio_index;
        } else if (type == "resource_link") {
            parts.push_back(text_content_part(resource_link_text(b, ph)));
        } else if (type == "resource") {
            if (auto t = resource_text(b)) parts.push_back(text_content_part(*t));
        }
    }
    // An array is needed only when there is an image. Otherwise each part is a text part, so
    // reading "text" below cannot miss, and the result is one string.
    if (any_image) {
        json arr = json::array();
        for (auto& p : parts) arr.push_back(std::move(p));
        return arr;
    }
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += "\n\n";
        joined += parts[i]["text"].get<std::string>();
    }
    return json(joined);
}

Result<LocalRead> read_linked_file(const std::string& path, std::optional<LineRange> lines) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is then
    // checked on the descriptor, not the path, so the file checked is the file read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(util::os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(util::os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(util::os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");

    LocalRead out;
    std::uint64_t line_no = 1;   // number of the line being assembled
    std::string carry;           // an unfinished UTF-8 sequence at a read's end
    char buf[65536];
    auto selected = [&](std::uint64_t n) { return !lines || (n >= lines->first && n <= lines->last); };
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(util::os_error_text(errno));
        }
        if (n == 0) break;
        std::string data = carry + std::string(buf, static_cast<size_t>(n));
        // Hold back a multi-byte sequence that the next read completes.
        size_t cut = data.size();
        // Walks back over at most three continuation bytes to the last lead byte. If a read ends
        // in E2 82, the lead E2 needs 3 bytes but only 2 are there, so both are held in `carry`
        // until the next read brings the third.
        for (size_t back = 1; back <= 3 && back <= data.size(); ++back) {
            unsigned char c = static_cast<unsigned char>(data[data.size() - back]);
            if ((c & 0xC0) == 0x80) continue;
            size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (need > back) cut = data.size() - back;
            break;
        }
        carry = data.substr(cut);
        data.resize(cut);
        // Checks unselected lines too, and reading goes on past the range, so bad bytes outside
        // the range also fail the read.
        if (!util::is_valid_utf8(data)) return fail("stream did not contain valid UTF-8");
        size_t start = 0;
        while (start < data.size()) {
            size_t nl = data.find('\n', start);
            size_t end = nl == std::string::npos ? data.size() : nl + 1;
            // A line may span several reads; its number moves on only at a newline, so each piece
            // gets the same decision.
            if (selected(line_no)) {
                out.text.append(data, start, end - start);
                // Only selected text counts, so a short range of a huge file still fits. Checking
                // after each piece keeps memory near the limit plus one read.
                if (out.text.size() > kInlineLimit) {
                    out.text.clear();
                    out.too_large = true;
                    return out;
                }
            }
            if (nl != std::string::npos) ++line_no;
            start = end;
        }
    }
    // Bytes still held at the end of the file are a sequence cut short.
    if (!carry.empty()) return fail("stream did not contain valid UTF-8");
    return out;
}

// Keeps the number and order of the blocks. The parameters are taken by value because the
// coroutine uses them after it has been suspended.
asio::awaitable<std::vector<json>> inline_resource_links(std::vector<json> blocks, json caps,
                                                         std::shared_ptr<ClientConnection> connection,
                                                         std::string session_id) {
    // Stays false unless the client sent a boolean true, and the file is then read locally.
    bool client_reads = false;
    if (caps.is_object()) {
        if (auto fs = caps.find("fs"); fs != caps.end() && fs->is_object()) {
            if (auto r = fs->find("readTextFile"); r != fs->end() && r->is_boolean()) client_reads = r->get<bool>();
        }
    }
    std::vector<json> out;
    out.reserve(blocks.size());
    for (json& b : blocks) {
        if (str_member(b, "type") != "resource_link") {
            out.push_back(std::move(b));
            continue;
        }
        const std::string uri = str_member(b, "uri");
        auto mime = opt_str_member(b, "mimeType");
        auto ref = parse_file_uri(uri);
        if (!ref || is_audio_file(ref->path, mime)) {
            out.push_back(std::move(b));
            continue;
        }
        std::string text;
        bool too_large = false;
        if (client_reads && connection) {
            json params;
            params["sessionId"] = session_id;
            params["path"] = ref->path;
            auto answer = co_await connection->request("fs/read_text_file", params);
            if (!answer) {
                vlog::debug(kLog, "could not read {}: {}", uri, answer.error().chain_text());
                out.push_back(std::move(b));
                continue;
            }
            text = str_member(*answer, "content");
            // The request carries no range, so the lines are picked from the whole answer, and the
            // size limit applies to what is left.
            if (ref->lines) text = select_lines(text, ref->lines->first, ref->lines->last);
            too_large = text.size() > kInlineLimit;
        } else {
            // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
            auto reader = [path = ref->path, lines = ref->lines] { return read_linked_file(path, lines); };
            auto read = co_await runtime::blocking(std::move(reader));
            if (!read) {
                vlog::debug(kLog, "could not read {}: {}", uri, read.error().chain_text());
                out.push_back(std::move(b));
                continue;
            }
            text = std::move(read->text);
            too_large = read->too_large;
        }
        // Empty text with a range means no line matched, so the link is kept; an empty file linked
        // without a range is inlined as empty. `too_large` is tested first because the local read
        // clears its text in that case.
        if (!too_large && ref->lines && text.empty()) {
            vlog::debug(kLog, "{} selects no lines", uri);
            out.push_back(std::move(b));
            continue;
        }
        if (too_large) {
            vlog::debug(kLog, "{} too large to inline", uri);
            out.push_back(std::move(b));
            continue;
        }
        json resource;
        // The URI keeps its fragment, which still tells which lines the text holds.
        resource["uri"] = uri;
        resource["text"] = std::move(text);
        if (mime) resource["mimeType"] = *mime;
        json embedded;
        embedded["type"] = "resource";
        embedded["resource"] = std::move(resource);
        out.push_back(std::move(embedded));
    }
    co_return out;
}

}  // namespace ax_acp
