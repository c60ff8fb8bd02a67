// The project file and the cloud records from outside text: nothing crashes or hangs,
// and a project or front-end app that reads writes a form that reads back to the same
// text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/config.h"
#include "cloud/deployment.h"
#include "cloud/frontend_app.h"
#include "cloud/project.h"
#include "util/json_decode.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
    auto first = util::jdec::decode_text<T>(text);
    if (!first) return;
    const std::string written = util::jenc::to_text(*first);
    auto again = util::jdec::decode_text<T>(written);
    if (!again || util::jenc::to_text(*again) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto config = cloud::parse_project_config(text)) {
        const std::string written = util::jenc::to_text(config->project);
        auto again = util::jdec::decode_text<cloud::Project>(written);
        if (!again || util::jenc::to_text(*again) != written) __builtin_trap();
    }
    round_trip<cloud::Project>(text);
    // A deployment is answered in another date form than the cloud's: read only.
    if (auto d = util::jdec::decode_text<std::vector<cloud::Deployment>>(text)) (void)util::jenc::to_text(*d);
    round_trip<cloud::FrontendApp>(text);
    return 0;
}
