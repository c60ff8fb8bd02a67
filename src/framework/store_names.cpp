/*
 * Checks a store name given by the page and answers with its list entry: the name's form is tested
 * first, then it must be in the allowed list.
 */
#include "framework/store_names.h"

#include <fmt/format.h>

#include "util/json_text.h"

namespace framework {

util::Expected<PageStoreAccess, std::string> check_page_store_name(const PageStores& allowed, std::string_view name) {
    if (name.empty()) return util::unexpected(std::string("store path must not be empty"));
    const bool plain = name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
                       name != "." && name != "..";
    if (!plain)
        return util::unexpected(fmt::format(
            "store path {} is not a file name in the application-data folder", util::json_string(name)));
    auto it = allowed.find(name);
    if (it == allowed.end())
        return util::unexpected(fmt::format("the page has no access to the store {}", util::json_string(name)));
    // The result holds its own copy of the name, so it outlives the view passed in.
    return PageStoreAccess{it->first, it->second};
}

}  // namespace framework
