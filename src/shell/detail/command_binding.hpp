/*
 * Turns a call's arguments into a typed C++ call and the body's result into an answer. The body's
 * signature is read at compile time; the shapes derived from it are there to be compared with the
 * table row, and the same types later decide how each value is taken from the Invocation. The
 * values are gathered in a tuple before the body is applied to them, either directly or inside a
 * task. Parameters and row entries are paired by position, not by name.
 */
#pragma once
// How a typed command body is bound to its table row: the C++ parameter
// types say how each parameter is taken, the row says its name and where it
// stands. Used by Dispatcher::add; nothing here is for direct use.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "ipc/call.hpp"
#include "shell/command_decl.hpp"
#include "shell/dispatch_texts.hpp"
#include "util/error.hpp"
#include "util/json/args.hpp"
#include "util/json/record.hpp"

namespace velquor::shell::detail {

// Everything one call's parameters are taken from.
struct Invocation {
    // A view only: its text must still exist when the lazy task of run_async starts and takes its
    // parameters.
    std::string_view command;
    ipc::CallArgs args;
    AppHandle app;
};

// ------------------------------------------------------------ type facts

template <class T>
struct is_shared_ptr : std::false_type {};
// The type facts match bare types, so parameters are decayed first; const std::shared_ptr<T>&
// would not match here.
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<runtime::Task<T>> : std::true_type {
    using value_type = T;
};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
    using element = T;
};

template <class T>
struct is_string_map : std::false_type {};
// Only the default comparator and allocator match: std::map<std::string, T, std::less<>> is not
// seen as a string map.
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {
    using element = T;
};
template <class T>
struct is_string_map<std::unordered_map<std::string, T>> : std::true_type {
    using element = T;
};

// Depends on a template parameter, so the static_assert in arg_kind fires only when its branch is
// instantiated.
template <class>
inline constexpr bool always_false = false;

// The argument kind a C++ parameter type is decoded as.
template <class T>
constexpr ArgKind arg_kind() {
    // Types are compared exactly, without conversions: std::int64_t gives Signed, while a narrower
    // integer falls through to the later tests.
    if constexpr (std::is_same_v<T, std::string>) return ArgKind::Text;
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) return ArgKind::OptionalText;
    else if constexpr (std::is_same_v<T, std::int64_t>) return ArgKind::Signed;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return ArgKind::Unsigned;
    else if constexpr (std::is_same_v<T, std::optional<bool>>) return ArgKind::OptionalFlag;
    else if constexpr (std::is_same_v<T, json::Value>) return ArgKind::Json;
    else if constexpr (is_vector<T>::value) return ArgKind::List;
    else if constexpr (is_string_map<T>::value) return ArgKind::Map;
    else if constexpr (json::DescribedRecord<T>) return ArgKind::Record;
    else static_assert(always_false<T>, "no argument kind for this parameter type");
}

// ------------------------------------------------------------ signatures

template <class... A>
struct TypeList {};

// A lambda or function object is reduced to its call operator, then to a plain function pointer
// form. A const lambda taking (std::string, AppHandle) and returning bool ends with result bool
// and args TypeList<std::string, AppHandle>. A generic lambda or an overloaded call operator has
// no single address and does not compile.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using result = R;
    using args = TypeList<A...>;
};
// noexcept is part of a function's type, so these forms need specialisations of their own.
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};

// ------------------------------------------------------------ checking a row

// What a parameter type expects of its row; compared when a body is added.
struct ParamShape {
    ParamSource source;
    ArgKind kind = ArgKind::Json;
    ArgKind element = ArgKind::Text;
    std::string_view record;
    // void means that the parameter is not a managed state.
    std::type_index state = typeid(void);
};

template <class T>
ParamShape param_shape() {
    if constexpr (is_shared_ptr<T>::value) {
        // The state is keyed by the pointed-to type. typeid ignores a top-level const, so
        // std::shared_ptr<const X> and std::shared_ptr<X> name the same state.
        return {ParamSource::State, ArgKind::Json, ArgKind::Text, {}, typeid(typename T::element_type)};
    } else if constexpr (std::is_same_v<T, AppHandle>) {
        return {ParamSource::AppHandle};
    } else {
        ParamShape s{ParamSource::Argument, arg_kind<T>()};
        // One level only is recorded: std::vector<std::vector<std::string>> gives kind List and
        // element List, and the inner Text is not kept.
        if constexpr (is_vector<T>::value) s.element = arg_kind<typename is_vector<T>::element>();
        if constexpr (is_string_map<T>::value) s.element = arg_kind<typename is_string_map<T>::element>();
        if constexpr (json::DescribedRecord<T>) s.record = json::Codec<T>::desc.name;
        return s;
    }
}

template <class... A>
std::vector<ParamShape> param_shapes(TypeList<A...>) {
    // Decaying makes a parameter written as const std::string& count as std::string.
    return {param_shape<std::decay_t<A>>()...};
}

// ------------------------------------------------------------ taking parameters

inline json::Object* argument_object(ipc::CallArgs& args) {
    // Gives null for a raw payload and for JSON that is not an object. The pointer refers into
    // args, so it is usable only while args stays alive and unchanged.
    auto* v = std::get_if<json::Value>(&args);
    return v && v->is_object() ? &v->as_object() : nullptr;
}

template <class T>
T take_param(Invocation& inv, const ParamDecl& decl) {
    if constexpr (is_shared_ptr<T>::value) {
        // Looked up on each call, not when the body is added, so a state registered in between is
        // found.
        auto found = inv.app.states().find(typeid(typename T::element_type));
        if (!found) throw Error(state_not_managed_text(decl.name, inv.command));
        // The cast is unchecked and relies on the table keeping each value under its exact type.
        return std::static_pointer_cast<typename T::element_type>(std::move(found));
    } else if constexpr (std::is_same_v<T, AppHandle>) {
        return inv.app;
    } else {
        // Raw bytes are refused only once a front-end argument is wanted; a body that takes just
        // states and the handle can still run with them.
        if (std::holds_alternative<ipc::RawPayload>(inv.args))
            throw Error(json::invalid_args(decl.name, inv.command, json::bytes_payload(inv.command, decl.name)));
        return json::read_arg<T>(argument_object(inv.args), inv.command, decl.name);
    }
}

// In parameter order; the first failure throws and the rest are not taken
// (a braced list is evaluated left to right).
template <class... A, std::size_t... I>
std::tuple<std::decay_t<A>...> take_params(Invocation& inv, std::span<const ParamDecl> decls, TypeList<A...>,
                                           std::index_sequence<I...>) {
    (void)decls;
    (void)inv;
    return std::tuple<std::decay_t<A>...>{take_param<std::decay_t<A>>(inv, decls[I])...};
}

template <class... A>
auto take_all(Invocation& inv, std::span<const ParamDecl> decls, TypeList<A...> list) {
    return take_params(inv, decls, list, std::index_sequence_for<A...>{});
}

// ------------------------------------------------------------ answers

template <class R>
ipc::Answer encode_answer(const R& value) {
    if constexpr (std::is_same_v<R, ipc::ByteBody>) return ipc::Answer::bytes(value.bytes);
    else if constexpr (std::is_same_v<R, ipc::JsonText>) return ipc::Answer::json(value.text);
    else return ipc::Answer::json(json::write_text(value));
}

// JSON already written is moved into the answer, not copied: a large
// answer is built once.
inline ipc::Answer encode_answer(ipc::JsonText&& value) { return ipc::Answer::json(std::move(value.text)); }

// A body that returns nothing is answered with JSON null, not with an empty text.
inline ipc::Answer null_answer() { return ipc::Answer::json("null"); }

// ------------------------------------------------------------ running bodies

template <class F>
ipc::Answer run_sync(F& body, Invocation& inv, std::span<const ParamDecl> decls) {
    using S = Signature<F>;
    // All parameters are taken before the body starts, so one that fails throws here without the
    // body having run.
    auto values = take_all(inv, decls, typename S::args{});
    if constexpr (std::is_void_v<typename S::result>) {
        // Moving the tuple passes each value as an rvalue: the body may take it by value or const
        // reference, but a non-const lvalue reference does not compile.
        std::apply(body, std::move(values));
        return null_answer();
    } else {
        // A result returned by value is a temporary here, so a JsonText picks the rvalue overload
        // and its text is moved.
        return encode_answer(std::apply(body, std::move(values)));
    }
}

// The parameters live in this frame while the body's task runs, so a body
// may take them by reference.
template <class F>
runtime::Task<ipc::Answer> run_async(F body, Invocation inv, std::span<const ParamDecl> decls) {
    using S = Signature<F>;
    using R = typename S::result;
    // Decided at compile time by the return type: only a body that itself returns a Task is
    // awaited.
    if constexpr (is_task<R>::value) {
        auto values = take_all(inv, decls, typename S::args{});
        if constexpr (std::is_void_v<typename is_task<R>::value_type>) {
            // The body is held by value in this frame, so the captures of a coroutine lambda also
            // last until its task has ended.
            co_await std::apply(body, std::move(values));
            co_return null_answer();
        } else {
            auto result = co_await std::apply(body, std::move(values));
            co_return encode_answer(result);
        }
    } else {
        // A plain function runs to its end in one step, occupying the thread that resumed this
        // task; what it throws leaves through the task.
        co_return run_sync(body, inv, decls);
    }
}

}  // namespace velquor::shell::detail
