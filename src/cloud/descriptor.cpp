/*
 * Decodes the local repository record and prints it, using the name Repository rather than the C++
 * type's name.
 */
#include "cloud/descriptor.h"

#include "cloud/debug_form.h"
#include "util/json_decode.h"

namespace cloud {

util::jdec::Status decode_value(const util::jdec::Value& v, RepositoryDescriptor& out) {
    return util::jdec::decode_fields(v, "struct Repository", out);
}

std::string debug_text(const RepositoryDescriptor& r) { return debug_form("Repository", r); }

}  // namespace cloud
