// The automation types of the COM boundary and the core's types: the 16-bit
// automation boolean (True = -1) and BSTR text. The core itself uses bool
// and UTF-8 std::string.
#pragma once

#include <ole2.h>
#include <windows.h>

#include <string>

namespace kavrel::com {

inline VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
// Any non-zero value is True, as automation clients convert it.
inline bool FromVariantBool(VARIANT_BOOL value) { return value != VARIANT_FALSE; }

// An owned BSTR; Detach hands it to a caller (an out argument).
class AutomationString {
 public:
  explicit AutomationString(const std::string& text);
  ~AutomationString();
  AutomationString(const AutomationString&) = delete;
  AutomationString& operator=(const AutomationString&) = delete;

  BSTR Get() const { return m_Text; }
  BSTR Detach();

 private:
  BSTR m_Text = nullptr;
};

}  // namespace kavrel::com
