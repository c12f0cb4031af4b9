// The UI Automation client interfaces this program calls, which mingw-w64's headers do not
// declare: IIDs and vtables as Windows defines them (UIAutomationClient.idl). Methods stand in
// their documented order, so every slot lands where the system's objects have it; those of
// IUIAutomationElement end with the last one used. Interface pointers of types not used here
// (IAccessible, the proxy factories) are declared as IUnknown: the slot's size is the same.
#pragma once

#include <windows.h>

#include <oaidl.h>
#include <unknwn.h>

namespace platform::win32::uia {

using PROPERTYID = int;
using PATTERNID = int;
using EVENTID = int;
using CONTROLTYPEID = int;

// The values are bit flags and combine with OR: Subtree is 1 + 2 + 4 = 7, so it covers the element
// itself, its children and the deeper levels. Descendants alone (4) leaves the starting element
// out of a search.
enum TreeScope {
  TreeScope_Element = 1,
  TreeScope_Children = 2,
  TreeScope_Descendants = 4,
  TreeScope_Subtree = 7
};
// No enumerators are listed, but the fixed int base lets the type hold whatever number the system
// passes and keeps the argument the size of an int. Without that base, an empty enum would have
// almost no valid range.
enum StructureChangeType : int {};
// Has the same shape as the enum above: an int-sized placeholder that keeps the signature of
// CreatePropertyConditionEx right without naming its flags.
enum PropertyConditionFlags : int {};

// Property ids select what a condition compares, what an event reports and what
// GetCurrentPropertyValue reads. The VARIANT that goes with an id must have the property's own
// type; for the process id that is VT_I4.
constexpr PROPERTYID UIA_ProcessIdPropertyId = 30002;
constexpr PROPERTYID UIA_ControlTypePropertyId = 30003;
// The value travels as VT_BSTR, so a VARIANT that carries it owns a string, which VariantClear
// releases.
constexpr PROPERTYID UIA_NamePropertyId = 30005;
constexpr PROPERTYID UIA_ClassNamePropertyId = 30012;
// In a VARIANT this is VT_BOOL, whose true value is -1 (VARIANT_TRUE), while
// get_CurrentIsOffscreen fills a BOOL. Test for nonzero: a comparison with TRUE, which is 1, fails
// on the VARIANT form.
constexpr PROPERTYID UIA_IsOffscreenPropertyId = 30022;
// Control types are values, not properties: to search for text elements, pass
// UIA_ControlTypePropertyId as the property and 50020 in a VT_I4 VARIANT as the value.
constexpr CONTROLTYPEID UIA_TextControlTypeId = 50020;
constexpr CONTROLTYPEID UIA_GroupControlTypeId = 50026;

// {e22ad333-b25f-460c-83d0-0581107395c9}
constexpr CLSID CLSID_CUIAutomation8 = {
    0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
// {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
constexpr IID IID_IUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {34723aff-0c9d-49d0-9896-7ab52df8cd8a}
constexpr IID IID_IUIAutomation2 = {
    0x34723aff, 0x0c9d, 0x49d0, {0x98, 0x96, 0x7a, 0xb5, 0x2d, 0xf8, 0xcd, 0x8a}};
// {e81d1b4e-11c5-42f8-9754-e7036c79f054}
constexpr IID IID_IUIAutomationStructureChangedEventHandler = {
    0xe81d1b4e, 0x11c5, 0x42f8, {0x97, 0x54, 0xe7, 0x03, 0x6c, 0x79, 0xf0, 0x54}};
// {40cd37d4-c756-4b0c-8c6f-bddfeeb13b50}
constexpr IID IID_IUIAutomationPropertyChangedEventHandler = {
    0x40cd37d4, 0xc756, 0x4b0c, {0x8c, 0x6f, 0xbd, 0xdf, 0xee, 0xb1, 0x3b, 0x50}};
// {82ba7092-4c88-427d-a7bc-16dd93feb67e}
constexpr IID IID_IRestrictedErrorInfo = {
    0x82ba7092, 0x4c88, 0x427d, {0xa7, 0xbc, 0x16, 0xdd, 0x93, 0xfe, 0xb6, 0x7e}};

// {00000038-0000-0000-c000-000000000046}: asked of an event handler when it is registered.
constexpr IID IID_IWeakReferenceSource = {
    0x00000038, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// {af86e2e0-b12d-4c6a-9c5a-d7aa65101e90}: declared by mingw-w64's inspectable.h, defined in no
// library of it.
constexpr IID IID_IInspectable = {
    0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

// Declared ahead because the element array hands out elements while the element's own methods hand
// out arrays, so neither order of definition would do alone.
struct IUIAutomationElement;
// This type and the three after it stay incomplete here. Pointers to them can be passed or be
// null, but nothing can be called through them, and they do not convert to IUnknown until they are
// defined.
struct IUIAutomationCacheRequest;
struct IUIAutomationTreeWalker;
struct IUIAutomationEventHandler;
struct IUIAutomationFocusChangedEventHandler;

// Conditions are opaque tokens: the client creates them through IUIAutomation, passes them to a
// search and releases them. There is nothing to call on them beyond IUnknown.
struct IUIAutomationCondition : IUnknown {};

struct IUIAutomationElementArray : IUnknown {
  // Valid indexes for GetElement run from 0 to length - 1, so a length of 0 means there is nothing
  // to fetch.
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  // The element comes back with a reference of its own, which the caller releases separately from
  // the array.
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) = 0;
};

// Counting from 0, IUnknown takes slots 0 to 2, SetFocus is slot 3 and get_CurrentIsOffscreen is
// slot 38. Because the list stops there, this type serves for calling system objects only: an
// interface derived from it would put its first method in slot 39, where the system's table holds
// a different one.
struct IUIAutomationElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  // The result is a SAFEARRAY of ints owned by the caller, to be freed with SafeArrayDestroy. Two
  // elements are compared by the contents of these arrays, not by their interface pointers.
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** runtime_id) = 0;
  // Finding nothing is not an error: the call succeeds and sets the out pointer to null, so check
  // both the HRESULT and the pointer before using the element.
  virtual HRESULT STDMETHODCALLTYPE FindFirst(TreeScope scope, IUIAutomationCondition* condition,
                                              IUIAutomationElement** found) = 0;
  // Collects the matches at the time of the call. Elements can disappear from the user interface
  // afterwards, so later calls on a member of the array can still fail.
  virtual HRESULT STDMETHODCALLTYPE FindAll(TreeScope scope, IUIAutomationCondition* condition,
                                            IUIAutomationElementArray** found) = 0;
  // The BuildCache forms fetch the properties named in the cache request together with the
  // element, which saves a cross-process call for each later read.
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(TreeScope, IUIAutomationCondition*,
                                                        IUIAutomationCacheRequest*,
                                                        IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(TreeScope, IUIAutomationCondition*,
                                                      IUIAutomationCacheRequest*,
                                                      IUIAutomationElementArray**) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUIAutomationCacheRequest*,
                                                      IUIAutomationElement**) = 0;
  // The caller clears the returned VARIANT with VariantClear. An element that does not support the
  // property yields a default value here, so a default does not prove that the property is
  // present.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(PROPERTYID, VARIANT*) = 0;
  // The BOOL, when TRUE, asks that no default be substituted; an unsupported property then yields
  // the reserved value that CheckNotSupported recognises.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(PROPERTYID, BOOL, VARIANT*) = 0;
  // Reads only what a cache request fetched earlier; it fails for a property that was not
  // requested.
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(PROPERTYID, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(PROPERTYID, BOOL, VARIANT*) = 0;
  // The REFIID names the pattern interface wanted, and the void** must point to a pointer of that
  // same interface, because the compiler cannot check the match.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(PATTERNID, REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(PATTERNID, REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(PATTERNID, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(PATTERNID, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedParent(IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(IUIAutomationElementArray**) = 0;
  // From here on the getters with Current in their names ask the live element, which usually sits
  // in another process. They can be slow, and they fail once that element is gone.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* process_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(CONTROLTYPEID*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType(BSTR*) = 0;
  // The string is the caller's to free with SysFreeString. A BSTR may be null, which stands for an
  // empty string.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAcceleratorKey(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAccessKey(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHelpText(BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentCulture(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsControlElement(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsContentElement(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle(HWND*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentItemType(BSTR*) = 0;
  // The last slot declared, number 38. To use a later method, add those between it and this one in
  // their documented order; skipping one would make the call land on the wrong function.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL* offscreen) = 0;
};

// Implemented by the client and called by UI Automation. Calls can arrive on threads other than
// the one that registered the handler, so state shared with other code needs synchronisation, and
// the reference count must be atomic.
struct IUIAutomationStructureChangedEventHandler : IUnknown {
  // The sender and the array are lent for the duration of the call. To keep the element, AddRef
  // it; to keep the ids, copy them, and do not destroy the array.
  virtual HRESULT STDMETHODCALLTYPE HandleStructureChangedEvent(IUIAutomationElement* sender,
                                                                StructureChangeType change_type,
                                                                SAFEARRAY* runtime_id) = 0;
};

// Implemented by the client under the same threading rules as the structure handler. Its
// QueryInterface must answer for this interface's own IID, not only for IUnknown.
struct IUIAutomationPropertyChangedEventHandler : IUnknown {
  // The VARIANT arrives by value, but what it points to, such as a BSTR, still belongs to the
  // caller: copy the string to keep it, and do not clear the VARIANT.
  virtual HRESULT STDMETHODCALLTYPE HandlePropertyChangedEvent(IUIAutomationElement* sender,
                                                               PROPERTYID property_id,
                                                               VARIANT new_value) = 0;
};

// The root object that supplies elements, conditions and event registrations. Its own methods fill
// slots 3 to 57, and the list has to be complete because IUIAutomation2 continues the same table.
struct IUIAutomation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement*, IUIAutomationElement*,
                                                    BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY*, SAFEARRAY*, BOOL*) = 0;
  // Returns the desktop element. A search from here over the whole subtree can visit the windows
  // of many processes, so a narrower scope or starting element is much cheaper.
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND, IUIAutomationElement**) = 0;
  // POINT is passed by value in screen coordinates. Declaring it as a pointer would still compile
  // but would change what the system receives.
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT, IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(IUIAutomationCacheRequest*,
                                                             IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(HWND, IUIAutomationCacheRequest*,
                                                                IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT, IUIAutomationCacheRequest*,
                                                               IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(IUIAutomationCacheRequest*,
                                                                IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(IUIAutomationCondition*,
                                                     IUIAutomationTreeWalker**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(IUIAutomationTreeWalker**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker(IUIAutomationTreeWalker**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUIAutomationTreeWalker**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition(IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition(IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition(IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(IUIAutomationCacheRequest**) = 0;
  // Matches every element, for calls that need a condition where nothing is to be filtered out.
  virtual HRESULT STDMETHODCALLTYPE CreateTrueCondition(IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFalseCondition(IUIAutomationCondition**) = 0;
  // VARIANT must be passed by value, as declared, with its type set to that of the property. For
  // example, UIA_NamePropertyId takes VT_BSTR; the caller still owns that string and frees it
  // after the call.
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(PROPERTYID property_id, VARIANT value,
                                                            IUIAutomationCondition** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyConditionEx(PROPERTYID, VARIANT,
                                                              PropertyConditionFlags,
                                                              IUIAutomationCondition**) = 0;
  // Builds a new condition from two others; the caller releases the result as well as both inputs.
  virtual HRESULT STDMETHODCALLTYPE CreateAndCondition(IUIAutomationCondition*,
                                                       IUIAutomationCondition*,
                                                       IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAndConditionFromArray(SAFEARRAY*,
                                                                IUIAutomationCondition**) = 0;
  // The int is the number of pointers in the array, not its size in bytes.
  virtual HRESULT STDMETHODCALLTYPE CreateAndConditionFromNativeArray(IUIAutomationCondition**, int,
                                                                      IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOrCondition(IUIAutomationCondition*,
                                                      IUIAutomationCondition*,
                                                      IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOrConditionFromArray(SAFEARRAY*,
                                                               IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOrConditionFromNativeArray(IUIAutomationCondition**, int,
                                                                     IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNotCondition(IUIAutomationCondition*,
                                                       IUIAutomationCondition**) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddAutomationEventHandler(EVENTID, IUIAutomationElement*,
                                                              TreeScope, IUIAutomationCacheRequest*,
                                                              IUIAutomationEventHandler*) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAutomationEventHandler(EVENTID, IUIAutomationElement*,
                                                                 IUIAutomationEventHandler*) = 0;
  // Takes a plain C array of ids and its element count, which spares the caller a SAFEARRAY. Two
  // ids in the array mean a count of 2, and one handler then receives changes of both, told apart
  // by property_id.
  virtual HRESULT STDMETHODCALLTYPE AddPropertyChangedEventHandlerNativeArray(
      IUIAutomationElement* element, TreeScope scope, IUIAutomationCacheRequest* cache_request,
      IUIAutomationPropertyChangedEventHandler* handler, PROPERTYID* properties, int count) = 0;
  // The same registration with the ids in a SAFEARRAY. It occupies slot 35 whether or not it is
  // called, so it must stay between its neighbours.
  virtual HRESULT STDMETHODCALLTYPE
  AddPropertyChangedEventHandler(IUIAutomationElement*, TreeScope, IUIAutomationCacheRequest*,
                                 IUIAutomationPropertyChangedEventHandler*, SAFEARRAY*) = 0;
  // Needs the same element and handler that were used to register. Remove handlers before the
  // state they use is destroyed, since events may arrive until then.
  virtual HRESULT STDMETHODCALLTYPE RemovePropertyChangedEventHandler(
      IUIAutomationElement* element, IUIAutomationPropertyChangedEventHandler* handler) = 0;
  // The scope is relative to the element: Subtree reports changes to the element and what lies
  // below it. The cache request may be null when the handler needs no prefetched properties.
  virtual HRESULT STDMETHODCALLTYPE AddStructureChangedEventHandler(
      IUIAutomationElement* element, TreeScope scope, IUIAutomationCacheRequest* cache_request,
      IUIAutomationStructureChangedEventHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveStructureChangedEventHandler(
      IUIAutomationElement* element, IUIAutomationStructureChangedEventHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddFocusChangedEventHandler(
      IUIAutomationCacheRequest*, IUIAutomationFocusChangedEventHandler*) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  RemoveFocusChangedEventHandler(IUIAutomationFocusChangedEventHandler*) = 0;
  // Drops the registrations in one call, for shutdown when the individual elements and handlers
  // are no longer at hand.
  virtual HRESULT STDMETHODCALLTYPE RemoveAllEventHandlers() = 0;
  virtual HRESULT STDMETHODCALLTYPE IntNativeArrayToSafeArray(int*, int, SAFEARRAY**) = 0;
  virtual HRESULT STDMETHODCALLTYPE IntSafeArrayToNativeArray(SAFEARRAY*, int**, int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE RectToVariant(RECT, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE VariantToRect(VARIANT, RECT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SafeArrayToRectNativeArray(SAFEARRAY*, RECT**, int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateProxyFactoryEntry(IUnknown*, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProxyFactoryMapping(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyProgrammaticName(PROPERTYID, BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPatternProgrammaticName(PATTERNID, BSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE PollForPotentialSupportedPatterns(IUIAutomationElement*,
                                                                      SAFEARRAY**, SAFEARRAY**) = 0;
  virtual HRESULT STDMETHODCALLTYPE PollForPotentialSupportedProperties(IUIAutomationElement*,
                                                                        SAFEARRAY**,
                                                                        SAFEARRAY**) = 0;
  // Tells the reserved marker for an unsupported property apart from a real value, for results of
  // the Ex getters.
  virtual HRESULT STDMETHODCALLTYPE CheckNotSupported(VARIANT, BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReservedNotSupportedValue(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReservedMixedAttributeValue(IUnknown**) = 0;
  // The first parameter stands for an IAccessible pointer. Being typed as IUnknown, it accepts
  // other COM pointers too, so the compiler will not catch a wrong object.
  virtual HRESULT STDMETHODCALLTYPE ElementFromIAccessible(IUnknown*, int,
                                                           IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromIAccessibleBuildCache(IUnknown*, int,
                                                                     IUIAutomationCacheRequest*,
                                                                     IUIAutomationElement**) = 0;
};

// Inherits the table of IUIAutomation, whose last slot is 57, so get_AutoSetFocus is slot 58 and
// put_TransactionTimeout is slot 63. A method added to or dropped from the base would shift these
// six.
struct IUIAutomation2 : IUIAutomation {
  virtual HRESULT STDMETHODCALLTYPE get_AutoSetFocus(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AutoSetFocus(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(DWORD*) = 0;
  // Limits how long the client waits for a provider to respond to a request for an element. The
  // unit is milliseconds: 2000 means two seconds.
  virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TransactionTimeout(DWORD*) = 0;
  // Limits the wait for a provider to return information about an element, separately from the
  // connection limit above; changing one leaves the other as it was.
  virtual HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD milliseconds) = 0;
};

// IRestrictedErrorInfo (restrictederrorinfo.h, absent from mingw-w64's headers).
struct IRestrictedErrorInfo : IUnknown {
  // Fills three strings and an HRESULT. The caller frees each BSTR with SysFreeString, including
  // those it does not read; start them as null so that cleanup also works after a failure.
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                    BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  // Another BSTR owned by the caller; it refers to further error details and is not itself the
  // message text.
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

}  // namespace platform::win32::uia
