// A stand-in for the Microsoft Edge WebView2 runtime (EmbeddedBrowserWebView.dll), for the tests
// under wine, which has no runtime. It exports the runtime's entry point and implements every
// method of the interfaces in webview2_declarations.h that a program meets: the environment,
// the controller, the web view, its settings, web resource requests and responses with their
// headers, and the events' arguments. Every call is written as one line to the file that
// KV_WEBVIEW_LOG names ("<object>.<method> <arguments>").
//
// Once the program has navigated to a page of its own, the stand-in plays the page from the file
// that KV_WEBVIEW_SCRIPT names, one step a line ('#' begins a comment):
//   request <uri>     the page loads `uri`: the program's WebResourceRequested handler answers
//                     (only for a uri its filters take); logged as "response <n> <status> <uri>"
//                     and "header <n> <name>: <value>" lines, the body written to "<log>.<n>"
//   post <json>       the page posts the value `json` as window.chrome.webview.postMessage does
//   await <text>      waits until a message the program posted (logged as "answer <json>") holds
//                     `text`; a string message counts as its text, "\n" in `text` is a line break
//   navigate <uri>    a script of the page navigates to `uri` (not the user: the program would
//                     open the link in the system's browser): "navigation <uri> cancelled" or
//                     "... allowed"
//   new_window <uri>  the page opens `uri` in a new window: "new_window <uri> handled" or "...
//                     not handled"
//   browser_exits     the browser process behind the view ends: ProcessFailed is raised with
//                     its kind, and this view plays no further; the next view the program makes
//                     goes on with the step after this one once it has navigated
// and writes "script done" at the end. A uri that begins with "/" is one of the start page's
// origin. The test compares the log and the bodies.
//
// KV_WEBVIEW_REFUSE_CONTROLLER set: the environment refuses to make a controller, with the
// HRESULT of that number.
#include <windows.h>

#include <objidl.h>

#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/win32/com_object.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/webview2_declarations.h"
#include "platform/win32/wide.h"

namespace {

using namespace platform::win32;

// --- Record and tasks --------------------------------------------------------------------------

const std::wstring& log_path() {
  // Read once, at the first call; a later change of the variable has no effect. When the value
  // doesn't fit, GetEnvironmentVariableW returns the size it needs, which is why a length of
  // MAX_PATH or more also counts as no log.
  static const std::wstring path = [] {
    wchar_t value[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"KV_WEBVIEW_LOG", value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
  }();
  return path;
}

// The file is opened and closed for every line, so a line has left the stream's buffer when the
// call returns and the test can read the log while the program runs. Binary mode keeps '\n' from
// turning into CRLF. Without a log path nothing is written.
void note(const std::string& line) {
  if (log_path().empty()) return;
  std::ofstream out(log_path().c_str(), std::ios::app | std::ios::binary);
  out << line << '\n';
}

// A null pointer gets its own spelling, so the log tells it from an empty string, which leaves
// nothing after the method's name.
std::string text(LPCWSTR wide) {
  return wide == nullptr ? "(null)" : utf8_of_wide(wide);
}

// The type of `out` picks between the two hand_out overloads, so getters of both kinds end in the
// same call: a wide literal converts to std::wstring for an LPWSTR*, and a bool comparison
// converts to BOOL for a BOOL*.
HRESULT hand_out(const std::wstring& value, LPWSTR* out) {
  return co_task_copy(value, out);
}

HRESULT hand_out(BOOL value, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// Tasks run later on the thread that created the environment, through its message loop, as the
// runtime calls the program back: each is a thread timer whose callback the loop's
// DispatchMessage runs (no window: a process's first window costs wine seconds).
class Tasks {
 public:
  // One instance for the whole process, not one for each thread. The map has no lock, so tasks
  // must be posted from the thread whose message loop runs the timers.
  static Tasks& on_this_thread() {
    static Tasks tasks;
    return tasks;
  }
  // Even with 0 milliseconds the task can't run inside the caller: Windows raises the period to
  // its minimum, and the callback needs the message loop. Completion handlers posted this way
  // therefore run after the method that took them has returned.
  void post(std::move_only_function<void()> task) { after(0, std::move(task)); }
  // Runs `task` after a short pause: the next look while a step waits for the program.
  void after_pause(std::move_only_function<void()> task) { after(20, std::move(task)); }

 private:
  // With no window, SetTimer makes up the id itself and ignores the one passed, so the task can be
  // stored only afterwards. That is in time, since the callback runs from this same thread's loop.
  // If no timer could be made, the task is dropped.
  void after(UINT milliseconds, std::move_only_function<void()> task) {
    const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, &Tasks::run);
    if (id != 0) timers_[id] = std::move(task);
  }
  static void CALLBACK run(HWND, UINT, UINT_PTR id, DWORD) {
    // A timer repeats until it is killed; killing it first makes the task run once, even if the
    // task runs a message loop of its own.
    KillTimer(nullptr, id);
    auto& timers = on_this_thread().timers_;
    auto found = timers.find(id);
    if (found == timers.end()) return;
    // The task is moved out and its entry erased before it runs, because it may post again: a new
    // timer can get the id just freed, and erasing afterwards would throw the new task away.
    auto task = std::move(found->second);
    timers.erase(found);
    task();
  }

  std::map<UINT_PTR, std::move_only_function<void()>> timers_;
};

// --- COM basics --------------------------------------------------------------------------------

template <typename I, const IID& iid>
using Object = ComObject<I, iid>;

// A new reference to `object` for the caller.
template <typename I, typename T>
HRESULT hand_out_object(T* object, I** out) {
  // `T` may be a class of ours and `I` the interface it implements; the assignment converts the
  // pointer.
  if (out == nullptr) return E_POINTER;
  *out = object;
  // The caller gets a reference of its own to release. A null object is a valid result: the caller
  // gets null and S_OK, as from get_Response before a response was set.
  if (object != nullptr) object->AddRef();
  return S_OK;
}

// A reference of our own to an object the program hands in.
template <typename T>
ComPtr<T> keep(T* object) {
  // The ComPtr takes over a reference that already exists, as it does for the `new` objects
  // wrapped below, so one has to be added first; otherwise the program's own reference would be
  // released in its place.
  if (object != nullptr) object->AddRef();
  return ComPtr<T>(object);
}

// Holds a completion handler for a posted task: the program may release its own reference as soon
// as the method returns, before the task has called the handler.
template <typename T>
std::shared_ptr<ComPtr<T>> shared(T* object) {
  return std::make_shared<ComPtr<T>>(keep(object));
}

// The handlers of one event, by registration token.
template <typename Handler>
class Event {
 public:
  // The registration is logged even when it is refused, and a refused handler gets no token and is
  // not stored.
  HRESULT add(const char* name, Handler* handler, EventRegistrationToken* token) {
    note(std::string(name) + (handler != nullptr ? "" : " (null)"));
    if (handler == nullptr || token == nullptr) return E_POINTER;
    // Tokens start at 1, so a token left at zero matches no handler.
    token->value = ++last_token_;
    handlers_.emplace(token->value, keep(handler));
    return S_OK;
  }
  // Erasing the entry releases the handler. An unknown or already removed token changes nothing
  // and still gives S_OK.
  HRESULT remove(const char* name, EventRegistrationToken token) {
    note(std::string(name) + " " + std::to_string(token.value));
    handlers_.erase(token.value);
    return S_OK;
  }
  template <typename Sender, typename Args>
  void raise(Sender* sender, Args* args) {
    // A handler may remove itself or another while it runs.
    std::vector<ComPtr<Handler>> now;
    // The copies hold references, so a handler removed by an earlier one in the same round stays
    // alive and still gets this call. Tokens rise, so the map's order is the order of
    // registration.
    for (auto& [token, handler] : handlers_) now.push_back(keep(handler.get()));
    // Handlers run synchronously and their results are ignored; when raise() returns, whatever
    // they set on `args` at once is there to read.
    for (auto& handler : now) handler->Invoke(sender, args);
  }
  // Lets request() tell that no handler could answer, before it builds the arguments.
  bool empty() const { return handlers_.empty(); }

 private:
  // One counter for each handler type, shared by the events of that type: if NavigationStarting
  // takes token 1, a handler then added to FrameNavigationStarting gets 2. A token thus can't
  // remove a handler of the other event by accident.
  static inline std::int64_t last_token_ = 0;
  std::map<std::int64_t, ComPtr<Handler>> handlers_;
};

// --- Headers, requests and responses -----------------------------------------------------------

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

// Header names compare without regard to case and independently of the locale: "Content-Type"
// equals "content-type".
bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Walks its own copy of the headers, so changes to the collection after the iterator was made
// don't show. It starts on the first header: the caller reads the current one before it calls
// MoveNext.
class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIterator,
                                           IID_ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(Headers headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    // Past the end, or with no headers at all, there is no current header and neither output is
    // written.
    if (at_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    HRESULT result = hand_out(headers_[at_].first, name);
    return FAILED(result) ? result : hand_out(headers_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) override {
    return hand_out(at_ < headers_.size(), has_current);
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    // Stops one past the last header and stays there. With two headers the first call moves 0 to 1
    // and gives TRUE, the second moves 1 to 2 and gives FALSE, as does each later one.
    if (at_ < headers_.size()) ++at_;
    return hand_out(at_ < headers_.size(), has_next);
  }

 private:
  Headers headers_;
  size_t at_ = 0;
};

// Keeps the order and every duplicate; a null name matches nothing.
Headers named(const Headers& headers, LPCWSTR name) {
  Headers found;
  for (const auto& header : headers) {
    if (name != nullptr && same_name(header.first, name)) found.push_back(header);
  }
  return found;
}

// Of several headers with the same name, the one added first is returned. None, or a null name, is
// an error and leaves `value` unwritten.
HRESULT first_named(const Headers& headers, LPCWSTR name, LPWSTR* value) {
  Headers found = named(headers, name);
  if (found.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return hand_out(found.front().second, value);
}

// The new iterator's first reference goes straight to the caller, so there is no AddRef here.
HRESULT iterate(Headers headers, ICoreWebView2HttpHeadersCollectionIterator** iterator) {
  if (iterator == nullptr) return E_POINTER;
  *iterator = new HeaderIterator(std::move(headers));
  return S_OK;
}

// The headers of a page's request; they start empty, and no script step fills them. A name that is
// set again replaces the old value, unlike in ResponseHeaders, where appending keeps both.
class RequestHeaders final
    : public Object<ICoreWebView2HttpRequestHeaders, IID_ICoreWebView2HttpRequestHeaders> {
 public:
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    note("RequestHeaders.GetHeader " + text(name));
    return first_named(headers_, name, value);
  }
  HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    note("RequestHeaders.GetHeaders " + text(name));
    return iterate(named(headers_, name), iterator);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    note("RequestHeaders.Contains " + text(name));
    return hand_out(!named(headers_, name).empty(), contains);
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    note("RequestHeaders.SetHeader " + text(name) + ": " + text(value));
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    // Removing first makes the new value the only one of that name. The call logs a line of its
    // own, so one SetHeader shows in the log as a SetHeader line followed by a RemoveHeader line.
    RemoveHeader(name);
    headers_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    note("RequestHeaders.RemoveHeader " + text(name));
    // Removes every header of the name, whatever its case; no match is still S_OK.
    std::erase_if(headers_, [&](const auto& header) {
      return name != nullptr && same_name(header.first, name);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    note("RequestHeaders.GetIterator");
    return iterate(headers_, iterator);
  }

 private:
  Headers headers_;
};

// The headers of a response the program made. They are filled through AppendHeader by the Response
// constructor and by the program, and finish_request() reads them back for the log.
class ResponseHeaders final
    : public Object<ICoreWebView2HttpResponseHeaders, IID_ICoreWebView2HttpResponseHeaders> {
 public:
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    note("ResponseHeaders.AppendHeader " + text(name) + ": " + text(value));
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    // A name may appear more than once, each with its own value, as Set-Cookie does.
    headers_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    note("ResponseHeaders.Contains " + text(name));
    return hand_out(!named(headers_, name).empty(), contains);
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    note("ResponseHeaders.GetHeader " + text(name));
    return first_named(headers_, name, value);
  }
  HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    note("ResponseHeaders.GetHeaders " + text(name));
    return iterate(named(headers_, name), iterator);
  }
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    note("ResponseHeaders.GetIterator");
    return iterate(headers_, iterator);
  }

  const Headers& all() const { return headers_; }

 private:
  Headers headers_;
};

// What the page asks for, as the program's handler sees it: a GET without a body or headers unless
// the program itself changes it. Such changes stay in this object: the answer is logged under the
// script's uri, not under one set by put_Uri.
class Request final
    : public Object<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    note("Request.get_Uri");
    return hand_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    note("Request.put_Uri " + text(uri));
    if (uri == nullptr) return E_INVALIDARG;
    uri_ = uri;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    note("Request.get_Method");
    return hand_out(method_, method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override {
    note("Request.put_Method " + text(method));
    if (method == nullptr) return E_INVALIDARG;
    method_ = method;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    note("Request.get_Content");
    return hand_out_object(content_.get(), content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    note("Request.put_Content");
    // keep() adds the new reference before the assignment lets the old one go, so putting the same
    // stream again is harmless. A null stream clears the content.
    content_ = keep(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    note("Request.get_Headers");
    return hand_out_object(headers_.get(), headers);
  }

 private:
  std::wstring uri_;
  std::wstring method_ = L"GET";
  ComPtr<IStream> content_;
  ComPtr<RequestHeaders> headers_{new RequestHeaders};
};

// Built by the environment from what the program passes, then handed back to the page through
// ResourceRequestedArgs::put_Response. The program may still change it until finish_request()
// reads the status, headers and body.
class Response final
    : public Object<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  // The member initializer of headers_ has run before this body, so it can be filled here. Each
  // header goes through AppendHeader and is logged, so those lines follow the
  // CreateWebResourceResponse line.
  Response(IStream* content, int status, std::wstring reason, const std::wstring& headers)
      : content_(keep(content)), status_(status), reason_(std::move(reason)) {
    // "Name: value" lines joined by CRLF.
    std::wistringstream lines(headers);
    std::wstring line;
    while (std::getline(lines, line)) {
      // getline splits at '\n' alone, so the '\r' of a CRLF is still at the end and would become
      // part of the value.
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      const auto colon = line.find(L':');
      // A line without a colon, such as the empty one after a closing CRLF, is no header and is
      // skipped.
      if (colon == std::wstring::npos) continue;
      // Only the first colon divides, so a value may hold colons. In "Content-Type: text/html" the
      // colon is at 12 and the value starts at 14; with nothing but spaces after the colon the
      // value is empty.
      const auto value = line.find_first_not_of(L' ', colon + 1);
      headers_->AppendHeader(line.substr(0, colon).c_str(),
                             value == std::wstring::npos ? L"" : line.c_str() + value);
    }
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    note("Response.get_Content");
    return hand_out_object(content_.get(), content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    note("Response.put_Content");
    content_ = keep(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    note("Response.get_Headers");
    return hand_out_object(headers_.get(), headers);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    note("Response.get_StatusCode");
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    note("Response.put_StatusCode " + std::to_string(status));
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    note("Response.get_ReasonPhrase");
    return hand_out(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    note("Response.put_ReasonPhrase " + text(reason));
    if (reason == nullptr) return E_INVALIDARG;
    reason_ = reason;
    return S_OK;
  }

  // Read by finish_request() without log lines, unlike the COM getters above.
  int status() const { return status_; }
  const Headers& headers() const { return headers_->all(); }
  IStream* content() const { return content_.get(); }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  ComPtr<ResponseHeaders> headers_{new ResponseHeaders};
};

// Completing sets a flag shared with the event's arguments. It is shared by ownership because the
// program may keep the deferral longer than the arguments live, or the other way round.
class Deferral final : public Object<ICoreWebView2Deferral, IID_ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::shared_ptr<bool> completed) : completed_(std::move(completed)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    note("Deferral.Complete");
    *completed_ = true;
    return S_OK;
  }

 private:
  std::shared_ptr<bool> completed_;
};

// Carries one request to the program and its answer back. A handler either sets the response
// before it returns, or takes a deferral, sets the response later and completes the deferral;
// finish_request() waits on completed() in both cases.
class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs,
                                                  IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(new Request(std::move(uri))), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    note("ResourceRequestedArgs.get_Request");
    return hand_out_object(request_.get(), request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    note("ResourceRequestedArgs.get_Response");
    return hand_out_object(response_.get(), response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    note("ResourceRequestedArgs.put_Response");
    response_ = keep(response);
    return S_OK;
  }
  // From here on the request counts as unanswered until Complete is called, so a program that
  // takes a deferral must complete it, or the script stays at this request.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    note("ResourceRequestedArgs.GetDeferral");
    if (deferral == nullptr) return E_POINTER;
    *completed_ = false;
    *deferral = new Deferral(completed_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    note("ResourceRequestedArgs.get_ResourceContext");
    if (context == nullptr) return E_POINTER;
    *context = context_;
    return S_OK;
  }

  bool completed() const { return *completed_; }
  // The response the program set; only one of ours (made by CreateWebResourceResponse) counts.
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

 private:
  ComPtr<Request> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  // True from the start: a handler that takes no deferral has finished when it returns.
  // GetDeferral turns it to false and Deferral::Complete back to true.
  std::shared_ptr<bool> completed_ = std::make_shared<bool>(true);
};

// One message from the page, kept as the JSON of the script's "post" step, with the uri the view
// showed when it was posted.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs,
                                        IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json)
      : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    note("MessageArgs.get_Source");
    return hand_out(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    note("MessageArgs.get_WebMessageAsJson");
    return hand_out(json_, json);
  }
  // As the runtime: the text when the page posted a string, E_INVALIDARG otherwise.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    note("MessageArgs.TryGetWebMessageAsString");
    // Cleared before the parse, so a caller that frees the result after a failure frees null.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The JSON \"hi\" gives the text hi without quotes; {\"a\":1}, or text that doesn't parse,
    // gives E_INVALIDARG, and the program has to use get_WebMessageAsJson.
    auto value = json::parse(utf8_of_wide(json_));
    if (!value || !value->is_string()) return E_INVALIDARG;
    return hand_out(wide_of(value->as_string()), out);
  }

 private:
  std::wstring source_;
  std::wstring json_;
};

// Carries a navigation to the program and its verdict back: put_Cancel stores it, and navigate()
// reads cancelled() once the handlers have returned. There is no deferral here, so the verdict
// must be given inside the handler.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs,
                                           IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool user_initiated, UINT64 id)
      : uri_(std::move(uri)), user_initiated_(user_initiated), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    note("NavigationArgs.get_Uri");
    return hand_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override {
    note("NavigationArgs.get_IsUserInitiated");
    return hand_out(user_initiated_, user_initiated);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    note("NavigationArgs.get_IsRedirected");
    // No script step redirects, so this is the same for every navigation.
    return hand_out(FALSE, redirected);
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    note("NavigationArgs.get_RequestHeaders");
    return hand_out_object(headers_.get(), headers);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    note("NavigationArgs.get_Cancel");
    return hand_out(cancel_, cancel);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // The number is logged as passed, so TRUE shows as 1.
    note("NavigationArgs.put_Cancel " + std::to_string(cancel));
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    note("NavigationArgs.get_NavigationId");
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }

  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL user_initiated_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
  ComPtr<RequestHeaders> headers_{new RequestHeaders};
};

// Carries the uri of a window the page wants to open. play() reads handled() as soon as the
// handlers return, so the program must call put_Handled inside its handler.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs,
                                          IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    note("NewWindowArgs.get_Uri");
    return hand_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) override {
    note(std::string("NewWindowArgs.put_NewWindow") + (new_window ? "" : " (null)"));
    // Another view can't take the new window here; a program can only say that it handled the
    // request.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) override {
    note("NewWindowArgs.get_NewWindow");
    // The cast gives the template a type to deduce from; the caller gets null and S_OK, since no
    // window has been set.
    return hand_out_object(static_cast<ICoreWebView2*>(nullptr), new_window);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    note("NewWindowArgs.put_Handled " + std::to_string(handled));
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    note("NewWindowArgs.get_Handled");
    return hand_out(handled_, handled);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override {
    note("NewWindowArgs.get_IsUserInitiated");
    return hand_out(TRUE, user_initiated);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    note("NewWindowArgs.GetDeferral");
    // The flag of this deferral is read by nobody: completing it is logged but doesn't hold up the
    // script.
    if (deferral == nullptr) return E_POINTER;
    *deferral = new Deferral(std::make_shared<bool>(false));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) override {
    note("NewWindowArgs.get_WindowFeatures");
    return hand_out_object(static_cast<IUnknown*>(nullptr), features);
  }

  bool handled() const { return handled_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
};

// Tells the program which process ended; play() makes it with the browser-process kind for a
// browser_exits step.
class ProcessFailedArgs final
    : public Object<ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    note("ProcessFailedArgs.get_ProcessFailedKind");
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// --- Settings ----------------------------------------------------------------------------------

class Settings final : public Object<ICoreWebView2Settings, IID_ICoreWebView2Settings> {
 public:
// One use makes a getter, a setter and the private field behind them: IsScriptEnabled gives
// get_IsScriptEnabled, put_IsScriptEnabled and IsScriptEnabled_. The closing `public:` lets the
// next use start with public methods again. A setter logs any nonzero value as 1.
#define KV_STANDIN_SETTING(name, initial)                             \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {        \
    note("Settings.get_" #name);                                      \
    return hand_out(name##_, value);                                  \
  }                                                                   \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {         \
    note("Settings.put_" #name " " + std::to_string(value != FALSE)); \
    name##_ = value;                                                  \
    return S_OK;                                                      \
  }                                                                   \
                                                                      \
 private:                                                             \
  BOOL name##_ = initial;                                             \
                                                                      \
 public:
  // Every setting starts as TRUE, so one the program wants off shows as a put line with 0. The
  // values are only stored and read back: a \"post\" step reaches the program even with
  // IsWebMessageEnabled off.
  KV_STANDIN_SETTING(IsScriptEnabled, TRUE)
  KV_STANDIN_SETTING(IsWebMessageEnabled, TRUE)
  KV_STANDIN_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  KV_STANDIN_SETTING(IsStatusBarEnabled, TRUE)
  KV_STANDIN_SETTING(AreDevToolsEnabled, TRUE)
  KV_STANDIN_SETTING(AreDefaultContextMenusEnabled, TRUE)
  KV_STANDIN_SETTING(AreHostObjectsAllowed, TRUE)
  KV_STANDIN_SETTING(IsZoomControlEnabled, TRUE)
  KV_STANDIN_SETTING(IsBuiltInErrorPageEnabled, TRUE)
#undef KV_STANDIN_SETTING
};

// --- The web view and the page it plays --------------------------------------------------------

// ICoreWebView2ExecuteScriptCompletedHandler, which the declarations pass as IUnknown.
struct ExecuteScriptDone : IUnknown {
  // Has to stay the first method after the three of IUnknown: ExecuteScript casts the program's
  // handler to this type, and the call goes by the position in the virtual table.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR result_json) = 0;
};

// No variable, a path too long for the buffer or a file that can't be opened all give no steps,
// and the page is then done at once. Only a '#' in the first column begins a comment; lines are
// UTF-8 and empty ones are skipped.
std::vector<std::wstring> read_script_steps() {
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"KV_WEBVIEW_SCRIPT", path, MAX_PATH);
  std::vector<std::wstring> steps;
  if (length == 0 || length >= MAX_PATH) return steps;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The file is read in binary mode, so a script saved with CRLF would otherwise carry '\r' into
    // the last argument of each step.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    steps.push_back(wide_of(line));
  }
  return steps;
}

// The page's steps and the next one to play: one script for the process, which a view made
// after another ended goes on with.
struct Script {
  // Loaded when script() is first called, which is when the first view begins to play.
  std::vector<std::wstring> steps = read_script_steps();
  // Kept here and not in the view, so that the view made after browser_exits continues instead of
  // starting over.
  size_t next = 0;
  // Runs on across views as well: request numbers name the body files, and starting again at 1
  // would overwrite the bodies of the earlier view.
  int last_request = 0;
};

Script& script() {
  static Script script;
  return script;
}

// "scheme://host[:port]" of an absolute uri.
std::wstring origin_of(const std::wstring& uri) {
  const auto authority = uri.find(L"://");
  if (authority == std::wstring::npos) return uri;
  return uri.substr(0, uri.find(L'/', authority + 3));
}

std::wstring line_breaks(std::wstring text) {
  // Turns the two characters '\\' and 'n' of a script line into one line break, since a step can't
  // hold a real one. The search goes on behind the break just put in.
  for (auto at = text.find(L"\\n"); at != std::wstring::npos; at = text.find(L"\\n", at + 1)) {
    text.replace(at, 2, L"\n");
  }
  return text;
}

// Whether `uri` matches a filter pattern, in which '*' stands for any text.
bool matches(const wchar_t* pattern, const wchar_t* uri) {
  // Both texts must be used up together. A '*' either stands for nothing or takes one more
  // character and tries again: \"a*c\" on \"abbc\" lets it take \"bb\" and then matches the c.
  // Other characters, '?' included, match only themselves, and case counts.
  if (*pattern == L'\0') return *uri == L'\0';
  if (*pattern == L'*')
    return matches(pattern + 1, uri) || (*uri != L'\0' && matches(pattern, uri + 1));
  return *pattern == *uri && matches(pattern + 1, uri + 1);
}

// Guesses from the end of the uri what kind of resource the page would be loading, for comparison
// with the filters' contexts. A query after the name hides the extension: \"/app.js?v=1\" counts
// as OTHER.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::wstring& uri) {
  auto ends = [&](const wchar_t* end) { return uri.ends_with(end); };
  if (ends(L"/") || ends(L".html")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  if (ends(L".js")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (ends(L".css")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (ends(L".png") || ends(L".svg") || ends(L".ico"))
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  if (ends(L".woff2") || ends(L".woff")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// Reads from the stream's current position without rewinding, so a program that has just written
// its body into the stream must go back to the start itself. No stream means an empty body.
std::string read_all(IStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  char buffer[8192];
  for (;;) {
    ULONG read = 0;
    HRESULT result = stream->Read(buffer, sizeof buffer, &read);
    body.append(buffer, read);
    // A short read may report S_FALSE, which is no failure, so only an error or zero bytes ends
    // the loop. Appending comes first, so bytes delivered along with an error are kept.
    if (FAILED(result) || read == 0) break;
  }
  return body;
}

// The view runs the page's script as a chain of posted tasks. The first allowed navigation starts
// play(), which does one step and posts itself for the next. Program and page meet in two places:
// the events raised here, and the messages stored in answers_ that an \"await\" step looks for.
// Each posted task holds a reference, so the view outlives a program that lets it go in the middle
// of a step.
class WebView final : public Object<ICoreWebView2, IID_ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    note("WebView.get_Settings");
    return hand_out_object(settings_.get(), settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    note("WebView.get_Source");
    return hand_out(source_, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    note("WebView.Navigate " + text(uri));
    if (uri == nullptr) return E_INVALIDARG;
    // Navigate returns before its event is raised, so the program can go on registering handlers
    // after the call. The uri is copied because the caller's pointer is good only during the call.
    Tasks::on_this_thread().post([self = keep(this), uri = std::wstring(uri)] {
      // A cancelled navigation leaves the source as it was and doesn't start the script; a later
      // allowed one still can.
      if (!self->navigate(uri, false)) return;
      self->source_ = uri;
      // A second Navigate raises its event and changes the source but starts no second chain; two
      // chains would advance the shared script at the same time.
      if (self->played_) return;
      self->played_ = true;
      self->play();
    });
    return S_OK;
  }
  // Only logged: no navigation event is raised, the source stays and the script doesn't start.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    note("WebView.NavigateToString " + std::to_string(html ? wcslen(html) : 0) + " characters");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return navigation_starting_.add("WebView.add_NavigationStarting", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return navigation_starting_.remove("WebView.remove_NavigationStarting", token);
  }
  // This event and the others that go to others_ are never raised. Registering gives a token and a
  // log line, so a program that subscribes works as usual but gets no call.
  HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* h, EventRegistrationToken* t) override {
    return others_.add("WebView.add_ContentLoading", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_ContentLoading", t);
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* h, EventRegistrationToken* t) override {
    return others_.add("WebView.add_SourceChanged", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_SourceChanged", t);
  }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* h, EventRegistrationToken* t) override {
    return others_.add("WebView.add_HistoryChanged", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_HistoryChanged", t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* h,
                                                    EventRegistrationToken* t) override {
    return others_.add("WebView.add_NavigationCompleted", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_NavigationCompleted", t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    return frame_navigation_starting_.add("WebView.add_FrameNavigationStarting", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) override {
    return frame_navigation_starting_.remove("WebView.remove_FrameNavigationStarting", t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* h,
                                                         EventRegistrationToken* t) override {
    return others_.add("WebView.add_FrameNavigationCompleted", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_FrameNavigationCompleted", t);
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* h,
                                                    EventRegistrationToken* t) override {
    return others_.add("WebView.add_ScriptDialogOpening", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_ScriptDialogOpening", t);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* h,
                                                    EventRegistrationToken* t) override {
    return others_.add("WebView.add_PermissionRequested", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_PermissionRequested", t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed_.add("WebView.add_ProcessFailed", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return process_failed_.remove("WebView.remove_ProcessFailed", t);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    // The number is used up and logged before the null check, so a refused call also moves the ids
    // on: after one refused call the next script gets 2.
    const std::wstring id = std::to_wstring(++last_script_);
    note("WebView.AddScriptToExecuteOnDocumentCreated " + utf8_of_wide(id) + " " +
         std::to_string(script ? wcslen(script) : 0) + " characters");
    if (script == nullptr) return E_INVALIDARG;
    if (done != nullptr) {
      // The script is never run. The task copies the id as a string, so the pointer given to the
      // handler stays good for the whole call.
      Tasks::on_this_thread().post(
          [done = shared(done), id] { (*done)->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    note("WebView.RemoveScriptToExecuteOnDocumentCreated " + text(id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* done) override {
    note("WebView.ExecuteScript " + text(script));
    // The script isn't run either; a handler gets S_OK with the JSON text null, whatever the
    // script would have returned.
    if (done != nullptr) {
      Tasks::on_this_thread().post([done = shared(static_cast<ExecuteScriptDone*>(done))] {
        (*done)->Invoke(S_OK, L"null");
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           IUnknown*) override {
    note("WebView.CapturePreview");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    note("WebView.Reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    // Logged before the checks, so a message that is refused as malformed JSON still shows as an
    // answer line, though no \"await\" can find it.
    note("answer " + text(json));
    if (json == nullptr) return E_INVALIDARG;
    auto value = json::parse(utf8_of_wide(json));
    if (!value) return E_INVALIDARG;
    // A JSON string is stored as its plain text, so \"await\" compares with what the page would
    // see: \"a\\nb\" is kept with a real line break. Other values are stored in the exact spelling
    // the program sent, spaces included.
    answers_.push_back(value->is_string() ? wide_of(value->as_string()) : std::wstring(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    if (message == nullptr) return E_INVALIDARG;
    // Quoted as JSON, so the log shows the same form for both ways of posting a string; the stored
    // answer stays unquoted.
    note("answer " + json::quote(utf8_of_wide(message)));
    answers_.push_back(message);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return web_message_received_.add("WebView.add_WebMessageReceived", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return web_message_received_.remove("WebView.remove_WebMessageReceived", t);
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR,
                                                       IUnknown*) override {
    note("WebView.CallDevToolsProtocolMethod " + text(method));
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* process_id) override {
    note("WebView.get_BrowserProcessId");
    // There is no browser process, so the program's own id is given: it is a real process id for a
    // caller that opens it.
    if (process_id == nullptr) return E_POINTER;
    *process_id = GetCurrentProcessId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override {
    note("WebView.get_CanGoBack");
    return hand_out(FALSE, can);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override {
    note("WebView.get_CanGoForward");
    return hand_out(FALSE, can);
  }
  HRESULT STDMETHODCALLTYPE GoBack() override {
    note("WebView.GoBack");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoForward() override {
    note("WebView.GoForward");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR name,
                                                             IUnknown** receiver) override {
    note("WebView.GetDevToolsProtocolEventReceiver " + text(name));
    // Cleared although the call fails, so the caller isn't left with an unset pointer.
    if (receiver != nullptr) *receiver = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    note("WebView.Stop");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_requested_.add("WebView.add_NewWindowRequested", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return new_window_requested_.remove("WebView.remove_NewWindowRequested", t);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* h,
                                                     EventRegistrationToken* t) override {
    return others_.add("WebView.add_DocumentTitleChanged", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_DocumentTitleChanged", t);
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    note("WebView.get_DocumentTitle");
    return hand_out(L"Кавител", title);
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT*) override {
    note("WebView.AddHostObjectToScript " + text(name));
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override {
    note("WebView.RemoveHostObjectFromScript " + text(name));
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    note("WebView.OpenDevToolsWindow");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_ContainsFullScreenElementChanged(IUnknown* h, EventRegistrationToken* t) override {
    return others_.add("WebView.add_ContainsFullScreenElementChanged", h, t);
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_ContainsFullScreenElementChanged", t);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override {
    note("WebView.get_ContainsFullScreenElement");
    return hand_out(FALSE, contains);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return web_resource_requested_.add("WebView.add_WebResourceRequested", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return web_resource_requested_.remove("WebView.remove_WebResourceRequested", t);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    note("WebView.AddWebResourceRequestedFilter " + text(uri) + " " + std::to_string(context));
    if (uri == nullptr) return E_INVALIDARG;
    // Without a filter that matches, request() doesn't raise WebResourceRequested, even if a
    // handler is registered. Nothing removes duplicates; a second equal filter makes no difference
    // to the match.
    filters_.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    note("WebView.RemoveWebResourceRequestedFilter " + text(uri) + " " + std::to_string(context));
    // The pattern is compared as text, not matched, and the context must be equal as well, so the
    // pair must be given as it was added. All equal copies go at once; no match is still S_OK.
    std::erase_if(filters_, [&](const auto& filter) {
      return uri != nullptr && filter.first == uri && filter.second == context;
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* h,
                                                     EventRegistrationToken* t) override {
    return others_.add("WebView.add_WindowCloseRequested", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken t) override {
    return others_.remove("WebView.remove_WindowCloseRequested", t);
  }

 private:
  // Raises NavigationStarting; whether the program let the navigation go on.
  bool navigate(const std::wstring& uri, bool user_initiated) {
    // Ids start at 1 and count cancelled navigations too.
    ComPtr<NavigationArgs> args(new NavigationArgs(uri, user_initiated, ++last_navigation_));
    navigation_starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // Written after the handlers have run, so the program's calls on the arguments stand before
    // the verdict in the log. With no handler registered the navigation is allowed.
    note("navigation " + utf8_of_wide(uri) + (args->cancelled() ? " cancelled" : " allowed"));
    return !args->cancelled();
  }

  // Runs the steps one after the other; a step that waits for the program looks again later.
  void play() {
    // A call still under way or queued when the view has ended must not take a step: the rest of
    // the script belongs to the next view.
    if (ended_) return;
    Script& page = script();
    if (page.next >= page.steps.size()) {
      note("script done");
      return;
    }
    const std::wstring step = page.steps[page.next];
    // Only the first space divides, so the argument may hold spaces: `post {\"a\": 1}` gives the
    // verb post and the rest {\"a\": 1}. A step without a space is all verb.
    const auto space = step.find(L' ');
    const std::wstring verb = step.substr(0, space);
    std::wstring rest = space == std::wstring::npos ? L"" : step.substr(space + 1);
    // Done for every verb, not just those that take a uri, so a text to await that begins with '/'
    // is completed with the origin too.
    if (rest.starts_with(L"/")) rest = origin_of(source_) + rest;
    // The step's number hasn't moved yet, so the next look tries this same step again. Messages
    // that came before the step count as well, and there is no time limit: the script stays here
    // until a match arrives.
    if (verb == L"await" && !answered(line_breaks(rest))) {
      Tasks::on_this_thread().after_pause([self = keep(this)] { self->play(); });
      return;
    }
    // Moved on before the step acts, because the handlers called below can run a message loop or
    // make a new view. After browser_exits, a view made inside the handler must find the step that
    // follows, not browser_exits again.
    ++page.next;
    if (verb == L"browser_exits") {
      // Set before the event is raised, so this view already takes no further step while the
      // program reacts. No task is posted after it; the next view's first allowed navigation
      // carries on.
      ended_ = true;
      ComPtr<ProcessFailedArgs> args(
          new ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
      note("browser process exited");
      process_failed_.raise(static_cast<ICoreWebView2*>(this), args.get());
      return;
    }
    if (verb == L"request") {
      request(rest);
      return;  // request() goes on once the program's answer is complete
    }
    if (verb == L"post") {
      // Logged before the handlers run, so the program's answers to this message come after it.
      note("posted " + utf8_of_wide(rest));
      // Text that isn't JSON is pointed out in the log but still delivered as it stands.
      if (!json::parse(utf8_of_wide(rest))) note("not JSON: " + utf8_of_wide(rest));
      ComPtr<MessageArgs> args(new MessageArgs(source_, rest));
      web_message_received_.raise(static_cast<ICoreWebView2*>(this), args.get());
    } else if (verb == L"navigate") {
      // Only an allowed navigation changes the source, and with it the origin that later uris
      // beginning with '/' get.
      if (navigate(rest, false)) source_ = rest;
    } else if (verb == L"new_window") {
      ComPtr<NewWindowArgs> args(new NewWindowArgs(rest));
      new_window_requested_.raise(static_cast<ICoreWebView2*>(this), args.get());
      // handled() is read right here, after the handlers, which is why NewWindowArgs offers no way
      // to answer later.
      note("new_window " + utf8_of_wide(rest) + (args->handled() ? " handled" : " not handled"));
    } else if (verb != L"await") {
      note("unknown step " + utf8_of_wide(step));
    }
    // The next step is a new task and not a loop, so the program's message loop gets to do its own
    // work between steps, and the stack doesn't grow with the script.
    Tasks::on_this_thread().post([self = keep(this)] { self->play(); });
  }

  // Looks for `part` anywhere in any message this view has received; messages are never used up,
  // so one answer can meet several steps. An empty text needs at least one message. A view made
  // later starts with none.
  bool answered(const std::wstring& part) const {
    for (const auto& answer : answers_) {
      if (answer.find(part) != std::wstring::npos) return true;
    }
    return false;
  }

  // One filter must fit on both counts, its context (or ALL) and its pattern; a fit spread over
  // two filters doesn't count.
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    for (const auto& [pattern, filter_context] : filters_) {
      if ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
          matches(pattern.c_str(), uri.c_str())) {
        return true;
      }
    }
    return false;
  }

  void request(const std::wstring& uri) {
    // The number is taken even when nobody answers, so it equals the position among the script's
    // request steps: if the first is unfiltered, the second still writes \"<log>.2\".
    const int number = ++script().last_request;
    const auto context = context_of(uri);
    if (!filtered(uri, context) || web_resource_requested_.empty()) {
      note("response " + std::to_string(number) + " unfiltered " + utf8_of_wide(uri));
      Tasks::on_this_thread().post([self = keep(this)] { self->play(); });
      return;
    }
    // Shared, because the tasks that wait for a deferral each carry the arguments on to the next
    // look.
    auto args =
        std::make_shared<ComPtr<ResourceRequestedArgs>>(new ResourceRequestedArgs(uri, context));
    web_resource_requested_.raise(static_cast<ICoreWebView2*>(this), args->get());
    // Without a deferral this finishes at once, still within the step's task.
    finish_request(number, uri, args);
  }

  // Once the program has completed a deferral it took: the response as the page gets it.
  void finish_request(int number, const std::wstring& uri,
                      std::shared_ptr<ComPtr<ResourceRequestedArgs>> args) {
    // Looks again after a pause for as long as the deferral is open, without a time limit. Until
    // then no further step is played, so requests are answered strictly one at a time.
    if (!(*args)->completed()) {
      Tasks::on_this_thread().after_pause(
          [self = keep(this), number, uri, args] { self->finish_request(number, uri, args); });
      return;
    }
    // The cast isn't checked: it holds for responses that came from
    // Environment::CreateWebResourceResponse, which makes objects of just this class.
    auto* response = static_cast<Response*>((*args)->response());
    const std::string n = std::to_string(number);
    // The program was asked but set no response; no body file is written in this case.
    if (response == nullptr) {
      note("response " + n + " none " + utf8_of_wide(uri));
    } else {
      note("response " + n + " " + std::to_string(response->status()) + " " + utf8_of_wide(uri));
      for (const auto& [name, value] : response->headers()) {
        note("header " + n + " " + utf8_of_wide(name) + ": " + utf8_of_wide(value));
      }
      // For a log named view.log the body of request 2 goes to view.log.2, byte for byte. A
      // response without content still makes an empty file. The stream closes at the end of this
      // block, before the next step is posted.
      std::ofstream body((log_path() + L"." + std::to_wstring(number)).c_str(), std::ios::binary);
      body << read_all(response->content());
    }
    Tasks::on_this_thread().post([self = keep(this)] { self->play(); });
  }

  ComPtr<Settings> settings_{new Settings};
  // Until a navigation is allowed there is no origin to complete a uri with; play() can't run
  // before that, so it always finds a real source.
  std::wstring source_ = L"about:blank";
  Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  // Registered like navigation_starting_ but never raised, since the script's page has no frames.
  Event<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  Event<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  // Handlers of events that are never raised, held just as IUnknown, which has no Invoke. This
  // compiles because raise() is a template that nobody uses on it.
  Event<IUnknown> others_;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  Event<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  // Every message the program posted to this view, in order, as text for answered(); nothing is
  // ever removed.
  std::vector<std::wstring> answers_;
  // Set by the first allowed navigation and never cleared, so a view starts playing at most once.
  bool played_ = false;
  bool ended_ = false;  // its browser process exited: it plays no further
  int last_script_ = 0;
  UINT64 last_navigation_ = 0;
};

// --- Controller and environment ----------------------------------------------------------------

std::string rect_text(const RECT& r) {
  // The four edges, not a size: left 10, top 20, right 810, bottom 620 gives \"10,20,810,620\" for
  // an area of 800 by 600.
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// Holds the web view and remembers what the program sets on it. Nothing is drawn: visibility,
// bounds and zoom are only logged, stored and read back, and the script doesn't depend on them.
class Controller final : public Object<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : parent_(parent) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    note("Controller.get_IsVisible");
    return hand_out(visible_, visible);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    note("Controller.put_IsVisible " + std::to_string(visible != FALSE));
    visible_ = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    note("Controller.get_Bounds");
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    note("Controller.put_Bounds " + rect_text(bounds));
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override {
    note("Controller.get_ZoomFactor");
    if (factor == nullptr) return E_POINTER;
    *factor = zoom_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override {
    note("Controller.put_ZoomFactor " + std::to_string(factor));
    // The rejected factor is already in the log, but the stored one stays as it was.
    if (factor <= 0) return E_INVALIDARG;
    zoom_ = factor;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* h, EventRegistrationToken* t) override {
    return others_.add("Controller.add_ZoomFactorChanged", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken t) override {
    return others_.remove("Controller.remove_ZoomFactorChanged", t);
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) override {
    note("Controller.SetBoundsAndZoomFactor " + rect_text(bounds) + " " + std::to_string(factor));
    // Checked before either value is stored, so a refused call changes neither the bounds nor the
    // zoom.
    if (factor <= 0) return E_INVALIDARG;
    bounds_ = bounds;
    zoom_ = factor;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    note("Controller.MoveFocus " + std::to_string(reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* h,
                                                   EventRegistrationToken* t) override {
    return others_.add("Controller.add_MoveFocusRequested", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken t) override {
    return others_.remove("Controller.remove_MoveFocusRequested", t);
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* h, EventRegistrationToken* t) override {
    return others_.add("Controller.add_GotFocus", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken t) override {
    return others_.remove("Controller.remove_GotFocus", t);
  }
  HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* h, EventRegistrationToken* t) override {
    return others_.add("Controller.add_LostFocus", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken t) override {
    return others_.remove("Controller.remove_LostFocus", t);
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* h,
                                                      EventRegistrationToken* t) override {
    return others_.add("Controller.add_AcceleratorKeyPressed", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken t) override {
    return others_.remove("Controller.remove_AcceleratorKeyPressed", t);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    note("Controller.get_ParentWindow");
    if (parent == nullptr) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    note(std::string("Controller.put_ParentWindow") + (parent ? "" : " (null)"));
    parent_ = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    note("Controller.NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Closing doesn't end the view: a script in progress goes on, because its tasks hold
    // references to the view and not to the controller.
    note("Controller.Close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    note("Controller.get_CoreWebView2");
    // The same view at each call, with a new reference each time.
    return hand_out_object(web_view_.get(), web_view);
  }

 private:
  HWND parent_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  double zoom_ = 1.0;
  Event<IUnknown> others_;
  // A view of its own for each controller, with no answers and not yet played; that is what lets a
  // controller made after browser_exits pick the script up again.
  ComPtr<WebView> web_view_{new WebView};
};

// The HRESULT that KV_WEBVIEW_REFUSE_CONTROLLER gives (as a signed decimal number); S_OK when it
// is not set.
HRESULT refused_controller() {
  // Signed, because the number goes through a 32-bit long: -2147024891 becomes 0x80070005, access
  // denied, while the same code written as 2147942405 would be cut to the largest long, which is
  // no failure. Text that isn't a number reads as 0, so no refusal.
  wchar_t value[32];
  const DWORD length = GetEnvironmentVariableW(L"KV_WEBVIEW_REFUSE_CONTROLLER", value, 32);
  if (length == 0 || length >= 32) return S_OK;
  return static_cast<HRESULT>(std::wcstol(value, nullptr, 10));
}

// The first object the program gets: it makes controllers, each with a view, and the responses
// that the program hands to ResourceRequestedArgs.
class Environment final : public Object<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    note(std::string("Environment.CreateCoreWebView2Controller") +
         (IsWindow(parent) ? " window" : " no window"));
    // A missing handler or a window that doesn't exist is refused at once by the return value; the
    // refusal from the environment variable arrives later through the handler instead. A program
    // has to deal with both ways.
    if (done == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    // Read at each call, unlike the log path, so the process can change the variable between two
    // controllers.
    const HRESULT refusal = refused_controller();
    Tasks::on_this_thread().post([done = shared(done), parent, refusal] {
      if (FAILED(refusal)) {
        (*done)->Invoke(refusal, nullptr);
        return;
      }
      // The local reference ends with the task, so the controller lives on only if the handler
      // takes a reference of its own.
      ComPtr<Controller> controller(new Controller(parent));
      (*done)->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    note("Environment.CreateWebResourceResponse " + std::to_string(status) + " " + text(reason));
    // A null reason or header text counts as empty. The new response's first reference goes to the
    // caller, who still has to release it after put_Response.
    if (response == nullptr) return E_POINTER;
    *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    note("Environment.get_BrowserVersionString");
    // A fixed text in the runtime's four-part form.
    return hand_out(L"120.0.2210.55", version);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* h,
                                                           EventRegistrationToken* t) override {
    return others_.add("Environment.add_NewBrowserVersionAvailable", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken t) override {
    return others_.remove("Environment.remove_NewBrowserVersionAvailable", t);
  }

 private:
  Event<IUnknown> others_;
};

// One option as the runtime reads it; the string is freed with CoTaskMemFree, as COM's are.
std::string option(ICoreWebView2EnvironmentOptions* options,
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  // The getter is passed as a member pointer so that all text options are read and logged alike. A
  // failed call and a null text get marks of their own, and the entry point below compares with
  // both.
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value))) return "(failed)";
  // Copied before the option's own string is freed in the next line.
  std::string read = text(value);
  CoTaskMemFree(value);
  return read;
}

}  // namespace

// The runtime's entry point, as its loader calls it.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool loader_flag, int runtime_type, PCWSTR user_data_folder, IUnknown* options_object,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Starts the whole chain: it logs and checks the options, then posts the environment to the
  // handler. The calling thread must run a message loop, since this and all later callbacks come
  // from timers on it.
  note("CreateWebViewEnvironmentWithOptionsInternal " + std::to_string(loader_flag) + " " +
       std::to_string(runtime_type) + " " + text(user_data_folder));
  if (done == nullptr) return E_POINTER;
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  // The null check comes first, so QueryInterface is called only on a real object. Options that
  // don't offer the interface are treated as missing ones.
  if (options_object == nullptr || FAILED(options_object->QueryInterface(
                                       IID_ICoreWebView2EnvironmentOptions, options.out_void()))) {
    note("options: none");
    return E_INVALIDARG;
  }
  const std::string target =
      option(options.get(), &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
  // Given a value first, because the getter's result isn't checked: if it fails without writing, 1
  // is logged.
  BOOL single_sign_on = TRUE;
  options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on);
  // Logged before the version is checked, so a refused start still shows the options that caused
  // it.
  note("options: target " + target + ", arguments \"" +
       option(options.get(), &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments) +
       "\", language \"" + option(options.get(), &ICoreWebView2EnvironmentOptions::get_Language) +
       "\", single sign-on " + std::to_string(single_sign_on));
  // The runtime refuses to start without the version the program was built for.
  if (target.empty() || target == "(null)" || target == "(failed)") return E_INVALIDARG;
  // The handler is called only after this function has returned S_OK. As with the controller, it
  // must take its own reference, because the task's one ends with the task.
  Tasks::on_this_thread().post([done = shared(done)] {
    ComPtr<Environment> environment(new Environment);
    (*done)->Invoke(S_OK, environment.get());
  });
  return S_OK;
}
