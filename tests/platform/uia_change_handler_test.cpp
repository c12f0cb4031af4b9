// The object that UI Automation's change events reach, as COM's rules for an object's interfaces
// ask: every interface it gives leads back to one identity, and one it does not offer (weak
// references, which the event registration asks for) is refused with E_NOINTERFACE and no
// pointer.
#include "platform/win32/window_tree/change_handler.h"

#include <gtest/gtest.h>

namespace {

using platform::win32::ComPtr;
using platform::win32::UiaChangeHandler;
namespace uia = platform::win32::uia;

TEST(UiaChangeHandler, AnswersItsInterfacesAndRefusesWeakReferences) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    int changes = 0;
    ComPtr<UiaChangeHandler> handler(new UiaChangeHandler([&] { ++changes; }));
    ComPtr<IUnknown> identity;
    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, identity.out_void()), S_OK);
    for (const IID& iid : {uia::IID_IUIAutomationStructureChangedEventHandler,
                           uia::IID_IUIAutomationPropertyChangedEventHandler, uia::IID_IInspectable,
                           IID_IAgileObject, IID_IMarshal}) {
      ComPtr<IUnknown> answer;
      ASSERT_EQ(handler->QueryInterface(iid, answer.out_void()), S_OK);
      ComPtr<IUnknown> back;
      ASSERT_EQ(answer->QueryInterface(IID_IUnknown, back.out_void()), S_OK);
      EXPECT_EQ(back.get(), identity.get());
    }
    for (const IID& iid : {uia::IID_IWeakReferenceSource, uia::IID_IUIAutomation}) {
      void* answer = &changes;
      EXPECT_EQ(handler->QueryInterface(iid, &answer), E_NOINTERFACE);
      EXPECT_EQ(answer, nullptr);
    }
    ComPtr<uia::IUIAutomationStructureChangedEventHandler> structure;
    ASSERT_EQ(handler->QueryInterface(uia::IID_IUIAutomationStructureChangedEventHandler,
                                      structure.out_void()),
              S_OK);
    EXPECT_EQ(structure->HandleStructureChangedEvent(nullptr, {}, nullptr), S_OK);
    EXPECT_EQ(changes, 1);
  }
  CoUninitialize();
}

}  // namespace
