/*
 * Takes the page's calls from WebKit, has them run, and answers each through the reply object it
 * came with. on_message holds that reply, parses the text and hands the command with a responder
 * to the plug-in host or the dispatcher. The responder may be called on any thread: it posts the
 * answer to the main thread, where PendingReply::send writes it. A failed command is an ordinary
 * answer with an `err` member, so the page's script, not WebKit, rejects the promise.
 */
#include "shell/gtk/command_channel.hpp"

#include <memory>
#include <utility>

#include "shell/dispatch_texts.hpp"
#include "shell/gtk/channel_scripts.hpp"
#include "shell/gtk/main_thread.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::shell::gtk {
namespace {

// One pending call: WebKit's reply object and the script context its answer
// is made in. Released on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    // Pasted into the answer without quoting, so it must be JSON already: 7 stays 7, and a string
    // keeps its quotes. It is "null" until the call has been parsed.
    std::string id;  // the call's id as JSON text
    std::shared_ptr<std::function<void()>> on_first_answer;

    // Gives back the two references hold() took, which keep the reply and its context usable after
    // on_message has returned.
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }

    // The body of a Json or Error answer goes in as it stands and so must be JSON text; only Bytes
    // is encoded here. Call 7 answered with the bytes "abc" gives {"id":7,"bytes":"YWJj"}.
    void send(const ipc::Answer& answer) {
        std::string text = "{\"id\":" + id;
        switch (answer.kind) {
            case ipc::Answer::Kind::Json: text += ",\"ok\":" + answer.body; break;
            case ipc::Answer::Kind::Error: text += ",\"err\":" + answer.body; break;
            case ipc::Answer::Kind::Bytes: {
                text += ",\"bytes\":\"";
                text += base64_encode(std::string_view(answer.body));
                text += '"';
                break;
            }
        }
        text += '}';
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        // The channel's pending replies share this one function. It is emptied before it runs, so
        // later answers, or one sent from inside it, find nothing to call; send stays on the main
        // thread, so no lock is needed.
        if (on_first_answer && *on_first_answer) std::exchange(*on_first_answer, {})();
    }
};

// The last copy of a responder may die on a worker thread; the reply is
// still released on the main thread.
std::shared_ptr<PendingReply> hold(WebKitScriptMessageReply* reply, JSCValue* value, const CommandChannel& channel) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), "null",
                                     channel.on_first_answer};
    // The deleter captures the bare pointer, as the last shared one is already gone when it runs.
    return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) { post_to_main([p] { delete p; }); });
}

// Copies of the responder share one PendingReply, and the posted work holds it too, so it lives
// until the answer is out. Called on the main thread, the responder sends before it returns.
ipc::Responder responder_for(std::shared_ptr<PendingReply> pending) {
    return [pending](ipc::Answer answer) {
        post_to_main([pending, answer = std::move(answer)] { pending->send(answer); });
    };
}

struct ParsedCall {
    std::string id = "null";
    std::string cmd;
    ipc::CallArgs args;
};

ParsedCall parse_call(const std::string& text) {
    json::Value v = json::parse(text);
    ParsedCall call;
    if (const json::Value* id = v.find("id")) call.id = json::write(*id);
    const json::Value* cmd = v.find("cmd");
    if (!cmd || !cmd->is_string()) throw Error("a call needs a command name");
    call.cmd = cmd->as_string();
    // `bytes` goes before `args` when a call has both. With neither, the command gets an empty
    // object, not null.
    if (const json::Value* bytes = v.find("bytes"); bytes && bytes->is_string()) {
        call.args = ipc::RawPayload{base64_decode(bytes->as_string())};
    } else if (json::Value* args = v.as_object().find("args")) {
        call.args = std::move(*args);
    } else {
        call.args = json::Value(json::Object{});
    }
    return call;
}

// No exception from parsing may pass into GLib's C code, so it becomes an error answer here. TRUE
// tells WebKit that the message is handled, even when the answer comes long after the return.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* channel = static_cast<CommandChannel*>(data);
    auto pending = hold(reply, value, *channel);

    ParsedCall call;
    try {
        if (!jsc_value_is_string(value)) throw Error("a call must be JSON text");
        char* text = jsc_value_to_string(value);
        std::string owned(text ? text : "");
        g_free(text);
        call = parse_call(owned);
    } catch (...) {
        pending->send(ipc::Answer::error("malformed call: " + describe(std::current_exception())));
        return TRUE;
    }
    // Set before any responder exists, so no other thread can be using the reply while its id
    // changes.
    pending->id = call.id;

    // The origin comes from the view's address at the time of the call, not from anything in the
    // message.
    ipc::Caller caller = ipc::Caller::webview(channel->window_label, page_origin(webkit_web_view_get_uri(channel->view)));
    ipc::Responder respond = responder_for(std::move(pending));
    if (plugins::is_plugin_name(call.cmd)) {
        channel->plugins->call(call.cmd, std::move(call.args), caller, std::move(respond));
        return TRUE;
    }
    // A copy kept back, because `respond` is moved into the call: when dispatch returns false,
    // this one still reaches the same reply.
    ipc::Responder not_found = respond;
    if (!channel->dispatcher->dispatch(ipc::Call{call.cmd, std::move(call.args), std::move(caller), std::move(respond)}))
        not_found(ipc::Answer::error(command_not_found_text(call.cmd)));
    return TRUE;
}

// A null `world` means the page's own. `allow` is a list of address patterns that ends with a null
// pointer. The source is copied because a string_view need not end in the zero byte WebKit looks
// for.
void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world,
                const char* const* allow) {
    std::string text(source);
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
              : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

void install_command_channel(WebKitUserContentManager* manager, CommandChannel* channel,
                             const std::vector<std::string>& page_scripts, const std::string& app_origin) {
    const std::string pattern = app_origin + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    // Scripts for the same moment run in the order they were added, so the plug-ins' scripts,
    // added last, find window.velquor in place.
    add_script(manager, page_channel_script(), nullptr, allow);
    add_script(manager, isolated_bridge_script(), kChannelWorld, allow);
    for (const auto& s : page_scripts) add_script(manager, s, nullptr, allow);

    // The part after "::" limits the signal to messages for this handler. It is connected before
    // the handler is registered, so no message can arrive with nobody listening.
    std::string signal = std::string("script-message-with-reply-received::") + kChannelHandler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), channel);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannelHandler, kChannelWorld);
}

std::string page_origin(const char* uri) {
    if (!uri) return {};
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin) return {};
    std::string out;
    if (gchar* text = webkit_security_origin_to_string(origin)) {
        out = text;
        g_free(text);
    }
    webkit_security_origin_unref(origin);
    return out;
}

}  // namespace velquor::shell::gtk
