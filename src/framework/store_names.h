// Which store names the page may use: a plain file name of the application-data
// folder (no separator, no "." or "..", no NUL) that the application lists. Anything
// else is refused with a sentence the page receives.
#pragma once

#include <string>
#include <string_view>

#include "framework/core_plugins.h"
#include "util/expected.h"

namespace framework {

struct PageStoreAccess {
    std::string name;
    bool writable = false;
};

util::Expected<PageStoreAccess, std::string> check_page_store_name(const PageStores& allowed, std::string_view name);

}  // namespace framework
