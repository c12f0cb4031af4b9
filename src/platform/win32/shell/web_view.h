// The WebView2 view of the main window: the UI served from memory under the shell's origin, the
// command channel from the page, the injected scripts and the navigation rules. The runtime
// makes the view asynchronously on the main thread's message loop; until it is there, its
// bounds, visibility and zoom are kept and applied when it arrives.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/shell.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/webview2_declarations.h"

namespace platform::win32 {

// One call from the page (page_transport.js).
struct PageCall {
  std::string name;
  std::string args_json;
};

// A message the page posted, "<id>\n<cmd>\n<args>": the id its answer goes back under, and the
// call, or the sentence that refuses a malformed one (an id of other characters than letters,
// digits, '.', '-' and '_' among them).
struct PageMessage {
  std::string id;
  std::expected<PageCall, std::string> call;
};

// Nothing when the message has no id: there is nobody to answer.
std::optional<PageMessage> read_page_message(std::string_view text);

// The message that answers the call `id`: "<id>\nready\n" when its answer's text waits at
// "http://ipc.localhost/<id>" for the page to read it, or "<id>\nerror\n<sentence>".
std::string page_answer(std::string_view id, const std::expected<void, std::string>& result);

// Whether `uri` lies under `origin` ("http://wendle.localhost/index.html", not
// "http://wendle.localhost.example/").
bool is_own_address(std::string_view origin, std::string_view uri);

// The response headers as WebView2 takes them: "Name: value" lines joined by CRLF. A header
// whose name or value holds a line break is left out: it would add headers of its own.
std::wstring response_headers(const AssetResponse& response);

class WebView : public std::enable_shared_from_this<WebView> {
 public:
  // Queues a task on the main thread; callable from any thread.
  using Post = std::function<void(std::function<void()>)>;
  // Told on the main thread, with a sentence, when the runtime fails to make the view.
  using Failed = std::function<void(std::string sentence)>;
  // Told on the main thread when the runtime's processes behind a view it made ended: the view
  // shows nothing any more, and only a new one brings the page back.
  using Ended = std::function<void()>;

  // Starts making the view in `parent`, its data in `options.web_data_folder`; `options` must
  // outlive the view. Fails at once when no WebView2 runtime can be loaded.
  static std::expected<std::shared_ptr<WebView>, std::string> create(HWND parent,
                                                                     const ShellOptions& options,
                                                                     Post post, Failed failed,
                                                                     Ended ended);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  void set_bounds(const RECT& bounds);
  void set_visible(bool visible);
  void set_zoom(double factor);
  void parent_moved();
  void focus();

  // Answers the page's call `id`; from any thread, delivered on the main thread.
  void answer(const std::string& id, const CommandResult& result);

 private:
  WebView(HWND parent, const ShellOptions& options, Post post, Failed failed, Ended ended);

  void environment_made(HRESULT result, ICoreWebView2Environment* environment);
  void controller_made(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT configure();
  HRESULT add_event_handlers();
  void inject_scripts_then_load();
  void fail(HRESULT result);

  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void serve_reply(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& id);
  void respond(ICoreWebView2WebResourceRequestedEventArgs* args, IStream* content,
               const AssetResponse& answer);
  void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  void new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void open_outside(const std::string& uri);

  HWND parent_;
  const ShellOptions& options_;
  Post post_;
  Failed failed_;
  Ended ended_;
  bool has_failed_ = false;
  bool has_ended_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  // The answers waiting for the page to read them, by call id; main thread only.
  std::unordered_map<std::string, ComPtr<IStream>> replies_;
  RECT bounds_{};
  bool visible_ = false;
  double zoom_ = 1.0;
};

}  // namespace platform::win32
