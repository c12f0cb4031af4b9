// The web view of the main window: the UI served from memory, the command channel from the
// page, and nothing loaded from anywhere else.
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/linux/shell/gtk_shell.h"
#include "platform/random.h"

namespace platform {
namespace {

// The page posts its calls here: window.webkit.messageHandlers.kavitel.
constexpr const char* kChannel = "kavitel";
// A command's answer waits under this scheme, which the page policy lets the page connect to.
constexpr const char* kReplyScheme = "ipc";
constexpr std::string_view kReplyAddress = "ipc://localhost/";
// A string this long that recurs in an answer goes to the page once (see fold_repeated_strings).
constexpr std::size_t kLongString = 1024;
// The transport the page scripts use (see ShellOptions::page_scripts), injected before them.
// A call is answered with the address of its answer's text, which the page reads itself: as a
// script value the text would be converted on the UI thread (about 65 ms for a 4.4 MB snapshot).
// The page then puts back the strings that were sent once.
constexpr const char* kTransportScript = R"(window.__KAVITEL_POST__ = (message) =>
  window.webkit.messageHandlers.kavitel.postMessage(message).then(async (address) => {
    const answer = await fetch(address);
    const parts = (await answer.text()).split('\x01');
    if (!answer.ok) throw new Error(parts.join(''));
    const kept = [];
    for (let i = 1; i < parts.length; i += 2) {
      if (parts[i].startsWith('"')) kept.push(parts[i]);
      else parts[i] = kept[Number(parts[i])];
    }
    return parts.join('');
  });)";
constexpr std::size_t kMaxCommandName = 128;
constexpr std::size_t kMaxArgs = 32 * 1024 * 1024;

constexpr std::string_view kBadCall = "Неверный вызов команды.";
constexpr std::string_view kNoAnswer = "Команда завершилась без ответа.";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string scheme_of(std::string_view origin) {
  return std::string(origin.substr(0, origin.find(':')));
}

// ---- Serving the UI ----

std::string header_value(const AssetResponse& response, std::string_view name) {
  for (const auto& header : response.headers) {
    if (g_ascii_strcasecmp(header.name.c_str(), std::string(name).c_str()) == 0) {
      return header.value;
    }
  }
  return {};
}

// Answers `request` with `answer`, whose body the stream takes over without a copy.
void finish_request(WebKitURISchemeRequest* request, AssetResponse answer) {
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer held) { delete static_cast<std::string*>(held); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  if (std::string type = header_value(answer, "Content-Type"); !type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : answer.headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_ui_request(WebKitURISchemeRequest* request, gpointer ui_data) {
  const auto& ui = *static_cast<WebUi*>(ui_data);
  finish_request(request, ui.serve ? ui.serve(webkit_uri_scheme_request_get_uri(request))
                                   : AssetResponse{500, {{"Content-Type", "text/plain"}}, "no UI"});
}

// A command's answer, read once; an address read before, or never given, answers that the
// command ended without one.
void serve_reply(WebKitURISchemeRequest* request, gpointer ui_data) {
  const auto& ui = *static_cast<WebUi*>(ui_data);
  AssetResponse answer;
  if (auto text = ui.replies->take(webkit_uri_scheme_request_get_uri(request))) {
    answer.headers.push_back({"Content-Type", "application/json"});
    answer.body = std::move(*text);
  } else {
    answer.status = 404;
    answer.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    answer.body = kNoAnswer;
  }
  // The page's origin is not the scheme's: the page may read the answer all the same.
  answer.headers.push_back({"Access-Control-Allow-Origin", ui.origin});
  answer.headers.push_back({"Cache-Control", "no-store"});
  finish_request(request, std::move(answer));
}

// ---- Commands from the page ----

// The end of the JSON string that begins at `start`: the position of its closing quote.
std::size_t string_end(const std::string& text, std::size_t start) {
  std::size_t at = start + 1;
  for (;;) {
    at = text.find_first_of("\"\\", at);
    if (at == std::string::npos || text[at] == '"') return at;
    at += 2;  // an escaped character
  }
}

// WebKit hands the page a scheme's answer 8 KB at a time, each step on the UI thread; a picture
// repeated in every job of its profile would make most of a snapshot's 4.4 MB. So each JSON
// string of kLongString bytes or more goes once, as "\x01<string>\x01", and every later copy as
// "\x01<n>\x01", n counting those strings in the order they came. JSON text holds no raw \x01,
// so the page's transport gives back the text byte for byte.
std::string fold_repeated_strings(const std::string& text) {
  std::unordered_map<std::string_view, std::size_t> numbers;
  std::string folded;
  std::size_t copied = 0;
  for (std::size_t start = text.find('"'); start != std::string::npos;) {
    const std::size_t end = string_end(text, start);
    if (end == std::string::npos) return text;  // no JSON text: left as it is
    const std::string_view string(text.data() + start, end + 1 - start);
    if (string.size() >= kLongString) {
      if (folded.empty()) folded.reserve(text.size());
      folded.append(text, copied, start - copied);
      const auto [number, first] = numbers.try_emplace(string, numbers.size());
      folded += '\x01';
      folded += first ? std::string(string) : std::to_string(number->second);
      folded += '\x01';
      copied = end + 1;
    }
    start = text.find('"', end + 1);
  }
  if (copied == 0) return text;
  folded.append(text, copied);
  return folded;
}

// WebKit wants its reply answered on the main thread, once; the command may answer from any
// thread, or drop the reply.
class ReplyChannel {
 public:
  ReplyChannel(WebKitScriptMessageReply* reply, JSCContext* context,
               std::shared_ptr<PageReplies> replies)
      : replies_(std::move(replies)),
        target_(
            Target{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))}) {}
  ~ReplyChannel() { send(std::unexpected(std::string(kNoAnswer))); }
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  void send(CommandResult result) {
    std::optional<Target> target;
    {
      std::lock_guard lock(mutex_);
      target.swap(target_);
    }
    if (!target) return;
    // The page gets the answer's address; the text itself waits, made on whatever thread
    // answered.
    if (result) result = replies_->keep(fold_repeated_strings(*result));
    if (g_main_context_is_owner(g_main_context_default())) {
      answer(*target, result);
      return;
    }
    auto* task = new Pending{*target, std::move(result)};
    g_idle_add_full(G_PRIORITY_DEFAULT, answer_later, task, nullptr);
  }

 private:
  struct Target {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  struct Pending {
    Target target;
    CommandResult result;
  };

  static gboolean answer_later(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    answer(pending->target, pending->result);
    delete pending;
    return G_SOURCE_REMOVE;
  }

  static void answer(Target target, const CommandResult& result) {
    if (result) {
      JSCValue* text = jsc_value_new_string(target.context, result->c_str());
      webkit_script_message_reply_return_value(target.reply, text);
      g_object_unref(text);
    } else {
      webkit_script_message_reply_return_error_message(target.reply, result.error().c_str());
    }
    webkit_script_message_reply_unref(target.reply);
    g_object_unref(target.context);
  }

  std::shared_ptr<PageReplies> replies_;
  std::mutex mutex_;
  std::optional<Target> target_;
};

struct Call {
  std::string name;
  std::string args_json;
};

// The page sends {cmd: "name", args: "{...}"} (the arguments as JSON text); anything else is
// refused before any handler sees it.
std::expected<Call, std::string> read_call(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::unexpected(std::string(kBadCall));
  Call call;
  JSCValue* name = jsc_value_object_get_property(message, "cmd");
  if (jsc_value_is_string(name)) {
    gchar* text = jsc_value_to_string(name);
    call.name = text;
    g_free(text);
  }
  g_object_unref(name);
  if (call.name.empty() || call.name.size() > kMaxCommandName) {
    return std::unexpected(std::string(kBadCall));
  }
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (jsc_value_is_undefined(args)) {
    call.args_json = "{}";
  } else if (jsc_value_is_string(args)) {
    gchar* text = jsc_value_to_string(args);
    call.args_json = text;
    g_free(text);
  }
  g_object_unref(args);
  if (call.args_json.empty() || call.args_json.size() > kMaxArgs) {
    return std::unexpected(std::string(kBadCall));
  }
  return call;
}

gboolean receive_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer ui_data) {
  const auto& ui = *static_cast<WebUi*>(ui_data);
  auto call = read_call(message);
  if (!call || !ui.on_command) {
    std::string error = call ? std::string(kNoAnswer) : call.error();
    webkit_script_message_reply_return_error_message(reply, error.c_str());
    return TRUE;
  }
  auto channel = std::make_shared<ReplyChannel>(reply, jsc_value_get_context(message), ui.replies);
  ui.on_command(std::move(call->name), std::move(call->args_json),
                [channel](CommandResult result) { channel->send(std::move(result)); });
  return TRUE;
}

// ---- Navigation ----

bool is_web_link(std::string_view uri) {
  return starts_with(uri, "http://") || starts_with(uri, "https://");
}

// Only the UI's own pages load. An outside http(s) link the user follows, in place or in a new
// window, opens in the system browser; everything else is refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer ui_data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const auto& ui = *static_cast<WebUi*>(ui_data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && ui.is_own(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  bool followed = new_window || webkit_navigation_action_get_navigation_type(action) ==
                                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (followed && is_web_link(uri) && ui.open_link) ui.open_link(uri);
  return TRUE;
}

void forget_replies(WebKitWebView*, WebKitLoadEvent event, gpointer ui_data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebUi*>(ui_data)->replies->clear();
}

WebKitWebContext* make_context(WebUi& ui) {
  WebKitWebContext* context = webkit_web_context_new();
  std::string scheme = scheme_of(ui.origin);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_ui_request, &ui, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure scheme keeps the page a secure context (clipboard and the like); CORS lets the
  // page's own requests to it through.
  webkit_web_context_register_uri_scheme(context, kReplyScheme, serve_reply, &ui, nullptr);
  for (const char* own : {scheme.c_str(), kReplyScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, own);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, own);
  }
  return context;
}

WebKitUserContentManager* make_content(WebUi& ui, const std::vector<std::string>& scripts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string own_pages = ui.origin + "/*";
  const gchar* allow[] = {own_pages.c_str(), nullptr};
  auto add = [&](const char* source) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add(kTransportScript);
  for (const auto& source : scripts) add(source.c_str());
  std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(receive_call), &ui);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                         nullptr);
  return content;
}

}  // namespace

std::string PageReplies::keep(std::string text) {
  std::string address = std::string(kReplyAddress) + uuid_v4();
  std::lock_guard lock(mutex_);
  texts_.insert_or_assign(address, std::move(text));
  return address;
}

std::optional<std::string> PageReplies::take(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto found = texts_.find(address);
  if (found == texts_.end()) return std::nullopt;
  std::string text = std::move(found->second);
  texts_.erase(found);
  return text;
}

void PageReplies::clear() {
  std::lock_guard lock(mutex_);
  texts_.clear();
}

bool WebUi::is_own(std::string_view uri) const {
  if (!starts_with(uri, origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

WebKitWebView* make_web_view(WebUi& ui, const ShellOptions& options) {
  WebKitWebContext* context = make_context(ui);
  WebKitUserContentManager* content = make_content(ui, options.page_scripts);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options.devtools);
  // The UI's text is UTF-8, whether or not a page says so.
  webkit_settings_set_default_charset(settings, "utf-8");
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &ui);
  g_signal_connect(view, "load-changed", G_CALLBACK(forget_replies), &ui);
  return view;
}

}  // namespace platform
