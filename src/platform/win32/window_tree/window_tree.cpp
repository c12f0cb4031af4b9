// The desktop's accessibility tree through UI Automation (CUIAutomation8) in the calling thread's
// multithreaded apartment, so events arrive on UI Automation's own threads.
#include "platform/window_tree.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include "platform/win32/com_ptr.h"
#include "platform/win32/handle.h"
#include "platform/win32/uia_declarations.h"
#include "platform/win32/wide.h"
#include "platform/win32/window_tree/change_handler.h"

namespace platform {
namespace {

using win32::ComPtr;
using win32::UiaChangeHandler;
using namespace win32::uia;
namespace uia = win32::uia;

std::string bstr_text(BSTR text) {
  return win32::utf8_of_wide(std::wstring_view(text, SysStringLen(text)));
}

// The description the failing call left in the thread's error object (its restricted one when
// offered), else the system's text for the code.
std::string error_description(HRESULT code) {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.out()) == S_OK && info) {
    std::string text;
    ComPtr<IRestrictedErrorInfo> restricted;
    BSTR description = nullptr, restricted_text = nullptr, sid = nullptr;
    HRESULT error = 0;
    if (SUCCEEDED(info->QueryInterface(IID_IRestrictedErrorInfo, restricted.out_void())) &&
        SUCCEEDED(restricted->GetErrorDetails(&description, &error, &restricted_text, &sid))) {
      text = bstr_text(SysStringLen(restricted_text) > 0 ? restricted_text : description);
    } else if (SUCCEEDED(info->GetDescription(&description))) {
      text = bstr_text(description);
    }
    SysFreeString(description);
    SysFreeString(restricted_text);
    SysFreeString(sid);
    if (!text.empty()) return text;
  }
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = win32::utf8_of_wide(std::wstring_view(buffer, length));
  LocalFree(buffer);
  return text;
}

TreeError failure(HRESULT code) {
  return TreeError{static_cast<std::uint32_t>(code), error_description(code)};
}

// The outcome of a call that hands out an object: its failure, or code 0 when it succeeded
// without giving one.
template <typename T>
TreeResult<ComPtr<T>> object_of(HRESULT code, ComPtr<T> object) {
  if (FAILED(code)) return std::unexpected(failure(code));
  if (!object) return std::unexpected(TreeError{});
  return object;
}

class UiaElement final : public TreeElement {
 public:
  explicit UiaElement(ComPtr<IUIAutomationElement> element) : element_(std::move(element)) {}

  TreeResult<std::string> name() override {
    BSTR name = nullptr;
    const HRESULT code = element_->get_CurrentName(&name);
    if (FAILED(code)) return std::unexpected(failure(code));
    std::string text = bstr_text(name);
    SysFreeString(name);
    return text;
  }
  TreeResult<bool> offscreen() override {
    BOOL offscreen = FALSE;
    const HRESULT code = element_->get_CurrentIsOffscreen(&offscreen);
    if (FAILED(code)) return std::unexpected(failure(code));
    return offscreen != FALSE;
  }
  TreeResult<std::uint32_t> process_id() override {
    int pid = 0;
    const HRESULT code = element_->get_CurrentProcessId(&pid);
    if (FAILED(code)) return std::unexpected(failure(code));
    return static_cast<std::uint32_t>(pid);
  }

  IUIAutomationElement* get() const { return element_.get(); }

 private:
  ComPtr<IUIAutomationElement> element_;
};

class UiaElementList final : public ElementList {
 public:
  explicit UiaElementList(ComPtr<IUIAutomationElementArray> array) : array_(std::move(array)) {}

  TreeResult<std::size_t> length() override {
    int length = 0;
    const HRESULT code = array_->get_Length(&length);
    if (FAILED(code)) return std::unexpected(failure(code));
    return static_cast<std::size_t>(length < 0 ? 0 : length);
  }
  TreeResult<std::shared_ptr<TreeElement>> element(std::size_t index) override {
    ComPtr<IUIAutomationElement> element;
    auto got =
        object_of(array_->GetElement(static_cast<int>(index), element.out()), std::move(element));
    if (!got) return std::unexpected(got.error());
    return std::make_shared<UiaElement>(std::move(*got));
  }

 private:
  ComPtr<IUIAutomationElementArray> array_;
};

// The platform's handle on one handler object.
class HandlerReference final : public ChangeHandler {
 public:
  explicit HandlerReference(std::function<void()> on_change)
      : handler_(new UiaChangeHandler(std::move(on_change))) {}
  UiaChangeHandler* get() const { return handler_.get(); }

 private:
  ComPtr<UiaChangeHandler> handler_;
};

IUIAutomationElement* com_element(TreeElement& element) {
  return dynamic_cast<UiaElement&>(element).get();
}

UiaChangeHandler* com_handler(ChangeHandler& handler) {
  return dynamic_cast<HandlerReference&>(handler).get();
}

TreeResult<void> outcome(HRESULT code) {
  if (FAILED(code)) return std::unexpected(failure(code));
  return {};
}

// A property condition on `value`, which is cleared after the call.
TreeResult<ComPtr<IUIAutomationCondition>> property_condition(IUIAutomation& automation,
                                                              PROPERTYID property, VARIANT value) {
  ComPtr<IUIAutomationCondition> condition;
  const HRESULT code = automation.CreatePropertyCondition(property, value, condition.out());
  VariantClear(&value);
  return object_of(code, std::move(condition));
}

VARIANT int_variant(int number) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = number;
  return value;
}

VARIANT text_variant(std::string_view text) {
  VARIANT value;
  VariantInit(&value);
  const std::wstring wide = win32::wide_of(text);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return value;
}

class UiaSession final : public TreeSession {
 public:
  UiaSession(ComPtr<IUIAutomation> automation, ComPtr<IUIAutomationCondition> groups,
             ComPtr<IUIAutomationCondition> texts)
      : automation_(std::move(automation)), groups_(std::move(groups)), texts_(std::move(texts)) {}
  // The thread's apartment is left once the session's objects are gone.
  ~UiaSession() override {
    texts_ = {};
    groups_ = {};
    automation_ = {};
    CoUninitialize();
  }

  TreeResult<std::unique_ptr<ElementList>> top_windows(const WindowFilter& filter) override {
    auto condition = filter.process_id
                         ? property_condition(*automation_.get(), UIA_ProcessIdPropertyId,
                                              int_variant(static_cast<int>(*filter.process_id)))
                         : property_condition(*automation_.get(), UIA_ClassNamePropertyId,
                                              text_variant(filter.window_class));
    if (!condition) return std::unexpected(condition.error());
    ComPtr<IUIAutomationElement> root;
    auto desktop = object_of(automation_->GetRootElement(root.out()), std::move(root));
    if (!desktop) return std::unexpected(desktop.error());
    return find_all(*desktop->get(), TreeScope_Children, *condition->get());
  }

  TreeResult<std::unique_ptr<ElementList>> descendants(TreeElement& element,
                                                       ControlType type) override {
    auto& condition = type == ControlType::group ? groups_ : texts_;
    return find_all(*com_element(element), TreeScope_Descendants, *condition.get());
  }

  std::shared_ptr<ChangeHandler> make_handler(std::function<void()> on_change) override {
    return std::make_shared<HandlerReference>(std::move(on_change));
  }

  TreeResult<void> add_structure_watch(TreeElement& window, ChangeHandler& handler) override {
    return outcome(automation_->AddStructureChangedEventHandler(
        com_element(window), TreeScope_Subtree, nullptr, com_handler(handler)));
  }
  TreeResult<void> add_property_watch(TreeElement& window, ChangeHandler& handler) override {
    PROPERTYID properties[] = {UIA_NamePropertyId, UIA_IsOffscreenPropertyId};
    return outcome(automation_->AddPropertyChangedEventHandlerNativeArray(
        com_element(window), TreeScope_Subtree, nullptr, com_handler(handler), properties,
        static_cast<int>(std::size(properties))));
  }
  TreeResult<void> remove_structure_watch(TreeElement& window, ChangeHandler& handler) override {
    return outcome(
        automation_->RemoveStructureChangedEventHandler(com_element(window), com_handler(handler)));
  }
  TreeResult<void> remove_property_watch(TreeElement& window, ChangeHandler& handler) override {
    return outcome(
        automation_->RemovePropertyChangedEventHandler(com_element(window), com_handler(handler)));
  }

 private:
  static TreeResult<std::unique_ptr<ElementList>> find_all(IUIAutomationElement& element,
                                                           TreeScope scope,
                                                           IUIAutomationCondition& condition) {
    ComPtr<IUIAutomationElementArray> found;
    auto array = object_of(element.FindAll(scope, &condition, found.out()), std::move(found));
    if (!array) return std::unexpected(array.error());
    return std::make_unique<UiaElementList>(std::move(*array));
  }

  ComPtr<IUIAutomation> automation_;
  ComPtr<IUIAutomationCondition> groups_;
  ComPtr<IUIAutomationCondition> texts_;
};

// Creates the automation object and the two control-type conditions on a thread that has
// joined the multithreaded apartment.
TreeResult<std::unique_ptr<TreeSession>> make_session() {
  ComPtr<IUIAutomation> created;
  auto automation = object_of(CoCreateInstance(CLSID_CUIAutomation8, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IUIAutomation, created.out_void()),
                              std::move(created));
  if (!automation) return std::unexpected(automation.error());
  // Short time-outs keep a hanging window from blocking a reading for long; an object without
  // IUIAutomation2 keeps the system's.
  ComPtr<IUIAutomation2> timed;
  if (SUCCEEDED((*automation)->QueryInterface(IID_IUIAutomation2, timed.out_void())) && timed) {
    (void)timed->put_ConnectionTimeout(1000);
    (void)timed->put_TransactionTimeout(1000);
  }
  auto groups = property_condition(*automation->get(), UIA_ControlTypePropertyId,
                                   int_variant(UIA_GroupControlTypeId));
  if (!groups) return std::unexpected(groups.error());
  auto texts = property_condition(*automation->get(), UIA_ControlTypePropertyId,
                                  int_variant(UIA_TextControlTypeId));
  if (!texts) return std::unexpected(texts.error());
  return std::make_unique<UiaSession>(std::move(*automation), std::move(*groups),
                                      std::move(*texts));
}

class UiaTree final : public WindowTree {
 public:
  TreeResult<std::unique_ptr<TreeSession>> open_session() override {
    // A thread already in a single-threaded apartment fails here and keeps its COM state.
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(joined)) return std::unexpected(failure(joined));
    auto session = make_session();
    if (!session) CoUninitialize();
    return session;
  }

  std::expected<std::string, ImageNameFailure> image_file_name(std::uint32_t pid) override {
    win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::unexpected(ImageNameFailure::cannot_open);
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
      return std::unexpected(ImageNameFailure::cannot_read);
    }
    path.resize(size);
    const std::size_t slash = path.find_last_of(L"\\/");
    return win32::utf8_of_wide(slash == std::wstring::npos ? path : path.substr(slash + 1));
  }
};

}  // namespace

std::shared_ptr<WindowTree> system_window_tree() {
  return std::make_shared<UiaTree>();
}

}  // namespace platform
