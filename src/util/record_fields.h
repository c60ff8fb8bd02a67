// How a record states its fields once for both directions of JSON: a function
// `void visit_fields(R& record, F&& f)` in the record's own namespace calls
// `f("name", record.member)` for each field in order, or `f("name", record.member,
// util::jdec::keep_when_absent)` for a field that may be missing. The strict decoder
// (`decode_fields`, util/json_decode.h) reads a record from that list and the JSON
// writer (util/json_encode.h) writes it from the same list.
//
// `VOREL_RECORD_FIELDS(Record, a, b, c)` writes that function from the member names.
// A record whose fields are not all plain gives their modes in a function
// `util::jdec::FieldMode field_mode(const Record&, std::string_view name)` beside it.
#pragma once

#include <string_view>

namespace util::jdec {

struct KeepWhenAbsent {};
inline constexpr KeepWhenAbsent keep_when_absent{};
// Keeps its value when missing, and is left out of the written object when empty.
struct KeepOmitWhenEmpty {};
inline constexpr KeepOmitWhenEmpty keep_omit_when_empty{};

enum class FieldMode {
    Plain,             // required, or empty when a std::optional is missing
    Keep,              // keeps the record's own default when missing
    KeepOmitWhenEmpty  // as Keep; written only when it holds a value
};

template <class R>
constexpr FieldMode field_mode(const R&, std::string_view) {
    return FieldMode::Plain;
}

// One field of a generated list, handed on in its mode.
template <class F, class R, class T>
void visit_field(F& f, std::string_view name, T& member, const R& record) {
    switch (field_mode(record, name)) {
        case FieldMode::Plain: f(name, member); break;
        case FieldMode::Keep: f(name, member, keep_when_absent); break;
        case FieldMode::KeepOmitWhenEmpty: f(name, member, keep_omit_when_empty); break;
    }
}

}  // namespace util::jdec

#define VOREL_PP_PARENS ()
#define VOREL_PP_EXPAND(...) VOREL_PP_EXPAND3(VOREL_PP_EXPAND3(VOREL_PP_EXPAND3(VOREL_PP_EXPAND3(__VA_ARGS__))))
#define VOREL_PP_EXPAND3(...) VOREL_PP_EXPAND2(VOREL_PP_EXPAND2(VOREL_PP_EXPAND2(VOREL_PP_EXPAND2(__VA_ARGS__))))
#define VOREL_PP_EXPAND2(...) VOREL_PP_EXPAND1(VOREL_PP_EXPAND1(VOREL_PP_EXPAND1(VOREL_PP_EXPAND1(__VA_ARGS__))))
#define VOREL_PP_EXPAND1(...) __VA_ARGS__
#define VOREL_PP_FOR_EACH(macro, ...) __VA_OPT__(VOREL_PP_EXPAND(VOREL_PP_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define VOREL_PP_FOR_EACH_STEP(macro, first, ...) \
    macro(first) __VA_OPT__(VOREL_PP_FOR_EACH_AGAIN VOREL_PP_PARENS(macro, __VA_ARGS__))
#define VOREL_PP_FOR_EACH_AGAIN() VOREL_PP_FOR_EACH_STEP

#define VOREL_RECORD_FIELD_(name) ::util::jdec::visit_field(f, #name, r.name, r);
#define VOREL_RECORD_FIELDS(Record, ...)                                 \
    template <class F>                                                   \
    void visit_fields(Record& r, F&& f) {                                \
        VOREL_PP_FOR_EACH(VOREL_RECORD_FIELD_, __VA_ARGS__)              \
    }
