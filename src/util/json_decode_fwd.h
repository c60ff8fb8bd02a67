// Names of the strict decoder for headers that only declare decoders: a record's
// `decode_value(const util::jdec::Value&, T&)` overload, a reader answering a Result.
// The types are defined in util/json_value.h and util/json_document.h, the decoders in
// util/json_decode.h.
#pragma once

#include "util/expected.h"

namespace util::jdec {

struct DecodeError;
class Value;
class Document;

template <class T>
using Result = util::Expected<T, DecodeError>;
using Status = util::Expected<void, DecodeError>;

}  // namespace util::jdec
