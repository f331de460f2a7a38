// The web presentation of the setup form at /setup/v1/focuser/0/setup: the
// dialog's layout table drawn as HTML (positions from a stylesheet made from
// the same table), its fields filled by the form's loading rule, and the save
// that writes them by its saving rule. Both are refused while the driver is
// linked, with the driver's own message. A save must carry the token issued
// with the page and come from this server's own origin.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alpaca/api/parameters.h"
#include "alpaca/api/reply.h"
#include "alpaca/request_guard.h"
#include "driver/focuser.h"
#include "errors/driver_error.h"
#include "platform/apartment_calls.h"
#include "platform/platform_services.h"

namespace kavrel::alpaca {

namespace setup_page_detail {
// Where the page's own form posts and the control page of its device are.
struct PagePaths {
  std::string setup;
  std::string control;
};
}  // namespace setup_page_detail

inline constexpr const char* kSetupPath = "/setup/v1/focuser/0/setup";
inline constexpr const char* kSetupLayoutStylePath = "/setup-layout.css";
inline constexpr const char* kFormTokenField = "formToken";
inline constexpr const char* kFormActionField = "action";
// The action of the page refused while linked: disconnect every client, then edit.
inline constexpr const char* kDisconnectAction = "disconnect";

struct FormRequestOrigin {
  std::string_view origin;
  std::string_view referer;
  std::string_view host;
};

class SetupPage {
 public:
  using Answer = std::function<void(HttpReply)>;
  // Disconnects every client of the server (as the control page's
  // "Disconnect all clients"), answering on `caller` with the error if any.
  using DisconnectAll =
      std::function<void(std::chrono::microseconds arrived, CallerExecutor& caller,
                         std::function<void(std::optional<DriverError>)>)>;

  // `linked` says whether the driver is linked without waiting for its
  // thread, so the page shows at once whatever the controller is doing;
  // `linkedAdvice`, what to do about it (see LinkedAdvice); `disconnectAll`,
  // when given, lets the page refused while linked offer to free the link.
  // A save runs on the apartment through `calls`.
  SetupPage(PlatformServices& services, ApartmentCalls& calls, Focuser& focuser,
            std::function<bool()> linked, std::function<std::string()> linkedAdvice = {},
            DisconnectAll disconnectAll = {})
      : m_Services(services),
        m_Calls(calls),
        m_Focuser(focuser),
        m_Linked(std::move(linked)),
        m_LinkedAdvice(std::move(linkedAdvice)),
        m_DisconnectAll(std::move(disconnectAll)) {}

  // Where this page posts and its control page is, for a server of several
  // devices (device 0's paths by default).
  void UsePaths(std::string setupPath, std::string controlPath) {
    m_Paths = {std::move(setupPath), std::move(controlPath)};
  }

  HttpReply Show();
  // Answers once, here or on `caller`: the save runs on the driver's thread,
  // bounded by `arrived` + the call limit like every call there.
  void Submit(const AlpacaParameters& form, const FormRequestOrigin& origin,
              std::chrono::microseconds arrived, CallerExecutor& caller, Answer answer);

 private:
  // The answer to a form that is not saved (a foreign origin, a stale token,
  // a cancel); none for one to save.
  std::optional<HttpReply> Refusal(const AlpacaParameters& posted, const FormRequestOrigin& origin);
  HttpReply RefusedWhileLinked() const;
  void Disconnect(std::chrono::microseconds arrived, CallerExecutor& caller, Answer answer);

  PlatformServices& m_Services;
  ApartmentCalls& m_Calls;
  Focuser& m_Focuser;
  std::function<bool()> m_Linked;
  std::function<std::string()> m_LinkedAdvice;
  DisconnectAll m_DisconnectAll;
  FormTokens m_Tokens;
  setup_page_detail::PagePaths m_Paths{kSetupPath, "/"};
};

// What the page refused while linked tells the user: who holds the link and
// how to free it.
std::string LinkedAdvice(const std::vector<uint32_t>& clients, std::chrono::minutes idleLimit);

// The characters the number boxes let through when typed ("#" and the
// digits), from the form's key filter, for the page's script.
std::string NumberBoxTypedCharacters();
// Position and size of every element of the layout, in pixels.
HttpReply SetupLayoutStyle();

}  // namespace kavrel::alpaca
