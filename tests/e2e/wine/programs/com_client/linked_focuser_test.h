// A test fixture holding a Focuser created and linked through COM to one of
// the simulated controllers; it unlinks and clears the profile afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client_support.h"

namespace kavrel::client {

class LinkedFocuserTest : public ::testing::Test {
 protected:
  using Settings = std::vector<std::pair<std::string, std::string>>;

  // Stores `settings` in an empty profile, creates and links the Focuser, and
  // checks that the controller is of the kind expected.
  void CreateAndLink(const Settings& settings, bool expectAbsolute) {
    ClearProfile();
    for (const auto& [name, value] : settings) WriteSetting(name, value);
    HRESULT result = E_FAIL;
    m_Focuser = CreateFocuser(result);
    ASSERT_EQ(result, S_OK);
    ASSERT_EQ(m_Focuser->put_Link(VARIANT_TRUE), S_OK) << TakeErrorInfo().description;
    VARIANT_BOOL absolute = VARIANT_FALSE;
    ASSERT_EQ(m_Focuser->get_Absolute(&absolute), S_OK);
    ASSERT_EQ(absolute == VARIANT_TRUE, expectAbsolute)
        << (expectAbsolute ? "the controller has no absolute positioning"
                           : "the controller has absolute positioning");
  }
  void TearDown() override {
    if (m_Focuser) m_Focuser->put_Link(VARIANT_FALSE);
    m_Focuser.reset();
    ClearProfile();
  }
  bool IsMoving() {
    VARIANT_BOOL moving = VARIANT_FALSE;
    EXPECT_EQ(m_Focuser->get_IsMoving(&moving), S_OK);
    return moving == VARIANT_TRUE;
  }

  ComPointer<_Focuser> m_Focuser;
};

}  // namespace kavrel::client
