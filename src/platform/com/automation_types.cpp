#include "platform/com/automation_types.h"

#include <new>

#include "platform/win32/text_conversion.h"

namespace kavrel::com {

AutomationString::AutomationString(const std::string& text) {
  const std::wstring wide = win32::Widen(text);
  m_Text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (m_Text == nullptr) throw std::bad_alloc();
}

AutomationString::~AutomationString() { SysFreeString(m_Text); }

BSTR AutomationString::Detach() {
  BSTR text = m_Text;
  m_Text = nullptr;
  return text;
}

}  // namespace kavrel::com
