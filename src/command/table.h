// The command table of one area. Each area declares its commands beside its own code
// in `add_<area>_commands(command::Table&)`; the application collects the areas' tables.
//
// Adding a command is one entry and its body:
//
//   struct RenameArgs {                    // the JSON arguments, decoded in this order
//       std::string id;
//       std::string name;
//   };
//   t.task("workspace_rename", {workspace_state()},
//          {arg("id", &RenameArgs::id), arg("name", &RenameArgs::name)},
//          [](command::Services& s, RenameArgs a) {
//              return workspace::rename_repo(s.state<WorkspaceState>(), a.id, a.name);
//          });
//
// - Mode: t.inline_(...) answers at once, t.sync(...) runs on the serial executor in
//   call order, t.task(...) runs concurrently and replies in completion order.
// - A task body that waits (a dialog, the network, a child process) is a coroutine that
//   returns command::Task<R> and co_awaits (command/task.h); a plain task body runs on
//   the bounded blocking pool, so keep it to short blocking steps. Inside a coroutine,
//   never write a lambda or a braced temporary within a co_await expression: g++ 12
//   destroys it twice. Name it first, then co_await (see workspace_link_folder).
// - The return type sets the failure family: util::Expected<T, CommandError>,
//   util::Expected<T, std::string> (a text), util::Expected<T, E> for the service's
//   error record E, or a plain T for a command that cannot fail. T is encoded by
//   command/encode.h (records through their own `to_json`).
// - A body that throws answers in its family (see `throws_as` for another variant).
// - Fields take any type the strict decoder reads (util/json_decode.h, or a
//   `decode_value` overload beside the type); std::optional<T> is optional.
#pragma once

#include <concepts>
#include <deque>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "command/args.h"
#include "command/encode.h"
#include "command/reply.h"
#include "command/services.h"
#include "command/task.h"

namespace command {

// Inline: answered at once where the call arrives. Sync: the serial executor, in call
// order. Task: concurrently. Main: on the window's thread (quick GTK work only).
enum class Mode { Inline, Sync, Task, Main };

// The contexts a command takes besides its JSON arguments; they name the key of the
// "state not managed" refusal.
enum class Context { App, Workspace, Agents };

struct Need {
    Context context;
    std::type_index type;  // the managed state's type (void for the application)
};
inline Need app_handle() { return {Context::App, typeid(void)}; }
template <class T>
Need state_of(Context context) {
    return {context, typeid(T)};
}

// The arguments of a command that takes none.
struct NoArgs {};

// One JSON argument: its key and how it is read into the body's struct.
template <class A>
struct Field {
    std::string key;
    bool any_json = false;  // takes every JSON value (only a missing key is refused)
    // The refusal text, or nothing once the value is stored in `out`.
    std::function<std::optional<std::string>(const CommandArgs&, A&)> read;
};

namespace detail {
template <class T>
inline constexpr bool is_any_json = std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>;
template <class T>
inline constexpr bool is_any_json<std::optional<T>> = is_any_json<T>;

template <class T>
ArgResult<T> read_value(const CommandArgs& args, std::string_view key) {
    // A count is "usize" in refusals.
    if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>)
        return args.optional_count(key);
    else
        return args.get<T>(key);
}
}  // namespace detail

// The field `key` read into `member`.
template <class A, class T>
Field<A> arg(std::string key, T A::*member) {
    return Field<A>{key, detail::is_any_json<T>,
                    [key, member](const CommandArgs& args, A& out) -> std::optional<std::string> {
                        auto v = detail::read_value<T>(args, key);
                        if (!v) return std::move(v).error();
                        out.*member = std::move(*v);
                        return std::nullopt;
                    }};
}

// A field that is checked and dropped (commands whose subsystem is not built yet).
template <class T, class A = NoArgs>
Field<A> checked(std::string key) {
    return Field<A>{key, detail::is_any_json<T>, [key](const CommandArgs& args, A&) -> std::optional<std::string> {
                        auto v = detail::read_value<T>(args, key);
                        if (!v) return std::move(v).error();
                        return std::nullopt;
                    }};
}

// What running a call gave: the answer, or the failure value (both JSON text).
struct Result {
    bool ok = false;
    std::string json;
    // An answer that is a text: `json` holds the text itself, not yet a JSON string, so
    // a large one can reach the page as it is (command::Reply::ok_text); or the text is
    // in `sealed` and `json` is empty.
    bool text = false;
    std::shared_ptr<const sys::SealedBytes> sealed;
};

struct ArgInfo {
    std::string key;
    bool any_json = false;
};

struct Entry {
    std::string name;
    Mode mode = Mode::Task;
    Family family = Family::None;
    std::vector<Need> needs;
    std::vector<ArgInfo> args;
    // The failure value a throwing body answers, from the exception's text.
    std::function<std::string(const std::string& what)> on_throw;
    // Decodes and runs the call. Exactly one is set: `run` for bodies that answer
    // without waiting, `run_async` for coroutine bodies.
    std::function<Result(Services&, const CommandArgs&)> run;
    std::function<Task<Result>(Services&, std::shared_ptr<const nlohmann::ordered_json>, bool bytes_payload)> run_async;

    // A throwing body answers `make(what)` instead of the family's default; e.g.
    // `.throws_as(CommandError::git)` for a Git operation.
    template <class Make>
    Entry& throws_as(Make make) {
        on_throw = [make](const std::string& what) { return encode(make(what)); };
        return *this;
    }
};

namespace detail {

template <class A, class Body>
auto call_body(const Body& body, Services& s, A&& a) {
    if constexpr (std::is_same_v<A, NoArgs> && std::is_invocable_v<const Body&, Services&>)
        return body(s);
    else
        return body(s, std::move(a));
}

template <class A, class Body>
using body_result_t = decltype(call_body<A>(std::declval<const Body&>(), std::declval<Services&>(), std::declval<A>()));

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<Task<T>> : std::true_type {
    using value_type = T;
};

// The first refusal of the declared fields, in order, or nothing.
template <class A>
std::optional<std::string> decode_fields(const std::vector<Field<A>>& fields, const CommandArgs& args, A& out) {
    for (const auto& f : fields)
        if (auto refusal = f.read(args, out)) return refusal;
    return std::nullopt;
}

// Answers that are texts: a std::string, alone or as the value of an Expected.
template <class R>
struct is_text_answer : std::false_type {};
template <>
struct is_text_answer<std::string> : std::true_type {};
template <class E>
struct is_text_answer<util::Expected<std::string, E>> : std::true_type {};
// Text answers that may be in a memfd already.
template <class R>
struct is_text_answer_record : std::false_type {};
template <class E>
struct is_text_answer_record<util::Expected<TextAnswer, E>> : std::true_type {};

// The result of a body's answer `r`, which it consumes (a text answer is moved, not copied).
template <class R>
Result to_result(R&& r) {
    using Plain = std::remove_cvref_t<R>;
    if (!Outcome<Plain>::ok(r)) return {false, Outcome<Plain>::failure(r)};
    if constexpr (std::is_same_v<Plain, std::string>)
        return {true, std::move(r), true};
    else if constexpr (is_text_answer_record<Plain>::value)
        return {true, std::move(r->text), true, std::move(r->sealed)};
    else if constexpr (is_text_answer<Plain>::value)
        return {true, std::move(*r), true};
    else
        return {true, Outcome<Plain>::answer(r)};
}

CommandArgs make_args(const std::string& name, const nlohmann::ordered_json* payload, bool bytes_payload);

// The coroutine of a waiting body; its parameters live in its own frame.
template <class A, class Body>
Task<Result> run_coroutine(std::shared_ptr<const std::vector<Field<A>>> fields, std::shared_ptr<const Body> body,
                           std::string name, Services& s, std::shared_ptr<const nlohmann::ordered_json> payload,
                           bool bytes_payload) {
    A a{};
    {
        CommandArgs args = make_args(name, payload.get(), bytes_payload);
        if (auto refusal = decode_fields(*fields, args, a)) co_return Result{false, util::json_string(*refusal)};
    }
    auto op = call_body<A>(*body, s, std::move(a));
    auto r = co_await std::move(op);
    co_return to_result(std::move(r));
}

}  // namespace detail

class Table {
public:
    // `name` answered at once by the dispatcher.
    template <class A = NoArgs, class Body>
    Entry& inline_(std::string name, std::vector<Need> needs, std::initializer_list<Field<A>> fields, Body body) {
        return add<A>(std::move(name), Mode::Inline, std::move(needs), fields, std::move(body));
    }
    template <class Body>
    Entry& inline_(std::string name, std::vector<Need> needs, Body body) {
        return inline_<NoArgs>(std::move(name), std::move(needs), {}, std::move(body));
    }
    // `name` run on the serial executor, one after another in call order.
    template <class A = NoArgs, class Body>
    Entry& sync(std::string name, std::vector<Need> needs, std::initializer_list<Field<A>> fields, Body body) {
        return add<A>(std::move(name), Mode::Sync, std::move(needs), fields, std::move(body));
    }
    template <class Body>
    Entry& sync(std::string name, std::vector<Need> needs, Body body) {
        return sync<NoArgs>(std::move(name), std::move(needs), {}, std::move(body));
    }
    // `name` run as a task: a coroutine body on the runtime, a plain one on the blocking pool.
    template <class A = NoArgs, class Body>
    Entry& task(std::string name, std::vector<Need> needs, std::initializer_list<Field<A>> fields, Body body) {
        return add<A>(std::move(name), Mode::Task, std::move(needs), fields, std::move(body));
    }
    template <class Body>
    Entry& task(std::string name, std::vector<Need> needs, Body body) {
        return task<NoArgs>(std::move(name), std::move(needs), {}, std::move(body));
    }

    // `name` run on the window's thread; for quick GTK calls that cannot wait.
    template <class A = NoArgs, class Body>
    Entry& on_main(std::string name, std::vector<Need> needs, std::initializer_list<Field<A>> fields, Body body) {
        return add<A>(std::move(name), Mode::Main, std::move(needs), fields, std::move(body));
    }
    template <class Body>
    Entry& on_main(std::string name, std::vector<Need> needs, Body body) {
        return on_main<NoArgs>(std::move(name), std::move(needs), {}, std::move(body));
    }

    // A command whose subsystem is not in this build: its arguments are still checked
    // (so every refusal text holds), then it answers that it is not available, in its
    // family's form.
    template <class A = NoArgs>
    Entry& not_built(std::string name, Mode mode, Family family, std::vector<Need> needs,
                     std::initializer_list<Field<A>> fields = {}) {
        std::string sentence = "The command " + name + " is not available in this build of Vorel yet.";
        auto& e = add<A>(std::move(name), mode, std::move(needs), std::vector<Field<A>>(fields),
                         [answer = failure_in_family(family, sentence)](Services&, A) {
                             return util::Expected<std::nullptr_t, JsonText>(util::unexpected(JsonText{answer}));
                         });
        e.family = family;
        return e;
    }

    const Entry* find(std::string_view name) const;
    // Entries never move once added: calls in flight keep referring to theirs.
    const std::deque<Entry>& entries() const { return entries_; }

    // Appends every entry of `other` (the application gathers the areas' tables).
    void merge(Table&& other);

private:
    template <class A, class Body>
    Entry& add(std::string name, Mode mode, std::vector<Need> needs, std::vector<Field<A>> fields, Body body) {
        Entry e;
        e.name = std::move(name);
        e.mode = mode;
        e.needs = std::move(needs);
        for (const auto& f : fields) e.args.push_back({f.key, f.any_json});
        using R = detail::body_result_t<A, Body>;
        auto shared_fields = std::make_shared<const std::vector<Field<A>>>(std::move(fields));
        if constexpr (detail::is_task<R>::value) {
            using Inner = typename detail::is_task<R>::value_type;
            e.family = Outcome<Inner>::family;
            auto shared_body = std::make_shared<const Body>(std::move(body));
            e.run_async = [shared_fields, shared_body, name = e.name](
                              Services& s, std::shared_ptr<const nlohmann::ordered_json> payload, bool bytes) {
                return detail::run_coroutine<A, Body>(shared_fields, shared_body, name, s, std::move(payload), bytes);
            };
        } else {
            e.family = Outcome<R>::family;
            e.run = [shared_fields, body = std::move(body)](Services& s, const CommandArgs& args) -> Result {
                A a{};
                if (auto refusal = detail::decode_fields(*shared_fields, args, a))
                    return {false, util::json_string(*refusal)};
                return detail::to_result(detail::call_body<A>(body, s, std::move(a)));
            };
        }
        entries_.push_back(std::move(e));
        return entries_.back();
    }

    std::deque<Entry> entries_;
};

}  // namespace command
