#include "alpaca/pages/setup_page.h"

#include <memory>
#include <utility>
#include <vector>

#include "alpaca/pages/html.h"
#include "alpaca/pages/setup_device_choice.h"
#include "alpaca/pages/setup_form_parser.h"
#include "alpaca/pages/setup_page_renderer.h"
#include "errors/errors.h"
#include "setup/number_box_filter.h"
#include "setup/setup_form.h"
#include "setup/setup_layout.h"
#include "setup/standards_site.h"

namespace kavrel::alpaca {

using namespace setup_page_detail;

std::string LinkedAdvice(const std::vector<uint32_t>& clients, std::chrono::minutes idleLimit) {
  std::string advice;
  if (!clients.empty()) {
    advice = clients.size() == 1
                 ? "1 client holds the link (ClientID "
                 : std::to_string(clients.size()) + " clients hold the link (ClientIDs ";
    for (size_t index = 0; index < clients.size(); ++index) {
      advice += (index == 0 ? "" : ", ") + std::to_string(clients[index]);
    }
    advice += "). ";
  }
  advice +=
      "Disconnect them in the programs that connected, or with \"Disconnect all clients\" on "
      "the control page, then reload this page.";
  if (idleLimit.count() > 0) {
    advice += " A client that sends nothing for " + std::to_string(idleLimit.count()) +
              (idleLimit.count() == 1 ? " minute" : " minutes") + " is disconnected by itself.";
  }
  return advice;
}

HttpReply SetupPage::RefusedWhileLinked() const {
  const std::string offer =
      m_DisconnectAll ? DisconnectOffer(m_Paths, m_Tokens.Issue(m_Services.GetApartment().Now()))
                      : "";
  return MessagePage(m_Paths, 409, errors::kLinkedConfigurationDescription, "refused",
                     m_LinkedAdvice ? m_LinkedAdvice() : "", offer);
}

HttpReply SetupPage::Show() {
  try {
    // The form has its own profile object and loads here: showing it never
    // waits for the driver's thread. A link that comes after this is caught
    // by the save, which checks again on that thread.
    if (m_Linked()) return RefusedWhileLinked();
    SetupForm form(m_Services.CreateProfile());
    const std::optional<UnusablePort> unusablePort = form.LoadShowingUnusablePort();
    return NoStore(HtmlReply(
        200, Page(FormBody(m_Paths, form, unusablePort, m_Services.GetSerialDeviceChoices(),
                           m_Tokens.Issue(m_Services.GetApartment().Now())),
                  m_Paths.control)));
  } catch (...) {
    return MessagePage(m_Paths, 500, ToDriverError(std::current_exception()).Description(),
                       "failed");
  }
}

namespace {

struct Saved {
  bool linked = false;
  std::optional<std::string> refusal;
  std::vector<StoreFailure> failures;
};

HttpReply SavedPage(const PagePaths& paths, const Saved& saved, const HttpReply& linkedRefusal) {
  if (saved.linked) return linkedRefusal;
  if (saved.refusal) return TextReply(400, *saved.refusal);
  if (!saved.failures.empty()) {
    return MessagePage(paths, 500, DescribeStoreFailures(saved.failures), "failed");
  }
  return MessagePage(paths, 200, "Saved: the settings take effect at the next connect.", "saved");
}

}  // namespace

std::optional<HttpReply> SetupPage::Refusal(const AlpacaParameters& posted,
                                            const FormRequestOrigin& origin) {
  if (!SameOrigin(origin.origin, origin.referer, origin.host)) {
    return TextReply(403, "Refused: the form was not sent from this server's own setup page");
  }
  const std::string* token = posted.Find(kFormTokenField);
  if (token == nullptr || !m_Tokens.Valid(*token, m_Services.GetApartment().Now())) {
    return TextReply(403, "Refused: the setup page has expired or was not issued here; reload it");
  }
  const std::string* action = posted.Find(kFormActionField);
  if (action != nullptr && *action == kDisconnectAction) return std::nullopt;
  if (action != nullptr && *action == "cancel") {
    return MessagePage(m_Paths, 200, "Cancelled: nothing was stored.", "cancelled");
  }
  if (action == nullptr || *action != "ok") {
    return TextReply(400, "Missing parameter action (ok or cancel)");
  }
  return std::nullopt;
}

void SetupPage::Disconnect(std::chrono::microseconds arrived, CallerExecutor& caller,
                           Answer answer) {
  if (!m_DisconnectAll) return answer(TextReply(400, "This server offers no disconnect here"));
  m_DisconnectAll(arrived, caller, [answer, paths = m_Paths](std::optional<DriverError> error) {
    if (error) {
      return answer(MessagePage(
          paths, 500, "The clients could not be disconnected: " + error->Description(), "failed"));
    }
    answer(MessagePage(paths, 200,
                       "Every client was disconnected and the link is closed: the settings can "
                       "be edited now.",
                       "saved", "", EditLink(paths)));
  });
}

void SetupPage::Submit(const AlpacaParameters& posted, const FormRequestOrigin& origin,
                       std::chrono::microseconds arrived, CallerExecutor& caller, Answer answer) {
  if (std::optional<HttpReply> refused = Refusal(posted, origin)) return answer(*refused);
  if (const std::string* action = posted.Find(kFormActionField); *action == kDisconnectAction) {
    return Disconnect(arrived, caller, std::move(answer));
  }
  PostedForm form;
  try {
    form = ParsePostedForm(posted);
  } catch (const ParameterError& error) {
    return answer(TextReply(400, error.what()));
  }
  if (m_Linked()) return answer(RefusedWhileLinked());
  try {
    // Values the next link could not take are refused before anything is
    // written; the form comes back as posted, its refused values marked.
    SetupForm checked(m_Services.CreateProfile());
    Apply(form, checked);
    if (const auto problems = checked.CheckEntries(); !problems.empty()) {
      return answer(NoStore(HtmlReply(
          400, Page(FormBody(m_Paths, checked, std::nullopt, m_Services.GetSerialDeviceChoices(),
                             m_Tokens.Issue(m_Services.GetApartment().Now()), problems),
                    m_Paths.control))));
    }
  } catch (...) {
    return answer(
        MessagePage(m_Paths, 500, ToDriverError(std::current_exception()).Description(), "failed"));
  }
  // The linked test and the writes run as one piece of work, so no link can
  // come between them. Bounded like every call, and released when the server
  // stops; the work holds only what outlives the server.
  m_Calls.Call(
      arrived, caller,
      [&services = m_Services, &focuser = m_Focuser, form] {
        Saved result;
        result.linked = focuser.Link();
        if (result.linked) return result;
        SerialDeviceChoices* choices = services.GetSerialDeviceChoices();
        const auto port = static_cast<int16_t>(form.lbPort.value_or(-1) + 1);
        bool mapDevice = false;
        try {
          // A device is checked before anything is written, so a refusal stores nothing.
          mapDevice =
              choices && form.lbPort && DeviceChoiceChangesTable(*choices, port, form.device);
        } catch (const ParameterError& error) {
          result.refusal = error.what();
          return result;
        }
        SetupForm setupForm(services.CreateProfile());
        Apply(form, setupForm);
        result.failures = setupForm.Save();
        if (mapDevice) {
          try {
            choices->Choose(port, form.device);
          } catch (...) {
            result.failures.push_back({"port table", ToDriverError(std::current_exception())});
          }
        }
        return result;
      },
      [answer, linkedRefusal = RefusedWhileLinked(), paths = m_Paths](CallOutcome<Saved> outcome) {
        try {
          answer(SavedPage(paths, outcome.Take(), linkedRefusal));
        } catch (...) {
          answer(MessagePage(paths, 500, ToDriverError(std::current_exception()).Description(),
                             "failed"));
        }
      });
}

}  // namespace kavrel::alpaca
