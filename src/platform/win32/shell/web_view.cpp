#include "platform/win32/shell/web_view.h"

#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "platform/win32/com_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/shell/webview_runtime.h"
#include "platform/win32/wide.h"

// Generated from page_transport.js and context_menu.js.
namespace config {
std::string_view win32_page_transport_script();
std::string_view win32_context_menu_script();
}  // namespace config

namespace platform::win32 {
namespace {

constexpr std::size_t kMaxCallId = 64;
// The page reads a command's answer under this origin, at its call's id (page_transport.js):
// the page policy lets it connect there alone.
constexpr std::string_view kReplyOrigin = "http://ipc.localhost";
constexpr std::string_view kReplyPrefix = "http://ipc.localhost/";
constexpr std::size_t kMaxCommandName = 128;
constexpr std::size_t kMaxArgs = 32 * 1024 * 1024;

constexpr std::string_view kBadCall = "Неверный вызов команды.";
constexpr std::string_view kNoAnswer = "Команда завершилась без ответа.";

// A COM object for one of WebView2's callback interfaces, whose one method `Invoke` runs `body`.
template <class Interface, const IID& kIid, class Signature>
class Callback;

template <class Interface, const IID& kIid, class... Args>
class Callback<Interface, kIid, HRESULT(Args...)> final : public ComObject<Interface, kIid> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  std::function<HRESULT(Args...)> body_;
};

using EnvironmentDone = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 HRESULT(HRESULT, ICoreWebView2Environment*)>;
using ControllerDone = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                HRESULT(HRESULT, ICoreWebView2Controller*)>;
using ScriptAdded = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             HRESULT(HRESULT, LPCWSTR)>;
using ResourceRequested =
    Callback<ICoreWebView2WebResourceRequestedEventHandler,
             IID_ICoreWebView2WebResourceRequestedEventHandler,
             HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)>;
using MessageReceived =
    Callback<ICoreWebView2WebMessageReceivedEventHandler,
             IID_ICoreWebView2WebMessageReceivedEventHandler,
             HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>;
using NavigationStarting =
    Callback<ICoreWebView2NavigationStartingEventHandler,
             IID_ICoreWebView2NavigationStartingEventHandler,
             HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>;
using NewWindowRequested =
    Callback<ICoreWebView2NewWindowRequestedEventHandler,
             IID_ICoreWebView2NewWindowRequestedEventHandler,
             HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>;
using ProcessFailed =
    Callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
             HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>;

// A new callback object, one reference held by the result.
template <class Handler, class Body>
ComPtr<Handler> callback(Body body) {
  return ComPtr<Handler>(new Handler(std::move(body)));
}

// A reference of our own to an interface the runtime handed in.
template <class Interface>
ComPtr<Interface> hold(Interface* object) {
  object->AddRef();
  return ComPtr<Interface>(object);
}

// A string the runtime handed out, as UTF-8; the runtime's copy is freed.
std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = utf8_of_wide(text);
  CoTaskMemFree(text);
  return utf8;
}

bool is_address_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool is_web_link(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://");
}

// The part of `text` up to the next line break, which is taken off; nothing without one.
std::optional<std::string_view> take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

// Answers one call once, on the main thread, whatever thread answers; a reply dropped
// unanswered answers that the command ended without one.
class ReplyChannel {
 public:
  ReplyChannel(std::weak_ptr<WebView> view, std::string id)
      : view_(std::move(view)), id_(std::move(id)) {}
  ~ReplyChannel() { send(std::unexpected(std::string(kNoAnswer))); }
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  void send(const CommandResult& result) {
    if (sent_.exchange(true)) return;
    if (auto view = view_.lock()) view->answer(id_, result);
  }

 private:
  std::weak_ptr<WebView> view_;
  std::string id_;
  std::atomic<bool> sent_ = false;
};

}  // namespace

std::optional<PageMessage> read_page_message(std::string_view text) {
  auto id = take_line(text);
  if (!id || id->empty() || id->size() > kMaxCallId) return std::nullopt;
  PageMessage message{std::string(*id), std::unexpected(std::string(kBadCall))};
  // The id becomes the path of the answer's address.
  if (!std::ranges::all_of(*id, is_address_character)) return message;
  auto name = take_line(text);
  if (!name || name->empty() || name->size() > kMaxCommandName) return message;
  if (text.empty() || text.size() > kMaxArgs) return message;
  message.call = PageCall{std::string(*name), std::string(text)};
  return message;
}

std::string page_answer(std::string_view id, const std::expected<void, std::string>& result) {
  return std::string(id) + (result ? "\nready\n" : "\nerror\n" + result.error());
}

bool is_own_address(std::string_view origin, std::string_view uri) {
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::wstring response_headers(const AssetResponse& response) {
  std::string text;
  for (const auto& header : response.headers) {
    if (header.name.find_first_of("\r\n") != std::string::npos ||
        header.value.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    if (!text.empty()) text += "\r\n";
    text += header.name + ": " + header.value;
  }
  return wide_of(text);
}

WebView::WebView(HWND parent, const ShellOptions& options, Post post, Failed failed, Ended ended)
    : parent_(parent),
      options_(options),
      post_(std::move(post)),
      failed_(std::move(failed)),
      ended_(std::move(ended)) {}

WebView::~WebView() {
  if (controller_) controller_->Close();
}

std::expected<std::shared_ptr<WebView>, std::string> WebView::create(HWND parent,
                                                                     const ShellOptions& options,
                                                                     Post post, Failed failed,
                                                                     Ended ended) {
  std::shared_ptr<WebView> view(
      new WebView(parent, options, std::move(post), std::move(failed), std::move(ended)));
  auto done = callback<EnvironmentDone>(
      [weak = std::weak_ptr(view)](HRESULT result, ICoreWebView2Environment* environment) {
        if (auto self = weak.lock()) self->environment_made(result, environment);
        return S_OK;
      });
  auto started = create_webview_environment(options.web_data_folder.wstring(), done.get());
  if (!started) return std::unexpected(started.error());
  return view;
}

void WebView::environment_made(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) return fail(FAILED(result) ? result : E_POINTER);
  environment_ = hold(environment);
  auto done = callback<ControllerDone>(
      [weak = weak_from_this()](HRESULT made, ICoreWebView2Controller* controller) {
        if (auto self = weak.lock()) self->controller_made(made, controller);
        return S_OK;
      });
  if (HRESULT asked = environment_->CreateCoreWebView2Controller(parent_, done.get());
      FAILED(asked)) {
    fail(asked);
  }
}

void WebView::controller_made(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) return fail(FAILED(result) ? result : E_POINTER);
  controller_ = hold(controller);
  if (HRESULT configured = configure(); FAILED(configured)) return fail(configured);
  controller_->put_Bounds(bounds_);
  controller_->put_ZoomFactor(zoom_);
  controller_->put_IsVisible(visible_);
  // The window took the focus while the view was being made: the keys go to the page.
  if (GetFocus() == parent_) focus();
  inject_scripts_then_load();
}

HRESULT WebView::configure() {
  HRESULT result = controller_->get_CoreWebView2(view_.out());
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(result)) result = view_->get_Settings(settings.out());
  // The inspector only with the developer tools; the browser's own context menu everywhere with
  // them, else only in text fields (context_menu.js); the zoom follows the saved interface scale
  // alone, not Ctrl with the mouse wheel.
  if (SUCCEEDED(result)) result = settings->put_AreDevToolsEnabled(options_.devtools);
  if (SUCCEEDED(result)) result = settings->put_AreDefaultContextMenusEnabled(TRUE);
  if (SUCCEEDED(result)) result = settings->put_IsZoomControlEnabled(FALSE);
  if (SUCCEEDED(result)) result = add_event_handlers();
  return result;
}

HRESULT WebView::add_event_handlers() {
  // An event's handler: the member `on` of this view while it lives.
  auto relay = [weak = weak_from_this()](auto on) {
    return [weak, on](ICoreWebView2*, auto* args) {
      if (auto self = weak.lock()) ((*self).*on)(args);
      return S_OK;
    };
  };
  EventRegistrationToken token{};
  // Every request under the UI's origin is answered from memory; none reaches the network.
  HRESULT result = view_->AddWebResourceRequestedFilter((wide_of(options_.origin) + L"/*").c_str(),
                                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (SUCCEEDED(result)) {
    result = view_->AddWebResourceRequestedFilter((wide_of(kReplyOrigin) + L"/*").c_str(),
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (SUCCEEDED(result)) {
    result = view_->add_WebResourceRequested(
        callback<ResourceRequested>(relay(&WebView::serve)).get(), &token);
  }
  if (SUCCEEDED(result)) {
    result = view_->add_WebMessageReceived(
        callback<MessageReceived>(relay(&WebView::receive)).get(), &token);
  }
  if (SUCCEEDED(result)) {
    result = view_->add_NavigationStarting(
        callback<NavigationStarting>(relay(&WebView::navigation_starting)).get(), &token);
  }
  if (SUCCEEDED(result)) {
    result = view_->add_NewWindowRequested(
        callback<NewWindowRequested>(relay(&WebView::new_window_requested)).get(), &token);
  }
  if (SUCCEEDED(result)) {
    result = view_->add_ProcessFailed(
        callback<ProcessFailed>(relay(&WebView::process_failed)).get(), &token);
  }
  return result;
}

// The scripts go in before the start page loads: the runtime adds them asynchronously, and a
// page that loaded first would run without them.
void WebView::inject_scripts_then_load() {
  std::vector<std::wstring> scripts{wide_of(config::win32_page_transport_script())};
  if (!options_.devtools) scripts.push_back(wide_of(config::win32_context_menu_script()));
  for (const auto& script : options_.page_scripts) scripts.push_back(wide_of(script));
  auto left = std::make_shared<std::size_t>(scripts.size());
  std::wstring start = wide_of(options_.origin + "/" + options_.start_page);
  for (const auto& script : scripts) {
    auto added =
        callback<ScriptAdded>([weak = weak_from_this(), left, start](HRESULT result, LPCWSTR) {
          auto self = weak.lock();
          if (!self) return S_OK;
          if (FAILED(result)) {
            self->fail(result);
          } else if (--*left == 0 && !self->has_failed_) {
            if (HRESULT loaded = self->view_->Navigate(start.c_str()); FAILED(loaded)) {
              self->fail(loaded);
            }
          }
          return S_OK;
        });
    if (HRESULT asked = view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
        FAILED(asked)) {
      return fail(asked);
    }
  }
}

void WebView::fail(HRESULT result) {
  if (has_failed_) return;
  has_failed_ = true;
  failed_("Не удалось открыть окно Кавитела: " + hresult_text(result));
}

// With the browser process the whole view is gone, with the page's process the page; the
// runtime restarts its other processes itself.
void WebView::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    return;
  }
  // Told through the event loop, once: the view is let go of, which must not happen inside its
  // own event.
  post_([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->has_ended_) return;
    self->has_ended_ = true;
    self->ended_();
  });
}

void WebView::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Request(request.out())) || FAILED(request->get_Uri(&uri))) return;
  const std::string address = take_text(uri);
  if (address.starts_with(kReplyPrefix)) {
    return serve_reply(args, address.substr(kReplyPrefix.size()));
  }
  if (!is_own_address(options_.origin, address)) return;
  AssetResponse answer = options_.serve
                             ? options_.serve(address)
                             : AssetResponse{500, {{"Content-Type", "text/plain"}}, "no UI"};
  ComPtr<IStream> content(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                            static_cast<UINT>(answer.body.size())));
  if (content) respond(args, content.get(), answer);
}

// A command's answer, read once; an address read before, or never given, answers that the
// command ended without one.
void WebView::serve_reply(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& id) {
  AssetResponse answer{200, {{"Content-Type", "application/json"}}, {}};
  ComPtr<IStream> content;
  if (auto kept = replies_.find(id); kept != replies_.end()) {
    content = std::move(kept->second);
    replies_.erase(kept);
  } else {
    answer = {404, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(kNoAnswer)};
    content = ComPtr<IStream>(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                static_cast<UINT>(answer.body.size())));
  }
  // The page's origin is not this one: the page may read the answer all the same.
  answer.headers.push_back({"Access-Control-Allow-Origin", options_.origin});
  answer.headers.push_back({"Cache-Control", "no-store"});
  if (content) respond(args, content.get(), answer);
}

void WebView::respond(ICoreWebView2WebResourceRequestedEventArgs* args, IStream* content,
                      const AssetResponse& answer) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment_->CreateWebResourceResponse(
          content, answer.status, L"", response_headers(answer).c_str(), response.out()))) {
    args->put_Response(response.get());
  }
}

void WebView::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The event comes from the top frame only; its document must be one of the UI's own pages,
  // since the command table counts every call as one of the embedded UI.
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source)) || !is_own_address(options_.origin, take_text(source))) {
    return;
  }
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text))) return;
  auto message = read_page_message(take_text(text));
  if (!message) return;
  if (!message->call) return answer(message->id, std::unexpected(message->call.error()));
  if (!options_.on_command) return answer(message->id, std::unexpected(std::string(kNoAnswer)));
  auto channel = std::make_shared<ReplyChannel>(weak_from_this(), message->id);
  options_.on_command(std::move(message->call->name), std::move(message->call->args_json),
                      [channel](CommandResult result) { channel->send(result); });
}

// The answer's text goes to the page as bytes it reads itself: as a web message it would be
// converted to UTF-16 and sent on the main thread. The stream is made on the answering thread,
// as the runtime asks of a response's content.
void WebView::answer(const std::string& id, const CommandResult& result) {
  std::expected<void, std::string> outcome;
  auto text = std::make_shared<ComPtr<IStream>>();
  if (result) {
    *text = ComPtr<IStream>(SHCreateMemStream(reinterpret_cast<const BYTE*>(result->data()),
                                              static_cast<UINT>(result->size())));
    if (!*text) outcome = std::unexpected(std::string(kNoAnswer));
  } else {
    outcome = std::unexpected(result.error());
  }
  post_([weak = weak_from_this(), id, text, message = wide_of(page_answer(id, outcome))] {
    auto self = weak.lock();
    if (!self || !self->view_) return;
    if (*text) self->replies_.insert_or_assign(id, std::move(*text));
    self->view_->PostWebMessageAsString(message.c_str());
  });
}

// Only the UI's own pages load. An outside http(s) link the user follows, in place or in a new
// window, opens in the system browser; everything else is refused.
void WebView::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  const std::string address = SUCCEEDED(args->get_Uri(&uri)) ? take_text(uri) : std::string();
  if (is_own_address(options_.origin, address)) {
    replies_.clear();  // a new document reads none of the one before
    return;
  }
  args->put_Cancel(TRUE);
  BOOL followed = FALSE;
  if (SUCCEEDED(args->get_IsUserInitiated(&followed)) && followed) open_outside(address);
}

void WebView::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);  // no window of the browser's own
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return;
  const std::string address = take_text(uri);
  if (!is_own_address(options_.origin, address)) open_outside(address);
}

void WebView::open_outside(const std::string& uri) {
  if (is_web_link(uri) && options_.open_link) options_.open_link(uri);
}

void WebView::set_bounds(const RECT& bounds) {
  bounds_ = bounds;
  if (controller_) controller_->put_Bounds(bounds);
}

void WebView::set_visible(bool visible) {
  visible_ = visible;
  if (controller_) controller_->put_IsVisible(visible);
}

void WebView::set_zoom(double factor) {
  zoom_ = factor;
  if (controller_) controller_->put_ZoomFactor(factor);
}

void WebView::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace platform::win32
